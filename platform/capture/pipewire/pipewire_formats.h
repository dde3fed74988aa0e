// PipeWire video formats in the capture library's terms: the V4L2 pixel format
// with the same memory layout, and the sizes and rates a node offers.
#pragma once

#include <spa/pod/builder.h>
#include <spa/pod/pod.h>

#include <cstdint>
#include <vector>

#include "format_option.h"
#include "pixel_formats.h"

namespace capture {

// The V4L2 pixel format laid out in memory as the SPA raw video format, or 0.
std::uint32_t FourccOfSpaFormat(std::uint32_t spaFormat);
// The SPA raw video format for a V4L2 pixel format, or 0 (SPA_VIDEO_FORMAT_UNKNOWN).
std::uint32_t SpaFormatOfFourcc(std::uint32_t fourcc);

// Adds the sizes of one EnumFormat object that the library can show to
// |options|, as V4L2 formats, each with the rate to ask for: 30 fps or the
// offered rate nearest to it. Ranges of sizes give 640x480 clamped into them
// and both ends.
void AddEnumFormat(const spa_pod* param, std::vector<FormatOption>* options);

// A format object for |format| at its size and its rate (any rate up to the
// producer's, preferring 30 frames per second, where the node sets the rate
// itself). Built into |b|.
const spa_pod* BuildFormat(spa_pod_builder* b, const FormatOption& format);

}  // namespace capture
