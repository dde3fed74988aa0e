// Pictures one after another from one start of a camera's stream. The stream
// stays on between pictures (the camera's exposure stays settled), but the
// camera keeps its buffers back (Camera::Idle) and the process sleeps until
// shortly before each picture is due, then lets the frames that came
// meanwhile go and takes the newest fresh frame; so it wakes a few times per
// picture, not for every frame the camera makes, and no frame is made for
// nobody.
#pragma once

#include <chrono>
#include <csignal>

#include "camera.h"
#include "snapshot.h"

namespace capture {

class SnapshotSeries {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Result {
    kTaken,
    kGone,      // the camera went away
    kTimeout,   // no good frame in time
    kNoMemory,  // no memory for the picture
    kStopped,   // |stop| was set
  };

  // |stop|, when set (from a signal handler), ends any wait. Pictures are due
  // |interval| apart.
  SnapshotSeries(Camera& camera, Clock::duration interval, const volatile std::sig_atomic_t* stop);
  ~SnapshotSeries();  // stops the stream
  SnapshotSeries(const SnapshotSeries&) = delete;
  SnapshotSeries& operator=(const SnapshotSeries&) = delete;

  // Starts the stream. False (errno set, as Camera::Start) when it cannot.
  bool Start();

  // Takes the next picture, due at |due|: the newest good frame from shortly
  // before |due| on (the first picture lets |options.skip| frames by first).
  // |options.timeoutMs| bounds the wait from |due| (or from now, if later).
  Result Take(Clock::time_point due, const SnapshotOptions& options, SnapshotPicture* picture,
              SnapshotStats* stats);

 private:
  bool Stopped() const { return stop_ && *stop_; }
  // Sleeps until |when|, waking for nothing but a stop.
  bool SleepUntil(Clock::time_point when) const;

  Camera& camera_;
  Clock::duration interval_;
  const volatile std::sig_atomic_t* stop_;
  bool first_ = true;
};

}  // namespace capture
