// One camera, one entry, whatever sources publish it: the PipeWire test camera
// publishes a USB camera of the virtual webcam (preloaded) as PipeWire's V4L2
// and libcamera sources do, in the private test session.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera_identity.h"
#include "capture_sources.h"
#include "pipewire_access.h"
#include "pipewire_nodes.h"
#include "pipewire_test_support.h"

namespace {

using capture::CaptureSource;
using pipewire_testing::TestCamera;

// libcamera's ID of the virtual webcam's camera below: its first interface in
// port 1-1, 1234:5678, behind a PCI controller.
const std::string kProbeId = "\\_SB_.PCI0.S30_-1:1.0-1234:5678";

class PipeWireListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("VISTREL_PWCAM_BIN"))
        << "runs in the PipeWire test session (ctest sets VISTREL_PWCAM_BIN)";
    reload_ = reinterpret_cast<Reload>(dlsym(RTLD_DEFAULT, "vistrel_virtualcam_reload"));
    ASSERT_TRUE(reload_) << "needs the virtual webcam preloaded (libvistrel_virtualcam.so)";
    ::setenv("VISTREL_VIRTUALCAM", "0:name=Probe Device,usb=1234:5678,port=1-1", 1);
    ASSERT_EQ(reload_(), 1);
    ::unsetenv("VISTREL_CAPTURE");  // V4L2 devices and PipeWire nodes
    capture::UsePipeWireCameras();
  }
  void TearDown() override {
    if (!reload_) return;
    ::setenv("VISTREL_VIRTUALCAM", "", 1);
    reload_();
    capture::ResetSourceScan();
  }

  // The list once the session shows |nodes| camera nodes: our camera's
  // entries (the machine may have cameras of its own).
  static std::vector<CaptureSource> ListWith(std::size_t nodes) {
    std::vector<capture::PipeWireCamera> cameras;
    for (int i = 0; i < 100; ++i) {
      capture::ListPipeWireCameras(&cameras);
      if (cameras.size() == nodes) break;
      ::usleep(50 * 1000);
    }
    EXPECT_EQ(cameras.size(), nodes) << "the test camera's nodes never showed";
    capture::ResetSourceScan();
    std::vector<CaptureSource> ours;
    CaptureSource s;
    for (unsigned i = 0; capture::FindCaptureSource(i, &s); ++i)
      if (s.name.find("Probe") != std::string::npos || s.name.find("Other") != std::string::npos)
        ours.push_back(s);
    return ours;
  }
  static std::vector<std::string> Names(const std::vector<CaptureSource>& sources) {
    std::vector<std::string> names;
    for (const CaptureSource& s : sources) names.push_back(s.name);
    return names;
  }

  using Reload = int (*)();
  Reload reload_ = nullptr;
};

TEST_F(PipeWireListingTest, OneCameraOneEntry) {
  struct Case {
    const char* name;
    std::string nodes;  // the test camera's configuration
    std::size_t count;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"the V4L2 and libcamera sources: the V4L2 node",
       "Probe (V4L2):v4l2_path=/dev/video0;Probe  usbr:libcamera=" + kProbeId,
       2,
       {"Probe (V4L2)"}},
      {"the libcamera source alone: its node, not the device",
       "Probe  usbr:libcamera=" + kProbeId,
       1,
       {"Probe usbr"}},
      {"libcamera nodes of another model and of another port: listed beside",
       "Probe (V4L2):v4l2_path=/dev/video0;"
       "Other Model:libcamera=\\_SB_.PCI0.S30_-1:1.0-1234:9999;"
       "Other Port:libcamera=\\_SB_.PCI0.S30_-2:1.0-1234:5678",
       3,
       {"Probe (V4L2)", "Other Model", "Other Port"}},
  };
  for (const Case& c : cases) {
    TestCamera camera(c.nodes);
    ASSERT_TRUE(camera.started());
    EXPECT_EQ(Names(ListWith(c.count)), c.listed) << c.name;
  }
}

// Settings kept for the camera follow it whichever way it is reached.
TEST_F(PipeWireListingTest, TheLibcameraNodeIsTheDevicesCameraForItsKeptSettings) {
  capture::DeviceInfo device;
  device.path = "/dev/video0";
  const std::string identity = capture::DeviceIdentity(device);
  EXPECT_EQ(identity, "usb 1234:5678 port 1-1");

  TestCamera camera("Probe  usbr:libcamera=" + kProbeId);
  ASSERT_TRUE(camera.started());
  const std::vector<CaptureSource> listed = ListWith(1);
  ASSERT_EQ(Names(listed), std::vector<std::string>{"Probe usbr"});
  EXPECT_TRUE(listed[0].pipewire);
  EXPECT_EQ(listed[0].node.cameraDevice, "/dev/video0");
  EXPECT_EQ(listed[0].node.v4l2Path, "") << "the node does not wrap the device";
  EXPECT_EQ(capture::CameraIdentity(listed[0]), identity);
}

}  // namespace
