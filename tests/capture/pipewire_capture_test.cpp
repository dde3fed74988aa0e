// Capture windows on PipeWire camera nodes (the PipeWire test camera in the
// private test session): the driver list, every format by its colours in the
// preview and in the frame file, two windows on one camera, a node that goes
// and comes back.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pipewire_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture_window.h"
#include "paths.h"
#include "picture_checks.h"
#include "pipewire_nodes.h"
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
    capture::SetDialogHook([&](QDialog* d) {
      auto* dialog = qobject_cast<capture::SourceDialog*>(d);
      if (dialog) {
        for (const capture::ControlInfo& info : dialog->controls()) controls.push_back(info.name);
        if (dialog->formatBox()) formats = dialog->formatBox()->count();
      }
      d->reject();
    });
    SendMessageA(w, WM_CAP_DLG_VIDEOSOURCE, 0, 0);
    capture::SetDialogHook({});
    EXPECT_EQ(std::find(controls.begin(), controls.end(), "Brightness") != controls.end(),
              c.controls);
    EXPECT_EQ(formats, 2);  // the node's own formats, YUY2 and MJPG
    // The preview went on while the dialog was open.
    const unsigned shown = Window(w)->framesShown();
    EXPECT_TRUE(WaitFor([&] { return Window(w)->framesShown() > shown; }));
    DestroyWindow(w);
    windows.clear();
  }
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
