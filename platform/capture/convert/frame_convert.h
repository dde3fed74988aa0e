// Turning captured frames into pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace capture {

// One captured frame: its format, size and planes. Formats whose planes share
// one buffer are split by DescribeFrame; multi-planar buffers fill the planes
// themselves.
struct RawFrame {
  std::uint32_t fourcc = 0;
  int width = 0;
  int height = 0;
  int planes = 0;
  const std::uint8_t* data[3] = {};
  std::size_t bytes[3] = {};     // bytes available in each plane
  std::uint32_t stride[3] = {};  // bytes from one row to the next
};

// Splits a frame held in one buffer into its planes. |bytesPerLine| is the
// stride of the first plane as the device reports it (0 or too small: rows
// without padding); the other planes follow the device rules (4:2:0 chroma
// rows are half as long, padding included). False for unknown formats or
// sizes.
bool DescribeFrame(std::uint32_t fourcc, const std::uint8_t* data, std::size_t bytesUsed, int width,
                   int height, std::uint32_t bytesPerLine, RawFrame& frame);

// The planes of a multi-planar buffer: |planes| pointers, sizes and strides.
bool DescribePlanes(std::uint32_t fourcc, int width, int height, int planes,
                    const std::uint8_t* const* data, const std::size_t* bytes,
                    const std::uint32_t* strides, RawFrame& frame);

// Cheap checks that a frame can be decoded: not empty, long enough for its
// planes, and for JPEG complete and of the expected size. Decoding can still
// fail afterwards.
bool FrameLooksDecodable(const RawFrame& frame);

// Converts the top-left |outWidth| x |outHeight| of |frame| into 32-bit
// pixels (blue, green, red, unused byte in memory; the layout of
// QImage::Format_RGB32) at |dst|, rows |dstStride| bytes apart. Only those
// pixels are read (JPEG: only the rows down to |outHeight| are decoded).
// False, with |dst| possibly overwritten, when the frame is short or cannot be
// decoded.
bool ConvertRegion(const RawFrame& frame, std::uint8_t* dst, int dstStride, int outWidth,
                   int outHeight);

// The whole frame of one buffer: DescribeFrame + ConvertRegion.
bool ConvertFrame(std::uint32_t fourcc, const std::uint8_t* data, std::size_t bytesUsed, int width,
                  int height, std::uint32_t bytesPerLine, std::uint8_t* dst, int dstStride);

// DescribeFrame + FrameLooksDecodable.
bool FrameLooksDecodable(std::uint32_t fourcc, const std::uint8_t* data, std::size_t bytesUsed,
                         int width, int height, std::uint32_t bytesPerLine);

// The length of the JPEG at |data| up to and including its end marker, 0 when
// it is not a complete JPEG: it must start with SOI, have well-formed marker
// segments, a frame header and entropy-coded data, and end with EOI. Whatever
// follows EOI (zero padding, stale bytes of the buffer) is not part of it.
std::size_t JpegLength(const std::uint8_t* data, std::size_t size);
bool IsCompleteJpeg(const std::uint8_t* data, std::size_t size);

// The frame file for 32-bit pixels as ConvertFrame writes them: a 24-bit
// bottom-up device-independent bitmap file, built in |file| (reused between
// frames so a snapshot does not fault in fresh memory every time).
void EncodeFrameFile(const std::uint8_t* argb, int stride, int width, int height,
                     std::vector<std::uint8_t>& file);

}  // namespace capture
