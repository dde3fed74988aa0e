// The pixel formats the capture library can show.
#include "pixel_formats.h"

#include <linux/videodev2.h>

namespace capture {
namespace {

// The choice on connect takes the cheapest format that reaches the wanted size
// and rate, by this order: straight copies and byte shuffles of 32-bit RGB,
// then 24 and 16-bit RGB and grey, then YUV (4:2:2 packed before 4:2:0, which
// reads less memory but needs more work per pixel), then 16-bit grey, and
// compressed formats last.
constexpr PixelFormatInfo kFormats[] = {
    {V4L2_PIX_FMT_XBGR32, "32-bit BGRX 8-8-8-8", PixelLayout::kPacked, 4, 1, false},
    {V4L2_PIX_FMT_ABGR32, "32-bit BGRA 8-8-8-8", PixelLayout::kPacked, 4, 1, false},
    {V4L2_PIX_FMT_RGBX32, "32-bit RGBX 8-8-8-8", PixelLayout::kPacked, 4, 2, false},
    {V4L2_PIX_FMT_RGBA32, "32-bit RGBA 8-8-8-8", PixelLayout::kPacked, 4, 2, false},
    {V4L2_PIX_FMT_ARGB32, "32-bit ARGB 8-8-8-8", PixelLayout::kPacked, 4, 2, false},
    {V4L2_PIX_FMT_XRGB32, "32-bit XRGB 8-8-8-8", PixelLayout::kPacked, 4, 2, false},
    {V4L2_PIX_FMT_BGRX32, "32-bit XBGR 8-8-8-8", PixelLayout::kPacked, 4, 2, false},
    {V4L2_PIX_FMT_BGRA32, "32-bit ABGR 8-8-8-8", PixelLayout::kPacked, 4, 2, false},
    {V4L2_PIX_FMT_BGR24, "24-bit BGR 8-8-8", PixelLayout::kPacked, 3, 3, false},
    {V4L2_PIX_FMT_RGB24, "24-bit RGB 8-8-8", PixelLayout::kPacked, 3, 3, false},
    {V4L2_PIX_FMT_GREY, "8-bit Greyscale", PixelLayout::kPacked, 1, 3, false},
    {V4L2_PIX_FMT_RGB565, "16-bit RGB 5-6-5", PixelLayout::kPacked, 2, 4, false},
    {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", PixelLayout::kPacked, 2, 5, false},
    {V4L2_PIX_FMT_UYVY, "UYVY 4:2:2", PixelLayout::kPacked, 2, 5, false},
    {V4L2_PIX_FMT_YVYU, "YVYU 4:2:2", PixelLayout::kPacked, 2, 6, false},
    {V4L2_PIX_FMT_NV12, "Y/CbCr 4:2:0", PixelLayout::kSemiPlanar, 1, 6, false},
    {V4L2_PIX_FMT_NV21, "Y/CrCb 4:2:0", PixelLayout::kSemiPlanar, 1, 6, false},
    {V4L2_PIX_FMT_NV12M, "Y/CbCr 4:2:0 (N-C)", PixelLayout::kSemiPlanar, 1, 6, true},
    {V4L2_PIX_FMT_NV21M, "Y/CrCb 4:2:0 (N-C)", PixelLayout::kSemiPlanar, 1, 6, true},
    {V4L2_PIX_FMT_YUV420, "Planar YUV 4:2:0", PixelLayout::kPlanar420, 1, 7, false},
    {V4L2_PIX_FMT_YVU420, "Planar YVU 4:2:0", PixelLayout::kPlanar420, 1, 7, false},
    {V4L2_PIX_FMT_YUV420M, "Planar YUV 4:2:0 (N-C)", PixelLayout::kPlanar420, 1, 7, true},
    {V4L2_PIX_FMT_Y16, "16-bit Greyscale", PixelLayout::kPacked, 2, 8, false},
    {V4L2_PIX_FMT_MJPEG, "Motion-JPEG", PixelLayout::kJpeg, 0, 20, false},
    {V4L2_PIX_FMT_JPEG, "JFIF JPEG", PixelLayout::kJpeg, 0, 20, false},
};

}  // namespace

const PixelFormatInfo* FindPixelFormat(std::uint32_t fourcc) {
  for (const PixelFormatInfo& f : kFormats)
    if (f.fourcc == fourcc) return &f;
  return nullptr;
}

const PixelFormatInfo* AllPixelFormats(std::size_t& count) {
  count = sizeof kFormats / sizeof kFormats[0];
  return kFormats;
}

bool IsSupportedPixelFormat(std::uint32_t fourcc) {
  return FindPixelFormat(fourcc) != nullptr;
}

int PixelFormatCost(std::uint32_t fourcc) {
  const PixelFormatInfo* f = FindPixelFormat(fourcc);
  return f ? f->cost : 1000;
}

std::string FourccText(std::uint32_t fourcc) {
  // The top bit marks the big-endian variant of a format ("Y16 " | bit 31):
  // its four characters as they are, then "-BE".
  constexpr std::uint32_t kBigEndian = 1u << 31;
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((fourcc >> (8 * i)) & 0x7f);
    if (fourcc & kBigEndian)
      s += c ? c : ' ';
    else if (c != ' ' && c != '\0')
      s += c;
  }
  if (fourcc & kBigEndian) s += "-BE";
  return s;
}

std::string PixelFormatDescription(std::uint32_t fourcc) {
  const PixelFormatInfo* f = FindPixelFormat(fourcc);
  return f ? f->description : FourccText(fourcc);
}

std::size_t MinimumBytesPerLine(std::uint32_t fourcc, int width) {
  const PixelFormatInfo* f = FindPixelFormat(fourcc);
  if (!f || width <= 0) return 0;
  if (fourcc == V4L2_PIX_FMT_YUYV || fourcc == V4L2_PIX_FMT_UYVY || fourcc == V4L2_PIX_FMT_YVYU)
    return 2 * ((static_cast<std::size_t>(width) + 1) / 2) * 2;  // whole pixel pairs
  if (f->layout == PixelLayout::kPlanar420 || f->layout == PixelLayout::kSemiPlanar)
    return (static_cast<std::size_t>(width) + 1) & ~std::size_t{1};  // chroma covers pairs
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(f->bytesPerPixel);
}

}  // namespace capture
