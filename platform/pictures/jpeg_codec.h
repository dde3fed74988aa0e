// JPEG files: 24-bit pictures encoded as baseline JFIF at quality 90 with the
// floating-point DCT (the settings of Save Picture), and JPEG files decoded
// into 24-bit pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dib_reader.h"
#include "pixel_memory.h"

namespace sys {

// An encoded file: its |size| bytes at the start of |buffer|.
struct JpegFile {
  PixelBuffer buffer;
  std::size_t size = 0;
};

// Answer of DecodeJpeg for a picture too large to hold.
constexpr int kJpegTooLarge = -1;

// Encodes |height| top-down rows of |width| blue-green-red pixels, |stride|
// bytes apart; with |pixelBytes| 4 each pixel has a fourth byte, unused (the
// same file as from the same pixels without it). The memory |out| holds
// already, if any, is written into first (pictures one after another need
// one buffer). Answers 0, or libjpeg's message number (|out| empty then).
int EncodeJpeg(const std::uint8_t* bgr, int width, int height, std::size_t stride, JpegFile* out,
               int pixelBytes = 3);

// Decodes a JPEG file into blue-green-red rows padded to 4 bytes. Answers 0,
// kJpegTooLarge, or libjpeg's message number.
int DecodeJpeg(const std::uint8_t* data, std::size_t size, DibImage* out);

}  // namespace sys
