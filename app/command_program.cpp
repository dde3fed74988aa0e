// The command program: a picture or the camera list.
#include "command_program.h"

#include <cstdio>
#include <string>

#include "command_line.h"
#include "snapshot_command.h"

// Parses the arguments afresh, since the installed command passes on argv and not its parsed
// CommandLine.
int RunCommandProgram(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(argc, argv, &line, &error)) {
    std::fprintf(stderr, "vistrel: %s (see vistrel --help)\n", error.c_str());
    return kExitUsage;
  }
  // kWindow is the default action, so a start without options ends here too, as do --help and
  // --version.
  if (line.action != CommandLine::Action::kSnapshot && line.action != CommandLine::Action::kList) {
    std::fprintf(stderr, "vistrel: this program takes pictures and lists cameras; run vistrel\n");
    return kExitUsage;
  }
  return line.action == CommandLine::Action::kList ? RunList() : RunSnapshot(line);
}
