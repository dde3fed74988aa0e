// The frame thread: while any camera streams, it fills the oldest queued
// buffer of each once per frame period with the test pattern in the camera's
// format (and the faults its configuration asks for), drops a period that
// finds no buffer queued, and unplugs a camera when its time has come. It
// renders without holding the hub's lock.
#include <pthread.h>
#include <time.h>

#include <thread>

#include "device.h"
#include "hub.h"
#include "pattern.h"

namespace vcam {

namespace {

bool Every(int n, uint32_t sequence) {
  return n > 0 && (sequence + 1) % uint32_t(n) == 0;
}

bool UnplugPending(const Camera& cam) {
  return cam.cfg.unplug_after > 0 && !cam.unplug_used;
}

// The frames of the periods up to |now| were made and dropped: the next one
// is at the next period boundary.
void Skip(Camera& cam, Clock::time_point now) {
  const auto periods = (now - cam.next_frame) / cam.Period() + 1;
  cam.sequence += static_cast<uint32_t>(periods);
  cam.next_frame += periods * cam.Period();
}

}  // namespace

void Hub::StartFrames() {
  frames_cv_.notify_all();
  if (thread_running_) return;
  thread_running_ = true;
  std::thread([this] {
    // Named, so that measurements can tell the camera's own work apart.
    pthread_setname_np(pthread_self(), "virtualcam");
    FrameLoop();
  }).detach();
}

// Runs while any camera streams: one frame per period, sleeping in between.
// A camera with no buffer queued (and no unplug to come) makes frames nobody
// gets, so the thread sleeps until a buffer is queued, as a real camera's
// work happens outside the program; the frame clock keeps its phase, and the
// frames it made meanwhile count in the sequence numbers.
void Hub::FrameLoop() {
  std::unique_lock lk(mu_);
  for (;;) {
    std::vector<std::shared_ptr<Camera>> cams = cameras_;
    for (auto& cam : cams) {
      if (!cam->streaming) continue;
      const Clock::time_point now = Clock::now();
      if (now < cam->next_frame) continue;
      if (cam->queued.empty() && !UnplugPending(*cam)) {
        Skip(*cam, now);
        continue;
      }
      Produce(cam, lk);
    }
    // Producing lets go of the lock: cameras may have started or stopped
    // meanwhile (or been replaced by a reload), so look at them afresh.
    bool any = false;
    bool due = false;
    Clock::time_point wake = Clock::time_point::max();
    for (auto& cam : cameras_) {
      if (!cam->streaming) continue;
      any = true;
      if (cam->queued.empty() && !UnplugPending(*cam)) continue;
      due = true;
      wake = std::min(wake, cam->next_frame);
    }
    if (!any) {
      thread_running_ = false;
      return;
    }
    if (due)
      frames_cv_.wait_until(lk, wake);
    else
      frames_cv_.wait(lk);  // a queued buffer, a start or a stop wakes it
  }
}

void Hub::Produce(const std::shared_ptr<Camera>& cam, std::unique_lock<std::mutex>& lk) {
  auto late = Clock::now() - cam->next_frame;
  auto missed = late / cam->Period();
  cam->sequence += static_cast<uint32_t>(missed);
  cam->next_frame += (missed + 1) * cam->Period();
  const uint32_t seq = cam->sequence++;
  const CameraConfig& cfg = cam->cfg;
  if (cfg.unplug_after > 0 && !cam->unplug_used && seq >= uint32_t(cfg.unplug_after)) {
    cam->unplugged = true;
    cam->unplug_used = true;
    cam->unplug_time = Clock::now();
    Kill(*cam);
    return;
  }
  if (cam->queued.empty()) return;  // nothing to fill: the frame is dropped
  const int index = cam->queued.front();
  cam->queued.pop_front();
  cam->buffers[index].state = Buffer::kFilling;
  const uint64_t epoch = cam->epoch;
  std::vector<std::shared_ptr<Memory>> mem = cam->buffers[index].mem;
  PatternFrame frame{cam->width, cam->height, seq, cam->controls.Brightness()};
  const uint32_t fourcc = cam->pixelformat;
  const bool compressed = FindFormat(fourcc)->compressed;
  const Geometry geometry = FrameGeometry(fourcc, cam->width, cam->height, cfg.pad);
  uint32_t used[3] = {};

  lk.unlock();  // render without holding up the program's calls
  if (Every(cfg.empty_every, seq)) {
    // nothing in it
  } else if (!compressed) {
    uint8_t* planes[3] = {};
    if (mem.size() == 1) {
      planes[0] = mem[0]->ptr;
      planes[1] = planes[0] + geometry.size[0];
      planes[2] = planes[1] + geometry.size[1];
      used[0] = geometry.total;
    } else {
      for (size_t i = 0; i < mem.size(); ++i) {
        planes[i] = mem[i]->ptr;
        used[i] = geometry.size[i];
      }
    }
    RenderRaw(frame, fourcc, geometry, planes);
  } else {
    std::vector<uint8_t> jpeg = Every(cfg.corrupt_every, seq)
                                    ? CorruptJpeg(size_t(frame.width) * frame.height / 8, seq)
                                    : RenderMjpeg(frame, cfg.jpeg);
    if (Every(cfg.truncate_every, seq)) {  // the transfer broke off: no end of image
      JpegStyle plain = cfg.jpeg;
      plain.zero_pad = plain.stale_tail = false;
      jpeg = RenderMjpeg(frame, plain);
      jpeg.resize(jpeg.size() * 3 / 5);
    }
    used[0] = static_cast<uint32_t>(std::min(jpeg.size(), mem[0]->len));
    std::memcpy(mem[0]->ptr, jpeg.data(), used[0]);
  }
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  lk.lock();

  if (cam->epoch != epoch) return;  // stopped or freed meanwhile
  Buffer& b = cam->buffers[index];
  b.state = Buffer::kDone;
  for (int i = 0; i < 3; ++i) b.bytesused[i] = used[i];
  b.sequence = seq;
  b.error = Every(cfg.error_every, seq);
  b.timestamp.tv_sec = now.tv_sec;
  b.timestamp.tv_usec = now.tv_nsec / 1000;
  cam->done.push_back(index);
  Signal(*cam);
  dequeue_cv_.notify_all();
}

}  // namespace vcam
