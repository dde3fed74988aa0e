// The program's command line: taking a picture without a window
// (--snapshot), listing the cameras (--list), --help and --version.
#pragma once

#include <cstdint>
#include <string>

// Exit statuses of the command-line uses; each failure has its own, so
// scripts can tell them apart.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 1,      // anything else: no display, a camera that went away, ...
  kExitUsage = 2,       // bad options, or a size or format the camera does not offer
  kExitNoCamera = 3,    // no such camera
  kExitBusy = 4,        // another program holds the camera
  kExitNoFrame = 5,     // no good frame within the timeout
  kExitCannotWrite = 6,  // the file (or standard output) cannot be written
  kExitNotAllowed = 7    // in a sandbox: the camera is not allowed (or not answered in time)
};

struct CommandLine {
  enum class Action { kWindow, kSnapshot, kList, kHelp, kVersion };
  Action action = Action::kWindow;
  std::string file;    // --snapshot FILE ("-": standard output)
  std::string camera;  // --camera N|NAME; empty: the first camera
  int width = 0;       // --size WxH; 0: the usual choice
  int height = 0;
  std::uint32_t fourcc = 0;  // --format FOURCC; 0: the usual choice
  double fps = 0;            // --fps N; 0: the usual choice
  int skip = -1;             // --skip N; -1: a third of a second of frames (SettleFrames)
  int timeoutMs = 5000;      // --timeout SECONDS
  bool keptSettings = true;  // false: --no-settings
  bool series = false;       // --count or --interval given: |file| is a name pattern
  unsigned count = 1;        // --count N
  int intervalMs = 0;        // --interval SECONDS
};

// Reads |argv|. False with |error| set (one line, without the program's
// name) when the options are not understood.
bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error);

// What --help prints.
std::string UsageText();
