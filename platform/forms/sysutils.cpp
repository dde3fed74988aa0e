/*
 * Formats printf-style text into a string after a measuring pass, and turns system error codes
 * into exceptions carrying such text.
 */
#include "sysutils.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // One byte more for the terminator that vsnprintf writes; the second resize drops it again.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

void RaiseLastOSError(int code, const std::string& fallback) {
  if (code == 0) throw EOSError(0, fallback.empty() ? std::string(msg::InvalidBitmap) : fallback);
  throw EOSError(code, Format(msg::OSError, code, std::strerror(code)));
}
