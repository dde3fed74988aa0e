/*
 * Describes the supported pixel formats in one table and works out how many bytes a frame of each
 * needs. The lookups by code and by API kind read that table, and the lookup by name checks its
 * result against it. The geometry function does not read it: a new format also needs a case in its
 * switch, unless four bytes per pixel is right.
 */
#include "formats.h"

#include <linux/videodev2.h>

#include <cctype>

namespace vcam {
namespace {

const FormatDef kFormats[] = {
    {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", false, 1},
    {V4L2_PIX_FMT_MJPEG, "Motion-JPEG", true, 1},
    {V4L2_PIX_FMT_YVYU, "YVYU 4:2:2", false, 1},
    {V4L2_PIX_FMT_UYVY, "UYVY 4:2:2", false, 1},
    {V4L2_PIX_FMT_NV12, "Y/CbCr 4:2:0", false, 1},
    {V4L2_PIX_FMT_NV21, "Y/CrCb 4:2:0", false, 1},
    {V4L2_PIX_FMT_YUV420, "Planar YUV 4:2:0", false, 1},
    {V4L2_PIX_FMT_YVU420, "Planar YVU 4:2:0", false, 1},
    {V4L2_PIX_FMT_RGB24, "24-bit RGB 8-8-8", false, 1},
    {V4L2_PIX_FMT_BGR24, "24-bit BGR 8-8-8", false, 1},
    {V4L2_PIX_FMT_XBGR32, "32-bit BGRX 8-8-8-8", false, 1},
    {V4L2_PIX_FMT_ABGR32, "32-bit BGRA 8-8-8-8", false, 1},
    {V4L2_PIX_FMT_RGBX32, "32-bit RGBX 8-8-8-8", false, 1},
    {V4L2_PIX_FMT_RGBA32, "32-bit RGBA 8-8-8-8", false, 1},
    {V4L2_PIX_FMT_ARGB32, "32-bit ARGB 8-8-8-8", false, 1},
    {V4L2_PIX_FMT_BGRX32, "32-bit XBGR 8-8-8-8", false, 1},
    {V4L2_PIX_FMT_XRGB32, "32-bit XRGB 8-8-8-8", false, 1},
    {V4L2_PIX_FMT_BGRA32, "32-bit ABGR 8-8-8-8", false, 1},
    {V4L2_PIX_FMT_RGB565, "16-bit RGB 5-6-5", false, 1},
    {V4L2_PIX_FMT_GREY, "8-bit Greyscale", false, 1},
    {V4L2_PIX_FMT_Y16, "16-bit Greyscale", false, 1},
    {V4L2_PIX_FMT_JPEG, "JFIF JPEG", true, 1},
    {V4L2_PIX_FMT_SBGGR8, "8-bit Bayer BGBG/GRGR", false, 1},
    {V4L2_PIX_FMT_NV12M, "Y/CbCr 4:2:0 (N-C)", false, 2},
    {V4L2_PIX_FMT_NV21M, "Y/CrCb 4:2:0 (N-C)", false, 2},
    {V4L2_PIX_FMT_YUV420M, "Planar YUV 4:2:0 (N-C)", false, 3},
};

uint32_t Half(uint32_t v) {
  return (v + 1) / 2;
}

}  // namespace

const FormatDef* FindFormat(uint32_t fourcc) {
  for (const FormatDef& f : kFormats)
    if (f.fourcc == fourcc) return &f;
  return nullptr;
}

std::vector<uint32_t> AllFormats(bool multiplanar) {
  std::vector<uint32_t> out;
  // Formats with separate memory planes are left out for the single-planar API, which has one
  // buffer per frame.
  for (const FormatDef& f : kFormats)
    if (multiplanar || f.planes == 1) out.push_back(f.fourcc);
  return out;
}

uint32_t FormatByName(const std::string& name) {
  if (name == "yuyv") return V4L2_PIX_FMT_YUYV;
  if (name == "mjpeg") return V4L2_PIX_FMT_MJPEG;
  if (name.empty() || name.size() > 4) return 0;
  // Shorter names are padded with spaces, as the fourcc itself is: "y16" becomes "Y16 " and
  // matches the greyscale format.
  std::string upper;
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  while (upper.size() < 4) upper += ' ';
  const uint32_t fourcc = v4l2_fourcc(upper[0], upper[1], upper[2], upper[3]);
  return FindFormat(fourcc) ? fourcc : 0;
}

Geometry FrameGeometry(uint32_t fourcc, int width, int height, int pad) {
  Geometry g;
  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  const uint32_t p = static_cast<uint32_t>(pad);
  // Two neighbouring pixels share their chroma samples in the layouts that use this, so an odd
  // width is rounded up: 5 pixels of YUYV take 2 * 6 = 12 bytes.
  const uint32_t even = (w + 1) & ~1u;
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_YVYU:
    case V4L2_PIX_FMT_UYVY:
      g.stride[0] = 2 * even + p;
      break;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
      g.stride[0] = 3 * w + p;
      break;
    case V4L2_PIX_FMT_RGB565:
    case V4L2_PIX_FMT_Y16:
      g.stride[0] = 2 * w + p;
      break;
    case V4L2_PIX_FMT_GREY:
    case V4L2_PIX_FMT_SBGGR8:
      g.stride[0] = w + p;
      break;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_NV21:
    case V4L2_PIX_FMT_NV12M:
    case V4L2_PIX_FMT_NV21M:
      g.planes = 2;
      // Each interleaved chroma pair covers two pixels, so a chroma row is as long as a luma row.
      g.stride[0] = g.stride[1] = even + p;
      break;
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_YUV420M:
      g.planes = 3;
      g.stride[0] = even + p;
      g.stride[1] = g.stride[2] = g.stride[0] / 2;
      break;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
      // Compressed: no rows; room for the largest frame the encoder makes.
      g.stride[0] = 0;
      g.rows[0] = 1;
      // Returning here matters: the loop below would overwrite the size with stride * rows, which
      // is 0.
      g.size[0] = g.total = 2 * w * h;
      return g;
    default:  // 32-bit RGB
      g.stride[0] = 4 * w + p;
      break;
  }
  for (int i = 0; i < g.planes; ++i) {
    // Chroma rows are halved, rounding up. NV12 at 640x481 without padding has 481 and 241 rows of
    // 640 bytes: 307840 + 154240 = 462080.
    g.rows[i] = i == 0 ? h : Half(h);
    g.size[i] = g.stride[i] * g.rows[i];
    g.total += g.size[i];
  }
  return g;
}

}  // namespace vcam
