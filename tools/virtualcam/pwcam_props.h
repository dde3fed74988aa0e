// The controls of a PipeWire test camera node that has some (the props
// option): described by PropInfo params, with their values in the node's
// Props param, changed by anyone who sets Props on the node.
#pragma once

#include <cstdint>

struct spa_pod;
struct spa_pod_builder;

namespace pwcam {

struct Controls {
  std::int32_t brightness = 128;  // 0..255
  float contrast = 1.0f;          // 0..2
  bool mirror = false;
  std::int32_t powerLine = 1;  // 0: disabled, 1: 50 Hz, 2: 60 Hz

  // The ids of the two controls without a standard property id.
  static constexpr std::uint32_t kMirror = 0x1000000 + 1;  // SPA_PROP_START_CUSTOM + 1
  static constexpr std::uint32_t kPowerLine = 0x1000000 + 2;
};

// One PropInfo param per control, into |params| (room for four); answers
// how many.
int BuildPropInfo(spa_pod_builder* b, const spa_pod** params);
// The Props param with the current values.
const spa_pod* BuildProps(spa_pod_builder* b, const Controls& c);
// Takes the values a Props param sets (clamped to their ranges; unknown keys,
// values of the wrong type and menu entries that do not exist are ignored).
// Answers whether anything changed.
bool ApplyProps(const spa_pod* props, Controls* c);

}  // namespace pwcam
