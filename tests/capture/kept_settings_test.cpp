// Camera settings kept per camera: the file, the order they are applied in,
// and capture windows on the virtual webcam (preloaded into this binary)
// that apply them on connect and after a replug, told apart by serial number
// and port.
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "camera_identity.h"
#include "camera_settings.h"
#include "capture_window.h"
#include "kept_settings.h"
#include "picture_checks.h"
#include "source_dialog.h"
#include "test_support.h"
#include "vfw.h"

namespace {

using capture::ControlInfo;
using capture::KeptControl;
using picture_checks::WaitFor;
using testing_support::ReadText;

// Looks the reload function up by name at run time and returns -100 when it is not loaded, which
// SetUp uses to stop the test. Otherwise the result is what the reload returns, and the tests
// compare it with the number of cameras named in the configuration.
int UseCameras(const char* config) {
  using Reload = int (*)();
  static auto reload = reinterpret_cast<Reload>(dlsym(RTLD_DEFAULT, "vistrel_virtualcam_reload"));
  if (!reload) return -100;
  // The reload takes no argument, so the configuration has to be in the environment before the
  // call.
  setenv("VISTREL_VIRTUALCAM", config, 1);
  return reload();
}

void WriteText(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the text is written out before
  // the function returns. The folder must exist already, as a stream does not create one.
  std::ofstream(path) << text;
}

std::string ConfigDir() {
  // XDG_CONFIG_HOME must be set, since a std::string cannot be made from a null pointer.
  return std::string(std::getenv("XDG_CONFIG_HOME")) + "/vistrel";
}

// What this process has kept is read again from the file, as a new run of
// the program would.
void ForgetLoaded() {
  // Copied into a string because the pointer from getenv may no longer hold the old value after
  // setenv.
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  setenv("XDG_CONFIG_HOME", "/nonexistent-for-a-moment", 1);
  // Asking for the store while the path points elsewhere is what makes it drop the settings it has
  // loaded. The next request under the restored path then reads the file.
  capture::SettingsStore::Get();
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

// A control's value as the device holds it, asked through a descriptor of our own.
long Control(int node, std::uint32_t id) {
  const int fd = ::open(("/dev/video" + std::to_string(node)).c_str(), O_RDWR);
  // A device that cannot be opened and a control that cannot be read both give -10000. No test
  // here expects that value, so either failure makes a comparison false.
  if (fd < 0) return -10000;
  v4l2_control c{id, 0};
  const int r = ::ioctl(fd, VIDIOC_G_CTRL, &c);
  ::close(fd);
  return r == 0 ? c.value : -10000;
}

// ---- the file ----

TEST(SettingsFile, ReadsBackWhatItWritesAndPeopleCanReadIt) {
  capture::SettingsTable table;
  capture::KeptSettings& cam = table["usb 046d:0825 serial A1"];
  cam.label = "HD Webcam";
  cam.fourcc = V4L2_PIX_FMT_MJPEG;
  cam.width = 1280;
  cam.height = 720;
  cam.fps = 7.5;
  cam.Keep({V4L2_CID_BRIGHTNESS, -20, "Brightness"});
  cam.Keep({V4L2_CID_EXPOSURE_AUTO, 1, "Auto Exposure"});
  cam.Keep({V4L2_CID_BRIGHTNESS, 30, "Brightness"});  // replaces the first
  table["usb 046d:0825 port 1-1.2"].Keep({V4L2_CID_CONTRAST, 5, "Contrast\nwith a newline"});
  table["nothing kept"];
  const std::string text = capture::FormatSettings(table);
  EXPECT_NE(
      text.find("[usb 046d:0825 serial A1]\ncamera = HD Webcam\nformat = MJPG 1280x720 @ 7.5 fps\n"
                "Brightness (0x00980900) = 30\nAuto Exposure (0x009a0901) = 1\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("nothing kept"), std::string::npos) << "no empty sections";
  capture::SettingsTable back;
  std::string error;
  ASSERT_TRUE(capture::ParseSettings(text, &back, &error)) << error;
  ASSERT_EQ(back.size(), 2u);
  const capture::KeptSettings& b = back["usb 046d:0825 serial A1"];
  EXPECT_EQ(b.label, "HD Webcam");
  EXPECT_EQ(b.fourcc, V4L2_PIX_FMT_MJPEG);
  EXPECT_EQ(b.width, 1280);
  EXPECT_EQ(b.fps, 7.5);
  ASSERT_EQ(b.controls.size(), 2u);
  EXPECT_EQ(b.controls[0].value, 30);
  EXPECT_EQ(back["usb 046d:0825 port 1-1.2"].controls.at(0).name, "Contrast with a newline");
}

TEST(SettingsFile, DamagedTextIsRefusedWithTheLine) {
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"Brightness (0x00980900) = 3\n", "line 1"},
      {"# fine\n[cam]\nBrightness (0x00980900) = three\n", "line 3"},
      {"[cam]\nBrightness = 3\n", "line 2"},
      {"[cam\n", "line 1"},
      {"[cam]\nformat = MJPG 0x720\n", "line 2"},
      {"[cam]\nformat = MJPG 640x480 @ 15\n", "line 2"},
      {"[cam]\nformat = MJPG 640x480 @ -15 fps\n", "line 2"},
      {"[cam]\nformat = MJPG 640x480 @ 0.0001 fps\n", "line 2"},
      {"[cam]\nformat = MJPG 640x480 @ fast fps\n", "line 2"},
      {"[cam]\nformat = MJPG @ 15 fps\n", "line 2"},
      {"[cam]\nno equals sign\n", "line 2"},
      {"[cam]\nX (0x) = 1\n", "line 2"},
      {"[cam]\nX (0x00980900) = 99999999999999999999999\n", "line 2"},
      {"\x7f"
       "ELF\x02\x01\x01\n",
       "line 1"},
  };
  for (const Case& c : cases) {
    capture::SettingsTable table;
    std::string error;
    EXPECT_FALSE(capture::ParseSettings(c.text, &table, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.line, 0), 0u) << c.text << " -> " << error;
    EXPECT_TRUE(table.empty());
  }
}

TEST(SettingsFile, LivesUnderTheConfigurationFolder) {
  // Kept as a copy and put back at the end, because later tests in the same process find their
  // configuration folder through this variable.
  const std::string saved = std::getenv("XDG_CONFIG_HOME");
  setenv("XDG_CONFIG_HOME", "/somewhere", 1);
  EXPECT_EQ(capture::SettingsPath(), "/somewhere/vistrel/cameras.conf");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(capture::SettingsPath(), "/home/someone/.config/vistrel/cameras.conf");
  setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

// ---- the order they are applied in ----

// Controls as the virtual webcam has them: exposure time only while auto
// exposure is manual, temperature only while automatic white balance is off.
class FakeControls : public capture::ControlSource {
 public:
  // The exposure time and the temperature are listed ahead of the modes that govern them, so
  // walking the controls in this order would reach them while they are still inactive.
  FakeControls() {
    auto add = [&](std::uint32_t id, const char* name, std::int64_t value, std::uint32_t flags) {
      ControlInfo c;
      c.id = id;
      c.type = V4L2_CTRL_TYPE_INTEGER;
      c.name = name;
      c.minimum = -10000;
      c.maximum = 10000;
      c.value = value;
      c.flags = flags;
      values_.push_back(c);
    };
    add(V4L2_CID_BRIGHTNESS, "Brightness", 0, 0);
    add(V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature", 4600, 0);
    add(V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", 250, 0);
    add(V4L2_CID_PRIVACY, "Privacy", 0, V4L2_CTRL_FLAG_READ_ONLY);
    add(V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", 1, 0);
    add(V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", 3, 0);
    add(V4L2_CID_CONTRAST, "Contrast", 32, 0);
    // Has to come after the last add, since it looks up four controls and uses the pointers
    // unchecked. With exposure mode 3 and white balance 1, both manual values start out inactive.
    UpdateFlags();
  }
  std::vector<ControlInfo> Query() override { return values_; }
  bool Refresh(ControlInfo& control) override {
    // Copies the flags along with the value, so a caller that refreshes a control sees whether an
    // earlier Set made it active. The id must be one the constructor added, because a failed
    // lookup returns null.
    control = *Find(control.id);
    return true;
  }
  bool Set(const ControlInfo& control, std::int64_t value) override {
    // Recorded before the refusal below, so the list holds attempts, including the failed one for
    // Contrast.
    sets.push_back(control.id);
    if (control.id == V4L2_CID_CONTRAST) {
      // The reason in the logged message comes from errno: EIO becomes "Input/output error" in the
      // text the test expects.
      errno = EIO;
      return false;
    }
    // The value is stored without checking the range or the inactive flag, so a set made too early
    // would go through here. The tests catch a wrong order by looking at the recorded attempts.
    Find(control.id)->value = value;
    UpdateFlags();
    return true;
  }
  bool Follow(std::vector<ControlInfo>*, std::function<void(int)>) override { return false; }
  void Unfollow() override {}

  std::int64_t Value(std::uint32_t id) { return Find(id)->value; }
  std::vector<std::uint32_t> sets;

 private:
  // The pointer leads into values_ and stays valid after construction, because the vector does not
  // grow any more. An unknown id gives null.
  ControlInfo* Find(std::uint32_t id) {
    for (ControlInfo& c : values_)
      if (c.id == id) return &c;
    return nullptr;
  }
  // Works both flags out afresh from the current modes, so it can run after any change. Setting
  // auto exposure from 3 to 1 clears the inactive flag on the exposure time, and setting it back
  // raises the flag again.
  void UpdateFlags() {
    auto inactive = [](ControlInfo* c, bool off) {
      c->flags = off ? (c->flags | V4L2_CTRL_FLAG_INACTIVE) : (c->flags & ~V4L2_CTRL_FLAG_INACTIVE);
    };
    inactive(Find(V4L2_CID_EXPOSURE_ABSOLUTE), Find(V4L2_CID_EXPOSURE_AUTO)->value != 1);
    inactive(Find(V4L2_CID_WHITE_BALANCE_TEMPERATURE),
             Find(V4L2_CID_AUTO_WHITE_BALANCE)->value != 0);
  }
  std::vector<ControlInfo> values_;
};

TEST(ApplyKeptControls, AutomaticModesFirstThenTheValuesTheyAllowEachFailureSaidOnce) {
  // Kept in the order the user happened to change them: the manual values first.
  const std::vector<KeptControl> kept = {
      {V4L2_CID_EXPOSURE_ABSOLUTE, 400, "Exposure Time, Absolute"},
      {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 3000, "White Balance Temperature"},
      {V4L2_CID_CONTRAST, 40, "Contrast"},                // the camera refuses it
      {V4L2_CID_PRIVACY, 1, "Privacy"},                   // read-only: skipped
      {V4L2_CID_PAN_ABSOLUTE, 5, "Pan"},                  // this camera has none
      {V4L2_CID_BRIGHTNESS, 0, "Brightness"},             // already so
      {V4L2_CID_EXPOSURE_AUTO, 1, "Auto Exposure"},       // manual
      {V4L2_CID_AUTO_WHITE_BALANCE, 0, "White Balance"},  // off
  };
  // The result holds positions in the kept list. The two modes at 6 and 7 move to the front, and
  // the other six follow in the order they were kept.
  EXPECT_EQ(capture::ApplyOrder(kept), (std::vector<std::size_t>{6, 7, 0, 1, 2, 3, 4, 5}));
  FakeControls camera;
  testing::internal::CaptureStderr();
  // Four is the number of controls actually changed: two modes, the exposure time and the
  // temperature. Contrast is tried but fails; Privacy, Pan and the unchanged Brightness are not
  // tried at all.
  EXPECT_EQ(capture::ApplyKeptControls(camera, kept, "usb 1234:5678 serial X"), 4);
  EXPECT_EQ(camera.sets,
            (std::vector<std::uint32_t>{V4L2_CID_EXPOSURE_AUTO, V4L2_CID_AUTO_WHITE_BALANCE,
                                        V4L2_CID_EXPOSURE_ABSOLUTE,
                                        V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_CONTRAST}));
  EXPECT_EQ(camera.Value(V4L2_CID_EXPOSURE_ABSOLUTE), 400);
  EXPECT_EQ(camera.Value(V4L2_CID_WHITE_BALANCE_TEMPERATURE), 3000);
  // Applied again (a replug): the same failure is not said twice.
  FakeControls again;
  // A second camera object starts from its defaults, so Contrast is tried and refused again. One
  // line in the log for both rounds shows that what has been said is remembered outside the camera
  // object.
  capture::ApplyKeptControls(again, kept, "usb 1234:5678 serial X");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "vistrel: cannot set the kept \"Contrast\" (40) of usb 1234:5678 serial X: "
            "Input/output error\n");
}

TEST(ApplyKeptControls, AManualValueWhoseModeStaysAutomaticIsLeftAlone) {
  FakeControls camera;  // auto exposure in aperture priority
  // The kept list has no exposure mode in it, so the mode stays at 3, the time stays inactive, and
  // not even an attempt to set it is recorded.
  capture::ApplyKeptControls(camera, {{V4L2_CID_EXPOSURE_ABSOLUTE, 400, "Exposure"}}, "cam");
  EXPECT_TRUE(camera.sets.empty());
}

// ---- capture windows on the virtual webcam ----

class KeptSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(UseCameras(""), -100) << "run with the virtual webcam preloaded";
    // One test switches kept settings off and can end early on a failed assertion, so they are
    // switched on again before each test.
    capture::SetKeptSettingsEnabled(true);
    parent_ = std::make_unique<QWidget>();
    parent_->resize(640, 480);
    parentHwnd_ = window::Attach(parent_.get());
  }
  void TearDown() override {
    // Drops a hook left behind by a test, whose captures may refer to local variables that no
    // longer exist.
    capture::SetDialogHook({});
    parent_.reset();
  }
  HWND Make() {
    HWND hwnd = capCreateCaptureWindowA("", WS_CHILD | WS_VISIBLE, 0, 0, 640, 480, parentHwnd_, 0);
    parent_->show();
    return hwnd;
  }
  static capture::CaptureWindow* Win(HWND hwnd) {
    // The cast is unchecked, so the handle must belong to a capture window, such as one from Make.
    return static_cast<capture::CaptureWindow*>(window::WidgetOf(hwnd));
  }
  // Opens the source dialog, lets |operate| work it, then OK (or Cancel).
  static void InDialog(HWND hwnd, const std::function<void(capture::SourceDialog*)>& operate,
                       bool ok = true) {
    // Without this flag, a dialog that never opened would skip the checks inside the hook and the
    // test would still pass.
    bool ran = false;
    // The hook captures locals by reference. That holds because it runs while the message below is
    // being handled and is cleared before this function returns.
    capture::SetDialogHook([&](QDialog* d) {
      ran = true;
      auto* dialog = qobject_cast<capture::SourceDialog*>(d);
      ASSERT_NE(dialog, nullptr);
      // A fatal assertion inside the callback returns from the callback alone, so the dialog is
      // still closed by the next statement.
      operate(dialog);
      ok ? dialog->accept() : dialog->reject();
    });
    SendMessageA(hwnd, WM_CAP_DLG_VIDEOSOURCE, 0, 0);
    capture::SetDialogHook({});
    EXPECT_TRUE(ran);
  }
  // Manual exposure at 400 and brightness 20, as a user would set them.
  static void SetManualExposureAndBrightness(capture::SourceDialog* d) {
    auto* mode = qobject_cast<QComboBox*>(d->controlWidget(V4L2_CID_EXPOSURE_AUTO));
    ASSERT_NE(mode, nullptr);
    // The menu entry is found by its value, 1 for manual, and not by its text or position.
    const int manual = mode->findData(QVariant::fromValue<qlonglong>(1));
    mode->setCurrentIndex(manual);
    // Changing the index from code does not emit activated, which Qt sends for a user's choice, so
    // the signal is emitted by hand.
    emit mode->activated(manual);
    auto* exposure = qobject_cast<QSpinBox*>(d->valueBox(V4L2_CID_EXPOSURE_ABSOLUTE));
    auto* brightness = qobject_cast<QSpinBox*>(d->valueBox(V4L2_CID_BRIGHTNESS));
    ASSERT_TRUE(exposure && brightness);
    // The mode has to be changed first, because the time box can be used only once the exposure is
    // manual.
    ASSERT_TRUE(exposure->isEnabled()) << "manual mode lets the time be set";
    exposure->setValue(400);
    brightness->setValue(20);
  }
  static bool HasManualExposureAndBrightness(int node) {
    // Asks the device and not the dialog, so a value that was shown but never sent would be
    // noticed.
    return Control(node, V4L2_CID_EXPOSURE_AUTO) == 1 &&
           Control(node, V4L2_CID_EXPOSURE_ABSOLUTE) == 400 &&
           Control(node, V4L2_CID_BRIGHTNESS) == 20;
  }
  static bool AtDefaults(int node) {
    // These values differ from the manual ones in all three controls. A camera with just some of
    // the settings applied therefore satisfies neither this check nor the one above.
    return Control(node, V4L2_CID_EXPOSURE_AUTO) == 3 &&
           Control(node, V4L2_CID_EXPOSURE_ABSOLUTE) == 250 &&
           Control(node, V4L2_CID_BRIGHTNESS) == 0;
  }
  std::string Connect(HWND hwnd, unsigned index) {
    testing::internal::CaptureStderr();
    const LRESULT r = SendMessageA(hwnd, WM_CAP_DRIVER_CONNECT, index, 0);
    // The capture is ended before the result is checked, so it is closed even when the connection
    // fails.
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, 1);
    return log;
  }

  std::unique_ptr<QWidget> parent_;
  HWND parentHwnd_ = nullptr;
};

TEST_F(KeptSettingsTest, BrightnessAndManualExposureSurviveReplugAndRestart) {
  ASSERT_EQ(UseCameras("0:usb=046d:0825,serial=A1,formats=yuyv,sizes=320x240,unplug_after=8,"
                       "replug_ms=300"),
            1);
  HWND hwnd = Make();
  Connect(hwnd, 0);
  InDialog(hwnd, SetManualExposureAndBrightness);
  ASSERT_TRUE(HasManualExposureAndBrightness(0));
  // The dialog has closed with OK by now, and the file must already hold the settings without a
  // disconnect or an exit.
  const std::string text = ReadText(ConfigDir() + "/cameras.conf");
  EXPECT_NE(text.find("[usb 046d:0825 serial A1]\ncamera = Vistrel Virtual Camera\n"
                      "Brightness (0x00980900) = 20\n"
                      "Auto Exposure (0x009a0901) = 1\n"
                      "Exposure Time, Absolute (0x009a0902) = 400\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Contrast"), std::string::npos) << "only what was changed";

  // Unplugged and back with its factory values: the window applies the kept ones.
  SendMessageA(hwnd, WM_CAP_SET_PREVIEWRATE, 33, 0);
  ASSERT_EQ(SendMessageA(hwnd, WM_CAP_SET_PREVIEW, 1, 0), 1);
  capture::CaptureWindow* win = Win(hwnd);
  // The loss has to be seen first. Waiting just for a connected, previewing window would succeed
  // at once, before the camera had gone.
  ASSERT_TRUE(WaitFor([&] { return win->unplugged(); }));
  ASSERT_TRUE(WaitFor([&] { return !win->unplugged() && win->previewing(); }));
  EXPECT_TRUE(HasManualExposureAndBrightness(0));
  SendMessageA(hwnd, WM_CAP_DRIVER_DISCONNECT, 0, 0);

  // A new run of the program: a camera at its defaults, the settings from the file.
  ASSERT_EQ(UseCameras("0:usb=046d:0825,serial=A1"), 1);
  // Shows that the reload really reset the camera. Otherwise values left over from the first part
  // could pass for restored ones.
  ASSERT_TRUE(AtDefaults(0));
  // Without this the settings could come from memory, and the check after the connect would say
  // nothing about the file.
  ForgetLoaded();
  Connect(hwnd, 0);
  EXPECT_TRUE(HasManualExposureAndBrightness(0));
  SendMessageA(hwnd, WM_CAP_DRIVER_DISCONNECT, 0, 0);

  // Without them (--no-settings), the camera comes back from a replug with
  // its factory values, as a real one does.
  capture::SetKeptSettingsEnabled(false);
  ASSERT_EQ(UseCameras("0:usb=046d:0825,serial=A1,formats=yuyv,sizes=320x240,unplug_after=8,"
                       "replug_ms=300"),
            1);
  Connect(hwnd, 0);
  ASSERT_TRUE(AtDefaults(0));
  InDialog(hwnd, SetManualExposureAndBrightness);
  // The dialog still works on the camera with kept settings off, so the return to defaults below
  // comes from the replug and not from a change that never arrived.
  ASSERT_TRUE(HasManualExposureAndBrightness(0));
  ASSERT_EQ(SendMessageA(hwnd, WM_CAP_SET_PREVIEW, 1, 0), 1);
  ASSERT_TRUE(WaitFor([&] { return win->unplugged(); }));
  ASSERT_TRUE(WaitFor([&] { return !win->unplugged() && win->previewing(); }));
  EXPECT_TRUE(AtDefaults(0));
  capture::SetKeptSettingsEnabled(true);
}

TEST_F(KeptSettingsTest, SameModelToldApartBySerialAndPortOnlyWithoutOne) {
  struct Case {
    const char* before;  // the camera whose settings are kept, at /dev/video0
    const char* after;   // the cameras later; which of them gets the settings
    // Whether the camera at each node should receive the settings. A case with one later camera
    // leaves the second flag unused.
    bool atVideo0, atVideo2;
  } cases[] = {
      // Two of the same model: the serial number tells them apart, wherever they sit.
      {"0:usb=046d:0825,serial=A1", "0:usb=046d:0825,serial=B2;2:usb=046d:0825,serial=A1", false,
       true},
      // With a serial number, another port is still the same camera.
      {"0:usb=046d:0825,serial=A1,port=1-1", "0:usb=046d:0825,serial=A1,port=2-3.1", true, false},
      // Without one, the port is part of what it is known by.
      {"0:usb=046d:0825,port=1-1", "0:usb=046d:0825,port=1-2;2:usb=046d:0825,port=1-1", false,
       true},
      // Not on USB: its bus info.
      {"0:bus=platform:cam-a", "0:bus=platform:cam-b;2:bus=platform:cam-a", false, true},
  };
  HWND hwnd = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
    ASSERT_GE(UseCameras(c.before), 1);
    Connect(hwnd, 0);
    InDialog(hwnd, SetManualExposureAndBrightness);
    SendMessageA(hwnd, WM_CAP_DRIVER_DISCONNECT, 0, 0);
    const int cameras = UseCameras(c.after);
    ASSERT_GE(cameras, 1);
    for (int index = 0; index < cameras; ++index) {
      Connect(hwnd, static_cast<unsigned>(index));
      // The driver index counts cameras while the node number comes from the configuration. The
      // cases put cameras at 0 and 2, so index 1 is /dev/video2.
      const int node = index * 2;
      // In the first case /dev/video0 now has serial B2 and must stay as it is, while A1 has moved
      // to /dev/video2 and gets the settings there.
      const bool expected = node == 0 ? c.atVideo0 : c.atVideo2;
      EXPECT_EQ(HasManualExposureAndBrightness(node), expected) << "/dev/video" << node;
      if (!expected) {
        // A camera that is not the kept one must be wholly untouched, which is stricter than not
        // having all three settings.
        EXPECT_TRUE(AtDefaults(node)) << "/dev/video" << node;
      }
      SendMessageA(hwnd, WM_CAP_DRIVER_DISCONNECT, 0, 0);
    }
    // Some cases use the same camera identity, so settings left from one could satisfy the next.
    // The file goes first, then the loaded copy, so that the next read finds nothing.
    std::remove((ConfigDir() + "/cameras.conf").c_str());
    ForgetLoaded();
  }
}

TEST_F(KeptSettingsTest, CancelKeepsNothingAndPutsTheControlsBack) {
  ASSERT_EQ(UseCameras("0:usb=046d:0825,serial=A1"), 1);
  HWND hwnd = Make();
  Connect(hwnd, 0);
  // The changes reach the device while the dialog is open, so Cancel has to undo them there as
  // well as not storing them.
  InDialog(hwnd, SetManualExposureAndBrightness, false);
  EXPECT_TRUE(AtDefaults(0));
  struct stat st {};
  EXPECT_NE(::stat((ConfigDir() + "/cameras.conf").c_str(), &st), 0) << "nothing stored";
}

TEST_F(KeptSettingsTest, TheFormatChosenIsKeptAndAppliedOnConnect) {
  ASSERT_EQ(UseCameras("0:usb=046d:0825,serial=A1,formats=yuyv+mjpeg,sizes=320x240+640x480,"
                       "rates=30+15+5"),
            1);
  HWND hwnd = Make();
  Connect(hwnd, 0);
  // Reconnected, as at the next start: the kept format and rate.
  auto reconnected = [&] {
    SendMessageA(hwnd, WM_CAP_DRIVER_DISCONNECT, 0, 0);
    ForgetLoaded();
    Connect(hwnd, 0);
    return Win(hwnd)->camera()->format();
  };
  InDialog(hwnd, [](capture::SourceDialog* d) {
    d->sizeBox()->setCurrentIndex(d->sizeBox()->findData(QSize(320, 240)));
    for (int i = 0; i < d->formatBox()->count(); ++i)
      if (d->formatBox()->itemText(i).startsWith("MJPG")) d->formatBox()->setCurrentIndex(i);
    // The rates of that format and size, the usual one chosen; 15 taken.
    QComboBox* rates = d->rateBox();
    ASSERT_EQ(rates->count(), 3);
    EXPECT_EQ(rates->currentText(), "30 fps");
    EXPECT_EQ(rates->itemText(2), "5 fps");
    rates->setCurrentIndex(rates->findText("15 fps"));
  });
  EXPECT_NE(ReadText(ConfigDir() + "/cameras.conf").find("format = MJPG 320x240 @ 15 fps\n"),
            std::string::npos);
  capture::FormatOption f = reconnected();
  EXPECT_EQ(f.pixelFormat, V4L2_PIX_FMT_MJPEG);
  EXPECT_EQ(f.width, 320);
  EXPECT_EQ(f.rate(), (capture::FrameRate{15, 1}));
  // Opened again, the dialog shows the rate in use; only the rate changed is
  // a change of format.
  InDialog(hwnd, [](capture::SourceDialog* d) {
    EXPECT_EQ(d->rateBox()->currentText(), "15 fps");
    d->rateBox()->setCurrentIndex(d->rateBox()->findText("5 fps"));
  });
  EXPECT_EQ(Win(hwnd)->camera()->format().rate(), (capture::FrameRate{5, 1}));
  EXPECT_EQ(reconnected().rate(), (capture::FrameRate{5, 1}));

  // A file written before rates were kept: the format at its usual rate.
  WriteText(ConfigDir() + "/cameras.conf", "[usb 046d:0825 serial A1]\nformat = YUYV 320x240\n");
  f = reconnected();
  EXPECT_EQ(f.pixelFormat, V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(f.width, 320);
  EXPECT_EQ(f.rate(), (capture::FrameRate{30, 1}));
  // A kept rate no longer offered: the nearest under it.
  WriteText(ConfigDir() + "/cameras.conf",
            "[usb 046d:0825 serial A1]\nformat = YUYV 640x480 @ 10 fps\n");
  EXPECT_EQ(reconnected().rate(), (capture::FrameRate{5, 1}));
}

TEST_F(KeptSettingsTest, RestoreDefaultsReturnsEveryControlAndForgetsWhatWasKept) {
  ASSERT_EQ(UseCameras("0:usb=046d:0825,serial=A1"), 1);
  HWND hwnd = Make();
  Connect(hwnd, 0);
  InDialog(hwnd, SetManualExposureAndBrightness);
  ASSERT_TRUE(HasManualExposureAndBrightness(0));
  InDialog(hwnd, [](capture::SourceDialog* d) {
    // Found by object name, so this lookup does not depend on the visible text, which is checked
    // separately.
    auto* button = d->findChild<QPushButton*>("restoreDefaults");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Restore Defaults");
    EXPECT_NE(button->focusPolicy() & Qt::TabFocus, 0) << "reached with Tab";
    button->click();
  });
  EXPECT_TRUE(AtDefaults(0));
  // The serial number appears in the section heading, so its absence means that the whole section
  // is gone and not just its values.
  EXPECT_EQ(ReadText(ConfigDir() + "/cameras.conf").find("A1"), std::string::npos);
  SendMessageA(hwnd, WM_CAP_DRIVER_DISCONNECT, 0, 0);
  ForgetLoaded();
  Connect(hwnd, 0);
  EXPECT_TRUE(AtDefaults(0));
}

TEST_F(KeptSettingsTest, ADamagedFileIsSetAsideWithOneLineAndTheCameraStarts) {
  ASSERT_EQ(UseCameras("0:usb=046d:0825,serial=A1"), 1);
  // The mkdir calls must succeed, so the test needs a configuration folder that does not exist
  // yet.
  ASSERT_EQ(::mkdir(std::getenv("XDG_CONFIG_HOME"), 0700), 0);
  ASSERT_EQ(::mkdir(ConfigDir().c_str(), 0700), 0);
  const std::string file = ConfigDir() + "/cameras.conf";
  WriteText(file, "[usb 046d:0825 serial A1]\nBrightness (0x00980900) = 20\n\x01\x02garbage\n");
  HWND hwnd = Make();
  const std::string log = Connect(hwnd, 0);
  EXPECT_EQ(log, "vistrel: the camera settings in " + file +
                     " are damaged (line 3: no \"=\"); set aside as " + file +
                     ".damaged, cameras start as they are\n");
  // The brightness of 20 on the good second line is not applied either: one damaged line rules out
  // the whole file.
  EXPECT_TRUE(AtDefaults(0));
  // The old content is still there under the new name, so a user can recover settings from it by
  // hand.
  EXPECT_NE(ReadText(file + ".damaged").find("garbage"), std::string::npos);
  // Settings made now are stored afresh.
  InDialog(hwnd, SetManualExposureAndBrightness);
  EXPECT_NE(ReadText(file).find("Brightness (0x00980900) = 20"), std::string::npos);
}

// A read-only configuration folder: what it holds is applied, and the failure
// to store is said once. Run as another user in a child process, since the
// superuser may write anywhere.
TEST_F(KeptSettingsTest, AReadOnlyFolderStillAppliesAndSaysOnceThatItCannotStore) {
  ASSERT_EQ(UseCameras("0:usb=046d:0825,serial=A1"), 1);
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  // The test's own folders, open to the other user on the way.
  ::chmod(config.substr(0, config.find_last_of('/')).c_str(), 0755);
  ASSERT_EQ(::mkdir(config.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(ConfigDir().c_str(), 0755), 0);
  WriteText(ConfigDir() + "/cameras.conf",
            "[usb 046d:0825 serial A1]\nBrightness (0x00980900) = 20\n");
  ASSERT_EQ(::chmod((ConfigDir() + "/cameras.conf").c_str(), 0644), 0);
  // Write permission is taken away after the file is in place, since the file could not be created
  // afterwards by an ordinary user.
  ASSERT_EQ(::chmod(ConfigDir().c_str(), 0555), 0);
  ASSERT_EQ(::chmod(config.c_str(), 0755), 0);
  // The log needs a folder of its own that the child can write to, as the configuration folder is
  // closed to it.
  testing_support::TempDir logDir;
  ::chmod(logDir.path().c_str(), 0777);
  const std::string logFile = logDir.file("log");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because a process that has given up the superuser's id may no
    // longer change its group. When the test does not run as superuser, the permissions already
    // bind it and nothing is changed.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // The child reports through its exit status, a different number for each step that fails,
    // because a failed assertion in it would not reach the parent. It leaves with _exit so that
    // the parent's exit handlers do not run twice.
    if (log < 0) ::_exit(11);
    ::dup2(log, 2);
    capture::CaptureSource source;
    capture::ResetSourceScan();
    if (!capture::FindCaptureSource(0, &source)) ::_exit(12);
    std::unique_ptr<capture::Camera> camera = capture::OpenCamera(source);
    if (!camera) ::_exit(13);
    const std::string identity = capture::CameraIdentity(source);
    capture::ApplyKeptSettings(*camera, identity);
    if (Control(0, V4L2_CID_BRIGHTNESS) != 20) ::_exit(14);
    ControlInfo contrast;
    contrast.id = V4L2_CID_CONTRAST;
    contrast.name = "Contrast";
    contrast.value = 40;
    // Two attempts to store, both bound to fail. The exact comparison of the log at the end shows
    // that the second one adds no line.
    for (int i = 0; i < 2; ++i)
      capture::KeepDialogSettings(identity, "cam", {contrast}, capture::FormatOption{}, false);
    // Kept for the rest of the run all the same.
    if (capture::SettingsStore::Get().Find(identity).controls.size() != 2) ::_exit(15);
    ::_exit(0);
  }
  int status = 0;
  // Waits for the child to end, so the log is complete when it is read.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(ConfigDir().c_str(), 0755);
  // A child killed by a signal has no exit status to compare, so this is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadText(logFile), "vistrel: cannot store the camera settings in " + ConfigDir() +
                                   "/cameras.conf: Permission denied; they last until the "
                                   "program ends\n");
}

// The red error text reads as an alert with its text, and appears afresh
// with each error (screen readers announce an alert as it appears).
TEST_F(KeptSettingsTest, ErrorTextReadsAsAnAlertThatAppearsWithEachError) {
  ASSERT_EQ(UseCameras("0:usb=046d:0825,serial=A1"), 1);
  HWND hwnd = Make();
  Connect(hwnd, 0);
  InDialog(
      hwnd,
      [](capture::SourceDialog* d) {
        auto* error = d->findChild<QLabel*>("error");
        ASSERT_NE(error, nullptr);
        // A label counts as visible only when its window is shown, so without this the next check
        // would pass whatever the label's own state.
        d->show();
        EXPECT_FALSE(error->isVisible());
        UseCameras("");  // the device goes away under the open dialog
        int shown = 0;
        struct Watch : QObject {
          int* count;
          explicit Watch(int* c) : count(c) {}
          bool eventFilter(QObject*, QEvent* e) override {
            // Returning false lets the event go on to the label, so watching does not change what
            // happens.
            if (e->type() == QEvent::Show) ++*count;
            return false;
          }
        } watch(&shown);
        error->installEventFilter(&watch);
        // With the device gone both changes fail, giving two errors in a row, the first for
        // Brightness and the second for Contrast.
        qobject_cast<QSpinBox*>(d->valueBox(V4L2_CID_BRIGHTNESS))->setValue(5);
        qobject_cast<QSpinBox*>(d->valueBox(V4L2_CID_CONTRAST))->setValue(5);
        error->removeEventFilter(&watch);
        // A label that stayed visible while its text changed would get one show event. Two mean
        // that it was hidden and shown again in between.
        EXPECT_EQ(shown, 2) << "shown afresh for the second error";
        EXPECT_TRUE(d->errorText().contains("Contrast")) << d->errorText().toStdString();
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(error);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::AlertMessage);
        EXPECT_EQ(iface->text(QAccessible::Name), d->errorText());
      },
      false);
}

}  // namespace
