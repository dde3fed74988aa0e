// The virtual webcam, preloaded into this test binary: it must behave like a V4L2 capture
// device to a program that only uses open/ioctl/mmap/poll.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <jpeglib.h>
#include <libyuv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <sys/select.h>
#include <utility>
#include <vector>

#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/wait.h>

#include "pipewire_test_support.h"

namespace {

// Re-reads VISTREL_VIRTUALCAM in the preloaded library.
int UseConfig(const char* config) {
  using Reload = int (*)();
  // The symbol is looked up by name in whatever is already loaded, so the test binary needs no
  // link to the library. The lookup happens once; if it fails, the pointer stays null and each
  // call answers -100, which the fixture's SetUp turns into a failure.
  static auto reload = reinterpret_cast<Reload>(dlsym(RTLD_DEFAULT, "vistrel_virtualcam_reload"));
  if (!reload) return -100;
  if (config)
    setenv("VISTREL_VIRTUALCAM", config, 1);
  else
    unsetenv("VISTREL_VIRTUALCAM");
  // The environment has to be changed before this call, since the library reads it during the
  // reload. The result is the number of cameras configured, or -1 for a rejected configuration, as
  // the table in the first test shows.
  return reload();
}

// Owns one descriptor of the virtual device and closes it at the end of the scope. Copying is
// deleted because two owners would close the same number twice, and the second close could hit a
// descriptor opened in between.
class Fd {
 public:
  explicit Fd(const std::string& path, int flags = O_RDWR) : fd_(open(path.c_str(), flags)) {}
  ~Fd() {
    // A failed open leaves -1 here and close is skipped, so errno still holds the reason from
    // open. Tests rely on that when they check errno after a temporary Fd has already been
    // destroyed.
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Close() {
    close(fd_);
    // Without this the destructor would close the old number again, which may by then belong to
    // another open file.
    fd_ = -1;
  }

 private:
  int fd_;
};

// errno of a failing ioctl, or 0.
template <typename T>
int Io(int fd, unsigned long request, T* arg) {
  return ioctl(fd, request, arg) == 0 ? 0 : errno;
}

v4l2_capability QueryCap(int fd) {
  v4l2_capability cap{};
  EXPECT_EQ(Io(fd, VIDIOC_QUERYCAP, &cap), 0);
  return cap;
}

// S_FMT writes the format really chosen back into its argument, so a success does not mean the
// size asked for was granted. Callers that care pass |out| and compare; it is filled even when the
// call fails.
int SetFormat(int fd, uint32_t fourcc, int w, int h, v4l2_format* out = nullptr) {
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.pixelformat = fourcc;
  f.fmt.pix.width = w;
  f.fmt.pix.height = h;
  int err = Io(fd, VIDIOC_S_FMT, &f);
  if (out) *out = f;
  return err;
}

// The driver may grant another number than asked, such as 2 for 1 or 32 for 100, and |got|
// receives that number. A count of 0 frees the buffers.
int RequestBuffers(int fd, uint32_t count, uint32_t* got = nullptr) {
  v4l2_requestbuffers r{};
  r.count = count;
  r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  r.memory = V4L2_MEMORY_MMAP;
  int err = Io(fd, VIDIOC_REQBUFS, &r);
  if (got) *got = r.count;
  return err;
}

// Fills the fields that QUERYBUF, QBUF and DQBUF need as input. The ioctls overwrite the structure
// with the buffer's state, so tests start from a fresh one before most calls. For DQBUF the index
// is an output, and the default 0 has no meaning there.
v4l2_buffer Buf(uint32_t index = 0) {
  v4l2_buffer b{};
  b.index = index;
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  return b;
}

int StreamCmd(int fd, unsigned long request) {
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  return Io(fd, request, &type);
}

// Returns the events found, or 0 when the time runs out. POLLERR and POLLHUP can be in the result
// although they are not asked for, as poll reports them regardless. A timeout of 0 only looks at
// the present state.
short PollEvents(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN | POLLPRI, 0};
  poll(&p, 1, timeout_ms);
  return p.revents;
}

// A streaming session: buffers mapped and queued, frames taken one by one.
class Stream {
 public:
  // The order matters: the format first, as it cannot change once buffers exist, then the buffers,
  // then mapping and queueing, and STREAMON last. |count| goes in as the number wanted and comes
  // back as the number granted, so the loop covers the buffers that exist. EXPECT is used because
  // googletest's ASSERT macros cannot return from a constructor.
  Stream(int fd, uint32_t fourcc, int w, int h, uint32_t count = 4) : fd_(fd) {
    EXPECT_EQ(SetFormat(fd, fourcc, w, h, &format_), 0);
    EXPECT_EQ(RequestBuffers(fd, count, &count), 0);
    for (uint32_t i = 0; i < count; ++i) {
      v4l2_buffer b = Buf(i);
      EXPECT_EQ(Io(fd, VIDIOC_QUERYBUF, &b), 0);
      // QUERYBUF has just filled in the length and the offset; the offset is the token by which
      // mmap finds this buffer. The same structure then serves for QBUF, its index, type and
      // memory still being set.
      void* p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
      EXPECT_NE(p, MAP_FAILED);
      maps_.push_back({static_cast<uint8_t*>(p), b.length});
      EXPECT_EQ(Io(fd, VIDIOC_QBUF, &b), 0);
    }
    EXPECT_EQ(StreamCmd(fd, VIDIOC_STREAMON), 0);
  }
  // Streaming stops first, then the mappings go, then the buffers are freed; freeing them while
  // they are mapped would be refused with EBUSY. The results are not checked, so a stream whose
  // device was unplugged can also be destroyed.
  ~Stream() {
    StreamCmd(fd_, VIDIOC_STREAMOFF);
    Unmap();
    RequestBuffers(fd_, 0);
  }
  void Unmap() {
    for (auto& m : maps_) munmap(m.first, m.second);
    // Emptying the list makes a second call harmless: the unplug test unmaps early, and the
    // destructor calls this again.
    maps_.clear();
  }
  // Waits for the next buffer; returns its errno (0 on success).
  int Next(v4l2_buffer* b) {
    // Poll's result is not examined. An unplugged device ends the wait too and then shows up as
    // the errno of DQBUF. If two seconds pass without a frame, DQBUF on a blocking descriptor goes
    // on waiting.
    PollEvents(fd_, 2000);
    *b = Buf();
    return Io(fd_, VIDIOC_DQBUF, b);
  }
  int Requeue(v4l2_buffer* b) { return Io(fd_, VIDIOC_QBUF, b); }
  // The frame's bytes, the buffer requeued afterwards.
  std::vector<uint8_t> Frame(v4l2_buffer* b) {
    EXPECT_EQ(Next(b), 0);
    // The bytes are copied before the buffer is requeued, because from QBUF on the camera may
    // write the next frame into the same memory. Only bytesused bytes are taken; the mapping
    // itself is longer.
    std::vector<uint8_t> data(maps_[b->index].first, maps_[b->index].first + b->bytesused);
    EXPECT_EQ(Requeue(b), 0);
    return data;
  }
  const v4l2_pix_format& pix() const { return format_.fmt.pix; }

 private:
  // Borrowed, not owned: the descriptor must stay open until the destructor has run. The tests
  // declare the Fd before the Stream, so the Stream is destroyed first.
  int fd_;
  v4l2_format format_{};
  // Address and length of each mapping, at the position of its buffer index. The constructor maps
  // the buffers from 0 upwards, so maps_[b->index] finds the right one.
  std::vector<std::pair<uint8_t*, size_t>> maps_;
};

struct Rgb {
  int r, g, b;
};

// Decodes a JPEG to RGB with libjpeg; false when libjpeg rejects it.
struct JpegError {
  // Must stay the first member. libjpeg hands back a pointer to this part, and the error handler
  // casts it to the whole JpegError to reach the jump buffer.
  jpeg_error_mgr mgr;
  jmp_buf jump;
};
bool DecodeJpeg(const std::vector<uint8_t>& data, std::vector<uint8_t>* rgb, int* w, int* h) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  // libjpeg does not expect error_exit to return, and its default handler ends the process.
  // Jumping back to the setjmp below turns a broken frame into a plain false.
  err.mgr.error_exit = [](j_common_ptr c) {
    longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
  };
  err.mgr.output_message = [](j_common_ptr) {};
  jpeg_create_decompress(&cinfo);
  // setjmp answers 0 when it is first called, and 1 when the error handler jumps here from any of
  // the decoding calls below. The decompressor's memory is then released before giving up.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_mem_src(&cinfo, data.data(), data.size());
  jpeg_read_header(&cinfo, TRUE);
  // Reading the header sets the defaults for the output, so the colour space has to be chosen
  // after jpeg_read_header and before decompression starts.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  *w = cinfo.output_width;
  *h = cinfo.output_height;
  rgb->resize(size_t(*w) * *h * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // The rows are packed without padding at three bytes a pixel, so row 2 of a 320 pixel wide
    // picture starts at byte 1920. The loop ends because jpeg_read_scanlines advances
    // output_scanline.
    JSAMPROW row = rgb->data() + size_t(cinfo.output_scanline) * *w * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// A decoded picture as packed RGB.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  // The coordinates are not checked, so they must lie inside the picture. For a width of 320,
  // pixel (1, 2) starts at byte (2 * 320 + 1) * 3 = 1923.
  Rgb At(int x, int y) const {
    const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
    return {p[0], p[1], p[2]};
  }
  // The frame number written into the bottom band.
  uint32_t Sequence() const {
    uint32_t n = 0;
    const int q = h / 4;
    // Reads sixteen cells from left to right, the highest bit first, a bright cell being a 1. In a
    // 320x240 picture the row is 240 - 180 / 8 = 218 and the columns are 10, 30, up to 310: the
    // middle of each 20 pixel wide cell, well away from edges blurred by chroma sharing or JPEG.
    for (int k = 0; k < 16; ++k) {
      Rgb c = At(k * w / 16 + w / 32, h - 3 * q / 8);
      n = (n << 1) | ((c.r + c.g + c.b) / 3 > 128 ? 1 : 0);
    }
    return n;
  }
};

Picture FromYuyv(const std::vector<uint8_t>& yuyv, int w, int h) {
  std::vector<uint8_t> argb(size_t(w) * h * 4);
  // YUYV has two bytes a pixel, so a row is w * 2 bytes long. The function expects rows without
  // padding; a camera configured with pad= would need its bytesperline here instead.
  EXPECT_EQ(libyuv::YUY2ToARGB(yuyv.data(), w * 2, argb.data(), w * 4, w, h), 0);
  Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  for (size_t i = 0; i < size_t(w) * h; ++i) {  // ARGB is B, G, R, A in memory
    p.rgb[3 * i] = argb[4 * i + 2];
    p.rgb[3 * i + 1] = argb[4 * i + 1];
    p.rgb[3 * i + 2] = argb[4 * i];
  }
  return p;
}

Picture FromJpeg(const std::vector<uint8_t>& jpeg) {
  Picture p;
  EXPECT_TRUE(DecodeJpeg(jpeg, &p.rgb, &p.w, &p.h));
  return p;
}

// The expected colours of the eight vertical bars from left to right, before brightness is
// applied. ExpectPattern uses the bar's position as the index, so the order must match the
// picture.
const Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

int Clamp(int v) {
  return std::min(255, std::max(0, v));
}

// Samples the middle of each bar at a third of the height: in a 320x240 picture, row 80 and
// columns 20, 60, up to 300. Brightness is added to the expected colour and clamped, so at -40 a
// 255 becomes 215 while a 0 stays 0. The tolerance covers the loss in colour conversion and
// compression.
void ExpectPattern(const Picture& p, uint32_t sequence, int brightness, int tolerance) {
  for (int i = 0; i < 8; ++i) {
    Rgb c = p.At(i * p.w / 8 + p.w / 16, p.h / 3);
    SCOPED_TRACE("bar " + std::to_string(i));
    EXPECT_NEAR(c.r, Clamp(kBars[i].r + brightness), tolerance);
    EXPECT_NEAR(c.g, Clamp(kBars[i].g + brightness), tolerance);
    EXPECT_NEAR(c.b, Clamp(kBars[i].b + brightness), tolerance);
  }
  // The picture carries just sixteen bits, so the driver's 32-bit sequence is cut to the same
  // width before comparing.
  EXPECT_EQ(p.Sequence(), sequence & 0xFFFF);
}

// Each test starts from the library's default camera and leaves that behind. Removing the variable
// and reloading in TearDown keeps one test's faults, such as unplugging or busy devices, out of
// the next.
class VirtualCam : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(UseConfig(nullptr), 0) << "library not preloaded"; }
  void TearDown() override { UseConfig(nullptr); }
};

// ---- configuration and device nodes ----

TEST_F(VirtualCam, ConfigurationIsAcceptedOrRejectedAsAWhole) {
  // Each configuration is loaded in turn, and the count returned is compared. A camera takes the
  // number given and the next one for its metadata node, so "0;2" fits, while "0;1" collides at
  // video1.
  struct Case {
    const char* config;
    int cameras;  // -1: rejected
  } cases[] = {
      {"", 1},
      {"none", 0},
      {"3", 1},
      {"0;2:name=Desk: left,bus=usb-1:2", 2},
      {"0:formats=mjpeg-nohuff+yuyv,sizes=640x480", 1},
      {"0:busy=reqbufs,unplug_after=5,replug_ms=0,error_every=2,empty_every=3,corrupt_every=4", 1},
      {"0;1", -1},                           // nodes overlap
      {"63", -1},                            // no room for the metadata node
      {"x", -1},                             // not a number
      {"0:formats=mjpeg+mjpeg-nohuff", -1},  // one MJPEG flavour only
      {"0:formats=h264", -1},
      {"0:formats=NV12+grey+Rgb3+MJPG+y16,sizes=321x241+640x480,pad=6", 1},
      {"0:formats=all;2:formats=all,mplane=1", 2},
      {"0:formats=mjpg+jpeg,jpeg=avi1+nohuff+420+restart+zeropad+stale,truncate_every=3", 1},
      {"0:jpeg=progressive", -1},
      {"0:formats=nm12", -1},  // multi-planar formats need a multi-planar camera
      {"0:formats=mjpg+mjpeg", -1},
      {"0:pad=3", -1},  // padding keeps rows of 16-bit samples aligned
      {"0:sizes=8x8", -1},
      {"0:sizes=640x480+640x480", -1},
      {"0:replug_ms=10", -1},  // replug without unplug
      {"0:error_every=0", -1},
      {"0:name=a,name=b", -1},
      {"0:busy=yes", -1},
      {"0:colour=red", -1},
      {"0:streamon_fail=3", 1},
      {"0:streamon_fail=1:ebusy", 1},
      {"0:streamon_fail=0", -1},
      {"0:streamon_fail=2:EAGAIN", -1},
      {"0:streamon_fail=2:", -1},
      {"0:streamon_fail=1@2:eio", 1},
      {"0:streamon_fail=1@", -1},
      {"0:usb=046D:0825,serial=A1 B,port=1-1.2;2:usb=046d:0825,port=3-4", 2},
      {"0:usb=46d:825", -1},  // four hex digits each
      {"0:usb=046d", -1},
      {"0:serial=A1", -1},  // a serial number needs a USB device
      {"0:usb=046d:0825,port=1", -1},
      {"0:usb=046d:0825,port=1-1.", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(UseConfig(c.config), c.cameras) << c.config;
  // A USB camera's device in sysfs, above its node; without usb= there is none.
  ASSERT_EQ(UseConfig("0:usb=046D:0825,serial=A1;2"), 2);
  // Answers the first line of a file, or a marker that no real value equals, so that an absent
  // file is distinguishable from a wrong one.
  auto sysfs = [](const std::string& path) {
    std::ifstream in(path);
    std::string line;
    return std::getline(in, line) ? line : std::string("(none)");
  };
  // The node's device link stands for a USB interface, whose parent folder holds the properties of
  // the USB device. The vendor was configured as 046D and must read back in lower case, as the
  // kernel prints it.
  const std::string usb = "/sys/class/video4linux/video0/device/../";
  EXPECT_EQ(sysfs(usb + "idVendor"), "046d");
  EXPECT_EQ(sysfs(usb + "idProduct"), "0825");
  EXPECT_EQ(sysfs(usb + "serial"), "A1");
  // No port= was given, so this checks the default place on the bus. Bus number and device path
  // joined by a dash form the usual USB port name.
  EXPECT_EQ(sysfs(usb + "busnum") + "-" + sysfs(usb + "devpath"), "1-1");
  EXPECT_EQ(sysfs("/sys/class/video4linux/video2/device/../idVendor"), "(none)");
  // A rejected value leaves no camera behind.
  UseConfig("0:formats=h264");
  EXPECT_LT(Fd("/dev/video0").get(), 0);
}

TEST_F(VirtualCam, CamerasAndMetadataNodesAppearWhereConfigured) {
  ASSERT_EQ(UseConfig("0;2:name=Second Cam,bus=usb-0000:00:14.0-2,formats=yuyv"), 2);
  struct Node {
    int number;
    const char* card;
    const char* bus;
    uint32_t device_caps;
  } nodes[] = {
      {0, "Vistrel Virtual Camera", "usb-virtualcam-0",
       V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING},
      {1, "Vistrel Virtual Camera", "usb-virtualcam-0", V4L2_CAP_META_CAPTURE},
      {2, "Second Cam", "usb-0000:00:14.0-2", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING},
      {3, "Second Cam", "usb-0000:00:14.0-2", V4L2_CAP_META_CAPTURE},
  };
  for (const Node& n : nodes) {
    std::string path = "/dev/video" + std::to_string(n.number);
    SCOPED_TRACE(path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    Fd fd(path);
    ASSERT_GE(fd.get(), 0);
    v4l2_capability cap = QueryCap(fd.get());
    EXPECT_STREQ(reinterpret_cast<char*>(cap.card), n.card);
    EXPECT_STREQ(reinterpret_cast<char*>(cap.bus_info), n.bus);
    // device_caps describes just the node that was opened, which is how the capture node and the
    // metadata node of one camera differ. The V4L2_CAP_DEVICE_CAPS bit checked next tells programs
    // that this field is valid.
    EXPECT_EQ(cap.device_caps, n.device_caps | V4L2_CAP_EXT_PIX_FORMAT);
    EXPECT_TRUE(cap.capabilities & V4L2_CAP_DEVICE_CAPS);
    // stat on the path and fstat on the open descriptor are separate calls for the preloaded
    // library to answer, and programs use either one to recognise a character device.
    EXPECT_EQ(fstat(fd.get(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  // The metadata node streams no video.
  Fd meta("/dev/video1");
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  EXPECT_EQ(Io(meta.get(), VIDIOC_ENUM_FMT, &desc), EINVAL);
  EXPECT_EQ(RequestBuffers(meta.get(), 2), EINVAL);

  std::set<std::string> listed;
  DIR* dev = opendir("/dev");
  ASSERT_NE(dev, nullptr);
  // rfind with position 0 can match at the start of the name only, so this is a prefix test. The
  // comparison below wants exactly the four configured nodes: a further video node of the machine
  // showing through would fail it.
  while (dirent* e = readdir(dev))
    if (std::string(e->d_name).rfind("video", 0) == 0) listed.insert(e->d_name);
  closedir(dev);
  EXPECT_EQ(listed, (std::set<std::string>{"video0", "video1", "video2", "video3"}));

  UseConfig("none");
  // Cleared so that the ENOENT checked below can only come from this open and not from an earlier
  // call.
  errno = 0;
  EXPECT_LT(Fd("/dev/video0").get(), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(VirtualCam, DescriptorsBehaveLikeFilesForDupAndFcntl) {
  Fd fd("/dev/video0");
  int copy = dup(fd.get());
  ASSERT_GE(copy, 0);
  fd.Close();  // the copy keeps the device open
  EXPECT_STREQ(reinterpret_cast<char*>(QueryCap(copy).card), "Vistrel Virtual Camera");
  int flags = fcntl(copy, F_GETFL);
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
  EXPECT_FALSE(flags & O_NONBLOCK);
  // Adds O_NONBLOCK to the flags just read, because F_SETFL replaces the whole set of status
  // flags.
  ASSERT_EQ(fcntl(copy, F_SETFL, flags | O_NONBLOCK), 0);
  EXPECT_TRUE(fcntl(copy, F_GETFL) & O_NONBLOCK);
  close(copy);
  v4l2_capability cap{};
  // The copy was the last reference to the device, so its number must now be as dead as that of an
  // ordinary closed file.
  EXPECT_EQ(Io(copy, VIDIOC_QUERYCAP, &cap), EBADF);
}

// ---- formats ----

TEST_F(VirtualCam, EnumeratesFormatsSizesAndIntervals) {
  Fd fd("/dev/video0");
  std::vector<uint32_t> formats;
  v4l2_fmtdesc d{};
  d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Enumeration has no count: a program raises the index until the driver answers with an error.
  // Just d.index changes between the calls; the type set before the loop has to survive each of
  // them.
  for (; Io(fd.get(), VIDIOC_ENUM_FMT, &d) == 0; ++d.index) {
    formats.push_back(d.pixelformat);
    EXPECT_EQ(bool(d.flags & V4L2_FMT_FLAG_COMPRESSED), d.pixelformat == V4L2_PIX_FMT_MJPEG);
  }
  EXPECT_EQ(formats, (std::vector<uint32_t>{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}));

  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  v4l2_frmsizeenum s{};
  s.pixel_format = V4L2_PIX_FMT_MJPEG;
  for (; Io(fd.get(), VIDIOC_ENUM_FRAMESIZES, &s) == 0; ++s.index) {
    EXPECT_EQ(s.type, V4L2_FRMSIZE_TYPE_DISCRETE);
    sizes.emplace_back(s.discrete.width, s.discrete.height);
  }
  EXPECT_EQ(sizes, (std::vector<std::pair<uint32_t, uint32_t>>{
                       {320, 240}, {640, 480}, {1280, 720}, {1920, 1080}}));

  v4l2_frmivalenum iv{};
  iv.pixel_format = V4L2_PIX_FMT_YUYV;
  iv.width = 640;
  iv.height = 480;
  ASSERT_EQ(Io(fd.get(), VIDIOC_ENUM_FRAMEINTERVALS, &iv), 0);
  EXPECT_EQ(iv.discrete.numerator, 1u);
  EXPECT_EQ(iv.discrete.denominator, 30u);
  // One interval, 1/30 s, is offered for a size, so index 1 is already past the end. A width of
  // 641 belongs to no offered size and is refused even at index 0.
  iv.index = 1;
  EXPECT_EQ(Io(fd.get(), VIDIOC_ENUM_FRAMEINTERVALS, &iv), EINVAL);
  iv.index = 0;
  iv.width = 641;
  EXPECT_EQ(Io(fd.get(), VIDIOC_ENUM_FRAMEINTERVALS, &iv), EINVAL);

  UseConfig("0:formats=mjpeg,sizes=640x480");
  Fd small("/dev/video0");
  d = {};
  // With MJPEG as the single format, index 1 is past the end, and asking for the sizes of YUYV,
  // valid on the default camera, now fails as well.
  d.index = 1;
  d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  EXPECT_EQ(Io(small.get(), VIDIOC_ENUM_FMT, &d), EINVAL);
  s = {};
  s.pixel_format = V4L2_PIX_FMT_YUYV;
  EXPECT_EQ(Io(small.get(), VIDIOC_ENUM_FRAMESIZES, &s), EINVAL);
}

TEST_F(VirtualCam, SetFormatPicksTheNearestOfferedSize) {
  // Requests outside the offered range end at its smallest or largest size, and an unknown pixel
  // format falls back to the first one. S_FMT succeeds in all these cases; the answer tells what
  // was really set.
  struct Case {
    uint32_t fourcc;
    int w, h;
    uint32_t want_fourcc;
    int want_w, want_h;
  } cases[] = {
      {V4L2_PIX_FMT_YUYV, 640, 480, V4L2_PIX_FMT_YUYV, 640, 480},
      {V4L2_PIX_FMT_MJPEG, 700, 500, V4L2_PIX_FMT_MJPEG, 640, 480},
      {V4L2_PIX_FMT_YUYV, 1, 1, V4L2_PIX_FMT_YUYV, 320, 240},
      {V4L2_PIX_FMT_YUYV, 4000, 3000, V4L2_PIX_FMT_YUYV, 1920, 1080},
      {V4L2_PIX_FMT_MJPEG, 1280, 700, V4L2_PIX_FMT_MJPEG, 1280, 720},
      {V4L2_PIX_FMT_RGB24, 640, 480, V4L2_PIX_FMT_YUYV, 640, 480},  // unknown -> first
  };
  Fd fd("/dev/video0");
  for (const Case& c : cases) {
    v4l2_format f{};
    ASSERT_EQ(SetFormat(fd.get(), c.fourcc, c.w, c.h, &f), 0);
    EXPECT_EQ(f.fmt.pix.pixelformat, c.want_fourcc);
    EXPECT_EQ(int(f.fmt.pix.width), c.want_w);
    EXPECT_EQ(int(f.fmt.pix.height), c.want_h);
    // Room for two bytes a pixel is promised for both formats, for MJPEG as an upper bound. At
    // 640x480 that is 614400 bytes. A compressed picture has no fixed row length, so its
    // bytesperline is 0, against 1280 for YUYV.
    EXPECT_EQ(f.fmt.pix.sizeimage, uint32_t(2 * c.want_w * c.want_h));
    EXPECT_EQ(f.fmt.pix.bytesperline, c.want_fourcc == V4L2_PIX_FMT_YUYV ? 2u * c.want_w : 0u);
    v4l2_format g{};
    g.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(Io(fd.get(), VIDIOC_G_FMT, &g), 0);
    EXPECT_EQ(g.fmt.pix.width, f.fmt.pix.width);
    EXPECT_EQ(g.fmt.pix.pixelformat, f.fmt.pix.pixelformat);
  }
  // TRY_FMT answers the same way without changing the format.
  v4l2_format t{};
  t.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  t.fmt.pix.width = 1920;
  t.fmt.pix.height = 1080;
  t.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
  ASSERT_EQ(Io(fd.get(), VIDIOC_TRY_FMT, &t), 0);
  EXPECT_EQ(t.fmt.pix.width, 1920u);
  v4l2_format g{};
  g.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  Io(fd.get(), VIDIOC_G_FMT, &g);
  // 640 is what the last case of the table left behind; the 1920 tried above must not have
  // replaced it.
  EXPECT_EQ(g.fmt.pix.width, 640u);

  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Asks for 60 frames a second from a camera that offers 30. As with S_FMT the call succeeds, and
  // the interval really in force is written back.
  parm.parm.capture.timeperframe = {1, 60};
  ASSERT_EQ(Io(fd.get(), VIDIOC_S_PARM, &parm), 0);
  EXPECT_EQ(parm.parm.capture.timeperframe.denominator, 30u);
}

// ---- streaming ----

TEST_F(VirtualCam, BufferRulesFollowTheKernel) {
  // Non-blocking, so that the DQBUF with nothing ready further down answers EAGAIN; on a blocking
  // descriptor it would wait forever.
  Fd fd("/dev/video0", O_RDWR | O_NONBLOCK);
  uint32_t count;
  ASSERT_EQ(RequestBuffers(fd.get(), 1, &count), 0);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(RequestBuffers(fd.get(), 100, &count), 0);
  EXPECT_EQ(count, 32u);
  ASSERT_EQ(RequestBuffers(fd.get(), 3, &count), 0);
  EXPECT_EQ(count, 3u);
  // The refusal also keeps the default 320x240 YUYV in force, which the byte counts in the rest of
  // this test depend on.
  EXPECT_EQ(SetFormat(fd.get(), V4L2_PIX_FMT_YUYV, 640, 480), EBUSY);  // buffers allocated

  v4l2_buffer b = Buf(0);
  ASSERT_EQ(Io(fd.get(), VIDIOC_QUERYBUF, &b), 0);
  // Buffers are rounded up to whole pages. A 320x240 YUYV frame has 153600 bytes, or 37.5 pages of
  // 4096, so the length must be at least 38 pages, 155648 bytes. Programs therefore have to go by
  // bytesused, not by length.
  EXPECT_EQ(b.length % 4096, 0u);
  EXPECT_GT(b.length, 320u * 240 * 2);
  b = Buf(3);
  EXPECT_EQ(Io(fd.get(), VIDIOC_QUERYBUF, &b), EINVAL);

  // Another descriptor cannot touch the buffers this one owns.
  Fd other("/dev/video0");
  EXPECT_EQ(RequestBuffers(other.get(), 2), EBUSY);
  b = Buf(0);
  EXPECT_EQ(Io(other.get(), VIDIOC_QBUF, &b), EBUSY);

  void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd.get(), 0);
  ASSERT_NE(p, MAP_FAILED);
  // V4L2 buffers are shared with the device, so a private copy-on-write mapping makes no sense and
  // is refused. The shared mapping before it is kept for now, as it is what makes freeing the
  // buffers fail.
  EXPECT_EQ(mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd.get(), 0), MAP_FAILED);
  EXPECT_EQ(RequestBuffers(fd.get(), 0), EBUSY);  // still mapped
  munmap(p, 4096);

  b = Buf(0);
  ASSERT_EQ(Io(fd.get(), VIDIOC_QBUF, &b), 0);
  EXPECT_TRUE(b.flags & V4L2_BUF_FLAG_QUEUED);
  EXPECT_EQ(Io(fd.get(), VIDIOC_QBUF, &b), EINVAL);  // already queued
  b = Buf();
  EXPECT_EQ(Io(fd.get(), VIDIOC_DQBUF, &b), EINVAL);  // not streaming
  EXPECT_TRUE(PollEvents(fd.get(), 0) & POLLERR);

  ASSERT_EQ(StreamCmd(fd.get(), VIDIOC_STREAMON), 0);
  EXPECT_EQ(RequestBuffers(fd.get(), 2), EBUSY);
  ASSERT_TRUE(PollEvents(fd.get(), 2000) & POLLIN);
  ASSERT_EQ(Io(fd.get(), VIDIOC_DQBUF, &b), 0);
  // Buffer 0 was the only one of the three that was queued, so it is the one that must come back
  // filled.
  EXPECT_EQ(b.index, 0u);
  EXPECT_GT(b.length, b.bytesused);
  EXPECT_EQ(b.bytesused, 320u * 240 * 2);
  EXPECT_TRUE(b.flags & V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC);
  EXPECT_FALSE(PollEvents(fd.get(), 0) & POLLIN);  // nothing else queued
  b = Buf();
  EXPECT_EQ(Io(fd.get(), VIDIOC_DQBUF, &b), EAGAIN);

  // STREAMOFF takes every buffer back, queued ones included.
  b = Buf(1);
  ASSERT_EQ(Io(fd.get(), VIDIOC_QBUF, &b), 0);
  ASSERT_EQ(StreamCmd(fd.get(), VIDIOC_STREAMOFF), 0);
  ASSERT_EQ(Io(fd.get(), VIDIOC_QUERYBUF, &b), 0);
  EXPECT_FALSE(b.flags & (V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_DONE));
  EXPECT_EQ(Io(fd.get(), VIDIOC_QBUF, &b), 0);  // so it can be queued again

  // Closing the owner frees the buffers for others.
  fd.Close();
  EXPECT_EQ(RequestBuffers(other.get(), 2), 0);
  EXPECT_EQ(RequestBuffers(other.get(), 0), 0);
}

TEST_F(VirtualCam, FramesComeInOrderAndBlockingDequeueWaits) {
  Fd fd("/dev/video0");
  Stream s(fd.get(), V4L2_PIX_FMT_YUYV, 320, 240, 3);
  v4l2_buffer prev{}, b{};
  for (int i = 0; i < 6; ++i) {
    b = Buf();
    ASSERT_EQ(Io(fd.get(), VIDIOC_DQBUF, &b), 0);  // blocking descriptor: waits for a frame
    if (i > 0) {
      EXPECT_GT(b.sequence, prev.sequence);
      // Seconds and microseconds are joined into one number, since comparing tv_usec alone would
      // fail whenever a second passes between two frames.
      EXPECT_GT(b.timestamp.tv_sec * 1000000 + b.timestamp.tv_usec,
                prev.timestamp.tv_sec * 1000000 + prev.timestamp.tv_usec);
    }
    prev = b;
    ASSERT_EQ(s.Requeue(&b), 0);
  }
  // Sequence numbers may have gaps when the test runs late, hence the loose comparison above. This
  // bound still catches a counter that starts at an arbitrary value or jumps wildly: six frames
  // end at 5 without gaps.
  EXPECT_LT(prev.sequence, 20u);

  // STREAMOFF from another thread ends a blocked DQBUF.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    StreamCmd(fd.get(), VIDIOC_STREAMOFF);
  });
  int err = 0;
  // Frames may still arrive before the other thread stops the stream, so they are taken and
  // requeued until an error comes. Ten frames at 30 a second last about 333 ms, far longer than
  // the 20 ms delay, so the loop does not run out first.
  for (int i = 0; i < 10 && err == 0; ++i) {
    b = Buf();
    err = Io(fd.get(), VIDIOC_DQBUF, &b);
    if (err == 0) s.Requeue(&b);
  }
  stopper.join();
  EXPECT_EQ(err, EINVAL);
}

// ---- controls ----

TEST_F(VirtualCam, ControlsEnumerateInIdOrderWithTheirTypes) {
  Fd fd("/dev/video0");
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  v4l2_queryctrl q{};
  q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (Io(fd.get(), VIDIOC_QUERYCTRL, &q) == 0) {
    seen.emplace_back(q.id, q.type);
    // The driver replaces q.id by the id it found, without the flag. Setting the flag again asks
    // for the next control above that id; without it the same control would be returned for ever.
    q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS},
      {V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER},
      {V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER},
      {V4L2_CID_SATURATION, V4L2_CTRL_TYPE_INTEGER},
      {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN},
      {V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU},
      {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER},
      {V4L2_CID_CAMERA_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS},
      {V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU},
      {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER},
      {V4L2_CID_PAN_RESET, V4L2_CTRL_TYPE_BUTTON},
      {V4L2_CID_PRIVACY, V4L2_CTRL_TYPE_BOOLEAN},
  };
  EXPECT_EQ(seen, want);

  q = {};
  q.id = V4L2_CID_BRIGHTNESS;
  ASSERT_EQ(Io(fd.get(), VIDIOC_QUERYCTRL, &q), 0);
  EXPECT_EQ(q.minimum, -64);
  EXPECT_EQ(q.maximum, 64);
  EXPECT_STREQ(reinterpret_cast<char*>(q.name), "Brightness");
  v4l2_query_ext_ctrl ext{};
  ext.id = V4L2_CID_CONTRAST;
  ASSERT_EQ(Io(fd.get(), VIDIOC_QUERY_EXT_CTRL, &ext), 0);
  EXPECT_EQ(ext.maximum, 95);
  // Hue is a valid V4L2 control id that this camera does not have. Without the NEXT flag the id
  // must match exactly, so no neighbouring control is returned.
  q.id = V4L2_CID_HUE;
  EXPECT_EQ(Io(fd.get(), VIDIOC_QUERYCTRL, &q), EINVAL);

  // Only NEXT_COMPOUND asks for compound controls: there are none.
  q = {};
  q.id = V4L2_CTRL_FLAG_NEXT_COMPOUND;
  EXPECT_EQ(Io(fd.get(), VIDIOC_QUERYCTRL, &q), EINVAL);

  // A camera without controls has no control ioctls at all, as a driver
  // without a control handler.
  UseConfig("0:controls=none");
  Fd bare("/dev/video0");
  q = {};
  q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  EXPECT_EQ(Io(bare.get(), VIDIOC_QUERYCTRL, &q), ENOTTY);
}

uint32_t CtrlFlags(int fd, uint32_t id) {
  v4l2_queryctrl q{};
  q.id = id;
  EXPECT_EQ(Io(fd, VIDIOC_QUERYCTRL, &q), 0);
  return q.flags;
}

// S_CTRL may store another value than the one given, so |stored| is read back with G_CTRL. After a
// failed write it is left as the caller set it.
int SetCtrl(int fd, uint32_t id, int32_t value, int32_t* stored = nullptr) {
  v4l2_control c{id, value};
  int err = Io(fd, VIDIOC_S_CTRL, &c);
  if (!err && stored) {
    v4l2_control g{id, 0};
    EXPECT_EQ(Io(fd, VIDIOC_G_CTRL, &g), 0);
    *stored = g.value;
  }
  return err;
}

TEST_F(VirtualCam, AutomaticModesMakeTheirManualControlsInactive) {
  Fd fd("/dev/video0");
  struct Pair {
    uint32_t mode, manual;
    int32_t automatic, by_hand;
  } pairs[] = {
      {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CID_WHITE_BALANCE_TEMPERATURE, 1, 0},
      {V4L2_CID_EXPOSURE_AUTO, V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_EXPOSURE_APERTURE_PRIORITY,
       V4L2_EXPOSURE_MANUAL},
  };
  for (const Pair& p : pairs) {
    // Both modes start out automatic, so the manual control is inactive before anything is set.
    // Going to manual and back then shows that the flag follows the mode in both directions.
    EXPECT_TRUE(CtrlFlags(fd.get(), p.manual) & V4L2_CTRL_FLAG_INACTIVE);
    ASSERT_EQ(SetCtrl(fd.get(), p.mode, p.by_hand), 0);
    EXPECT_FALSE(CtrlFlags(fd.get(), p.manual) & V4L2_CTRL_FLAG_INACTIVE);
    ASSERT_EQ(SetCtrl(fd.get(), p.mode, p.automatic), 0);
    EXPECT_TRUE(CtrlFlags(fd.get(), p.manual) & V4L2_CTRL_FLAG_INACTIVE);
  }
}

TEST_F(VirtualCam, SettingControlsValidatesLikeTheKernel) {
  Fd fd("/dev/video0");
  struct Case {
    uint32_t id;
    int32_t value;
    int err;
    int32_t stored;
  } cases[] = {
      {V4L2_CID_BRIGHTNESS, 10, 0, 10},
      {V4L2_CID_BRIGHTNESS, 500, 0, 64},                    // integers are clamped
      {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 3004, 0, 3000},  // and snapped to the step
      {V4L2_CID_AUTO_WHITE_BALANCE, 7, 0, 1},
      {V4L2_CID_POWER_LINE_FREQUENCY, 0, 0, 0},
      {V4L2_CID_POWER_LINE_FREQUENCY, 1, EINVAL, 0},  // the missing menu entry
      {V4L2_CID_POWER_LINE_FREQUENCY, 3, ERANGE, 0},
      {V4L2_CID_PRIVACY, 1, EACCES, 0},  // read-only
      {V4L2_CID_HUE, 1, EINVAL, 0},
  };
  for (const Case& c : cases) {
    int32_t stored = 0;
    EXPECT_EQ(SetCtrl(fd.get(), c.id, c.value, &stored), c.err) << std::hex << c.id;
    // The stored value has a meaning for accepted writes only. Brightness 500, for example, is
    // accepted and reads back as 64, the maximum, while menu entries out of range are refused and
    // not clamped.
    if (c.err == 0) {
      EXPECT_EQ(stored, c.stored) << std::hex << c.id;
    }
  }
  EXPECT_EQ(SetCtrl(fd.get(), V4L2_CID_PAN_RESET, 1), 0);
  v4l2_control button{V4L2_CID_PAN_RESET, 0};
  // A button can be pressed but holds no value, so writing it succeeds and reading it is refused.
  EXPECT_EQ(Io(fd.get(), VIDIOC_G_CTRL, &button), EACCES);

  v4l2_querymenu m{};
  m.id = V4L2_CID_POWER_LINE_FREQUENCY;
  std::vector<std::string> items;
  // Runs over the gap at index 1 and one past the end, at index 3. These are the same two values
  // whose setting fails in the table above, so a menu built from this listing offers just what can
  // be set.
  for (m.index = 0; m.index <= 3; ++m.index)
    items.push_back(Io(fd.get(), VIDIOC_QUERYMENU, &m) == 0 ? reinterpret_cast<char*>(m.name)
                                                            : "-");
  EXPECT_EQ(items, (std::vector<std::string>{"Disabled", "-", "60 Hz", "-"}));
}

TEST_F(VirtualCam, ExtendedControlsApplyAllOrNothing) {
  Fd fd("/dev/video0");
  v4l2_ext_control ctls[2] = {};
  ctls[0].id = V4L2_CID_BRIGHTNESS;
  ctls[0].value = 20;
  ctls[1].id = V4L2_CID_POWER_LINE_FREQUENCY;
  ctls[1].value = 1;  // invalid
  v4l2_ext_controls c{};
  c.which = V4L2_CTRL_WHICH_CUR_VAL;
  c.count = 2;
  c.controls = ctls;
  EXPECT_EQ(Io(fd.get(), VIDIOC_TRY_EXT_CTRLS, &c), EINVAL);
  // Index 1 is the frequency control with the missing menu entry. S_EXT_CTRLS reports 2, the
  // count, which tells the caller that the set was refused before any control was written.
  EXPECT_EQ(c.error_idx, 1u);
  EXPECT_EQ(Io(fd.get(), VIDIOC_S_EXT_CTRLS, &c), EINVAL);
  EXPECT_EQ(c.error_idx, 2u);
  v4l2_control b{V4L2_CID_BRIGHTNESS, 0};
  Io(fd.get(), VIDIOC_G_CTRL, &b);
  EXPECT_EQ(b.value, 0);  // nothing applied

  ctls[1].value = 0;
  ASSERT_EQ(Io(fd.get(), VIDIOC_S_EXT_CTRLS, &c), 0);
  // Spoils both values so that the check after the read proves that the driver filled them in.
  ctls[0].value = ctls[1].value = -1;
  ASSERT_EQ(Io(fd.get(), VIDIOC_G_EXT_CTRLS, &c), 0);
  EXPECT_EQ(ctls[0].value, 20);
  EXPECT_EQ(ctls[1].value, 0);
  // Same list, other question: the defaults are 0 and 2, although the current values are 20 and 0.
  // A driver that ignored |which| would be caught here.
  c.which = V4L2_CTRL_WHICH_DEF_VAL;
  ASSERT_EQ(Io(fd.get(), VIDIOC_G_EXT_CTRLS, &c), 0);
  EXPECT_EQ(ctls[0].value, 0);
  EXPECT_EQ(ctls[1].value, 2);
  c.which = V4L2_CTRL_CLASS_CAMERA;  // brightness is a user control
  EXPECT_EQ(Io(fd.get(), VIDIOC_G_EXT_CTRLS, &c), EINVAL);
}

// ---- the picture ----

TEST_F(VirtualCam, YuyvFramesShowTheBarsAndTheirFrameNumber) {
  Fd fd("/dev/video0");
  ASSERT_EQ(SetCtrl(fd.get(), V4L2_CID_BRIGHTNESS, 0), 0);
  Stream s(fd.get(), V4L2_PIX_FMT_YUYV, 640, 480);
  v4l2_buffer b;
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> frame = s.Frame(&b);
    ASSERT_EQ(frame.size(), 640u * 480 * 2);
    ExpectPattern(FromYuyv(frame, 640, 480), b.sequence, 0, 3);
  }
  // Brightness shifts every colour, clamped.
  ASSERT_EQ(SetCtrl(fd.get(), V4L2_CID_BRIGHTNESS, -40), 0);
  // Buffers filled before the change still hold the old brightness. Six frames are more than the
  // four buffers a Stream asks for by default, so the frame checked next was made after the
  // change.
  for (int i = 0; i < 6; ++i) s.Frame(&b);  // let queued frames drain
  std::vector<uint8_t> frame = s.Frame(&b);
  ExpectPattern(FromYuyv(frame, 640, 480), b.sequence, -40, 3);
}

TEST_F(VirtualCam, MjpegFramesDecodeWithAndWithoutHuffmanTables) {
  for (const char* config : {"0:formats=mjpeg", "0:formats=mjpeg-nohuff"}) {
    SCOPED_TRACE(config);
    UseConfig(config);
    Fd fd("/dev/video0");
    ASSERT_EQ(SetCtrl(fd.get(), V4L2_CID_BRIGHTNESS, 30), 0);
    Stream s(fd.get(), V4L2_PIX_FMT_MJPEG, 320, 240);
    v4l2_buffer b;
    std::vector<uint8_t> jpeg = s.Frame(&b);
    ASSERT_GT(jpeg.size(), 2u);
    bool has_dht = false;
    // Looks for the marker FF C4, which introduces a Huffman table, and stops at FF DA, where the
    // scan begins. The compressed data behind it is not searched, as it is no longer a sequence of
    // header segments.
    for (size_t i = 0; i + 1 < jpeg.size() && !(jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA); ++i)
      has_dht |= jpeg[i] == 0xFF && jpeg[i + 1] == 0xC4;
    // One side is made a std::string so that the text is compared; two const char pointers would
    // be compared by address.
    EXPECT_EQ(has_dht, std::string(config) == "0:formats=mjpeg");
    Picture p = FromJpeg(jpeg);
    ASSERT_EQ(p.w, 320);
    // Lossy compression moves the colours further than the YUYV conversion does, hence a tolerance
    // of 8 instead of 3.
    ExpectPattern(p, b.sequence, 30, 8);
    // libyuv takes the frames too (the capture library decodes with it).
    std::vector<uint8_t> argb(320 * 240 * 4);
    EXPECT_EQ(
        libyuv::MJPGToARGB(jpeg.data(), jpeg.size(), argb.data(), 320 * 4, 320, 240, 320, 240), 0);
  }
}

// ---- faults on request ----

TEST_F(VirtualCam, BusyDevicesRefuseFormatOrBuffers) {
  // Two cameras, each with one of the two faults, so that each can be shown to refuse its own step
  // and still allow the other.
  UseConfig("0:busy=format;2:busy=reqbufs");
  Fd format_busy("/dev/video0"), buffers_busy("/dev/video2");
  EXPECT_EQ(SetFormat(format_busy.get(), V4L2_PIX_FMT_YUYV, 640, 480), EBUSY);
  EXPECT_EQ(RequestBuffers(format_busy.get(), 2), 0);
  EXPECT_EQ(SetFormat(buffers_busy.get(), V4L2_PIX_FMT_YUYV, 640, 480), 0);
  EXPECT_EQ(RequestBuffers(buffers_busy.get(), 2), EBUSY);
}

TEST_F(VirtualCam, FlaggedAndEmptyBuffersFollowTheirPeriods) {
  UseConfig("0:error_every=2,empty_every=3");
  Fd fd("/dev/video0");
  Stream s(fd.get(), V4L2_PIX_FMT_YUYV, 320, 240);
  for (int i = 0; i < 8; ++i) {
    v4l2_buffer b;
    ASSERT_EQ(s.Next(&b), 0);
    SCOPED_TRACE(b.sequence);
    // The periods count frames from one, while sequence starts at zero: frames 1, 3, 5 and 7 are
    // flagged, frames 2 and 5 are empty, and frame 5 is both. The driver's sequence is used, not
    // |i|, because a late reader may miss frames.
    EXPECT_EQ(bool(b.flags & V4L2_BUF_FLAG_ERROR), (b.sequence + 1) % 2 == 0);
    EXPECT_EQ(b.bytesused == 0, (b.sequence + 1) % 3 == 0);
    ASSERT_EQ(s.Requeue(&b), 0);
  }
}

TEST_F(VirtualCam, CorruptMjpegFramesFailToDecode) {
  UseConfig("0:formats=mjpeg,corrupt_every=2");
  Fd fd("/dev/video0");
  Stream s(fd.get(), V4L2_PIX_FMT_MJPEG, 320, 240);
  for (int i = 0; i < 4; ++i) {
    v4l2_buffer b;
    std::vector<uint8_t> jpeg = s.Frame(&b);
    std::vector<uint8_t> rgb;
    int w, h;
    // With a period of two, the frames with an odd sequence are damaged. They still carry data, as
    // the size check shows, so a program cannot sort them out by bytesused and must handle the
    // decoder's failure.
    EXPECT_EQ(DecodeJpeg(jpeg, &rgb, &w, &h), (b.sequence + 1) % 2 != 0) << b.sequence;
    EXPECT_GT(jpeg.size(), 2u);
  }
}

TEST_F(VirtualCam, UnplugKillsTheDeviceAndReplugBringsItBack) {
  UseConfig("0:bus=usb-3-1,unplug_after=3,replug_ms=300");
  Fd fd("/dev/video0");
  {
    Stream s(fd.get(), V4L2_PIX_FMT_YUYV, 320, 240);
    v4l2_buffer b;
    uint32_t last = 0;
    int err = 0;
    while ((err = s.Next(&b)) == 0) {
      last = b.sequence;
      s.Requeue(&b);
    }
    EXPECT_EQ(err, ENODEV);
    // Three frames are delivered before the unplug, so the last sequence seen is 2 at most.
    EXPECT_LE(last, 2u);
    EXPECT_EQ(PollEvents(fd.get(), 1000) & (POLLERR | POLLHUP | POLLPRI),
              POLLERR | POLLHUP | POLLPRI);
    v4l2_capability cap{};
    EXPECT_EQ(Io(fd.get(), VIDIOC_QUERYCAP, &cap), ENODEV);
    struct stat st;
    EXPECT_EQ(stat("/dev/video0", &st), -1);
    errno = 0;
    EXPECT_LT(Fd("/dev/video0").get(), 0);
    EXPECT_EQ(errno, ENOENT);
    s.Unmap();  // the program's mappings stay valid until it drops them
  }
  // Longer than the 300 ms after which the camera is configured to return, so the open below finds
  // the new device.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Fd back("/dev/video0");
  ASSERT_GE(back.get(), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(QueryCap(back.get()).bus_info), "usb-3-1");
  v4l2_capability cap{};
  EXPECT_EQ(Io(fd.get(), VIDIOC_QUERYCAP, &cap), ENODEV);  // the old descriptor stays dead
  // It unplugs only once: the new device streams on.
  Stream s(back.get(), V4L2_PIX_FMT_YUYV, 320, 240);
  v4l2_buffer b{};
  // Five frames, more than the three after which the first device disappeared, so a second unplug
  // would be noticed.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(s.Next(&b), 0);
    s.Requeue(&b);
  }
}

TEST_F(VirtualCam, FailedStreamonsLeaveTheQueueStoppedWithItsBuffersQueued) {
  // The three ways a program may go on after a refused start: simply try again, take its buffers
  // back with STREAMOFF, or free them and ask for new ones. The common end of the loop must work
  // after each of them.
  enum Then { kStartAgain, kStreamoff, kFreeBuffers };  // after the last failure
  struct Case {
    const char* config;
    int err;
    int failures;
    Then then;
  } cases[] = {
      {"0:streamon_fail=2", ENOSPC, 2, kStartAgain},
      {"0:streamon_fail=1:einval", EINVAL, 1, kStreamoff},
      {"0:streamon_fail=1:EIO", EIO, 1, kFreeBuffers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    ASSERT_EQ(UseConfig(c.config), 1);
    Fd fd("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_EQ(SetFormat(fd.get(), V4L2_PIX_FMT_YUYV, 320, 240), 0);
    ASSERT_EQ(RequestBuffers(fd.get(), 2), 0);
    v4l2_buffer b = Buf(0);
    // One of the two buffers is queued before the first start. Its fate is what the test follows:
    // it has to survive each failed STREAMON and be the one that is finally filled.
    ASSERT_EQ(Io(fd.get(), VIDIOC_QBUF, &b), 0);
    for (int i = 0; i < c.failures; ++i) {
      EXPECT_EQ(StreamCmd(fd.get(), VIDIOC_STREAMON), c.err);
      // Not streaming: nothing to dequeue, poll reports an error, and the
      // buffer queued before is still queued (queueing it again fails).
      b = Buf();
      EXPECT_EQ(Io(fd.get(), VIDIOC_DQBUF, &b), EINVAL);
      EXPECT_TRUE(PollEvents(fd.get(), 0) & POLLERR);
      b = Buf(0);
      EXPECT_EQ(Io(fd.get(), VIDIOC_QBUF, &b), EINVAL);
      ASSERT_EQ(Io(fd.get(), VIDIOC_QUERYBUF, &b), 0);
      EXPECT_TRUE(b.flags & V4L2_BUF_FLAG_QUEUED);
    }
    if (c.then == kStreamoff) {  // every buffer is the program's again
      ASSERT_EQ(StreamCmd(fd.get(), VIDIOC_STREAMOFF), 0);
      b = Buf(0);
      ASSERT_EQ(Io(fd.get(), VIDIOC_QUERYBUF, &b), 0);
      EXPECT_FALSE(b.flags & V4L2_BUF_FLAG_QUEUED);
      EXPECT_EQ(Io(fd.get(), VIDIOC_QBUF, &b), 0);
    } else if (c.then == kFreeBuffers) {  // not streaming, so they may go
      ASSERT_EQ(RequestBuffers(fd.get(), 0), 0);
      // The new buffers start out unqueued, so buffer 0 has to be queued again before the
      // successful start below can deliver it.
      ASSERT_EQ(RequestBuffers(fd.get(), 2), 0);
      b = Buf(0);
      EXPECT_EQ(Io(fd.get(), VIDIOC_QBUF, &b), 0);
    }
    // The next start succeeds, and the buffer queued before it is filled.
    ASSERT_EQ(StreamCmd(fd.get(), VIDIOC_STREAMON), 0);
    ASSERT_TRUE(PollEvents(fd.get(), 2000) & POLLIN);
    b = Buf();
    ASSERT_EQ(Io(fd.get(), VIDIOC_DQBUF, &b), 0);
    EXPECT_EQ(b.index, 0u);
    EXPECT_EQ(b.bytesused, 320u * 240 * 2);
    // Later starts are not refused.
    ASSERT_EQ(StreamCmd(fd.get(), VIDIOC_STREAMOFF), 0);
    // The configured failures are used up by now, and stopping the stream does not bring them
    // back.
    EXPECT_EQ(StreamCmd(fd.get(), VIDIOC_STREAMON), 0);
    StreamCmd(fd.get(), VIDIOC_STREAMOFF);
  }
}

TEST_F(VirtualCam, UnplugWakesABlockedPoll) {
  UseConfig("0:unplug_after=2");
  Fd fd("/dev/video0");
  Stream s(fd.get(), V4L2_PIX_FMT_YUYV, 320, 240, 2);
  v4l2_buffer b;
  ASSERT_EQ(s.Next(&b), 0);
  ASSERT_EQ(s.Next(&b), 0);
  // Nothing is queued now: only the unplug can end this wait.
  pollfd p{fd.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  // Compared exactly: this poll asked for POLLIN alone, so POLLPRI must be absent, and no frame
  // may be reported as ready. PollEvents asks for POLLPRI too and would see it here.
  EXPECT_EQ(p.revents, POLLERR | POLLHUP);
}

}  // namespace

namespace {

v4l2_event_subscription CtrlSub(uint32_t id, uint32_t flags = 0) {
  v4l2_event_subscription sub{};
  sub.type = V4L2_EVENT_CTRL;
  sub.id = id;
  sub.flags = flags;
  return sub;
}

}  // namespace

TEST_F(VirtualCam, ControlEventsReachOtherDescriptorsThroughPollPri) {
  ASSERT_EQ(UseConfig(""), 1);
  Fd watcher("/dev/video0", O_RDWR | O_NONBLOCK), changer("/dev/video0");
  v4l2_event ev{};
  // Nothing subscribed: nothing pending, and a poll for events alone waits.
  EXPECT_EQ(Io(watcher.get(), VIDIOC_DQEVENT, &ev), ENOENT);
  pollfd p{watcher.get(), POLLPRI, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);

  // The initial event tells the current state.
  v4l2_event_subscription sub = CtrlSub(V4L2_CID_BRIGHTNESS, V4L2_EVENT_SUB_FL_SEND_INITIAL);
  ASSERT_EQ(Io(watcher.get(), VIDIOC_SUBSCRIBE_EVENT, &sub), 0);
  sub = CtrlSub(V4L2_CID_WHITE_BALANCE_TEMPERATURE);
  ASSERT_EQ(Io(watcher.get(), VIDIOC_SUBSCRIBE_EVENT, &sub), 0);
  sub = CtrlSub(V4L2_CID_HUE);
  EXPECT_EQ(Io(watcher.get(), VIDIOC_SUBSCRIBE_EVENT, &sub), EINVAL) << "no such control";
  EXPECT_EQ(poll(&p, 1, 0), 1);
  EXPECT_EQ(p.revents, POLLPRI);
  ASSERT_EQ(Io(watcher.get(), VIDIOC_DQEVENT, &ev), 0);
  EXPECT_EQ(ev.type, static_cast<uint32_t>(V4L2_EVENT_CTRL));
  EXPECT_EQ(ev.id, static_cast<uint32_t>(V4L2_CID_BRIGHTNESS));
  // An initial event reports both the value and the flags as changed, since the subscriber knows
  // neither yet. Later events name just what did change.
  EXPECT_EQ(ev.u.ctrl.changes, V4L2_EVENT_CTRL_CH_VALUE | V4L2_EVENT_CTRL_CH_FLAGS);
  EXPECT_EQ(ev.u.ctrl.value, 0);
  EXPECT_EQ(ev.u.ctrl.maximum, 64);
  EXPECT_EQ(Io(watcher.get(), VIDIOC_DQEVENT, &ev), ENOENT);

  // Another descriptor changes a value, and a flag of another control: a
  // poll that waits for events wakes up (select's exception set as well).
  std::thread later([&] {
    // The pause gives the main thread time to enter poll, so that the change has to wake a
    // sleeping waiter and is not simply found there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(SetCtrl(changer.get(), V4L2_CID_BRIGHTNESS, 10), 0);
    EXPECT_EQ(SetCtrl(changer.get(), V4L2_CID_AUTO_WHITE_BALANCE, 0), 0);
  });
  p.revents = 0;
  EXPECT_EQ(poll(&p, 1, 2000), 1);
  // Poll may return after the first of the two changes. Joining makes sure that both events are
  // queued before they are read, which the pending count of 1 below relies on.
  later.join();
  fd_set except;
  FD_ZERO(&except);
  FD_SET(watcher.get(), &except);
  timeval tv{0, 0};
  EXPECT_EQ(select(watcher.get() + 1, nullptr, nullptr, &except, &tv), 1);
  ASSERT_EQ(Io(watcher.get(), VIDIOC_DQEVENT, &ev), 0);
  EXPECT_EQ(ev.id, static_cast<uint32_t>(V4L2_CID_BRIGHTNESS));
  EXPECT_EQ(ev.u.ctrl.changes, static_cast<uint32_t>(V4L2_EVENT_CTRL_CH_VALUE));
  EXPECT_EQ(ev.u.ctrl.value, 10);
  EXPECT_EQ(ev.pending, 1u);
  ASSERT_EQ(Io(watcher.get(), VIDIOC_DQEVENT, &ev), 0);
  EXPECT_EQ(ev.id, static_cast<uint32_t>(V4L2_CID_WHITE_BALANCE_TEMPERATURE));
  // The descriptor did not subscribe to the white balance mode, which was the control written.
  // What it hears of is the effect on the temperature control, whose inactive flag went away.
  EXPECT_EQ(ev.u.ctrl.changes, static_cast<uint32_t>(V4L2_EVENT_CTRL_CH_FLAGS));
  EXPECT_FALSE(ev.u.ctrl.flags & V4L2_CTRL_FLAG_INACTIVE);

  // The changer hears of its own changes only with ALLOW_FEEDBACK; two
  // changes before a dequeue merge into one event.
  sub = CtrlSub(V4L2_CID_BRIGHTNESS);
  ASSERT_EQ(Io(changer.get(), VIDIOC_SUBSCRIBE_EVENT, &sub), 0);
  EXPECT_EQ(SetCtrl(changer.get(), V4L2_CID_BRIGHTNESS, 20), 0);
  EXPECT_EQ(SetCtrl(changer.get(), V4L2_CID_BRIGHTNESS, 30), 0);
  EXPECT_EQ(PollEvents(changer.get(), 0) & POLLPRI, 0);
  ASSERT_EQ(Io(watcher.get(), VIDIOC_DQEVENT, &ev), 0);
  // The event carries the latest value: 20 was overwritten by 30 before anyone read it, and
  // nothing else is pending.
  EXPECT_EQ(ev.u.ctrl.value, 30);
  EXPECT_EQ(ev.pending, 0u);
  sub = CtrlSub(V4L2_CID_BRIGHTNESS, V4L2_EVENT_SUB_FL_ALLOW_FEEDBACK);
  // Subscribing to the same control again, now with other flags, takes effect without
  // unsubscribing first.
  ASSERT_EQ(Io(changer.get(), VIDIOC_SUBSCRIBE_EVENT, &sub), 0);
  EXPECT_EQ(SetCtrl(changer.get(), V4L2_CID_BRIGHTNESS, 40), 0);
  EXPECT_EQ(PollEvents(changer.get(), 0) & POLLPRI, POLLPRI);

  // Unsubscribing drops what is pending.
  sub = CtrlSub(V4L2_CID_BRIGHTNESS);
  ASSERT_EQ(Io(watcher.get(), VIDIOC_UNSUBSCRIBE_EVENT, &sub), 0);
  EXPECT_EQ(Io(watcher.get(), VIDIOC_DQEVENT, &ev), ENOENT);
}

TEST_F(VirtualCam, PrioritiesUnknownIoctlsAndLogStatusFollowTheKernel) {
  ASSERT_EQ(UseConfig(""), 1);
  Fd a("/dev/video0"), b("/dev/video0");
  uint32_t prio = 0;
  ASSERT_EQ(Io(a.get(), VIDIOC_G_PRIORITY, &prio), 0);
  EXPECT_EQ(prio, static_cast<uint32_t>(V4L2_PRIORITY_DEFAULT));
  prio = V4L2_PRIORITY_RECORD;
  ASSERT_EQ(Io(a.get(), VIDIOC_S_PRIORITY, &prio), 0);
  ASSERT_EQ(Io(b.get(), VIDIOC_G_PRIORITY, &prio), 0);
  EXPECT_EQ(prio, static_cast<uint32_t>(V4L2_PRIORITY_RECORD)) << "the highest of all";
  // The lower descriptor may look but not change.
  EXPECT_EQ(SetFormat(b.get(), V4L2_PIX_FMT_YUYV, 640, 480), EBUSY);
  EXPECT_EQ(SetCtrl(b.get(), V4L2_CID_BRIGHTNESS, 5), EBUSY);
  EXPECT_EQ(RequestBuffers(b.get(), 2), EBUSY);
  prio = V4L2_PRIORITY_RECORD;
  EXPECT_EQ(Io(b.get(), VIDIOC_S_PRIORITY, &prio), EBUSY);
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  EXPECT_EQ(Io(b.get(), VIDIOC_G_FMT, &f), 0);
  prio = 7;
  EXPECT_EQ(Io(a.get(), VIDIOC_S_PRIORITY, &prio), EINVAL);
  a.Close();  // its priority goes with it
  EXPECT_EQ(SetCtrl(b.get(), V4L2_CID_BRIGHTNESS, 5), 0);

  // These three calls do not fit the Io helper, as they pass no argument or a null one, so its
  // conversion to an errno is written out. A request the driver does not know gives ENOTTY, a
  // known one with a null argument EFAULT.
  EXPECT_EQ(ioctl(b.get(), VIDIOC_LOG_STATUS) == 0 ? 0 : errno, 0);
  EXPECT_EQ(ioctl(b.get(), _IOWR('V', 250, int), nullptr) == 0 ? 0 : errno, ENOTTY);
  EXPECT_EQ(ioctl(b.get(), VIDIOC_G_FMT, nullptr) == 0 ? 0 : errno, EFAULT);
  Fd meta("/dev/video1");
  EXPECT_EQ(Io(meta.get(), VIDIOC_G_PRIORITY, &prio), ENOTTY);

  // G_EXT_CTRLS and S_EXT_CTRLS point past the controls when checking
  // fails, TRY_EXT_CTRLS at the culprit.
  v4l2_ext_control ctrls[2] = {};
  ctrls[0].id = V4L2_CID_BRIGHTNESS;
  ctrls[1].id = V4L2_CID_PAN_RESET;  // write-only
  // |which| stays 0, which is V4L2_CTRL_WHICH_CUR_VAL, so controls of different classes may stand
  // in one list.
  v4l2_ext_controls all{};
  all.count = 2;
  all.controls = ctrls;
  EXPECT_EQ(Io(b.get(), VIDIOC_G_EXT_CTRLS, &all), EACCES);
  EXPECT_EQ(all.error_idx, 2u);
  ctrls[1].id = V4L2_CID_PRIVACY;  // read-only
  EXPECT_EQ(Io(b.get(), VIDIOC_TRY_EXT_CTRLS, &all), EACCES);
  EXPECT_EQ(all.error_idx, 1u);
  EXPECT_EQ(Io(b.get(), VIDIOC_S_EXT_CTRLS, &all), EACCES);
  EXPECT_EQ(all.error_idx, 2u);
}

TEST_F(VirtualCam, CreateBufsAddsBuffersOfAtLeastAFrame) {
  ASSERT_EQ(UseConfig("0:formats=yuyv,sizes=640x480"), 1);
  Fd fd("/dev/video0");
  v4l2_format f{};
  ASSERT_EQ(SetFormat(fd.get(), V4L2_PIX_FMT_YUYV, 640, 480, &f), 0);
  uint32_t got = 0;
  ASSERT_EQ(RequestBuffers(fd.get(), 2, &got), 0);
  v4l2_create_buffers c{};
  c.memory = V4L2_MEMORY_MMAP;
  c.format = f;
  c.flags = V4L2_MEMORY_FLAG_NON_COHERENT;
  ASSERT_EQ(Io(fd.get(), VIDIOC_CREATE_BUFS, &c), 0);  // count 0: only asks
  // With a count of 0 nothing is allocated, and the index tells where new buffers would start: at
  // 2 here, after the two from REQBUFS.
  EXPECT_EQ(c.index, got);
  EXPECT_TRUE(c.capabilities & V4L2_BUF_CAP_SUPPORTS_MMAP);
  EXPECT_EQ(c.flags, 0u) << "no cache hints";
  c.count = 2;
  // A 640x480 YUYV frame needs 614400 bytes. Half of that is refused, while twice as much is
  // accepted, and the new buffers must then really be that large.
  c.format.fmt.pix.sizeimage = f.fmt.pix.sizeimage / 2;
  EXPECT_EQ(Io(fd.get(), VIDIOC_CREATE_BUFS, &c), EINVAL) << "smaller than a frame";
  c.format.fmt.pix.sizeimage = f.fmt.pix.sizeimage * 2;
  ASSERT_EQ(Io(fd.get(), VIDIOC_CREATE_BUFS, &c), 0);
  EXPECT_EQ(c.index, got);
  EXPECT_EQ(c.count, 2u);
  // The call added buffers 2 and 3; this is the last one. Mapping it shows that added buffers have
  // offsets of their own and work like the first ones.
  v4l2_buffer b = Buf(got + 1);
  ASSERT_EQ(Io(fd.get(), VIDIOC_QUERYBUF, &b), 0);
  EXPECT_GE(b.length, f.fmt.pix.sizeimage * 2);
  void* p = mmap(nullptr, b.length, PROT_READ, MAP_SHARED, fd.get(), b.m.offset);
  ASSERT_NE(p, MAP_FAILED);
  munmap(p, b.length);
}

// ---- the PipeWire test camera's frame rates ----
// These run in the private PipeWire test session, as a CTest entry of their own.

namespace {

// Taken from the steady clock so that the rate test can turn an arrival time back into a time
// point of that same clock and sleep relative to it.
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A client of the test session: finds a camera node by its description,
// reads the frame rates it offers, and takes frames from it at a rate it asks
// for (or leaves to the node), noting when each came and what its header says.
class RateClient {
 public:
  // One frame received. When the buffer has no header, seq is UINT64_MAX and pts is -1, so the
  // test must check seq before calculating with it.
  struct Frame {
    int64_t arrived_ns;
    uint64_t seq;
    int64_t pts;
  };

  // Looks for the node described |wanted|. It is set before the registry is
  // asked, as the node may be announced at once.
  explicit RateClient(std::string wanted) : wanted_(std::move(wanted)) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("rate-client", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    pw_thread_loop_start(loop_);
    // The loop's thread is already running, so whatever touches its objects from here has to hold
    // the lock. The callbacks run on that thread with the lock held, which is why they use the
    // members without locking themselves.
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_) {
      registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
      // Static because PipeWire keeps a pointer to the table of callbacks for as long as the
      // listener is attached. The same holds for the node's and the stream's tables below.
      static const pw_registry_events kEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = OnGlobal;
        return e;
      }();
      pw_registry_add_listener(registry_, &registry_hook_, &kEvents, this);
    }
    pw_thread_loop_unlock(loop_);
  }
  ~RateClient() {
    // Stream and proxies go before the connection they belong to, under the lock. The lock is
    // released before stopping, since the loop's thread needs it to finish. The context uses the
    // loop, so it is destroyed before the loop is.
    pw_thread_loop_lock(loop_);
    if (stream_) pw_stream_destroy(stream_);
    if (node_) pw_proxy_destroy(node_);
    if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    if (core_) pw_core_disconnect(core_);
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }
  bool connected() const { return core_ != nullptr; }

  // Waits for the node and reads its offered frame rates: the choice type
  // (SPA_CHOICE_None for a fixed value) and the values, default first.
  bool FindNode(uint32_t* choice, std::vector<spa_fraction>* rates) {
    Lock lock(loop_);
    // Id 0 belongs to the PipeWire core and cannot be a node, so it serves as the sign for "not
    // announced yet".
    if (!WaitFor([&] { return node_id_ != 0; }, 10000)) return false;
    node_ = static_cast<pw_proxy*>(
        pw_registry_bind(registry_, node_id_, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    static const pw_node_events kEvents = [] {
      pw_node_events e{};
      e.version = PW_VERSION_NODE_EVENTS;
      e.param = OnEnumFormat;
      return e;
    }();
    pw_proxy_add_object_listener(node_, &node_hook_, &kEvents, this);
    // The call returns at once; the answers arrive one by one in OnEnumFormat, and the first
    // usable one ends the wait below.
    pw_node_enum_params(reinterpret_cast<pw_node*>(node_), 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX,
                        nullptr);
    if (!WaitFor([&] { return !offered_.empty(); }, 5000)) return false;
    *choice = offered_choice_;
    *rates = offered_;
    return true;
  }

  // Streams 320x240 YUY2 from the node found, at |fps| (0: no rate asked).
  bool Start(int fps) {
    Lock lock(loop_);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Camera", nullptr);
    // The stream is aimed at the node by its serial, whereas the registry bind above went by its
    // id. An id may be given to a new object after the old one has gone; a serial is not used
    // again.
    pw_properties_setf(props, PW_KEY_TARGET_OBJECT, "%llu",
                       static_cast<unsigned long long>(node_serial_));
    stream_ = pw_stream_new(core_, "rate-client", props);
    static const pw_stream_events kEvents = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.param_changed = OnFormat;
      e.process = OnProcess;
      return e;
    }();
    pw_stream_add_listener(stream_, &stream_hook_, &kEvents, this);
    uint8_t storage[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_rectangle size = SPA_RECTANGLE(320, 240);
    spa_pod_frame frame;
    // The object is opened by hand and closed by the pop further down, so that the rate can be
    // added in between when one was asked for. Left out, it places no limit on the rate, and the
    // node's default is agreed.
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_YUY2),
                        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
    if (fps > 0) {
      const spa_fraction rate = SPA_FRACTION(static_cast<uint32_t>(fps), 1);
      spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), 0);
    }
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame))};
    // Success means that the connection was accepted, not that frames flow. The format is agreed
    // later on the loop's thread, and the caller learns of frames through Frames().
    return pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                             static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                          PW_STREAM_FLAG_MAP_BUFFERS),
                             params, 1) == 0;
  }

  // Waits until |count| frames have come (or |timeout_ms| has passed).
  std::vector<Frame> Frames(size_t count, int timeout_ms) {
    // Answers a copy of every frame since the start, made under the lock because OnProcess keeps
    // adding to the list. On a timeout the list is shorter than |count|, so callers check its
    // size.
    Lock lock(loop_);
    WaitFor([&] { return frames_.size() >= count; }, timeout_ms);
    return frames_;
  }
  spa_fraction agreed() {
    Lock lock(loop_);
    return agreed_;
  }

 private:
  // Holds the loop's lock for a scope, so that the early returns in the methods above release it
  // as well.
  struct Lock {
    explicit Lock(pw_thread_loop* l) : loop(l) { pw_thread_loop_lock(loop); }
    ~Lock() { pw_thread_loop_unlock(loop); }
    pw_thread_loop* loop;
  };

  // With the loop locked: waits until |done| holds, at most |timeout_ms|.
  template <class P>
  bool WaitFor(P done, int timeout_ms) {
    timespec deadline;
    // The deadline is fixed once, before the loop. Signals meant for other conditions wake the
    // wait early, and with a fresh timeout each time they could stretch it without end. Waiting
    // gives up the lock, so the callbacks can run meanwhile. After a timeout the condition is
    // tested a last time.
    pw_thread_loop_get_time(loop_, &deadline, int64_t{timeout_ms} * SPA_NSEC_PER_MSEC);
    while (!done())
      if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) return done();
    return true;
  }

  static void OnGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                       const spa_dict* props) {
    auto* self = static_cast<RateClient*>(data);
    // The registry announces all kinds of objects, also ones that are not nodes or lack a
    // description, and those are passed over. Both lookups may answer null, which is checked
    // before the comparison.
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props) return;
    const char* description = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION);
    const char* serial = spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL);
    if (!description || !serial || self->wanted_ != description) return;
    self->node_id_ = id;
    self->node_serial_ = std::strtoull(serial, nullptr, 10);
    pw_thread_loop_signal(self->loop_, false);
  }

  static void OnEnumFormat(void* data, int, uint32_t id, uint32_t, uint32_t, const spa_pod* param) {
    auto* self = static_cast<RateClient*>(data);
    const spa_pod_prop* prop =
        param ? spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_framerate) : nullptr;
    // The node may offer several formats, and each gives a call. The first one with a frame rate
    // is kept; a filled list marks the answer as complete.
    if (id != SPA_PARAM_EnumFormat || !prop || !self->offered_.empty()) return;
    uint32_t n = 0, choice = 0;
    // Handles a fixed value and a choice alike: a fixed rate gives one value and SPA_CHOICE_None.
    // An enumeration gives its default first and then the alternatives, a range its default,
    // minimum and maximum.
    const spa_pod* values = spa_pod_get_values(&prop->value, &n, &choice);
    if (values->type != SPA_TYPE_Fraction) return;
    const auto* rates = static_cast<const spa_fraction*>(SPA_POD_BODY(values));
    self->offered_.assign(rates, rates + n);
    self->offered_choice_ = choice;
    pw_thread_loop_signal(self->loop_, false);
  }

  static void OnFormat(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<RateClient*>(data);
    spa_video_info_raw info{};
    // The callback also comes for other parameters, and with a null param when the format is
    // cleared. Neither may overwrite the rate already agreed.
    if (id != SPA_PARAM_Format || !param || spa_format_video_raw_parse(param, &info) < 0) return;
    self->agreed_ = info.framerate;
    // Frames carry their header (sequence and time stamp) when both ends want it.
    uint8_t storage[256];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))))};
    pw_stream_update_params(self->stream_, params, 1);
  }

  static void OnProcess(void* data) {
    auto* self = static_cast<RateClient*>(data);
    // No buffer may be ready, in which case there is nothing to record. Otherwise the header is
    // read before the buffer is queued again, because after that it belongs to the stream.
    pw_buffer* b = pw_stream_dequeue_buffer(self->stream_);
    if (!b) return;
    const auto* h = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(b->buffer, SPA_META_Header, sizeof(spa_meta_header)));
    self->frames_.push_back({SteadyNs(), h ? h->seq : UINT64_MAX, h ? h->pts : -1});
    pw_stream_queue_buffer(self->stream_, b);
    pw_thread_loop_signal(self->loop_, false);
  }

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_proxy* node_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook registry_hook_{}, node_hook_{}, stream_hook_{};
  std::string wanted_;
  // The members from here on are written by the callbacks on the loop's thread and read by the
  // public methods under the lock. Their initial values mean that nothing has arrived yet.
  uint32_t node_id_ = 0;
  uint64_t node_serial_ = 0;
  uint32_t offered_choice_ = 0;
  std::vector<spa_fraction> offered_;
  spa_fraction agreed_{0, 0};
  std::vector<Frame> frames_;
};

class PwCamRates : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing variable is a failure here and not a skip, so running these tests outside their
    // session does not go unnoticed.
    ASSERT_TRUE(std::getenv("VISTREL_PWCAM_BIN"))
        << "needs the PipeWire test camera and session: run it as the CTest test "
           "virtualcam_pwcam_tests";
  }
};

std::vector<int> Fps(const std::vector<spa_fraction>& rates) {
  std::vector<int> fps;
  for (const spa_fraction& r : rates) fps.push_back(r.denom ? int(r.num / r.denom) : -1);
  // Whole frames per second, so 30/1 becomes 30. A zero denominator becomes -1, which matches no
  // expected rate and avoids a division by zero.
  return fps;
}

TEST_F(PwCamRates, NodesOfferTheirRatesAndStreamAtTheOneAgreed) {
  struct Case {
    const char* option;  // appended to the camera's configuration
    uint32_t choice;
    std::vector<int> offered;  // default first
    int ask;                   // the client's rate; 0: left to the node
    int agreed;
  } cases[] = {
      {"", SPA_CHOICE_None, {30}, 0, 30},  // as without the option
      {",rates=1+5+15+25+30", SPA_CHOICE_Enum, {1, 1, 5, 15, 25, 30}, 0, 1},
      {",rates=1+5+15+25+30", SPA_CHOICE_Enum, {1, 1, 5, 15, 25, 30}, 15, 15},
      {",rates=15+1+30", SPA_CHOICE_Enum, {15, 15, 1, 30}, 0, 15},  // the first is the default
      {",rates=1-30", SPA_CHOICE_Range, {1, 1, 30}, 0, 1},
      {",rates=1-30", SPA_CHOICE_Range, {1, 1, 30}, 5, 5},
      {",rates=12", SPA_CHOICE_None, {12}, 0, 12},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a description of its own, so the client cannot pick up the node of the case
    // before if that is still being withdrawn.
    const std::string description = "Rate Cam " + std::to_string(n++);
    SCOPED_TRACE(description + c.option + " asked " + std::to_string(c.ask));
    pipewire_testing::TestCamera camera(description + ":formats=yuy2,sizes=320x240" + c.option);
    RateClient client(description);
    ASSERT_TRUE(client.connected()) << "no PipeWire daemon in the test session";
    uint32_t choice = 0;
    std::vector<spa_fraction> offered;
    ASSERT_TRUE(client.FindNode(&choice, &offered));
    EXPECT_EQ(choice, c.choice);
    EXPECT_EQ(Fps(offered), c.offered);

    ASSERT_TRUE(client.Start(c.ask));
    // Waiting for a frame comes before reading the agreed rate, because frames flow only after the
    // format has been settled.
    std::vector<RateClient::Frame> frames = client.Frames(1, 10000);
    ASSERT_FALSE(frames.empty()) << "no frame";
    const spa_fraction agreed = client.agreed();
    EXPECT_EQ(agreed.num, uint32_t(c.agreed));
    EXPECT_EQ(agreed.denom, 1u);
    // The node's clock follows the rate agreed: each frame's header says
    // `seq` periods, and frames come one a period. A loaded machine may delay
    // them, so: never more than one a period over a window, and never so
    // slowly that a few periods take more than twice their time plus 0.5 s.
    const int64_t period = SPA_NSEC_PER_SEC / c.agreed;
    // Enough frames to span about 0.4 s, and at least three: 13 at 30 frames a second, 7 at 15,
    // and 3 at 5 or 1.
    const size_t some = std::max<size_t>(3, SPA_NSEC_PER_SEC * 4 / 10 / period + 1);
    frames = client.Frames(some, 10000);
    ASSERT_GE(frames.size(), some);
    const RateClient::Frame first = frames[0], last = frames[some - 1];
    ASSERT_NE(last.seq, UINT64_MAX) << "no header";
    // Measured by sequence numbers and not by the number of frames received, so skipped frames do
    // not count as slowness. At one frame a second, from sequence 0 to 2, the limit is 2 * 2 s +
    // 0.5 s = 4.5 s.
    EXPECT_LE(last.arrived_ns - first.arrived_ns,
              2 * int64_t(last.seq - first.seq) * period + SPA_NSEC_PER_SEC / 2);
    // One second, or two and a quarter periods where that is longer. At 30 frames a second it is 1
    // s, at one frame a second 2.25 s, so that slow rates also have several frames inside it.
    const int64_t window = std::max<int64_t>(SPA_NSEC_PER_SEC, 2 * period + period / 4);
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(first.arrived_ns)) +
        std::chrono::nanoseconds(window));
    // The count was reached before, so this does not wait; it returns everything that has arrived
    // by the end of the window.
    frames = client.Frames(some, 0);
    size_t in_window = 0;
    for (const RateClient::Frame& f : frames) {
      EXPECT_EQ(f.pts, int64_t(f.seq) * period) << f.seq;
      if (f.arrived_ns <= frames[0].arrived_ns + window) ++in_window;
    }
    // The first frame is counted too, and one more is allowed for arrival times that shift a
    // little. That permits 32 frames at 30 a second and 4 at one a second; a node running at twice
    // the agreed fast rate would exceed it.
    EXPECT_LE(in_window, size_t(window / period + 2));
  }
}

TEST_F(PwCamRates, MalformedRatesAreRefused) {
  for (const char* rates : {"0", "5+5", "30-1", "1-", "1-30-60", "fast", "1+241"}) {
    SCOPED_TRACE(rates);
    const char* bin = std::getenv("VISTREL_PWCAM_BIN");
    const std::string config = std::string("Cam:rates=") + rates;
    pid_t pid = fork();
    if (pid == 0) {
      execl(bin, bin, config.c_str(), static_cast<char*>(nullptr));
      // Reached only if the program could not be started. _exit leaves the child without running
      // the test program's exit handlers, and 127 differs from the 2 expected below, so a missing
      // program does not pass as a refusal.
      _exit(127);
    }
    int status = 0;
    // Waits without a time limit, so the test goes on only when the program ends by itself. Being
    // ended by a signal does not count as a refusal: it has to exit normally with status 2.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  }
}

}  // namespace
