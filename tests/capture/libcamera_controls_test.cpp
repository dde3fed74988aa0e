// libcamera's controls as the camera's V4L2 controls: the conversions
// between the scales, the controls of a libcamera node as the Source dialog
// shows them, and kept settings crossing between the camera's V4L2 device
// and its libcamera node.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>

#include <linux/videodev2.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "kept_settings.h"
#include "libcamera_controls.h"
#include "source_dialog.h"

namespace {

using capture::ControlInfo;
using capture::FindLibcameraControl;
using capture::KeptControl;

// Only the type, range and default are filled in; Prop and V4l2 build on this and may replace the
// integer type afterwards.
ControlInfo Range(std::int64_t min, std::int64_t max, std::int64_t def) {
  ControlInfo c;
  c.type = V4L2_CTRL_TYPE_INTEGER;
  c.minimum = min;
  c.maximum = max;
  c.defaultValue = def;
  return c;
}

// ---- the scales ----

// The V4L2 ranges of our UVC test camera (tools/uvccam) and what PipeWire
// 0.3.65's libcamera source (libcamera 0.0.3) published for them in the test
// machine: its PropInfo ranges as minimum, maximum and default.
struct ScaleCase {
  const char* libcamera;
  ControlInfo v4l2;
  // What ToLibcamera must give for the V4L2 minimum, maximum and default, in that order.
  double min, max, def;
};

TEST(LibcameraScale, TheRangesLibcameraPublishesForTheTestCameraAndEveryStepBack) {
  // Exposure goes from units of 100 µs to µs, so 3 becomes 300. Elsewhere the default is pinned to
  // libcamera's neutral value and one slope serves both sides. Contrast 0..95 with default 32
  // moves 0.5 over 32 steps, 1/64 a step, so 95 gives 1 + 63/64 = 1.984375. Saturation 100 with
  // default 64 gives 100/64 = 1.5625.
  const ScaleCase cases[] = {
      {"ExposureTime", Range(3, 2047, 156), 300, 204700, 15600},
      {"Contrast", Range(0, 95, 32), 0.5, 1.984375, 1},
      {"AnalogueGain", Range(0, 100, 0), 1, 4, 1},
      {"Saturation", Range(0, 100, 64), 0, 1.5625, 1},
      {"Brightness", Range(-64, 64, 0), -1, 1, 0},
      // A default off the middle: libcamera narrows one side.
      {"Brightness", Range(0, 255, 128), -1, 127.0 / 128, 0},
      {"Contrast", Range(0, 255, 128), 0.5, 1.49609375, 1},
  };
  for (const ScaleCase& t : cases) {
    // Brightness and Contrast each stand in the table twice, so the trace needs the range as well
    // as the name to tell which case failed.
    SCOPED_TRACE(t.libcamera + std::string(" ") + std::to_string(t.v4l2.minimum) + ".." +
                 std::to_string(t.v4l2.maximum));
    const capture::LibcameraControl* lc = FindLibcameraControl(t.libcamera);
    ASSERT_NE(lc, nullptr);
    double got = 0;
    ASSERT_TRUE(capture::ToLibcamera(*lc, t.v4l2.minimum, t.v4l2, &got));
    EXPECT_NEAR(got, t.min, 1e-6);
    ASSERT_TRUE(capture::ToLibcamera(*lc, t.v4l2.maximum, t.v4l2, &got));
    EXPECT_NEAR(got, t.max, 1e-6);
    ASSERT_TRUE(capture::ToLibcamera(*lc, t.v4l2.defaultValue, t.v4l2, &got));
    EXPECT_NEAR(got, t.def, 1e-6);
    // Every V4L2 value comes back as itself, also through a float (as the
    // node carries it).
    for (std::int64_t v = t.v4l2.minimum; v <= t.v4l2.maximum; ++v) {
      ASSERT_TRUE(capture::ToLibcamera(*lc, v, t.v4l2, &got));
      std::int64_t back = 0;
      // The float is often not exact, so the way back has to round to the nearest step. Gain 1 of
      // 0..100 is 1.03, which a float holds slightly too low; cutting off the fraction would give
      // 0.
      ASSERT_TRUE(capture::ToV4l2(*lc, static_cast<float>(got), t.v4l2, &back));
      // An assertion, so a broken scale stops at its first wrong step instead of reporting up to
      // two thousand of them.
      ASSERT_EQ(back, v);
    }
  }
}

TEST(LibcameraScale, AutoExposureIsOnOrOffAndRangesWithoutAWayAreRefused) {
  const capture::LibcameraControl& ae = *FindLibcameraControl("AeEnable");
  // An empty ControlInfo is enough here: auto exposure is converted by its mode alone, without a
  // range.
  const ControlInfo none;
  // What counts is whether the exposure time is automatic. Shutter priority fixes the time and so
  // is off; aperture priority leaves the time to the camera and so is on.
  const std::map<std::int64_t, double> on = {{V4L2_EXPOSURE_AUTO, 1},
                                             {V4L2_EXPOSURE_MANUAL, 0},
                                             {V4L2_EXPOSURE_SHUTTER_PRIORITY, 0},
                                             {V4L2_EXPOSURE_APERTURE_PRIORITY, 1}};
  for (const auto& [mode, want] : on) {
    // Starts at a value that is neither on nor off, so an output left unwritten fails the
    // comparison.
    double got = -1;
    ASSERT_TRUE(capture::ToLibcamera(ae, mode, none, &got));
    EXPECT_EQ(got, want) << "exposure_auto " << mode;
  }
  // Four modes fold into two, so this way back is no exact inverse: V4L2_EXPOSURE_AUTO becomes 1,
  // and 1 comes back as aperture priority.
  std::int64_t v = 0;
  ASSERT_TRUE(capture::ToV4l2(ae, 1, none, &v));
  EXPECT_EQ(v, V4L2_EXPOSURE_APERTURE_PRIORITY);
  ASSERT_TRUE(capture::ToV4l2(ae, 0, none, &v));
  EXPECT_EQ(v, V4L2_EXPOSURE_MANUAL);

  double lc = 0;
  // Each range lacks the distance a slope is worked out from: 5..5 has no width, Saturation's
  // default sits on its minimum, and Contrast's default sits on its maximum. Sharpness is refused
  // although its default lies inside the range, so there the control itself has no conversion.
  EXPECT_FALSE(capture::ToLibcamera(*FindLibcameraControl("Brightness"), 5, Range(5, 5, 5), &lc));
  EXPECT_FALSE(capture::ToLibcamera(*FindLibcameraControl("Saturation"), 5, Range(5, 9, 5), &lc));
  EXPECT_FALSE(capture::ToV4l2(*FindLibcameraControl("Contrast"), 1, Range(0, 9, 9), &v));
  EXPECT_FALSE(capture::ToV4l2(*FindLibcameraControl("Sharpness"), 1, Range(0, 9, 4), &v));
}

// A space goes before each inner capital but not before the first letter, so a single word such as
// Lux stays as it is.
TEST(LibcameraWords, NamesTheTableDoesNotKnowReadAsWords) {
  EXPECT_EQ(capture::LibcameraWords("AeMeteringMode"), "Ae Metering Mode");
  EXPECT_EQ(capture::LibcameraWords("FrameDurationLimits"), "Frame Duration Limits");
  EXPECT_EQ(capture::LibcameraWords("Lux"), "Lux");
}

// ---- a libcamera node's controls ----

// A source of controls held in a table; Set records what it was given.
class TableSource : public capture::ControlSource {
 public:
  // The table is taken by value, so every source works on its own copy, and a Set here changes
  // neither the caller's list nor another source.
  explicit TableSource(std::vector<ControlInfo> controls) : controls_(std::move(controls)) {}
  std::vector<ControlInfo> Query() override { return controls_; }
  // Looks the control up by id and updates just its value and whether that is known; name, range
  // and type stay as the caller has them. An id not in the table gives false and leaves the
  // control alone.
  bool Refresh(ControlInfo& control) override {
    for (const ControlInfo& c : controls_)
      if (c.id == control.id) {
        control.value = c.value;
        control.valueUnknown = c.valueUnknown;
        return true;
      }
    return false;
  }
  bool Set(const ControlInfo& control, std::int64_t value) override {
    for (ControlInfo& c : controls_)
      if (c.id == control.id) {
        // Uses the decimals of the control passed in, not those of the table's row, so a caller
        // may send a finer value than the row lists. 25 with two decimals is recorded as 0.25.
        sets[control.name] = static_cast<double>(value) / std::pow(10.0, control.decimals);
        // valueUnknown is left as it was: a row made by Prop still counts as unknown after a Set,
        // as with a node that never reports values.
        c.value = value;
        return true;
      }
    errno = EINVAL;
    return false;
  }
  // No change events come from this source, so whatever the tests see change was set through the
  // source or the dialog.
  bool Follow(std::vector<ControlInfo>*, std::function<void(int)>) override { return false; }
  void Unfollow() override {}

  std::map<std::string, double> sets;  // by name, in real units

 private:
  std::vector<ControlInfo> controls_;
};

// min, max and def are whole numbers scaled by 10^decimals: 50 with two decimals means 0.5.
ControlInfo Prop(std::uint32_t key, const char* name, std::uint32_t type, std::int64_t min,
                 std::int64_t max, std::int64_t def, int decimals) {
  ControlInfo c = Range(min, max, def);
  c.id = key;
  c.name = name;
  c.type = type;
  c.decimals = decimals;
  c.value = def;
  c.valueUnknown = true;  // the node tells no values
  return c;
}

// The node's properties as the program reads PipeWire 0.3.65's PropInfo of
// the test camera (its reals in hundredths), in the node's order.
std::vector<ControlInfo> TestCameraNode() {
  // Hundredths round the real limits: Contrast's 1.984375 is listed as 198 and Saturation's 1.5625
  // as 156. The expected lists further down follow this order, and the keys reappear in ids such
  // as kLc + 10.
  return {
      Prop(7, "ExposureTime", V4L2_CTRL_TYPE_INTEGER, 300, 204700, 15600, 0),
      Prop(1, "AeEnable", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 0),
      Prop(10, "Contrast", V4L2_CTRL_TYPE_INTEGER, 50, 198, 100, 2),
      Prop(8, "AnalogueGain", V4L2_CTRL_TYPE_INTEGER, 100, 400, 100, 2),
      Prop(17, "Saturation", V4L2_CTRL_TYPE_INTEGER, 0, 156, 100, 2),
      Prop(9, "Brightness", V4L2_CTRL_TYPE_INTEGER, -100, 100, 0, 2),
      Prop(42, "AeMeteringMode", V4L2_CTRL_TYPE_INTEGER, 0, 3, 0, 0),
  };
}

ControlInfo V4l2(std::uint32_t id, const char* name, std::int64_t min, std::int64_t max,
                 std::int64_t def, std::int64_t value) {
  ControlInfo c = Range(min, max, def);
  c.id = id;
  c.name = name;
  c.value = value;
  // Auto exposure is a menu with two of the four modes. Its items start at 1 even where the range
  // passed in starts at 0.
  if (id == V4L2_CID_EXPOSURE_AUTO) {
    c.type = V4L2_CTRL_TYPE_MENU;
    c.menu = {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}};
  }
  return c;
}

// The test camera's device as uvcvideo gives it, its values off the defaults.
std::vector<ControlInfo> TestCameraDevice() {
  // The order differs from the node's on purpose for the checks: it shows whose order a merged
  // list follows.
  return {
      V4l2(V4L2_CID_BRIGHTNESS, "Brightness", -64, 64, 0, 20),
      V4l2(V4L2_CID_CONTRAST, "Contrast", 0, 95, 32, 40),
      V4l2(V4L2_CID_SATURATION, "Saturation", 0, 100, 64, 64),
      V4l2(V4L2_CID_GAIN, "Gain", 0, 100, 0, 10),
      V4l2(V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", 0, 3, 3, 3),
      V4l2(V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", 3, 2047, 156, 250),
  };
}

struct Shown {
  std::string name;
  std::uint32_t id;
  // The value is compared only when unknown is false; for an unknown control it is a filler.
  std::int64_t min, max, value;
  bool unknown;
};

void ExpectShown(const std::vector<ControlInfo>& got, const std::vector<Shown>& want) {
  // Guards the indexing below: with lists of different length the function returns here.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].id, want[i].id);
    EXPECT_EQ(got[i].minimum, want[i].min);
    EXPECT_EQ(got[i].maximum, want[i].max);
    EXPECT_EQ(got[i].valueUnknown, want[i].unknown);
    if (!want[i].unknown) {
      EXPECT_EQ(got[i].value, want[i].value);
    }
  }
}

// Added to a node's key to form the id of a known control that stays in libcamera's scale. It
// keeps such a value apart from one in V4L2's scale, so that kept settings can tell -50 hundredths
// from -50 steps.
constexpr std::uint32_t kLc = capture::kLibcameraKeyBase;

TEST(LibcameraControlSource, WithTheDeviceTheV4l2ControlsAndTheCamerasValues) {
  capture::LibcameraControlSource source(std::make_unique<TableSource>(TestCameraNode()),
                                         std::make_unique<TableSource>(TestCameraDevice()),
                                         "with device");
  const std::vector<ControlInfo> controls = source.Query();
  // The order is the node's; names, ids, ranges and values come from the device. Auto Exposure
  // starts at 1, its first menu item, where the device's range says 0. Ae Metering Mode has no
  // V4L2 counterpart, so it keeps its bare key and an unknown value.
  ExpectShown(controls,
              {
                  {"Exposure Time, Absolute", V4L2_CID_EXPOSURE_ABSOLUTE, 3, 2047, 250, false},
                  {"Auto Exposure", V4L2_CID_EXPOSURE_AUTO, 1, 3, 3, false},
                  {"Contrast", V4L2_CID_CONTRAST, 0, 95, 40, false},
                  {"Gain", V4L2_CID_GAIN, 0, 100, 10, false},
                  {"Saturation", V4L2_CID_SATURATION, 0, 100, 64, false},
                  {"Brightness", V4L2_CID_BRIGHTNESS, -64, 64, 20, false},
                  {"Ae Metering Mode", 42, 0, 3, 0, true},
              });
  EXPECT_EQ(controls[1].type, static_cast<std::uint32_t>(V4L2_CTRL_TYPE_MENU));
  EXPECT_EQ(controls[1].menu.size(), 2u);
}

TEST(LibcameraControlSource, WithoutTheDeviceUnknownValuesUntilSetAndLibcamerasScaleWhereNeeded) {
  auto node = std::make_unique<TableSource>(TestCameraNode());
  // The source takes over the node, so this pointer is taken before the move and is good only
  // while the source lives.
  TableSource* n = node.get();
  capture::LibcameraControlSource source(std::move(node), nullptr, "sandboxed");
  std::vector<ControlInfo> controls = source.Query();
  // Exposure and auto exposure need no V4L2 range; the others stay in
  // libcamera's scale (hundredths), under their own ids.
  ExpectShown(controls,
              {
                  {"Exposure Time, Absolute", V4L2_CID_EXPOSURE_ABSOLUTE, 3, 2047, 0, true},
                  {"Auto Exposure", V4L2_CID_EXPOSURE_AUTO, 1, 3, 0, true},
                  {"Contrast", kLc + 10, 50, 198, 0, true},
                  {"Gain", kLc + 8, 100, 400, 0, true},
                  {"Saturation", kLc + 17, 0, 156, 0, true},
                  {"Brightness", kLc + 9, -100, 100, 0, true},
                  {"Ae Metering Mode", 42, 0, 3, 0, true},
              });
  // The node's default of 15600 µs in V4L2's units of 100 µs.
  EXPECT_EQ(controls[0].defaultValue, 156);
  EXPECT_EQ(controls[1].defaultValue, V4L2_EXPOSURE_APERTURE_PRIORITY);

  // 400 units of 100 µs reach the node as 40000 µs, and manual mode as AeEnable 0. Brightness is
  // already in hundredths here, so 25 arrives as 0.25 without a conversion.
  ASSERT_TRUE(source.Set(controls[0], 400));
  ASSERT_TRUE(source.Set(controls[1], V4L2_EXPOSURE_MANUAL));
  ASSERT_TRUE(source.Set(controls[5], 25));
  EXPECT_EQ(n->sets["ExposureTime"], 40000);
  EXPECT_EQ(n->sets["AeEnable"], 0);
  EXPECT_NEAR(n->sets["Brightness"], 0.25, 1e-9);
  // What was set is shown, also by another source of the same camera (the
  // dialog opened again); the others stay unknown.
  capture::LibcameraControlSource again(std::make_unique<TableSource>(TestCameraNode()), nullptr,
                                        "sandboxed");
  // The second node is a fresh table that reports every value as unknown, so the 400 can only come
  // from what was remembered under the shared name "sandboxed". The other tests use names of their
  // own to stay apart.
  controls = again.Query();
  EXPECT_EQ(controls[0].value, 400);
  EXPECT_FALSE(controls[0].valueUnknown);
  EXPECT_EQ(controls[1].value, V4L2_EXPOSURE_MANUAL);
  EXPECT_EQ(controls[5].value, 25);
  EXPECT_TRUE(controls[2].valueUnknown);
}

TEST(LibcameraControlSource, EveryV4l2StepReachesTheNodeAsItself) {
  // A wide range whose steps are finer than the node's hundredths.
  std::vector<ControlInfo> device = {V4l2(V4L2_CID_BRIGHTNESS, "Brightness", 0, 255, 128, 128)};
  // 256 steps meet 200 hundredths, so rounding to the listed decimals would merge some: 130 and
  // 131 are 2/128 and 3/128, both 0.02. The source has to send more decimals than the node lists.
  auto node = std::make_unique<TableSource>(
      std::vector<ControlInfo>{Prop(9, "Brightness", V4L2_CTRL_TYPE_INTEGER, -100, 99, 0, 2)});
  TableSource* n = node.get();
  capture::LibcameraControlSource source(std::move(node), std::make_unique<TableSource>(device),
                                         "wide");
  const ControlInfo c = source.Query().at(0);
  for (std::int64_t v = 0; v <= 255; ++v) {
    ASSERT_TRUE(source.Set(c, v));
    std::int64_t back = 0;
    ASSERT_TRUE(capture::ToV4l2(*FindLibcameraControl("Brightness"),
                                static_cast<float>(n->sets["Brightness"]), device[0], &back));
    ASSERT_EQ(back, v);
  }
}

TEST(LibcameraControlSource, TheDialogShowsUnknownValuesAsUnknownAndAnyChoiceSetsThem) {
  auto node = std::make_unique<TableSource>(TestCameraNode());
  TableSource* n = node.get();
  capture::LibcameraControlSource source(std::move(node), nullptr, "dialog");
  capture::SourceDialog dialog(source, {}, {}, {}, capture::SourceDialog::kControlsPage);
  auto* exposure = qobject_cast<QSpinBox*>(dialog.valueBox(V4L2_CID_EXPOSURE_ABSOLUTE));
  auto* ae = qobject_cast<QComboBox*>(dialog.controlWidget(V4L2_CID_EXPOSURE_AUTO));
  // Looked up by the libcamera id because there is no device to give a V4L2 range; having
  // decimals, it gets a QDoubleSpinBox.
  auto* brightness = qobject_cast<QDoubleSpinBox*>(dialog.valueBox(kLc + 9));
  ASSERT_TRUE(exposure && ae && brightness);
  EXPECT_EQ(exposure->text(), "?");
  EXPECT_EQ(brightness->text(), "?");
  EXPECT_EQ(ae->currentIndex(), -1);
  // The default chosen is set: the camera's value was not known to be it.
  emit ae->activated(ae->findData(QVariant::fromValue<qlonglong>(V4L2_EXPOSURE_APERTURE_PRIORITY)));
  EXPECT_EQ(n->sets["AeEnable"], 1);
  EXPECT_EQ(ae->currentText(), "Aperture Priority Mode");
  // The box's minimum is an extra place below the range that stands for "?", so one above it is 3,
  // sent as 300 µs.
  exposure->setValue(exposure->minimum() + 1);  // from "?" to the range's first
  EXPECT_EQ(n->sets["ExposureTime"], 300);
  EXPECT_EQ(exposure->text(), "3");
  brightness->setValue(0);
  // The value set is 0, and reading a missing name with [] would also give 0; count tells whether
  // anything was sent.
  EXPECT_EQ(n->sets.count("Brightness"), 1u);
  EXPECT_EQ(brightness->text(), "0.00");
}

TEST(LibcameraControlSource, AnUnknownSwitchIsNeitherOnNorOffUntilClicked) {
  ControlInfo awb = Prop(12, "AwbEnable", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 0);
  auto node = std::make_unique<TableSource>(std::vector<ControlInfo>{awb});
  TableSource* n = node.get();
  capture::LibcameraControlSource source(std::move(node), nullptr, "switch");
  capture::SourceDialog dialog(source, {}, {}, {}, capture::SourceDialog::kControlsPage);
  // A plain switch needs no V4L2 range, so it gets its V4L2 id even without the device.
  auto* box = qobject_cast<QCheckBox*>(dialog.controlWidget(V4L2_CID_AUTO_WHITE_BALANCE));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
  box->click();
  EXPECT_EQ(n->sets["AwbEnable"], 1);
  EXPECT_EQ(box->checkState(), Qt::Checked);
  box->click();
  EXPECT_EQ(n->sets["AwbEnable"], 0);
  EXPECT_EQ(box->checkState(), Qt::Unchecked);
}

// ---- kept settings crossing ----

// A section kept through the camera's V4L2 device, as the file holds it.
std::vector<KeptControl> KeptThroughV4l2() {
  capture::SettingsTable table;
  std::string error;
  EXPECT_TRUE(
      capture::ParseSettings("[usb 1209:0001 serial 1]\n"
                             "Auto Exposure (0x009a0901) = 1\n"
                             "Exposure Time, Absolute (0x009a0902) = 400\n"
                             "Brightness (0x00980900) = 32\n"
                             "Saturation (0x00980902) = 100\n",
                             &table, &error))
      << error;
  // The key is the section's heading without its brackets.
  return table["usb 1209:0001 serial 1"].controls;
}

TEST(KeptAcrossWays, KeptThroughTheDeviceAppliedThroughTheLibcameraNode) {
  auto node = std::make_unique<TableSource>(TestCameraNode());
  TableSource* n = node.get();
  capture::LibcameraControlSource source(
      std::move(node), std::make_unique<TableSource>(TestCameraDevice()), "kept with device");
  // All four cross, as the device supplies the ranges: manual mode gives 0, 400 gives 40000,
  // Brightness 32 of 64 gives 0.5 and Saturation 100/64 gives 1.5625.
  EXPECT_EQ(capture::ApplyKeptControls(source, KeptThroughV4l2(), "cam"), 4);
  EXPECT_EQ(n->sets["AeEnable"], 0);
  EXPECT_EQ(n->sets["ExposureTime"], 40000);
  EXPECT_NEAR(n->sets["Brightness"], 0.5, 1e-6);
  EXPECT_NEAR(n->sets["Saturation"], 1.5625, 1e-6);
}

TEST(KeptAcrossWays, WithoutTheDeviceWhatNeedsNoRangeCrosses) {
  auto node = std::make_unique<TableSource>(TestCameraNode());
  TableSource* n = node.get();
  capture::LibcameraControlSource source(std::move(node), nullptr, "kept without device");
  // Exposure time and auto exposure convert without a range. Brightness and Saturation were kept
  // in V4L2 steps, which mean nothing without the device's range, so they are left out rather than
  // guessed.
  EXPECT_EQ(capture::ApplyKeptControls(source, KeptThroughV4l2(), "cam"), 2);
  EXPECT_EQ(n->sets["AeEnable"], 0);
  EXPECT_EQ(n->sets["ExposureTime"], 40000);
  EXPECT_EQ(n->sets.count("Brightness"), 0u);
}

TEST(KeptAcrossWays, KeptThroughTheNodeAppliedThroughTheDevice) {
  // Kept through the node in a sandbox (libcamera's scale) and with the
  // device at hand (V4L2's), then the camera reached through its device.
  const std::vector<KeptControl> kept = {
      {kLc + 9, -50, "Brightness"},  // -0.5
      {kLc + 10, 150, "Contrast"},   // 1.5
      {V4L2_CID_EXPOSURE_AUTO, 1, "Auto Exposure"},
      {V4L2_CID_EXPOSURE_ABSOLUTE, 200, "Exposure Time, Absolute"},
  };
  // The device is used directly, with no LibcameraControlSource around it, so the conversion from
  // libcamera's scale has to happen in ApplyKeptControls.
  TableSource device(TestCameraDevice());
  EXPECT_EQ(capture::ApplyKeptControls(device, kept, "cam"), 4);
  // -0.5 of 64 steps is -32. Contrast 1.5 lies 0.5 above neutral, 32 steps of 1/64 over the
  // default 32, hence 64. The exposure time was kept under its V4L2 id and passes unchanged.
  EXPECT_EQ(device.sets["Brightness"], -32);
  EXPECT_EQ(device.sets["Contrast"], 64);
  EXPECT_EQ(device.sets["Exposure Time, Absolute"], 200);
}

}  // namespace
