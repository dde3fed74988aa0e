// One picture from a camera without any window: the stream started, the
// first frames let by while the camera settles its exposure, the next good
// frame turned into 32-bit pixels, the stream stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "camera.h"
#include "capture_sources.h"

namespace capture {

// A picture in the layout ConvertRegion writes (blue, green, red, unused
// byte), rows stride() bytes apart, top row first.
struct SnapshotPicture {
  int width = 0;
  int height = 0;
  std::shared_ptr<std::uint8_t[]> pixels;
  int stride() const { return width * 4; }
};

// Room in |picture| for a |width| x |height| picture (kept when it is that
// size already), its pages mapped already (no page fault for every 4 KB as it
// fills). False when there is no memory for it.
bool ReserveSnapshotPicture(SnapshotPicture* picture, int width, int height);

struct SnapshotOptions {
  unsigned skip = 0;     // frames let by first, good or bad
  int timeoutMs = 5000;  // for the wait, from the start of the stream...
  int settleMs = 0;      // ...past the time the frames let by take (SettleTimeMs)
};

// The frames a picture lets by unless told otherwise: a third of a second of
// them at the rate the camera runs |format| at (at least 1: 10 at 30 fps, 2
// at 5 fps, 1 at 1 fps).
unsigned SettleFrames(const FormatOption& format);
// How long |frames| frames take at that rate, in milliseconds.
int SettleTimeMs(const FormatOption& format, unsigned frames);
// The options of a picture from a camera running |format|: |skip| frames let
// by (negative: SettleFrames), |timeoutMs| past the time they take.
SnapshotOptions SnapshotOptionsFor(const FormatOption& format, int skip, int timeoutMs);

enum class SnapshotResult {
  kTaken,
  kNoStart,   // the stream would not start (errno set: EBUSY when held elsewhere)
  kGone,      // the camera went away
  kTimeout,   // no good frame in time
  kNoMemory,  // no memory for the picture
};

struct SnapshotStats {
  unsigned skipped = 0;  // frames let by
  unsigned bad = 0;      // frames the driver flagged, empty ones, undecodable ones
};

// Takes one picture from |camera| in its current format. The camera is
// stopped again on every path.
SnapshotResult TakeSnapshot(Camera& camera, const SnapshotOptions& options,
                            SnapshotPicture* picture, SnapshotStats* stats = nullptr);

// The formats |source| offers that can be shown, asked without taking the
// camera (a V4L2 device streaming for another program still answers). False
// (errno set) when the camera cannot be asked.
bool SourceFormats(const CaptureSource& source, std::vector<FormatOption>* formats);

// Of |options|, those of |fourcc| (0: any) at |width| x |height| (0: any),
// and among them the program's usual choice. False when none matches.
bool ChooseFormatWhere(const std::vector<FormatOption>& options, std::uint32_t fourcc, int width,
                       int height, FormatOption* chosen);

}  // namespace capture
