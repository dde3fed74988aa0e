// Parsing of the PipeWire test camera's configuration: which camera nodes it
// publishes and how they behave.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pwcam {

// The formats a camera node can offer, by their PipeWire names.
enum class Format {
  YUY2,
  UYVY,
  NV12,
  I420,
  YV12,
  RGB,
  BGR,
  BGRx,
  RGBx,
  xRGB,
  xBGR,
  BGRA,
  RGBA,
  GRAY8,
  MJPG
};

// "YUY2", "MJPG", ...
const char* FormatName(Format f);
// Every format, in the order a camera offers them by default.
const std::vector<Format>& AllFormats();

struct CameraConfig {
  std::string description = "Vistrel Test Camera";  // node.description
  std::vector<Format> formats;                      // in the order offered
  std::vector<std::pair<int, int>> sizes;           // width, height in the order offered
  int unplug_after = 0;   // frames streamed before the node goes away; 0: never
  int replug_ms = -1;     // with unplug_after: the node comes back after that long
  std::string v4l2_path;  // api.v4l2.path (and object.path "v4l2:<path>"): a wrapped device
  // api.libcamera.path (and object.path "libcamera:<id>"): a node of PipeWire's
  // libcamera source for the camera libcamera calls <id>
  std::string libcamera_id;
  bool props = false;   // the node has controls of its own (PropInfo and Props)
  bool dmabuf = false;  // frames in buffers of our own, announced as DMA buffers
  // Frame rates offered, in frames per second. Empty: 30 alone, a fixed value.
  // One: that rate alone. Several: a choice among them, the first the default.
  // With rate_range: a range from rates[0] (the default) to rates[1].
  std::vector<int> rates;
  bool rate_range = false;
};

// The rate a node streams at until a format is agreed: the default it offers.
int DefaultRate(const CameraConfig& cam);

// Parses "<description>[:opt=val[,opt=val...]][;<description>...]" (empty or
// null: one camera with every format and size). On failure answers false and
// sets *error.
bool ParseConfig(const char* text, std::vector<CameraConfig>* cameras, std::string* error);

}  // namespace pwcam
