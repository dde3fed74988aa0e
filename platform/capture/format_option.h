// What a camera offers: frame sizes of pixel formats, with their frame rates,
// and the rule that picks the format a camera starts with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capture {

// An offered frame size of one pixel format, with whether it reaches 30 fps
// and its highest frame rate (frames per second, rounded down, 0 when unknown).
// |rateNum|/|rateDen|: the rate to ask for, 30 fps or the offered rate nearest
// to it (0/0 where the camera sets the rate itself).
struct FormatOption {
  std::uint32_t pixelFormat = 0;
  int width = 0;
  int height = 0;
  bool has30fps = false;
  double maxFps = 0;
  std::uint32_t rateNum = 0;
  std::uint32_t rateDen = 0;
};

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
// away), else ChooseFormat's choice.
bool ChooseFormat(const std::vector<FormatOption>& options, const FormatOption* wanted,
                  FormatOption& chosen);

}  // namespace capture
