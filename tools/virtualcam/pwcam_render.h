// The test pattern in each format a PipeWire test camera offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pattern.h"
#include "pwcam_config.h"

namespace pwcam {

// The row stride of the first plane, and the bytes of a whole frame (all
// planes, one after the other); for MJPG the largest frame expected.
std::uint32_t FrameStride(Format f, int width);
std::size_t FrameSize(Format f, int width, int height);

// Renders |frame| into |dst| (FrameSize() bytes). Answers the bytes written,
// 0 when the frame does not fit.
std::size_t RenderFrame(Format f, const vcam::PatternFrame& frame, std::uint8_t* dst,
                        std::size_t capacity);

}  // namespace pwcam
