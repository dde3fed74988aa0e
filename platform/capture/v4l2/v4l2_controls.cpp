// The controls of a V4L2 device.
#include "v4l2_controls.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

#include "v4l2_device.h"

namespace capture {
namespace {

// The types let through are those whose value, if they have one, fits the 32-bit field of
// v4l2_control that ReadValue and SetControl use. Class headings, strings and 64-bit integers end
// in the default case.
bool Supported(std::uint32_t type) {
  switch (type) {
    case V4L2_CTRL_TYPE_INTEGER:
    case V4L2_CTRL_TYPE_BOOLEAN:
    case V4L2_CTRL_TYPE_MENU:
    case V4L2_CTRL_TYPE_INTEGER_MENU:
    case V4L2_CTRL_TYPE_BUTTON:
      return true;
    default:
      return false;
  }
}

void FillMenu(const V4l2Device& dev, ControlInfo& c) {
  c.menu.clear();
  if (c.type != V4L2_CTRL_TYPE_MENU && c.type != V4L2_CTRL_TYPE_INTEGER_MENU) return;
  // Both ends count: a range of 0 to 3 asks for four indexes. The second condition caps the
  // queries at 1024, however wide a range the driver reports.
  for (std::int64_t i = c.minimum; i <= c.maximum && i - c.minimum < 1024; ++i) {
    v4l2_querymenu qm{};
    qm.id = c.id;
    qm.index = static_cast<__u32>(i);
    if (dev.Ioctl(VIDIOC_QUERYMENU, &qm) < 0) continue;  // a gap in the menu
    if (c.type == V4L2_CTRL_TYPE_MENU)
      c.menu.emplace_back(
          i, std::string(reinterpret_cast<const char*>(qm.name),
                         strnlen(reinterpret_cast<const char*>(qm.name), sizeof qm.name)));
    else
      c.menu.emplace_back(i, std::to_string(qm.value));
  }
}

bool ReadValue(const V4l2Device& dev, ControlInfo& c) {
  // Nothing can be read from these, which counts as success and leaves |c.value| as it was.
  if (c.type == V4L2_CTRL_TYPE_BUTTON || (c.flags & V4L2_CTRL_FLAG_WRITE_ONLY)) return true;
  v4l2_control ctl{};
  ctl.id = c.id;
  if (dev.Ioctl(VIDIOC_G_CTRL, &ctl) < 0) return false;
  c.value = ctl.value;
  return true;
}

// One control by id (or the next one with V4L2_CTRL_FLAG_NEXT_CTRL), through
// the extended query where the device has it.
bool Query(const V4l2Device& dev, std::uint32_t id, ControlInfo& c) {
  v4l2_query_ext_ctrl q{};
  q.id = id;
  // With the NEXT_CTRL flag in |id| the driver writes the id it found into |q.id|, so the id is
  // copied from the answer and not from the argument.
  if (dev.Ioctl(VIDIOC_QUERY_EXT_CTRL, &q) == 0) {
    c.id = q.id;
    c.type = q.type;
    c.name.assign(q.name, strnlen(q.name, sizeof q.name));
    c.minimum = q.minimum;
    c.maximum = q.maximum;
    c.step = static_cast<std::int64_t>(q.step);
    c.defaultValue = q.default_value;
    c.flags = q.flags;
    return true;
  }
  // Devices without the extended query (or at the end of the list): the old one.
  v4l2_queryctrl o{};
  o.id = id;
  if (dev.Ioctl(VIDIOC_QUERYCTRL, &o) < 0) return false;
  c.id = o.id;
  c.type = o.type;
  c.name.assign(reinterpret_cast<const char*>(o.name),
                strnlen(reinterpret_cast<const char*>(o.name), sizeof o.name));
  c.minimum = o.minimum;
  c.maximum = o.maximum;
  c.step = o.step;
  c.defaultValue = o.default_value;
  c.flags = o.flags;
  return true;
}

}  // namespace

bool ControlInfo::inactive() const {
  return flags & V4L2_CTRL_FLAG_INACTIVE;
}
bool ControlInfo::readOnly() const {
  return flags & V4L2_CTRL_FLAG_READ_ONLY;
}
bool ControlInfo::greyed() const {
  return flags & (V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_GRABBED);
}

std::vector<ControlInfo> QueryControls(const V4l2Device& device) {
  std::vector<ControlInfo> out;
  // The flag alone asks for the first control. Later rounds add the last id found: after
  // 0x00980900, the request 0x80980900 yields the next higher id.
  std::uint32_t id = V4L2_CTRL_FLAG_NEXT_CTRL;
  for (int guard = 0; guard < 1024; ++guard) {
    ControlInfo c;
    if (!Query(device, id, c)) break;
    // This comes before the filters below: a skipped control must still move the walk on, or the
    // same one would be asked for until the guard runs out.
    id = c.id | V4L2_CTRL_FLAG_NEXT_CTRL;
    if ((c.flags & V4L2_CTRL_FLAG_DISABLED) || !Supported(c.type)) continue;
    if (c.step <= 0) c.step = 1;
    FillMenu(device, c);
    if ((c.type == V4L2_CTRL_TYPE_MENU || c.type == V4L2_CTRL_TYPE_INTEGER_MENU) && c.menu.empty())
      continue;
    // A failed read is no reason to drop the control; it is listed with the value 0.
    ReadValue(device, c);
    out.push_back(std::move(c));
  }
  return out;
}

bool RefreshControl(const V4l2Device& device, ControlInfo& control) {
  ControlInfo fresh;
  if (!Query(device, control.id, fresh)) return false;
  // The flags go in before ReadValue, which checks them for write-only. If only that read fails,
  // the flags and range are already the new ones.
  control.flags = fresh.flags;
  control.minimum = fresh.minimum;
  control.maximum = fresh.maximum;
  return ReadValue(device, control);
}

bool SubscribeControlEvents(const V4l2Device& device, const std::vector<ControlInfo>& controls) {
  if (controls.empty()) return false;
  for (const ControlInfo& c : controls) {
    v4l2_event_subscription sub{};
    sub.type = V4L2_EVENT_CTRL;
    sub.id = c.id;
    if (device.Ioctl(VIDIOC_SUBSCRIBE_EVENT, &sub) < 0) {
      // One refusal undoes the subscriptions made so far. The call keeps errno, so the caller sees
      // why the device refused.
      UnsubscribeControlEvents(device);
      return false;
    }
  }
  return true;
}

void UnsubscribeControlEvents(const V4l2Device& device) {
  v4l2_event_subscription sub{};
  sub.type = V4L2_EVENT_ALL;
  const int saved = errno;
  device.Ioctl(VIDIOC_UNSUBSCRIBE_EVENT, &sub);
  errno = saved;
}

bool TakeControlEvent(const V4l2Device& device, std::vector<ControlInfo>& controls, int& changed) {
  v4l2_event ev{};
  changed = -1;
  if (!device.IsOpen()) {
    errno = EBADF;
    return false;
  }
  if (device.Ioctl(VIDIOC_DQEVENT, &ev) < 0) return false;
  // An event of another type is used up and still returns true, with |changed| at -1, so true
  // means an event was taken, not that a control changed.
  if (ev.type != V4L2_EVENT_CTRL) return true;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    ControlInfo& c = controls[i];
    if (c.id != ev.id) continue;
    const v4l2_event_ctrl& e = ev.u.ctrl;
    // The bits in |changes| tell which fields are news; the others keep their old values.
    if (e.changes & V4L2_EVENT_CTRL_CH_VALUE)
      c.value = e.type == V4L2_CTRL_TYPE_INTEGER64 ? e.value64 : e.value;
    if (e.changes & V4L2_EVENT_CTRL_CH_FLAGS) c.flags = e.flags;
    if (e.changes & V4L2_EVENT_CTRL_CH_RANGE) {
      c.minimum = e.minimum;
      c.maximum = e.maximum;
      c.step = e.step > 0 ? e.step : 1;
      c.defaultValue = e.default_value;
      // The range bounds the menu's indexes, so a new range needs the entries asked for again.
      FillMenu(device, c);
    }
    changed = static_cast<int>(i);
    break;
  }
  return true;
}

bool SetControl(const V4l2Device& device, const ControlInfo& control, std::int64_t value) {
  v4l2_control ctl{};
  ctl.id = control.id;
  // The value is cut to 32 bits and not checked against the range here.
  ctl.value = control.type == V4L2_CTRL_TYPE_BUTTON ? 0 : static_cast<__s32>(value);
  return device.Ioctl(VIDIOC_S_CTRL, &ctl) == 0;
}

}  // namespace capture
