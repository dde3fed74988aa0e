// The driver list from V4L2 devices and PipeWire camera nodes, and the way
// cameras are reached.
#include "capture_sources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using capture::CaptureSource;
using capture::CaptureWay;
using capture::DeviceInfo;
using capture::PipeWireCamera;

DeviceInfo Device(int number, const std::string& card) {
  DeviceInfo d;
  d.path = "/dev/video" + std::to_string(number);
  d.card = card;
  return d;
}

PipeWireCamera Node(const std::string& description, std::uint64_t serial,
                    const std::string& wraps = "") {
  PipeWireCamera n;
  n.description = description;
  n.serial = serial;
  n.v4l2Path = wraps;
  return n;
}

TEST(CaptureSources, MergedList) {
  struct Case {
    const char* name;
    std::vector<DeviceInfo> devices;
    std::vector<PipeWireCamera> nodes;  // in object.serial order
    std::vector<std::string> listed;
  };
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
  };
  for (const Case& c : cases) {
    std::vector<std::string> listed;
    for (const CaptureSource& s : capture::MergeCaptureSources(c.devices, c.nodes))
      listed.push_back(s.name);
    EXPECT_EQ(listed, c.listed) << c.name;
  }
  const auto merged =
      capture::MergeCaptureSources({Device(0, "Cam A")}, {Node("Wrapper", 1, "/dev/video0")});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_TRUE(merged[0].pipewire);
  EXPECT_EQ(merged[0].node.v4l2Path, "/dev/video0");
}

TEST(CaptureSources, TheWayCamerasAreReached) {
  testing_support::TempDir dir;
  const std::string marker = dir.file("flatpak-info");
  struct Case {
    const char* env;  // null: unset
    bool sandboxed;
    CaptureWay way;
  };
  const Case cases[] = {
      {nullptr, false, CaptureWay::kAuto},        {"v4l2", false, CaptureWay::kV4l2},
      {"pipewire", false, CaptureWay::kPipeWire}, {"portal", false, CaptureWay::kPortal},
      {nullptr, true, CaptureWay::kPortal},       {"v4l2", true, CaptureWay::kV4l2},
      {"bogus", false, CaptureWay::kAuto},
  };
  for (const Case& c : cases) {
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
