#include "pwcam_render.h"

#include <libyuv.h>

#include <cstring>

namespace pwcam {

namespace {

int bytesPerPixel(Format f) {
  switch (f) {
    case Format::YUY2:
    case Format::UYVY:
      return 2;
    case Format::RGB:
    case Format::BGR:
      return 3;
    case Format::BGRx:
    case Format::RGBx:
    case Format::xRGB:
    case Format::xBGR:
    case Format::BGRA:
    case Format::RGBA:
      return 4;
    default:
      return 1;  // the luma plane of planar formats, grey
  }
}

// The pattern as libyuv's ARGB (bytes B, G, R, A in memory).
std::vector<std::uint8_t> patternArgb(const vcam::PatternFrame& frame) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(frame.width) * 3);
  std::vector<std::uint8_t> argb(static_cast<std::size_t>(frame.width) * frame.height * 4);
  for (int y = 0; y < frame.height; ++y) {
    vcam::PatternRow(frame, y, rgb.data());
    // libyuv's RAW is R, G, B in memory.
    libyuv::RAWToARGB(rgb.data(), frame.width * 3,
                      argb.data() + static_cast<std::size_t>(y) * frame.width * 4, frame.width * 4,
                      frame.width, 1);
  }
  return argb;
}

}  // namespace

std::uint32_t FrameStride(Format f, int width) {
  return static_cast<std::uint32_t>(width * bytesPerPixel(f));
}

std::size_t FrameSize(Format f, int width, int height) {
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  switch (f) {
    case Format::NV12:
    case Format::I420:
    case Format::YV12:
      return pixels + 2 * (static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2));
    case Format::MJPG:
      return pixels * 2 + 4096;
    default:
      return pixels * bytesPerPixel(f);
  }
}

std::size_t RenderFrame(Format f, const vcam::PatternFrame& frame, std::uint8_t* dst,
                        std::size_t capacity) {
  const int w = frame.width, h = frame.height;
  if (f == Format::MJPG) {
    const std::vector<std::uint8_t> jpeg = vcam::RenderMjpeg(frame, false);
    if (jpeg.size() > capacity) return 0;
    std::memcpy(dst, jpeg.data(), jpeg.size());
    return jpeg.size();
  }
  const std::size_t size = FrameSize(f, w, h);
  if (size > capacity) return 0;
  const std::vector<std::uint8_t> argb = patternArgb(frame);
  const std::uint8_t* src = argb.data();
  const int srcStride = w * 4;
  const int stride = static_cast<int>(FrameStride(f, w));
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::uint8_t* y = dst;
  std::uint8_t* u = dst + static_cast<std::size_t>(w) * h;
  std::uint8_t* v = u + static_cast<std::size_t>(cw) * ch;
  switch (f) {
    case Format::YUY2:
      libyuv::ARGBToYUY2(src, srcStride, dst, stride, w, h);
      break;
    case Format::UYVY:
      libyuv::ARGBToUYVY(src, srcStride, dst, stride, w, h);
      break;
    case Format::NV12:
      libyuv::ARGBToNV12(src, srcStride, y, w, u, cw * 2, w, h);
      break;
    case Format::I420:
      libyuv::ARGBToI420(src, srcStride, y, w, u, cw, v, cw, w, h);
      break;
    case Format::YV12:
      libyuv::ARGBToI420(src, srcStride, y, w, v, cw, u, cw, w, h);
      break;
    case Format::RGB:  // R, G, B in memory: libyuv's RAW
      libyuv::ARGBToRAW(src, srcStride, dst, stride, w, h);
      break;
    case Format::BGR:  // B, G, R in memory: libyuv's RGB24
      libyuv::ARGBToRGB24(src, srcStride, dst, stride, w, h);
      break;
    case Format::BGRx:
    case Format::BGRA:  // B, G, R, A in memory: libyuv's ARGB
      libyuv::ARGBCopy(src, srcStride, dst, stride, w, h);
      break;
    case Format::RGBx:
    case Format::RGBA:  // R, G, B, A in memory: libyuv's ABGR
      libyuv::ARGBToABGR(src, srcStride, dst, stride, w, h);
      break;
    case Format::xRGB:  // A, R, G, B in memory: libyuv's BGRA
      libyuv::ARGBToBGRA(src, srcStride, dst, stride, w, h);
      break;
    case Format::xBGR:  // A, B, G, R in memory: libyuv's RGBA
      libyuv::ARGBToRGBA(src, srcStride, dst, stride, w, h);
      break;
    case Format::GRAY8:  // full-range luma
      libyuv::ARGBToJ400(src, srcStride, dst, stride, w, h);
      break;
    case Format::MJPG:
      break;
  }
  return size;
}

}  // namespace pwcam
