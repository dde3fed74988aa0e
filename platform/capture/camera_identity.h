// What a camera is known by across replugs, ports and restarts, for its kept
// settings: never its /dev/videoN, whose number changes.
//   V4L2 device on USB with a serial number: "usb VVVV:PPPP serial S"
//     (the same camera on any port);
//   on USB without one: "usb VVVV:PPPP port B-P.P" (the port it sits in);
//   elsewhere: "v4l2 CARD at BUS_INFO";
//   PipeWire node: the V4L2 device it wraps as above, or the one libcamera
//     drives for it (PipeWire's libcamera source), else "pipewire NODE_NAME".
#pragma once

#include <string>

#include "capture_sources.h"

namespace capture {

// The first line of a small sysfs file without blanks at its end, or empty.
std::string SysfsText(const std::string& path);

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

// The USB interface a V4L2 node belongs to, as sysfs names it ("1-1.2:1.0",
// bus-ports:configuration.interface): the folder
// /sys/class/video4linux/videoN/device points to. Empty when not on USB.
std::string UsbInterfaceName(const std::string& devicePath);

// Whether libcamera's camera ID |id| names the USB interface |interfaceName|
// of the device |usb|. libcamera's UVC pipeline builds the ID as
// "<controller's firmware node>-<interface without its bus>-<VVVV>:<PPPP>":
// "\_SB_.PCI0.S30_-1:1.0-1234:5678" for the interface "1-1:1.0" of 1234:5678.
// The firmware node is not compared: the same model in the same port of
// another controller matches too.
bool LibcameraIdNames(const std::string& id, const std::string& interfaceName,
                      const UsbIdentity& usb);

// The V4L2 capture device ("/dev/videoN", the first node of its USB
// interface) libcamera drives as the camera |id|, from sysfs. Empty when no
// device matches (cameras only libcamera can drive, IDs of other pipelines)
// and when two do (the same model in the same port of two controllers).
std::string LibcameraCameraDevice(const std::string& id);

std::string DeviceIdentity(const DeviceInfo& device);
std::string NodeIdentity(const PipeWireCamera& node);
std::string CameraIdentity(const CaptureSource& source);

}  // namespace capture
