// The camera's controls: the V4L2 control ioctls on a fixed table of controls.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <map>

namespace vcam {

class Controls {
 public:
  explicit Controls(bool enabled);

  // Each returns 0 or an errno value, filling the argument as the kernel does.
  int QueryCtrl(v4l2_queryctrl* q) const;
  int QueryExtCtrl(v4l2_query_ext_ctrl* q) const;
  int QueryMenu(v4l2_querymenu* m) const;
  int GetCtrl(v4l2_control* c) const;
  int SetCtrl(v4l2_control* c);
  int ExtCtrls(unsigned long request, v4l2_ext_controls* c);

  int Brightness() const;

  // Values and flags of every control, to find what a change touched.
  struct State {
    int32_t value;
    uint32_t flags;
  };
  using Snapshot = std::map<uint32_t, State>;
  Snapshot Take() const;
  bool Exists(uint32_t id) const { return Find(id) != nullptr; }
  bool IsClass(uint32_t id) const;
  // The control part of a V4L2_EVENT_CTRL event for |id|.
  void FillEvent(uint32_t id, uint32_t changes, v4l2_event_ctrl* e) const;

  struct Def;

 private:
  const Def* Find(uint32_t id) const;
  const Def* Next(uint32_t id) const;
  uint32_t Flags(const Def& d) const;
  int Validate(const Def& d, int32_t* value) const;  // clamps integers
  int Store(const Def& d, int32_t value);

  bool enabled_;
  std::map<uint32_t, int32_t> values_;
};

}  // namespace vcam
