// Turning captured frames into pictures.
#include "frame_convert.h"

#include <algorithm>
#include <cstring>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <linux/videodev2.h>

#include "dib_writer.h"
#include "jpeg_decode.h"
#include "pixel_formats.h"

namespace capture {
namespace {

constexpr int kBand = 16;  // rows per pass where a format goes through a row buffer

// Code that ran before a conversion (painting, for one) may leave the upper
// halves of the AVX registers in use; libyuv's routines that have only SSE
// versions (24-bit and 16-bit RGB, grey) then run several times slower.
// Clearing them costs one instruction.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void ZeroUpperAvx() {
  __builtin_ia32_vzeroupper();
}
void CleanVectorState() {
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) ZeroUpperAvx();
}
#else
void CleanVectorState() {}
#endif

std::size_t Half(std::size_t v) {
  return (v + 1) / 2;
}

// Bytes one plane needs: every row but the last with its stride, the last
// only as far as its pixels go.
std::size_t PlaneNeed(std::size_t stride, std::size_t rows, std::size_t rowBytes) {
  return rows == 0 ? 0 : stride * (rows - 1) + rowBytes;
}

// Rows and pixel bytes per row of plane |i| of a frame.
void PlaneShape(const PixelFormatInfo& f, int width, int height, int i, std::size_t& rows,
                std::size_t& rowBytes) {
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  if (i == 0 || f.layout == PixelLayout::kPacked || f.layout == PixelLayout::kJpeg) {
    rows = h;
    rowBytes = MinimumBytesPerLine(f.fourcc, width);
    return;
  }
  rows = Half(h);
  rowBytes = f.layout == PixelLayout::kSemiPlanar ? 2 * Half(w) : Half(w);
}

int PlaneCount(const PixelFormatInfo& f) {
  switch (f.layout) {
    case PixelLayout::kPlanar420:
      return 3;
    case PixelLayout::kSemiPlanar:
      return 2;
    default:
      return 1;
  }
}

// YVYU has no converter of its own: its chroma bytes are swapped into YUYV
// order a band of rows at a time, which then converts as YUYV.
bool YvyuToArgb(const RawFrame& f, std::uint8_t* dst, int dstStride, int w, int h) {
  static const std::uint8_t kSwapUv[16] = {0, 3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13};
  thread_local std::vector<std::uint8_t> band;
  const int pairs = (w + 1) / 2, bandStride = pairs * 4;
  band.resize(static_cast<std::size_t>(bandStride) * kBand);
  for (int y = 0; y < h; y += kBand) {
    const int n = std::min(kBand, h - y);
    if (libyuv::ARGBShuffle(f.data[0] + static_cast<std::size_t>(y) * f.stride[0],
                            static_cast<int>(f.stride[0]), band.data(), bandStride, kSwapUv, pairs,
                            n) != 0 ||
        libyuv::YUY2ToARGB(band.data(), bandStride,
                           dst + static_cast<std::ptrdiff_t>(y) * dstStride, dstStride, w, n) != 0)
      return false;
  }
  return true;
}

// 16-bit grey: the high byte of each little-endian sample, shown as 8-bit grey.
bool Y16ToArgb(const RawFrame& f, std::uint8_t* dst, int dstStride, int w, int h) {
  if (f.stride[0] % 2 != 0 || reinterpret_cast<std::uintptr_t>(f.data[0]) % 2 != 0) return false;
  thread_local std::vector<std::uint8_t> band;
  band.resize(static_cast<std::size_t>(w) * kBand);
  for (int y = 0; y < h; y += kBand) {
    const int n = std::min(kBand, h - y);
    libyuv::Convert16To8Plane(reinterpret_cast<const std::uint16_t*>(
                                  f.data[0] + static_cast<std::size_t>(y) * f.stride[0]),
                              static_cast<int>(f.stride[0] / 2), band.data(), w, 256, w, n);
    if (libyuv::J400ToARGB(band.data(), w, dst + static_cast<std::ptrdiff_t>(y) * dstStride,
                           dstStride, w, n) != 0)
      return false;
  }
  return true;
}

}  // namespace

std::size_t JpegLength(const std::uint8_t* p, std::size_t n) {
  if (!p || n < 4 || p[0] != 0xFF || p[1] != 0xD8) return 0;
  std::size_t i = 2;
  bool sawFrame = false, sawScan = false;
  while (i + 1 < n) {
    if (p[i] != 0xFF) return 0;
    std::uint8_t m = p[i + 1];
    while (m == 0xFF && i + 2 < n) m = p[++i + 1];  // fill bytes
    i += 2;
    if (m == 0xD9) return sawFrame && sawScan ? i : 0;
    if (m >= 0xD0 && m <= 0xD7) return 0;  // restart marker outside a scan
    if (m == 0x01 || m == 0x00 || m == 0xFF || m == 0xD8) return 0;
    if (i + 2 > n) return 0;
    const std::size_t len = (static_cast<std::size_t>(p[i]) << 8) | p[i + 1];
    if (len < 2 || i + len > n) return 0;
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) sawFrame = true;
    i += len;
    if (m != 0xDA) continue;
    if (!sawFrame) return 0;
    sawScan = true;
    // Entropy-coded data: 0xFF only as a stuffed 0xFF00 or a restart marker.
    while (i + 1 < n) {
      if (p[i] != 0xFF) {
        ++i;
        continue;
      }
      const std::uint8_t next = p[i + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        i += 2;
        continue;
      }
      if (next == 0xFF) {
        ++i;
        continue;
      }
      break;  // the next marker
    }
  }
  return 0;
}

bool IsCompleteJpeg(const std::uint8_t* data, std::size_t size) {
  return JpegLength(data, size) != 0;
}

bool DescribeFrame(std::uint32_t fourcc, const std::uint8_t* data, std::size_t bytesUsed, int width,
                   int height, std::uint32_t bytesPerLine, RawFrame& frame) {
  const PixelFormatInfo* f = FindPixelFormat(fourcc);
  if (!f || f->multiPlane || width <= 0 || height <= 0 || width > 16384 || height > 16384)
    return false;
  frame = {};
  frame.fourcc = fourcc;
  frame.width = width;
  frame.height = height;
  frame.planes = PlaneCount(*f);
  if (f->layout == PixelLayout::kJpeg) {
    frame.data[0] = data;
    frame.bytes[0] = bytesUsed;
    return true;
  }
  const std::size_t minimum = MinimumBytesPerLine(fourcc, width);
  const std::size_t stride = bytesPerLine >= minimum ? bytesPerLine : minimum;
  const std::size_t h = static_cast<std::size_t>(height);
  std::size_t strides[3] = {stride, stride, stride};
  if (f->layout == PixelLayout::kPlanar420) strides[1] = strides[2] = Half(stride);
  std::size_t offset = 0;
  for (int i = 0; i < frame.planes; ++i) {
    std::size_t rows, rowBytes;
    PlaneShape(*f, width, height, i, rows, rowBytes);
    (void)rowBytes;
    frame.data[i] = data ? data + std::min(offset, bytesUsed) : nullptr;
    frame.bytes[i] = offset < bytesUsed ? bytesUsed - offset : 0;
    frame.stride[i] = static_cast<std::uint32_t>(strides[i]);
    offset += strides[i] * (i == 0 ? h : rows);
  }
  return true;
}

bool DescribePlanes(std::uint32_t fourcc, int width, int height, int planes,
                    const std::uint8_t* const* data, const std::size_t* bytes,
                    const std::uint32_t* strides, RawFrame& frame) {
  const PixelFormatInfo* f = FindPixelFormat(fourcc);
  if (!f || width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
  const int count = PlaneCount(*f);
  if (!f->multiPlane) {
    // A single-plane format on a multi-planar device: one buffer as usual.
    return planes >= 1 &&
           DescribeFrame(fourcc, data[0], bytes[0], width, height, strides[0], frame);
  }
  if (planes != count) return false;
  frame = {};
  frame.fourcc = fourcc;
  frame.width = width;
  frame.height = height;
  frame.planes = count;
  for (int i = 0; i < count; ++i) {
    std::size_t rows, rowBytes;
    PlaneShape(*f, width, height, i, rows, rowBytes);
    frame.data[i] = data[i];
    frame.bytes[i] = bytes[i];
    frame.stride[i] = strides[i] >= rowBytes ? strides[i] : static_cast<std::uint32_t>(rowBytes);
  }
  return true;
}

bool FrameLooksDecodable(const RawFrame& frame) {
  const PixelFormatInfo* f = FindPixelFormat(frame.fourcc);
  if (!f || frame.width <= 0 || frame.height <= 0 || frame.planes <= 0) return false;
  if (f->layout == PixelLayout::kJpeg) {
    const std::size_t length = JpegLength(frame.data[0], frame.bytes[0]);
    if (length == 0) return false;
    int w = 0, h = 0;
    return JpegSize(frame.data[0], length, w, h) && w == frame.width && h == frame.height;
  }
  for (int i = 0; i < frame.planes; ++i) {
    std::size_t rows, rowBytes;
    PlaneShape(*f, frame.width, frame.height, i, rows, rowBytes);
    if (!frame.data[i] || frame.stride[i] < rowBytes ||
        frame.bytes[i] < PlaneNeed(frame.stride[i], rows, rowBytes))
      return false;
  }
  return true;
}

bool ConvertRegion(const RawFrame& f, std::uint8_t* dst, int dstStride, int w, int h) {
  if (!FrameLooksDecodable(f) || w <= 0 || h <= 0 || w > f.width || h > f.height) return false;
  CleanVectorState();
  const std::uint8_t* const* p = f.data;
  const int s0 = static_cast<int>(f.stride[0]), s1 = static_cast<int>(f.stride[1]),
            s2 = static_cast<int>(f.stride[2]);
  switch (f.fourcc) {
    case V4L2_PIX_FMT_XBGR32:  // B, G, R, X in memory: already our layout
    case V4L2_PIX_FMT_ABGR32:
      return libyuv::ARGBCopy(p[0], s0, dst, dstStride, w, h) == 0;
    case V4L2_PIX_FMT_RGBX32:  // R, G, B, X
    case V4L2_PIX_FMT_RGBA32:
      return libyuv::ABGRToARGB(p[0], s0, dst, dstStride, w, h) == 0;
    case V4L2_PIX_FMT_XRGB32:  // X, R, G, B
    case V4L2_PIX_FMT_ARGB32:
      return libyuv::BGRAToARGB(p[0], s0, dst, dstStride, w, h) == 0;
    case V4L2_PIX_FMT_BGRX32:  // X, B, G, R
    case V4L2_PIX_FMT_BGRA32:
      return libyuv::RGBAToARGB(p[0], s0, dst, dstStride, w, h) == 0;
    case V4L2_PIX_FMT_BGR24:  // B, G, R
      return libyuv::RGB24ToARGB(p[0], s0, dst, dstStride, w, h) == 0;
    case V4L2_PIX_FMT_RGB24:  // R, G, B
      return libyuv::RAWToARGB(p[0], s0, dst, dstStride, w, h) == 0;
    case V4L2_PIX_FMT_RGB565:
      return libyuv::RGB565ToARGB(p[0], s0, dst, dstStride, w, h) == 0;
    case V4L2_PIX_FMT_GREY:
      return libyuv::J400ToARGB(p[0], s0, dst, dstStride, w, h) == 0;
    case V4L2_PIX_FMT_Y16:
      return Y16ToArgb(f, dst, dstStride, w, h);
    case V4L2_PIX_FMT_YUYV:
      return libyuv::YUY2ToARGB(p[0], s0, dst, dstStride, w, h) == 0;
    case V4L2_PIX_FMT_UYVY:
      return libyuv::UYVYToARGB(p[0], s0, dst, dstStride, w, h) == 0;
    case V4L2_PIX_FMT_YVYU:
      return YvyuToArgb(f, dst, dstStride, w, h);
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_NV12M:
      return libyuv::NV12ToARGB(p[0], s0, p[1], s1, dst, dstStride, w, h) == 0;
    case V4L2_PIX_FMT_NV21:
    case V4L2_PIX_FMT_NV21M:
      return libyuv::NV21ToARGB(p[0], s0, p[1], s1, dst, dstStride, w, h) == 0;
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YUV420M:
      return libyuv::I420ToARGB(p[0], s0, p[1], s1, p[2], s2, dst, dstStride, w, h) == 0;
    case V4L2_PIX_FMT_YVU420:  // V plane before U
      return libyuv::I420ToARGB(p[0], s0, p[2], s2, p[1], s1, dst, dstStride, w, h) == 0;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: {
      // Whole frames through libyuv's decoder (straight to planes, then its
      // own conversion: the fastest); a part through libjpeg-turbo, which can
      // skip columns and stop after the last row wanted.
      const std::size_t length = JpegLength(p[0], f.bytes[0]);
      if (w == f.width && h == f.height)
        return libyuv::MJPGToARGB(p[0], length, dst, dstStride, w, h, w, h) == 0;
      return DecodeJpegRegion(p[0], length, f.width, f.height, dst, dstStride, w, h);
    }
    default:
      return false;
  }
}

bool ConvertFrame(std::uint32_t fourcc, const std::uint8_t* data, std::size_t bytesUsed, int width,
                  int height, std::uint32_t bytesPerLine, std::uint8_t* dst, int dstStride) {
  RawFrame f;
  if (!data || bytesUsed == 0 ||
      !DescribeFrame(fourcc, data, bytesUsed, width, height, bytesPerLine, f))
    return false;
  return ConvertRegion(f, dst, dstStride, width, height);
}

bool FrameLooksDecodable(std::uint32_t fourcc, const std::uint8_t* data, std::size_t bytesUsed,
                         int width, int height, std::uint32_t bytesPerLine) {
  RawFrame f;
  return data && bytesUsed != 0 &&
         DescribeFrame(fourcc, data, bytesUsed, width, height, bytesPerLine, f) &&
         FrameLooksDecodable(f);
}

void EncodeFrameFile(const std::uint8_t* argb, int stride, int width, int height,
                     std::vector<std::uint8_t>& file) {
  file.resize(sys::Dib24FileSize(width, height));
  sys::WriteDib24Headers(file.data(), width, height);
  const std::size_t rowBytes = sys::Dib24RowBytes(width);
  std::uint8_t* pixels = file.data() + sys::kDib24PixelOffset;
  // Straight from the 32-bit picture into the file's rows, bottom row first
  // (libyuv reads the source upwards when given a negative height).
  libyuv::ARGBToRGB24(argb, stride, pixels, static_cast<int>(rowBytes), width, -height);
  const std::size_t pad = rowBytes - static_cast<std::size_t>(width) * 3;
  if (pad)
    for (int y = 0; y < height; ++y)
      std::memset(pixels + static_cast<std::size_t>(y) * rowBytes + rowBytes - pad, 0, pad);
}

}  // namespace capture
