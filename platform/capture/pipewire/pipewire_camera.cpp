// A PipeWire camera node as a camera.
#include "pipewire_camera.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <set>

#include "camera_portal.h"
#include "capture_sources.h"
#include "libcamera_controls.h"
#include "pipewire_access.h"
#include "pipewire_controls.h"
#include "portal_connection.h"
#include "v4l2_device.h"

namespace capture {
namespace {

// The controls of the V4L2 device a node wraps, opened beside the node's
// stream for as long as the dialog shows them.
class WrappedDeviceControls : public ControlSource {
 public:
  explicit WrappedDeviceControls(const std::string& path) : controls_(device_) {
    device_.Open(path);
  }
  std::vector<ControlInfo> Query() override { return controls_.Query(); }
  bool Refresh(ControlInfo& control) override { return controls_.Refresh(control); }
  bool Set(const ControlInfo& control, std::int64_t value) override {
    return controls_.Set(control, value);
  }
  bool Follow(std::vector<ControlInfo>* controls, std::function<void(int)> changed) override {
    return controls_.Follow(controls, std::move(changed));
  }
  void Unfollow() override { controls_.Unfollow(); }
  bool IsOpen() const { return device_.IsOpen(); }

 private:
  V4l2Device device_;  // declared first: the controls use it to the end
  V4l2ControlSource controls_;
};

}  // namespace

std::unique_ptr<PipeWireNodeCamera> PipeWireNodeCamera::Open(const PipeWireCamera& node) {
  std::unique_ptr<PipeWireNodeCamera> camera(new PipeWireNodeCamera);
  if (!camera->OpenNode(node, nullptr)) return nullptr;
  return camera;
}

PipeWireNodeCamera::~PipeWireNodeCamera() {
  Close();
}

bool PipeWireNodeCamera::OpenNode(const PipeWireCamera& node, const FormatOption* wanted) {
  auto stream = std::make_shared<PipeWireStream>();
  const CaptureWay way = SelectedCaptureWay();
  std::shared_ptr<PortalConnection> via;
  if (way == CaptureWay::kPortal) {
    // The connection the node was listed on.
    via = PortalConnection::Get();
    if (!via) return false;  // errno: why the portal gave none
  }
  if (!stream->Open(node, std::move(via))) {
    errno = ENODEV;
    return false;
  }
  FormatOption chosen;
  if (!ChooseFormat(stream->Formats(), wanted, chosen)) {
    static std::set<std::string> noted;
    if (noted.insert(node.objectPath + "|" + node.description).second)
      std::fprintf(stderr, "vistrel: %s (PipeWire node %s) offers no format that can be shown\n",
                   node.description.c_str(), node.objectPath.c_str());
    errno = EINVAL;
    return false;
  }
  if (stream_) stream_->Close();
  stream_ = std::move(stream);
  node_ = node;
  format_ = chosen;
  return true;
}

std::vector<FormatOption> PipeWireNodeCamera::Formats() const {
  return stream_ ? stream_->Formats() : std::vector<FormatOption>{};
}

std::vector<OfferedFormat> PipeWireNodeCamera::OfferedFormats() {
  if (node_.v4l2Path.empty()) return {};
  V4l2Device wrapped;
  if (!wrapped.Open(node_.v4l2Path)) return {};
  return wrapped.OfferedPixelFormats();
}

bool PipeWireNodeCamera::SetFormat(const FormatOption& format) {
  // The node takes the format when the stream starts.
  Stop();
  format_ = format;
  return true;
}

bool PipeWireNodeCamera::Start(std::function<void()> notice) {
  if (streaming_) return true;
  if (!stream_) {
    errno = ENODEV;
    return false;
  }
  ++generation_;
  notice_ = std::move(notice);
  // Runs on the PipeWire thread: it only posts. The stream is closed (and its
  // thread joined) before the mailbox goes, and posted calls die with it.
  // Without a notice nothing is posted: the caller polls.
  std::function<void()> arrived;
  if (notice_)
    arrived = [this] {
      QMetaObject::invokeMethod(
          &mailbox_,
          [this] {
            if (notice_) notice_();
          },
          Qt::QueuedConnection);
    };
  streaming_ = stream_->Start(format_, std::move(arrived));
  if (!streaming_) errno = ENODEV;
  return streaming_;
}

void PipeWireNodeCamera::Stop() {
  // Frames taken from a stream are given back when it stops, released or not.
  std::fill(std::begin(lent_), std::end(lent_), false);
  if (!streaming_) return;
  stream_->Stop();
  streaming_ = false;
  ++generation_;
}

Camera::News PipeWireNodeCamera::Collect(unsigned& /*bad*/) {
  if (!stream_ || !streaming_) return News::kNone;
  // Bad frames are dropped where they arrive; the newest waits in the stream.
  return stream_->Gone() ? News::kGone : News::kFrames;
}

void PipeWireNodeCamera::Wait(int ms) {
  ::usleep(static_cast<useconds_t>(std::clamp(ms, 0, 2)) * 1000);
}

Camera::Take PipeWireNodeCamera::TakeNewest(Frame& frame) {
  if (!stream_ || !streaming_) return Take::kNone;
  int slot = 0;
  while (slot < kSlots && lent_[slot]) ++slot;
  if (slot == kSlots || !stream_->TakeFrame(&slots_[slot])) return Take::kNone;
  const PipeWireStream::Frame& f = slots_[slot];
  RawFrame raw;
  if (!DescribeFrame(f.fourcc, f.bytes.data(), f.bytes.size(), f.width, f.height, f.bytesPerLine,
                     raw))
    return Take::kBad;
  lent_[slot] = true;
  const auto size = static_cast<std::uint32_t>(f.bytes.size());
  frame = {raw, f.bytes.data(), size, size, slot, generation_};
  return Take::kFrame;
}

void PipeWireNodeCamera::Release(const Frame& frame) {
  // The bytes are ours, whatever the stream did since.
  if (frame.slot >= 0 && frame.slot < kSlots) lent_[frame.slot] = false;
}

void PipeWireNodeCamera::Close() {
  std::fill(std::begin(lent_), std::end(lent_), false);
  streaming_ = false;
  ++generation_;
  // Joins the PipeWire thread: no notice is posted after this (an open
  // source dialog may still hold the closed stream).
  if (stream_) stream_->Close();
}

bool PipeWireNodeCamera::Reopen() {
  // The same camera is a node with the same path (or name) again.
  for (const PipeWireCamera& node : ListNodes(SelectedCaptureWay())) {
    const bool same =
        !node_.objectPath.empty() ? node.objectPath == node_.objectPath : node.name == node_.name;
    if (same && OpenNode(node, &format_)) return true;
  }
  return false;
}

std::unique_ptr<ControlSource> PipeWireNodeCamera::Controls() {
  if (!node_.v4l2Path.empty()) return std::make_unique<WrappedDeviceControls>(node_.v4l2Path);
  auto node = std::make_unique<PipeWireControlSource>(stream_);
  if (node_.libcameraId.empty()) return node;
  // libcamera's properties as the camera's V4L2 controls; the device
  // libcamera drives, where it can be opened (not in a sandbox), tells
  // their V4L2 ranges and the camera's current values.
  std::unique_ptr<ControlSource> device;
  if (!node_.cameraDevice.empty()) {
    auto wrapped = std::make_unique<WrappedDeviceControls>(node_.cameraDevice);
    if (wrapped->IsOpen()) device = std::move(wrapped);
  }
  return std::make_unique<LibcameraControlSource>(std::move(node), std::move(device),
                                                  node_.libcameraId);
}

}  // namespace capture
