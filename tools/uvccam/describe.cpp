/*
 * Renders a camera's model and its descriptor bytes as line-based text. ListFormats walks streams,
 * formats and frames in their stored order, and DumpDescriptors walks the descriptors and strings;
 * both append to a string of their own, so neither depends on the other having run.
 */
#include "describe.h"

#include <cstdio>

namespace uvccam {
namespace {

// |format| must take exactly one double; a result over 63 characters is cut short.
std::string Printf(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The first character is the lowest byte: 0x56595559 reads "YUYV".
std::string FourccText(uint32_t fourcc) {
  if (fourcc == 0) return "????";
  std::string text;
  for (int i = 0; i < 4; ++i) text += static_cast<char>((fourcc >> (8 * i)) & 0xff);
  return text;
}

// An empty descriptor leaves no line at all, not even its name.
void Hex(std::string& out, const char* name, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;
  out += name;
  char byte[4];
  for (uint8_t b : bytes) {
    std::snprintf(byte, sizeof byte, " %02x", b);
    out += byte;
  }
  out += '\n';
}

}  // namespace

std::string ListFormats(const Model& model) {
  std::string out;
  for (size_t s = 0; s < model.streams.size(); ++s) {
    out += "stream " + std::to_string(s) + "\n";
    for (const FormatInfo& format : model.streams[s].formats) {
      out += FourccText(format.fourcc) + "\n";
      const FrameInfo* previous = nullptr;
      for (const FrameInfo& frame : format.frames) {
        // uvcvideo passes over a size that repeats the one before it...
        const bool repeated =
            previous && previous->width == frame.width && previous->height == frame.height;
        // Updated before the skip, so a run of equal sizes is listed once. A size that returns
        // after a different one is listed again, with the same full set of intervals.
        previous = &frame;
        if (repeated) continue;
        out += std::to_string(frame.width) + "x" + std::to_string(frame.height);
        // ...and gives a size the intervals of every frame of that size.
        for (const FrameInfo& same : format.frames) {
          if (same.width != frame.width || same.height != frame.height) continue;
          // Intervals are in 100 ns units, so 333333 prints as 30.000. Zero is skipped because it
          // has no rate.
          for (uint32_t interval : same.intervals)
            if (interval != 0) out += Printf(" %.3f", 1e7 / interval);
          if (same.intervals.empty())
            out += " " + Printf("%.3f", same.min_interval / 1e7) + "-" +
                   Printf("%.3f", same.max_interval / 1e7) + "/" + Printf("%.3f", same.step / 1e7);
        }
        out += "\n";
      }
    }
  }
  return out;
}

std::string DumpDescriptors(const SentDescriptors& sent) {
  std::string out;
  Hex(out, "device", sent.device);
  Hex(out, "configuration", sent.configuration);
  Hex(out, "qualifier", sent.qualifier);
  Hex(out, "bos", sent.bos);
  for (const auto& [index, bytes] : sent.strings) {
    if (index == 0) {
      Hex(out, "languages", bytes);
      continue;
    }
    // UTF-16LE after the two header bytes; anything beyond ASCII as \uXXXX.
    std::string text;
    // Requiring two bytes per step ignores an odd byte at the end.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const unsigned c = bytes[i] | (bytes[i + 1] << 8);
      char escaped[8];
      if (c >= 0x20 && c < 0x7f) {
        text += static_cast<char>(c);
      } else {
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        text += escaped;
      }
    }
    out += "string " + std::to_string(index) + " " + text + "\n";
  }
  return out;
}

}  // namespace uvccam
