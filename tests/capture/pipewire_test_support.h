// Helpers of the tests that run in the private PipeWire test session.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pipewire_testing {

// The PipeWire test camera (VISTREL_PWCAM_BIN), publishing the cameras of
// |config| into the test session while the object lives.
class TestCamera {
 public:
  explicit TestCamera(const std::string& config) {
    const char* bin = std::getenv("VISTREL_PWCAM_BIN");
    if (!bin) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(bin, bin, config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~TestCamera() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  TestCamera(const TestCamera&) = delete;
  TestCamera& operator=(const TestCamera&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace pipewire_testing
