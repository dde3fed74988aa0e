// Watching a file descriptor from the cameras' event loop.
#include "fd_watch.h"

namespace capture {
namespace {

FdWatcher g_watcher = nullptr;

}  // namespace

void SetFdWatcher(FdWatcher watcher) {
  g_watcher = watcher;
}

std::unique_ptr<FdWatch> WatchFd(int fd, FdWatch::Kind kind, std::function<void()> ready) {
  if (!g_watcher) return nullptr;
  return g_watcher(fd, kind, std::move(ready));
}

}  // namespace capture
