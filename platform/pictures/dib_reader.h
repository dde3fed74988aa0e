// Reading device-independent bitmap files into 24-bit pixels.
//
// Accepted: the 12-byte core header and the 40, 52, 56, 108 and 124-byte info
// headers; 1, 4, 8, 16, 24 and 32 bits per pixel; uncompressed, RLE8, RLE4 and
// bit-field pixels; bottom-up and top-down rows; colour tables shorter or longer
// than the depth; the pixel offset of the file header. Everything else, and
// every header or pixel stream that contradicts itself, is refused with a status
// (the forms layer turns it into its exceptions). No allocation is sized from
// a header field before the field has been checked against the file's size and
// the pixel limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pixel_memory.h"

namespace sys {

enum class DibStatus {
  kOk,        // decoded (a 0-byte file gives a 0 x 0 image)
  kShort,     // the file ends before the data its headers describe
  kInvalid,   // not a bitmap file, or one that contradicts itself
  kTooLarge,  // more pixels than the limit, or no memory for them
};

// The decoded image: |height| top-down rows of |width| pixels, blue, green,
// red, each row padded to a multiple of 4 bytes (|stride|).
struct DibImage {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  PixelBuffer pixels;
};

struct DibLimits {
  // The largest width * height accepted.
  std::uint64_t maxPixels = std::uint64_t{1} << 28;
};

// Row stride of a 24-bit image |width| pixels wide.
inline std::size_t DibStride24(int width) {
  return (static_cast<std::size_t>(width) * 3 + 3) & ~static_cast<std::size_t>(3);
}

// Decodes the |size| bytes of a bitmap file.
DibStatus DecodeDib(const std::uint8_t* data, std::size_t size, DibImage& out,
                    const DibLimits& limits = {});

// Decodes the bitmap file open on |fd| from its start (the file's current
// position is not used). A 24-bit uncompressed file is read straight into the
// image's rows; a read error counts as kShort.
DibStatus DecodeDibFile(int fd, DibImage& out, const DibLimits& limits = {});

}  // namespace sys
