// Which of Qt's display platforms the program starts on.
#pragma once

#include <string>

// The Qt platform for a session with these variables (null or empty: unset):
// the user's own QT_QPA_PLATFORM when set (empty result: Qt decides); X11
// whenever an X server is named, XWayland on a Wayland session included,
// since the windows' places and frames are part of the program's look, with
// native Wayland as the fallback; native Wayland when it is the only display.
std::string ChooseDisplayPlatform(const char* qtQpaPlatform, const char* display,
                                  const char* waylandDisplay);

// The same, read from this process's environment.
std::string DisplayPlatformFromEnvironment();
