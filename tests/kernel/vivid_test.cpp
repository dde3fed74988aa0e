// Capture windows on the kernel's own test driver, vivid, inside the test
// machine (tests/kernel/vm.sh): every pixel format we convert by its colour
// bars, single- and multi-planar; controls of every kind in the source
// dialog; the Disconnect button; vivid's error injection; and PipeWire's own
// V4L2 source wrapping vivid.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTimer>
#include <QWidget>

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "capture_sources.h"
#include "capture_window.h"
#include "picture_checks.h"
#include "pixel_formats.h"
#include "source_dialog.h"
#include "test_support.h"
#include "v4l2_camera.h"
#include "v4l2_device.h"
#include "vfw.h"

namespace {

using namespace picture_checks;

using capture::CaptureWindow;

// vivid's own controls (drivers/media/test-drivers/vivid/vivid-ctrls.c).
constexpr std::uint32_t kVividUser = 0x00980900 + 0xf000;
constexpr std::uint32_t kButton = kVividUser + 0, kBoolean = kVividUser + 1,
                        kInteger32 = kVividUser + 2, kInteger64 = kVividUser + 3,
                        kMenu = kVividUser + 4, kString = kVividUser + 5, kBitmask = kVividUser + 6,
                        kIntegerMenu = kVividUser + 7, kReadOnlyInteger = kVividUser + 12;
constexpr std::uint32_t kVivid = 0x00f0f000;
constexpr std::uint32_t kDisconnect = kVivid + 65, kInjectBufferError = kVivid + 66,
                        kInjectReqbufsError = kVivid + 67, kInjectQbufError = kVivid + 68,
                        kInjectStreamonError = kVivid + 69, kInjectFatalError = kVivid + 70;

// (Re)loads vivid inside the test machine with |params| ("" for its
// defaults): one webcam-like capture device at /dev/video0.
bool LoadVivid(const std::string& params) {
  const char* script = std::getenv("VISTREL_VIVID");
  if (!script) return false;
  return std::system((std::string("bash ") + script + " load " + params).c_str()) == 0;
}

// Sets a control from outside, as another program would; -1 with errno when
// the device refuses.
int SetFromOutside(std::uint32_t id, std::int32_t value = 0) {
  const int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
  if (fd < 0) return -1;
  v4l2_control c{id, value};
  const int r = ioctl(fd, VIDIOC_S_CTRL, &c);
  close(fd);
  return r;
}

// vivid's 75% colour bars, eight across the picture (the top rows carry its
// on-screen text).
constexpr int kLevel = 191;
const Rgb kVividBars[8] = {
    {kLevel, kLevel, kLevel}, {kLevel, kLevel, 0}, {0, kLevel, kLevel}, {0, kLevel, 0},
    {kLevel, 0, kLevel},      {kLevel, 0, 0},      {0, 0, kLevel},      {0, 0, 0}};

// Grey formats carry the bars' luma as vivid computes it (Rec. 709, full range).
Rgb Luma709(const Rgb& c) {
  const int y = static_cast<int>(std::lround(0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b));
  return {y, y, y};
}

template <typename Pixel>
void ExpectVividBars(const Pixel& at, int w, int h, int tolerance, bool grey,
                     const std::string& what) {
  for (int i = 0; i < 8; ++i) {
    const Rgb got = at(i * w / 8 + w / 16, h - h / 8);
    const Rgb want = grey ? Luma709(kVividBars[i]) : kVividBars[i];
    EXPECT_NEAR(got.r, want.r, tolerance) << what << " bar " << i;
    EXPECT_NEAR(got.g, want.g, tolerance) << what << " bar " << i;
    EXPECT_NEAR(got.b, want.b, tolerance) << what << " bar " << i;
  }
}

bool IsRgb888(std::uint32_t fourcc) {
  for (std::uint32_t f :
       {V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_XBGR32, V4L2_PIX_FMT_ABGR32,
        V4L2_PIX_FMT_RGBX32, V4L2_PIX_FMT_RGBA32, V4L2_PIX_FMT_ARGB32, V4L2_PIX_FMT_BGRX32,
        V4L2_PIX_FMT_XRGB32, V4L2_PIX_FMT_BGRA32})
    if (f == fourcc) return true;
  return false;
}

int g_frames = 0;
LRESULT CountFrame(HWND, LPVIDEOHDR) {
  ++g_frames;
  return 1;
}

// Frames the frame callback has seen within |ms| of running the event loop.
int FramesWithin(int ms) {
  const int before = g_frames;
  WaitFor([] { return false; }, ms);
  return g_frames - before;
}

class VividTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("VISTREL_VIVID"))
        << "runs inside the test machine: ctest -L kernel (tests/kernel/vm.sh)";
    g_frames = 0;
    parent_ = std::make_unique<QWidget>();
    parent_->resize(640, 480);
    parentHwnd_ = window::Attach(parent_.get());
  }
  void TearDown() override {
    capture::SetDialogHook({});
    parent_.reset();
  }

  // A capture window on vivid, connected and previewing at 30 frames a second.
  HWND Start() {
    HWND hwnd = capCreateCaptureWindowA("", WS_CHILD | WS_VISIBLE, 0, 0, 640, 480, parentHwnd_, 0);
    parent_->show();
    if (!hwnd) return nullptr;
    SendMessageA(hwnd, WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<LPARAM>(&CountFrame));
    SendMessageA(hwnd, WM_CAP_SET_PREVIEWRATE, 33, 0);
    if (SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, 0, 0) &&
        SendMessageA(hwnd, WM_CAP_SET_PREVIEW, 1, 0))
      return hwnd;
    DestroyWindow(hwnd);
    return nullptr;
  }
  static CaptureWindow* Win(HWND hwnd) {
    return static_cast<CaptureWindow*>(window::WidgetOf(hwnd));
  }
  // The V4L2 device behind a window's camera (a closed one for a PipeWire node).
  static const capture::V4l2Device& DeviceOf(const CaptureWindow* win) {
    static const capture::V4l2Device none;
    const auto* camera = dynamic_cast<const capture::V4l2Camera*>(win->camera());
    return camera ? camera->device() : none;
  }
  static CAPSTATUS Status(HWND hwnd) {
    CAPSTATUS s{};
    SendMessageA(hwnd, WM_CAP_GET_STATUS, sizeof s, reinterpret_cast<LPARAM>(&s));
    return s;
  }
  // Frames keep coming: |n| more within a generous time (the machine is emulated).
  static bool FramesFlow(int n = 3) {
    const int until = g_frames + n;
    return WaitFor([&] { return g_frames >= until; }, 20000);
  }
  // Chooses a size and pixel format on the Format page, as a user would, and
  // answers what the format message answered.
  static LRESULT Choose(HWND hwnd, int w, int h, std::uint32_t fourcc) {
    bool offered = false;
    capture::SetDialogHook([&](QDialog* d) {
      auto* dlg = qobject_cast<capture::SourceDialog*>(d);
      const int size = dlg->sizeBox()->findData(QSize(w, h));
      if (size >= 0) dlg->sizeBox()->setCurrentIndex(size);
      const int format = dlg->formatBox()->findData(fourcc);
      if (format >= 0) dlg->formatBox()->setCurrentIndex(format);
      offered = size >= 0 && format >= 0;
      dlg->accept();
    });
    const LRESULT r = SendMessageA(hwnd, WM_CAP_DLG_VIDEOFORMAT, 0, 0);
    capture::SetDialogHook({});
    EXPECT_TRUE(offered) << FourccText(fourcc) << " " << w << "x" << h << " on the Format page";
    return r;
  }
  static std::string FourccText(std::uint32_t fourcc) { return capture::FourccText(fourcc); }
  QImage Painted() {
    QApplication::processEvents();
    return parent_->screen()->grabWindow(parent_->winId()).toImage();
  }

  std::unique_ptr<QWidget> parent_;
  HWND parentHwnd_ = nullptr;
  testing_support::TempDir dir_;
};

// ---- pixel formats ----

// Single-planar (multiplanar=1) and multi-planar (multiplanar=2) vivid.
class VividFormatsTest : public VividTest, public ::testing::WithParamInterface<int> {};

TEST_P(VividFormatsTest, EveryFormatWeConvertShowsAndSavesTheColourBars) {
  ASSERT_TRUE(LoadVivid("multiplanar=" + std::to_string(GetParam())));
  HWND hwnd = Start();
  ASSERT_TRUE(hwnd);
  EXPECT_EQ(DeviceOf(Win(hwnd)).multiplanar(), GetParam() == 2);
  std::vector<std::uint32_t> formats;
  for (const auto& f : DeviceOf(Win(hwnd)).OfferedPixelFormats())
    if (capture::IsSupportedPixelFormat(f.fourcc)) formats.push_back(f.fourcc);
  EXPECT_GE(formats.size(), GetParam() == 2 ? 23u : 20u) << "vivid offers that many of ours";

  // The usual size, and vivid's smallest.
  const QSize sizes[] = {{640, 480}, {320, 180}};
  for (std::uint32_t fourcc : formats)
    for (const QSize& size : sizes) {
      const int w = size.width(), h = size.height();
      SCOPED_TRACE(FourccText(fourcc) + " " + std::to_string(w) + "x" + std::to_string(h));
      ASSERT_EQ(Choose(hwnd, w, h, fourcc), 1);
      ASSERT_EQ(DeviceOf(Win(hwnd)).pixelFormat(), fourcc);
      const CAPSTATUS s = Status(hwnd);
      ASSERT_EQ(s.uiImageWidth, static_cast<UINT>(w));
      ASSERT_EQ(s.uiImageHeight, static_cast<UINT>(h));
      ASSERT_TRUE(FramesFlow()) << "skipped " << Win(hwnd)->framesSkipped();

      const bool grey = fourcc == V4L2_PIX_FMT_GREY || fourcc == V4L2_PIX_FMT_Y16;
      // 8-bit RGB exact; luma within a level or two; YUV and RGB565 within
      // a few (what 4:2:x chroma and 5 or 6 bits allow).
      const int tolerance = IsRgb888(fourcc) ? 0 : grey ? 2 : 8;
      const QImage painted = Painted();
      ExpectVividBars([&](int x, int y) { return At(painted, x, y); }, w, h, tolerance, grey,
                      "painted");
      const std::string file = dir_.file("frame.bmp");
      ASSERT_EQ(SendMessageA(hwnd, WM_CAP_FILE_SAVEDIB, 0, reinterpret_cast<LPARAM>(file.c_str())),
                1);
      Bitmap bmp;
      ASSERT_TRUE(bmp.Read(file));
      ASSERT_EQ(bmp.width, w);
      ASSERT_EQ(bmp.height, h);
      ExpectVividBars([&](int x, int y) { return bmp.At(x, y); }, w, h, tolerance, grey, "saved");
    }
  EXPECT_EQ(Win(hwnd)->framesSkipped(), 0u);
  DestroyWindow(hwnd);
}

INSTANTIATE_TEST_SUITE_P(Planes, VividFormatsTest, ::testing::Values(1, 2), [](const auto& p) {
  return std::string(p.param == 2 ? "MultiPlanar" : "SinglePlanar");
});

// The Format page names every format vivid offers as v4l2-ctl prints it:
// big-endian variants end in "-BE".
TEST_F(VividTest, FormatPageNamesEveryFormatAsV4l2CtlDoes) {
  ASSERT_TRUE(LoadVivid(""));
  HWND hwnd = Start();
  ASSERT_TRUE(hwnd);
  QStringList texts;
  capture::SetDialogHook([&](QDialog* d) {
    auto* box = qobject_cast<capture::SourceDialog*>(d)->formatBox();
    for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
    d->reject();
  });
  SendMessageA(hwnd, WM_CAP_DLG_VIDEOFORMAT, 0, 0);
  ASSERT_FALSE(texts.isEmpty());
  for (const QString& t : texts)
    for (const QChar c : t.left(t.indexOf(':')))
      EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() < 0x7f) << t.toStdString();
  for (const char* be : {"^Y16 ?-BE: ", "^XR15-BE: ", "^AR15-BE: "})
    EXPECT_EQ(texts.filter(QRegularExpression(be)).size(), 1) << be;
  DestroyWindow(hwnd);
}

// ---- controls ----

// The value of a control as the device has it now.
std::int32_t DeviceValue(std::uint32_t id) {
  const int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
  v4l2_control c{id, 0};
  ioctl(fd, VIDIOC_G_CTRL, &c);
  close(fd);
  return c.value;
}

TEST_F(VividTest, SourceDialogShowsEveryKindOfControlAndFollowsOtherPrograms) {
  ASSERT_TRUE(LoadVivid(""));
  HWND hwnd = Start();
  ASSERT_TRUE(hwnd);
  bool ran = false;
  capture::SetDialogHook([&](QDialog* d) {
    ran = true;
    auto* dlg = qobject_cast<capture::SourceDialog*>(d);
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->followsEvents());
    // Integers: a slider over the whole range with its number beside it.
    auto* brightness = qobject_cast<QSlider*>(dlg->controlWidget(V4L2_CID_BRIGHTNESS));
    ASSERT_TRUE(brightness);
    EXPECT_EQ(brightness->minimum(), 0);
    EXPECT_EQ(brightness->maximum(), 255);
    EXPECT_EQ(brightness->value(), 128);
    auto* brightnessBox = qobject_cast<QSpinBox*>(dlg->valueBox(V4L2_CID_BRIGHTNESS));
    ASSERT_TRUE(brightnessBox);
    EXPECT_EQ(brightnessBox->value(), 128);
    auto* wide = qobject_cast<QSlider*>(dlg->controlWidget(kInteger32));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->minimum(), INT32_MIN);
    EXPECT_EQ(wide->maximum(), INT32_MAX);
    // Switches.
    auto* boolean = qobject_cast<QCheckBox*>(dlg->controlWidget(kBoolean));
    auto* mute = qobject_cast<QCheckBox*>(dlg->controlWidget(V4L2_CID_AUDIO_MUTE));
    ASSERT_TRUE(boolean && mute);
    EXPECT_TRUE(boolean->isChecked());
    EXPECT_FALSE(mute->isChecked());
    // Menus: the entries the device answers for (vivid skips "Menu Item 2").
    auto* menu = qobject_cast<QComboBox*>(dlg->controlWidget(kMenu));
    ASSERT_TRUE(menu);
    QStringList entries;
    for (int i = 0; i < menu->count(); ++i) entries << menu->itemText(i);
    EXPECT_EQ(entries, QStringList({"Menu Item 1", "Menu Item 3", "Menu Item 4"}));
    EXPECT_EQ(menu->currentText(), "Menu Item 3");
    // Integer menus: their numbers.
    auto* integerMenu = qobject_cast<QComboBox*>(dlg->controlWidget(kIntegerMenu));
    ASSERT_TRUE(integerMenu);
    EXPECT_EQ(integerMenu->currentText(), "5");
    // Buttons press.
    auto* button = qobject_cast<QPushButton*>(dlg->controlWidget(kButton));
    ASSERT_TRUE(button);
    button->click();
    EXPECT_TRUE(dlg->errorText().isEmpty()) << dlg->errorText().toStdString();
    // Kinds a slider, box or list cannot show are left out.
    for (std::uint32_t id : {kInteger64, kString, kBitmask})
      EXPECT_EQ(dlg->controlWidget(id), nullptr) << std::hex << id;
    // Read-only: shown greyed.
    ASSERT_TRUE(dlg->controlWidget(kReadOnlyInteger));
    EXPECT_FALSE(dlg->controlWidget(kReadOnlyInteger)->isEnabled());
    // Volatile and inactive: gain under automatic gain is greyed; switched
    // to manual it is adjustable and shows the device's value.
    auto* autoGain = qobject_cast<QCheckBox*>(dlg->controlWidget(V4L2_CID_AUTOGAIN));
    auto* gain = qobject_cast<QSlider*>(dlg->controlWidget(V4L2_CID_GAIN));
    ASSERT_TRUE(autoGain && gain);
    EXPECT_TRUE(autoGain->isChecked());
    EXPECT_FALSE(gain->isEnabled());
    autoGain->click();
    EXPECT_TRUE(WaitFor([&] { return gain->isEnabled(); }));
    EXPECT_EQ(gain->value(), DeviceValue(V4L2_CID_GAIN));
    brightness->setValue(60);
    EXPECT_EQ(DeviceValue(V4L2_CID_BRIGHTNESS), 60) << "a change here reaches the device";

    // Another program changes controls: the open dialog follows.
    ASSERT_EQ(std::system("v4l2-ctl -d /dev/video0 --set-ctrl brightness=42,boolean=0,menu=4,"
                          "gain_automatic=1"),
              0);
    EXPECT_TRUE(WaitFor([&] { return brightness->value() == 42; }));
    EXPECT_TRUE(WaitFor([&] { return brightnessBox->value() == 42; }));
    EXPECT_TRUE(WaitFor([&] { return !boolean->isChecked(); }));
    EXPECT_TRUE(WaitFor([&] { return menu->currentText() == "Menu Item 4"; }));
    EXPECT_TRUE(WaitFor([&] { return autoGain->isChecked() && !gain->isEnabled(); }));
    dlg->accept();
  });
  EXPECT_EQ(SendMessageA(hwnd, WM_CAP_DLG_VIDEOSOURCE, 0, 0), 1);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(FramesFlow()) << "the preview went on under the dialog";
  DestroyWindow(hwnd);
}

// ---- Disconnect and error injection ----

// How often the threads of this process have gone to sleep so far (voluntary
// context switches): each of its wake-ups counts once; being preempted on a
// busy machine does not.
long WakeUps() {
  long n = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* e = tasks ? readdir(tasks) : nullptr) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        n += std::atol(line.substr(line.find(':') + 1).c_str());
  }
  if (tasks) closedir(tasks);
  return n;
}

bool AnyDialogShown() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && qobject_cast<QDialog*>(w)) return true;
  return false;
}

TEST_F(VividTest, DisconnectHoldsTheLastPictureIdlesAndResumesWhenTheDeviceIsBack) {
  ASSERT_TRUE(LoadVivid(""));
  HWND hwnd = Start();
  ASSERT_TRUE(hwnd);
  CaptureWindow* win = Win(hwnd);
  ASSERT_TRUE(FramesFlow());

  // vivid's Disconnect button, pressed from a file that stays open: the
  // device stays away until the last open file is closed.
  const int other = open("/dev/video0", O_RDWR | O_NONBLOCK);
  ASSERT_GE(other, 0);
  v4l2_control press{kDisconnect, 0};
  ASSERT_EQ(ioctl(other, VIDIOC_S_CTRL, &press), 0);
  ASSERT_TRUE(WaitFor([&] { return win->unplugged(); }, 10000));
  EXPECT_FALSE(DeviceOf(win).IsOpen()) << "its file is closed at once";
  EXPECT_FALSE(AnyDialogShown()) << "no message box";
  ExpectVividBars([&](int x, int y) { return At(Painted(), x, y); }, 640, 480, 8, false,
                  "last picture");

  // Idle while it is away: a few wake-ups a second at most.
  const long before = WakeUps();
  QEventLoop loop;
  QTimer::singleShot(3000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_LE(WakeUps() - before, 3 * 10) << "wake-ups in 3 s";

  // Take Picture gives the last frame.
  const std::string file = dir_.file("last.bmp");
  ASSERT_EQ(SendMessageA(hwnd, WM_CAP_FILE_SAVEDIB, 0, reinterpret_cast<LPARAM>(file.c_str())), 1);
  Bitmap bmp;
  ASSERT_TRUE(bmp.Read(file));
  ExpectVividBars([&](int x, int y) { return bmp.At(x, y); }, 640, 480, 8, false, "saved");

  close(other);  // vivid registers the device again
  EXPECT_TRUE(WaitFor([&] { return !win->unplugged(); }, 10000));
  EXPECT_TRUE(FramesFlow()) << "the preview resumes";
  EXPECT_TRUE(win->previewing());
  DestroyWindow(hwnd);
}

TEST_F(VividTest, ErrorInjectionWhilePreviewing) {
  ASSERT_TRUE(LoadVivid(""));
  HWND hwnd = Start();
  ASSERT_TRUE(hwnd);
  CaptureWindow* win = Win(hwnd);
  ASSERT_TRUE(FramesFlow());

  {
    SCOPED_TRACE("a buffer flagged as in error is skipped");
    const unsigned skipped = win->framesSkipped();
    ASSERT_EQ(SetFromOutside(kInjectBufferError), 0);
    EXPECT_TRUE(WaitFor([&] { return win->framesSkipped() > skipped; }, 10000));
    EXPECT_TRUE(FramesFlow());
  }
  {
    SCOPED_TRACE("a failed QBUF costs one buffer, not the preview");
    ASSERT_EQ(SetFromOutside(kInjectQbufError), 0);
    EXPECT_TRUE(FramesFlow(8));
  }
  {
    SCOPED_TRACE("a failed REQBUFS during a format change keeps the old format");
    ASSERT_EQ(SetFromOutside(kInjectReqbufsError), 0);
    EXPECT_EQ(Choose(hwnd, 320, 180, V4L2_PIX_FMT_RGB24), 0);
    const CAPSTATUS s = Status(hwnd);
    EXPECT_EQ(s.uiImageWidth, 640u);
    EXPECT_EQ(s.uiImageHeight, 480u);
    EXPECT_EQ(DeviceOf(win).width(), 640);
    EXPECT_NE(DeviceOf(win).pixelFormat(), V4L2_PIX_FMT_RGB24);
    EXPECT_TRUE(FramesFlow());
  }
  {
    SCOPED_TRACE("a fatal streaming error is handled like an unplug, and recovered");
    bool away = false;
    ASSERT_EQ(SetFromOutside(kInjectFatalError), 0);
    const int until = g_frames + 3;
    EXPECT_TRUE(WaitFor(
        [&] {
          away = away || win->unplugged();
          return away && !win->unplugged() && g_frames >= until;
        },
        20000))
        << "away " << away;
    EXPECT_FALSE(AnyDialogShown());
  }
  EXPECT_TRUE(win->previewing());
  DestroyWindow(hwnd);
}

// A STREAMON that fails once (as uvcvideo's does when a USB bus has no
// bandwidth left): the format change says so, the window stays consistent,
// and the preview comes back once the device allows it: by itself (the window
// tries again), and whatever Start Cam or another format change do meanwhile.
TEST_F(VividTest, FailedStreamOnIsReportedAndRecovered) {
  ASSERT_TRUE(LoadVivid(""));
  enum Recovery { kByItself, kStartCam, kFormatChange };
  for (Recovery recovery : {kByItself, kStartCam, kFormatChange}) {
    SCOPED_TRACE(recovery == kByItself   ? "by itself"
                 : recovery == kStartCam ? "Start Cam"
                                         : "another format change");
    // Each round as a new run of the program: the format chosen in a round
    // is kept for the camera, and would make the next round's choice no change.
    testing_support::TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    HWND hwnd = Start();
    ASSERT_TRUE(hwnd);
    CaptureWindow* win = Win(hwnd);
    ASSERT_TRUE(FramesFlow());

    ASSERT_EQ(SetFromOutside(kInjectStreamonError), 0);
    EXPECT_EQ(Choose(hwnd, 320, 180, V4L2_PIX_FMT_RGB24), 0) << "the restart failed";
    const CAPSTATUS s = Status(hwnd);
    EXPECT_EQ(static_cast<int>(s.uiImageWidth), DeviceOf(win).width());
    EXPECT_EQ(static_cast<int>(s.uiImageHeight), DeviceOf(win).height());
    EXPECT_FALSE(DeviceOf(win).streaming());
    EXPECT_EQ(Status(hwnd).fLiveWindow, 1) << "still previewing, as asked";

    if (recovery == kStartCam) {
      EXPECT_EQ(SendMessageA(hwnd, WM_CAP_SET_PREVIEW, 1, 0), 1);
    } else if (recovery == kFormatChange) {
      EXPECT_EQ(Choose(hwnd, 640, 480, V4L2_PIX_FMT_YUYV), 1);
    }
    EXPECT_TRUE(FramesFlow()) << "the preview is back";
    DestroyWindow(hwnd);
  }
}

// ---- PipeWire's own V4L2 source over vivid ----
// Runs in a session that tests/kernel/pipewire.sh starts inside the machine
// (udev, session bus, pipewire, wireplumber), with vivid already loaded.

class PipeWireOverVivid : public VividTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    VividTest::SetUp();
    ASSERT_TRUE(std::getenv("PIPEWIRE_RUNTIME_DIR") || std::getenv("XDG_RUNTIME_DIR"));
    Way(GetParam());
  }
  void TearDown() override {
    VividTest::TearDown();
    ::setenv("VISTREL_CAPTURE", "v4l2", 1);
  }
  static void Way(const char* way) {
    if (*way)
      ::setenv("VISTREL_CAPTURE", way, 1);
    else
      ::unsetenv("VISTREL_CAPTURE");
    capture::ResetSourceScan();
  }
};

TEST_P(PipeWireOverVivid, ListsVividOnceAsItsNode) {
  char name[80] = {}, version[80] = {};
  ASSERT_TRUE(capGetDriverDescriptionA(0, name, 80, version, 80));
  EXPECT_FALSE(capGetDriverDescriptionA(1, name, 80, version, 80)) << "listed once: " << name;
  capture::CaptureSource source;
  ASSERT_TRUE(capture::FindCaptureSource(0, &source));
  EXPECT_TRUE(source.pipewire) << "the node in place of the device";
  EXPECT_EQ(source.node.v4l2Path, "/dev/video0");
}

// The frame rate of the format the node wrapping vivid runs in ("num/denom"),
// as pw-cli tells.
std::string NodeFrameRate() {
  auto run = [](const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    return p.readAllStandardOutput();
  };
  for (const QJsonValue& object : QJsonDocument::fromJson(run("pw-dump", {})).array()) {
    if (object["info"]["props"]["object.path"].toString() != "v4l2:/dev/video0" ||
        object["type"].toString() != "PipeWire:Interface:Node")
      continue;
    const QString format =
        run("pw-cli", {"enum-params", QString::number(object["id"].toInt()), "Format"});
    const QRegularExpressionMatch m =
        QRegularExpression("framerate.*\\n\\s*Fraction (\\d+/\\d+)").match(format);
    return m.hasMatch() ? m.captured(1).toStdString() : "no frame rate in: " + format.toStdString();
  }
  return "no node";
}

// Frames a second the window previews, over |seconds|.
double PreviewRate(int seconds) {
  WaitFor([] { return g_frames >= 3; }, 20000);  // past the start
  return FramesWithin(seconds * 1000) / static_cast<double>(seconds);
}

TEST_P(PipeWireOverVivid, PreviewsAtVividsFullFrameRate) {
  // The same device opened directly, for comparison.
  // (PipeWire lets go of the device a few seconds after its last stream.)
  Way("v4l2");
  HWND direct = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (direct = Start()) != nullptr; }, 20000));
  const double directRate = PreviewRate(4);
  DestroyWindow(direct);

  Way(GetParam());
  g_frames = 0;
  HWND hwnd = Start();
  ASSERT_TRUE(hwnd);
  ASSERT_FALSE(DeviceOf(Win(hwnd)).IsOpen()) << "previewed through the node";
  const double rate = PreviewRate(4);
  // The rate the node runs at: 25 fps, vivid's nearest to 30 at 640x480.
  EXPECT_EQ(NodeFrameRate(), "25/1");
  EXPECT_GE(rate, 0.5 * directRate)
      << "through the node " << rate << " fps, directly " << directRate << " fps";
  EXPECT_GE(rate, 4.0);
  const QImage painted = Painted();
  ExpectVividBars([&](int x, int y) { return At(painted, x, y); }, 640, 480, 8, false, "painted");
  DestroyWindow(hwnd);
}

TEST_P(PipeWireOverVivid, SourceDialogShowsVividsControls) {
  HWND hwnd = Start();
  ASSERT_TRUE(hwnd);
  ASSERT_FALSE(DeviceOf(Win(hwnd)).IsOpen()) << "previewed through the node";
  bool ran = false;
  capture::SetDialogHook([&](QDialog* d) {
    ran = true;
    auto* dlg = qobject_cast<capture::SourceDialog*>(d);
    ASSERT_NE(dlg, nullptr);
    auto* brightness = qobject_cast<QSlider*>(dlg->controlWidget(V4L2_CID_BRIGHTNESS));
    ASSERT_TRUE(brightness);
    EXPECT_EQ(brightness->value(), DeviceValue(V4L2_CID_BRIGHTNESS));
    EXPECT_TRUE(qobject_cast<QCheckBox*>(dlg->controlWidget(kBoolean)));
    EXPECT_TRUE(qobject_cast<QComboBox*>(dlg->controlWidget(kMenu)));
    brightness->setValue(77);
    EXPECT_EQ(DeviceValue(V4L2_CID_BRIGHTNESS), 77);
    EXPECT_GT(dlg->formatBox()->count(), 10);
    dlg->reject();
  });
  SendMessageA(hwnd, WM_CAP_DLG_VIDEOSOURCE, 0, 0);
  EXPECT_TRUE(ran);
  DestroyWindow(hwnd);
}

INSTANTIATE_TEST_SUITE_P(Ways, PipeWireOverVivid, ::testing::Values("", "pipewire"),
                         [](const auto& p) { return std::string(*p.param ? "PipeWire" : "Auto"); });

}  // namespace
