#include "camera_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "pipewire_nodes.h"

namespace capture {
namespace {

// The first line of a small sysfs file, or empty.
std::string SysfsLine(const std::string& path) {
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

}  // namespace

bool ReadUsbIdentity(const std::string& devicePath, UsbIdentity* usb) {
  const int number = V4l2DeviceNumber(devicePath);
  if (number < 0) return false;
  const std::string dir = "/sys/class/video4linux/video" + std::to_string(number) + "/device/../";
  usb->vendor = SysfsLine(dir + "idVendor");
  usb->product = SysfsLine(dir + "idProduct");
  if (usb->vendor.empty() || usb->product.empty()) return false;
  usb->serial = SysfsLine(dir + "serial");
  const std::string bus = SysfsLine(dir + "busnum");
  const std::string devpath = SysfsLine(dir + "devpath");
  usb->port = bus.empty() || devpath.empty() ? "" : bus + "-" + devpath;
  return true;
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
  if (!node.v4l2Path.empty()) {
    // The camera a node wraps is the same camera reached without PipeWire.
    UsbIdentity usb;
    if (ReadUsbIdentity(node.v4l2Path, &usb)) {
      DeviceInfo device;
      device.path = node.v4l2Path;
      return DeviceIdentity(device);
    }
  }
  return "pipewire " + (node.name.empty() ? node.objectPath : node.name);
}

std::string CameraIdentity(const CaptureSource& source) {
  return source.pipewire ? NodeIdentity(source.node) : DeviceIdentity(source.device);
}

}  // namespace capture
