// Where the source dialog's controls come from: a V4L2 device, or a PipeWire
// camera node's own properties. Everything here runs on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "fd_watch.h"
#include "v4l2_controls.h"

namespace capture {

class V4l2Device;

class ControlSource {
 public:
  virtual ~ControlSource() = default;
  // Every control to show, with its current value.
  virtual std::vector<ControlInfo> Query() = 0;
  // Re-reads the flags and the value of |control|. False when the source
  // doesn't answer.
  virtual bool Refresh(ControlInfo& control) = 0;
  // Sets |control| to |value| (a button ignores it). False with errno set
  // when refused.
  virtual bool Set(const ControlInfo& control, std::int64_t value) = 0;
  // Reports changes made elsewhere (by the camera itself, by another
  // program) until Unfollow(): |changed| runs on the GUI thread, never
  // after Unfollow(), with the index of the control in |controls| that
  // changed (already updated there), or -1 when any may have (Refresh()
  // them). False when the source has no such reports; the dialog then polls.
  virtual bool Follow(std::vector<ControlInfo>* controls, std::function<void(int)> changed) = 0;
  virtual void Unfollow() = 0;
};

// The controls of a V4L2 device, followed through its control events.
class V4l2ControlSource : public ControlSource {
 public:
  explicit V4l2ControlSource(const V4l2Device& device) : device_(device) {}
  ~V4l2ControlSource() override { Unfollow(); }

  std::vector<ControlInfo> Query() override;
  bool Refresh(ControlInfo& control) override;
  bool Set(const ControlInfo& control, std::int64_t value) override;
  bool Follow(std::vector<ControlInfo>* controls, std::function<void(int)> changed) override;
  void Unfollow() override;

 private:
  void TakeEvents();

  const V4l2Device& device_;
  std::vector<ControlInfo>* controls_ = nullptr;
  std::function<void(int)> changed_;
  std::unique_ptr<FdWatch> events_;
};

}  // namespace capture
