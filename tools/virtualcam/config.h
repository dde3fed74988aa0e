// Parsing of VISTREL_VIRTUALCAM: which virtual cameras exist and how they misbehave.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pattern.h"

namespace vcam {

enum class Busy { kNone, kFormat, kReqbufs };

struct CameraConfig {
  int number = 0;  // /dev/video<number>; the metadata node is number + 1
  std::string name = "Vistrel Virtual Camera";
  std::string bus;
  std::vector<uint32_t> formats;           // V4L2 fourccs in enumeration order
  bool all_formats = false;                // formats=all (multi-planar ones with mplane=1)
  JpegStyle jpeg;                          // how MJPEG and JPEG frames look
  std::vector<std::pair<int, int>> sizes;  // width, height in enumeration order
  // Frame intervals offered at every size (seconds as numerator/denominator),
  // fastest first as rates= lists them; the first is the one a camera starts at.
  std::vector<std::pair<uint32_t, uint32_t>> intervals = {{1, 30}};
  int pad = 0;               // extra bytes at the end of every row
  bool multiplanar = false;  // only the multi-planar API
  Busy busy = Busy::kNone;
  int unplug_after = 0;  // frames of a streaming session; 0 = never
  int replug_ms = -1;    // -1 = never comes back
  int error_every = 0;
  int corrupt_every = 0;
  int truncate_every = 0;
  int empty_every = 0;
  int streamon_fail = 0;        // STREAMON calls that fail before one may succeed
  int streamon_after = 0;       // starts that succeed before the failures begin
  int streamon_errno = ENOSPC;  // and how (as uvcvideo when the USB bus has no bandwidth left)
  bool controls = true;
  // A USB camera (usb=VVVV:PPPP): the USB device sysfs shows above the node
  // (/sys/class/video4linux/videoN/device/../idVendor, idProduct, serial,
  // busnum, devpath). Empty: no USB device there.
  std::string usb_vendor, usb_product;
  std::string usb_serial;  // empty: the device has no serial number
  std::string usb_port;    // "1-2.3"; default "1-<N+1>"
};

// Parses the variable's value (nullptr = unset). On failure returns false and sets *error.
bool ParseConfig(const char* text, std::vector<CameraConfig>* cameras, std::string* error);

}  // namespace vcam
