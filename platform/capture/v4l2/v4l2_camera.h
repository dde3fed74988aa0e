// A V4L2 capture device as a camera: mmap streaming with a few buffers, the
// newest good frame held until it is taken, the device watched from the
// event loop for the notice, and the device found again by its bus info
// after an unplug.
#pragma once

#include <memory>
#include <vector>

#include "camera.h"
#include "fd_watch.h"
#include "v4l2_device.h"

namespace capture {

class V4l2Camera : public Camera {
 public:
  // The device |info| names, opened with its usual format. Null (errno set:
  // EBUSY when another program holds it, EINVAL when it offers nothing that
  // can be shown) when it cannot be used.
  static std::unique_ptr<V4l2Camera> Open(const DeviceInfo& info);
  ~V4l2Camera() override;

  const V4l2Device& device() const { return device_; }

  std::vector<FormatOption> Formats() const override { return device_.Formats(); }
  std::vector<OfferedFormat> OfferedFormats() override { return device_.OfferedPixelFormats(); }
  const FormatOption& format() const override { return format_; }
  bool SetFormat(const FormatOption& format) override;
  bool Start(std::function<void()> notice) override;
  void Stop() override;
  bool streaming() const override { return device_.streaming(); }
  unsigned generation() const override { return generation_; }
  unsigned bufferCount() const override { return device_.bufferCount(); }
  News Collect(unsigned& bad) override;
  void Wait(int ms) override;
  Take TakeNewest(Frame& frame) override;
  void Release(const Frame& frame) override;
  void Idle() override;
  bool Resume() override;
  void Close() override;
  bool Reopen() override;
  bool HasSourceDialog() override { return hasSourceDialog_; }
  std::unique_ptr<ControlSource> Controls() override;

 private:
  V4l2Camera() = default;
  // Opens |path| with |wanted| when offered, else the usual format.
  bool OpenDevice(const std::string& path, const FormatOption* wanted);
  // Sets |format| and maps the buffers; false (errno set) when refused.
  bool Configure(const FormatOption& format);
  // Dequeues everything ready, keeping the newest good frame held. False
  // when the device has gone.
  bool Drain(unsigned& bad);
  // Dequeues everything ready into |kept_| while idle. False when the device
  // has gone.
  bool KeepFilled();

  V4l2Device device_;
  DeviceInfo info_;
  FormatOption format_;
  bool hasSourceDialog_ = false;
  std::unique_ptr<FdWatch> watch_;  // of the frames, while there is a notice
  std::function<void()> notice_;
  V4l2Device::Frame held_;
  bool idle_ = false;
  std::vector<int> kept_;  // buffers kept back: while idle, and those not resumed
  unsigned generation_ = 0;
};

}  // namespace capture
