// Capture windows on a USB Video Class camera of our own (tools/uvccam)
// driven by the kernel's uvcvideo inside the test machine (tests/kernel/uvc.sh
// plugs it in as the only camera, with gamma's SET_CUR stalled): the Source
// dialog shows uvcvideo's controls, greys the manual ones while their
// automatic mode is on, follows another program's changes, and stays usable
// when the camera stalls a request; the camera unplugged under the open
// dialog and plugged back in.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QSlider>
#include <QWidget>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "capture_window.h"
#include "picture_checks.h"
#include "source_dialog.h"
#include "vfw.h"

namespace {

using picture_checks::WaitFor;

int g_frames = 0;
LRESULT CountFrame(HWND, LPVIDEOHDR) {
  ++g_frames;
  return 1;
}

std::int32_t DeviceValue(std::uint32_t id) {
  const int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
  v4l2_control c{id, 0};
  ioctl(fd, VIDIOC_G_CTRL, &c);
  close(fd);
  return c.value;
}

QStringList Entries(const QComboBox* box) {
  QStringList entries;
  for (int i = 0; i < box->count(); ++i) entries << box->itemText(i);
  return entries;
}

class UvcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream uevent("/sys/class/video4linux/video0/device/uevent");
    const std::string text((std::istreambuf_iterator<char>(uevent)), {});
    ASSERT_NE(text.find("DRIVER=uvcvideo"), std::string::npos)
        << "runs inside the test machine with a UVC camera at /dev/video0 (tests/kernel/uvc.sh)";
    parent_ = std::make_unique<QWidget>();
    parent_->resize(640, 480);
    parentHwnd_ = window::Attach(parent_.get());
  }
  void TearDown() override {
    capture::SetDialogHook({});
    parent_.reset();
  }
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
  static bool FramesFlow(int n = 3) {
    const int until = g_frames + n;
    return WaitFor([&] { return g_frames >= until; }, 30000);
  }

  std::unique_ptr<QWidget> parent_;
  HWND parentHwnd_ = nullptr;
};

TEST_F(UvcTest, SourceDialogShowsUvcvideosControlsTheirAutoModesAndAStalledRequest) {
  HWND hwnd = Start();
  ASSERT_TRUE(hwnd);
  ASSERT_TRUE(FramesFlow());
  bool ran = false;
  capture::SetDialogHook([&](QDialog* d) {
    ran = true;
    auto* dlg = qobject_cast<capture::SourceDialog*>(d);
    ASSERT_NE(dlg, nullptr);
    // Auto exposure: a menu of the camera's modes only (its bitmask is 1 | 8).
    auto* exposureMode = qobject_cast<QComboBox*>(dlg->controlWidget(V4L2_CID_EXPOSURE_AUTO));
    auto* exposure = qobject_cast<QSlider*>(dlg->controlWidget(V4L2_CID_EXPOSURE_ABSOLUTE));
    auto* autoWhite = qobject_cast<QCheckBox*>(dlg->controlWidget(V4L2_CID_AUTO_WHITE_BALANCE));
    auto* temperature =
        qobject_cast<QSlider*>(dlg->controlWidget(V4L2_CID_WHITE_BALANCE_TEMPERATURE));
    auto* powerLine = qobject_cast<QComboBox*>(dlg->controlWidget(V4L2_CID_POWER_LINE_FREQUENCY));
    auto* brightness = qobject_cast<QSlider*>(dlg->controlWidget(V4L2_CID_BRIGHTNESS));
    auto* gamma = qobject_cast<QSlider*>(dlg->controlWidget(V4L2_CID_GAMMA));
    ASSERT_TRUE(exposureMode && exposure && autoWhite && temperature && powerLine && brightness &&
                gamma);
    EXPECT_EQ(Entries(exposureMode), QStringList({"Manual Mode", "Aperture Priority Mode"}));
    EXPECT_EQ(exposureMode->currentText(), "Aperture Priority Mode");
    EXPECT_EQ(Entries(powerLine), QStringList({"Disabled", "50 Hz", "60 Hz"}));
    EXPECT_EQ(brightness->minimum(), -64);
    EXPECT_EQ(brightness->maximum(), 64);
    // Manual controls are greyed while their automatic mode is on...
    EXPECT_FALSE(exposure->isEnabled());
    EXPECT_TRUE(autoWhite->isChecked());
    EXPECT_FALSE(temperature->isEnabled());
    // ...and adjustable once it is off.
    // As a user picks an entry (the list acts on that, not on any index change).
    const int manual = exposureMode->findText("Manual Mode");
    exposureMode->setCurrentIndex(manual);
    emit exposureMode->activated(manual);
    EXPECT_TRUE(WaitFor([&] { return exposure->isEnabled(); }));
    autoWhite->click();
    EXPECT_TRUE(WaitFor([&] { return temperature->isEnabled(); }));
    exposure->setValue(500);
    EXPECT_EQ(DeviceValue(V4L2_CID_EXPOSURE_ABSOLUTE), 500) << "a change here reaches the camera";

    // Another program switches both back to automatic: the open dialog follows.
    EXPECT_EQ(std::system("v4l2-ctl -d /dev/video0 --set-ctrl "
                          "auto_exposure=3,white_balance_automatic=1,brightness=-20"),
              0);
    EXPECT_TRUE(WaitFor([&] { return !exposure->isEnabled(); }, 10000));
    EXPECT_TRUE(
        WaitFor([&] { return !temperature->isEnabled() && autoWhite->isChecked(); }, 10000));
    EXPECT_TRUE(WaitFor([&] { return brightness->value() == -20; }, 10000));

    // The camera stalls gamma's request: the dialog says so, keeps the old
    // value, and the other controls still work.
    EXPECT_TRUE(dlg->errorText().isEmpty()) << dlg->errorText().toStdString();
    gamma->setValue(200);
    EXPECT_EQ(dlg->errorText(), "Could not set \"Gamma\": the camera refused the change");
    EXPECT_TRUE(WaitFor([&] { return gamma->value() == 300; }));
    brightness->setValue(10);
    EXPECT_EQ(DeviceValue(V4L2_CID_BRIGHTNESS), 10);
    EXPECT_TRUE(dlg->errorText().isEmpty()) << dlg->errorText().toStdString();
    dlg->accept();
  });
  EXPECT_EQ(SendMessageA(hwnd, WM_CAP_DLG_VIDEOSOURCE, 0, 0), 1);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(FramesFlow()) << "the preview went on under the dialog";
  DestroyWindow(hwnd);
}

bool NodeExists() {
  struct stat st;
  return stat("/dev/video0", &st) == 0;
}

TEST_F(UvcTest, UnpluggedUnderTheSourceDialogAndPluggedBackIn) {
  const char* pid = std::getenv("VISTREL_UVC_PID");
  ASSERT_TRUE(pid) << "the camera's process (tests/kernel/uvc.sh)";
  const pid_t camera = static_cast<pid_t>(std::atoi(pid));
  HWND hwnd = Start();
  ASSERT_TRUE(hwnd);
  ASSERT_TRUE(FramesFlow());
  auto* win = static_cast<capture::CaptureWindow*>(window::WidgetOf(hwnd));
  bool ran = false;
  capture::SetDialogHook([&](QDialog* d) {
    ran = true;
    auto* dlg = qobject_cast<capture::SourceDialog*>(d);
    ASSERT_NE(dlg, nullptr);
    auto* brightness = qobject_cast<QSlider*>(dlg->controlWidget(V4L2_CID_BRIGHTNESS));
    ASSERT_TRUE(brightness);
    ASSERT_EQ(kill(camera, SIGUSR1), 0);
    ASSERT_TRUE(WaitFor([] { return !NodeExists(); }, 30000)) << "the nodes stayed";
    EXPECT_TRUE(WaitFor([&] { return win->unplugged(); }, 30000));
    // A change now fails in words, not in a crash.
    brightness->setValue(brightness->value() == 5 ? 6 : 5);
    EXPECT_FALSE(dlg->errorText().isEmpty());
    dlg->accept();
  });
  SendMessageA(hwnd, WM_CAP_DLG_VIDEOSOURCE, 0, 0);
  capture::SetDialogHook({});
  EXPECT_TRUE(ran);
  // Plugged back in (new nodes): the preview goes on by itself.
  ASSERT_EQ(kill(camera, SIGUSR2), 0);
  EXPECT_TRUE(WaitFor([] { return NodeExists(); }, 30000)) << "the camera did not come back";
  EXPECT_TRUE(FramesFlow()) << "the preview did not resume";
  EXPECT_FALSE(win->unplugged());
  DestroyWindow(hwnd);
}

}  // namespace
