#include "frames.h"

#include <linux/videodev2.h>

#include "formats.h"
#include "pattern.h"

namespace uvccam {

const std::vector<uint8_t>& Frames::Get(uint32_t fourcc, int width, int height, uint32_t sequence) {
  const auto key = std::make_tuple(fourcc, width, height, sequence % kCycle);
  auto it = made_.find(key);
  if (it != made_.end()) return it->second;
  // Only the current format and size are kept.
  if (!made_.empty()) {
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
  const vcam::Geometry g = vcam::FrameGeometry(fourcc, width, height, 0);
  frame.resize(g.total);
  uint8_t* planes[3] = {frame.data(), frame.data() + g.size[0], frame.data() + g.size[0] + g.size[1]};
  vcam::RenderRaw(f, fourcc, g, planes);
  return frame;
}

}  // namespace uvccam
