// Capture windows on PipeWire camera nodes (the PipeWire test camera in the
// private test session): the driver list, every format by its colours in the
// preview and in the frame file, two windows on one camera, a node that goes
// and comes back.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSlider>
#include <QSpinBox>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <signal.h>
#include <spa/param/param.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pipewire_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camera_settings.h"
#include "capture_window.h"
#include "paths.h"
#include "picture_checks.h"
#include "pipewire_controls.h"
#include "pipewire_nodes.h"
#include "pipewire_stream.h"
#include "source_dialog.h"
#include "test_support.h"
#include "vfw.h"

namespace {

using namespace picture_checks;

using pipewire_testing::TestCamera;

using capture::CaptureWindow;

class PipeWireCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VISTREL_PWCAM_BIN")) GTEST_SKIP() << "runs in the PipeWire test session";
    ::setenv("VISTREL_CAPTURE", "pipewire", 1);
  }
  void TearDown() override { ::unsetenv("VISTREL_CAPTURE"); }

  // A capture window connected to driver |index| and previewing at 30 fps.
  HWND Start(unsigned index = 0) {
    HWND w = capCreateCaptureWindowA("", WS_VISIBLE, 0, 0, 320, 240, nullptr, 0);
    if (!w) return nullptr;
    windows.push_back(w);
    if (!SendMessageA(w, WM_CAP_DRIVER_CONNECT, index, 0)) return w;
    SendMessageA(w, WM_CAP_SET_PREVIEWRATE, 33, 0);
    SendMessageA(w, WM_CAP_SET_PREVIEW, 1, 0);
    return w;
  }
  static CaptureWindow* Window(HWND w) { return static_cast<CaptureWindow*>(window::WidgetOf(w)); }
  ~PipeWireCaptureTest() override {
    for (HWND w : windows) DestroyWindow(w);
  }
  std::vector<HWND> windows;
};

bool Listed(const std::string& name) {
  return WaitFor([&] {
    char found[80] = {}, version[80] = {};
    for (UINT i = 0; i < 10 && capGetDriverDescriptionA(i, found, 80, version, 80); ++i)
      if (name == found) return true;
    return false;
  });
}

TEST_F(PipeWireCaptureTest, ListsReadTwiceInOneTurnAskTheDaemonOnce) {
  TestCamera camera("Counted:formats=YUY2,sizes=320x240");
  ASSERT_TRUE(Listed("Counted"));
  QApplication::processEvents();  // the scan is forgotten at the next turn
  // As at start-up: the control's own enumeration, then its stored list's.
  const unsigned before = capture::PipeWireConnectAttempts();
  char name[80] = {}, version[80] = {};
  for (int read = 0; read < 2; ++read)
    for (UINT i = 0; capGetDriverDescriptionA(i, name, 80, version, 80); ++i) {
    }
  EXPECT_EQ(capture::PipeWireConnectAttempts(), before + 1);
}

TEST_F(PipeWireCaptureTest, EveryFormatShowsAndSavesTheBars) {
  struct Case {
    std::string format;
    bool dmabuf;  // the camera's own buffers, handed out as DMA buffers
  };
  std::vector<Case> cases;
  for (const char* format : {"YUY2", "UYVY", "NV12", "I420", "YV12", "RGB", "BGR", "BGRx", "RGBx",
                             "xRGB", "xBGR", "BGRA", "RGBA", "GRAY8", "MJPG"})
    cases.push_back({format, false});
  for (const char* format : {"YUY2", "NV12", "BGRx", "MJPG"}) cases.push_back({format, true});
  for (const Case& c : cases) {
    const std::string name = "Cam " + c.format + (c.dmabuf ? " DMA" : "");
    SCOPED_TRACE(name);
    TestCamera camera(name + ":formats=" + c.format + ",sizes=320x240" +
                      (c.dmabuf ? ",buffers=dmabuf" : ""));
    ASSERT_TRUE(Listed(name));
    HWND w = Start();
    ASSERT_TRUE(w);
    CaptureWindow* cw = Window(w);
    ASSERT_TRUE(cw->connected());
    ASSERT_TRUE(WaitFor([&] { return cw->framesShown() > 0; }));
    CAPSTATUS status{};
    ASSERT_TRUE(
        SendMessageA(w, WM_CAP_GET_STATUS, sizeof status, reinterpret_cast<LPARAM>(&status)));
    EXPECT_EQ(status.uiImageWidth, 320u);
    EXPECT_EQ(status.uiImageHeight, 240u);
    const bool grey = c.format == "GRAY8";
    const int tolerance = c.format == "MJPG" ? 24 : 8;
    const std::string file = "C://pw-" + c.format + (c.dmabuf ? "-dma" : "") + ".BMP";
    SendMessageA(w, WM_CAP_FILE_SAVEDIB, 0, reinterpret_cast<LPARAM>(file.c_str()));
    Bitmap bmp;
    ASSERT_TRUE(bmp.Read(sys::MapPath(file)));
    EXPECT_EQ(bmp.width, 320);
    ExpectBars([&](int x, int y) { return bmp.At(x, y); }, 320, 240, tolerance, "frame file", grey);
    cw->repaint();
    ExpectBars([&](int x, int y) { return At(cw->picture(), x, y); }, 320, 240, tolerance,
               "preview", grey);
    DestroyWindow(w);
    windows.clear();
  }
}

TEST_F(PipeWireCaptureTest, TwoWindowsOnOneCamera) {
  TestCamera camera("Shared:formats=YUY2,sizes=320x240");
  ASSERT_TRUE(Listed("Shared"));
  HWND a = Start(), b = Start();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(
      WaitFor([&] { return Window(a)->framesShown() > 2 && Window(b)->framesShown() > 2; }));
}

TEST_F(PipeWireCaptureTest, ANodeWhoseDefaultRateIsItsSlowestStillGivesThirtyFps) {
  // PipeWire's V4L2 source offers a device's rates lowest first, the lowest
  // (often 1 fps) the default; as a list and as a range.
  for (const char* c : {"List:formats=YUY2,sizes=320x240,rates=1+5+15+25+30",
                        "Range:formats=YUY2,sizes=320x240,rates=1-30"}) {
    SCOPED_TRACE(c);
    TestCamera camera(c);
    ASSERT_TRUE(Listed(std::string(c).substr(0, std::string(c).find(':'))));
    HWND w = Start();
    ASSERT_TRUE(w);
    CaptureWindow* cw = Window(w);
    ASSERT_TRUE(WaitFor([&] { return cw->framesShown() > 0; }));
    // Ten frames take a third of a second at 30 fps, ten seconds at 1 fps.
    const unsigned first = cw->framesShown();
    EXPECT_TRUE(WaitFor([&] { return cw->framesShown() >= first + 10; }, 4000))
        << cw->framesShown() - first << " frames in four seconds";
    DestroyWindow(w);
    windows.pop_back();
  }
}

TEST_F(PipeWireCaptureTest, ANodeThatGoesFreezesAndComesBack) {
  TestCamera camera("Loose:formats=YUY2,sizes=320x240,unplug_after=20,replug_ms=500");
  ASSERT_TRUE(Listed("Loose"));
  HWND w = Start();
  ASSERT_TRUE(w);
  CaptureWindow* cw = Window(w);
  ASSERT_TRUE(WaitFor([&] { return cw->unplugged(); }));
  const unsigned frozen = cw->framesShown();
  EXPECT_FALSE(cw->picture().isNull());  // the last frame stays
  ASSERT_TRUE(WaitFor([&] { return !cw->unplugged() && cw->framesShown() > frozen; }));
}

TEST_F(PipeWireCaptureTest, SourceDialogOfANode) {
  // The virtual webcam is preloaded: /dev/video0 is its camera, with controls.
  if (!dlsym(RTLD_DEFAULT, "vistrel_virtualcam_reload")) GTEST_SKIP() << "needs the virtual webcam";
  struct Case {
    const char* config;
    const char* name;
    bool controls;  // the wrapped device's controls on the first page
  };
  const Case cases[] = {
      {"Wrapper:formats=YUY2+MJPG,sizes=320x240,v4l2_path=/dev/video0", "Wrapper", true},
      {"Plain:formats=YUY2+MJPG,sizes=320x240", "Plain", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCamera camera(c.config);
    ASSERT_TRUE(Listed(c.name));
    HWND w = Start();
    ASSERT_TRUE(w);
    ASSERT_TRUE(WaitFor([&] { return Window(w)->framesShown() > 0; }));
    std::vector<std::string> controls;
    int formats = -1;
    QString error = "no dialog";
    capture::SetDialogHook([&](QDialog* d) {
      auto* dialog = qobject_cast<capture::SourceDialog*>(d);
      if (dialog) {
        for (const capture::ControlInfo& info : dialog->controls()) controls.push_back(info.name);
        if (dialog->formatBox()) formats = dialog->formatBox()->count();
        error = dialog->errorText();
      }
      d->reject();
    });
    SendMessageA(w, WM_CAP_DLG_VIDEOSOURCE, 0, 0);
    capture::SetDialogHook({});
    EXPECT_EQ(std::find(controls.begin(), controls.end(), "Brightness") != controls.end(),
              c.controls);
    // A node without properties of its own has none to show, and that is no error.
    if (!c.controls) {
      EXPECT_TRUE(controls.empty());
    }
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(formats, 2);  // the node's own formats, YUY2 and MJPG
    // The preview went on while the dialog was open.
    const unsigned shown = Window(w)->framesShown();
    EXPECT_TRUE(WaitFor([&] { return Window(w)->framesShown() > shown; }));
    DestroyWindow(w);
    windows.clear();
  }
}

// Another client of a node: what the node holds, and changes made as another
// program would make them.
class OtherClient {
 public:
  explicit OtherClient(const std::string& description) {
    WaitFor([&] {
      std::vector<capture::PipeWireCamera> cameras;
      capture::ListPipeWireCameras(&cameras);
      for (const capture::PipeWireCamera& c : cameras)
        if (c.description == description) return stream_.Open(c);
      return false;
    });
  }
  // The node's value of |control|, or -1.
  std::int64_t Value(const capture::ControlInfo& control) {
    std::vector<std::vector<std::uint8_t>> props;
    std::int64_t v = -1;
    if (stream_.ReadNodeParams(SPA_PARAM_Props, &props) && !props.empty())
      capture::PropValue(reinterpret_cast<const spa_pod*>(props.back().data()), Prop(control), &v);
    return v;
  }
  bool Set(const capture::ControlInfo& control, std::int64_t value) {
    std::vector<std::uint8_t> buffer;
    return stream_.SetNodeParam(SPA_PARAM_Props,
                                capture::BuildPropsParam(&buffer, Prop(control), value));
  }

 private:
  static capture::PropControl Prop(const capture::ControlInfo& c) {
    capture::PropControl p;
    p.info = c;
    p.kind = c.type == V4L2_CTRL_TYPE_BOOLEAN ? capture::PropKind::kBool
             : c.decimals > 0                 ? capture::PropKind::kFloat
                                              : capture::PropKind::kInt;
    return p;
  }
  capture::PipeWireStream stream_;
};

TEST_F(PipeWireCaptureTest, ANodesPropertiesAreItsControls) {
  auto camera = std::make_unique<TestCamera>("Knobs:formats=YUY2,sizes=320x240,props");
  ASSERT_TRUE(Listed("Knobs"));
  HWND w = Start();
  ASSERT_TRUE(w);
  ASSERT_TRUE(WaitFor([&] { return Window(w)->framesShown() > 0; }));
  OtherClient other("Knobs");
  struct Expected {
    const char* name;  // from the description, else the name
    std::uint32_t type;
    std::int64_t minimum, maximum, value;
    int decimals;
    int changeTo;  // set through the control's widget
  };
  const Expected expected[] = {
      {"Brightness", V4L2_CTRL_TYPE_INTEGER, 0, 255, 128, 0, 200},
      {"Contrast", V4L2_CTRL_TYPE_INTEGER, 0, 200, 100, 2, 50},
      {"Mirror", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 0, 0, 1},
      {"Power Line Frequency", V4L2_CTRL_TYPE_MENU, 0, 2, 1, 0, 2},
  };
  bool ran = false;
  capture::SetDialogHook([&](QDialog* d) {
    auto reject = qScopeGuard([d] { d->reject(); });
    ran = true;
    auto* dialog = qobject_cast<capture::SourceDialog*>(d);
    ASSERT_NE(dialog, nullptr);
    const std::vector<capture::ControlInfo>& controls = dialog->controls();
    ASSERT_EQ(controls.size(), std::size(expected));
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const capture::ControlInfo& c = controls[i];
      const Expected& e = expected[i];
      SCOPED_TRACE(e.name);
      EXPECT_EQ(c.name, e.name);
      EXPECT_EQ(c.type, e.type);
      EXPECT_EQ(c.minimum, e.minimum);
      EXPECT_EQ(c.maximum, e.maximum);
      EXPECT_EQ(c.value, e.value);
      EXPECT_EQ(c.decimals, e.decimals);
      // The widget reaches the node.
      QWidget* widget = dialog->controlWidget(c.id);
      if (e.type == V4L2_CTRL_TYPE_INTEGER && e.decimals == 0) {
        auto* spin = qobject_cast<QSpinBox*>(dialog->valueBox(c.id));
        ASSERT_TRUE(spin && qobject_cast<QSlider*>(widget));
        EXPECT_EQ(spin->value(), e.value);
        spin->setValue(e.changeTo);
      } else if (e.type == V4L2_CTRL_TYPE_INTEGER) {
        auto* spin = qobject_cast<QDoubleSpinBox*>(dialog->valueBox(c.id));
        ASSERT_NE(spin, nullptr);
        EXPECT_DOUBLE_EQ(spin->value(), 1.0);
        EXPECT_DOUBLE_EQ(spin->maximum(), 2.0);
        spin->setValue(0.5);
      } else if (e.type == V4L2_CTRL_TYPE_BOOLEAN) {
        auto* box = qobject_cast<QCheckBox*>(widget);
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(box->isChecked());
        box->click();
      } else {
        auto* box = qobject_cast<QComboBox*>(widget);
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(box->count(), 3);
        EXPECT_EQ(box->itemText(0), "Disabled");
        EXPECT_EQ(box->currentText(), "50 Hz");
        emit box->activated(box->findText("60 Hz"));
      }
      EXPECT_TRUE(WaitFor([&] { return other.Value(c) == e.changeTo; })) << other.Value(c);
      // The node's answers to the earlier changes may still be on their way;
      // its answer to this one comes last.
      EXPECT_TRUE(WaitFor([&] { return controls[i].value == e.changeTo; })) << controls[i].value;
    }
    EXPECT_TRUE(dialog->errorText().isEmpty()) << dialog->errorText().toStdString();

    // Another program sets a value beyond the range: the node keeps its
    // largest, and the dialog shows what the node holds.
    EXPECT_TRUE(dialog->followsEvents());
    ASSERT_TRUE(other.Set(controls[0], 300));
    auto* brightness = qobject_cast<QSpinBox*>(dialog->valueBox(controls[0].id));
    EXPECT_TRUE(WaitFor([&] { return brightness->value() == 255; })) << brightness->value();
    EXPECT_EQ(qobject_cast<QSlider*>(dialog->controlWidget(controls[0].id))->value(), 255);

    // A quick run of changes, as a dragged slider makes: the dialog shows the
    // last one throughout, not the node's answers to the earlier ones that
    // arrive after it.
    std::set<std::int64_t> seen;
    for (int v : {10, 20, 30}) brightness->setValue(v);
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < 2 * capture::PipeWireControlSource::kSettle.count()) {
      QApplication::processEvents(QEventLoop::AllEvents, 1);
      seen.insert(controls[0].value);
    }
    EXPECT_EQ(seen, std::set<std::int64_t>{30});
    EXPECT_EQ(other.Value(controls[0]), 30);

    // Another program's change while one made here settles shows once it is.
    brightness->setValue(40);
    ASSERT_TRUE(WaitFor([&] { return other.Value(controls[0]) == 40; }));  // in this order
    ASSERT_TRUE(other.Set(controls[0], 77));
    EXPECT_TRUE(WaitFor([&] { return brightness->value() == 77; })) << brightness->value();

    // The node goes away under the open dialog: a change fails, and says so.
    camera.reset();
    ASSERT_TRUE(WaitFor([&] { return Window(w)->unplugged(); }));
    brightness->setValue(10);
    EXPECT_FALSE(dialog->errorText().isEmpty());
  });
  SendMessageA(w, WM_CAP_DLG_VIDEOSOURCE, 0, 0);
  capture::SetDialogHook({});
  EXPECT_TRUE(ran);
}

// A node's properties changed in the dialog are kept for it (by its node
// name) and set again when it comes back with its defaults, and in a new run.
TEST_F(PipeWireCaptureTest, KeptPropertiesSurviveTheNodeComingBackAndARestart) {
  auto camera = std::make_unique<TestCamera>(
      "Keeper:formats=YUY2,sizes=320x240,props,unplug_after=30,replug_ms=300");
  ASSERT_TRUE(Listed("Keeper"));
  HWND w = Start();
  ASSERT_TRUE(w);
  CaptureWindow* cw = Window(w);
  ASSERT_TRUE(WaitFor([&] { return cw->framesShown() > 0; }));
  capture::ControlInfo brightness;
  capture::SetDialogHook([&](QDialog* d) {
    auto* dialog = qobject_cast<capture::SourceDialog*>(d);
    ASSERT_NE(dialog, nullptr);
    ASSERT_FALSE(dialog->controls().empty());
    brightness = dialog->controls()[0];
    ASSERT_EQ(brightness.name, "Brightness");
    qobject_cast<QSpinBox*>(dialog->valueBox(brightness.id))->setValue(200);
    d->accept();
  });
  SendMessageA(w, WM_CAP_DLG_VIDEOSOURCE, 0, 0);
  capture::SetDialogHook({});
  std::ifstream file(std::string(std::getenv("XDG_CONFIG_HOME")) + "/vistrel/cameras.conf");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[pipewire vistrel_pwcam.0]\ncamera = Keeper\nBrightness ("),
            std::string::npos)
      << text;

  // The node goes and comes back with its defaults: the window sets the kept value.
  ASSERT_TRUE(WaitFor([&] { return cw->unplugged(); }));
  ASSERT_TRUE(WaitFor([&] { return !cw->unplugged(); }));
  {
    OtherClient other("Keeper");
    EXPECT_TRUE(WaitFor([&] { return other.Value(brightness) == 200; })) << other.Value(brightness);
  }
  DestroyWindow(w);
  windows.clear();

  // A new run of the program, with a camera at its defaults.
  camera = std::make_unique<TestCamera>("Keeper:formats=YUY2,sizes=320x240,props");
  ASSERT_TRUE(Listed("Keeper"));
  {
    OtherClient other("Keeper");
    ASSERT_TRUE(WaitFor([&] { return other.Value(brightness) == 128; }));
  }
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  ::setenv("XDG_CONFIG_HOME", "/nonexistent-for-a-moment", 1);
  capture::SettingsStore::Get();  // what was read is forgotten
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  w = Start();
  ASSERT_TRUE(w);
  ASSERT_TRUE(WaitFor([&] { return Window(w)->framesShown() > 0; }));
  OtherClient other("Keeper");
  EXPECT_TRUE(WaitFor([&] { return other.Value(brightness) == 200; })) << other.Value(brightness);
}

// A node that wraps a V4L2 device is the same camera as that device: the
// settings kept for it (by its USB serial number) apply either way.
TEST_F(PipeWireCaptureTest, ANodeWrappingADeviceTakesTheDevicesKeptSettings) {
  using Reload = int (*)();
  auto reload = reinterpret_cast<Reload>(dlsym(RTLD_DEFAULT, "vistrel_virtualcam_reload"));
  if (!reload) GTEST_SKIP() << "needs the virtual webcam";
  ::setenv("VISTREL_VIRTUALCAM", "0:usb=046d:0825,serial=W1", 1);
  ASSERT_EQ(reload(), 1);
  capture::KeptSettings kept;
  kept.Keep({V4L2_CID_BRIGHTNESS, 20, "Brightness"});
  capture::SettingsStore::Get().Put("usb 046d:0825 serial W1", kept);
  TestCamera camera("Wrapped:formats=YUY2,sizes=320x240,v4l2_path=/dev/video0");
  ASSERT_TRUE(Listed("Wrapped"));
  HWND w = Start();
  ASSERT_TRUE(w);
  ASSERT_TRUE(Window(w)->connected());
  const int fd = ::open("/dev/video0", O_RDWR);
  ASSERT_GE(fd, 0);
  v4l2_control c{V4L2_CID_BRIGHTNESS, 0};
  EXPECT_EQ(::ioctl(fd, VIDIOC_G_CTRL, &c), 0);
  EXPECT_EQ(c.value, 20);
  ::close(fd);
  ::setenv("VISTREL_VIRTUALCAM", "", 1);
  reload();
}

// Last in this file: the session's daemons go down and come back.
TEST_F(PipeWireCaptureTest, TheDaemonStoppingAndStartingAgain) {
  const char* session = std::getenv("VISTREL_SESSION");
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!session || !dir) GTEST_SKIP() << "needs the session script";
  auto camera = std::make_unique<TestCamera>("Steady:formats=YUY2,sizes=320x240");
  ASSERT_TRUE(Listed("Steady"));
  HWND w = Start();
  ASSERT_TRUE(w);
  CaptureWindow* cw = Window(w);
  ASSERT_TRUE(WaitFor([&] { return cw->framesShown() > 0; }));
  ASSERT_EQ(std::system((std::string(session) + " restart " + dir).c_str()), 0);
  ASSERT_TRUE(WaitFor([&] { return cw->unplugged(); }));
  EXPECT_FALSE(cw->picture().isNull());
  const unsigned frozen = cw->framesShown();
  // The camera publishes itself again into the new daemon.
  camera = std::make_unique<TestCamera>("Steady:formats=YUY2,sizes=320x240");
  EXPECT_TRUE(WaitFor([&] { return !cw->unplugged() && cw->framesShown() > frozen; }, 10000));
}

}  // namespace
