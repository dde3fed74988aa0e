// Start to first frame with and without kept camera settings: the camera
// opened, its kept settings applied (or not), its stream started and its
// first frame converted, as Start Cam and --snapshot do; runs alternate.
//   kept_settings_bench [RUNS] [CAMERA_INDEX]
// On the virtual webcam: LD_PRELOAD=build/tools/virtualcam/libvistrel_virtualcam.so
// with VISTREL_VIRTUALCAM="0:usb=046d:0825,serial=BENCH". The settings go to a
// temporary configuration folder, never the user's.
#include <QCoreApplication>

#include <linux/videodev2.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera_identity.h"
#include "camera_settings.h"
#include "capture_sources.h"
#include "kept_settings.h"
#include "pipewire_access.h"
#include "snapshot.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Run {
  double firstFrameMs = 0;  // open to first frame
  double applyMs = 0;       // of which applying the settings
};

bool Once(unsigned index, bool kept, Run* run) {
  capture::CaptureSource source;
  capture::ResetSourceScan();
  if (!capture::FindCaptureSource(index, &source)) return false;
  const Clock::time_point start = Clock::now();
  std::unique_ptr<capture::Camera> camera = capture::OpenCamera(source);
  if (!camera) return false;
  const Clock::time_point beforeApply = Clock::now();
  if (kept) capture::ApplyKeptSettings(*camera, capture::CameraIdentity(source));
  run->applyMs = Ms(Clock::now() - beforeApply);
  capture::SnapshotOptions options;
  options.skip = 0;
  capture::SnapshotPicture picture;
  if (capture::TakeSnapshot(*camera, options, &picture) != capture::SnapshotResult::kTaken)
    return false;
  run->firstFrameMs = Ms(Clock::now() - start);
  return true;
}

// Every control back at its default (manual values first, then the
// automatic modes), as a camera that was unplugged comes back: each run with
// kept settings then has all of them to set.
bool ResetToDefaults(unsigned index) {
  capture::CaptureSource source;
  capture::ResetSourceScan();
  if (!capture::FindCaptureSource(index, &source)) return false;
  std::unique_ptr<capture::Camera> camera = capture::OpenCamera(source);
  if (!camera) return false;
  std::unique_ptr<capture::ControlSource> controls = camera->Controls();
  for (const bool automatic : {false, true})
    for (capture::ControlInfo& c : controls->Query())
      if (capture::IsAutomaticMode(c.id) == automatic && !c.greyed() &&
          c.type != V4L2_CTRL_TYPE_BUTTON && c.value != c.defaultValue)
        controls->Set(c, c.defaultValue);
  return true;
}

void Report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-28s median %7.2f ms   min %7.2f   max %7.2f\n", what, v[v.size() / 2], v.front(),
              v.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const unsigned index = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;
  char folder[] = "/tmp/vistrel-bench-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  ::setenv("XDG_CONFIG_HOME", folder, 1);
  QCoreApplication app(argc, argv);  // PipeWire cameras post their notices through it
  capture::UsePipeWireCameras();

  capture::CaptureSource source;
  if (!capture::FindCaptureSource(index, &source)) {
    std::fprintf(stderr, "kept_settings_bench: no camera %u\n", index);
    return 1;
  }
  // What a user typically changes: exposure by hand, white balance by hand,
  // brightness, contrast and saturation; on a camera without these (a
  // PipeWire node's own properties), every control it has, away from its
  // default.
  capture::KeptSettings kept;
  kept.label = source.name;
  std::vector<capture::ControlInfo> controls;
  if (std::unique_ptr<capture::Camera> camera = capture::OpenCamera(source))
    controls = camera->Controls()->Query();
  const bool v4l2 =
      std::any_of(controls.begin(), controls.end(),
                  [](const capture::ControlInfo& c) { return c.id == V4L2_CID_EXPOSURE_AUTO; });
  for (const capture::ControlInfo& c : v4l2 ? std::vector<capture::ControlInfo>{} : controls)
    if (!c.greyed() && c.type != V4L2_CTRL_TYPE_BUTTON)
      kept.Keep({c.id, c.defaultValue != c.maximum ? c.maximum : c.minimum, c.name});
  if (v4l2) kept.Keep({V4L2_CID_EXPOSURE_AUTO, 1, "Auto Exposure"});
  if (v4l2) {
    kept.Keep({V4L2_CID_EXPOSURE_ABSOLUTE, 400, "Exposure Time, Absolute"});
    kept.Keep({V4L2_CID_AUTO_WHITE_BALANCE, 0, "White Balance, Automatic"});
    kept.Keep({V4L2_CID_WHITE_BALANCE_TEMPERATURE, 3000, "White Balance Temperature"});
    kept.Keep({V4L2_CID_BRIGHTNESS, 20, "Brightness"});
    kept.Keep({V4L2_CID_CONTRAST, 40, "Contrast"});
    kept.Keep({V4L2_CID_SATURATION, 80, "Saturation"});
  }
  const std::string identity = capture::CameraIdentity(source);
  capture::SettingsStore::Get().Put(identity, kept);
  std::printf("camera %s (%s), %zu kept controls, %d runs each, alternating\n", source.name.c_str(),
              identity.c_str(), kept.controls.size(), runs);

  std::vector<double> with, without, apply;
  for (int i = 0; i < 2 * runs; ++i) {
    const bool useKept = i % 2 == 1;
    Run run;
    if (!Once(index, useKept, &run)) {
      std::fprintf(stderr, "kept_settings_bench: run %d failed\n", i);
      return 1;
    }
    (useKept ? with : without).push_back(run.firstFrameMs);
    if (useKept) apply.push_back(run.applyMs);
    if (!ResetToDefaults(index)) return 1;
  }
  Report("first frame, as it is", without);
  Report("first frame, kept settings", with);
  Report("applying the settings", apply);
  std::system((std::string("rm -rf ") + folder).c_str());
  return 0;
}
