// The pictures the camera sends: the test pattern of our other test cameras,
// uncompressed (also in M420, Y10 and Y12, which those do not send) or as
// MJPEG the way cameras send it (AVI1, no Huffman tables).
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace uvccam {

class Frames {
 public:
  // Frame |sequence| of |fourcc| at |width| x |height|. Frames repeat every
  // kCycle frames, and those are made once: an emulated machine could not
  // encode JPEG at the frame rate, nor draw large uncompressed frames.
  const std::vector<uint8_t>& Get(uint32_t fourcc, int width, int height, uint32_t sequence);

  static constexpr uint32_t kCycle = 8;

  // Whether Get() draws the pattern in |fourcc| uncompressed (in the frame
  // sizes the formats have: M420 and the 4:2:0 formats at even heights).
  static bool Draws(uint32_t fourcc);

 private:
  std::map<std::tuple<uint32_t, int, int, uint32_t>, std::vector<uint8_t>> made_;
};

}  // namespace uvccam
