// The installed command's entry point. It reads the options and answers
// --help and --version itself. It takes pictures and lists the cameras itself
// too, on the capture core and the picture layer, which are plain C++, when
// the cameras are V4L2 devices alone; where PipeWire cameras can be reached it
// hands the process to the command program, which adds them on Qt Core, and
// for the window to the window program (program_launch.h). It loads no
// library beyond the C and C++ runtimes and the JPEG and pixel conversion
// libraries, so the window starts as quickly as if it were started directly,
// and a picture from a V4L2 camera costs one process and no Qt library.
#include <cstdio>
#include <string>

#include "capture_way.h"
#include "command_line.h"
#include "program_launch.h"
#include "snapshot_command.h"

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
      // Whatever is wrong with VISTREL_CAPTURE is said where the cameras are listed.
      if (capture::PipeWireInReach(capture::SelectedCaptureWay(capture::kSandboxMarker, false)))
        return StartProgram("vistrel-command", argv);
      return line.action == CommandLine::Action::kList ? RunList() : RunSnapshot(line);
    case CommandLine::Action::kWindow:
      break;
  }
  return StartProgram("vistrel-window", argv);
}
