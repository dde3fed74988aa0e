// What a camera is known by across replugs, ports and restarts, for its kept
// settings: never its /dev/videoN, whose number changes.
//   V4L2 device on USB with a serial number: "usb VVVV:PPPP serial S"
//     (the same camera on any port);
//   on USB without one: "usb VVVV:PPPP port B-P.P" (the port it sits in);
//   elsewhere: "v4l2 CARD at BUS_INFO";
//   PipeWire node: the V4L2 device it wraps as above, else
//     "pipewire NODE_NAME".
#pragma once

#include <string>

#include "capture_sources.h"

namespace capture {

// The USB device behind a V4L2 node, read from sysfs
// (/sys/class/video4linux/videoN/device/.. is the USB device of the
// interface the node belongs to).
struct UsbIdentity {
  std::string vendor;   // idVendor, four hex digits
  std::string product;  // idProduct
  std::string serial;   // empty when the device has none
  std::string port;     // busnum-devpath, as "1-1.2"
};
// False when |devicePath| is no /dev/videoN on USB.
bool ReadUsbIdentity(const std::string& devicePath, UsbIdentity* usb);

std::string DeviceIdentity(const DeviceInfo& device);
std::string NodeIdentity(const PipeWireCamera& node);
std::string CameraIdentity(const CaptureSource& source);

}  // namespace capture
