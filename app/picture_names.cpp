// Name patterns of numbered pictures, read and filled in without printf.
#include "picture_names.h"

#include <cctype>

namespace {

// Widest number field accepted: room for any picture number and more.
constexpr unsigned kMaxWidth = 20;

// One part of a pattern: literal text, or the number with its padding.
struct Conversion {
  std::size_t begin = 0;  // the per-cent sign
  std::size_t end = 0;    // past the 'd'
  unsigned width = 0;
  bool zeros = false;
};

// Reads the conversion at |pattern[at]| (a per-cent sign). False when it is
// not "%%" nor a number conversion; |percent| true for "%%".
bool ReadConversion(const std::string& pattern, std::size_t at, Conversion* c, bool* percent) {
  std::size_t i = at + 1;
  *percent = i < pattern.size() && pattern[i] == '%';
  if (*percent) {
    c->begin = at;
    c->end = i + 1;
    return true;
  }
  c->begin = at;
  c->zeros = i < pattern.size() && pattern[i] == '0';
  if (c->zeros) ++i;
  c->width = 0;
  while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i]))) {
    c->width = c->width * 10 + static_cast<unsigned>(pattern[i] - '0');
    if (c->width > kMaxWidth) return false;
    ++i;
  }
  if (i >= pattern.size() || pattern[i] != 'd') return false;
  c->end = i + 1;
  return true;
}

}  // namespace

bool CheckNamePattern(const std::string& pattern, unsigned count, std::string* error) {
  unsigned numbers = 0;
  for (std::size_t at = pattern.find('%'); at != std::string::npos;) {
    Conversion c;
    bool percent = false;
    if (!ReadConversion(pattern, at, &c, &percent)) {
      *error = "\"" + pattern +
               "\": in a file name for --count, a per-cent sign starts %d (the picture's "
               "number, %03d for 3 digits) or %% (a per-cent sign)";
      return false;
    }
    if (!percent) ++numbers;
    at = pattern.find('%', c.end);
  }
  if (numbers > 1) {
    *error = "\"" + pattern + "\" holds more than one %d; one gives the picture's number";
    return false;
  }
  if (count > 1 && numbers == 0) {
    *error = "--count " + std::to_string(count) + " needs a file name with %d for the " +
             "picture's number, such as shot%03d.jpg, not \"" + pattern + "\"";
    return false;
  }
  return true;
}

std::string NumberedName(const std::string& pattern, unsigned number) {
  std::string name;
  std::size_t from = 0;
  for (std::size_t at = pattern.find('%'); at != std::string::npos; at = pattern.find('%', from)) {
    name.append(pattern, from, at - from);
    Conversion c;
    bool percent = false;
    if (!ReadConversion(pattern, at, &c, &percent)) return name + pattern.substr(at);
    if (percent) {
      name += '%';
    } else {
      const std::string digits = std::to_string(number);
      if (digits.size() < c.width) name.append(c.width - digits.size(), c.zeros ? '0' : ' ');
      name += digits;
    }
    from = c.end;
  }
  name.append(pattern, from, std::string::npos);
  return name;
}
