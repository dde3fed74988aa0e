/*
 * Checks camera frames in YUYV or MJPEG, turns them into 32-bit pixels with libyuv, and packs such
 * pixels into a 24-bit bitmap file. ConvertFrame repeats the length and size tests of
 * FrameLooksDecodable but not the marker walk of IsCompleteJpeg, so the two are meant to run one
 * after the other on the same frame. No state is kept between calls; the caller owns every buffer.
 */
#include "frame_convert.h"

#include <cstring>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <linux/videodev2.h>

#include "dib_writer.h"

namespace capture {

// Walks the file marker by marker, jumping over segments by their stated length, and scans byte by
// byte only inside entropy-coded data.
bool IsCompleteJpeg(const std::uint8_t* p, std::size_t n) {
  while (n > 0 && p[n - 1] == 0) --n;  // some devices pad frames with zeros
  // The length test comes first, as it makes the index n - 2 valid.
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8 || p[n - 2] != 0xFF || p[n - 1] != 0xD9) return false;
  std::size_t i = 2;
  bool sawFrame = false, sawScan = false;
  while (i + 1 < n) {
    if (p[i] != 0xFF) return false;
    std::uint8_t m = p[i + 1];
    while (m == 0xFF && i + 2 < n) m = p[++i + 1];  // fill bytes
    i += 2;
    // The end marker counts only as the last two bytes, after a frame header and a scan; i already
    // stands past it.
    if (m == 0xD9) return sawFrame && sawScan && i == n;
    if (m >= 0xD0 && m <= 0xD7) return false;  // restart marker outside a scan
    if (m == 0x01 || m == 0x00) return false;
    if (i + 2 > n) return false;
    // The big-endian length includes its own two bytes: 00 11 is 17, so i moves 17 bytes to the
    // next marker.
    const std::size_t len = (static_cast<std::size_t>(p[i]) << 8) | p[i + 1];
    if (len < 2 || i + len > n) return false;
    // C4, C8 and CC lie in the frame header range but do not start a frame.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) sawFrame = true;
    i += len;
    if (m != 0xDA) continue;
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
      // i stays on the 0xFF, so the outer loop reads this marker; a progressive JPEG comes back
      // here for each further scan.
      break;  // the next marker
    }
  }
  return false;
}

bool FrameLooksDecodable(std::uint32_t fourcc, const std::uint8_t* data, std::size_t bytesUsed,
                         int width, int height, std::uint32_t bytesPerLine) {
  if (!data || width <= 0 || height <= 0 || bytesUsed == 0) return false;
  if (fourcc == V4L2_PIX_FMT_YUYV) {
    const std::size_t stride = bytesPerLine ? bytesPerLine : static_cast<std::size_t>(width) * 2;
    // The last row may lack its padding: 640x480 with a stride of 1344 needs 1344 * 479 + 1280 =
    // 645056 bytes.
    return bytesUsed >=
           stride * static_cast<std::size_t>(height - 1) + static_cast<std::size_t>(width) * 2;
  }
  if (fourcc == V4L2_PIX_FMT_MJPEG) {
    if (!IsCompleteJpeg(data, bytesUsed)) return false;
    int w = 0, h = 0;
    return libyuv::MJPGSize(data, bytesUsed, &w, &h) == 0 && w == width && h == height;
  }
  return false;
}

bool ConvertFrame(std::uint32_t fourcc, const std::uint8_t* data, std::size_t bytesUsed, int width,
                  int height, std::uint32_t bytesPerLine, std::uint8_t* dst, int dstStride) {
  if (!data || width <= 0 || height <= 0 || bytesUsed == 0) return false;
  if (fourcc == V4L2_PIX_FMT_YUYV) {
    const std::size_t stride = bytesPerLine ? bytesPerLine : static_cast<std::size_t>(width) * 2;
    const std::size_t need =
        stride * static_cast<std::size_t>(height - 1) + static_cast<std::size_t>(width) * 2;
    if (bytesUsed < need) return false;
    return libyuv::YUY2ToARGB(data, static_cast<int>(stride), dst, dstStride, width, height) == 0;
  }
  if (fourcc == V4L2_PIX_FMT_MJPEG) {
    int w = 0, h = 0;
    // A JPEG carries its own size, so a mismatch is refused before dst is written.
    if (libyuv::MJPGSize(data, bytesUsed, &w, &h) != 0 || w != width || h != height) return false;
    return libyuv::MJPGToARGB(data, bytesUsed, dst, dstStride, width, height, width, height) == 0;
  }
  return false;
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
  // Bitmap rows are padded to a multiple of four bytes: width 642 gives 1926 bytes of pixels and 2
  // of padding. They are cleared because a reused buffer still holds old bytes.
  const std::size_t pad = rowBytes - static_cast<std::size_t>(width) * 3;
  if (pad)
    for (int y = 0; y < height; ++y)
      std::memset(pixels + static_cast<std::size_t>(y) * rowBytes + rowBytes - pad, 0, pad);
}

}  // namespace capture
