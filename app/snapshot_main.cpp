// The command program: a picture (--snapshot) or the camera list (--list)
// where PipeWire cameras can be reached (a daemon's socket is there, or
// PipeWire or the camera portal is asked for): the installed command's own
// work, with the PipeWire cameras in the list, on Qt Core (the portal speaks
// D-Bus through it) and nothing of the GUI. The installed command starts it.
#include <QCoreApplication>

#include <cstdio>
#include <string>

#include "command_line.h"
#include "pipewire_access.h"
#include "snapshot_command.h"

int main(int argc, char** argv) {
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(argc, argv, &line, &error)) {
    std::fprintf(stderr, "vistrel: %s (see vistrel --help)\n", error.c_str());
    return kExitUsage;
  }
  if (line.action != CommandLine::Action::kSnapshot && line.action != CommandLine::Action::kList) {
    std::fprintf(stderr, "vistrel: this program takes pictures and lists cameras; run vistrel\n");
    return kExitUsage;
  }
  static char name[] = "vistrel";
  static char* qtArgv[] = {name, nullptr};
  int qtArgc = 1;
  QCoreApplication app(qtArgc, qtArgv);  // the portal's replies come through it
  QCoreApplication::setApplicationName(QStringLiteral("vistrel"));
  capture::UsePipeWireCameras();
  return line.action == CommandLine::Action::kList ? RunList() : RunSnapshot(line);
}
