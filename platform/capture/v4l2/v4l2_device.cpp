// One open V4L2 video capture device.
#include "v4l2_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace capture {
namespace {

// The highest node number a scan tries, inclusive, so a scan covers 64 nodes. One past it (64) is
// stored in the cursor to mean that the scan has ended.
constexpr int kMaxDeviceNumber = 63;

// The text fields of the V4L2 structs are fixed-size arrays. strnlen stops at the terminator or at
// |size|, so a field filled to its last byte is not read past its end.
std::string Text(const __u8* bytes, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes),
                     strnlen(reinterpret_cast<const char*>(bytes), size));
}

std::string NodePath(int number) {
  return "/dev/video" + std::to_string(number);
}

// Opens node |number| and answers its description when it is a capture device.
bool ProbeNode(int number, DeviceInfo& info) {
  // Closed again by its destructor on every return, so a scan holds no node open. |info.path| is
  // left for the caller to fill.
  V4l2Device dev;
  if (!dev.Open(NodePath(number)) || !dev.Query(info)) return false;
  // What it offers, asked while it is open anyway.
  info.offered.clear();
  for (const OfferedFormat& f : dev.OfferedPixelFormats()) info.offered.push_back(f.fourcc);
  info.showable = std::any_of(info.offered.begin(), info.offered.end(), IsSupportedPixelFormat);
  return true;
}

// Where a scan for the next index goes on: FindCaptureDevice(nextIndex) starts
// at node nextNumber.
struct ScanCursor {
  // While false, FindCaptureDevice ignores the two fields below and scans from node 0.
  bool valid = false;
  unsigned nextIndex = 0;
  int nextNumber = 0;
};
ScanCursor g_cursor;
// Counts failed opens too, so a node number that does not exist adds one as well.
unsigned g_openAttempts = 0;

}  // namespace

V4l2Device::~V4l2Device() {
  Close();
}

// The errno of the last try is left for the caller. Several callers decide by it, as DequeueFrame
// does with EAGAIN.
int V4l2Device::Ioctl(unsigned long request, void* arg) const {
  int r;
  do {
    r = ::ioctl(fd_, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

bool V4l2Device::Open(const std::string& path) {
  Close();
  ++g_openAttempts;
  // O_NONBLOCK makes VIDIOC_DQBUF fail with EAGAIN instead of waiting, which DequeueFrame relies
  // on. O_CLOEXEC keeps child programs from inheriting the descriptor and holding the camera open.
  fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return false;
  // Devices that have only the multi-planar API get every buffer call in it.
  v4l2_capability cap{};
  type_ = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // A failed query does not fail the open: |type_| keeps the single-planar default. Callers that
  // need a real capture device find out through Query. A node with both APIs is also driven as
  // single-planar.
  if (Ioctl(VIDIOC_QUERYCAP, &cap) == 0) {
    const std::uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE))
      type_ = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
  }
  return true;
}

void V4l2Device::Close() {
  if (fd_ < 0) return;
  // Cleanup makes system calls that may overwrite errno. Restoring it lets a caller close the
  // device after a failure and still report the cause.
  const int saved = errno;
  // Streaming is stopped and the buffers are freed while |fd_| is still valid, since both steps
  // issue ioctls on it.
  StopStreaming();
  FreeBuffers();
  ::close(fd_);
  fd_ = -1;
  pixelFormat_ = 0;
  width_ = height_ = 0;
  errno = saved;
}

bool V4l2Device::IsCaptureDevice(const v4l2_capability& cap) {
  // |capabilities| describes the whole physical device and |device_caps| just this node. Without
  // preferring the latter, a camera's metadata node could pass for a capture node.
  const std::uint32_t caps =
      (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  return (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) &&
         (caps & V4L2_CAP_STREAMING);
}

bool V4l2Device::Query(DeviceInfo& info) const {
  v4l2_capability cap{};
  if (Ioctl(VIDIOC_QUERYCAP, &cap) < 0 || !IsCaptureDevice(cap)) return false;
  info.card = Text(cap.card, sizeof cap.card);
  info.driver = Text(cap.driver, sizeof cap.driver);
  info.busInfo = Text(cap.bus_info, sizeof cap.bus_info);
  info.version = cap.version;
  return true;
}

namespace {

// The frame rates of one size, as VIDIOC_ENUM_FRAMEINTERVALS gives them (a
// list of intervals, or a range of them), and the rate to ask for.
void Rates(const V4l2Device& dev, std::uint32_t fourcc, int w, int h, FormatOption& opt) {
  v4l2_frmivalenum iv{};
  iv.pixel_format = fourcc;
  iv.width = static_cast<__u32>(w);
  iv.height = static_cast<__u32>(h);
  // An interval of |n|/|d| seconds is a rate of |d|/|n| frames per second.
  auto rate = [](const v4l2_fract& f) { return FrameRate{f.denominator, f.numerator}; };
  // The device ends the list by failing the ioctl. The limit of 256 also ends it for a driver that
  // answers for every index.
  for (iv.index = 0; iv.index < 256 && dev.Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0;
       ++iv.index) {
    if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      opt.rates.push_back(rate(iv.discrete));
      continue;
    }
    // A range: fastest = shortest interval.
    const FrameRate fast = rate(iv.stepwise.min), slow = rate(iv.stepwise.max);
    if (fast.known()) {
      opt.fastest = fast;
      opt.slowest = slow;
    }
    // A stepwise or continuous answer describes the whole range in one entry, so there are no
    // further indexes to ask for.
    break;
  }
  FinishRates(opt);
  if (opt.rates.empty() && !opt.rateRange()) {
    // No rates listed: assume the device streams at whatever it can, 30 fps included.
    opt.has30fps = true;
    opt.maxFps = 30;
  }
}

}  // namespace

std::vector<FormatOption> V4l2Device::Formats() const {
  std::vector<FormatOption> out;
  v4l2_fmtdesc fd{};
  fd.type = type_;
  for (fd.index = 0; Ioctl(VIDIOC_ENUM_FMT, &fd) == 0; ++fd.index) {
    if (!IsSupportedPixelFormat(fd.pixelformat)) continue;
    v4l2_frmsizeenum fs{};
    fs.pixel_format = fd.pixelformat;
    for (fs.index = 0; Ioctl(VIDIOC_ENUM_FRAMESIZES, &fs) == 0; ++fs.index) {
      // Shared by the discrete and the range case. The duplicate check comes before Rates, so a
      // repeated size costs no further ioctls.
      auto add = [&](int w, int h) {
        // A size a camera lists twice is offered once.
        for (const FormatOption& had : out)
          if (had.pixelFormat == fd.pixelformat && had.width == w && had.height == h) return;
        FormatOption o;
        o.pixelFormat = fd.pixelformat;
        o.width = w;
        o.height = h;
        Rates(*this, fd.pixelformat, w, h, o);
        out.push_back(o);
      };
      if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        add(static_cast<int>(fs.discrete.width), static_cast<int>(fs.discrete.height));
        continue;
      }
      // A range of sizes: offer 640x480 clamped into it plus both ends.
      const auto& s = fs.stepwise;
      // Rounds down to a size the device can step to, counting steps from |lo| and not from zero.
      // With lo = 48, step = 32 and v = 640: 592 / 32 = 18 whole steps, so 48 + 18 * 32 = 624. A
      // step of 0 or 1 skips the rounding and with it a division by zero.
      auto snap = [](int v, int lo, int hi, int step) {
        v = std::clamp(v, lo, hi);
        if (step > 1) v = lo + (v - lo) / step * step;
        return v;
      };
      const int sw = static_cast<int>(s.step_width), sh = static_cast<int>(s.step_height);
      // When the range is a single size, or 640x480 snaps to one of its ends, |add| drops the
      // repeats.
      add(static_cast<int>(s.min_width), static_cast<int>(s.min_height));
      add(snap(640, static_cast<int>(s.min_width), static_cast<int>(s.max_width), sw),
          snap(480, static_cast<int>(s.min_height), static_cast<int>(s.max_height), sh));
      add(static_cast<int>(s.max_width), static_cast<int>(s.max_height));
      break;
    }
  }
  return out;
}

std::vector<V4l2Device::OfferedFormat> V4l2Device::OfferedPixelFormats() const {
  std::vector<OfferedFormat> out;
  v4l2_fmtdesc fd{};
  fd.type = type_;
  for (fd.index = 0; fd.index < 256 && Ioctl(VIDIOC_ENUM_FMT, &fd) == 0; ++fd.index)
    out.push_back({fd.pixelformat, Text(fd.description, sizeof fd.description)});
  return out;
}

// Negotiates in two parts: VIDIOC_S_FMT for format and size, then the stream parameters for the
// rate. Only the first part can make it return false.
bool V4l2Device::SetFormat(std::uint32_t pixelFormat, int width, int height, FrameRate rate) {
  v4l2_format fmt{};
  fmt.type = type_;
  if (multiplanar()) {
    fmt.fmt.pix_mp.pixelformat = pixelFormat;
    fmt.fmt.pix_mp.width = static_cast<__u32>(width);
    fmt.fmt.pix_mp.height = static_cast<__u32>(height);
    fmt.fmt.pix_mp.field = V4L2_FIELD_NONE;
  } else {
    fmt.fmt.pix.pixelformat = pixelFormat;
    fmt.fmt.pix.width = static_cast<__u32>(width);
    fmt.fmt.pix.height = static_cast<__u32>(height);
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
  }
  if (Ioctl(VIDIOC_S_FMT, &fmt) < 0) return false;
  // The driver may change what was asked for and writes its choice back into |fmt|. From here on
  // the answered values count, not the arguments.
  const v4l2_pix_format_mplane& mp = fmt.fmt.pix_mp;
  const std::uint32_t got = multiplanar() ? mp.pixelformat : fmt.fmt.pix.pixelformat;
  const std::uint32_t w = multiplanar() ? mp.width : fmt.fmt.pix.width;
  const std::uint32_t h = multiplanar() ? mp.height : fmt.fmt.pix.height;
  const PixelFormatInfo* info = FindPixelFormat(got);
  // Refuses an answer the rest of the class cannot handle: an unknown format, an empty or huge
  // size, or more planes than the three that |planeStrides_| and Frame have room for. The members
  // below are assigned only once this has passed.
  if (!info || w == 0 || h == 0 || w > 16384 || h > 16384 ||
      (multiplanar() && (mp.num_planes < 1 || mp.num_planes > 3)) ||
      (info->multiPlane && !multiplanar())) {
    errno = EINVAL;
    return false;
  }
  pixelFormat_ = got;
  width_ = static_cast<int>(w);
  height_ = static_cast<int>(h);
  planeCount_ = multiplanar() ? mp.num_planes : 1;
  for (int i = 0; i < 3; ++i)
    planeStrides_[i] = multiplanar() && i < planeCount_ ? mp.plane_fmt[i].bytesperline : 0;
  bytesPerLine_ = multiplanar() ? mp.plane_fmt[0].bytesperline : fmt.fmt.pix.bytesperline;
  // A driver may report a stride of 0 or one too short for a row. Raising it to the minimum keeps
  // readers from stepping through rows too narrowly.
  const std::size_t minimum = MinimumBytesPerLine(pixelFormat_, width_);
  if (bytesPerLine_ < minimum) bytesPerLine_ = static_cast<std::uint32_t>(minimum);
  sizeImage_ = multiplanar() ? mp.plane_fmt[0].sizeimage : fmt.fmt.pix.sizeimage;

  // The rate (30 fps when none is given) when the device lets us choose; a
  // refusal is not an error. The device takes the nearest it can make, and
  // says which.
  rate_ = {};
  v4l2_streamparm parm{};
  parm.type = type_;
  if (Ioctl(VIDIOC_G_PARM, &parm) == 0) {
    // Without this capability the rate cannot be set, but the interval the device reported is
    // still taken as |rate_| below.
    if (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) {
      const FrameRate asked = rate.known() ? rate : FrameRate{30, 1};
      // V4L2 takes an interval, the inverse of a rate, so the parts swap places: 30/1 frames per
      // second is sent as 1/30 s. They are swapped back when |rate_| is filled.
      parm.parm.capture.timeperframe.numerator = asked.den;
      parm.parm.capture.timeperframe.denominator = asked.num;
      if (Ioctl(VIDIOC_S_PARM, &parm) < 0) {
        // After a refusal |parm| still holds the interval asked for, so it is cleared and read
        // again. If that read fails too, |rate_| ends up 0/0, meaning unknown.
        parm = {};
        parm.type = type_;
        Ioctl(VIDIOC_G_PARM, &parm);
      }
    }
    const v4l2_fract& t = parm.parm.capture.timeperframe;
    rate_ = {t.denominator, t.numerator};
  }
  return true;
}

bool V4l2Device::AllocateBuffers(unsigned count) {
  // Also stops a running stream. Frames from an earlier DequeueFrame point into the old mappings
  // and must not be used after this.
  FreeBuffers();
  v4l2_requestbuffers req{};
  req.count = count;
  req.type = type_;
  req.memory = V4L2_MEMORY_MMAP;
  if (Ioctl(VIDIOC_REQBUFS, &req) < 0) return false;
  // The driver writes back how many buffers it granted, which may differ from |count|. The loop
  // below therefore runs to |req.count|.
  if (req.count == 0) {
    errno = ENOMEM;
    return false;
  }
  auto fail = [this] {
    const int e = errno;
    FreeBuffers();
    errno = e;
    return false;
  };
  for (unsigned i = 0; i < req.count; ++i) {
    v4l2_plane planes[VIDEO_MAX_PLANES]{};
    v4l2_buffer buf{};
    buf.type = type_;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = i;
    // In the multi-planar API |length| is the number of entries in |planes| on the way in, and the
    // number of planes used on the way out.
    if (multiplanar()) {
      buf.m.planes = planes;
      buf.length = VIDEO_MAX_PLANES;
    }
    if (Ioctl(VIDIOC_QUERYBUF, &buf) < 0) return fail();
    const unsigned n = multiplanar() ? std::min<unsigned>(buf.length, 3) : 1;
    // The plane count must match the one SetFormat stored, because strides and planes are paired
    // by index. So SetFormat has to come before this call.
    if (n == 0 || (multiplanar() && static_cast<int>(n) != planeCount_)) {
      errno = EINVAL;
      return fail();
    }
    // Added before its planes are mapped, so that when a later mmap fails, FreeBuffers finds and
    // unmaps the planes already mapped.
    buffers_.emplace_back();
    for (unsigned p = 0; p < n; ++p) {
      const std::size_t length = multiplanar() ? planes[p].length : buf.length;
      const off_t offset = multiplanar() ? planes[p].m.mem_offset : buf.m.offset;
      void* start = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, offset);
      if (start == MAP_FAILED) return fail();
      buffers_.back().planes.push_back({start, length});
    }
  }
  return true;
}

void V4l2Device::FreeBuffers() {
  StopStreaming();
  const bool had = !buffers_.empty();
  // Unmapping comes before the request for 0 buffers, since a driver can refuse to free buffers
  // that are still mapped.
  for (const Buffer& b : buffers_)
    for (const Plane& p : b.planes) ::munmap(p.start, p.length);
  buffers_.clear();
  if (had && fd_ >= 0) {
    v4l2_requestbuffers req{};
    req.type = type_;
    req.memory = V4L2_MEMORY_MMAP;
    Ioctl(VIDIOC_REQBUFS, &req);  // count 0 frees them in the driver
  }
}

bool V4l2Device::StartStreaming() {
  if (streaming_) return true;
  if (buffers_.empty()) {
    errno = EINVAL;
    return false;
  }
  int type = static_cast<int>(type_);
  // A buffer queued before a failed QBUF or STREAMON stays queued, and a
  // second QBUF of it is refused: STREAMOFF gives every buffer back, so the
  // next start begins afresh.
  auto fail = [this, &type] {
    const int e = errno;
    Ioctl(VIDIOC_STREAMOFF, &type);
    errno = e;
    return false;
  };
  // Every buffer has to be with the driver before STREAMON, so that it has somewhere to put the
  // first frames.
  for (unsigned i = 0; i < buffers_.size(); ++i)
    if (!Requeue(static_cast<int>(i))) return fail();
  if (Ioctl(VIDIOC_STREAMON, &type) < 0) return fail();
  streaming_ = true;
  return true;
}

void V4l2Device::StopStreaming() {
  if (!streaming_) return;
  int type = static_cast<int>(type_);
  // STREAMOFF takes every buffer off the driver's queues, filled or not, so frames not yet
  // dequeued are lost and StartStreaming must queue them all again.
  Ioctl(VIDIOC_STREAMOFF, &type);
  streaming_ = false;
}

// Fills |frame| with pointers into the mapped buffer and copies no pixels. They hold until the
// buffer is given back with Requeue or unmapped, and each frame taken needs a Requeue or the
// driver runs out of buffers.
V4l2Device::Dequeue V4l2Device::DequeueFrame(Frame& frame) {
  v4l2_plane planes[VIDEO_MAX_PLANES]{};
  v4l2_buffer buf{};
  buf.type = type_;
  buf.memory = V4L2_MEMORY_MMAP;
  if (multiplanar()) {
    buf.m.planes = planes;
    buf.length = VIDEO_MAX_PLANES;
  }
  if (Ioctl(VIDIOC_DQBUF, &buf) < 0) return errno == EAGAIN ? Dequeue::kNone : Dequeue::kFailed;
  // The index comes from the driver and is checked before it is used on |buffers_|.
  if (buf.index >= buffers_.size()) {
    errno = EIO;
    return Dequeue::kFailed;
  }
  const Buffer& b = buffers_[buf.index];
  frame = {};
  frame.index = static_cast<int>(buf.index);
  frame.planes = static_cast<int>(b.planes.size());
  for (int p = 0; p < frame.planes; ++p) {
    const Plane& plane = b.planes[static_cast<std::size_t>(p)];
    std::size_t used = multiplanar() ? planes[p].bytesused : buf.bytesused;
    std::size_t offset = multiplanar() ? planes[p].data_offset : 0;
    // |bytesused| counts the bytes before |data_offset| too, so they are taken off: 1000 used with
    // an offset of 64 gives a pointer 64 bytes in and 936 bytes. Both values are also clamped, so
    // the result stays inside the mapping and the size cannot wrap below zero.
    if (offset > used) offset = used;
    used = std::min(used, plane.length);
    frame.planeData[p] = static_cast<const std::uint8_t*>(plane.start) + std::min(offset, used);
    frame.planeBytes[p] = used - std::min(offset, used);
  }
  frame.data = static_cast<const std::uint8_t*>(b.planes[0].start);
  frame.length = static_cast<std::uint32_t>(b.planes[0].length);
  frame.bytesUsed = static_cast<std::uint32_t>(
      std::min<std::size_t>(multiplanar() ? planes[0].bytesused : buf.bytesused, frame.length));
  frame.flags = buf.flags;
  frame.sequence = buf.sequence;
  // Widened to 64 bits before multiplying: 2 s and 500000 us give 2500000.
  frame.timestampUs =
      static_cast<std::int64_t>(buf.timestamp.tv_sec) * 1000000 + buf.timestamp.tv_usec;
  return Dequeue::kFrame;
}

bool V4l2Device::Requeue(int index) {
  v4l2_plane planes[VIDEO_MAX_PLANES]{};
  v4l2_buffer buf{};
  buf.type = type_;
  buf.memory = V4L2_MEMORY_MMAP;
  buf.index = static_cast<__u32>(index);
  if (multiplanar()) {
    buf.m.planes = planes;
    // An index out of range is not used on |buffers_|; the ioctl still goes out and the driver
    // does the refusing.
    buf.length = index >= 0 && static_cast<std::size_t>(index) < buffers_.size()
                     ? static_cast<__u32>(buffers_[static_cast<std::size_t>(index)].planes.size())
                     : 1;
  }
  return Ioctl(VIDIOC_QBUF, &buf) == 0;
}

// ---- device lookup ----

unsigned DeviceOpenAttempts() {
  return g_openAttempts;
}

void ResetDeviceScan() {
  g_cursor = {};
}

bool FindCaptureDevice(unsigned index, DeviceInfo& info) {
  int number = 0;
  unsigned found = 0;
  // Continues only when asked for exactly the index after the last one. |found| then starts at
  // |index|, so the next capture node matches at once. Any other index counts from node 0.
  if (index > 0 && g_cursor.valid && g_cursor.nextIndex == index) {
    number = g_cursor.nextNumber;
    found = index;
  }
  for (; number <= kMaxDeviceNumber; ++number) {
    DeviceInfo probe;
    if (!ProbeNode(number, probe)) continue;
    // |found| counts capture nodes, not node numbers. If video0 and video2 are capture nodes and
    // video1 is not, index 1 is video2 and the cursor becomes {true, 2, 3}.
    if (found++ == index) {
      probe.path = NodePath(number);
      info = probe;
      g_cursor = {true, index + 1, number + 1};
      return true;
    }
  }
  // Nothing at |index|, so nothing at the next index either.
  g_cursor = {true, index + 1, kMaxDeviceNumber + 1};
  return false;
}

bool FindDeviceByBusInfo(const std::string& busInfo, DeviceInfo& info) {
  // Leaves |g_cursor| alone, so an enumeration under way can go on afterwards. If several nodes
  // share the bus info, the lowest number wins.
  for (int number = 0; number <= kMaxDeviceNumber; ++number) {
    DeviceInfo probe;
    if (!ProbeNode(number, probe) || probe.busInfo != busInfo) continue;
    probe.path = NodePath(number);
    info = probe;
    return true;
  }
  return false;
}

int V4l2DeviceNumber(const std::string& path) {
  const std::string prefix = "/dev/video";
  // At least one and at most four digits may follow the prefix, which keeps |n| at 9999 or below,
  // far from overflow. The result may therefore exceed the range a scan covers.
  if (path.rfind(prefix, 0) != 0 || path.size() == prefix.size() || path.size() > prefix.size() + 4)
    return -1;
  int n = 0;
  for (std::size_t i = prefix.size(); i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return -1;
    // For "12": 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12. Leading zeros are accepted, so "007" gives
    // 7.
    n = n * 10 + (path[i] - '0');
  }
  return n;
}

}  // namespace capture
