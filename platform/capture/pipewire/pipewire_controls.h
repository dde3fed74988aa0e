// The controls of a PipeWire camera node that wraps no V4L2 device: the
// node's own properties, described by its PropInfo params, with their values
// in its Props param. Read and set through the node's stream connection;
// changes made elsewhere arrive from the PipeWire thread and are handed to
// the GUI thread.
#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "control_source.h"

struct spa_pod;

namespace capture {

class PipeWireStream;

// How a property's value is written in a Props param.
enum class PropKind { kInt, kLong, kFloat, kDouble, kBool, kId };

// A property as the dialog shows it: a control, and how its value travels.
struct PropControl {
  ControlInfo info;  // id: the property's key; floating values count in 1/10^decimals
  PropKind kind = PropKind::kInt;
};

// Reads one PropInfo param. False for properties the dialog cannot show
// (strings, bare numbers without a range, parts of the "params" property).
bool ParsePropInfo(const spa_pod* param, PropControl* control);
// The value of |control| in a Props param, in the dialog's units. False when
// the param does not hold it (or holds another type).
bool PropValue(const spa_pod* props, const PropControl& control, std::int64_t* value);
// A Props param that sets |control| to |value| (dialog units), built into |buffer|.
const spa_pod* BuildPropsParam(std::vector<std::uint8_t>* buffer, const PropControl& control,
                               std::int64_t value);

class PipeWireControlSource : public ControlSource {
 public:
  // Keeps |stream| (closed or not) while it lives.
  explicit PipeWireControlSource(std::shared_ptr<PipeWireStream> stream)
      : stream_(std::move(stream)) {}
  ~PipeWireControlSource() override { Unfollow(); }

  std::vector<ControlInfo> Query() override;
  bool Refresh(ControlInfo& control) override;
  bool Set(const ControlInfo& control, std::int64_t value) override;
  bool Follow(std::vector<ControlInfo>* controls, std::function<void(int)> changed) override;
  void Unfollow() override;

  // How long after a value is set here the node's answers to earlier
  // changes of that property are held back (the newest one is shown then).
  static constexpr std::chrono::milliseconds kSettle{300};

 private:
  using Clock = std::chrono::steady_clock;
  void TakeProps(const spa_pod* props);  // under mutex_ not yet held
  void Settle(std::uint32_t key);

  std::shared_ptr<PipeWireStream> stream_;
  std::map<std::uint32_t, PropControl> props_;  // by key
  bool following_ = false;
  std::function<void(int)> changed_;  // while following
  unsigned follows_ = 0;              // changes with every Follow and Unfollow
  // Context of the settle timers and of the posted change reports: they end with us.
  QObject timers_;
  std::mutex mutex_;
  std::map<std::uint32_t, std::int64_t> values_;  // the newest known, by key
  // A property set here shows the value set until its quiet time is over,
  // even when the node's answer to an earlier change arrives in between (as
  // it does after every step of a dragged slider); the node's newest answer
  // in that time is kept and shown then, so a value it clamped still shows.
  std::map<std::uint32_t, Clock::time_point> quietUntil_;
  std::map<std::uint32_t, std::int64_t> heard_;
};

}  // namespace capture
