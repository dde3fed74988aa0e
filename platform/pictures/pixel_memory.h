// Memory for pictures' pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sys {

// Releases memory from AllocatePixels.
struct PixelDeleter {
  std::size_t size = 0;  // the bytes mapped (large buffers) or asked for
  void operator()(std::uint8_t* p) const;
};
using PixelBuffer = std::unique_ptr<std::uint8_t[], PixelDeleter>;

// |size| zeroed bytes for pixels, or nullptr when there is no memory for them.
// Large buffers start on a 2 MB boundary and ask for transparent huge pages,
// and come with their pages already mapped: a picture is then filled and read
// without a page fault or a TLB miss for every 4 KB, which on a virtual
// machine costs more than the copying itself. Where huge pages are not to be
// had, the buffer is made of ordinary pages, still mapped in advance.
PixelBuffer AllocatePixels(std::size_t size);

// The bytes |buffer| from AllocatePixels holds: at least those asked for (a
// large buffer is made of whole pages, all of them usable).
inline std::size_t PixelCapacity(const PixelBuffer& buffer) {
  return buffer ? buffer.get_deleter().size : 0;
}

}  // namespace sys
