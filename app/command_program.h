// The command program: a picture (--snapshot) or the camera list (--list),
// from the installed command's own arguments. Both command programs run it:
// the one on V4L2 alone, without any Qt library, and the one that reaches
// PipeWire cameras too.
#pragma once

// Answers the exit status.
int RunCommandProgram(int argc, char** argv);
