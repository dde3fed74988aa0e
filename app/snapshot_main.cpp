// The command program's entry point for V4L2 cameras: a picture (--snapshot)
// or the camera list (--list), on the capture core and the picture layer
// alone, which are plain C++: it loads no Qt library at all. The installed
// command starts it when no PipeWire camera can be reached.
#include "command_program.h"

int main(int argc, char** argv) {
  return RunCommandProgram(argc, argv);
}
