/*
 * Builds a whole 24-bit uncompressed bitmap file in one vector. EncodeDib24 sizes the vector for
 * headers and padded rows, fills in the header fields through the little-endian helpers, then
 * copies the top-down source rows in reverse order.
 */
#include "dib_writer.h"

#include <cstring>

namespace sys {
namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> EncodeDib24(const std::uint8_t* bgr, int width, int height,
                                      std::size_t stride) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  // Rounds up to a multiple of 4: width 3 gives 9 bytes, padded to 12.
  const std::size_t padded = (rowBytes + 3) & ~static_cast<std::size_t>(3);
  const std::size_t imageSize = padded * static_cast<std::size_t>(height);
  constexpr std::size_t kHeaders = 14 + 40;
  // Header fields not set below, and the padding after each row, keep this zero.
  std::vector<std::uint8_t> out(kHeaders + imageSize, 0);

  std::uint8_t* h = out.data();
  h[0] = 'B';
  h[1] = 'M';
  put32(h + 2, static_cast<std::uint32_t>(out.size()));
  put32(h + 10, kHeaders);
  put32(h + 14, 40);
  put32(h + 18, static_cast<std::uint32_t>(width));
  put32(h + 22, static_cast<std::uint32_t>(height));
  put16(h + 26, 1);
  put16(h + 28, 24);
  put32(h + 30, 0);  // BI_RGB
  put32(h + 34, static_cast<std::uint32_t>(imageSize));
  put32(h + 38, 3780);  // 96 dpi in pixels per metre
  put32(h + 42, 3780);

  std::uint8_t* dst = out.data() + kHeaders;
  // Starts at the last source row because the positive height in the header means bottom-up
  // storage.
  for (int y = height - 1; y >= 0; --y, dst += padded)
    std::memcpy(dst, bgr + static_cast<std::size_t>(y) * stride, rowBytes);
  return out;
}

}  // namespace sys
