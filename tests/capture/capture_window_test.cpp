// Capture windows on the virtual webcam (preloaded into this binary): drivers,
// formats by their colours, busy and unplugged devices, bad frames, the frame
// file, the controls and the driver's dialogs.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QSlider>
#include <QStandardItemModel>
#include <QTimer>
#include <QWidget>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture_window.h"
#include "paths.h"
#include "picture_checks.h"
#include "source_dialog.h"
#include "test_support.h"
#include "v4l2_camera.h"
#include "v4l2_controls.h"
#include "v4l2_device.h"
#include "vfw.h"

namespace {

using namespace picture_checks;

using capture::CaptureWindow;

// Re-reads VISTREL_VIRTUALCAM in the preloaded library: the devices start afresh.
int UseCameras(const char* config) {
  using Reload = int (*)();
  // Looked up by name at run time, so the binary links without the library; dlsym gives null when
  // no loaded library exports the symbol. The static keeps the address for later calls.
  static auto reload = reinterpret_cast<Reload>(dlsym(RTLD_DEFAULT, "vistrel_virtualcam_reload"));
  if (!reload) return -100;
  // The environment has to change before the reload, which reads it. The reload's answer is the
  // number of cameras, as the tests expect: 3 for three entries, 0 for "none". So -100 cannot be
  // mistaken for a count.
  setenv("VISTREL_VIRTUALCAM", config, 1);
  return reload();
}

// The frame number the pattern carries in its bottom quarter.
template <typename Pixel>
int Sequence(const Pixel& at, int w, int h) {
  // Reads 16 cells across the picture, the leftmost being the highest bit. For 320x240, q is 60
  // and the sampled row is 240 - 22 = 218, inside the bottom quarter (180 to 239). The columns are
  // 10, 30, 50 and so on, each the middle of a 20-pixel cell.
  const int q = h / 4;
  int n = 0;
  // A green value above 128 counts as 1, so the small colour errors of YUV or JPEG do not flip a
  // bit. If just the last two cells are bright, the result is 3.
  for (int k = 0; k < 16; ++k) n = n * 2 + (at(k * w / 16 + w / 32, h - 3 * q / 8).g > 128 ? 1 : 0);
  return n;
}

// Frames seen by the frame callback.
struct Seen {
  // Counts from the last reset. Tests set g_seen back to {} before waiting, so that frames of an
  // earlier window or format cannot satisfy the wait.
  int frames = 0;
  DWORD bufferLength = 0, bytesUsed = 0;
  bool badFrame = false;  // empty, or a JPEG without its end
};
// Global because the frame callback is a plain function that receives just the window and the
// header, with no pointer to the test.
Seen g_seen;
// Installed by StartPreview. It copies the lengths out of the header and keeps no pointer into the
// frame data.
LRESULT CountFrame(HWND, LPVIDEOHDR hdr) {
  ++g_seen.frames;
  g_seen.bufferLength = hdr->dwBufferLength;
  g_seen.bytesUsed = hdr->dwBytesUsed;
  const BYTE* p = hdr->lpData;
  const DWORD n = hdr->dwBytesUsed;
  // The length is tested first, so an empty frame's data is not read. FF D8 opens a JPEG and FF D9
  // closes it; data that does not begin with FF D8 is judged by its length alone. The flag stays
  // set until g_seen is reset.
  if (n == 0 || (p[0] == 0xFF && p[1] == 0xD8 && !(p[n - 2] == 0xFF && p[n - 1] == 0xD9)))
    g_seen.badFrame = true;
  return 1;
}

// Gives each test a parent widget, a temporary directory and freshly loaded cameras. GoogleTest
// builds a new fixture object per test, but the camera setting, the dialog hook and g_seen belong
// to the process, so SetUp and TearDown have to put them back.
class CaptureWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so without the virtual webcam
    // no test goes on to touch real devices.
    ASSERT_NE(UseCameras(""), -100) << "run with the virtual webcam preloaded";
    g_seen = {};
    parent_ = std::make_unique<QWidget>();
    parent_->resize(640, 480);
    // Capture windows are created as children of this handle, so it has to exist before the first
    // Make.
    parentHwnd_ = window::Attach(parent_.get());
  }
  void TearDown() override {
    // Hooks capture locals of the test body by reference, and those are gone by now, so the hook
    // is cleared before anything else is torn down.
    capture::SetDialogHook({});
    parent_.reset();
  }

  // The new window has no driver yet; tests connect it themselves. It sits at 0,0 of the parent,
  // so coordinates in a Painted image are also coordinates in the capture window.
  HWND Make(int w = 640, int h = 480) {
    HWND hwnd = capCreateCaptureWindowA("", WS_CHILD | WS_VISIBLE, 0, 0, w, h, parentHwnd_, 0);
    parent_->show();
    return hwnd;
  }
  static CaptureWindow* Win(HWND hwnd) {
    // The cast is unchecked: the handle must belong to a capture window, as those from Make do.
    return static_cast<CaptureWindow*>(window::WidgetOf(hwnd));
  }
  // The V4L2 device behind a connected window's camera.
  static const capture::V4l2Device& DeviceOf(const CaptureWindow* win) {
    // Returned when the window has no camera or one of another kind. It is static because the
    // function returns a reference, which must outlive the call.
    static const capture::V4l2Device none;
    const auto* camera = dynamic_cast<const capture::V4l2Camera*>(win->camera());
    return camera ? camera->device() : none;
  }
  static bool StartPreview(HWND hwnd, int periodMs = 33) {
    // The callback and the rate are set before the preview is switched on, so that the very first
    // frame is already counted and paced.
    SendMessageA(hwnd, WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<LPARAM>(&CountFrame));
    SendMessageA(hwnd, WM_CAP_SET_PREVIEWRATE, static_cast<WPARAM>(periodMs), 0);
    return SendMessageA(hwnd, WM_CAP_SET_PREVIEW, 1, 0) != 0;
  }
  // The structure starts zeroed and is returned even when the request fails, so a caller who needs
  // to tell failure from a status of zeros passes answer.
  static CAPSTATUS Status(HWND hwnd, LRESULT* answer = nullptr) {
    CAPSTATUS s{};
    const LRESULT r = SendMessageA(hwnd, WM_CAP_GET_STATUS, sizeof s, reinterpret_cast<LPARAM>(&s));
    if (answer) *answer = r;
    return s;
  }
  static LRESULT SaveDib(HWND hwnd, const std::string& name) {
    // The pointer to the name needs to stay valid only during the call, because SendMessageA
    // returns after the message has been handled.
    return SendMessageA(hwnd, WM_CAP_FILE_SAVEDIB, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  // What the window system shows of the parent window.
  QImage Painted() {
    // Pending paint events run first, otherwise the grab could show the picture before the latest
    // frame. The image covers the whole parent, not just the capture window.
    QApplication::processEvents();
    return parent_->screen()->grabWindow(parent_->winId()).toImage();
  }

  std::unique_ptr<QWidget> parent_;
  HWND parentHwnd_ = nullptr;
  testing_support::TempDir dir_;
};

TEST_F(CaptureWindowTest, ListsCaptureDevicesInNodeOrderSkippingMetadataNodes) {
  // Cameras at 0, 2 and 5 (each with a metadata node behind it; 4 is a gap).
  ASSERT_EQ(UseCameras("0:name=Cam Zero;2:name=Cam Two;5:name=Cam Five"), 3);
  char name[80], version[80];
  // The counter runs on for the whole process, so the test compares the difference and not the
  // value itself.
  const unsigned opensBefore = capture::DeviceOpenAttempts();
  const char* expected[] = {"Cam Zero", "Cam Two", "Cam Five"};
  for (UINT i = 0; i < 3; ++i) {
    // The index counts cameras, not device nodes: index 2 is the camera at node 5.
    ASSERT_TRUE(capGetDriverDescriptionA(i, name, 80, version, 80)) << i;
    EXPECT_STREQ(name, expected[i]);
    EXPECT_NE(std::string(version).find("vistrel_vcam"), std::string::npos) << version;
  }
  EXPECT_FALSE(capGetDriverDescriptionA(3, name, 80, version, 80));
  // The count spans the four lookups above. A full scan for each could reach 4 x 64 = 256 opens,
  // so the bound holds them to one shared enumeration.
  EXPECT_LE(capture::DeviceOpenAttempts() - opensBefore, 64u)
      << "one enumeration opens each of /dev/video0..63 at most once";
  // Five bytes hold four characters and the terminating zero, so "Cam Two" is cut to "Cam " and
  // the call still succeeds.
  char small[5];
  ASSERT_TRUE(capGetDriverDescriptionA(1, small, sizeof small, version, 80));
  EXPECT_STREQ(small, "Cam ");

  // Nothing from an earlier enumeration survives a change of devices.
  ASSERT_EQ(UseCameras("3:name=Only"), 1);
  ASSERT_TRUE(capGetDriverDescriptionA(0, name, 80, version, 80));
  EXPECT_STREQ(name, "Only");
  EXPECT_FALSE(capGetDriverDescriptionA(1, name, 80, version, 80));
  // No devices at all is a valid state: the reload reports 0 cameras and already index 0 fails.
  ASSERT_EQ(UseCameras("none"), 0);
  EXPECT_FALSE(capGetDriverDescriptionA(0, name, 80, version, 80));
}

TEST_F(CaptureWindowTest, ShowsAndSavesEveryPixelFormatInItsColours) {
  // Exact where the format carries 8-bit RGB, near for YUV (limited range,
  // shared chroma) and JPEG.
  constexpr int kYuv = 8, kJpeg = 12;
  // The name is the spelling given to the virtual camera and fourcc is what the opened device must
  // report. They are not one to one: "mjpeg" and "mjpeg-nohuff" both end up as V4L2_PIX_FMT_MJPEG.
  struct Format {
    const char* name;
    std::uint32_t fourcc;
    int tolerance;
    bool grey;
    // Defaults to false so that the single-planar rows can leave it out. YU12 appears with both
    // values, since a multi-planar device may also deliver it in one buffer.
    bool multiplanar = false;
  } formats[] = {
      {"yuyv", V4L2_PIX_FMT_YUYV, kYuv, false},
      {"YVYU", V4L2_PIX_FMT_YVYU, kYuv, false},
      {"uyvy", V4L2_PIX_FMT_UYVY, kYuv, false},
      {"NV12", V4L2_PIX_FMT_NV12, kYuv, false},
      {"nv21", V4L2_PIX_FMT_NV21, kYuv, false},
      {"YU12", V4L2_PIX_FMT_YUV420, kYuv, false},
      {"yv12", V4L2_PIX_FMT_YVU420, kYuv, false},
      {"RGB3", V4L2_PIX_FMT_RGB24, 0, false},
      {"bgr3", V4L2_PIX_FMT_BGR24, 0, false},
      {"XR24", V4L2_PIX_FMT_XBGR32, 0, false},
      {"AR24", V4L2_PIX_FMT_ABGR32, 0, false},
      {"XB24", V4L2_PIX_FMT_RGBX32, 0, false},
      {"AB24", V4L2_PIX_FMT_RGBA32, 0, false},
      {"BA24", V4L2_PIX_FMT_ARGB32, 0, false},
      {"RX24", V4L2_PIX_FMT_BGRX32, 0, false},
      {"BX24", V4L2_PIX_FMT_XRGB32, 0, false},
      {"RA24", V4L2_PIX_FMT_BGRA32, 0, false},
      {"RGBP", V4L2_PIX_FMT_RGB565, 0, false},
      {"GREY", V4L2_PIX_FMT_GREY, 1, true},
      {"Y16", V4L2_PIX_FMT_Y16, 1, true},
      {"mjpeg", V4L2_PIX_FMT_MJPEG, kJpeg, false},
      {"mjpeg-nohuff", V4L2_PIX_FMT_MJPEG, kJpeg, false},
      {"JPEG", V4L2_PIX_FMT_JPEG, kJpeg, false},
      // Multi-planar devices: planes in buffers of their own, or one as usual.
      {"NM12", V4L2_PIX_FMT_NV12M, kYuv, false, true},
      {"nm21", V4L2_PIX_FMT_NV21M, kYuv, false, true},
      {"YM12", V4L2_PIX_FMT_YUV420M, kYuv, false, true},
      {"YU12", V4L2_PIX_FMT_YUV420, kYuv, false, true},
      {"MJPG", V4L2_PIX_FMT_MJPEG, kJpeg, false, true},
  };
  // The usual size, and an odd one with padded rows.
  struct Shape {
    // The first shape lists 320x240 ahead of 640x480, so connecting cannot pass by taking the
    // first size. In the second, 321 and 241 do not halve evenly for formats with shared chroma,
    // and the padding makes a row longer than its pixels.
    const char* options;
    int w, h;
  } shapes[] = {{"sizes=320x240+640x480", 640, 480}, {"sizes=321x241,pad=6", 321, 241}};
  // Each format runs with each shape on a camera and window of its own, so a failure in one pair
  // does not carry its state into the next.
  for (const Format& f : formats)
    for (const Shape& shape : shapes) {
      // For the row NM12 and the second shape this gives
      // "0:formats=NM12,sizes=321x241,pad=6,mplane=1".
      const std::string config = std::string("0:formats=") + f.name + "," + shape.options +
                                 (f.multiplanar ? ",mplane=1" : "");
      SCOPED_TRACE(config);
      ASSERT_EQ(UseCameras(config.c_str()), 1);
      g_seen = {};
      HWND hwnd = Make();
      ASSERT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
      EXPECT_EQ(DeviceOf(Win(hwnd)).pixelFormat(), f.fourcc);
      EXPECT_EQ(DeviceOf(Win(hwnd)).multiplanar(), f.multiplanar);
      const CAPSTATUS s = Status(hwnd);
      ASSERT_EQ(s.uiImageWidth, static_cast<UINT>(shape.w)) << "640x480 is chosen when offered";
      ASSERT_EQ(s.uiImageHeight, static_cast<UINT>(shape.h));
      ASSERT_TRUE(StartPreview(hwnd));
      ASSERT_TRUE(WaitFor([&] { return g_seen.frames >= 3; }))
          << "skipped " << Win(hwnd)->framesSkipped() << " shown " << Win(hwnd)->framesShown()
          << " seen " << g_seen.frames << " streaming " << DeviceOf(Win(hwnd)).streaming();
      // Strictly greater, so a header that carried the used bytes in both fields would fail here.
      EXPECT_GT(g_seen.bufferLength, g_seen.bytesUsed) << "the buffer's length, not the bytes used";
      // A wait for three good frames alone would also pass if others had been dropped on the way,
      // so the skip count is checked too.
      EXPECT_EQ(Win(hwnd)->framesSkipped(), 0u);

      const QImage painted = Painted();
      // The window is 640x480 for both shapes. Checking the bars at the frame's own size also
      // proves that the 321x241 picture is not stretched to fill it.
      ExpectBars([&](int x, int y) { return At(painted, x, y); }, shape.w, shape.h, f.tolerance,
                 "painted", f.grey);

      // The same file is written again in each round, so the size checks below also catch a file
      // left over from a round with the other shape.
      const std::string file = dir_.file("frame.bmp");
      EXPECT_EQ(SaveDib(hwnd, file), 1);
      Bitmap bmp;
      ASSERT_TRUE(bmp.Read(file));
      ASSERT_EQ(bmp.width, shape.w);
      ASSERT_EQ(bmp.height, shape.h);
      ExpectBars([&](int x, int y) { return bmp.At(x, y); }, shape.w, shape.h, f.tolerance, "saved",
                 f.grey);
      // The window goes before the next round reloads the cameras, so it does not hold a device
      // from the old setup.
      DestroyWindow(hwnd);
    }
}

TEST_F(CaptureWindowTest, DeviceWithoutAFormatWeCanShowIsListedButDoesNotConnect) {
  ASSERT_EQ(UseCameras("0:name=Raw Sensor,formats=BA81"), 1);
  char name[80], version[80];
  ASSERT_TRUE(capGetDriverDescriptionA(0, name, 80, version, 80));
  EXPECT_STREQ(name, "Raw Sensor");
  // Capturing starts before the window exists and covers both connection attempts, so the message
  // is caught whichever step prints it.
  testing::internal::CaptureStderr();
  HWND hwnd = Make();
  EXPECT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 0);
  // The second attempt is deliberate: it must fail like the first, but without repeating the
  // message.
  EXPECT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Raw Sensor"), std::string::npos) << err;
  EXPECT_NE(err.find("BA81"), std::string::npos) << err;
  // The first and the last place where "BA81" occurs are the same just when it occurs once.
  EXPECT_EQ(err.find("BA81"), err.rfind("BA81")) << "said once: " << err;
  DestroyWindow(hwnd);
}

TEST_F(CaptureWindowTest, ShowsMjpegFramesAsRealCamerasSendThem) {
  // Each as the panel shows it (the top-left 289 x 289, decoded only that
  // far) and whole in the frame file.
  for (const char* style : {"avi1", "nohuff", "zeropad", "stale", "420", "422+restart",
                            "avi1+nohuff+420+restart+zeropad+stale"}) {
    const std::string config = std::string("0:formats=mjpeg,sizes=640x480,jpeg=") + style;
    SCOPED_TRACE(config);
    ASSERT_EQ(UseCameras(config.c_str()), 1);
    g_seen = {};
    // The panel is smaller than the 640x480 frame in both directions, which is what allows a
    // partial decode for painting while the file still needs the whole frame.
    HWND hwnd = Make(289, 289);
    ASSERT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
    ASSERT_TRUE(StartPreview(hwnd));
    ASSERT_TRUE(WaitFor([&] { return g_seen.frames >= 3; }));
    const QImage painted = Painted();
    for (int i = 0; i < 4; ++i) {  // the bars within the panel
      // Bars are 80 pixels wide at 640, so their middles are at 40, 120, 200 and 280. The fourth
      // is the last one whose middle lies within 289 pixels.
      const Rgb got = At(painted, i * 80 + 40, 120);
      EXPECT_NEAR(got.r, kBars[i].r, 12) << "bar " << i;
      EXPECT_NEAR(got.g, kBars[i].g, 12) << "bar " << i;
      EXPECT_NEAR(got.b, kBars[i].b, 12) << "bar " << i;
    }
    const std::string file = dir_.file("frame.bmp");
    EXPECT_EQ(SaveDib(hwnd, file), 1);
    Bitmap bmp;
    ASSERT_TRUE(bmp.Read(file));
    // The saved picture is checked across all 640x480 pixels, so a file written from the partly
    // decoded panel picture would fail.
    ExpectBars([&](int x, int y) { return bmp.At(x, y); }, 640, 480, 12, "saved");
    EXPECT_EQ(Win(hwnd)->framesSkipped(), 0u);
    EXPECT_GT(Win(hwnd)->directPaints(), 0u) << "decoded only as far as the panel shows";
    DestroyWindow(hwnd);
  }
}

TEST_F(CaptureWindowTest, TheDefaultCameraShowsItIsLiveInThePanel) {
  // Uses the camera that SetUp loaded, with no format or size chosen by the test.
  HWND hwnd = Make(289, 289);
  ASSERT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
  ASSERT_TRUE(StartPreview(hwnd));
  ASSERT_TRUE(WaitFor([&] { return g_seen.frames >= 2; }));
  // Cut to the panel, so that movement anywhere else in the parent could not count.
  const QImage before = Painted().copy(0, 0, 289, 289);
  const int seen = g_seen.frames;
  // Counts on from the frames seen when the first picture was taken, so at least three more have
  // arrived before the two are compared.
  ASSERT_TRUE(WaitFor([&] { return g_seen.frames >= seen + 3; }));
  EXPECT_NE(Painted().copy(0, 0, 289, 289), before) << "something moves in the panel";
}

TEST_F(CaptureWindowTest, PaintsUnscaledAtTheTopLeftOfASmallerWindow) {
  ASSERT_EQ(UseCameras("0:formats=mjpeg,sizes=640x480"), 1);
  HWND hwnd = Make(160, 120);
  ASSERT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
  ASSERT_TRUE(StartPreview(hwnd));
  ASSERT_TRUE(WaitFor([&] { return g_seen.frames >= 2; }));
  const QImage painted = Painted();
  // 160 pixels wide shows the first two bars (80 pixels each) unscaled.
  EXPECT_NEAR(At(painted, 40, 60).b, 255, 12);  // white
  // Yellow has no blue but full red, so the two checks together rule out white and black. Were the
  // 640-pixel frame squeezed into 160, bars would be 20 pixels wide and x = 120 would fall in the
  // seventh.
  EXPECT_NEAR(At(painted, 120, 60).b, 0, 12);   // yellow
  EXPECT_NEAR(At(painted, 120, 60).r, 255, 12);
  // The status reports the size of the camera's frame, not that of the window.
  EXPECT_EQ(Status(hwnd).uiImageWidth, 640u);
}

TEST_F(CaptureWindowTest, BusyDeviceDoesNotConnect) {
  // The device refuses at two different steps, and either refusal has to make the whole connection
  // fail.
  for (const char* config : {"0:busy=format", "0:busy=reqbufs"}) {
    ASSERT_EQ(UseCameras(config), 1);
    HWND hwnd = Make();
    EXPECT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 0) << config;
    // Starts at 1 so that the 0 expected below must have come from the window.
    LRESULT answer = 1;
    Status(hwnd, &answer);
    EXPECT_EQ(answer, 0) << "no status without a driver";
    EXPECT_EQ(SendMessageA(hwnd, WM_CAP_SET_PREVIEW, 1, 0), 0);
    DestroyWindow(hwnd);
  }
  // Held by another capture window until that one lets go.
  ASSERT_EQ(UseCameras(""), 1);
  HWND first = Make(), second = Make();
  ASSERT_EQ(SendMessageA(first, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
  EXPECT_EQ(SendMessageA(second, WM_CAP_DRIVER_CONNECT, 0, 0), 0);
  // The next connect follows with no event loop in between, so the disconnect has to release the
  // device before it returns.
  SendMessageA(first, WM_CAP_DRIVER_DISCONNECT, 0, 0);
  EXPECT_EQ(SendMessageA(second, WM_CAP_DRIVER_CONNECT, 0, 0), 1) << "released at once";
}

TEST_F(CaptureWindowTest, SkipsBadFrames) {
  // In each setup every second frame is bad in a different way, so good and bad frames alternate.
  for (const char* config : {"0:formats=mjpeg,sizes=320x240,corrupt_every=2",
                             "0:formats=mjpeg,sizes=320x240,truncate_every=2",
                             "0:formats=yuyv,sizes=320x240,error_every=2",
                             "0:formats=mjpeg,sizes=320x240,empty_every=2"}) {
    SCOPED_TRACE(config);
    ASSERT_EQ(UseCameras(config), 1);
    g_seen = {};
    HWND hwnd = Make();
    ASSERT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
    // A period of 1 ms keeps the preview rate from being the limit, so the frames come as fast as
    // the camera delivers them.
    ASSERT_TRUE(StartPreview(hwnd, 1));
    // Both counts are needed: skips alone would pass if nothing were shown, and frames alone if
    // the bad ones were let through.
    ASSERT_TRUE(WaitFor([&] { return Win(hwnd)->framesSkipped() >= 3 && g_seen.frames >= 3; }));
    EXPECT_FALSE(g_seen.badFrame);
    const QImage painted = Painted();
    // The tolerance of 12 is the one for JPEG; the yuyv setup shares it.
    ExpectBars([&](int x, int y) { return At(painted, x, y); }, 320, 240, 12, "painted");
    DestroyWindow(hwnd);
  }
}

// What screen readers are told about the picture.
std::string Told(HWND hwnd) {
  // Joins the accessible name and description as "name: description". The interface stays owned by
  // Qt and must not be deleted here. The two texts in brackets make a failed comparison say which
  // step went wrong.
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window::WidgetOf(hwnd));
  if (!iface) return "(no interface)";
  if (iface->role() != QAccessible::Graphic) return "(not an image)";
  return iface->text(QAccessible::Name).toStdString() + ": " +
         iface->text(QAccessible::Description).toStdString();
}

TEST_F(CaptureWindowTest, UnplugKeepsTheLastFrameAndReplugResumes) {
  ASSERT_EQ(UseCameras("0:formats=yuyv,sizes=320x240,unplug_after=8,replug_ms=800"), 1);
  HWND hwnd = Make();
  EXPECT_EQ(Told(hwnd), "Camera preview: No camera");
  ASSERT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
  EXPECT_EQ(Told(hwnd), "Camera preview: Not previewing");
  ASSERT_TRUE(StartPreview(hwnd));
  EXPECT_EQ(Told(hwnd), "Camera preview: Previewing");
  CaptureWindow* win = Win(hwnd);
  // The test does nothing to cause the unplugging; the window has to notice by itself that the
  // device has gone after its eight frames.
  ASSERT_TRUE(WaitFor([&] { return win->unplugged(); }));
  EXPECT_FALSE(DeviceOf(win).IsOpen()) << "released at once";
  EXPECT_EQ(Told(hwnd), "Camera preview: Frozen: camera disconnected");
  // Kept so that the wait for the return counts new frames and not those from before the
  // unplugging.
  const int framesAtUnplug = g_seen.frames;
  const QImage painted = Painted();
  // The device is already closed here, so the bars can only come from a frame the window has kept.
  ExpectBars([&](int x, int y) { return At(painted, x, y); }, 320, 240, 8, "last frame");
  // Meanwhile the last frame can still be saved.
  EXPECT_EQ(SaveDib(hwnd, dir_.file("unplugged.bmp")), 1);

  // No connect or preview message is sent again: the window must reopen the device by itself. The
  // limit of 5000 ms leaves ample room for the 800 ms until the device returns.
  ASSERT_TRUE(
      WaitFor([&] { return !win->unplugged() && g_seen.frames > framesAtUnplug + 3; }, 5000))
      << "the preview comes back with the device";
  EXPECT_TRUE(win->previewing());
  EXPECT_EQ(Told(hwnd), "Camera preview: Previewing");
}

TEST_F(CaptureWindowTest, SavesTheNewestFrameOnlyWithADriverAndAName) {
  ASSERT_EQ(UseCameras("0:formats=yuyv,sizes=320x240"), 1);
  HWND hwnd = Make();
  const std::string file = dir_.file("f.bmp");
  EXPECT_EQ(SaveDib(hwnd, file), 0);
  // A refused save must also leave no file behind, not merely answer 0.
  EXPECT_TRUE(testing_support::ReadBytes(file).empty()) << "nothing without a driver";

  ASSERT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
  EXPECT_EQ(SaveDib(hwnd, ""), 0);
  // Not previewing: a frame is grabbed for the file.
  ASSERT_EQ(SaveDib(hwnd, file), 1);
  Bitmap bmp;
  ASSERT_TRUE(bmp.Read(file));
  EXPECT_EQ(bmp.width, 320);

  // A slow preview leaves an old frame on screen; the file gets a newer one.
  ASSERT_TRUE(StartPreview(hwnd, 2000));
  ASSERT_TRUE(WaitFor([&] { return g_seen.frames >= 1; }));
  // The condition is never true, so this is a pause of 400 ms, about 12 frames at 30 fps; the
  // result is ignored on purpose.
  WaitFor([] { return false; }, 400);
  const QImage painted = Painted();
  // The size passed is that of the frame, 320x240, because the frame is painted unscaled in a
  // larger window.
  const int onScreen = Sequence([&](int x, int y) { return At(painted, x, y); }, 320, 240);
  ASSERT_EQ(SaveDib(hwnd, "C://capture_test.BMP"), 1);
  // The name is in Windows form, so the test has to go through the same mapping to find the file
  // on disk.
  ASSERT_TRUE(bmp.Read(sys::MapPath("C://capture_test.BMP")));
  const int saved = Sequence([&](int x, int y) { return bmp.At(x, y); }, 320, 240);
  // Six frames is about half of what the pause lets pass, which leaves room for a slow machine yet
  // fails if the frame on screen is saved.
  EXPECT_GE(saved, onScreen + 6) << "on screen " << onScreen;
}

// A slow mode (a frame every two seconds): the frame file waits for its
// frames at that rate, not as for 30 fps, also right after the preview
// starts; the preview shows its frames at its own rate.
TEST_F(CaptureWindowTest, ASlowModeSavesAndPreviewsAtItsRate) {
  ASSERT_EQ(UseCameras("0:formats=yuyv,sizes=320x240,rates=0.5"), 1);
  HWND hwnd = Make();
  ASSERT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
  // 0.5 frames a second is held as the fraction 1/2, one frame in two seconds. The extra
  // parentheses keep the macro from splitting the braces at the comma.
  EXPECT_EQ(Win(hwnd)->camera()->format().rate(), (capture::FrameRate{1, 2}));
  const std::string file = dir_.file("f.bmp");
  ASSERT_TRUE(StartPreview(hwnd));
  ASSERT_EQ(SaveDib(hwnd, file), 1) << "just started, before its first frame";
  Bitmap bmp;
  ASSERT_TRUE(bmp.Read(file));
  EXPECT_EQ(bmp.width, 320);
  // Two frames take about 4 seconds at this rate, hence the limit of 5000 ms.
  ASSERT_TRUE(WaitFor([&] { return g_seen.frames >= 2; }, 5000));
  EXPECT_TRUE(Win(hwnd)->previewing());
  // The long silence between frames must not be taken for a lost device.
  EXPECT_FALSE(Win(hwnd)->unplugged());
}

TEST_F(CaptureWindowTest, ReportsCapabilities) {
  struct Case {
    const char* config;
    BOOL sourceDialog;
  } cases[] = {{"0", 1}, {"0:controls=none,formats=yuyv,sizes=640x480", 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(UseCameras(c.config), 1);
    HWND hwnd = Make();
    CAPDRIVERCAPS caps{};
    EXPECT_EQ(
        SendMessageA(hwnd, WM_CAP_DRIVER_GET_CAPS, sizeof caps, reinterpret_cast<LPARAM>(&caps)), 0)
        << "no capabilities without a driver";
    ASSERT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
    ASSERT_EQ(
        SendMessageA(hwnd, WM_CAP_DRIVER_GET_CAPS, sizeof caps, reinterpret_cast<LPARAM>(&caps)),
        1);
    EXPECT_EQ(caps.fHasOverlay, 0);
    EXPECT_EQ(caps.fHasDlgVideoSource, c.sourceDialog) << c.config;
    EXPECT_NE(caps.fHasDlgVideoFormat, 0);
    EXPECT_EQ(caps.fHasDlgVideoDisplay, 0);
    // The refusals have to agree with the capabilities: what is reported as absent also answers 0
    // when asked for.
    EXPECT_EQ(SendMessageA(hwnd, WM_CAP_SET_OVERLAY, 1, 0), 0);
    EXPECT_EQ(SendMessageA(hwnd, WM_CAP_DLG_VIDEODISPLAY, 0, 0), 0);
    DestroyWindow(hwnd);
  }
}

// ---- controls ----

const capture::ControlInfo* Find(const std::vector<capture::ControlInfo>& all, std::uint32_t id) {
  // The result points into the caller's vector, so it is valid only while that vector lives and is
  // not resized. Null means the id is not there.
  for (const auto& c : all)
    if (c.id == id) return &c;
  return nullptr;
}

TEST_F(CaptureWindowTest, ControlsModelLeavesMenuGapsOutAndFollowsInactiveFlags) {
  // Works on the device directly, with no capture window, so just the controls model is under
  // test.
  capture::V4l2Device dev;
  ASSERT_TRUE(dev.Open("/dev/video0"));
  auto controls = capture::QueryControls(dev);
  EXPECT_EQ(Find(controls, V4L2_CID_USER_CLASS), nullptr) << "class headings are not controls";
  const auto* power = Find(controls, V4L2_CID_POWER_LINE_FREQUENCY);
  ASSERT_NE(power, nullptr);
  ASSERT_EQ(power->menu.size(), 2u);
  EXPECT_EQ(power->menu[0].first, 0);
  // The first of each pair is the driver's menu index, not the position in the list. Index 1 is
  // left out, so position 1 holds index 2, and writing the position to the device would choose the
  // wrong entry.
  EXPECT_EQ(power->menu[1].first, 2);
  EXPECT_EQ(power->menu[1].second, "60 Hz");

  // Find returns a pointer to const, but the vector itself is not const, so casting that away to
  // refresh the entry in place is allowed.
  auto* temperature =
      const_cast<capture::ControlInfo*>(Find(controls, V4L2_CID_WHITE_BALANCE_TEMPERATURE));
  const auto* autoWb = Find(controls, V4L2_CID_AUTO_WHITE_BALANCE);
  const auto* privacy = Find(controls, V4L2_CID_PRIVACY);
  ASSERT_TRUE(temperature && autoWb && privacy);
  EXPECT_TRUE(temperature->greyed()) << "inactive under automatic white balance";
  EXPECT_TRUE(privacy->greyed()) << "read-only";
  EXPECT_FALSE(capture::SetControl(dev, *privacy, 1));
  ASSERT_TRUE(capture::SetControl(dev, *autoWb, 0));
  // The queried list is a snapshot. Switching automatic white balance off changes the flag in the
  // device, and the entry follows only after this refresh.
  ASSERT_TRUE(capture::RefreshControl(dev, *temperature));
  EXPECT_FALSE(temperature->greyed());
}

TEST_F(CaptureWindowTest, SourceDialogChangesControlsLiveAndShowsDeviceErrors) {
  HWND hwnd = Make();
  ASSERT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
  bool ran = false;
  // The hook is called with the dialog while the message sent below is being handled, and stands
  // in for the user. It must close the dialog so that SendMessageA can return.
  capture::SetDialogHook([&](QDialog* d) {
    ran = true;
    auto* dlg = qobject_cast<capture::SourceDialog*>(d);
    ASSERT_NE(dlg, nullptr);
    auto* autoWb = qobject_cast<QCheckBox*>(dlg->controlWidget(V4L2_CID_AUTO_WHITE_BALANCE));
    auto* temperature =
        qobject_cast<QSlider*>(dlg->controlWidget(V4L2_CID_WHITE_BALANCE_TEMPERATURE));
    auto* power = qobject_cast<QComboBox*>(dlg->controlWidget(V4L2_CID_POWER_LINE_FREQUENCY));
    ASSERT_TRUE(autoWb && temperature && power);
    EXPECT_FALSE(dlg->controlWidget(V4L2_CID_PRIVACY)->isEnabled());
    EXPECT_EQ(power->count(), 2);
    EXPECT_FALSE(temperature->isEnabled());
    autoWb->click();  // off: the temperature becomes adjustable
    EXPECT_TRUE(temperature->isEnabled());
    EXPECT_TRUE(dlg->errorText().isEmpty());
    // The device goes away under the open dialog: the failure is shown, not fatal.
    UseCameras("");
    // Switches the box again, now against a device that was reloaded underneath. The same click
    // left the error text empty before.
    autoWb->click();
    EXPECT_FALSE(dlg->errorText().isEmpty());
    dlg->accept();
  });
  SendMessageA(hwnd, WM_CAP_DLG_VIDEOSOURCE, 0, 0);
  // Without this the test would pass with no dialog opened at all, since the checks above live
  // inside the hook.
  EXPECT_TRUE(ran);
}

TEST_F(CaptureWindowTest, SourceDialogFollowsControlEventsWithoutPolling) {
  HWND hwnd = Make();
  ASSERT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
  ASSERT_TRUE(StartPreview(hwnd));
  bool ran = false;
  capture::SetDialogHook([&](QDialog* d) {
    ran = true;
    auto* dlg = qobject_cast<capture::SourceDialog*>(d);
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->followsEvents());
    EXPECT_TRUE(dlg->findChildren<QTimer*>().isEmpty()) << "no polling timer";
    auto* brightness = qobject_cast<QSlider*>(dlg->controlWidget(V4L2_CID_BRIGHTNESS));
    auto* temperature = dlg->controlWidget(V4L2_CID_WHITE_BALANCE_TEMPERATURE);
    ASSERT_TRUE(brightness && temperature);
    EXPECT_FALSE(temperature->isEnabled());
    // Another program changes the camera: the dialog hears of it, with no timer.
    const int other = open("/dev/video0", O_RDWR);
    ASSERT_GE(other, 0);
    v4l2_control c{V4L2_CID_BRIGHTNESS, 17};
    ASSERT_EQ(ioctl(other, VIDIOC_S_CTRL, &c), 0);
    c = {V4L2_CID_AUTO_WHITE_BALANCE, 0};
    ASSERT_EQ(ioctl(other, VIDIOC_S_CTRL, &c), 0);
    // The new value comes from the other descriptor, so the slider can reach 17 only if the dialog
    // was told of the change.
    EXPECT_TRUE(WaitFor([&] { return brightness->value() == 17; }));
    EXPECT_TRUE(WaitFor([&] { return temperature->isEnabled(); }));
    close(other);
    dlg->accept();
  });
  SendMessageA(hwnd, WM_CAP_DLG_VIDEOSOURCE, 0, 0);
  EXPECT_TRUE(ran);
  // The dialog's subscriptions went with it: no event wakes the window.
  pollfd p{DeviceOf(Win(hwnd)).fd(), POLLPRI, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
}

TEST_F(CaptureWindowTest, FormatPageListsEveryOfferedFormatWithItsDescription) {
  ASSERT_EQ(UseCameras("0:formats=NV12+BA81+rgb3,sizes=640x480"), 1);
  HWND hwnd = Make();
  ASSERT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
  // NV12 is offered first, so the choice does not simply follow the camera's order.
  EXPECT_EQ(DeviceOf(Win(hwnd)).pixelFormat(), V4L2_PIX_FMT_RGB24) << "the cheaper one";
  QStringList texts;
  std::vector<bool> enabled;
  // The hook only collects; the checks come after the dialog has closed. Rejecting it leaves the
  // format as it was.
  capture::SetDialogHook([&](QDialog* d) {
    auto* box = qobject_cast<capture::SourceDialog*>(d)->formatBox();
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    for (int i = 0; i < box->count(); ++i) {
      texts << box->itemText(i);
      enabled.push_back(model->item(i)->isEnabled());
    }
    d->reject();
  });
  SendMessageA(hwnd, WM_CAP_DLG_VIDEOFORMAT, 0, 0);
  // Fatal, because the lines below index three entries.
  ASSERT_EQ(texts.size(), 3) << texts.join("; ").toStdString();
  EXPECT_EQ(texts[0], "NV12: Y/CbCr 4:2:0, up to 30 fps");
  EXPECT_EQ(texts[1], "RGB3: 24-bit RGB 8-8-8, up to 30 fps");
  // Offered second by the camera but listed last, and disabled in the model: the user can see it
  // but not choose it.
  EXPECT_EQ(texts[2], "BA81: 8-bit Bayer BGBG/GRGR (cannot be shown)");
  EXPECT_EQ(enabled, (std::vector<bool>{true, true, false}));
}

// uvcvideo refuses STREAMON with ENOSPC when the USB bus has no bandwidth
// left; the buffers queued for a refused start stay queued until STREAMOFF.
TEST_F(CaptureWindowTest, AStreamThatWillNotStartIsReportedAndTriedAgain) {
  // Starting the preview: each refused start answers failure, and the next
  // one works.
  ASSERT_EQ(UseCameras("0:formats=yuyv,sizes=320x240+640x480,streamon_fail=2"), 1);
  HWND hwnd = Make();
  ASSERT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
  // The camera refuses two starts. Each call must make a fresh attempt, and the third works only
  // if the refused ones left nothing behind that blocks it.
  EXPECT_FALSE(StartPreview(hwnd));
  EXPECT_FALSE(StartPreview(hwnd));
  EXPECT_EQ(Status(hwnd).fLiveWindow, 0);
  g_seen = {};
  ASSERT_TRUE(StartPreview(hwnd));
  EXPECT_TRUE(WaitFor([&] { return g_seen.frames >= 2; })) << "frames after the third start";
  DestroyWindow(hwnd);

  // A format change whose restart is refused answers failure, keeps the new
  // format, and the preview comes back by itself once the camera lets it.
  ASSERT_EQ(UseCameras("0:formats=yuyv,sizes=320x240+640x480,streamon_fail=2@1"), 1);
  // On this camera the first start succeeds, and the refusal meets the restart that follows the
  // format change.
  hwnd = Make();
  ASSERT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
  ASSERT_TRUE(StartPreview(hwnd));
  capture::SetDialogHook([](QDialog* d) {
    auto* dlg = qobject_cast<capture::SourceDialog*>(d);
    dlg->sizeBox()->setCurrentIndex(dlg->sizeBox()->findData(QSize(320, 240)));
    dlg->accept();
  });
  EXPECT_EQ(SendMessageA(hwnd, WM_CAP_DLG_VIDEOFORMAT, 0, 0), 0);
  // The answer above was 0, yet the new size is in force: the failure concerns the stream and not
  // the format.
  EXPECT_EQ(Status(hwnd).uiImageWidth, 320u);
  // Reset after the change, so that the frames waited for belong to the resumed stream. No message
  // asks for the preview again.
  g_seen = {};
  ASSERT_TRUE(WaitFor([&] { return g_seen.frames >= 2; })) << "the preview resumes";
  EXPECT_TRUE(DeviceOf(Win(hwnd)).streaming());
  EXPECT_EQ(SaveDib(hwnd, dir_.file("after.bmp")), 1);
  Bitmap bmp;
  ASSERT_TRUE(bmp.Read(dir_.file("after.bmp")));
  EXPECT_EQ(bmp.width, 320);
}

TEST_F(CaptureWindowTest, FormatDialogRestartsTheStreamInTheChosenFormat) {
  ASSERT_EQ(UseCameras("0:formats=yuyv+mjpeg,sizes=320x240+640x480"), 1);
  HWND hwnd = Make();
  ASSERT_EQ(SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0), 1);
  ASSERT_TRUE(StartPreview(hwnd));
  // Installs a hook for the next dialog. The inner lambda copies the arguments, because it runs
  // only when the dialog opens, after choose has returned.
  auto choose = [](int w, int h, const char* fourcc, bool accept) {
    capture::SetDialogHook([=](QDialog* d) {
      auto* dlg = qobject_cast<capture::SourceDialog*>(d);
      ASSERT_NE(dlg, nullptr);
      dlg->sizeBox()->setCurrentIndex(dlg->sizeBox()->findData(QSize(w, h)));
      for (int i = 0; i < dlg->formatBox()->count(); ++i)
        if (dlg->formatBox()->itemText(i).startsWith(fourcc)) dlg->formatBox()->setCurrentIndex(i);
      accept ? dlg->accept() : dlg->reject();
    });
  };
  // The same choice is made twice, first rejected and then accepted, so the second result is known
  // to come from accepting and not from picking the entries.
  choose(320, 240, "MJPG", false);
  EXPECT_EQ(SendMessageA(hwnd, WM_CAP_DLG_VIDEOFORMAT, 0, 0), 0);
  // After the rejection the camera still has the 640x480 it was connected with.
  EXPECT_EQ(Status(hwnd).uiImageWidth, 640u);

  choose(320, 240, "MJPG", true);
  EXPECT_EQ(SendMessageA(hwnd, WM_CAP_DLG_VIDEOFORMAT, 0, 0), 1);
  EXPECT_EQ(Status(hwnd).uiImageWidth, 320u);
  EXPECT_EQ(DeviceOf(Win(hwnd)).pixelFormat(), V4L2_PIX_FMT_MJPEG);
  g_seen = {};
  ASSERT_TRUE(WaitFor([&] { return g_seen.frames >= 2; })) << "the stream runs again";
  EXPECT_EQ(SaveDib(hwnd, dir_.file("small.bmp")), 1);
  Bitmap bmp;
  ASSERT_TRUE(bmp.Read(dir_.file("small.bmp")));
  EXPECT_EQ(bmp.width, 320);
  ExpectBars([&](int x, int y) { return bmp.At(x, y); }, 320, 240, 12, "after the change");
}

}  // namespace
