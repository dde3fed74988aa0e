// Pictures one after another from the command line (--count, --interval):
// one start of the camera, each picture written as a single one is, a stop
// signal honoured between pictures.
#pragma once

#include <string>

#include "camera.h"
#include "command_line.h"
#include "picture_output.h"

// Takes |line.count| pictures from |camera| (open, in its format; |name| as
// the user reads it) and writes them under the numbered names of
// |line.file|. SIGINT and SIGTERM end the series once the picture being
// written is whole: exit status 0 with the pictures written so far. The exit
// status.
int RunSnapshotSeries(capture::Camera& camera, const std::string& name, const CommandLine& line,
                      PictureKind kind);
