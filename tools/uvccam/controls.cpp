/*
 * Produces lists of Control records by two routes and converts their values for the wire.
 * MakeControls starts from a fixed table and may drop rows; ControlsOf lets a unit's bmControls
 * bits pick rows from the shape tables. ControlBits goes the other way, from a list to a bitmap,
 * while Encode and Decode turn a value into little-endian bytes and back. No state is kept between
 * calls.
 */
#include "controls.h"

#include <linux/usb/video.h>

#include <initializer_list>

namespace uvccam {

// When bit 0x08 is absent, x & -x isolates the lowest mode: modes 0x06 give default 0x02, and
// modes 0 give 0.
std::vector<Control> MakeControls(uint8_t ae_modes, bool auto_modes) {
  // Aperture priority when the camera has it, else its lowest mode.
  int64_t ae_default = (ae_modes & 0x08) ? 0x08 : (ae_modes & -ae_modes);
  // Rows fill Control by position, so reordering its fields means reordering these. The last
  // number is a placeholder for cur, overwritten before returning. In the ae_mode row the
  // resolution is the mode bitmask itself, because UVC reports the supported modes through
  // GET_RES.
  std::vector<Control> c = {
      // name, entity, selector, size, min, max, res, def, info, bit
      {"ae_mode", kCameraTerminal, UVC_CT_AE_MODE_CONTROL, 1, 0, 0xff, ae_modes, ae_default, 0x0b,
       1, 0},
      {"exposure", kCameraTerminal, UVC_CT_EXPOSURE_TIME_ABSOLUTE_CONTROL, 4, 3, 2047, 1, 156, 0x0b,
       3, 0},
      {"focus", kCameraTerminal, UVC_CT_FOCUS_ABSOLUTE_CONTROL, 2, 0, 250, 5, 0, 0x0b, 5, 0},
      {"focus_auto", kCameraTerminal, UVC_CT_FOCUS_AUTO_CONTROL, 1, 0, 1, 1, 1, 0x03, 17, 0},
      {"zoom", kCameraTerminal, UVC_CT_ZOOM_ABSOLUTE_CONTROL, 2, 100, 500, 1, 100, 0x03, 9, 0},
      {"brightness", kProcessingUnit, UVC_PU_BRIGHTNESS_CONTROL, 2, -64, 64, 1, 0, 0x03, 0, 0},
      {"contrast", kProcessingUnit, UVC_PU_CONTRAST_CONTROL, 2, 0, 95, 1, 32, 0x03, 1, 0},
      {"hue", kProcessingUnit, UVC_PU_HUE_CONTROL, 2, -180, 180, 1, 0, 0x03, 2, 0},
      {"saturation", kProcessingUnit, UVC_PU_SATURATION_CONTROL, 2, 0, 100, 1, 64, 0x03, 3, 0},
      {"sharpness", kProcessingUnit, UVC_PU_SHARPNESS_CONTROL, 2, 0, 7, 1, 2, 0x03, 4, 0},
      {"gamma", kProcessingUnit, UVC_PU_GAMMA_CONTROL, 2, 100, 500, 1, 300, 0x03, 5, 0},
      {"wb_temperature", kProcessingUnit, UVC_PU_WHITE_BALANCE_TEMPERATURE_CONTROL, 2, 2800, 6500,
       10, 4600, 0x0b, 6, 0},
      {"backlight", kProcessingUnit, UVC_PU_BACKLIGHT_COMPENSATION_CONTROL, 2, 0, 2, 1, 1, 0x03, 8,
       0},
      {"gain", kProcessingUnit, UVC_PU_GAIN_CONTROL, 2, 0, 100, 1, 0, 0x03, 9, 0},
      {"power_line", kProcessingUnit, UVC_PU_POWER_LINE_FREQUENCY_CONTROL, 1, 0, 2, 1, 1, 0x03, 10,
       0},
      {"wb_auto", kProcessingUnit, UVC_PU_WHITE_BALANCE_TEMPERATURE_AUTO_CONTROL, 1, 0, 1, 1, 1,
       0x03, 12, 0},
      // A vendor's own controls: a value to set, and a read-only firmware version.
      {"xu_mode", kExtensionUnit, 1, 4, 0, 0xffff, 1, 0x1234, 0x03, 0, 0},
      {"xu_version", kExtensionUnit, 2, 2, 0, 0xffff, 1, 0x0102, 0x01, 1, 0},
  };
  // Rows are matched by name, so renaming one in the table means renaming it here. A row dropped
  // here also loses its bit in any bitmap ControlBits makes from the list.
  if (!auto_modes)
    std::erase_if(c, [](const Control& control) {
      const std::string name = control.name;
      return name == "ae_mode" || name == "focus_auto" || name == "wb_auto";
    });
  for (Control& control : c) control.cur = control.def;
  return c;
}

namespace {

// One byte per field, lowest first: the packed value of several small fields.
constexpr int64_t Bytes(std::initializer_list<int> fields) {
  int64_t v = 0;
  int shift = 0;
  for (int f : fields) {
    // The mask keeps a negative field from spreading ones into the fields above it: {-1, 1}
    // becomes 0xff | 0x01 << 8 = 0x01ff. At most eight fields fit.
    v |= static_cast<int64_t>(f & 0xff) << shift;
    shift += 8;
  }
  return v;
}

// Two 32-bit fields (pan and tilt) or two 16-bit ones (blue and red).
constexpr int64_t Pair(int64_t low, int64_t high, int bits) {
  // |bits| must stay below 64 for this shift, and at most 32 for both halves to fit. Masking turns
  // -36000 into 0xffff7360 at 32 bits, so the low half's sign cannot overwrite the high half.
  const uint64_t mask = (1ULL << bits) - 1;
  return static_cast<int64_t>((static_cast<uint64_t>(low) & mask) |
                              (static_cast<uint64_t>(high) & mask) << bits);
}

// A control as a unit announces it: its bmControls bit, and the selector,
// size, range and default it then has.
struct ControlShape {
  int bit;
  const char* name;
  uint8_t selector, size;
  // In a packed shape these are fields side by side and do not order as numbers: focus_relative
  // has min 0x01ff (511) above max 0x0101 (257).
  int64_t min, max, res, def;
  uint8_t info;
  bool packed;
};

// The camera terminal's bmControls bits and their controls.
constexpr ControlShape kCameraShapes[] = {
    {0, "scanning_mode", UVC_CT_SCANNING_MODE_CONTROL, 1, 0, 1, 1, 0, 0x03, false},
    {1, "ae_mode", UVC_CT_AE_MODE_CONTROL, 1, 0, 0xff, 0x09, 0x08, 0x0b, false},
    {2, "ae_priority", UVC_CT_AE_PRIORITY_CONTROL, 1, 0, 1, 1, 0, 0x03, false},
    {3, "exposure", UVC_CT_EXPOSURE_TIME_ABSOLUTE_CONTROL, 4, 1, 10000, 1, 156, 0x0b, false},
    {4, "exposure_relative", UVC_CT_EXPOSURE_TIME_RELATIVE_CONTROL, 1, -1, 1, 1, 0, 0x03, false},
    {5, "focus", UVC_CT_FOCUS_ABSOLUTE_CONTROL, 2, 0, 250, 5, 0, 0x0b, false},
    {6, "focus_relative", UVC_CT_FOCUS_RELATIVE_CONTROL, 2, Bytes({-1, 1}), Bytes({1, 1}),
     Bytes({1, 1}), Bytes({0, 1}), 0x03, true},
    {7, "iris", UVC_CT_IRIS_ABSOLUTE_CONTROL, 2, 100, 1600, 10, 200, 0x03, false},
    {8, "iris_relative", UVC_CT_IRIS_RELATIVE_CONTROL, 1, -1, 1, 1, 0, 0x03, false},
    {9, "zoom", UVC_CT_ZOOM_ABSOLUTE_CONTROL, 2, 100, 500, 1, 100, 0x03, false},
    {10, "zoom_relative", UVC_CT_ZOOM_RELATIVE_CONTROL, 3, Bytes({-1, 0, 1}), Bytes({1, 1, 7}),
     Bytes({1, 1, 1}), Bytes({0, 0, 1}), 0x03, true},
    {11, "pantilt", UVC_CT_PANTILT_ABSOLUTE_CONTROL, 8, Pair(-36000, -36000, 32),
     Pair(36000, 36000, 32), Pair(3600, 3600, 32), 0, 0x03, true},
    {12, "pantilt_relative", UVC_CT_PANTILT_RELATIVE_CONTROL, 4, Bytes({-1, 1, -1, 1}),
     Bytes({1, 1, 1, 1}), Bytes({1, 1, 1, 1}), Bytes({0, 1, 0, 1}), 0x03, true},
    {13, "roll", UVC_CT_ROLL_ABSOLUTE_CONTROL, 2, -180, 180, 1, 0, 0x03, false},
    {14, "roll_relative", UVC_CT_ROLL_RELATIVE_CONTROL, 2, Bytes({-1, 1}), Bytes({1, 1}),
     Bytes({1, 1}), Bytes({0, 1}), 0x03, true},
    {17, "focus_auto", UVC_CT_FOCUS_AUTO_CONTROL, 1, 0, 1, 1, 1, 0x03, false},
    {18, "privacy", UVC_CT_PRIVACY_CONTROL, 1, 0, 1, 1, 0, 0x03, false},
    {19, "focus_simple", 0x12, 1, 0, 3, 1, 0, 0x03, false},
};

// The processing unit's.
constexpr ControlShape kProcessingShapes[] = {
    {0, "brightness", UVC_PU_BRIGHTNESS_CONTROL, 2, -64, 64, 1, 0, 0x03, false},
    {1, "contrast", UVC_PU_CONTRAST_CONTROL, 2, 0, 100, 1, 50, 0x03, false},
    {2, "hue", UVC_PU_HUE_CONTROL, 2, -180, 180, 1, 0, 0x03, false},
    {3, "saturation", UVC_PU_SATURATION_CONTROL, 2, 0, 100, 1, 64, 0x03, false},
    {4, "sharpness", UVC_PU_SHARPNESS_CONTROL, 2, 0, 7, 1, 2, 0x03, false},
    {5, "gamma", UVC_PU_GAMMA_CONTROL, 2, 100, 500, 1, 300, 0x03, false},
    {6, "wb_temperature", UVC_PU_WHITE_BALANCE_TEMPERATURE_CONTROL, 2, 2800, 6500, 10, 4600, 0x0b,
     false},
    {7, "wb_component", UVC_PU_WHITE_BALANCE_COMPONENT_CONTROL, 4, 0, Pair(255, 255, 16),
     Pair(1, 1, 16), Pair(128, 128, 16), 0x0b, true},
    {8, "backlight", UVC_PU_BACKLIGHT_COMPENSATION_CONTROL, 2, 0, 2, 1, 1, 0x03, false},
    {9, "gain", UVC_PU_GAIN_CONTROL, 2, 0, 100, 1, 0, 0x03, false},
    {10, "power_line", UVC_PU_POWER_LINE_FREQUENCY_CONTROL, 1, 0, 2, 1, 1, 0x03, false},
    {11, "hue_auto", UVC_PU_HUE_AUTO_CONTROL, 1, 0, 1, 1, 0, 0x03, false},
    {12, "wb_auto", UVC_PU_WHITE_BALANCE_TEMPERATURE_AUTO_CONTROL, 1, 0, 1, 1, 1, 0x03, false},
    {13, "wb_component_auto", UVC_PU_WHITE_BALANCE_COMPONENT_AUTO_CONTROL, 1, 0, 1, 1, 1, 0x03,
     false},
    {14, "digital_multiplier", UVC_PU_DIGITAL_MULTIPLIER_CONTROL, 2, 100, 400, 1, 100, 0x03, false},
    {15, "digital_multiplier_limit", UVC_PU_DIGITAL_MULTIPLIER_LIMIT_CONTROL, 2, 100, 400, 1, 400,
     0x03, false},
    {16, "analog_video_standard", UVC_PU_ANALOG_VIDEO_STANDARD_CONTROL, 1, 0, 5, 1, 0, 0x01, false},
    {17, "analog_lock_status", UVC_PU_ANALOG_LOCK_STATUS_CONTROL, 1, 0, 1, 1, 0, 0x01, false},
    {18, "contrast_auto", 0x13, 1, 0, 1, 1, 0, 0x03, false},
};

// Bit 17 is bit 1 of byte 2. A bitmap too short to hold the bit counts as not announcing it, and
// the size test must come first to keep the index in bounds.
bool Announced(const UnitInfo& e, int bit) {
  return static_cast<size_t>(bit / 8) < e.controls.size() && (e.controls[bit / 8] >> (bit % 8)) & 1;
}

}  // namespace

// Results follow table order, which is ascending by bit, and carry the unit's own ID rather than
// one from Entity. A unit that is none of the three kinds, such as an input terminal that is not a
// camera, yields an empty list.
std::vector<Control> ControlsOf(const UnitInfo& e, uint8_t interface) {
  std::vector<Control> out;
  auto add = [&](const ControlShape& s) {
    if (!Announced(e, s.bit)) return;
    // The default appears twice, the second time as the starting cur. The name is copied as a
    // pointer, which outlives this call because the shapes name their controls with string
    // literals.
    Control c{s.name, e.id, s.selector, s.size, s.min, s.max, s.res, s.def, s.info, s.bit, s.def};
    c.interface = interface;
    c.packed = s.packed;
    out.push_back(c);
  };
  if (e.subtype == UVC_VC_INPUT_TERMINAL && e.terminal_type == UVC_ITT_CAMERA)
    for (const ControlShape& s : kCameraShapes) add(s);
  if (e.subtype == UVC_VC_PROCESSING_UNIT)
    for (const ControlShape& s : kProcessingShapes) add(s);
  // Bit n stands for selector n + 1, so bit 0 is selector 1. Every one of these is named "xu", so
  // the name does not tell them apart; entity and selector do.
  if (e.subtype == UVC_VC_EXTENSION_UNIT) {
    // A vendor's controls mean nothing to us: each a 2-byte value to keep.
    for (int bit = 0; bit < 8 * static_cast<int>(e.controls.size()); ++bit)
      add({bit, "xu", static_cast<uint8_t>(bit + 1), 2, 0, 0xffff, 1, 0, 0x03, false});
  }
  return out;
}

// A control whose bit lies past |bytes| is silently left out. From MakeControls with automatic
// modes, the camera terminal's bits 1, 3, 5, 9 and 17 give 2a 02 02 in three bytes; two bytes
// would lose focus_auto.
std::vector<uint8_t> ControlBits(const std::vector<Control>& controls, uint8_t entity, int bytes) {
  std::vector<uint8_t> bits(bytes);
  for (const Control& c : controls)
    if (c.entity == entity && c.bit / 8 < bytes)
      bits[c.bit / 8] |= static_cast<uint8_t>(1 << (c.bit % 8));
  return bits;
}

// |size| may be at most 8, the width of the value. Higher bytes are dropped without a check: -64
// in two bytes is c0 ff.
std::vector<uint8_t> Encode(int64_t value, int size) {
  std::vector<uint8_t> out(size);
  for (int i = 0; i < size; ++i)
    out[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  return out;
}

int64_t Decode(const uint8_t* data, int size, bool is_signed) {
  uint64_t v = 0;
  for (int i = 0; i < size; ++i) v |= static_cast<uint64_t>(data[i]) << (8 * i);
  // Copies the top bit sent into all the bits above it: c0 ff reads as 0xffc0, bit 15 is set, and
  // the result is -64. Eight bytes already fill the value, and shifting by 64 would be undefined.
  // A signed value needs a size of at least 1.
  if (is_signed && size < 8 && (v >> (8 * size - 1)) & 1) v |= ~0ULL << (8 * size);
  return static_cast<int64_t>(v);
}

}  // namespace uvccam
