#include "frames.h"

#include <linux/videodev2.h>

#include "formats.h"
#include "pattern.h"

namespace uvccam {

const std::vector<uint8_t>& Frames::Get(uint32_t fourcc, int width, int height, uint32_t sequence) {
  const auto key = std::make_tuple(fourcc, width, height, sequence % kCycle);
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  // Only the current format and size are kept.
  if (!cache_.empty() && std::get<0>(cache_.begin()->first) != fourcc) cache_.clear();
  for (auto i = cache_.begin(); i != cache_.end();)
    i = std::get<1>(i->first) != width || std::get<2>(i->first) != height ? cache_.erase(i) : ++i;
  vcam::PatternFrame f;
  f.width = width;
  f.height = height;
  f.sequence = sequence % kCycle;
  std::vector<uint8_t> data;
  if (fourcc == V4L2_PIX_FMT_MJPEG) {
    vcam::JpegStyle style;
    style.avi1 = true;
    style.strip_huffman = true;
    data = vcam::RenderMjpeg(f, style);
  } else {
    const vcam::Geometry g = vcam::FrameGeometry(fourcc, width, height, 0);
    data.resize(g.total);
    uint8_t* planes[3] = {data.data(), data.data() + g.size[0],
                          data.data() + g.size[0] + g.size[1]};
    vcam::RenderRaw(f, fourcc, g, planes);
  }
  return cache_[key] = std::move(data);
}

}  // namespace uvccam
