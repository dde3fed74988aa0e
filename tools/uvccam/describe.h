// What a camera is, in text for tests: its formats as `v4l2-ctl
// --list-formats-ext` shows them under uvcvideo, and its descriptors' bytes.
#pragma once

#include <string>

#include "camera.h"

namespace uvccam {

// Each streaming interface's formats, frames and intervals, a block each
// ("stream N" line, then one "FOURCC" line a format and one "WxH rate ..." line
// a frame; a discrete interval as its rate in frames per second, a continuous
// range as "MIN-MAX/STEP" in seconds, each to three decimals as v4l2-ctl
// prints them). A format uvcvideo does not know is "????". As uvcvideo
// enumerates them: a size the same as the frame's before it is not listed
// again, and a size has the intervals of every frame of that size, in order.
std::string ListFormats(const Model& model);

// The descriptors, one a line in hex: "device ...", "configuration ...",
// "qualifier ...", "bos ..." (those the device has), then "string N TEXT"
// with each string's UTF-16 bytes turned back into text.
std::string DumpDescriptors(const SentDescriptors& sent);

}  // namespace uvccam
