// The frame check and conversion of every pixel format on arbitrary bytes:
// whatever a device hands over, a frame is either refused by the check or
// converted without reading outside its planes or writing outside the picture.
//
// Input: format index, width - 1, height - 1, row padding, a divisor for the
// region converted, then the frame's bytes (split into planes for the formats
// that keep them in buffers of their own).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame_convert.h"
#include "pixel_formats.h"

namespace {

constexpr std::uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 64;

void Check(const capture::RawFrame& frame, int outWidth, int outHeight) {
  const bool decodable = capture::FrameLooksDecodable(frame);
  const int stride = outWidth * 4 + 8;  // padded rows: nothing may land in the gap
  std::vector<std::uint8_t> out(static_cast<std::size_t>(stride) * outHeight + kGuardBytes, kGuard);
  const bool converted = capture::ConvertRegion(frame, out.data(), stride, outWidth, outHeight);
  if (converted && !decodable) __builtin_trap();  // converted what the check refuses
  for (int y = 0; y < outHeight; ++y)
    for (int i = outWidth * 4; i < stride; ++i)
      if (out[static_cast<std::size_t>(y) * stride + i] != kGuard) __builtin_trap();
  for (std::size_t i = out.size() - kGuardBytes; i < out.size(); ++i)
    if (out[i] != kGuard) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  std::size_t count = 0;
  const capture::PixelFormatInfo* formats = capture::AllPixelFormats(count);
  const capture::PixelFormatInfo& f = formats[data[0] % count];
  const int width = 1 + data[1] % 64, height = 1 + data[2] % 64;
  const std::uint32_t pad = data[3] % 16;
  const int divisor = 1 + data[4] % 4;
  const int outWidth = std::max(1, width / divisor), outHeight = std::max(1, height / divisor);
  // The bytes in a buffer of their own, so reading past them is caught.
  const std::vector<std::uint8_t> bytes(data + 5, data + size);
  const std::size_t n = bytes.size();
  const std::uint32_t stride =
      pad == 0 ? 0
               : static_cast<std::uint32_t>(capture::MinimumBytesPerLine(f.fourcc, width) + pad);

  capture::RawFrame frame;
  if (!f.multiPlane) {
    if (capture::DescribeFrame(f.fourcc, bytes.data(), n, width, height, stride, frame)) {
      Check(frame, outWidth, outHeight);
      Check(frame, width, height);
    }
    return 0;
  }
  // Planes of a multi-planar buffer: the bytes cut in equal parts, each copied
  // into a buffer of its own.
  const int planes = f.layout == capture::PixelLayout::kPlanar420 ? 3 : 2;
  std::vector<std::vector<std::uint8_t>> parts;
  const std::uint8_t* pointers[3] = {};
  std::size_t sizes[3] = {};
  std::uint32_t strides[3] = {};
  for (int i = 0; i < planes; ++i) {
    const std::size_t from = n * i / planes, to = n * (i + 1) / planes;
    parts.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to));
    pointers[i] = parts.back().data();
    sizes[i] = parts.back().size();
    strides[i] = i == 0 || f.layout == capture::PixelLayout::kSemiPlanar ? stride : stride / 2;
  }
  for (int i = 0; i < planes; ++i) pointers[i] = parts[static_cast<std::size_t>(i)].data();
  if (capture::DescribePlanes(f.fourcc, width, height, planes, pointers, sizes, strides, frame)) {
    Check(frame, outWidth, outHeight);
    Check(frame, width, height);
  }
  return 0;
}
