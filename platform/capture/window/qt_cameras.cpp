// The capture core on Qt's event loop.
#include "qt_cameras.h"

#include <QSocketNotifier>

#include "fd_watch.h"
#include "pipewire_access.h"

namespace capture {
namespace {

// Lets Qt's event loop wait on the capture core's file descriptors. UseCamerasOnQt registers a
// factory that wraps each descriptor in a socket notifier, whose activation runs the core's
// callback, and then adds the PipeWire cameras.
class SocketNotifierWatch : public FdWatch {
 public:
  SocketNotifierWatch(int fd, Kind kind, std::function<void()> ready)
      : notifier_(new QSocketNotifier(
            fd, kind == Kind::kRead ? QSocketNotifier::Read : QSocketNotifier::Exception)) {
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_,
                     [ready = std::move(ready)] { ready(); });
  }
  ~SocketNotifierWatch() override {
    // The watch may end inside the notifier's own signal.
    notifier_->setEnabled(false);
    // Deleting the notifier directly could destroy the sender of a signal still being emitted;
    // deleteLater waits until control is back in the event loop.
    notifier_->deleteLater();
  }
  void Disable() override { notifier_->setEnabled(false); }

 private:
  QSocketNotifier* notifier_;
};

std::unique_ptr<FdWatch> WatchWithSocketNotifier(int fd, FdWatch::Kind kind,
                                                 std::function<void()> ready) {
  return std::make_unique<SocketNotifierWatch>(fd, kind, std::move(ready));
}

}  // namespace

void UseCamerasOnQt() {
  static bool done = false;
  if (done) return;
  done = true;
  SetFdWatcher(WatchWithSocketNotifier);
  UsePipeWireCameras();
}

}  // namespace capture
