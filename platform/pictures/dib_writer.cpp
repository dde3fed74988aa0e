// Writing 24-bit device-independent bitmap files.
#include "dib_writer.h"

#include <cstring>

namespace sys {
namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
// Stores the low byte first whatever the host's byte order: 3780 (0x0EC4) becomes C4 0E 00 00.
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Adding 3 and clearing the two low bits rounds up to a multiple of 4: width 5 gives 15 bytes,
// then 18, then 16. A negative width would wrap to a huge size in the cast.
std::size_t Dib24RowBytes(int width) {
  return (static_cast<std::size_t>(width) * 3 + 3) & ~static_cast<std::size_t>(3);
}

std::size_t Dib24FileSize(int width, int height) {
  return kDib24PixelOffset + Dib24RowBytes(width) * static_cast<std::size_t>(height);
}

void WriteDib24Headers(std::uint8_t* h, int width, int height) {
  const std::size_t imageSize = Dib24RowBytes(width) * static_cast<std::size_t>(height);
  // The caller's memory may hold old bytes, and the reserved and colour-count fields are not
  // written below.
  std::memset(h, 0, kDib24PixelOffset);
  h[0] = 'B';
  h[1] = 'M';
  put32(h + 2, static_cast<std::uint32_t>(kDib24PixelOffset + imageSize));
  put32(h + 10, kDib24PixelOffset);
  put32(h + 14, 40);
  put32(h + 18, static_cast<std::uint32_t>(width));
  // A positive height marks the rows as bottom-up, matching the loop in EncodeDib24.
  put32(h + 22, static_cast<std::uint32_t>(height));
  put16(h + 26, 1);
  put16(h + 28, 24);
  put32(h + 30, 0);  // BI_RGB
  put32(h + 34, static_cast<std::uint32_t>(imageSize));
  put32(h + 38, 3780);  // 96 dpi in pixels per metre
  put32(h + 42, 3780);
}

std::vector<std::uint8_t> EncodeDib24(const std::uint8_t* bgr, int width, int height,
                                      std::size_t stride) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  const std::size_t padded = Dib24RowBytes(width);
  // The zero fill also supplies the row padding, since the loop copies just rowBytes per row.
  std::vector<std::uint8_t> out(Dib24FileSize(width, height), 0);
  WriteDib24Headers(out.data(), width, height);
  std::uint8_t* dst = out.data() + kDib24PixelOffset;
  for (int y = height - 1; y >= 0; --y, dst += padded)
    std::memcpy(dst, bgr + static_cast<std::size_t>(y) * stride, rowBytes);
  return out;
}

}  // namespace sys
