// The camera portal: access granted (the portal's PipeWire connection shows
// the session's cameras), refused, and no portal at all. Runs in the private
// test session, against a stand-in portal on its bus.
#include "camera_portal.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pipewire_nodes.h"

namespace {

using capture::PortalAccess;

// A child process that lives as long as the object; |readyLine| (if given)
// is awaited on its standard output.
class Child {
 public:
  Child(const char* bin, const std::string& arg, bool waitReady) {
    int out[2];
    if (!bin || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl(bin, bin, arg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    if (waitReady) {
      FILE* f = ::fdopen(out[0], "r");
      char line[256] = {};
      ready_ = f && std::fgets(line, sizeof line, f) != nullptr;
      if (f) std::fclose(f);
    } else {
      ::close(out[0]);
      ready_ = true;
    }
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return pid_ > 0 && ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

class CameraPortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VISTREL_FAKE_PORTAL_BIN") || !std::getenv("VISTREL_PWCAM_BIN"))
      GTEST_SKIP() << "runs in the PipeWire test session";
    capture::ForgetCameraPortalAnswer();
  }
  void TearDown() override { capture::ForgetCameraPortalAnswer(); }
};

TEST_F(CameraPortalTest, GrantedAccessReachesTheCamerasThroughThePortal) {
  Child camera(std::getenv("VISTREL_PWCAM_BIN"), "Portal Cam:formats=yuy2,sizes=320x240", true);
  Child portal(std::getenv("VISTREL_FAKE_PORTAL_BIN"), "grant", true);
  ASSERT_TRUE(camera.ready() && portal.ready());
  EXPECT_EQ(capture::AwaitCameraPortal(5000), PortalAccess::kGranted);
  std::vector<capture::PipeWireCamera> cameras;
  bool found = false;
  for (int i = 0; i < 100 && !found; ++i) {
    const int fd = capture::OpenCameraPortalRemote();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(capture::ListPipeWireCameras(&cameras, 1000, fd), capture::PipeWireReach::kAnswered);
    for (const auto& c : cameras) found = found || c.description == "Portal Cam";
    if (!found) ::usleep(25 * 1000);
  }
  EXPECT_TRUE(found);
}

TEST_F(CameraPortalTest, RefusedAccessMeansNoCamera) {
  Child portal(std::getenv("VISTREL_FAKE_PORTAL_BIN"), "deny", true);
  ASSERT_TRUE(portal.ready());
  EXPECT_EQ(capture::AwaitCameraPortal(5000), PortalAccess::kRefused);
  EXPECT_EQ(capture::OpenCameraPortalRemote(), -1);
}

TEST_F(CameraPortalTest, NoPortalServiceMeansNoCamera) {
  EXPECT_EQ(capture::AwaitCameraPortal(5000), PortalAccess::kNoPortal);
  EXPECT_EQ(capture::OpenCameraPortalRemote(), -1);
}

}  // namespace
