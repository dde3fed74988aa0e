// The process entry point. With no arguments: the program's identity on the
// desktop, the program's own entry point, then the application object, which
// takes both windows and their controls with it. With arguments: the
// command-line uses, which need no display.
#include <QCoreApplication>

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
#include "snapshot_command.h"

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

int RunWithoutWindow(const CommandLine& line) {
  static int argc = 1;
  static char name[] = "vistrel";
  static char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);  // PipeWire cameras post their notices through it
  QCoreApplication::setApplicationName(QStringLiteral("vistrel"));
  return line.action == CommandLine::Action::kList ? RunList() : RunSnapshot(line);
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(argc, argv, &line, &error)) {
    std::fprintf(stderr, "vistrel: %s (see vistrel --help)\n", error.c_str());
    return kExitUsage;
  }
  switch (line.action) {
    case CommandLine::Action::kHelp:
      std::fputs(UsageText().c_str(), stdout);
      return kExitOk;
    case CommandLine::Action::kVersion:
      std::printf("vistrel %s\n", VISTREL_VERSION);
      return kExitOk;
    case CommandLine::Action::kSnapshot:
    case CommandLine::Action::kList:
      return RunWithoutWindow(line);
    case CommandLine::Action::kWindow:
      break;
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
