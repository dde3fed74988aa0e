// Turning captured frames into pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace capture {

// Decodes one frame of |fourcc| (YUYV or MJPEG) of |width| x |height| into
// 32-bit pixels (blue, green, red, unused byte in memory; the layout of
// QImage::Format_RGB32) at |dst|, rows |dstStride| bytes apart. |bytesPerLine|
// is the source row stride for YUYV. False, with |dst| possibly overwritten,
// when the frame is empty, short or cannot be decoded (check
// FrameLooksDecodable first: a cut JPEG may decode to garbage).
bool ConvertFrame(std::uint32_t fourcc, const std::uint8_t* data, std::size_t bytesUsed, int width,
                  int height, std::uint32_t bytesPerLine, std::uint8_t* dst, int dstStride);

// Cheap checks that a frame can be decoded: not empty, long enough, and for
// JPEG complete and of the expected size. Decoding can still fail afterwards.
bool FrameLooksDecodable(std::uint32_t fourcc, const std::uint8_t* data, std::size_t bytesUsed,
                         int width, int height, std::uint32_t bytesPerLine);

// A cheap structural check of a JPEG frame: starts with SOI, has well-formed
// marker segments and entropy-coded data, and ends with EOI (trailing zero
// padding allowed). Catches cut and mangled frames before decoding.
bool IsCompleteJpeg(const std::uint8_t* data, std::size_t size);

// The frame file for 32-bit pixels as ConvertFrame writes them: a 24-bit
// bottom-up device-independent bitmap file, built in |file| (reused between
// frames so a snapshot does not fault in fresh memory every time).
void EncodeFrameFile(const std::uint8_t* argb, int stride, int width, int height,
                     std::vector<std::uint8_t>& file);

}  // namespace capture
