// The camera's controls: those of its camera terminal, processing unit and
// extension unit, with the values UVC's GET_MIN/MAX/RES/DEF/CUR report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model.h"

namespace uvccam {

// The units' IDs in the camera's descriptors.
enum Entity : uint8_t {
  kCameraTerminal = 1,
  kProcessingUnit = 2,
  kExtensionUnit = 3,
  kOutputTerminal = 4
};

struct Control {
  const char* name;  // as the stall= option names it
  uint8_t entity;
  uint8_t selector;
  uint8_t size;  // bytes on the wire, little-endian
  int64_t min, max, res, def;
  uint8_t info;  // GET_INFO: 1 get, 2 set, 8 the camera changes it itself
  int bit;       // its bit in the unit's bmControls
  int64_t cur;
  uint8_t interface = 0;  // the control interface of its unit
  // Several fields in one value (pan and tilt, a speed with its direction):
  // SET_CUR takes any value of its length.
  bool packed = false;
};

// The controls of a camera whose auto-exposure modes are |ae_modes| (a
// bitmask); without |auto_modes|, none of the automatic ones (auto exposure,
// auto focus, auto white balance).
std::vector<Control> MakeControls(uint8_t ae_modes, bool auto_modes);

// The controls a camera terminal, processing unit or extension unit of the
// control interface |interface| announces in its bmControls, with plausible
// ranges and defaults for each. Those of more than 8 bytes (window, region of
// interest) are left out: their requests stall.
std::vector<Control> ControlsOf(const UnitInfo& unit, uint8_t interface);

// The bmControls of |entity| in |bytes| bytes.
std::vector<uint8_t> ControlBits(const std::vector<Control>& controls, uint8_t entity, int bytes);

// The value as |size| little-endian bytes, and back (sign-extended when |is_signed|).
std::vector<uint8_t> Encode(int64_t value, int size);
int64_t Decode(const uint8_t* data, int size, bool is_signed);

}  // namespace uvccam
