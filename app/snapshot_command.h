// The command-line uses that need no display: one picture from a camera
// (--snapshot) and the list of cameras (--list). Each answers its exit status
// and reports a failure in one line on standard error.
#pragma once

#include "command_line.h"

int RunSnapshot(const CommandLine& line);
int RunList();
