// The camera settings file on arbitrary bytes: it is read or refused, never
// more; and what is read, written again, reads back the same.
#include <cstdint>
#include <string>

#include "camera_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  capture::SettingsTable table;
  std::string error;
  if (!capture::ParseSettings(text, &table, &error)) {
    if (error.empty() || !table.empty()) __builtin_trap();  // refused without a reason
    return 0;
  }
  const std::string written = capture::FormatSettings(table);
  capture::SettingsTable again;
  if (!capture::ParseSettings(written, &again, &error)) __builtin_trap();
  if (capture::FormatSettings(again) != written) __builtin_trap();
  return 0;
}
