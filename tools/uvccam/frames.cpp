/*
 * Draws test pattern frames on demand and caches them by format, size and position in the cycle.
 * Get() renders through vcam, either as MJPEG or raw, and then rearranges or widens the raw pixels
 * for the formats vcam is not asked to draw.
 */
#include "frames.h"

#include <linux/videodev2.h>

#include "formats.h"
#include "pattern.h"

namespace uvccam {
namespace {

// The format the pattern is drawn in first: M420 is NV12 with a row of chroma
// after every two of luma; Y10 and Y12 the luma of GREY in 16-bit
// little-endian words.
uint32_t DrawnAs(uint32_t fourcc) {
  if (fourcc == V4L2_PIX_FMT_M420) return V4L2_PIX_FMT_NV12;
  if (fourcc == V4L2_PIX_FMT_Y10 || fourcc == V4L2_PIX_FMT_Y12) return V4L2_PIX_FMT_GREY;
  return fourcc;
}

}  // namespace

// The reference points into the cache: it survives further calls for the same format and size, but
// a call with another one clears the cache and invalidates it.
const std::vector<uint8_t>& Frames::Get(uint32_t fourcc, int width, int height, uint32_t sequence) {
  const auto key = std::make_tuple(fourcc, width, height, sequence % kCycle);
  auto it = made_.find(key);
  if (it != made_.end()) return it->second;
  // Only the current format and size are kept.
  if (!made_.empty()) {
    // Looking at one entry is enough, since this check runs before every insertion and so all
    // entries share a format and size.
    const auto& [f, w, h, s] = made_.begin()->first;
    if (f != fourcc || w != width || h != height) made_.clear();
  }
  vcam::PatternFrame f;
  f.width = width;
  f.height = height;
  f.sequence = sequence % kCycle;
  std::vector<uint8_t>& frame = made_[key];
  if (fourcc == V4L2_PIX_FMT_MJPEG) {
    vcam::JpegStyle style;
    style.avi1 = true;
    style.strip_huffman = true;
    frame = vcam::RenderMjpeg(f, style);
    return frame;
  }
  const uint32_t drawn = DrawnAs(fourcc);
  const vcam::Geometry g = vcam::FrameGeometry(drawn, width, height, 0);
  std::vector<uint8_t> raw(g.total);
  uint8_t* planes[3] = {raw.data(), raw.data() + g.size[0], raw.data() + g.size[0] + g.size[1]};
  vcam::RenderRaw(f, drawn, g, planes);
  if (fourcc == V4L2_PIX_FMT_M420) {
    const size_t w = static_cast<size_t>(width);
    frame.clear();
    frame.reserve(raw.size());
    for (int y = 0; y < height; y += 2) {
      // Both luma rows are copied as one run, which relies on the luma stride equalling the width.
      // An odd last row is copied alone.
      const uint8_t* luma = planes[0] + y * g.stride[0];
      frame.insert(frame.end(), luma, luma + w * (y + 1 < height ? 2 : 1));
      const uint8_t* chroma = planes[1] + (y / 2) * g.stride[1];
      frame.insert(frame.end(), chroma, chroma + w);
    }
  } else if (drawn != fourcc) {
    const int shift = fourcc == V4L2_PIX_FMT_Y10 ? 2 : 4;
    frame.resize(2 * raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      // Repeating the top bits at the bottom stretches the range fully: for Y10, 255 becomes 1020
      // | 3 = 1023, where a plain shift would stop at 1020.
      const unsigned v = (raw[i] << shift) | (raw[i] >> (8 - shift));
      frame[2 * i] = static_cast<uint8_t>(v);
      frame[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
  } else {
    frame = std::move(raw);
  }
  return frame;
}

bool Frames::Draws(uint32_t fourcc) {
  const vcam::FormatDef* def = vcam::FindFormat(DrawnAs(fourcc));
  return def != nullptr && !def->compressed && def->planes == 1;
}

}  // namespace uvccam
