// The driver list from V4L2 devices and PipeWire camera nodes, and the way
// cameras are reached.
#include "capture_sources.h"

#include <gtest/gtest.h>

#include "camera_identity.h"
#include "camera_names.h"
#include "snapshot.h"

#include <linux/videodev2.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using capture::CaptureSource;
using capture::CaptureWay;
using capture::DeviceInfo;
using capture::PipeWireCamera;

// Sets the path and card and leaves the name and offered formats at their defaults. Cases built
// from it expect the card text in the list, so a device without a name is listed by its card.
DeviceInfo Device(int number, const std::string& card) {
  DeviceInfo d;
  d.path = "/dev/video" + std::to_string(number);
  d.card = card;
  return d;
}

// The default for |wraps| leaves v4l2Path empty, which marks a node tied to no device; the merge
// cases expect such nodes after those with a device number.
PipeWireCamera Node(const std::string& description, std::uint64_t serial,
                    const std::string& wraps = "") {
  PipeWireCamera n;
  n.description = description;
  n.serial = serial;
  n.v4l2Path = wraps;
  return n;
}

// A node of PipeWire's libcamera source; |device|: the V4L2 device its
// camera ID names, if any.
PipeWireCamera LibcameraNode(const std::string& description, std::uint64_t serial,
                             const std::string& device = "") {
  // The link to the device goes into cameraDevice, while v4l2Path stays empty from Node(). The
  // merge treats the two differently: a node with v4l2Path wins over one that has the same path in
  // cameraDevice.
  PipeWireCamera n = Node(description, serial);
  // The same ID for all nodes built here, so what tells them apart in the merge cases is the
  // device path, name and serial. The doubled backslash is one character in the string.
  n.libcameraId = "\\_SB_.PCI0.S30_-1:1.0-1234:5678";
  n.cameraDevice = device;
  return n;
}

// A device with what the scan says of it.
DeviceInfo Described(int number, const std::string& name, std::vector<std::uint32_t> offered,
                     const std::string& function = "", bool showable = true) {
  // The card differs from the name on purpose: a list that took the card would show "Cam: cut"
  // instead of "Cam" and fail the comparison.
  DeviceInfo d = Device(number, name + ": cut");
  d.name = name;
  d.offered = std::move(offered);
  d.function = function;
  d.showable = showable;
  return d;
}

// The formats decide the kind of a function: grey alone counts as infrared, Z16 alone as depth,
// YUYV or MJPEG as colour unless the name says otherwise.
constexpr std::uint32_t kYuyv = V4L2_PIX_FMT_YUYV, kGrey = V4L2_PIX_FMT_GREY,
                        kMjpg = V4L2_PIX_FMT_MJPEG, kH264 = V4L2_PIX_FMT_H264,
                        kZ16 = V4L2_PIX_FMT_Z16;

// Real cameras' functions: colour cameras first, sensors said as such, no two
// names alike, one entry for a camera whose second interface shows nothing.
TEST(CaptureSources, ColourCamerasFirstEachNamedOnce) {
  // The function strings in the rows are USB interface names: "1-1:1.2" is bus 1, port 1,
  // configuration 1, interface 2. Equal strings mean two video devices of one interface, which is
  // what lets the H.264 one be folded into its neighbour.
  struct Case {
    const char* what;
    std::vector<DeviceInfo> devices;
    std::vector<PipeWireCamera> nodes;
    std::vector<std::string> listed;
  };
  // A suffix appears where the name does not tell enough. "Integrated IR Camera" already differs
  // and stays as it is, but two devices named "Integrated Webcam" become "Integrated Webcam" and
  // "Integrated Webcam (infrared)", and two colour cameras named "Cam" become "Cam" and "Cam (2)".
  // The depth camera that also offers MJPEG would pass for colour by its formats, so there its
  // name has to put it second.
  const Case cases[] = {
      {"an infrared camera listed first (a laptop's face-login camera)",
       {Described(0, "Integrated IR Camera", {kGrey}, "1-1:1.2"),
        Described(2, "Integrated Camera", {kMjpg, kYuyv}, "1-1:1.0")},
       {},
       {"Integrated Camera", "Integrated IR Camera"}},
      {"two functions of one name: the greyscale one says it is infrared",
       {Described(0, "Integrated Webcam", {kMjpg, kYuyv}, "1-1:1.0"),
        Described(2, "Integrated Webcam", {kGrey}, "1-1:1.2")},
       {},
       {"Integrated Webcam", "Integrated Webcam (infrared)"}},
      {"a depth function first, named so, with a colour format beside its depth",
       {Described(0, "Pika Depth Camera", {kGrey, kMjpg}, "2-1:1.0"),
        Described(2, "Pika RGB Camera", {kYuyv}, "2-1:1.2")},
       {},
       {"Pika RGB Camera", "Pika Depth Camera"}},
      {"a 16-bit depth format alone", {Described(0, "Cam", {kZ16})}, {}, {"Cam (depth)"}},
      {"an H.264-only interface beside its function's other: one entry",
       {Described(0, "H264 USB Camera", {kMjpg, kYuyv}, "1-1:1.0"),
        Described(2, "H264 USB Camera", {kH264}, "1-1:1.0", false)},
       {},
       {"H264 USB Camera"}},
      {"a camera with nothing to show stays listed",
       {Described(0, "H264 Only", {kH264}, "1-1:1.0", false)}, {}, {"H264 Only"}},
      {"two colour cameras alike", {Described(0, "Cam", {kYuyv}), Described(2, "Cam", {kYuyv})},
       {}, {"Cam", "Cam (2)"}},
      {"a node wrapping the infrared device goes after the colour one",
       {Described(0, "IR Cam", {kGrey}), Described(2, "Cam", {kYuyv})},
       {Node("IR Cam (V4L2)", 30, "/dev/video0"), Node("Cam (V4L2)", 31, "/dev/video2")},
       {"Cam (V4L2)", "IR Cam (V4L2)"}},
  };
  // Whole vectors are compared, so a wrong order, an extra entry and a wrong suffix all fail, and
  // the row's text says which case it was.
  for (const Case& c : cases) {
    std::vector<std::string> listed;
    for (const CaptureSource& s : capture::MergeCaptureSources(c.devices, c.nodes))
      listed.push_back(s.name);
    EXPECT_EQ(listed, c.listed) << c.what;
  }
}

TEST(CameraNames, AsTheMakerGivesThem) {
  using capture::UsbCameraNames;
  const struct {
    const char* what;
    // Filled in the order: vendor ID, product ID, product string, function string, hardware
    // database name, number of functions. The last value matters: with 1 the product string wins
    // over the function's own, with 2 the function's string is used.
    UsbCameraNames usb;
    // V4L2 keeps a card in 32 bytes with its closing zero, so long ones here stop at 31
    // characters, as in "Integrated Camera: Integrated I". A function name can be read from the
    // card only when it was not cut, as in "Cam: Side Cam".
    const char* card;
    const char* name;
  } kCases[] = {
      {"the product string, not the cut card",
       {"291a", "3369", "Anker PowerConf C200", "Anker PowerConf C200", "", 1},
       "Anker PowerConf C200: Anker Pow", "Anker PowerConf C200"},
      {"a function of its own name in a device of two",
       {"04f2", "b6d0", "Integrated Camera", "Integrated IR Camera", "", 2},
       "Integrated Camera: Integrated I", "Integrated IR Camera"},
      {"the colour function of that device",
       {"04f2", "b6d0", "Integrated Camera", "Integrated Camera", "", 2},
       "Integrated Camera: Integrated C", "Integrated Camera"},
      {"one function: the product, whatever its function says",
       {"0c45", "6723", "Integrated_Webcam_HD", "Integrated Webcam", "", 1},
       "Integrated_Webcam_HD: Integrate", "Integrated_Webcam_HD"},
      {"no product string: the hardware database",
       {"046d", "0825", "", "", "Webcam C270", 1}, "UVC Camera (046d:0825)", "Webcam C270"},
      {"no product string, unknown ids", {"1234", "5678", "", "", "", 1},
       "UVC Camera (1234:5678)", "UVC Camera (1234:5678)"},
      {"a line break and blanks at the end", {"2207", "0016", "UVC: KAADAS MJPG Carmera\n", "", "", 1},
       "", "UVC: KAADAS MJPG Carmera"},
      {"blanks and a colon at the end, runs of blanks",
       {"32e4", "9415", "HD  video  ", "", "", 1}, "HD video  : HD video  ", "HD video"},
      {"the function from a whole card when sysfs has none",
       {"1234", "5678", "Cam", "", "", 2}, "Cam: Side Cam", "Side Cam"},
  };
  for (const auto& k : kCases)
    EXPECT_EQ(capture::UsbCameraName(k.usb, k.card), k.name) << k.what;
  // Both ends are trimmed and the inner run becomes one blank. The line break comes after the
  // colon, so the colon is at the end only once the break is gone.
  EXPECT_EQ(capture::CleanCameraName(" \tTwo  Blanks:\n"), "Two Blanks");
}

TEST(CaptureSources, MergedList) {
  struct Case {
    const char* name;
    std::vector<DeviceInfo> devices;
    std::vector<PipeWireCamera> nodes;  // in object.serial order
    std::vector<std::string> listed;
  };
  // In the ordering case the nodes for video4 and video0 have no matching device in the list, yet
  // they take their places by number: 0, 2, 4, 6, then "Other" with none. The Probe pair comes in
  // both serial orders to show that the V4L2 node wins by its kind and not by being first.
  // Collapsing blanks is for libcamera nodes alone; "Two  Blanks" from another node keeps both.
  const Case cases[] = {
      {"V4L2 only", {Device(0, "Cam A"), Device(2, "Cam B")}, {}, {"Cam A", "Cam B"}},
      {"PipeWire only", {}, {Node("Virtual", 35), Node("Laptop", 40)}, {"Virtual", "Laptop"}},
      {"a node wraps a device: listed once, as the node",
       {Device(0, "Cam A"), Device(2, "Cam B")},
       {Node("Cam B (PipeWire)", 31, "/dev/video2"), Node("Libcamera", 50)},
       {"Cam A", "Cam B (PipeWire)", "Libcamera"}},
      {"wrapping nodes and devices by device number, then the other nodes",
       {Device(2, "Two"), Device(6, "Six")},
       {Node("Other", 20), Node("Four", 30, "/dev/video4"), Node("Zero", 40, "/dev/video0")},
       {"Zero", "Two", "Four", "Six", "Other"}},
      {"nothing at all", {}, {}, {}},
      // One camera reaches PipeWire through its V4L2 and libcamera sources.
      {"V4L2 and libcamera nodes of one device: listed once, as the V4L2 node",
       {Device(0, "Probe")},
       {Node("Probe (V4L2)", 30, "/dev/video0"), LibcameraNode("Probe  usbr", 31, "/dev/video0")},
       {"Probe (V4L2)"}},
      {"the same, the libcamera node published first",
       {Device(0, "Probe")},
       {LibcameraNode("Probe  usbr", 30, "/dev/video0"), Node("Probe (V4L2)", 31, "/dev/video0")},
       {"Probe (V4L2)"}},
      {"the same without the devices (PipeWire alone)",
       {},
       {Node("Probe (V4L2)", 30, "/dev/video0"), LibcameraNode("Probe  usbr", 31, "/dev/video0")},
       {"Probe (V4L2)"}},
      {"a libcamera node alone: in its device's place, its name's blanks collapsed",
       {Device(0, "Cam A"), Device(2, "Probe"), Device(4, "Cam C")},
       {Node("Other", 20), LibcameraNode("  Probe  \t usbr ", 40, "/dev/video2")},
       {"Cam A", "Probe usbr", "Cam C", "Other"}},
      {"a libcamera node naming no device: listed beside",
       {Device(0, "Probe")},
       {Node("Probe (V4L2)", 30, "/dev/video0"), LibcameraNode("Laptop:  IPU6", 31)},
       {"Probe (V4L2)", "Laptop: IPU6"}},
      {"another camera's libcamera node: listed beside",
       {Device(0, "Probe"), Device(2, "Other")},
       {Node("Probe (V4L2)", 30, "/dev/video0"), LibcameraNode("Other  usbr", 31, "/dev/video2")},
       {"Probe (V4L2)", "Other usbr"}},
      {"blanks of other nodes stay", {}, {Node("Two  Blanks", 30)}, {"Two  Blanks"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> listed;
    for (const CaptureSource& s : capture::MergeCaptureSources(c.devices, c.nodes))
      listed.push_back(s.name);
    EXPECT_EQ(listed, c.listed) << c.name;
  }
  // The names above cannot tell whether an entry kept its node, so the entry itself is checked
  // here: it has to be marked as PipeWire and still carry the path it wraps.
  const auto merged =
      capture::MergeCaptureSources({Device(0, "Cam A")}, {Node("Wrapper", 1, "/dev/video0")});
  // An assertion and not an expectation, because the next lines read element 0, which an empty
  // list does not have.
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_TRUE(merged[0].pipewire);
  EXPECT_EQ(merged[0].node.v4l2Path, "/dev/video0");
  // A libcamera node in its device's place does not wrap it.
  const auto libcamera =
      capture::MergeCaptureSources({Device(0, "Cam A")}, {LibcameraNode("Cam", 1, "/dev/video0")});
  ASSERT_EQ(libcamera.size(), 1u);
  EXPECT_TRUE(libcamera[0].pipewire);
  // The merge must not copy the device's path into v4l2Path, even though the node has taken that
  // device's place; the link stays in cameraDevice alone.
  EXPECT_EQ(libcamera[0].node.v4l2Path, "");
  EXPECT_EQ(libcamera[0].node.cameraDevice, "/dev/video0");
}

TEST(CaptureSources, LibcameraIdsOfUsbInterfaces) {
  // The IDs under test carry vendor and product, so the other two strings stay empty.
  const capture::UsbIdentity probe{"1234", "5678", "", ""};
  const capture::UsbIdentity other{"1234", "9999", "", ""};
  struct Case {
    const char* id;
    const char* interfaceName;
    // A reference, so |probe| and |other| have to be declared before the table and outlive it.
    const capture::UsbIdentity& usb;
    bool names;
  };
  // The ID has no bus number, so the part of the interface name before the dash is left out:
  // "3-1.2:1.0" matches "-1.2:1.0". The refused rows are near misses in one piece each, such as
  // port 11 for port 1 or vendor 11234 for 1234, so the pieces have to be compared whole and not
  // searched for as text.
  const Case cases[] = {
      {"\\_SB_.PCI0.S30_-1:1.0-1234:5678", "1-1:1.0", probe, true},
      {"\\_SB_.PCI0.XHC_-1.2:1.0-1234:5678", "3-1.2:1.0", probe, true},  // behind a hub, bus 3
      {"/base/soc/usb-host@7e980000-1:1.0-1234:5678", "1-1:1.0", probe, true},
      {"\\_SB_.PCI0.S30_-1:1.0-1234:5678", "1-1:1.0", other, false},
      {"\\_SB_.PCI0.S30_-2:1.0-1234:5678", "1-1:1.0", probe, false},
      {"\\_SB_.PCI0.S30_-11:1.0-1234:5678", "1-1:1.0", probe, false},
      {"\\_SB_.PCI0.S30_-1:1.0-1234:5678", "1-1:1.2", probe, false},
      {"\\_SB_.PCI0.S30_-1:1.0-11234:5678", "1-1:1.0", probe, false},
      {"-1:1.0-1234:5678", "1-1:1.0", probe, false},  // no controller
      {"/base/soc/csi@7e801000/ov5647@36", "1-1:1.0", probe, false},
      {"", "1-1:1.0", probe, false},
      {"\\_SB_.PCI0.S30_-1:1.0-1234:5678", "", probe, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(capture::LibcameraIdNames(c.id, c.interfaceName, c.usb), c.names)
        << c.id << " and " << c.interfaceName << " of " << c.usb.vendor << ":" << c.usb.product;
}

TEST(CaptureSources, TheWayCamerasAreReached) {
  testing_support::TempDir dir;
  // The existence of this file stands for running in a sandbox; passing its path lets the test
  // play both situations wherever it runs.
  const std::string marker = dir.file("flatpak-info");
  struct Case {
    const char* env;  // null: unset
    bool sandboxed;
    CaptureWay way;
  };
  // A known value of the variable wins over the sandbox: "v4l2" with the marker present still
  // gives V4L2. Without a value the marker decides between the portal and the automatic way, and
  // outside a sandbox an unknown value counts as unset.
  const Case cases[] = {
      {nullptr, false, CaptureWay::kAuto},        {"v4l2", false, CaptureWay::kV4l2},
      {"pipewire", false, CaptureWay::kPipeWire}, {"portal", false, CaptureWay::kPortal},
      {nullptr, true, CaptureWay::kPortal},       {"v4l2", true, CaptureWay::kV4l2},
      {"bogus", false, CaptureWay::kAuto},
  };
  for (const Case& c : cases) {
    // The environment belongs to the whole process, so a row without a value has to clear what the
    // row before it set; otherwise the fifth row would still see "portal".
    if (c.env)
      ::setenv("VISTREL_CAPTURE", c.env, 1);
    else
      ::unsetenv("VISTREL_CAPTURE");
    // The marker also outlasts a row. It is removed for the last row, which follows two sandboxed
    // ones; where it does not exist yet, the failed removal does no harm.
    if (c.sandboxed)
      testing_support::WriteBytes(marker, {'x'});
    else
      std::remove(marker.c_str());
    // Called once per row in one process, so the answer has to follow the variable and the marker
    // at each call and cannot be remembered from the first.
    EXPECT_EQ(capture::SelectedCaptureWay(marker.c_str()), c.way)
        << (c.env ? c.env : "unset") << (c.sandboxed ? " in a sandbox" : "");
  }
  ::unsetenv("VISTREL_CAPTURE");
}

}  // namespace

// A picture lets a third of a second of frames by at the mode's own rate, and
// waits past the time they take: a slow mode still gives its picture.
TEST(SnapshotSettle, AThirdOfASecondOfFramesAtTheModesRate) {
  // Frames are a third of the rate, brought up to a whole frame: 5 fps gives 1.67, so 2 frames,
  // which take 2 * 1000 / 5 = 400 ms. At 1 fps the single frame needs 1000 ms, and a fixed wait of
  // 333 ms would end before it came.
  const struct {
    const char* what;
    // Takes precedence over maxFps: the 60 fps row expects 10 frames, where a third of 60 would be
    // 20.
    bool has30;
    double maxFps;
    // A rate as a fraction, used when maxFps is 0: 15/1 gives 5 frames in 333 ms. With 0/0 there
    // is no rate to divide, and the result is that of 30 fps.
    std::uint32_t rateNum, rateDen;
    unsigned frames;
    int ms;
  } kCases[] = {
      {"30 fps", true, 30, 0, 0, 10, 333},
      {"60 fps with 30 among them: asked for 30", true, 60, 0, 0, 10, 333},
      {"a mode of 5 fps", false, 5, 0, 0, 2, 400},
      {"7.5 fps", false, 7.5, 0, 0, 3, 400},
      {"1 fps: one frame", false, 1, 0, 0, 1, 1000},
      {"the rate unknown: as at 30", false, 0, 0, 0, 10, 333},
      {"a PipeWire format's own rate", false, 0, 15, 1, 5, 333},
  };
  for (const auto& k : kCases) {
    // Made anew for each row, so no rate is left over from the row before.
    capture::FormatOption f;
    f.has30fps = k.has30;
    f.maxFps = k.maxFps;
    f.rateNum = k.rateNum;
    f.rateDen = k.rateDen;
    EXPECT_EQ(capture::SettleFrames(f), k.frames) << k.what;
    // The time is worked out from the frame count just checked, so a wrong count usually shows up
    // in both expectations.
    EXPECT_EQ(capture::SettleTimeMs(f, capture::SettleFrames(f)), k.ms) << k.what;
  }
}
