// Pictures one after another from the command line.
#include "snapshot_series_command.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "picture_names.h"
#include "snapshot_series.h"

namespace {

// The one object the handler and the normal code share: volatile sig_atomic_t is what a signal
// handler may portably write. The series gets its address, so waits inside Take can see a stop
// too.
volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) {
  stopRequested = 1;
}

// SIGINT and SIGTERM set the flag and interrupt the waits (no SA_RESTART);
// the picture being written is finished first.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM}) ::sigaction(signal, &action, nullptr);
}

void Report(const std::string& message) {
  std::fprintf(stderr, "vistrel: %s\n", message.c_str());
}

std::string Progress(unsigned taken, unsigned count) {
  return std::to_string(taken) + " of " + std::to_string(count) + " pictures";
}

}  // namespace

int RunSnapshotSeries(capture::Camera& camera, const std::string& name, const CommandLine& line,
                      PictureKind kind) {
  using capture::SnapshotSeries;
  // Caught before the camera starts, so a signal during Start already sets the flag instead of
  // killing the process.
  CatchStopSignals();
  SnapshotSeries series(camera, std::chrono::milliseconds(line.intervalMs), &stopRequested);
  if (!series.Start()) {
    // Copied at once, because building the message and printing it may change errno.
    const int error = errno;
    if (error == EBUSY) {
      Report(name + " is in use by another program");
      return kExitBusy;
    }
    Report("cannot start " + name + ": " + std::strerror(error));
    return kExitFailed;
  }
  const capture::SnapshotOptions options =
      capture::SnapshotOptionsFor(camera.format(), line.skip, line.timeoutMs);
  capture::SnapshotPicture picture;
  PictureBytes bytes;
  const SnapshotSeries::Clock::time_point start = SnapshotSeries::Clock::now();
  for (unsigned taken = 0; taken < line.count; ++taken) {
    // Due times count from the common start, not from the previous picture, so delays do not add
    // up: with an interval of 1000 ms the fourth picture (taken = 3) is due at start + 3000 ms,
    // however late the third was. The casts keep the product from overflowing in a narrower type.
    const auto due = start + std::chrono::milliseconds(static_cast<long long>(line.intervalMs) *
                                                       static_cast<long long>(taken));
    capture::SnapshotStats stats;
    switch (series.Take(due, options, &picture, &stats)) {
      case SnapshotSeries::Result::kTaken:
        break;
      case SnapshotSeries::Result::kStopped:
        // Inside the switch the current picture is not yet written, so taken, counted from 0, is
        // exactly the number of finished ones.
        Report("stopped after " + Progress(taken, line.count));
        return kExitOk;
      case SnapshotSeries::Result::kGone:
        Report(name + " went away after " + Progress(taken, line.count));
        return kExitFailed;
      case SnapshotSeries::Result::kNoMemory:
        Report("no memory for a picture from " + name + " after " + Progress(taken, line.count));
        return kExitFailed;
      case SnapshotSeries::Result::kTimeout: {
        char seconds[32];
        // The first picture is also allowed the settling time: with timeoutMs 5000 and settleMs
        // 500 the message says 5.5 s for it and 5 s for later ones.
        std::snprintf(seconds, sizeof seconds, "%g",
                      (options.timeoutMs + (taken == 0 ? options.settleMs : 0)) / 1000.0);
        std::string message = "no picture from " + name + " within " + seconds + " s after " +
                              Progress(taken, line.count);
        if (stats.bad) message += " (" + std::to_string(stats.bad) + " bad frames)";
        Report(message);
        return kExitNoFrame;
      }
    }
    std::string error;
    if (!EncodePicture(kind, picture.pixels.get(), picture.stride(), picture.width, picture.height,
                       &bytes, &error)) {
      Report("cannot encode the picture: " + error);
      return kExitFailed;
    }
    // File numbers start at 1, while taken starts at 0.
    const std::string file = NumberedName(line.file, taken + 1);
    if (!WritePicture(file, bytes)) {
      const int e = errno;
      Report("cannot write " + (file == "-" ? std::string("to standard output") : file) + ": " +
             std::strerror(e) + " after " + Progress(taken, line.count));
      return kExitCannotWrite;
    }
    // A signal during encoding or writing ends up here, with this picture whole, hence taken + 1.
    // After the last picture nothing was cut short, so nothing is reported.
    if (stopRequested) {
      if (taken + 1 < line.count) Report("stopped after " + Progress(taken + 1, line.count));
      return kExitOk;
    }
  }
  return kExitOk;
}
