/*
 * Turns the text describing the cameras into CameraConfig values and keeps the table of format
 * names. ParseConfig cuts the text at ';' into cameras, parseCamera cuts each at its first ':'
 * into a description and options, and the options are cut at ',' with lists inside them at '+'.
 * There is no escaping, so a description or value cannot contain the separators that cut it. The
 * first bad piece ends the parse with a message in |error|.
 */
#include "pwcam_config.h"

#include <strings.h>

#include <cstdlib>

namespace pwcam {

namespace {

struct Named {
  Format format;
  const char* name;
};

// Read in both directions, and its order is the order of AllFormats. A format without a row here
// cannot be chosen by name, and FormatName gives "?" for it.
const Named kNames[] = {
    {Format::YUY2, "YUY2"}, {Format::UYVY, "UYVY"},   {Format::NV12, "NV12"},
    {Format::I420, "I420"}, {Format::YV12, "YV12"},   {Format::RGB, "RGB"},
    {Format::BGR, "BGR"},   {Format::BGRx, "BGRx"},   {Format::RGBx, "RGBx"},
    {Format::xRGB, "xRGB"}, {Format::xBGR, "xBGR"},   {Format::BGRA, "BGRA"},
    {Format::RGBA, "RGBA"}, {Format::GRAY8, "GRAY8"}, {Format::MJPG, "MJPG"},
};

// Keeps empty parts and returns at least one: "a++b" gives "a", "" and "b", and "" gives a single
// "". A stray separator thus reaches the caller as an empty item, so "formats=yuy2+" fails on the
// format ''.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Takes decimal digits only, so signs and spaces are refused. The limit of nine digits keeps atoi
// within int, and *out is written only on success.
bool number(const std::string& s, int lo, int hi, int* out) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  const int v = std::atoi(s.c_str());
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// "1+5+15+25+30" (a list) or "1-30" (a range), each rate 1..240.
bool parseRates(const std::string& value, CameraConfig* cam) {
  cam->rates.clear();
  // Only the first dash splits: "1-5-9" leaves "5-9" as the upper end, which number refuses.
  const auto dash = value.find('-');
  cam->rate_range = dash != std::string::npos;
  for (const std::string& rate :
       cam->rate_range ? std::vector<std::string>{value.substr(0, dash), value.substr(dash + 1)}
                       : split(value, '+')) {
    int fps = 0;
    if (!number(rate, 1, 240, &fps)) return false;
    // The order given is kept, because the first rate is the default: "15+30" starts at 15.
    for (int have : cam->rates)
      if (have == fps) return false;
    cam->rates.push_back(fps);
  }
  return !cam->rate_range || cam->rates[0] < cam->rates[1];
}

bool parseCamera(const std::string& text, CameraConfig* cam, std::string* error) {
  const auto colon = text.find(':');
  cam->description = text.substr(0, colon);
  if (cam->description.empty()) {
    *error = "a camera needs a description";
    return false;
  }
  cam->formats = AllFormats();
  cam->sizes = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};
  if (colon == std::string::npos) return true;
  // A bare "Cam:" fails here, as its empty option list still yields one option with an empty key.
  for (const std::string& option : split(text.substr(colon + 1), ',')) {
    const auto eq = option.find('=');
    const std::string key = option.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
    if (key == "formats") {
      cam->formats.clear();
      for (const std::string& name : split(value, '+')) {
        bool found = false;
        for (const Named& n : kNames)
          if (strcasecmp(n.name, name.c_str()) == 0) {
            cam->formats.push_back(n.format);
            found = true;
          }
        if (!found) {
          *error = "unknown format '" + name + "'";
          return false;
        }
      }
    } else if (key == "sizes") {
      cam->sizes.clear();
      for (const std::string& size : split(value, '+')) {
        const auto x = size.find('x');
        int w = 0, h = 0;
        // Odd sizes are refused because formats such as YUY2 and NV12 share chroma between pairs
        // of pixels.
        if (x == std::string::npos || !number(size.substr(0, x), 16, 4096, &w) ||
            !number(size.substr(x + 1), 16, 4096, &h) || w % 2 || h % 2) {
          *error = "bad size '" + size + "'";
          return false;
        }
        cam->sizes.emplace_back(w, h);
      }
    } else if (key == "unplug_after") {
      if (!number(value, 1, 1000000, &cam->unplug_after)) {
        *error = "bad unplug_after '" + value + "'";
        return false;
      }
    } else if (key == "replug_ms") {
      // Zero is a valid delay. A negative value, which means no replug, cannot be written here.
      if (!number(value, 0, 600000, &cam->replug_ms)) {
        *error = "bad replug_ms '" + value + "'";
        return false;
      }
    } else if (key == "v4l2_path") {
      // Searching backwards from position 0 makes this a prefix test.
      if (value.rfind("/dev/video", 0) != 0) {
        *error = "bad v4l2_path '" + value + "'";
        return false;
      }
      cam->v4l2_path = value;
    } else if (key == "libcamera") {
      if (value.empty()) {
        *error = "bad libcamera ''";
        return false;
      }
      cam->libcamera_id = value;
    } else if (key == "props") {
      // "props" alone switches it on, as does "props=1", but "props=" is an error.
      if (eq != std::string::npos && value != "1" && value != "0") {
        *error = "bad props '" + value + "'";
        return false;
      }
      cam->props = value != "0";
    } else if (key == "buffers") {
      if (value != "dmabuf" && value != "memory") {
        *error = "bad buffers '" + value + "'";
        return false;
      }
      cam->dmabuf = value == "dmabuf";
    } else if (key == "rates") {
      if (!parseRates(value, cam)) {
        *error = "bad rates '" + value + "'";
        return false;
      }
    } else {
      *error = "unknown option '" + key + "'";
      return false;
    }
  }
  // Checked after the loop because the two options may come in either order.
  if (!cam->v4l2_path.empty() && !cam->libcamera_id.empty()) {
    *error = "v4l2_path and libcamera name two sources of one node";
    return false;
  }
  if (cam->formats.empty() || cam->sizes.empty()) {
    *error = "a camera needs formats and sizes";
    return false;
  }
  return true;
}

}  // namespace

const char* FormatName(Format f) {
  for (const Named& n : kNames)
    if (n.format == f) return n.name;
  return "?";
}

const std::vector<Format>& AllFormats() {
  static const std::vector<Format> all = [] {
    std::vector<Format> v;
    for (const Named& n : kNames) v.push_back(n.format);
    return v;
  }();
  return all;
}

int DefaultRate(const CameraConfig& cam) {
  return cam.rates.empty() ? 30 : cam.rates[0];
}

// A null or empty |text| gives one camera with the default settings. On failure |cameras| still
// holds those parsed before the bad one.
bool ParseConfig(const char* text, std::vector<CameraConfig>* cameras, std::string* error) {
  cameras->clear();
  const std::string all = text ? text : "";
  for (const std::string& part : split(all.empty() ? "Vistrel Test Camera" : all, ';')) {
    CameraConfig cam;
    if (!parseCamera(part, &cam, error)) return false;
    cameras->push_back(cam);
  }
  return true;
}

}  // namespace pwcam
