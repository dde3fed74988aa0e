/*
 * Renders the picture for a sequence number, reusing one buffer for raw frames and a cache for
 * MJPEG ones, so a returned reference should not be kept past the next call.
 */
#include "frames.h"

#include <linux/videodev2.h>

#include "formats.h"
#include "pattern.h"

namespace uvccam {

const std::vector<uint8_t>& Frames::Get(uint32_t fourcc, int width, int height, uint32_t sequence) {
  vcam::PatternFrame f;
  f.width = width;
  f.height = height;
  f.sequence = sequence;
  if (fourcc != V4L2_PIX_FMT_MJPEG) {
    const vcam::Geometry g = vcam::FrameGeometry(fourcc, width, height, 0);
    raw_.resize(g.total);
    uint8_t* planes[3] = {raw_.data(), raw_.data() + g.size[0],
                          raw_.data() + g.size[0] + g.size[1]};
    vcam::RenderRaw(f, fourcc, g, planes);
    return raw_;
  }
  // Folding the number makes the key repeat: with kCycle at 8, frames 3 and 11 share one entry.
  f.sequence = sequence % kCycle;
  const auto key = std::make_tuple(width, height, f.sequence);
  auto it = jpeg_.find(key);
  if (it != jpeg_.end()) return it->second;
  // Only the current size is kept.
  if (!jpeg_.empty() &&
      (std::get<0>(jpeg_.begin()->first) != width || std::get<1>(jpeg_.begin()->first) != height))
    jpeg_.clear();
  vcam::JpegStyle style;
  style.avi1 = true;
  style.strip_huffman = true;
  return jpeg_[key] = vcam::RenderMjpeg(f, style);
}

}  // namespace uvccam
