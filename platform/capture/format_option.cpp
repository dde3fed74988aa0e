// What a camera offers, and the usual choice among it.
#include "format_option.h"

#include <cstdlib>

#include "pixel_formats.h"

namespace capture {

bool ChooseFormat(const std::vector<FormatOption>& options, FormatOption& chosen) {
  if (options.empty()) return false;
  // Size: 640x480, else the nearest (width and height distance, then area).
  auto distance = [](const FormatOption& o) {
    return static_cast<long>(std::abs(o.width - 640)) + std::abs(o.height - 480);
  };
  const FormatOption* best = nullptr;
  for (const FormatOption& o : options) {
    if (!best || distance(o) < distance(*best) ||
        (distance(o) == distance(*best) && o.width * o.height < best->width * best->height))
      best = &o;
  }
  const int w = best->width, h = best->height;
  // Format for that size: reaching 30 fps first, then cheaper, then faster.
  const FormatOption* pick = nullptr;
  for (const FormatOption& o : options) {
    if (o.width != w || o.height != h) continue;
    if (!pick) {
      pick = &o;
      continue;
    }
    if (o.has30fps != pick->has30fps) {
      if (o.has30fps) pick = &o;
      continue;
    }
    const int oc = PixelFormatCost(o.pixelFormat), pc = PixelFormatCost(pick->pixelFormat);
    if (oc < pc || (oc == pc && o.maxFps > pick->maxFps)) pick = &o;
  }
  chosen = *pick;
  return true;
}

bool ChooseFormat(const std::vector<FormatOption>& options, const FormatOption* wanted,
                  FormatOption& chosen) {
  if (wanted) {
    for (const FormatOption& o : options) {
      if (o.pixelFormat == wanted->pixelFormat && o.width == wanted->width &&
          o.height == wanted->height) {
        chosen = o;
        return true;
      }
    }
  }
  return ChooseFormat(options, chosen);
}

}  // namespace capture
