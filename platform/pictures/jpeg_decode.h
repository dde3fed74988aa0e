// Decoding JPEG frames (Motion-JPEG and plain JPEG cameras) with libjpeg-turbo,
// whole or only their top-left part.
#pragma once

#include <cstddef>
#include <cstdint>

namespace capture {

// Decodes the top-left |outWidth| x |outHeight| pixels of a |width| x |height|
// JPEG into 32-bit pixels (blue, green, red, 0xFF in memory) at |dst|, rows
// |dstStride| bytes apart. Only the rows up to |outHeight| are decoded, and
// columns right of |outWidth| are skipped where the JPEG's blocks allow. False
// when the data is not a JPEG of that size or is damaged within that part.
bool DecodeJpegRegion(const std::uint8_t* data, std::size_t size, int width, int height,
                      std::uint8_t* dst, int dstStride, int outWidth, int outHeight);

// The size in the JPEG's frame header; false when it has none.
bool JpegSize(const std::uint8_t* data, std::size_t size, int& width, int& height);

}  // namespace capture
