// The UVC camera's configuration: one short option string, "opt=val,opt=val".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace uvccam {

struct Size {
  int width = 0;
  int height = 0;
};

struct Config {
  std::string name = "Vistrel UVC Camera";  // the product string; uvcvideo's card name
  std::string serial = "0001";
  uint16_t vendor = 0x1209, product = 0x0001;
  uint16_t uvc = 0x0110;                        // bcdUVC: 0x0100, 0x0110 or 0x0150
  std::vector<uint32_t> formats;                // V4L2 fourccs: YUYV, NV12, MJPG
  std::vector<Size> sizes;                      // every format offers these, in this order
  int default_size = 0;                         // index into sizes
  std::vector<uint32_t> intervals;              // discrete frame intervals (100 ns), default first
  uint32_t min_interval = 0, max_interval = 0;  // continuous, when intervals is empty
  bool bulk = false;                            // a bulk endpoint in place of isochronous
  std::vector<int> alt_sizes;      // bytes per microframe of each isochronous alternate
  bool controls = true;            // camera terminal, processing unit, extension unit
  bool auto_modes = true;          // with auto exposure, auto focus and auto white balance
  uint8_t ae_modes = 0x09;         // auto-exposure modes (bitmask): manual, aperture priority
  bool broken_descriptor = false;  // the processing unit's length is UVC 1.0's in a 1.1 camera
  std::string stall;               // a control whose SET_CUR the camera stalls
  int error_every = 0;             // every n-th frame's payloads carry the error bit
  int short_every = 0;             // every n-th frame ends early
  int stop_after = 0;              // no frames after this many
  int unplug_after = 0;            // unplugs after this many frames
  int replug_ms = -1;              // and plugs back in after this long
  int port = -1;                   // the vhci port; -1 for the first free one
  std::string redir;               // a UNIX socket for QEMU's usb-redir in place of USB/IP
  std::string control;             // a file whose words ("unplug", "plug") are obeyed
  // A real device's descriptors to replay in place of the option string's:
  // its lsusb -v block, or its raw bytes with their strings.
  std::string lsusb, descriptors, strings;
  int probe_length = 0;  // the streaming probe's length whatever the UVC version; 0: the version's
};

// Parses |options|; false with |error| set when malformed.
bool ParseConfig(const std::string& options, Config* config, std::string* error);

// The options, one a line, for --help.
const char* OptionsHelp();

struct DeviceDescriptors;
// The descriptors |config| names to replay, read and converted; false with
// |error| set when a file cannot be read or converted. Nothing to replay: true,
// and |replay| is false.
bool LoadDescriptors(const Config& config, bool* replay, DeviceDescriptors* out,
                     std::string* error);

}  // namespace uvccam
