// What a camera offers, and the usual choice among it.
#include "format_option.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "pixel_formats.h"

namespace capture {

// The negated test also turns NaN away, and the upper bound keeps fps * 1000 within 32 bits (at
// most 1e9). A rate within a millionth of a whole number goes over 1. Others are rounded to
// thousandths and reduced: 29.97 becomes 29970/1000, then 2997/100.
FrameRate RateOfFps(double fps) {
  if (!(fps > 0) || fps > 1e6) return {};
  const double whole = std::round(fps);
  if (std::fabs(fps - whole) < 1e-6) return {static_cast<std::uint32_t>(whole), 1};
  std::uint32_t num = static_cast<std::uint32_t>(std::llround(fps * 1000)), den = 1000;
  // A rate such as 0.0004 rounds to no thousandths at all and counts as unknown.
  if (num == 0) return {};
  const std::uint32_t g = std::gcd(num, den);
  return {num / g, den / g};
}

bool SameRate(double a, double b) {
  return std::fabs(a - b) < 0.01;
}

// The tolerance of SameRate counts here as well: for a wanted 29.97, a listed 30000/1001 is under
// it, not above. Of 60, 25 and 15 a wanted 30 gives 25; of 60 and 50 it gives 50.
FrameRate ChooseRate(const FormatOption& option, double wanted) {
  if (option.rateRange()) {
    const double lo = option.slowest.fps(), hi = option.fastest.fps();
    // At either end the camera's own fraction is returned, so 29.97 gives 30000/1001 and not the
    // 2997/100 RateOfFps would make.
    if (wanted >= hi || SameRate(wanted, hi)) return option.fastest;
    if (option.slowest.known() && (wanted <= lo || SameRate(wanted, lo))) return option.slowest;
    return RateOfFps(wanted);
  }
  const FrameRate* under = nullptr;
  const FrameRate* above = nullptr;
  for (const FrameRate& r : option.rates) {
    if (!r.known()) continue;
    const double v = r.fps();
    if (v <= wanted || SameRate(v, wanted)) {
      if (!under || v > under->fps()) under = &r;
    } else if (!above || v < above->fps()) {
      above = &r;
    }
  }
  return under ? *under : above ? *above : FrameRate{};
}

// Unknown rates count as 0 fps, so two options without a rate match each other.
bool SameMode(const FormatOption& a, const FormatOption& b) {
  return a.pixelFormat == b.pixelFormat && a.width == b.width && a.height == b.height &&
         SameRate(a.rate().fps(), b.rate().fps());
}

void FinishRates(FormatOption& option) {
  auto& rates = option.rates;
  rates.erase(
      std::remove_if(rates.begin(), rates.end(), [](const FrameRate& r) { return !r.known(); }),
      rates.end());
  std::stable_sort(rates.begin(), rates.end(),
                   [](const FrameRate& a, const FrameRate& b) { return a.fps() > b.fps(); });
  // std::unique compares neighbours only, so the list has to be sorted by now.
  rates.erase(std::unique(rates.begin(), rates.end(),
                          [](const FrameRate& a, const FrameRate& b) {
                            return SameRate(a.fps(), b.fps());
                          }),
              rates.end());
  option.has30fps = false;
  option.maxFps = 0;
  if (option.rateRange()) {
    option.maxFps = option.fastest.fps();
    // A range reaches 30 fps when it overlaps 29.5 to 30.5, much the same leeway as for listed
    // rates below, where 29.97 passes.
    option.has30fps = option.slowest.fps() <= 30.5 && option.maxFps >= 29.5;
  }
  for (const FrameRate& r : rates) {
    option.maxFps = std::max(option.maxFps, r.fps());
    if (std::fabs(r.fps() - 30.0) < 0.5) option.has30fps = true;
  }
  // Needs the unknown rates gone; with no rates left and no range this sets 0/0.
  option.SetRate(DefaultRate(option));
}

std::string FpsText(double fps) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", fps);
  // The two decimals guarantee a point for the stripping of zeros to stop at: "30.00" becomes
  // "30." and then "30", never "3".
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string RatesText(const FormatOption& option) {
  if (option.rateRange())
    return SameRate(option.slowest.fps(), option.fastest.fps())
               ? FpsText(option.fastest.fps()) + " fps"
               : FpsText(option.slowest.fps()) + "\u2013" + FpsText(option.fastest.fps()) + " fps";
  std::string text;
  for (const FrameRate& r : option.rates) text += (text.empty() ? "" : ", ") + FpsText(r.fps());
  return text.empty() ? text : text + " fps";
}

bool ChooseFormat(const std::vector<FormatOption>& options, FormatOption& chosen) {
  if (options.empty()) return false;
  // Size: 640x480, else the nearest (width and height distance, then area).
  auto distance = [](const FormatOption& o) {
    // 800x600 is 160 + 120 = 280 away, 320x240 is 320 + 240 = 560. At equal distance, as with
    // 640x360 and 640x600 (both 120), the smaller area wins.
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
  // The size comes from one of these options, so at least one matches and the pick is set when the
  // loop ends.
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
    // Both comparisons are strict, so the option offered first wins a full tie.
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
        // The rate in use before, when it is still among those offered.
        if (wanted->rate().known()) {
          // ChooseRate may answer with a neighbour: a wanted 25 gives 15 where 30 and 15 are
          // offered. That is not the rate used before, so the option then keeps its own.
          const FrameRate r = ChooseRate(o, wanted->rate().fps());
          if (SameRate(r.fps(), wanted->rate().fps())) chosen.SetRate(r);
        }
        return true;
      }
    }
  }
  return ChooseFormat(options, chosen);
}

}  // namespace capture
