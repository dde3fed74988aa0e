// One open V4L2 video capture device: capabilities, formats, mmap streaming and
// controls. Plain system calls only (open, ioctl, mmap, close), so a device can
// be emulated behind them.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format_option.h"
#include "pixel_formats.h"

namespace capture {

struct DeviceInfo {
  std::string path;
  std::string card;
  std::string driver;
  std::string busInfo;
  std::uint32_t version = 0;
  // What the camera list knows of it: every pixel format it offers and
  // whether one of them can be shown (from the scan, FindCaptureDevice); its
  // own name (empty: the card's) and the USB interface of its video function
  // ("1-1:1.0"; empty off USB), which its other streaming nodes share
  // (DescribeDevice, capture_sources.h).
  std::string name;
  std::vector<std::uint32_t> offered;
  bool showable = true;
  std::string function;
};

class V4l2Device {
 public:
  V4l2Device() = default;
  ~V4l2Device();
  V4l2Device(const V4l2Device&) = delete;
  V4l2Device& operator=(const V4l2Device&) = delete;

  // Opens |path| non-blocking. False (errno set) when it cannot be opened.
  bool Open(const std::string& path);
  // Stops streaming, unmaps the buffers and closes: the device is released.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Fills |info| from VIDIOC_QUERYCAP. False when the query fails.
  bool Query(DeviceInfo& info) const;
  // True for a video capture node (single- or multi-planar) with streaming I/O.
  static bool IsCaptureDevice(const v4l2_capability& cap);
  // True when the device speaks only the multi-planar API.
  bool multiplanar() const { return type_ == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE; }

  // Every size of every supported pixel format the device offers.
  std::vector<FormatOption> Formats() const;
  // Every pixel format the device offers, supported or not, with the
  // device's description.
  using OfferedFormat = capture::OfferedFormat;
  std::vector<OfferedFormat> OfferedPixelFormats() const;

  // Sets the format and asks for |rate| (unknown: 30 fps); the device makes
  // the nearest it can. False on failure, errno set (EBUSY when another
  // process holds the device).
  bool SetFormat(std::uint32_t pixelFormat, int width, int height, FrameRate rate = {});
  // The rate the device says it runs the format at (0/0: it does not say).
  FrameRate rate() const { return rate_; }
  std::uint32_t pixelFormat() const { return pixelFormat_; }
  int width() const { return width_; }
  int height() const { return height_; }
  std::uint32_t bytesPerLine() const { return bytesPerLine_; }
  // Multi-planar formats: the planes per buffer and each one's stride.
  int planeCount() const { return planeCount_; }
  const std::uint32_t* planeStrides() const { return planeStrides_; }
  std::uint32_t sizeImage() const { return sizeImage_; }

  // Requests and maps |count| buffers. False on failure (errno set).
  bool AllocateBuffers(unsigned count);
  void FreeBuffers();
  unsigned bufferCount() const { return static_cast<unsigned>(buffers_.size()); }

  // Queues every buffer and starts the stream / stops it (buffers all return).
  // A failed start (errno set) leaves the device stopped with every buffer
  // back with us, ready for another try.
  bool StartStreaming();
  void StopStreaming();
  bool streaming() const { return streaming_; }

  struct Frame {
    int index = -1;
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;     // the buffer's length (of its first plane)
    std::uint32_t bytesUsed = 0;  // bytes of this frame (in its first plane)
    // Every plane of a multi-planar buffer (the first one repeated above).
    int planes = 1;
    const std::uint8_t* planeData[3] = {};
    std::size_t planeBytes[3] = {};
    std::uint32_t flags = 0;
    std::uint32_t sequence = 0;
    std::int64_t timestampUs = 0;
  };
  enum class Dequeue { kFrame, kNone, kFailed };
  // Takes the next filled buffer without waiting. kFailed (errno set) on a
  // device error such as ENODEV after an unplug.
  Dequeue DequeueFrame(Frame& frame);
  bool Requeue(int index);

  // Raw ioctl, retried on EINTR.
  int Ioctl(unsigned long request, void* arg) const;

 private:
  struct Plane {
    void* start = nullptr;
    std::size_t length = 0;
  };
  struct Buffer {
    std::vector<Plane> planes;
  };
  int fd_ = -1;
  std::uint32_t type_ = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  bool streaming_ = false;
  std::vector<Buffer> buffers_;
  std::uint32_t pixelFormat_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::uint32_t bytesPerLine_ = 0;
  std::uint32_t sizeImage_ = 0;
  int planeCount_ = 1;
  std::uint32_t planeStrides_[3] = {};
  FrameRate rate_;
};

// The capture devices, scanning /dev/video0 ... /dev/video63 in number order.
// Calls for index 0, 1, 2, ... in a row continue one scan, so a whole
// enumeration opens each node at most once; index 0 always starts afresh.
bool FindCaptureDevice(unsigned index, DeviceInfo& info);

// The device number of a V4L2 node path ("/dev/video12" -> 12), or -1.
int V4l2DeviceNumber(const std::string& path);
// How many device nodes have been opened (or tried) so far, for checking that
// scans stay cheap.
unsigned DeviceOpenAttempts();

// Forgets where the last scan stopped: the next FindCaptureDevice starts afresh.
void ResetDeviceScan();
// The capture device whose bus info is |busInfo|, scanning afresh.
bool FindDeviceByBusInfo(const std::string& busInfo, DeviceInfo& info);

}  // namespace capture
