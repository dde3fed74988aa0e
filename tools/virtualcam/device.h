// The state behind the hub: each virtual camera (its format, controls,
// buffers and streaming state) and each descriptor open on one. Only the
// hub's own files include this; they change it under the hub's lock.
#pragma once

#include <linux/videodev2.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "controls.h"
#include "formats.h"
#include "libc.h"

namespace vcam {

struct Handle;

using Clock = std::chrono::steady_clock;
constexpr size_t kPage = 4096;
constexpr uint32_t kMinBuffers = 2, kMaxBuffers = 32;
constexpr int kVideoMajor = 81;

// One buffer's memory: a memfd that the program maps and the frame thread writes through
// its own mapping. Shared so a frame in progress survives the buffers being freed.
struct Memory {
  int fd = -1;
  uint8_t* ptr = nullptr;
  size_t len = 0;
  ~Memory() {
    if (ptr) Real().munmap(ptr, len);
    if (fd >= 0) Real().close(fd);
  }
};

struct Buffer {
  enum State { kDequeued, kQueued, kFilling, kDone } state = kDequeued;
  // One memory per plane: several only for formats whose planes the
  // multi-planar API keeps in separate buffers.
  std::vector<std::shared_ptr<Memory>> mem;
  std::vector<uint32_t> offset;
  uint32_t bytesused[3] = {};
  uint32_t sequence = 0;
  bool error = false;
  timeval timestamp{};
  int maps = 0;  // live mappings in the program
};

struct Camera {
  explicit Camera(const CameraConfig& c) : cfg(c), controls(c.controls) { Reset(); }
  void Reset() {
    pixelformat = cfg.formats.empty() ? V4L2_PIX_FMT_YUYV : cfg.formats[0];
    width = cfg.sizes[0].first;
    height = cfg.sizes[0].second;
    interval = cfg.intervals[0];
    controls = Controls(cfg.controls);
    for (int& n : prio_count) n = 0;
  }
  // The highest priority any descriptor holds (V4L2_PRIORITY_UNSET when none).
  int MaxPriority() const {
    for (int p = V4L2_PRIORITY_RECORD; p > V4L2_PRIORITY_UNSET; --p)
      if (prio_count[p] > 0) return p;
    return V4L2_PRIORITY_UNSET;
  }
  CameraConfig cfg;
  uint64_t generation = 1;  // bumped when the device goes away or comes back
  bool retired = false;     // replaced by a reload
  bool unplugged = false;
  bool unplug_used = false;
  int streamon_failures = 0;  // STREAMONs refused so far (streamon_fail); a replug keeps them
  int streamon_starts = 0;    // and starts allowed so far
  Clock::time_point unplug_time;

  uint32_t pixelformat = 0;
  int width = 0, height = 0;
  Controls controls;

  int prio_count[4] = {};   // open camera descriptors at each priority
  Handle* owner = nullptr;  // the descriptor that allocated the buffers
  uint64_t epoch = 0;       // bumped whenever buffers are freed or streaming stops
  uint64_t bufset = 0;      // identifies the current set of buffers
  std::vector<Buffer> buffers;
  std::deque<int> queued, done;
  bool streaming = false;
  uint32_t sequence = 0;
  Clock::time_point next_frame;
  std::pair<uint32_t, uint32_t> interval;  // the frame interval set (S_PARM)
  // The time between two frames at that interval.
  Clock::duration Period() const {
    return std::chrono::nanoseconds(uint64_t(1000000000) * interval.first / interval.second);
  }
};

struct Handle {
  std::shared_ptr<Camera> cam;
  bool meta = false;
  uint64_t generation = 0;
  bool nonblock = false;
  int write_fd = -1;  // a byte sits in the pipe while a buffer is ready
  int drain_fd = -1;  // private copy of the read end, to take the byte back
  bool token = false;
  int refs = 0;
  int prio = V4L2_PRIORITY_DEFAULT;
  // Control events: subscriptions (control id -> flags) and the queue, one
  // pending event per control at most (a newer one merges into it).
  std::map<uint32_t, uint32_t> subs;
  std::deque<v4l2_event> events;
  uint32_t event_sequence = 0;
  int event_read = -1;  // a byte sits in this pipe while an event is pending
  int event_write = -1;
  bool event_token = false;
};

// -1 with errno set, for the calls that answer like the C library.
inline int Fail(int err) {
  errno = err;
  return -1;
}

// A NUL-terminated string into a fixed-size V4L2 field.
inline void Copy(uint8_t* dst, size_t size, const std::string& s) {
  std::memset(dst, 0, size);
  std::memcpy(dst, s.data(), std::min(s.size(), size - 1));
}

inline bool Offers(const Camera& c, uint32_t fourcc) {
  return std::find(c.cfg.formats.begin(), c.cfg.formats.end(), fourcc) != c.cfg.formats.end();
}

inline uint32_t BufType(const Camera& c) {
  return c.cfg.multiplanar ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
}

// Buffers (memory planes) per frame of |fourcc|.
inline int MemPlanes(const Camera& c, uint32_t fourcc) {
  return c.cfg.multiplanar ? FindFormat(fourcc)->planes : 1;
}

}  // namespace vcam
