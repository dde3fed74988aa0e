// Listing PipeWire's camera nodes: without a daemon, with one that never
// answers, and against the PipeWire test camera in the private test session.
#include "pipewire_nodes.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pipewire_test_support.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using pipewire_testing::TestCamera;

using capture::ListPipeWireCameras;
using capture::PipeWireCamera;
using capture::PipeWireReach;
using testing_support::TempDir;

// Points the process at another runtime folder while it lives.
class RuntimeDir {
 public:
  explicit RuntimeDir(const std::string& dir) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    ::unsetenv("PIPEWIRE_REMOTE");
  }
  ~RuntimeDir() {
    if (old_.empty())
      ::unsetenv("XDG_RUNTIME_DIR");
    else
      ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

TEST(PipeWireNodes, DeviceNumbers) {
  const std::pair<const char*, int> cases[] = {{"/dev/video0", 0},     {"/dev/video12", 12},
                                               {"/dev/video", -1},     {"/dev/video1a", -1},
                                               {"/dev/media0", -1},    {"", -1},
                                               {"/dev/video99999", -1}};
  for (const auto& [path, number] : cases)
    EXPECT_EQ(capture::V4l2DeviceNumber(path), number) << path;
}

TEST(PipeWireNodes, NoDaemonMeansNoCameras) {
  TempDir empty;
  RuntimeDir runtime(empty.path());
  std::vector<PipeWireCamera> cameras{PipeWireCamera{}};
  EXPECT_EQ(ListPipeWireCameras(&cameras), PipeWireReach::kAbsent);
  EXPECT_TRUE(cameras.empty());
}

// A socket at |path| that takes connections into its backlog and never answers.
int SilentSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return -1;
  std::copy(path.begin(), path.end(), addr.sun_path);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(PipeWireNodes, ADaemonThatNeverAnswersCostsTheWaitOnce) {
  TempDir dir;
  const std::string path = dir.file("pipewire-0");
  int fd = SilentSocket(path);
  ASSERT_GE(fd, 0);
  RuntimeDir runtime(dir.path());

  std::vector<PipeWireCamera> cameras;
  const unsigned before = capture::PipeWireConnectAttempts();
  EXPECT_EQ(ListPipeWireCameras(&cameras, 300), PipeWireReach::kUnresponsive);
  EXPECT_EQ(capture::PipeWireConnectAttempts(), before + 1);
  // From now on it counts as absent, without another connection.
  EXPECT_EQ(ListPipeWireCameras(&cameras, 300), PipeWireReach::kAbsent);
  EXPECT_EQ(capture::PipeWireConnectAttempts(), before + 1);
  EXPECT_TRUE(cameras.empty());
  // A daemon started in its place makes the socket anew, and is asked: the
  // one that hung was on its way down.
  ::close(fd);
  fd = SilentSocket(path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ListPipeWireCameras(&cameras, 300), PipeWireReach::kUnresponsive);
  EXPECT_EQ(capture::PipeWireConnectAttempts(), before + 2);
  capture::ForgetUnresponsivePipeWire();
  ::close(fd);
}

// Lists until |count| cameras show up (the test camera needs a moment to publish).
PipeWireReach ListUntil(std::vector<PipeWireCamera>* cameras, std::size_t count) {
  PipeWireReach reach = PipeWireReach::kAbsent;
  for (int i = 0; i < 100; ++i) {
    reach = ListPipeWireCameras(cameras);
    if (reach != PipeWireReach::kAnswered || cameras->size() >= count) break;
    ::usleep(50 * 1000);
  }
  return reach;
}

TEST(PipeWireNodes, CamerasOfTheSessionInTheirOrder) {
  if (!std::getenv("VISTREL_PWCAM_BIN")) GTEST_SKIP() << "runs in the PipeWire test session";
  std::vector<PipeWireCamera> cameras;
  ASSERT_EQ(ListPipeWireCameras(&cameras), PipeWireReach::kAnswered);
  EXPECT_TRUE(cameras.empty()) << "the session starts without cameras";

  TestCamera camera(
      "Alpha;Wrapped Two:v4l2_path=/dev/video2;Wrapped Zero:v4l2_path=/dev/video0;Beta");
  ASSERT_TRUE(camera.started());
  ASSERT_EQ(ListUntil(&cameras, 4), PipeWireReach::kAnswered);
  std::vector<std::string> seen, wraps;
  for (const PipeWireCamera& c : cameras) {
    seen.push_back(c.description);
    wraps.push_back(c.v4l2Path);
  }
  // Nodes that wrap V4L2 devices first, by device number; the rest as published.
  EXPECT_EQ(seen, (std::vector<std::string>{"Wrapped Zero", "Wrapped Two", "Alpha", "Beta"}));
  EXPECT_EQ(wraps, (std::vector<std::string>{"/dev/video0", "/dev/video2", "", ""}));
  ASSERT_EQ(cameras.size(), 4u);
  EXPECT_LT(cameras[2].serial, cameras[3].serial);
  EXPECT_EQ(cameras[0].objectPath, "v4l2:/dev/video0");
}

}  // namespace
