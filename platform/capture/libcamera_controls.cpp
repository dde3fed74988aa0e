#include "libcamera_controls.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>

namespace capture {
namespace {

// libcamera's controls of a UVC camera and those the desktop's libcamera
// pipelines share with V4L2, with libcamera's numbers of them (stable since
// libcamera's first releases; PipeWire 0.3.65 gives them as the properties'
// ids) and the names uvcvideo gives the V4L2 controls. The scales are those
// of libcamera's UVC pipeline.
const std::vector<LibcameraControl> kTable = {
    {"AeEnable", 1, V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", LibcameraScale::kAeEnable, false},
    {"ExposureTime", 7, V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute",
     LibcameraScale::kHundredUs, false},
    {"AnalogueGain", 8, V4L2_CID_GAIN, "Gain", LibcameraScale::kGain, true},
    {"Brightness", 9, V4L2_CID_BRIGHTNESS, "Brightness", LibcameraScale::kOffset, true},
    {"Contrast", 10, V4L2_CID_CONTRAST, "Contrast", LibcameraScale::kGain, true},
    {"AwbEnable", 12, V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic",
     LibcameraScale::kSame, false},
    {"ColourTemperature", 16, V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature",
     LibcameraScale::kSame, false},
    {"Saturation", 17, V4L2_CID_SATURATION, "Saturation", LibcameraScale::kFromMinimum, true},
    {"Sharpness", 19, V4L2_CID_SHARPNESS, "Sharpness", LibcameraScale::kUnknown, true},
};

// What was last set through a libcamera node in this process, by camera and
// the id shown: the value shown where neither the node nor the device tells
// it (the node applies a change with the camera's next frame, and tells no
// values; a sandbox has no device to ask).
std::map<std::string, std::map<std::uint32_t, std::int64_t>>& LastSet() {
  static std::map<std::string, std::map<std::uint32_t, std::int64_t>> last;
  return last;
}

double Power(int decimals) {
  return std::pow(10.0, decimals);
}

// The menu entries of Auto Exposure that libcamera's on/off reaches.
bool AeEntry(std::int64_t v) {
  return v == V4L2_EXPOSURE_MANUAL || v == V4L2_EXPOSURE_APERTURE_PRIORITY;
}

// The node's value in its own units as libcamera's value, and back.
double NodeToLibcamera(const ControlInfo& node, std::int64_t v) {
  return static_cast<double>(v) / Power(node.decimals);
}
std::int64_t LibcameraToNode(const ControlInfo& node, double v) {
  if (node.type == V4L2_CTRL_TYPE_BOOLEAN) return v != 0 ? 1 : 0;
  return std::llround(v * Power(node.decimals));
}

}  // namespace

const std::vector<LibcameraControl>& LibcameraControlTable() {
  return kTable;
}

const LibcameraControl* FindLibcameraControl(const std::string& libcameraName) {
  for (const LibcameraControl& c : kTable)
    if (libcameraName == c.libcamera) return &c;
  return nullptr;
}

const LibcameraControl* FindLibcameraControlOfV4l2(std::uint32_t v4l2Id) {
  for (const LibcameraControl& c : kTable)
    if (c.v4l2 == v4l2Id) return &c;
  return nullptr;
}

const LibcameraControl* FindLibcameraKey(std::uint32_t id) {
  for (const LibcameraControl& c : kTable)
    if (kLibcameraKeyBase + c.libcameraId == id) return &c;
  return nullptr;
}

bool NeedsV4l2Range(LibcameraScale scale) {
  return scale == LibcameraScale::kOffset || scale == LibcameraScale::kFromMinimum ||
         scale == LibcameraScale::kGain;
}

namespace {

// The straight line libcamera's gain-like controls follow: libcamera = m * v4l2 + p.
bool GainLine(const ControlInfo& v4l2, double* m, double* p) {
  const double min = static_cast<double>(v4l2.minimum);
  const double max = static_cast<double>(v4l2.maximum);
  const double def = static_cast<double>(v4l2.defaultValue);
  if (max <= def) return false;
  *m = 3.0 / (max - def);
  *p = 1.0 - *m * def;
  if (*m * min + *p < 0.5) {
    if (def <= min) return false;
    *m = 0.5 / (def - min);
    *p = 1.0 - *m * def;
  }
  return true;
}

}  // namespace

bool ToLibcamera(const LibcameraControl& control, std::int64_t value, const ControlInfo& v4l2,
                 double* out) {
  const double v = static_cast<double>(value);
  const double min = static_cast<double>(v4l2.minimum);
  const double max = static_cast<double>(v4l2.maximum);
  const double def = static_cast<double>(v4l2.defaultValue);
  switch (control.scale) {
    case LibcameraScale::kSame:
      *out = v;
      return true;
    case LibcameraScale::kHundredUs:
      *out = v * 100;
      return true;
    case LibcameraScale::kAeEnable:
      // Manual and shutter priority leave the exposure time to the user.
      *out = value == V4L2_EXPOSURE_MANUAL || value == V4L2_EXPOSURE_SHUTTER_PRIORITY ? 0 : 1;
      return true;
    case LibcameraScale::kOffset: {
      const double scale = std::max(max - def, def - min);
      if (scale <= 0) return false;
      *out = (v - def) / scale;
      return true;
    }
    case LibcameraScale::kFromMinimum:
      if (def <= min) return false;
      *out = (v - min) / (def - min);
      return true;
    case LibcameraScale::kGain: {
      double m = 0, p = 0;
      if (!GainLine(v4l2, &m, &p)) return false;
      *out = m * v + p;
      return true;
    }
    case LibcameraScale::kUnknown:
      return false;
  }
  return false;
}

bool ToV4l2(const LibcameraControl& control, double value, const ControlInfo& v4l2,
            std::int64_t* out) {
  if (std::isnan(value)) return false;
  const double min = static_cast<double>(v4l2.minimum);
  const double max = static_cast<double>(v4l2.maximum);
  const double def = static_cast<double>(v4l2.defaultValue);
  double v = 0;
  switch (control.scale) {
    case LibcameraScale::kSame:
      v = value;
      break;
    case LibcameraScale::kHundredUs:
      v = value / 100;
      break;
    case LibcameraScale::kAeEnable:
      *out = value != 0 ? V4L2_EXPOSURE_APERTURE_PRIORITY : V4L2_EXPOSURE_MANUAL;
      return true;
    case LibcameraScale::kOffset: {
      const double scale = std::max(max - def, def - min);
      if (scale <= 0) return false;
      v = value * scale + def;
      break;
    }
    case LibcameraScale::kFromMinimum:
      if (def <= min) return false;
      v = value * (def - min) + min;
      break;
    case LibcameraScale::kGain: {
      double m = 0, p = 0;
      if (!GainLine(v4l2, &m, &p)) return false;
      v = (value - p) / m;
      break;
    }
    case LibcameraScale::kUnknown:
      return false;
  }
  if (std::fabs(v) > 9.0e15) return false;
  *out = std::llround(v);
  return true;
}

std::string LibcameraWords(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool upper = std::isupper(c);
    const bool afterLower = i > 0 && std::islower(static_cast<unsigned char>(name[i - 1]));
    const bool beforeLower = i + 1 < name.size() &&
                             std::islower(static_cast<unsigned char>(name[i + 1])) && i > 0 &&
                             std::isupper(static_cast<unsigned char>(name[i - 1]));
    if (upper && (afterLower || beforeLower)) out += ' ';
    out += name[i];
  }
  return out;
}

bool KeptAsControl(const KeptControl& kept, const std::vector<ControlInfo>& controls,
                   KeptControl* out) {
  auto find = [&](std::uint32_t id) {
    return std::find_if(controls.begin(), controls.end(),
                        [id](const ControlInfo& c) { return c.id == id; });
  };
  if (find(kept.id) != controls.end()) {
    *out = kept;
    return true;
  }
  if (const LibcameraControl* lc = FindLibcameraKey(kept.id)) {
    // Kept in libcamera's scale, wanted in V4L2's.
    auto it = find(lc->v4l2);
    if (it == controls.end()) return false;
    const double value = lc->real ? static_cast<double>(kept.value) / 100 : kept.value;
    std::int64_t v = 0;
    if (!ToV4l2(*lc, value, *it, &v)) return false;
    *out = {it->id, std::clamp(v, it->minimum, it->maximum), it->name};
    return true;
  }
  // Kept in V4L2's scale, wanted in libcamera's: only with the V4L2 range,
  // which a control shown in libcamera's scale lacks.
  return false;
}

LibcameraControlSource::LibcameraControlSource(std::unique_ptr<ControlSource> node,
                                               std::unique_ptr<ControlSource> device,
                                               std::string camera)
    : node_(std::move(node)), device_(std::move(device)), camera_(std::move(camera)) {}

LibcameraControlSource::~LibcameraControlSource() {
  Unfollow();
}

std::vector<ControlInfo> LibcameraControlSource::Query() {
  shown_.clear();
  devices_ = device_ ? device_->Query() : std::vector<ControlInfo>{};
  std::vector<ControlInfo> controls;
  for (const ControlInfo& node : node_->Query()) {
    Shown s;
    s.node = node;
    s.map = FindLibcameraControl(node.name);
    ControlInfo c = node;
    c.valueUnknown = false;
    if (!s.map) {
      c.name = LibcameraWords(node.name);
    } else {
      c.name = s.map->name;
      auto dev = std::find_if(devices_.begin(), devices_.end(),
                              [&](const ControlInfo& d) { return d.id == s.map->v4l2; });
      if (dev != devices_.end()) s.device = &*dev;
      s.v4l2Units =
          s.map->scale != LibcameraScale::kUnknown && (s.device || !NeedsV4l2Range(s.map->scale));
      if (s.v4l2Units && s.device) {
        // The V4L2 control as the device describes it.
        c = *s.device;
        c.flags = 0;  // the device's flags follow its state, not what the node will apply
        c.name = s.map->name;
      } else if (s.v4l2Units) {
        c.id = s.map->v4l2;
        c.decimals = 0;
        const ControlInfo none;
        auto conv = [&](std::int64_t v) {
          std::int64_t out = 0;
          ToV4l2(*s.map, NodeToLibcamera(node, v), none, &out);
          return out;
        };
        c.minimum = conv(node.minimum);
        c.maximum = conv(node.maximum);
        c.defaultValue = conv(node.defaultValue);
        c.step = 1;
        if (s.map->scale == LibcameraScale::kHundredUs && c.minimum * 100 < node.minimum)
          ++c.minimum;  // within what libcamera takes
      } else {
        // libcamera's own scale, real values in hundredths.
        c.id = kLibcameraKeyBase + s.map->libcameraId;
        if (s.map->real) {
          auto conv = [&](std::int64_t v) { return std::llround(NodeToLibcamera(node, v) * 100); };
          c.minimum = conv(node.minimum);
          c.maximum = conv(node.maximum);
          c.defaultValue = conv(node.defaultValue);
          c.step = std::max<std::int64_t>(1, conv(node.step));
          c.decimals = 2;
        }
      }
      if (s.v4l2Units && s.map->scale == LibcameraScale::kAeEnable) {
        // The two modes libcamera's on/off reaches, named as the device names them.
        c.type = V4L2_CTRL_TYPE_MENU;
        std::vector<std::pair<std::int64_t, std::string>> menu;
        for (const auto& e : c.menu)
          if (AeEntry(e.first)) menu.push_back(e);
        if (menu.size() != 2)
          menu = {{V4L2_EXPOSURE_MANUAL, "Manual Mode"},
                  {V4L2_EXPOSURE_APERTURE_PRIORITY, "Aperture Priority Mode"}};
        c.menu = menu;
        c.minimum = V4L2_EXPOSURE_MANUAL;
        c.maximum = V4L2_EXPOSURE_APERTURE_PRIORITY;
        c.step = 1;
        if (!AeEntry(c.defaultValue))
          c.defaultValue =
              node.defaultValue ? V4L2_EXPOSURE_APERTURE_PRIORITY : V4L2_EXPOSURE_MANUAL;
      }
    }
    if (shown_.count(c.id)) continue;  // two properties for one control: the first
    auto& slot = shown_[c.id];
    slot = s;
    Value(slot, c);
    controls.push_back(c);
  }
  return controls;
}

LibcameraControlSource::Shown* LibcameraControlSource::Find(std::uint32_t id) {
  auto it = shown_.find(id);
  return it == shown_.end() ? nullptr : &it->second;
}

bool LibcameraControlSource::Value(const Shown& s, ControlInfo& c) {
  ControlInfo node = s.node;
  if (!node_->Refresh(node)) return false;
  c.valueUnknown = false;
  const auto& last = LastSet()[camera_];
  const auto lastSet = last.find(c.id);
  if (!node.valueUnknown) {
    // The node tells it; the value set last where that is what the node
    // holds (it holds it to its own, coarser, steps).
    std::int64_t expected = 0;
    if (lastSet != last.end() && ToNode(s, lastSet->second, node.decimals, &expected) &&
        expected == node.value) {
      c.value = lastSet->second;
      return true;
    }
    const double lc = NodeToLibcamera(node, node.value);
    std::int64_t v = node.value;
    if (!s.map)
      v = node.value;
    else if (s.v4l2Units)
      ToV4l2(*s.map, lc, s.device ? *s.device : ControlInfo{}, &v);
    else if (s.map->real)
      v = std::llround(lc * 100);
    c.value = v;
    return true;
  }
  if (lastSet != last.end()) {
    c.value = lastSet->second;
    return true;
  }
  if (s.device && s.v4l2Units) {
    ControlInfo d = *s.device;
    if (device_->Refresh(d)) {
      c.value = d.value;
      if (s.map->scale == LibcameraScale::kAeEnable && !AeEntry(d.value)) {
        // A mode libcamera does not set: shown as the one of its two that it is like.
        double on = 0;
        ToLibcamera(*s.map, d.value, d, &on);
        ToV4l2(*s.map, on, d, &c.value);
      }
      return true;
    }
  }
  // Nobody tells: shown at the default, said to be unknown.
  c.value = c.defaultValue;
  c.valueUnknown = true;
  return true;
}

bool LibcameraControlSource::Refresh(ControlInfo& control) {
  Shown* s = Find(control.id);
  if (!s) return node_->Refresh(control);
  return Value(*s, control);
}

bool LibcameraControlSource::ToNode(const Shown& s, std::int64_t value, int decimals,
                                    std::int64_t* out) const {
  ControlInfo node = s.node;
  node.decimals = decimals;
  double lc = static_cast<double>(value);
  if (s.map && s.v4l2Units) {
    if (!ToLibcamera(*s.map, value, s.device ? *s.device : ControlInfo{}, &lc)) return false;
  } else if (s.map && s.map->real) {
    lc = static_cast<double>(value) / 100;
  } else {
    *out = value;  // the node's own units
    return true;
  }
  *out = LibcameraToNode(node, lc);
  if (s.v4l2Units) return true;  // within V4L2's range, so within libcamera's
  // In libcamera's scale: within the node's range (as the dialog counts it).
  const double scale = Power(decimals - s.node.decimals);
  *out = std::clamp(*out, static_cast<std::int64_t>(std::llround(s.node.minimum * scale)),
                    static_cast<std::int64_t>(std::llround(s.node.maximum * scale)));
  return true;
}

bool LibcameraControlSource::Set(const ControlInfo& control, std::int64_t value) {
  Shown* s = Find(control.id);
  if (!s) {
    errno = EINVAL;
    return false;
  }
  // Real numbers travel finer than the node's dialog units, so that every
  // V4L2 step arrives as itself.
  ControlInfo node = s->node;
  if (s->map && s->map->real && s->node.decimals > 0) node.decimals = kFineDecimals;
  std::int64_t nodeValue = 0;
  if (!ToNode(*s, value, node.decimals, &nodeValue)) {
    errno = EINVAL;
    return false;
  }
  if (!node_->Set(node, nodeValue)) return false;
  LastSet()[camera_][control.id] = value;
  return true;
}

bool LibcameraControlSource::Follow(std::vector<ControlInfo>*, std::function<void(int)>) {
  // The node's own answers keep its values current; the device tells
  // nothing by itself here, so the dialog asks every second.
  node_->Follow(nullptr, [](int) {});
  return false;
}

void LibcameraControlSource::Unfollow() {
  node_->Unfollow();
}

}  // namespace capture
