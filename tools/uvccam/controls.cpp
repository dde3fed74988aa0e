/*
 * Holds the table of camera controls and converts numbers to and from the little-endian bytes of
 * USB requests. MakeControls builds the list with each current value at its default, and
 * ControlBits turns such a list into one entity's bitmap, so a control dropped from the list is
 * missing from the bitmap too.
 */
#include "controls.h"

#include <linux/usb/video.h>

namespace uvccam {

// ae_modes & -ae_modes isolates the lowest set bit: for 0x06 the default is 0x02. The mask itself
// goes into the res column, where the camera checks a new mode against it in place of min and max.
std::vector<Control> MakeControls(uint8_t ae_modes, bool auto_modes) {
  // Aperture priority when the camera has it, else its lowest mode.
  int64_t ae_default = (ae_modes & 0x08) ? 0x08 : (ae_modes & -ae_modes);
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
  if (!auto_modes)
    std::erase_if(c, [](const Control& control) {
      // Matches the names in the table above, so renaming one of these entries there means
      // renaming it here.
      const std::string name = control.name;
      return name == "ae_mode" || name == "focus_auto" || name == "wb_auto";
    });
  for (Control& control : c) control.cur = control.def;
  return c;
}

// Bit 17 lands in byte 17 / 8 = 2 as 1 << 1 = 0x02. A control whose bit lies past the given number
// of bytes is left out.
std::vector<uint8_t> ControlBits(const std::vector<Control>& controls, uint8_t entity, int bytes) {
  std::vector<uint8_t> bits(bytes);
  for (const Control& c : controls)
    if (c.entity == entity && c.bit / 8 < bytes)
      bits[c.bit / 8] |= static_cast<uint8_t>(1 << (c.bit % 8));
  return bits;
}

std::vector<uint8_t> Encode(int64_t value, int size) {
  std::vector<uint8_t> out(size);
  for (int i = 0; i < size; ++i)
    out[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  return out;
}

int64_t Decode(const uint8_t* data, int size, bool is_signed) {
  uint64_t v = 0;
  for (int i = 0; i < size; ++i) v |= static_cast<uint64_t>(data[i]) << (8 * i);
  // Copies the sign bit into the bytes above the value: with size 2, C0 FF reads as 0xFFC0, bit 15
  // is set and the result is -64. Size 8 has no bytes above it, and a shift by 64 would be
  // undefined.
  if (is_signed && size < 8 && (v >> (8 * size - 1)) & 1) v |= ~0ULL << (8 * size);
  return static_cast<int64_t>(v);
}

}  // namespace uvccam
