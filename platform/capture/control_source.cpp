// Where the source dialog's controls come from.
#include "control_source.h"

#include <cerrno>

#include "v4l2_device.h"

namespace capture {

std::vector<ControlInfo> V4l2ControlSource::Query() {
  return QueryControls(device_);
}

bool V4l2ControlSource::Refresh(ControlInfo& control) {
  return RefreshControl(device_, control);
}

bool V4l2ControlSource::Set(const ControlInfo& control, std::int64_t value) {
  return SetControl(device_, control, value);
}

bool V4l2ControlSource::Follow(std::vector<ControlInfo>* controls,
                               std::function<void(int)> changed) {
  Unfollow();
  // The events wake the event loop; without one there is nothing to follow with.
  events_ = WatchFd(device_.fd(), FdWatch::Kind::kException, [this] { TakeEvents(); });
  if (!events_) return false;
  if (!SubscribeControlEvents(device_, *controls)) {
    events_.reset();
    return false;
  }
  controls_ = controls;
  changed_ = std::move(changed);
  return true;
}

void V4l2ControlSource::Unfollow() {
  if (!controls_) return;
  events_.reset();
  if (device_.IsOpen()) UnsubscribeControlEvents(device_);
  controls_ = nullptr;
  changed_ = nullptr;
}

void V4l2ControlSource::TakeEvents() {
  int changed = -1;
  errno = 0;
  for (int guard = 0; guard < 256 && TakeControlEvent(device_, *controls_, changed); ++guard)
    if (changed >= 0) changed_(changed);
  // Nothing pending is ENOENT; anything else (the device has gone) would
  // wake us for ever.
  if (errno != 0 && errno != ENOENT && events_) events_->Disable();
}

}  // namespace capture
