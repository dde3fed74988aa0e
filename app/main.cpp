// The window program's entry point: the program's identity on the desktop,
// the program's own entry point, then the application object, which takes
// both windows and their controls with it. The installed command starts it
// once it has read the options; the command-line uses are the command
// program's.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "WinMain.h"
#include "application.h"
#include "command_line.h"
#include "desktop_identity.h"
#include "display_reach.h"

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Whether Qt has a display for the window: an X server or a Wayland
// compositor named by the environment, for the platforms the user asks for
// (QT_QPA_PLATFORM, a list separated by ';'), or for the usual choice.
bool HaveDisplay() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (!qpa || !*qpa) return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
  std::string platforms = qpa;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = platforms.find(';', start);
    const std::string p = platforms.substr(start, end - start);
    const std::string name = p.substr(0, p.find(':'));  // "xcb:option=value"
    if (name == "xcb") {
      if (Set("DISPLAY")) return true;
    } else if (name.rfind("wayland", 0) == 0) {
      // Without a name the Wayland library tries wayland-0 in the runtime folder.
      const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      if (Set("WAYLAND_DISPLAY") || Set("WAYLAND_SOCKET") ||
          (runtime && *runtime &&
           ::access((std::string(runtime) + "/wayland-0").c_str(), F_OK) == 0))
        return true;
    } else if (!name.empty()) {
      return true;  // offscreen, vnc, ...: Qt's business
    }
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    std::fputs("vistrel: this program shows the window and takes no options; run vistrel\n",
               stderr);
    return kExitUsage;
  }
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "vistrel: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are "
                 "unset); to take a picture without one, use vistrel --snapshot FILE\n");
    return kExitFailed;
  }
  // A stale DISPLAY (an ssh session's, a stopped X server): said as plainly,
  // rather than Qt ending the process.
  if (XDisplayIsTheOnlyChoice() && std::getenv("DISPLAY") && !XDisplayAnswers(nullptr)) {
    std::fprintf(stderr,
                 "vistrel: cannot reach the display %s (DISPLAY); to take a picture without one, "
                 "use vistrel --snapshot FILE\n",
                 std::getenv("DISPLAY"));
    return kExitFailed;
  }
  SetDesktopIdentity();
  const int code = WinMain(nullptr, nullptr, nullptr, 1);
  delete Application;
  return code;
}
