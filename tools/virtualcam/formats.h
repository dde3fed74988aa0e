// The pixel formats the virtual camera offers: names, kernel descriptions and
// the frame geometry the kernel's rules give them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vcam {

struct FormatDef {
  uint32_t fourcc;
  const char* description;  // as the kernel describes the format
  bool compressed;
  int planes;  // memory planes (buffers) in the multi-planar API
};

// The format of |fourcc|, null when the camera does not know it.
const FormatDef* FindFormat(uint32_t fourcc);
// Every format in the order `formats=all` offers them.
std::vector<uint32_t> AllFormats(bool multiplanar);
// A configuration name: a fourcc as v4l2-ctl prints it, in any case, or one of
// the older names (yuyv, mjpeg). 0 when unknown.
uint32_t FormatByName(const std::string& name);

// Stride and size of each colour plane of a W x H frame whose first plane's rows
// carry |pad| extra bytes (the other planes' rows proportionally fewer).
struct Geometry {
  int planes = 1;           // colour planes
  uint32_t stride[3] = {};  // bytes per row
  uint32_t rows[3] = {};
  uint32_t size[3] = {};  // stride * rows
  uint32_t total = 0;     // all planes
};
Geometry FrameGeometry(uint32_t fourcc, int width, int height, int pad);

}  // namespace vcam
