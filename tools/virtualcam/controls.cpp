/*
 * Answers the V4L2 control ioctls from one fixed table of definitions plus a map of current
 * values. A query looks up a definition by id, or steps to the next one, and copies it to the
 * caller's structure. A write passes a check that may adjust the value before it reaches the map.
 * Flags that depend on another control are computed on request, not stored, so changing one
 * control can alter what a query says about another. No locking is done here, so callers must
 * serialise access.
 */
#include "controls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace vcam {

// A menu is indexed directly by the control's value, so a menu control needs max + 1 entries; the
// other types leave it empty.
struct Controls::Def {
  uint32_t id;
  const char* name;
  v4l2_ctrl_type type;
  int32_t min, max, step, def;
  uint32_t flags;
  std::vector<const char*> menu;  // nullptr = index not offered
};

namespace {

using Def = Controls::Def;

// Built on first use and never freed, so the entry pointers that Find and Next hand out stay valid
// until the process ends. A new entry must go in at its place by id, or Next would skip others
// during an enumeration.
const std::vector<Def>& Table() {
  static const auto* table = new std::vector<Def>{
      {V4L2_CID_USER_CLASS,
       "User Controls",
       V4L2_CTRL_TYPE_CTRL_CLASS,
       0,
       0,
       0,
       0,
       V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY,
       {}},
      {V4L2_CID_BRIGHTNESS,
       "Brightness",
       V4L2_CTRL_TYPE_INTEGER,
       -64,
       64,
       1,
       0,
       V4L2_CTRL_FLAG_SLIDER,
       {}},
      {V4L2_CID_CONTRAST,
       "Contrast",
       V4L2_CTRL_TYPE_INTEGER,
       0,
       95,
       1,
       32,
       V4L2_CTRL_FLAG_SLIDER,
       {}},
      {V4L2_CID_SATURATION,
       "Saturation",
       V4L2_CTRL_TYPE_INTEGER,
       0,
       128,
       1,
       64,
       V4L2_CTRL_FLAG_SLIDER,
       {}},
      {V4L2_CID_AUTO_WHITE_BALANCE,
       "White Balance, Automatic",
       V4L2_CTRL_TYPE_BOOLEAN,
       0,
       1,
       1,
       1,
       V4L2_CTRL_FLAG_UPDATE,
       {}},
      {V4L2_CID_POWER_LINE_FREQUENCY,
       "Power Line Frequency",
       V4L2_CTRL_TYPE_MENU,
       0,
       2,
       1,
       2,
       0,
       {"Disabled", nullptr, "60 Hz"}},
      {V4L2_CID_WHITE_BALANCE_TEMPERATURE,
       "White Balance Temperature",
       V4L2_CTRL_TYPE_INTEGER,
       2800,
       6500,
       10,
       4600,
       V4L2_CTRL_FLAG_SLIDER,
       {}},
      {V4L2_CID_CAMERA_CLASS,
       "Camera Controls",
       V4L2_CTRL_TYPE_CTRL_CLASS,
       0,
       0,
       0,
       0,
       V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY,
       {}},
      {V4L2_CID_EXPOSURE_AUTO,
       "Auto Exposure",
       V4L2_CTRL_TYPE_MENU,
       0,
       3,
       1,
       3,
       V4L2_CTRL_FLAG_UPDATE,
       {"Auto Mode", "Manual Mode", "Shutter Priority Mode", "Aperture Priority Mode"}},
      {V4L2_CID_EXPOSURE_ABSOLUTE,
       "Exposure Time, Absolute",
       V4L2_CTRL_TYPE_INTEGER,
       3,
       2047,
       1,
       250,
       0,
       {}},
      {V4L2_CID_PAN_RESET,
       "Pan, Reset",
       V4L2_CTRL_TYPE_BUTTON,
       0,
       0,
       0,
       0,
       V4L2_CTRL_FLAG_WRITE_ONLY | V4L2_CTRL_FLAG_EXECUTE_ON_WRITE,
       {}},
      {V4L2_CID_PRIVACY,
       "Privacy",
       V4L2_CTRL_TYPE_BOOLEAN,
       0,
       1,
       1,
       0,
       V4L2_CTRL_FLAG_READ_ONLY,
       {}},
  };
  return *table;
}

// Class headings and buttons have no entry in values_, and values_.at() would throw for them, so
// readers test this first.
bool HasValue(const Def& d) {
  return d.type != V4L2_CTRL_TYPE_CTRL_CLASS && d.type != V4L2_CTRL_TYPE_BUTTON;
}

uint32_t ClassOf(uint32_t id) {
  return V4L2_CTRL_ID2CLASS(id);
}

}  // namespace

Controls::Controls(bool enabled) : enabled_(enabled) {
  for (const Def& d : Table())
    if (HasValue(d)) values_[d.id] = d.def;
}

const Controls::Def* Controls::Find(uint32_t id) const {
  if (!enabled_) return nullptr;
  for (const Def& d : Table())
    if (d.id == id) return &d;
  return nullptr;
}

const Controls::Def* Controls::Next(uint32_t id) const {
  if (!enabled_) return nullptr;
  for (const Def& d : Table())  // the table is in id order
    if (d.id > id) return &d;
  return nullptr;
}

// With the defaults, automatic white balance is 1 and exposure mode is 3, so both dependent
// controls start out inactive. Inactive is only a hint to the program: SetCtrl and ExtCtrls still
// store a value written to such a control.
uint32_t Controls::Flags(const Def& d) const {
  uint32_t flags = d.flags;
  if (d.id == V4L2_CID_WHITE_BALANCE_TEMPERATURE && values_.at(V4L2_CID_AUTO_WHITE_BALANCE))
    flags |= V4L2_CTRL_FLAG_INACTIVE;
  if (d.id == V4L2_CID_EXPOSURE_ABSOLUTE &&
      values_.at(V4L2_CID_EXPOSURE_AUTO) != V4L2_EXPOSURE_MANUAL)
    flags |= V4L2_CTRL_FLAG_INACTIVE;
  return flags;
}

int Controls::QueryCtrl(v4l2_queryctrl* q) const {
  v4l2_query_ext_ctrl ext{};
  ext.id = q->id;
  if (int err = QueryExtCtrl(&ext)) return err;
  std::memset(q, 0, sizeof(*q));
  q->id = ext.id;
  q->type = ext.type;
  // The name fits: both structures hold 32 bytes (q was zeroed above).
  std::memcpy(q->name, ext.name, std::min(sizeof(q->name) - 1, std::strlen(ext.name)));
  q->minimum = static_cast<int32_t>(ext.minimum);
  q->maximum = static_cast<int32_t>(ext.maximum);
  q->step = static_cast<int32_t>(ext.step);
  q->default_value = static_cast<int32_t>(ext.default_value);
  q->flags = ext.flags;
  return 0;
}

int Controls::QueryExtCtrl(v4l2_query_ext_ctrl* q) const {
  const uint32_t next_flags = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
  // NEXT_COMPOUND alone asks for the next compound control: there are none.
  if ((q->id & next_flags) == V4L2_CTRL_FLAG_NEXT_COMPOUND) return EINVAL;
  // With a NEXT flag the remaining bits are the id last seen, which need not exist: 0 yields the
  // first class heading, and passing the last id yields EINVAL, which ends the walk.
  const Def* d = (q->id & next_flags) ? Next(q->id & ~next_flags) : Find(q->id);
  if (!d) return EINVAL;
  std::memset(q, 0, sizeof(*q));
  q->id = d->id;
  q->type = d->type;
  std::strncpy(q->name, d->name, sizeof(q->name) - 1);
  q->minimum = d->min;
  q->maximum = d->max;
  q->step = static_cast<uint64_t>(d->step);
  q->default_value = d->def;
  q->flags = Flags(*d);
  q->elem_size = HasValue(*d) ? sizeof(int32_t) : 0;
  q->elems = 1;
  return 0;
}

int Controls::QueryMenu(v4l2_querymenu* m) const {
  const Def* d = Find(m->id);
  if (!d || d->type != V4L2_CTRL_TYPE_MENU) return EINVAL;
  // The unsigned index is widened to 64 bits, so 0xFFFFFFFF compares as a large number rather than
  // -1. The range test must come before the menu lookup; index 1 of the power line control is in
  // range but null, hence EINVAL.
  if (static_cast<int64_t>(m->index) < d->min || static_cast<int64_t>(m->index) > d->max ||
      !d->menu[m->index])
    return EINVAL;
  std::memset(m->name, 0, sizeof(m->name));
  std::strncpy(reinterpret_cast<char*>(m->name), d->menu[m->index], sizeof(m->name) - 1);
  m->reserved = 0;
  return 0;
}

int Controls::Validate(const Def& d, int32_t* value) const {
  switch (d.type) {
    case V4L2_CTRL_TYPE_INTEGER: {
      int64_t v = std::clamp<int64_t>(*value, d.min, d.max);
      // Rounds to the nearest step counted from min, halves upward; the step must not be 0. For a
      // temperature of 4605: 4605 - 2800 + 5 = 1810, 181 steps of 10, giving 4610, while 4604
      // gives 4600.
      v = d.min + (v - d.min + d.step / 2) / d.step * d.step;
      // Rounding up can pass max when the range is not a whole number of steps; one step back is
      // the highest reachable value.
      if (v > d.max) v -= d.step;
      *value = static_cast<int32_t>(v);
      return 0;
    }
    case V4L2_CTRL_TYPE_BOOLEAN:
      *value = *value != 0;
      return 0;
    case V4L2_CTRL_TYPE_MENU:
      if (*value < d.min || *value > d.max) return ERANGE;
      return d.menu[*value] ? 0 : EINVAL;
    default:
      return 0;
  }
}

int Controls::Store(const Def& d, int32_t value) {
  if (HasValue(d)) values_[d.id] = value;
  return 0;
}

int Controls::GetCtrl(v4l2_control* c) const {
  const Def* d = Find(c->id);
  if (!d) return EINVAL;
  if (!HasValue(*d) || (d->flags & V4L2_CTRL_FLAG_WRITE_ONLY)) return EACCES;
  c->value = values_.at(d->id);
  return 0;
}

int Controls::SetCtrl(v4l2_control* c) {
  const Def* d = Find(c->id);
  if (!d) return EINVAL;
  if (d->flags & V4L2_CTRL_FLAG_READ_ONLY) return EACCES;
  // The caller's value is adjusted too: setting brightness to 100 succeeds and hands back 64.
  if (int err = Validate(*d, &c->value)) return err;
  return Store(*d, c->value);
}

int Controls::ExtCtrls(unsigned long request, v4l2_ext_controls* c) {
  const bool get = request == VIDIOC_G_EXT_CTRLS, set = request == VIDIOC_S_EXT_CTRLS;
  const uint32_t which = c->which;
  const bool defaults = which == V4L2_CTRL_WHICH_DEF_VAL;
  if (which == V4L2_CTRL_WHICH_REQUEST_VAL || (defaults && !get)) return EINVAL;
  // An empty list succeeds before the pointer is looked at, so controls may be null here.
  if (c->count == 0) return 0;
  if (!c->controls) return EFAULT;
  // As the kernel: a failure while checking points at the control only for
  // TRY (getting and setting then report |count|: nothing was touched).
  auto fail = [&](uint32_t index, int err) {
    c->error_idx = request == VIDIOC_TRY_EXT_CTRLS ? index : c->count;
    return err;
  };
  // Check everything first, so a failing call changes nothing.
  std::vector<int32_t> values(c->count);
  for (uint32_t i = 0; i < c->count; ++i) {
    v4l2_ext_control& ctl = c->controls[i];
    const Def* d = Find(ctl.id);
    if (!d) return fail(i, EINVAL);
    if (which != 0 && !defaults && ClassOf(d->id) != which) return fail(i, EINVAL);
    if (get) {
      if (!HasValue(*d) || (d->flags & V4L2_CTRL_FLAG_WRITE_ONLY)) return fail(i, EACCES);
      continue;
    }
    if (d->flags & V4L2_CTRL_FLAG_READ_ONLY) return fail(i, EACCES);
    // The check works on a copy, so a failure at a later entry leaves the caller's earlier values
    // unadjusted.
    values[i] = ctl.value;
    if (int err = Validate(*d, &values[i])) return fail(i, err);
  }
  // Lookups cannot fail in this pass. TRY also gets the adjusted values back, without storing
  // them; on a set with a repeated id the last entry wins.
  for (uint32_t i = 0; i < c->count; ++i) {
    v4l2_ext_control& ctl = c->controls[i];
    const Def* d = Find(ctl.id);
    if (get) {
      ctl.value = defaults ? d->def : values_.at(d->id);
    } else {
      ctl.value = values[i];
      if (set) Store(*d, values[i]);
    }
  }
  return 0;
}

Controls::Snapshot Controls::Take() const {
  Snapshot out;
  if (!enabled_) return out;
  // Flags are recorded with the values because switching automatic white balance also changes the
  // temperature control's flags, which a comparison of values alone would miss.
  for (const Def& d : Table()) out[d.id] = {HasValue(d) ? values_.at(d.id) : 0, Flags(d)};
  return out;
}

bool Controls::IsClass(uint32_t id) const {
  const Def* d = Find(id);
  return d && d->type == V4L2_CTRL_TYPE_CTRL_CLASS;
}

void Controls::FillEvent(uint32_t id, uint32_t changes, v4l2_event_ctrl* e) const {
  std::memset(e, 0, sizeof(*e));
  const Def* d = Find(id);
  if (!d) return;
  e->changes = changes;
  e->type = d->type;
  e->value = HasValue(*d) ? values_.at(d->id) : 0;
  e->flags = Flags(*d);
  e->minimum = d->min;
  e->maximum = d->max;
  e->step = d->step;
  e->default_value = d->def;
}

int Controls::Brightness() const {
  auto it = values_.find(V4L2_CID_BRIGHTNESS);
  // Reports 0 while disabled, whatever the map holds.
  return enabled_ && it != values_.end() ? it->second : 0;
}

}  // namespace vcam
