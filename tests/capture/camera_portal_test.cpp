// The camera portal: access granted (the portal's one PipeWire connection of
// the run shows the session's cameras and carries their streams), and no
// portal at all. Runs in the private test session, against a stand-in portal
// on its bus that counts the connections it hands out; the real portal's
// grants, refusals and dialog are the sandbox group's (tests/sandbox).
#include "camera_portal.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pipewire_nodes.h"
#include "pipewire_stream.h"
#include "portal_connection.h"

namespace {

using capture::PortalAccess;

// A child process that lives as long as the object; its first line on
// standard output is awaited when |waitReady|; its standard error goes to
// |errFile| when given.
class Child {
 public:
  Child(const char* bin, const std::string& arg, bool waitReady, const std::string& errFile = "") {
    int out[2];
    if (!bin || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      if (!errFile.empty() && !std::freopen(errFile.c_str(), "w", stderr)) ::_exit(126);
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
    capture::PortalConnection::Drop();
  }
  void TearDown() override {
    capture::PortalConnection::Drop();
    capture::ForgetCameraPortalAnswer();
  }
};

// How many times the stand-in portal handed out a connection, by its log.
int RemotesHandedOut(const std::string& log) {
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);)
    count += line.find("OpenPipeWireRemote -> fd") != std::string::npos;
  return count;
}

TEST_F(CameraPortalTest, OneConnectionCarriesTheListingsAndTheStreams) {
  char dir[] = "/tmp/vistrel-portal-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string log = std::string(dir) + "/portal.log";
  {
    Child camera(std::getenv("VISTREL_PWCAM_BIN"), "Portal Cam:formats=yuy2,sizes=320x240", true);
    Child portal(std::getenv("VISTREL_FAKE_PORTAL_BIN"), "grant", true, log);
    ASSERT_TRUE(camera.ready() && portal.ready());
    EXPECT_EQ(capture::AwaitCameraPortal(5000), PortalAccess::kGranted);
    const auto connection = capture::PortalConnection::Get();
    ASSERT_TRUE(connection);
    // The node shows up once the daemon has it, on the same connection.
    std::vector<capture::PipeWireCamera> cameras;
    const capture::PipeWireCamera* found = nullptr;
    for (int i = 0; i < 100 && !found; ++i) {
      ASSERT_EQ(connection->List(&cameras), capture::PipeWireReach::kAnswered);
      for (const auto& c : cameras)
        if (c.description == "Portal Cam") found = &c;
      if (!found) ::usleep(25 * 1000);
    }
    ASSERT_TRUE(found);
    // Two streams on it (the window's preview and a dialog's controls, or a
    // camera opened again): each sees the node, one streams frames, and
    // closing one leaves the other and the connection working.
    capture::PipeWireStream first, second;
    ASSERT_TRUE(first.Open(*found, capture::PortalConnection::Get()));
    ASSERT_TRUE(second.Open(*found, capture::PortalConnection::Get()));
    EXPECT_FALSE(first.Formats().empty());
    first.Close();
    ASSERT_FALSE(second.Formats().empty());
    ASSERT_TRUE(second.Start(second.Formats().front(), {}));
    capture::PipeWireStream::Frame frame;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!second.TakeFrame(&frame) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(frame.width, 320) << "no frame on the shared connection within 10 s";
    second.Close();
    EXPECT_EQ(connection->List(&cameras), capture::PipeWireReach::kAnswered);
    EXPECT_EQ(cameras.size(), 1u);
    EXPECT_EQ(capture::PortalConnection::Get(), connection);
  }
  EXPECT_EQ(RemotesHandedOut(log), 1);
  std::remove(log.c_str());
  ::rmdir(dir);
}

TEST_F(CameraPortalTest, NoPortalServiceMeansNoCamera) {
  EXPECT_EQ(capture::AwaitCameraPortal(5000), PortalAccess::kNoPortal);
  errno = 0;
  EXPECT_FALSE(capture::PortalConnection::Get());
  EXPECT_EQ(errno, ENODEV);
}

}  // namespace
