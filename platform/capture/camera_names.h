// What the camera list calls a camera: the name its maker gave it, cleaned,
// and whether it is a camera for pictures or an infrared or depth sensor
// (a face-login camera beside the colour one, a 3D camera's depth function).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace capture {

// |text| as a name: control characters (a device's string may end in a
// newline) taken out, runs of blanks collapsed, no blank or ':' at either end.
std::string CleanCameraName(std::string_view text);

// What the USB device behind a V4L2 node says of itself.
struct UsbCameraNames {
  std::string vendorId, productId;  // four hex digits each
  std::string product;              // its product string; empty when it has none
  std::string function;             // its video function's string (the control interface's)
  std::string database;             // the hardware database's model name for its ids
  int videoFunctions = 1;           // the video functions (control interfaces) it has
};

// The name of a V4L2 camera on USB: its product string (without one, the
// hardware database's name, else "UVC Camera (VVVV:PPPP)" as the kernel
// says), or, in a device of several video functions, its function's string
// when that says something else ("Integrated IR Camera" beside "Integrated
// Camera"). |card| is the kernel's card string ("PRODUCT: FUNCTION", cut to 31
// bytes): the function is taken from it when sysfs has none and it is whole.
std::string UsbCameraName(const UsbCameraNames& usb, std::string_view card);

// Reads UsbCameraNames for /dev/videoN from sysfs and the system's hardware
// database. False when the node is not on USB.
bool ReadUsbCameraNames(const std::string& devicePath, UsbCameraNames* names);

enum class CameraKind { kColour, kInfrared, kDepth };

// Infrared or depth when its name says so (the words "IR", "infrared",
// "depth") or when every one of |fourccs| (what it offers) is greyscale
// (depth when one of them is a depth format); colour otherwise.
CameraKind CameraKindOf(std::string_view name, const std::vector<std::uint32_t>& fourccs);

}  // namespace capture
