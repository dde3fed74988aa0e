/*
 * Gathers what sysfs, the udev hardware database and the kernel's card string say of a camera,
 * makes one display name of it, and sorts cameras into colour, infrared and depth.
 * ReadUsbCameraNames does the reading and fills a UsbCameraNames; UsbCameraName then chooses among
 * those strings without touching the system. Each candidate goes through CleanCameraName before it
 * is tested, so a string of blanks counts as none. CameraKindOf works from a name and a list of
 * formats alone. Nothing is kept between calls.
 */
#include "camera_names.h"

#include <dirent.h>
#include <libudev.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "camera_identity.h"
#include "v4l2_device.h"

namespace capture {
namespace {

// The sizes are compared first because std::equal takes no end for |b| here and would read past a
// shorter one. The casts keep bytes from 0x80 up out of tolower as negative values, which it does
// not allow.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether |name| has |word| as a word of its own, in any case.
bool HasWord(std::string_view name, std::string_view word) {
  // Adding on the left instead of subtracting on the right keeps a |word| longer than |name| from
  // wrapping the unsigned bound. "IR" is found in "Integrated IR Camera" but not in "AIR Cam",
  // where a letter stands before it.
  for (std::size_t at = 0; at + word.size() <= name.size(); ++at) {
    if (!SameText(name.substr(at, word.size()), word)) continue;
    const bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(name[at - 1]));
    const std::size_t end = at + word.size();
    const bool after = end == name.size() || !std::isalnum(static_cast<unsigned char>(name[end]));
    if (before && after) return true;
  }
  return false;
}

bool DepthFormat(std::uint32_t fourcc) {
  return fourcc == V4L2_PIX_FMT_Z16 || fourcc == V4L2_PIX_FMT_INZI ||
         fourcc == V4L2_PIX_FMT_CNF4 || fourcc == v4l2_fourcc('I', 'N', 'V', 'Z');
}

bool GreyscaleFormat(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_GREY:
    case V4L2_PIX_FMT_Y4:
    case V4L2_PIX_FMT_Y6:
    case V4L2_PIX_FMT_Y10:
    case V4L2_PIX_FMT_Y12:
    case V4L2_PIX_FMT_Y14:
    case V4L2_PIX_FMT_Y16:
    case V4L2_PIX_FMT_Y16_BE:
    case V4L2_PIX_FMT_Y10BPACK:
    case V4L2_PIX_FMT_Y10P:
    case V4L2_PIX_FMT_Y8I:
    case V4L2_PIX_FMT_Y12I:
    case v4l2_fourcc('I', 'N', 'V', 'I'):
      return true;
    default:
      // Depth formats count as greyscale too, so a sensor offering both Z16 and GREY passes
      // CameraKindOf's test that all are grey, and is then told apart as depth.
      return DepthFormat(fourcc);
  }
}

// The hardware database's model name for a USB vendor and product id, as
// udev and PipeWire name devices ("Webcam C270" for 046d:0825).
std::string DatabaseModel(const std::string& vendor, const std::string& product) {
  udev* u = udev_new();
  if (!u) return "";
  std::string model;
  if (udev_hwdb* hwdb = udev_hwdb_new(u)) {
    // Its keys spell the ids in upper case: "usb:v046Dp0825".
    std::string ids = vendor + "p" + product;
    // Only a to f are raised, so the "p" between the two ids stays lower case as the key needs it.
    for (char& c : ids)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    const std::string key = "usb:v" + ids;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_hwdb_get_properties_list_entry(hwdb, key.c_str(), 0)) {
      // The value is copied into |model| here because the list belongs to |hwdb|, which is
      // released below.
      if (std::strcmp(udev_list_entry_get_name(entry), "ID_MODEL_FROM_DATABASE") == 0)
        model = udev_list_entry_get_value(entry);
    }
    udev_hwdb_unref(hwdb);
  }
  udev_unref(u);
  return model;
}

}  // namespace

std::string CleanCameraName(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are not control characters here, so UTF-8 names pass through whole.
    if (u < 0x20 || u == 0x7f) {
      // A line break or tab between words still parts them.
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ':')) out.pop_back();
  while (!out.empty() && (out.front() == ' ' || out.front() == ':')) out.erase(0, 1);
  return out;
}

std::string UsbCameraName(const UsbCameraNames& usb, std::string_view card) {
  std::string product = CleanCameraName(usb.product);
  if (product.empty()) product = CleanCameraName(usb.database);
  if (product.empty()) product = "UVC Camera (" + usb.vendorId + ":" + usb.productId + ")";
  // With a single video function there is nothing to tell apart, so the product name stands.
  if (usb.videoFunctions < 2) return product;
  std::string function = CleanCameraName(usb.function);
  // The kernel's card: "PRODUCT: FUNCTION" in 31 bytes; a whole one names the function.
  const std::string prefix = CleanCameraName(usb.product) + ": ";
  // A card of 31 bytes may have been cut, so only a shorter one is used. "Integrated Camera: IR"
  // has 21 bytes; without the 19 of the prefix it gives "IR".
  if (function.empty() && !usb.product.empty() && card.size() < 31 && card.starts_with(prefix))
    function = CleanCameraName(card.substr(prefix.size()));
  return function.empty() || SameText(function, product) ? product : function;
}

bool ReadUsbCameraNames(const std::string& devicePath, UsbCameraNames* names) {
  UsbIdentity usb;
  if (!ReadUsbIdentity(devicePath, &usb)) return false;
  // The node's interface (its video function's control interface), and the USB device above it.
  const std::string interface =
      "/sys/class/video4linux/video" + std::to_string(V4l2DeviceNumber(devicePath)) + "/device";
  *names = {};
  names->vendorId = usb.vendor;
  names->productId = usb.product;
  names->product = SysfsText(interface + "/../product");
  names->function = SysfsText(interface + "/interface");
  // The database is asked only when the device has no product string, since UsbCameraName uses it
  // just as a substitute.
  if (names->product.empty()) names->database = DatabaseModel(usb.vendor, usb.product);
  // Its video functions: the control interfaces (class 14, subclass 1).
  names->videoFunctions = 0;
  if (DIR* dir = ::opendir((interface + "/..").c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      // Interface folders have a colon in their names ("1-1.2:1.0"); the device's other entries
      // are passed over.
      if (!std::strchr(e->d_name, ':')) continue;
      const std::string at = interface + "/../" + e->d_name;
      if (SysfsText(at + "/bInterfaceClass") == "0e" && SysfsText(at + "/bInterfaceSubClass") == "01")
        ++names->videoFunctions;
    }
    ::closedir(dir);
  }
  // Stays at one when the folder cannot be opened or no interface matches.
  names->videoFunctions = std::max(names->videoFunctions, 1);
  return true;
}

CameraKind CameraKindOf(std::string_view name, const std::vector<std::uint32_t>& fourccs) {
  // The name decides before the formats do, and "depth" before "IR", so a name with both words is
  // a depth sensor.
  if (HasWord(name, "depth")) return CameraKind::kDepth;
  if (HasWord(name, "IR") || HasWord(name, "infrared")) return CameraKind::kInfrared;
  // An empty list must be caught first: all_of is true for it and would make a camera with unknown
  // formats infrared.
  if (fourccs.empty() || !std::all_of(fourccs.begin(), fourccs.end(), GreyscaleFormat))
    return CameraKind::kColour;
  return std::any_of(fourccs.begin(), fourccs.end(), DepthFormat) ? CameraKind::kDepth
                                                                  : CameraKind::kInfrared;
}

}  // namespace capture
