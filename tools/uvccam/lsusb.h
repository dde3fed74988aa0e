// A real device's USB descriptors, byte for byte, from what a user can hand us:
// the device's block of `lsusb -v` output, or the raw bytes (.bin) with their
// string texts. tests/data/cameras/README.md describes both forms and what
// lsusb leaves out, which is made up here and said so in |filled_in|.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace uvccam {

struct DeviceDescriptors {
  std::vector<uint8_t> device;         // the 18-byte device descriptor
  std::vector<uint8_t> configuration;  // the whole configuration, wTotalLength bytes
  std::vector<uint8_t> qualifier;      // the device qualifier; empty if the device has none
  std::vector<uint8_t> bos;            // the binary object store; empty if none was shown
  // String texts by index; index 0 holds the language ids as "0x0409" (several
  // separated by spaces).
  std::map<uint8_t, std::string> strings;
  // What the source did not show and was made up, one sentence each, naming
  // the descriptor.
  std::vector<std::string> filled_in;
};

// One device's `lsusb -v` block (from its "Bus NNN Device NNN: ID" line, which
// may be missing, to the end of the device), optionally after "# ..." lines.
// On failure |error| names the descriptor ("configuration 1, interface 1 alt 0,
// VS_FRAME_MJPEG #3") and says why.
std::optional<DeviceDescriptors> ParseLsusb(std::string_view text, std::string* error);

// The raw form: |bin| is the device descriptor followed by the whole
// configuration; |strings| the text of the .strings.txt file ("INDEX<TAB>TEXT"
// lines, "#" comments; may be empty).
std::optional<DeviceDescriptors> ReadRaw(std::span<const uint8_t> bin, std::string_view strings,
                                         std::string* error);

// String descriptor |index| as the device sends it (UTF-16LE; index 0 the
// language ids); empty when there is no such string.
std::vector<uint8_t> StringDescriptor(const DeviceDescriptors& d, uint8_t index);

}  // namespace uvccam
