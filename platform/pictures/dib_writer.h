// Writing 24-bit device-independent bitmap files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sys {

// A complete bitmap file: 14-byte file header, 40-byte info header
// (BI_RGB, 24 bits, 1 plane, no colour table), rows stored bottom-up and padded
// to 4 bytes. |bgr| holds |height| top-down rows of |width| pixels in blue,
// green, red order, |stride| bytes apart.
std::vector<std::uint8_t> EncodeDib24(const std::uint8_t* bgr, int width, int height,
                                      std::size_t stride);

// The same layout piece by piece, for writers that fill the rows themselves:
// the byte offset of the first stored (bottom) row, the padded row length, the
// whole file's size, and the two headers written to |file|.
inline constexpr std::size_t kDib24PixelOffset = 14 + 40;
std::size_t Dib24RowBytes(int width);
std::size_t Dib24FileSize(int width, int height);
void WriteDib24Headers(std::uint8_t* file, int width, int height);

}  // namespace sys
