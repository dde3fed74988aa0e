// The JPEG codec of the picture layer: 32-bit pixels (an unused fourth byte)
// give the very file their 24-bit pixels give; a file decodes back to its
// size, and what is not JPEG is refused; memory kept from an earlier file is
// written into again with the same result.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <tuple>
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

TEST(JpegCodec, MemoryOfAnEarlierFileGivesTheSameFiles) {
  // Random pixels: a file larger than the first buffer (it grows), then a
  // small one and the large one again into the same memory.
  auto noise = [](int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * 3 * height);
    for (auto& v : pixels) v = static_cast<std::uint8_t>(random());
    return pixels;
  };
  auto bytes = [](const sys::JpegFile& file) {
    return std::vector<std::uint8_t>(file.buffer.get(), file.buffer.get() + file.size);
  };
  const std::vector<std::uint8_t> large = noise(2000, 1500, 1), small = noise(64, 48, 2);
  sys::JpegFile freshLarge, freshSmall, reused;
  ASSERT_EQ(sys::EncodeJpeg(large.data(), 2000, 1500, 6000, &freshLarge), 0);
  ASSERT_GT(freshLarge.size, std::size_t{2} << 20);  // past the first buffer's huge page
  ASSERT_EQ(sys::EncodeJpeg(small.data(), 64, 48, 192, &freshSmall), 0);
  for (const auto& [pixels, width, height, fresh] :
       {std::tuple{&large, 2000, 1500, &freshLarge}, std::tuple{&small, 64, 48, &freshSmall},
        std::tuple{&large, 2000, 1500, &freshLarge}}) {
    ASSERT_EQ(sys::EncodeJpeg(pixels->data(), width, height, width * 3u, &reused), 0);
    EXPECT_EQ(bytes(reused), bytes(*fresh)) << width << "x" << height;
  }
}

}  // namespace
