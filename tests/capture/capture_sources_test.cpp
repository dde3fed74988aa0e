// The driver list from V4L2 devices and PipeWire camera nodes, and the way
// cameras are reached.
#include "capture_sources.h"

#include <gtest/gtest.h>

#include "camera_identity.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using capture::CaptureSource;
using capture::CaptureWay;
using capture::DeviceInfo;
using capture::PipeWireCamera;

// The path carries the number that decides the place in the merged list: Device(2, "Cam B") is
// /dev/video2.
DeviceInfo Device(int number, const std::string& card) {
  DeviceInfo d;
  d.path = "/dev/video" + std::to_string(number);
  d.card = card;
  return d;
}

// An empty wraps makes a node that stands for no V4L2 device.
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
  PipeWireCamera n = Node(description, serial);
  // The same ID for every node, so the differing places expected in the table can come only from
  // cameraDevice.
  n.libcameraId = "\\_SB_.PCI0.S30_-1:1.0-1234:5678";
  n.cameraDevice = device;
  return n;
}

TEST(CaptureSources, MergedList) {
  // The devices and nodes go in, and the names expected come out in listed, where the order
  // counts.
  struct Case {
    const char* name;
    std::vector<DeviceInfo> devices;
    std::vector<PipeWireCamera> nodes;  // in object.serial order
    std::vector<std::string> listed;
  };
  // The row with devices 2 and 6 shows the ordering: the nodes wrapping video4 and video0 are
  // sorted in among them, giving 0, 2, 4, 6. "Other" comes last although its serial, 20, is the
  // lowest, because it belongs to no device. Where a V4L2 node and a libcamera node share a
  // device, the V4L2 node is kept whichever was published first. Runs of blanks are collapsed in
  // libcamera names only.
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
  // The table compares names only; here the entry itself is checked, to be the PipeWire node and
  // to keep the path it wraps.
  const auto merged =
      capture::MergeCaptureSources({Device(0, "Cam A")}, {Node("Wrapper", 1, "/dev/video0")});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_TRUE(merged[0].pipewire);
  EXPECT_EQ(merged[0].node.v4l2Path, "/dev/video0");
  // A libcamera node in its device's place does not wrap it.
  const auto libcamera =
      capture::MergeCaptureSources({Device(0, "Cam A")}, {LibcameraNode("Cam", 1, "/dev/video0")});
  ASSERT_EQ(libcamera.size(), 1u);
  EXPECT_TRUE(libcamera[0].pipewire);
  // Taking the device's place must not fill in v4l2Path: that field marks a wrapping node, while
  // cameraDevice only says which device the camera belongs to.
  EXPECT_EQ(libcamera[0].node.v4l2Path, "");
  EXPECT_EQ(libcamera[0].node.cameraDevice, "/dev/video0");
}

TEST(CaptureSources, LibcameraIdsOfUsbInterfaces) {
  const capture::UsbIdentity probe{"1234", "5678", "", ""};
  const capture::UsbIdentity other{"1234", "9999", "", ""};
  struct Case {
    const char* id;
    const char* interfaceName;
    // A reference to probe or other above, which outlive the table.
    const capture::UsbIdentity& usb;
    bool names;
  };
  // A matching ID ends with the port, the interface and the vendor and product numbers, after a
  // controller's name. The bus number is not part of it: interface "3-1.2:1.0" drops its "3" and
  // matches "-1.2:1.0". The near misses guard against comparing loosely: port 11 is not port 1,
  // interface 1.2 is not 1.0, and vendor 11234 is not 1234. An empty ID or interface name matches
  // nothing.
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
  // The file's existence stands for running in a sandbox; the test passes its own path instead of
  // relying on the system's.
  const std::string marker = dir.file("flatpak-info");
  struct Case {
    const char* env;  // null: unset
    bool sandboxed;
    CaptureWay way;
  };
  // The variable wins over the sandbox: "v4l2" stays V4L2 even with the marker present. Unset, the
  // marker decides between the portal and the automatic way, and an unknown value such as "bogus"
  // counts as automatic outside a sandbox.
  const Case cases[] = {
      {nullptr, false, CaptureWay::kAuto},        {"v4l2", false, CaptureWay::kV4l2},
      {"pipewire", false, CaptureWay::kPipeWire}, {"portal", false, CaptureWay::kPortal},
      {nullptr, true, CaptureWay::kPortal},       {"v4l2", true, CaptureWay::kV4l2},
      {"bogus", false, CaptureWay::kAuto},
  };
  for (const Case& c : cases) {
    // The environment and the marker file both survive from row to row, so each row sets or clears
    // both; otherwise the result would depend on the order of the table.
    if (c.env)
      ::setenv("VISTREL_CAPTURE", c.env, 1);
    else
      ::unsetenv("VISTREL_CAPTURE");
    if (c.sandboxed)
      testing_support::WriteBytes(marker, {'x'});
    else
      std::remove(marker.c_str());
    EXPECT_EQ(capture::SelectedCaptureWay(marker.c_str()), c.way)
        << (c.env ? c.env : "unset") << (c.sandboxed ? " in a sandbox" : "");
  }
  ::unsetenv("VISTREL_CAPTURE");
}

}  // namespace
