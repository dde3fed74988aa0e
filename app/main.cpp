// The process entry point: the program's identity on the desktop, the
// program's own entry point, then the application object, which takes both
// windows and their controls with it.
#include "WinMain.h"
#include "application.h"
#include "desktop_identity.h"

int main(int /*argc*/, char** /*argv*/) {
  SetDesktopIdentity();
  const int code = WinMain(nullptr, nullptr, nullptr, 1);
  delete Application;
  return code;
}
