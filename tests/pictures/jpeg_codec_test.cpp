// The JPEG codec of the picture layer: 32-bit pixels (an unused fourth byte)
// give the very file their 24-bit pixels give; a file decodes back to its
// size, and what is not JPEG is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "jpeg_codec.h"

namespace {

TEST(JpegCodec, FourBytePixelsGiveTheSameFile) {
  constexpr int kWidth = 77, kHeight = 45;  // odd sizes: partial blocks, padded rows
  std::mt19937 random(7);
  const std::size_t stride3 = (kWidth * 3 + 3) & ~3u, stride4 = kWidth * 4;
  std::vector<std::uint8_t> rgb(stride3 * kHeight), rgbx(stride4 * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 4; ++c) {
        const auto v = static_cast<std::uint8_t>(random());
        if (c < 3) rgb[y * stride3 + x * 3 + c] = v;
        rgbx[y * stride4 + x * 4 + c] = c < 3 ? v : static_cast<std::uint8_t>(x);
      }
  sys::JpegFile three, four;
  ASSERT_EQ(sys::EncodeJpeg(rgb.data(), kWidth, kHeight, stride3, &three), 0);
  ASSERT_EQ(sys::EncodeJpeg(rgbx.data(), kWidth, kHeight, stride4, &four, 4), 0);
  ASSERT_EQ(three.size, four.size);
  EXPECT_EQ(std::vector<std::uint8_t>(three.buffer.get(), three.buffer.get() + three.size),
            std::vector<std::uint8_t>(four.buffer.get(), four.buffer.get() + four.size));

  sys::DibImage image;
  ASSERT_EQ(sys::DecodeJpeg(four.buffer.get(), four.size, &image), 0);
  EXPECT_EQ(image.width, kWidth);
  EXPECT_EQ(image.height, kHeight);
  const std::uint8_t notJpeg[] = {'B', 'M', 0, 0, 0, 0};
  EXPECT_NE(sys::DecodeJpeg(notJpeg, sizeof notJpeg, &image), 0);
}

}  // namespace
