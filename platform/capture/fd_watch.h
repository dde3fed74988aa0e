// Watching a file descriptor from the event loop of the thread the cameras
// run on: how a camera's notice and a control source's change reports reach
// that loop. The capture core has no event loop of its own; the window's side
// installs one (SetFdWatcher). Without one nothing is watched, and callers
// poll instead (a snapshot waits on the descriptor itself).
#pragma once

#include <functional>
#include <memory>

namespace capture {

class FdWatch {
 public:
  enum class Kind { kRead, kException };
  virtual ~FdWatch() = default;
  // Stops the reports for good; may be called from inside one of them.
  virtual void Disable() = 0;
};

// Makes a watch that runs |ready| on the loop whenever |fd| is ready for
// |kind|. Destroying the watch ends the reports, also from inside one.
using FdWatcher = std::unique_ptr<FdWatch> (*)(int fd, FdWatch::Kind kind,
                                               std::function<void()> ready);

void SetFdWatcher(FdWatcher watcher);

// A watch from the installed watcher; null when none is installed.
std::unique_ptr<FdWatch> WatchFd(int fd, FdWatch::Kind kind, std::function<void()> ready);

}  // namespace capture
