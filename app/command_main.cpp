// The installed command's entry point. It reads the options and answers
// --help and --version itself; for a picture or the camera list it hands the
// process to the command program, for the window to the window program
// (program_launch.h): to the one on V4L2 alone, which loads no Qt library,
// unless PipeWire cameras can be reached. It loads no library beyond the C
// and C++ runtimes, so the window starts as quickly as if it were started
// directly, and the command line maps no GUI library.
#include <cstdio>
#include <string>

#include "capture_way.h"
#include "command_line.h"
#include "program_launch.h"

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
      // The command program says what is wrong with VISTREL_CAPTURE.
      return StartProgram(
          capture::PipeWireInReach(capture::SelectedCaptureWay(capture::kSandboxMarker, false))
              ? "vistrel-command-pipewire"
              : "vistrel-command",
          argv);
    case CommandLine::Action::kWindow:
      break;
  }
  return StartProgram("vistrel-window", argv);
}
