// How the desktop knows the program: its name, version and desktop entry.
#pragma once

// The name launchers group the windows under (X11 window class "vistrel") and
// the desktop entry and Wayland application id they find the icon through.
// Set before the application object makes the QApplication.
void SetDesktopIdentity();
