/*
 * Draws test frames by translating each PipeWire format to a V4L2 code and handing it to the vcam
 * geometry and drawing functions. FrameStride and FrameSize let a caller lay out a buffer before
 * RenderFrame fills it. MJPG takes its own path in all three, as its size is known only after
 * encoding.
 */
#include "pwcam_render.h"

#include <linux/videodev2.h>

#include <cstring>

#include "formats.h"

namespace pwcam {

namespace {

// The V4L2 format laid out in memory as the PipeWire format: the virtual
// webcam's own renderer draws both.
std::uint32_t fourccOf(Format f) {
  switch (f) {
    case Format::YUY2:
      return V4L2_PIX_FMT_YUYV;
    case Format::UYVY:
      return V4L2_PIX_FMT_UYVY;
    case Format::NV12:
      return V4L2_PIX_FMT_NV12;
    case Format::I420:
      return V4L2_PIX_FMT_YUV420;
    case Format::YV12:
      return V4L2_PIX_FMT_YVU420;
    case Format::RGB:
      return V4L2_PIX_FMT_RGB24;
    case Format::BGR:
      return V4L2_PIX_FMT_BGR24;
    case Format::BGRx:
      // PipeWire names list the bytes in memory order, while this V4L2 name does not: XBGR32 is
      // stored as B, G, R, X.
      return V4L2_PIX_FMT_XBGR32;
    case Format::BGRA:
      return V4L2_PIX_FMT_ABGR32;
    case Format::RGBx:
      return V4L2_PIX_FMT_RGBX32;
    case Format::RGBA:
      return V4L2_PIX_FMT_RGBA32;
    case Format::xRGB:
      return V4L2_PIX_FMT_XRGB32;
    case Format::xBGR:
      return V4L2_PIX_FMT_BGRX32;
    case Format::GRAY8:
      return V4L2_PIX_FMT_GREY;
    case Format::MJPG:
      return V4L2_PIX_FMT_MJPEG;
  }
  return 0;
}

}  // namespace

// Only the first plane's stride is read, so a fixed height stands in for the real one. Compressed
// data has no rows, hence 0.
std::uint32_t FrameStride(Format f, int width) {
  if (f == Format::MJPG) return 0;
  return vcam::FrameGeometry(fourccOf(f), width, 2, 0).stride[0];
}

std::size_t FrameSize(Format f, int width, int height) {
  // The cast comes first so the product is computed in size_t. For 640x480 this gives 614400 +
  // 4096 = 618496 bytes.
  if (f == Format::MJPG) return static_cast<std::size_t>(width) * height * 2 + 4096;
  return vcam::FrameGeometry(fourccOf(f), width, height, 0).total;
}

std::size_t RenderFrame(Format f, const vcam::PatternFrame& frame, std::uint8_t* dst,
                        std::size_t capacity) {
  if (f == Format::MJPG) {
    const std::vector<std::uint8_t> jpeg = vcam::RenderMjpeg(frame, vcam::JpegStyle{});
    // A JPEG cut short would be useless, so nothing is copied unless all of it fits.
    if (jpeg.size() > capacity) return 0;
    std::memcpy(dst, jpeg.data(), jpeg.size());
    return jpeg.size();
  }
  const vcam::Geometry g = vcam::FrameGeometry(fourccOf(f), frame.width, frame.height, 0);
  // Must precede drawing, because RenderRaw is not told the capacity.
  if (g.total > capacity) return 0;
  // The planes one after the other, as a single-plane buffer holds them.
  std::uint8_t* planes[3] = {dst, dst + g.size[0], dst + g.size[0] + g.size[1]};
  vcam::RenderRaw(frame, fourccOf(f), g, planes);
  return g.total;
}

}  // namespace pwcam
