// The command program's entry point: a picture (--snapshot) or the camera
// list (--list), on the capture and picture layers alone. The installed
// command starts it; it needs Qt Core and nothing of the GUI.
#include <QCoreApplication>

#include <cstdio>
#include <string>

#include "command_line.h"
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
  QCoreApplication app(qtArgc, qtArgv);  // PipeWire cameras post their notices through it
  QCoreApplication::setApplicationName(QStringLiteral("vistrel"));
  return line.action == CommandLine::Action::kList ? RunList() : RunSnapshot(line);
}
