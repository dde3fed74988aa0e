// The controls of a V4L2 device (brightness, white balance, ...), as the
// source dialog shows them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace capture {

class V4l2Device;

// One control as the source dialog shows it (also the properties of PipeWire
// camera nodes, described the same way).
struct ControlInfo {
  std::uint32_t id = 0;
  std::uint32_t type = 0;  // V4L2_CTRL_TYPE_*
  std::string name;
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;
  std::int64_t step = 1;
  std::int64_t defaultValue = 0;
  std::uint32_t flags = 0;  // V4L2_CTRL_FLAG_*
  std::int64_t value = 0;
  // Menus: the indexes the device answers for, with their names (or numbers
  // for integer menus). Indexes the device refuses are left out.
  std::vector<std::pair<std::int64_t, std::string>> menu;
  // Integers standing for fractional values: value / 10^decimals (0 for
  // every V4L2 control).
  int decimals = 0;
  // Nobody tells the control's value (a PipeWire node's property the node
  // does not report): |value| is only its default then, not the camera's.
  bool valueUnknown = false;

  bool inactive() const;
  bool readOnly() const;
  // Greyed in the dialog: inactive, read-only or grabbed by a running stream.
  bool greyed() const;
};

// Every user-visible control of the device (class headings and disabled
// controls left out), in the device's order, with its current value.
std::vector<ControlInfo> QueryControls(const V4l2Device& device);

// Re-reads the flags and the value of |control|. False when the device
// doesn't answer.
bool RefreshControl(const V4l2Device& device, ControlInfo& control);

// Subscribes to change events (V4L2_EVENT_CTRL) of every control in |controls|.
// False, with nothing left subscribed, when the device refuses any of them.
bool SubscribeControlEvents(const V4l2Device& device, const std::vector<ControlInfo>& controls);
void UnsubscribeControlEvents(const V4l2Device& device);

// Takes the next pending control event and applies it to its control in
// |controls|: value, range and flags. False when none is pending; |changed|
// is the index of the control, or -1 for one not in the list.
bool TakeControlEvent(const V4l2Device& device, std::vector<ControlInfo>& controls, int& changed);

// Sets |control| to |value| (a button control ignores the value). False with
// errno set when the device refuses.
bool SetControl(const V4l2Device& device, const ControlInfo& control, std::int64_t value);

}  // namespace capture
