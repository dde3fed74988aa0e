// What a camera offers: frame sizes of pixel formats, with their frame rates,
// and the rules that pick the format and the rate a camera starts with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capture {

// A frame rate in frames per second, as a fraction (15/2: 7.5 fps); 0/0 when
// unknown.
struct FrameRate {
  std::uint32_t num = 0;
  std::uint32_t den = 0;
  bool known() const { return num != 0 && den != 0; }
  double fps() const { return known() ? static_cast<double>(num) / den : 0; }
  friend bool operator==(const FrameRate&, const FrameRate&) = default;
};

// |fps| as a fraction: whole rates over 1, others to a thousandth (7.5 ->
// 15/2). 0/0 for rates of 0 or less.
FrameRate RateOfFps(double fps);
// Two rates that are the same to a hundredth of a frame per second (a rate
// kept as text, 29.97, is the camera's 30000/1001).
bool SameRate(double a, double b);

// An offered frame size of one pixel format, with its frame rates, whether it
// reaches 30 fps and its highest rate (frames per second, 0 when unknown).
// |rateNum|/|rateDen|: the rate to ask for (DefaultRate unless another was
// chosen; 0/0 where the camera sets the rate itself).
struct FormatOption {
  std::uint32_t pixelFormat = 0;
  int width = 0;
  int height = 0;
  bool has30fps = false;
  double maxFps = 0;
  std::uint32_t rateNum = 0;
  std::uint32_t rateDen = 0;
  // The rates offered: a list, fastest first; or, when |fastest| is known, a
  // range from |slowest| (0/0: from nothing) to |fastest| in which any rate
  // may be asked for (the camera takes the nearest it can make). Neither:
  // the camera does not say.
  std::vector<FrameRate> rates;
  FrameRate slowest;
  FrameRate fastest;

  FrameRate rate() const { return {rateNum, rateDen}; }
  void SetRate(FrameRate r) {
    rateNum = r.num;
    rateDen = r.den;
  }
  bool rateRange() const { return fastest.known(); }
};

// The offered rate for |wanted| fps: the highest at or under it, else the
// lowest (the nearest above). In a range: |wanted| itself, kept inside it.
// 0/0 when |option| lists no rates.
FrameRate ChooseRate(const FormatOption& option, double wanted);
// The same pixel format, size and rate to ask for.
bool SameMode(const FormatOption& a, const FormatOption& b);
// The rate a format starts with: the highest up to 30 fps, else the nearest above.
inline FrameRate DefaultRate(const FormatOption& option) {
  return ChooseRate(option, 30);
}
// Fills |has30fps|, |maxFps| and the rate to ask for (DefaultRate) from the
// rates of |option|, after sorting its list fastest first without repeats.
void FinishRates(FormatOption& option);

// The rates of |option| for people: "30, 15, 5 fps", "1–30 fps"; empty when
// the camera does not say.
std::string RatesText(const FormatOption& option);
// One rate: "30", "7.5", "29.97".
std::string FpsText(double fps);

// A pixel format a camera offers, supported or not, with the camera's
// description of it.
struct OfferedFormat {
  std::uint32_t fourcc = 0;
  std::string description;
};

// The chosen capture format: 640x480 when offered, else the nearest offered
// size, and for that size the cheapest format that reaches 30 fps (else the
// fastest). False when nothing usable is offered.
bool ChooseFormat(const std::vector<FormatOption>& options, FormatOption& chosen);

// |wanted| when it is offered (the format in use before the camera went
// away), at its rate when that is offered too, else ChooseFormat's choice.
bool ChooseFormat(const std::vector<FormatOption>& options, const FormatOption* wanted,
                  FormatOption& chosen);

}  // namespace capture
