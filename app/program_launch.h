// Handing the process over: the installed command runs nothing heavy itself;
// it starts the window program, or the command program for pictures and the
// camera list, which alone load the libraries they need.
#pragma once

// Replaces this process with the program |name| of the program folder (same
// arguments, same environment, same process id). Returns only when it
// cannot, with one line on standard error and the exit status to end with.
int StartProgram(const char* name, char** argv);
