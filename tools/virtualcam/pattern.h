// The moving test pattern: colour bars, a moving square and the frame number in binary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats.h"

namespace vcam {

struct PatternFrame {
  int width = 0;
  int height = 0;
  uint32_t sequence = 0;
  int brightness = 0;  // added to every RGB component, clamped
};

// One row of the pattern as packed RGB (3 * width bytes).
void PatternRow(const PatternFrame& f, int y, uint8_t* rgb);

// Writes the frame in an uncompressed format into its planes, laid out as
// |geometry| says (padding bytes left as they are). YUV is BT.601 limited
// range, grey is full-range luma, the X byte of 32-bit formats is 0 and alpha
// is opaque.
void RenderRaw(const PatternFrame& f, uint32_t fourcc, const Geometry& geometry,
               uint8_t* const planes[3]);

// How a camera's JPEG frames look, beyond the plain JFIF file.
struct JpegStyle {
  bool strip_huffman = false;  // no DHT segments (decoders use the standard tables)
  bool avi1 = false;           // an AVI1 APP0 segment in place of JFIF
  bool yuv420 = false;         // chroma 4:2:0 (else 4:2:2)
  bool restart = false;        // restart markers every four MCUs
  bool zero_pad = false;       // zero bytes after the end of image
  bool stale_tail = false;     // bytes of an older frame after the end of image
};

// Encodes the frame as JPEG (quality 90) in the given style.
std::vector<uint8_t> RenderMjpeg(const PatternFrame& f, const JpegStyle& style);

// Garbage that starts like a JPEG but is not one.
std::vector<uint8_t> CorruptJpeg(size_t size, uint32_t seed);

}  // namespace vcam
