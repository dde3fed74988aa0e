#include "camera_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "pipewire_nodes.h"

namespace capture {
namespace {

// The device folder of /dev/videoN in sysfs.
std::string SysfsFolder(int number) {
  return "/sys/class/video4linux/video" + std::to_string(number);
}

}  // namespace

std::string SysfsText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buffer[256];
  ssize_t n;
  do n = ::read(fd, buffer, sizeof buffer - 1);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return "";
  std::string line(buffer, static_cast<std::size_t>(n));
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

bool ReadUsbIdentity(const std::string& devicePath, UsbIdentity* usb) {
  const int number = V4l2DeviceNumber(devicePath);
  if (number < 0) return false;
  const std::string dir = SysfsFolder(number) + "/device/../";
  usb->vendor = SysfsText(dir + "idVendor");
  usb->product = SysfsText(dir + "idProduct");
  if (usb->vendor.empty() || usb->product.empty()) return false;
  usb->serial = SysfsText(dir + "serial");
  const std::string bus = SysfsText(dir + "busnum");
  const std::string devpath = SysfsText(dir + "devpath");
  usb->port = bus.empty() || devpath.empty() ? "" : bus + "-" + devpath;
  return true;
}

std::string UsbInterfaceName(const std::string& devicePath) {
  const int number = V4l2DeviceNumber(devicePath);
  if (number < 0) return "";
  char target[512];
  const ssize_t n = ::readlink((SysfsFolder(number) + "/device").c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return "";
  std::string name(target, static_cast<std::size_t>(n));
  name = name.substr(name.rfind('/') + 1);
  // A USB interface is "B-P[.P...]:C.I"; a USB device or any other bus's
  // device is named otherwise.
  const std::size_t dash = name.find('-'), colon = name.find(':');
  if (dash == std::string::npos || colon == std::string::npos || colon < dash) return "";
  return name;
}

bool LibcameraIdNames(const std::string& id, const std::string& interfaceName,
                      const UsbIdentity& usb) {
  const std::size_t dash = interfaceName.find('-');
  if (dash == std::string::npos || usb.vendor.empty() || usb.product.empty()) return false;
  const std::string tail =
      "-" + interfaceName.substr(dash + 1) + "-" + usb.vendor + ":" + usb.product;
  // Something before the tail: the controller's firmware node.
  return id.size() > tail.size() && id.compare(id.size() - tail.size(), tail.size(), tail) == 0;
}

std::string LibcameraCameraDevice(const std::string& id) {
  std::string found;
  for (int number = 0; number < 64; ++number) {
    const std::string path = "/dev/video" + std::to_string(number);
    const std::string interfaceName = UsbInterfaceName(path);
    if (interfaceName.empty()) continue;
    // uvcvideo's metadata node shares the interface; the capture node is its first.
    if (SysfsText(SysfsFolder(number) + "/index") != "0") continue;
    UsbIdentity usb;
    if (!ReadUsbIdentity(path, &usb) || !LibcameraIdNames(id, interfaceName, usb)) continue;
    if (!found.empty()) return "";  // two alike: which one libcamera means is unknown
    found = path;
  }
  return found;
}

std::string DeviceIdentity(const DeviceInfo& device) {
  UsbIdentity usb;
  if (ReadUsbIdentity(device.path, &usb)) {
    const std::string model = "usb " + usb.vendor + ":" + usb.product;
    if (!usb.serial.empty()) return model + " serial " + usb.serial;
    if (!usb.port.empty()) return model + " port " + usb.port;
  }
  // Not on USB (or sysfs tells nothing): the bus info names the device's
  // place, which stays across restarts.
  return "v4l2 " + device.card + " at " + device.busInfo;
}

std::string NodeIdentity(const PipeWireCamera& node) {
  // The camera a node wraps, or that libcamera drives for it, is the same
  // camera reached without PipeWire.
  const std::string& path = node.v4l2Path.empty() ? node.cameraDevice : node.v4l2Path;
  if (!path.empty()) {
    UsbIdentity usb;
    if (ReadUsbIdentity(path, &usb)) {
      DeviceInfo device;
      device.path = path;
      return DeviceIdentity(device);
    }
  }
  return "pipewire " + (node.name.empty() ? node.objectPath : node.name);
}

std::string CameraIdentity(const CaptureSource& source) {
  return source.pipewire ? NodeIdentity(source.node) : DeviceIdentity(source.device);
}

}  // namespace capture
