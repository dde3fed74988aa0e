// The command program's entry point where PipeWire cameras can be reached (a
// daemon's socket is there, or PipeWire or the camera portal is asked for):
// as the V4L2 one, with the PipeWire cameras in the list, on Qt Core (the
// portal speaks D-Bus through it). The installed command starts it then.
#include <QCoreApplication>

#include "command_program.h"
#include "pipewire_access.h"

int main(int argc, char** argv) {
  static char name[] = "vistrel";
  static char* qtArgv[] = {name, nullptr};
  int qtArgc = 1;
  QCoreApplication app(qtArgc, qtArgv);  // the portal's replies come through it
  QCoreApplication::setApplicationName(QStringLiteral("vistrel"));
  capture::UsePipeWireCameras();
  return RunCommandProgram(argc, argv);
}
