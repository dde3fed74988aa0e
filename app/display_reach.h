// Whether the X display named by DISPLAY answers, asked before Qt is started:
// Qt's own attempt ends the process when it is the only display to try.
#pragma once

// True when |display| accepts a connection. The X client library is loaded
// only for the question (and answers true when it cannot be loaded: Qt then
// says what is missing itself).
bool XDisplayAnswers(const char* display);

// Whether the window would go to the X display alone, with no other
// platform for Qt to fall back on: QT_QPA_PLATFORM unset with DISPLAY set and
// no Wayland display, or QT_QPA_PLATFORM naming xcb alone.
bool XDisplayIsTheOnlyChoice();
