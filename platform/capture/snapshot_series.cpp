// Pictures one after another from one start of a camera's stream.
#include "snapshot_series.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

namespace capture {
namespace {

// How long before a picture is due the camera stops idling: a buffer goes
// back, and the camera's next frame fills it (within 33 ms at 30 frames per
// second).
constexpr auto kLeadTime = std::chrono::milliseconds(80);
// Longest single wait for a frame, so a stop is taken in between.
constexpr int kWaitSliceMs = 50;

}  // namespace

SnapshotSeries::SnapshotSeries(Camera& camera, Clock::duration interval,
                               const volatile std::sig_atomic_t* stop)
    : camera_(camera), interval_(interval), stop_(stop) {}

SnapshotSeries::~SnapshotSeries() {
  if (camera_.streaming()) camera_.Stop();
}

bool SnapshotSeries::Start() {
  // No notice: Take waits for the frames and collects them.
  return camera_.Start(nullptr);
}

bool SnapshotSeries::SleepUntil(Clock::time_point when) const {
  // The steady clock is CLOCK_MONOTONIC.
  const long long ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec at{};
  at.tv_sec = static_cast<time_t>(ns / 1000000000);
  at.tv_nsec = static_cast<long>(ns % 1000000000);
  // A signal that sets the stop flag interrupts the sleep (EINTR).
  while (!Stopped() && ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
  return !Stopped();
}

SnapshotSeries::Result SnapshotSeries::Take(Clock::time_point due, const SnapshotOptions& options,
                                            SnapshotPicture* picture, SnapshotStats* stats) {
  SnapshotStats& s = *stats;
  s = {};
  const unsigned skip = first_ ? options.skip : 0;
  first_ = false;
  if (due > Clock::now() + kLeadTime) {
    // Until shortly before the picture is due the camera keeps its buffers
    // back (since the last picture, mostly): no frame is made for nobody.
    camera_.Idle();
    if (!SleepUntil(due - kLeadTime)) return Result::kStopped;
  }
  // The frames that came meanwhile are old: they go, and the buffers take
  // fresh ones until the picture is due.
  if (!camera_.Resume()) return Result::kGone;
  if (due > Clock::now() && !SleepUntil(due)) return Result::kStopped;

  // The first picture waits past the frames it lets by, too.
  const Clock::time_point deadline =
      std::max(due, Clock::now()) +
      std::chrono::milliseconds(static_cast<long long>(options.timeoutMs) +
                                (skip > 0 ? options.settleMs : 0));
  for (;;) {
    if (Stopped()) return Result::kStopped;
    unsigned bad = 0;
    const Camera::News news = camera_.Collect(bad);
    s.bad += bad;
    if (news == Camera::News::kGone) return Result::kGone;
    s.skipped = std::min(skip, s.skipped + bad);
    Camera::Frame frame;
    const Camera::Take take = camera_.TakeNewest(frame);
    if (take == Camera::Take::kBad) {
      ++s.bad;
      s.skipped = std::min(skip, s.skipped + 1);
    } else if (take == Camera::Take::kFrame) {
      bool taken = false;
      if (s.skipped < skip) {
        ++s.skipped;
      } else if (FrameLooksDecodable(frame.raw)) {
        const RawFrame& raw = frame.raw;
        if (!ReserveSnapshotPicture(picture, raw.width, raw.height)) {
          camera_.Release(frame);
          return Result::kNoMemory;
        }
        taken = ConvertRegion(raw, picture->pixels.get(), picture->stride(), raw.width, raw.height);
        if (!taken) ++s.bad;
      } else {
        ++s.bad;
      }
      // With time to spare before the next picture, the camera idles from
      // now on, this frame's buffer kept back too.
      if (taken && interval_ > kLeadTime) camera_.Idle();
      camera_.Release(frame);
      if (taken) return Result::kTaken;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Result::kTimeout;
    camera_.Wait(static_cast<int>(std::min<long long>(left, kWaitSliceMs)));
  }
}

}  // namespace capture
