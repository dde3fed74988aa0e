#include "pixel_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

// Every size class: small buffers from the heap, large ones mapped on their
// own (whole huge pages, the last one partly used).
TEST(PixelMemory, BuffersAreZeroedWritableToTheirCapacityAndLargeOnesStartOnA2MbBoundary) {
  constexpr std::size_t kMb = std::size_t{1} << 20;
  const std::size_t sizes[] = {0,   1,       640 * 480 * 3, kMb - 1,
                               kMb, 2 * kMb, 2 * kMb + 1,   5760 * 1080};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    sys::PixelBuffer buffer = sys::AllocatePixels(size);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(
        std::all_of(buffer.get(), buffer.get() + size, [](std::uint8_t b) { return b == 0; }));
    // Every byte it claims to hold may be written.
    const std::size_t capacity = sys::PixelCapacity(buffer);
    EXPECT_GE(capacity, size);
    if (capacity > 0) {
      buffer[0] = 1;
      buffer[capacity - 1] = 2;
      EXPECT_EQ(buffer[capacity - 1], 2);
    }
    if (size >= kMb) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.get()) % (2 * kMb), 0u);
    }
  }
}

}  // namespace
