// libcamera's controls as the camera's own: PipeWire's libcamera source
// publishes a camera's controls under libcamera's names and scales
// ("AeEnable", "ExposureTime" in µs, "Brightness" from -1 to 1), which
// libcamera's UVC pipeline maps onto uvcvideo's V4L2 controls. The Source
// dialog shows them by the V4L2 names people know, in V4L2's units where they
// can be had, and kept settings follow the camera whichever way it is reached.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera_settings.h"
#include "control_source.h"

namespace capture {

// How libcamera's value of a control stands to the V4L2 control's (as
// libcamera's UVC pipeline converts them).
enum class LibcameraScale {
  kSame,         // the same numbers
  kHundredUs,    // libcamera counts µs, V4L2 100 µs
  kAeEnable,     // libcamera on/off, V4L2 the exposure_auto menu
  kOffset,       // 0 at V4L2's default, ±1 at its farther end (Brightness)
  kFromMinimum,  // 0 at V4L2's minimum, 1 at its default (Saturation)
  kGain,         // 1 at V4L2's default, 4 at its maximum (or 0.5 at its
                 // minimum where that is nearer): Contrast, AnalogueGain
  kUnknown,      // the same control, but no known way between the scales
};

struct LibcameraControl {
  const char* libcamera;      // libcamera's name, as the node describes the property
  std::uint32_t libcameraId;  // libcamera's number of the control
  std::uint32_t v4l2;         // V4L2_CID_*
  const char* name;           // the V4L2 control's name, as uvcvideo gives it
  LibcameraScale scale;
  bool real;  // libcamera's value is a real number
};

// The table, and its rows by libcamera's name or by the V4L2 control.
const std::vector<LibcameraControl>& LibcameraControlTable();
const LibcameraControl* FindLibcameraControl(const std::string& libcameraName);
const LibcameraControl* FindLibcameraControlOfV4l2(std::uint32_t v4l2Id);

// The id under which a control is shown and kept in libcamera's own scale,
// where the V4L2 scale cannot be had (a sandbox, which has no V4L2 device):
// kLibcameraKeyBase + libcamera's number; real values count hundredths.
constexpr std::uint32_t kLibcameraKeyBase = 0x4c430000;
const LibcameraControl* FindLibcameraKey(std::uint32_t id);

// Whether the conversion needs the V4L2 control's range and default.
bool NeedsV4l2Range(LibcameraScale scale);
// V4L2's value to libcamera's and back, for the V4L2 control |v4l2| (its
// minimum, maximum and default; unused where the scale needs none). False
// where there is no way (kUnknown, an empty range).
bool ToLibcamera(const LibcameraControl& control, std::int64_t value, const ControlInfo& v4l2,
                 double* out);
bool ToV4l2(const LibcameraControl& control, double value, const ControlInfo& v4l2,
            std::int64_t* out);

// A libcamera name as words for a control the table does not know
// ("AeMeteringMode": "Ae Metering Mode").
std::string LibcameraWords(const std::string& name);

// |kept| as one of |controls| (one camera's, reached one way) knows it: its
// own id, or the same control kept the other way (by its V4L2 id, or in
// libcamera's scale), converted. False when none of them is that control or
// its value cannot be converted.
bool KeptAsControl(const KeptControl& kept, const std::vector<ControlInfo>& controls,
                   KeptControl* out);

// The controls of PipeWire's libcamera node of a camera, shown as that
// camera's V4L2 controls. |node| gives libcamera's properties (their values
// marked unknown where the node does not tell them); |device|, when not null,
// is the V4L2 device libcamera drives, asked for the V4L2 ranges and the
// camera's current values (outside a sandbox). |camera| names the camera for
// what was last set through a node of it in this process, which is shown
// where neither tells the value.
class LibcameraControlSource : public ControlSource {
 public:
  LibcameraControlSource(std::unique_ptr<ControlSource> node, std::unique_ptr<ControlSource> device,
                         std::string camera);
  ~LibcameraControlSource() override;

  std::vector<ControlInfo> Query() override;
  bool Refresh(ControlInfo& control) override;
  bool Set(const ControlInfo& control, std::int64_t value) override;
  bool Follow(std::vector<ControlInfo>* controls, std::function<void(int)> changed) override;
  void Unfollow() override;

 private:
  struct Shown {
    const LibcameraControl* map = nullptr;  // null: a control the table does not know
    ControlInfo node;                       // the node's property
    bool v4l2Units = false;                 // shown in V4L2's units (else libcamera's)
    const ControlInfo* device = nullptr;    // the device's control, in devices_
  };
  bool Value(const Shown& shown, ControlInfo& control);
  // |value| (shown units) in the node's units counted in 1/10^|decimals|.
  bool ToNode(const Shown& shown, std::int64_t value, int decimals, std::int64_t* out) const;
  static constexpr int kFineDecimals = 6;
  Shown* Find(std::uint32_t id);

  std::unique_ptr<ControlSource> node_;
  std::unique_ptr<ControlSource> device_;
  std::string camera_;
  std::vector<ControlInfo> devices_;
  std::map<std::uint32_t, Shown> shown_;  // by the id shown
};

}  // namespace capture
