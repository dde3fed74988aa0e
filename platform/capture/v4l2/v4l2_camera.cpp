// A V4L2 capture device as a camera.
#include "v4l2_camera.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "v4l2_controls.h"

namespace capture {
namespace {

// Two may be held: the newest and the one shown.
constexpr unsigned kBufferCount = 6;
// Buffers handed back by Resume().
constexpr unsigned kResumedBuffers = 1;

// A device whose formats we cannot show cannot be used; says so once per
// device and process, naming what it offers.
void NoteUnsupported(const DeviceInfo& info, const std::vector<OfferedFormat>& offered) {
  static std::set<std::string> noted;
  if (!noted.insert(info.busInfo + "|" + info.card).second) return;
  std::string names;
  for (const auto& f : offered) names += (names.empty() ? "" : ", ") + FourccText(f.fourcc);
  std::fprintf(stderr, "vistrel: %s (%s) offers no pixel format that can be shown: %s\n",
               info.card.c_str(), info.path.c_str(), names.empty() ? "none" : names.c_str());
}

}  // namespace

std::unique_ptr<V4l2Camera> V4l2Camera::Open(const DeviceInfo& info) {
  std::unique_ptr<V4l2Camera> camera(new V4l2Camera);
  if (!camera->OpenDevice(info.path, nullptr)) return nullptr;
  return camera;
}

V4l2Camera::~V4l2Camera() {
  Close();
}

bool V4l2Camera::OpenDevice(const std::string& path, const FormatOption* wanted) {
  if (!device_.Open(path)) return false;
  DeviceInfo info;
  if (!device_.Query(info)) {
    device_.Close();
    return false;
  }
  info.path = path;
  const std::vector<FormatOption> options = device_.Formats();
  FormatOption chosen;
  if (!ChooseFormat(options, wanted, chosen)) {
    if (options.empty()) NoteUnsupported(info, device_.OfferedPixelFormats());
    device_.Close();
    errno = EINVAL;
    return false;
  }
  // EBUSY here means another program holds the device.
  if (!Configure(chosen)) {
    device_.Close();
    return false;
  }
  info_ = info;
  hasSourceDialog_ = options.size() > 1 || !QueryControls(device_).empty();
  return true;
}

bool V4l2Camera::Configure(const FormatOption& format) {
  if (!device_.SetFormat(format.pixelFormat, format.width, format.height, format.rate()) ||
      !device_.AllocateBuffers(kBufferCount))
    return false;
  format_ = format;
  format_.pixelFormat = device_.pixelFormat();
  format_.width = device_.width();
  format_.height = device_.height();
  // The rate it runs at, as the device says (it may have taken another).
  if (device_.rate().known()) format_.SetRate(device_.rate());
  return true;
}

bool V4l2Camera::SetFormat(const FormatOption& format) {
  Stop();
  const FormatOption old = format_;
  device_.FreeBuffers();
  if (Configure(format)) return true;
  const int error = errno;
  // The old format back; should even that fail, Start() tries again.
  device_.FreeBuffers();
  if (!Configure(old)) device_.FreeBuffers();
  errno = error;
  return false;
}

bool V4l2Camera::Start(std::function<void()> notice) {
  if (device_.streaming()) return true;
  if (!device_.IsOpen()) {
    errno = ENODEV;
    return false;
  }
  if (device_.bufferCount() == 0 && !Configure(format_)) return false;
  if (!device_.StartStreaming()) return false;
  ++generation_;
  notice_ = std::move(notice);
  if (notice_)
    watch_ = WatchFd(device_.fd(), FdWatch::Kind::kRead, [this] {
      if (notice_) notice_();
    });
  return true;
}

void V4l2Camera::Stop() {
  // Stop may run inside the watch's own report.
  watch_.reset();
  held_ = {};
  idle_ = false;
  kept_.clear();
  if (device_.streaming()) {
    device_.StopStreaming();
    ++generation_;
  }
}

bool V4l2Camera::Drain(unsigned& bad) {
  bool got = false;
  for (unsigned i = 0; i < 4 * kBufferCount; ++i) {
    V4l2Device::Frame f;
    const V4l2Device::Dequeue r = device_.DequeueFrame(f);
    if (r == V4l2Device::Dequeue::kNone) break;
    if (r == V4l2Device::Dequeue::kFailed) {
      if (errno == EIO) break;  // a passing problem (signal loss): try again later
      return false;
    }
    got = true;
    if ((f.flags & V4L2_BUF_FLAG_ERROR) || f.bytesUsed == 0) {
      ++bad;
      device_.Requeue(f.index);
      continue;
    }
    if (held_.index >= 0) device_.Requeue(held_.index);
    held_ = f;
  }
  if (!got) {
    // Woken without a frame: a device that reports an error or hang-up and has
    // nothing to give has gone away.
    pollfd p{device_.fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && !(p.revents & POLLIN) &&
        (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
      return false;
  }
  return true;
}

Camera::News V4l2Camera::Collect(unsigned& bad) {
  if (!device_.streaming()) return News::kNone;
  if (idle_) return KeepFilled() ? News::kNone : News::kGone;
  if (!Drain(bad)) return News::kGone;
  return held_.index >= 0 ? News::kFrames : News::kNone;
}

void V4l2Camera::Wait(int ms) {
  if (!device_.streaming()) return;
  pollfd p{device_.fd(), POLLIN, 0};
  ::poll(&p, 1, ms);
}

Camera::Take V4l2Camera::TakeNewest(Frame& frame) {
  if (held_.index < 0) return Take::kNone;
  const V4l2Device::Frame f = held_;
  held_ = {};
  RawFrame raw;
  const bool described =
      device_.multiplanar()
          ? DescribePlanes(format_.pixelFormat, format_.width, format_.height, f.planes,
                           f.planeData, f.planeBytes, device_.planeStrides(), raw)
          : DescribeFrame(format_.pixelFormat, f.data, f.bytesUsed, format_.width, format_.height,
                          device_.bytesPerLine(), raw);
  if (!described) {
    device_.Requeue(f.index);
    return Take::kBad;
  }
  frame = {raw, f.data, f.length, f.bytesUsed, f.index, generation_};
  return Take::kFrame;
}

void V4l2Camera::Release(const Frame& frame) {
  if (frame.slot < 0 || frame.generation != generation_ || !device_.streaming()) return;
  if (idle_)
    kept_.push_back(frame.slot);
  else
    device_.Requeue(frame.slot);
}

bool V4l2Camera::KeepFilled() {
  for (unsigned i = 0; i < 4 * kBufferCount; ++i) {
    V4l2Device::Frame f;
    const V4l2Device::Dequeue r = device_.DequeueFrame(f);
    if (r == V4l2Device::Dequeue::kNone) break;
    if (r == V4l2Device::Dequeue::kFailed) return errno == EIO;  // EIO passes (signal loss)
    kept_.push_back(f.index);
  }
  return true;
}

void V4l2Camera::Idle() {
  if (!device_.streaming() || idle_) return;
  idle_ = true;
  if (held_.index >= 0) kept_.push_back(held_.index);
  held_ = {};
  KeepFilled();  // a device gone shows at Resume()
}

bool V4l2Camera::Resume() {
  if (!idle_) return true;
  // What came meanwhile is old: a buffer goes back for a fresh frame. One is
  // enough, the next frame being the picture; the others stay kept back, so
  // frames that nobody takes are not made into them either.
  const bool alive = KeepFilled();
  idle_ = false;
  for (unsigned i = 0; i < kResumedBuffers && !kept_.empty(); ++i) {
    device_.Requeue(kept_.back());
    kept_.pop_back();
  }
  return alive;
}

void V4l2Camera::Close() {
  Stop();
  device_.Close();
}

bool V4l2Camera::Reopen() {
  DeviceInfo info;
  return FindDeviceByBusInfo(info_.busInfo, info) && OpenDevice(info.path, &format_);
}

std::unique_ptr<ControlSource> V4l2Camera::Controls() {
  return std::make_unique<V4l2ControlSource>(device_);
}

}  // namespace capture
