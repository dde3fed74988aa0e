// The pixel formats the capture library can show, in one table: what each is
// called, how its bytes are laid out and what turning a frame of it into a
// picture costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace capture {

enum class PixelLayout {
  kPacked,      // one plane, |bytesPerPixel| per pixel (4:2:2 packed: 2, in pairs)
  kPlanar420,   // Y plane, then U and V (or V and U) planes at half size
  kSemiPlanar,  // Y plane, then one plane of interleaved chroma pairs at half height
  kJpeg,        // compressed
};

struct PixelFormatInfo {
  std::uint32_t fourcc;
  const char* description;
  PixelLayout layout;
  int bytesPerPixel;  // of the first plane
  int cost;           // relative cost of turning a frame into a picture, lower is cheaper
  bool multiPlane;    // the planes live in separate buffers (multi-planar API only)
};

// The entry of |fourcc|, null when the library cannot show the format.
const PixelFormatInfo* FindPixelFormat(std::uint32_t fourcc);
// Every format the library can show, cheapest first; |count| set to their number.
const PixelFormatInfo* AllPixelFormats(std::size_t& count);

// The pixel formats the library can show.
bool IsSupportedPixelFormat(std::uint32_t fourcc);
// Relative cost of turning one frame of the format into a picture (lower is cheaper).
int PixelFormatCost(std::uint32_t fourcc);
// "YUYV", "MJPG", "Y16", ... as v4l2-ctl prints them.
std::string FourccText(std::uint32_t fourcc);
// "YUYV 4:2:2", "Motion-JPEG", ...; the fourcc text for formats not in the table.
std::string PixelFormatDescription(std::uint32_t fourcc);

// Bytes of one row of the first plane without padding, for |width| pixels.
std::size_t MinimumBytesPerLine(std::uint32_t fourcc, int width);

}  // namespace capture
