// The command-line uses that need no display: one picture from a camera
// (--snapshot) and the list of cameras (--list). Each answers its exit status
// and reports a failure in one line on standard error.
#pragma once

#include "command_line.h"

int RunSnapshot(const CommandLine& line);
int RunList(const CommandLine& line = CommandLine());

// When no camera can be had: whether the camera portal of a sandbox is the
// reason (then it has been said, and |status| is the exit status). The
// command program sets it; without it the portal is never the reason.
using PortalCheck = bool (*)(const CommandLine& line, int* status);
void SetPortalCheck(PortalCheck check);
