#include "config.h"

#include <linux/videodev2.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "formats.h"

namespace vcam {
namespace {

// Returns one part more than there are separators, so an empty string gives one empty part and
// "a++b" gives an empty middle one. Callers rely on this: the empty part reaches their own checks
// instead of vanishing.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

// Accepts plain decimal digits only, with no sign or spaces, and leaves *out alone on failure. The
// limit of nine digits keeps the value at 999999999 or less, which fits an int, so atoi cannot
// overflow.
bool ParseInt(const std::string& s, int lo, int hi, int* out) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  int v = std::atoi(s.c_str());
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

CameraConfig DefaultCamera(int number) {
  CameraConfig c;
  c.number = number;
  c.bus = "usb-virtualcam-" + std::to_string(number);
  c.formats = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
  c.sizes = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};
  return c;
}

// Replaces the default list and keeps the order given. "mjpeg-nohuff" is the MJPEG fourcc plus a
// JPEG style flag, so it cannot be listed together with "mjpeg".
bool ParseFormats(const std::string& value, CameraConfig* c) {
  c->formats.clear();
  bool mjpeg = false;
  if (value == "all") {
    // Multi-planar formats are included for now, since mplane=1 may still follow. ParseConfig
    // narrows the list once all options are read.
    c->formats = AllFormats(true);
    c->all_formats = true;
    return true;
  }
  for (const std::string& f : Split(value, '+')) {
    uint32_t fourcc;
    if (f == "mjpeg-nohuff") {
      if (mjpeg) return false;
      c->jpeg.strip_huffman = true;
      fourcc = V4L2_PIX_FMT_MJPEG;
    } else {
      fourcc = FormatByName(f);
      if (fourcc == 0) return false;
    }
    if (fourcc == V4L2_PIX_FMT_MJPEG) mjpeg = true;
    for (uint32_t have : c->formats)
      if (have == fourcc) return false;
    c->formats.push_back(fourcc);
  }
  return true;
}

// Flags add to those already set, also by formats=mjpeg-nohuff. Of "420" and "422" the later one
// wins.
bool ParseJpegStyle(const std::string& value, CameraConfig* c) {
  for (const std::string& v : Split(value, '+')) {
    JpegStyle& j = c->jpeg;
    if (v == "nohuff")
      j.strip_huffman = true;
    else if (v == "avi1")
      j.avi1 = true;
    else if (v == "420")
      j.yuv420 = true;
    else if (v == "422")
      j.yuv420 = false;
    else if (v == "restart")
      j.restart = true;
    else if (v == "zeropad")
      j.zero_pad = true;
    else if (v == "stale")
      j.stale_tail = true;
    else
      return false;
  }
  return true;
}

bool ParseSizes(const std::string& value, CameraConfig* c) {
  c->sizes.clear();
  for (const std::string& s : Split(value, '+')) {
    size_t x = s.find('x');
    int w, h;
    // "640x480" splits at index 3 into 640 and 480. A second "x" stays in the height, where
    // ParseInt rejects it.
    if (x == std::string::npos || !ParseInt(s.substr(0, x), 16, 4096, &w) ||
        !ParseInt(s.substr(x + 1), 16, 4096, &h))
      return false;
    for (const auto& have : c->sizes)
      if (have == std::make_pair(w, h)) return false;
    c->sizes.emplace_back(w, h);
  }
  return true;
}

// "30+15+7.5+1": frames per second, 0.1 to 240, up to three decimals.
bool ParseRates(const std::string& value, CameraConfig* c) {
  c->intervals.clear();
  for (const std::string& s : Split(value, '+')) {
    if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    const double fps = std::strtod(s.c_str(), &end);
    if (*end != '\0' || !(fps >= 0.1) || fps > 240) return false;
    // fps = den/num seconds: 7.5 is 2/15.
    uint32_t num = 1000, den = static_cast<uint32_t>(fps * 1000 + 0.5);
    for (uint32_t p : {2u, 5u})
      while (num % p == 0 && den % p == 0) num /= p, den /= p;
    for (const auto& have : c->intervals)
      if (have == std::make_pair(num, den)) return false;
    c->intervals.emplace_back(num, den);
  }
  return !c->intervals.empty();
}

// "<n>[:<errno>]": n failures, each with the named error (ENOSPC unless named).
bool ParseStreamonFail(const std::string& value, CameraConfig* c) {
  static const std::pair<const char*, int> kErrors[] = {
      {"ENOSPC", ENOSPC}, {"EINVAL", EINVAL}, {"EIO", EIO}, {"EBUSY", EBUSY}, {"ENOMEM", ENOMEM}};
  const size_t colon = value.find(':');
  // The count may also carry "@<m>", the starts that succeed first. "2@3:eio" gives streamon_fail
  // 2, streamon_after 3 and EIO, as error names match in any case.
  const std::string count = value.substr(0, colon);
  const size_t at = count.find('@');
  if (!ParseInt(count.substr(0, at), 1, 100000000, &c->streamon_fail)) return false;
  if (at != std::string::npos && !ParseInt(count.substr(at + 1), 1, 100000000, &c->streamon_after))
    return false;
  // Without a name streamon_errno keeps its default. A colon with nothing after it matches no name
  // and fails.
  if (colon == std::string::npos) return true;
  for (const auto& [name, err] : kErrors) {
    if (strcasecmp(name, value.c_str() + colon + 1) != 0) continue;
    c->streamon_errno = err;
    return true;
  }
  return false;
}

bool IsHex4(const std::string& s) {
  if (s.size() != 4) return false;
  for (char ch : s)
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
  return true;
}

// usb=VVVV:PPPP, the vendor and product ids in hex.
bool ParseUsb(const std::string& value, CameraConfig* c) {
  const std::vector<std::string> ids = Split(value, ':');
  if (ids.size() != 2 || !IsHex4(ids[0]) || !IsHex4(ids[1])) return false;
  c->usb_vendor = ids[0];
  c->usb_product = ids[1];
  // Lower case is how sysfs prints these ids, so "046D" is stored as "046d".
  for (char& ch : c->usb_vendor)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (char& ch : c->usb_product)
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return true;
}

// port=BUS-PORT[.PORT...], as a USB device's name in sysfs ("1-1.2").
bool ParseUsbPort(const std::string& value) {
  const std::size_t dash = value.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 >= value.size()) return false;
  // Only the ranges matter here; the numbers are dropped and the caller keeps the text.
  int n = 0;
  if (!ParseInt(value.substr(0, dash), 1, 999, &n)) return false;
  for (const std::string& part : Split(value.substr(dash + 1), '.'))
    if (!ParseInt(part, 1, 255, &n)) return false;
  return true;
}

bool ParseOption(const std::string& key, const std::string& value, CameraConfig* c) {
  if (key == "name") {
    c->name = value;
    return !value.empty();
  }
  if (key == "bus") {
    c->bus = value;
    return !value.empty();
  }
  if (key == "usb") return ParseUsb(value, c);
  if (key == "serial") {
    c->usb_serial = value;
    return !value.empty();
  }
  if (key == "port") {
    c->usb_port = value;
    return ParseUsbPort(value);
  }
  if (key == "formats") return ParseFormats(value, c);
  if (key == "sizes") return ParseSizes(value, c);
  if (key == "rates") return ParseRates(value, c);
  if (key == "busy") {
    if (value == "format")
      c->busy = Busy::kFormat;
    else if (value == "reqbufs")
      c->busy = Busy::kReqbufs;
    else
      return false;
    return true;
  }
  if (key == "pad") return ParseInt(value, 0, 1024, &c->pad) && c->pad % 2 == 0;
  if (key == "mplane") {
    c->multiplanar = value == "1";
    return value == "0" || value == "1";
  }
  if (key == "controls") {
    c->controls = false;
    return value == "none";
  }
  const int kMax = 100000000;
  if (key == "unplug_after") return ParseInt(value, 1, kMax, &c->unplug_after);
  if (key == "replug_ms") return ParseInt(value, 0, kMax, &c->replug_ms);
  if (key == "error_every") return ParseInt(value, 1, kMax, &c->error_every);
  if (key == "corrupt_every") return ParseInt(value, 1, kMax, &c->corrupt_every);
  if (key == "truncate_every") return ParseInt(value, 1, kMax, &c->truncate_every);
  if (key == "jpeg") return ParseJpegStyle(value, c);
  if (key == "empty_every") return ParseInt(value, 1, kMax, &c->empty_every);
  if (key == "streamon_fail") return ParseStreamonFail(value, c);
  return false;
}

}  // namespace

bool ParseConfig(const char* text, std::vector<CameraConfig>* cameras, std::string* error) {
  cameras->clear();
  std::string all = text ? text : "";
  if (all.empty()) {
    cameras->push_back(DefaultCamera(0));
    return true;
  }
  // Succeeds with no cameras, whereas unset or empty text gives one default camera.
  if (all == "none") return true;
  std::set<int> nodes;
  for (const std::string& dev : Split(all, ';')) {
    size_t colon = dev.find(':');
    int number;
    // The upper limit is 62 because the camera also takes number + 1, which then stays at 63 or
    // below.
    if (!ParseInt(dev.substr(0, colon), 0, 62, &number)) {
      *error = "bad device number in \"" + dev + "\"";
      cameras->clear();
      return false;
    }
    // Claims both nodes of the camera. "0;1" fails because camera 0 already holds node 1, while
    // "0;2" is fine.
    if (!nodes.insert(number).second || !nodes.insert(number + 1).second) {
      *error = "device nodes overlap at /dev/video" + std::to_string(number);
      cameras->clear();
      return false;
    }
    CameraConfig c = DefaultCamera(number);
    if (colon != std::string::npos) {
      std::set<std::string> seen;
      for (const std::string& opt : Split(dev.substr(colon + 1), ',')) {
        size_t eq = opt.find('=');
        std::string key = opt.substr(0, eq);
        // An option needs "=" and may appear once per camera. A trailing ":" or "," yields an
        // empty option, which fails here too.
        if (eq == std::string::npos || !seen.insert(key).second ||
            !ParseOption(key, opt.substr(eq + 1), &c)) {
          *error = "bad option \"" + opt + "\" for /dev/video" + std::to_string(number);
          cameras->clear();
          return false;
        }
      }
    }
    bool needsMplane = false;
    for (uint32_t f : c.formats) needsMplane |= FindFormat(f)->planes > 1;
    if (needsMplane && !c.multiplanar) {
      // formats=all settles for the single-planar formats, but a multi-planar format asked for by
      // name is an error.
      if (c.all_formats) {
        c.formats = AllFormats(false);
      } else {
        *error = "multi-planar formats need mplane=1 on /dev/video" + std::to_string(number);
        cameras->clear();
        return false;
      }
    }
    // A replug time of -1 means it was not given, so even replug_ms=0 needs unplug_after.
    if (c.replug_ms >= 0 && c.unplug_after == 0) {
      *error = "replug_ms needs unplug_after";
      cameras->clear();
      return false;
    }
    if ((!c.usb_serial.empty() || !c.usb_port.empty()) && c.usb_vendor.empty()) {
      *error = "serial and port need usb";
      cameras->clear();
      return false;
    }
    cameras->push_back(c);
  }
  return true;
}

}  // namespace vcam
