/*
 * Takes one picture from a chosen camera, or prints the list of cameras, and turns each way of
 * failing into an exit status and mostly one line on standard error. Both uses start from the same
 * numbered list, so a number that the listing prints is one that SelectCamera accepts. A picture
 * passes through fixed stages: output name, camera, kept settings, mode, capture, encoding,
 * writing; each stage returns at once when it fails. A series leaves this path once the mode is
 * set. Calls that fail leave their reason in errno, which is read before anything else can change
 * it.
 */
#include "snapshot_command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera_identity.h"
#include "capture_sources.h"
#include "kept_settings.h"
#include "picture_output.h"
#include "pixel_formats.h"
#include "snapshot.h"
#include "snapshot_series_command.h"

namespace {

using capture::CaptureSource;
using capture::FormatOption;

// As many as the program's own camera list holds.
constexpr unsigned kMaxCameras = 10;

// Goes to standard error because standard output may be carrying the picture itself.
void Report(const std::string& message) {
  std::fprintf(stderr, "vistrel: %s\n", message.c_str());
}

// Stops at the first index without a camera, so a position in the list is also the camera's
// number.
std::vector<CaptureSource> Cameras() {
  std::vector<CaptureSource> list;
  CaptureSource source;
  for (unsigned i = 0; i < kMaxCameras && capture::FindCaptureSource(i, &source); ++i)
    list.push_back(source);
  return list;
}

// "Name (/dev/video0)", "Name (PipeWire)".
std::string Describe(const CaptureSource& source) {
  return source.name + (source.pipewire ? " (PipeWire)" : " (" + source.device.path + ")");
}

std::string SizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Areas are computed in long long so that large sizes cannot overflow an int. Equal areas fall
// back to the width, and equal sizes compare false both ways, as the sort requires.
bool LargerFirst(const FormatOption& a, const FormatOption& b) {
  const long long areaA = 1LL * a.width * a.height, areaB = 1LL * b.width * b.height;
  return areaA != areaB ? areaA > areaB : a.width > b.width;
}

// The sizes of |formats| (of |fourcc|, 0: any) nearest to |width| x |height|
// in pixels, at most two: "1280x960 or 1280x720".
std::string NearestSizes(const std::vector<FormatOption>& formats, std::uint32_t fourcc, int width,
                         int height) {
  std::vector<FormatOption> offered;
  for (const FormatOption& f : formats) {
    if (fourcc && f.pixelFormat != fourcc) continue;
    // The same size can be offered under several pixel formats; it is kept once, or the answer
    // could name one size twice.
    if (std::none_of(offered.begin(), offered.end(), [&](const FormatOption& o) {
          return o.width == f.width && o.height == f.height;
        }))
      offered.push_back(f);
  }
  const long long wanted = 1LL * width * height;
  // Distance is the difference in pixel count, not in shape. For 1200x800 (960000 pixels),
  // 1280x720 is 38400 away and 1280x960 is 268800 away, so 1280x720 comes first. Ties keep the
  // order offered.
  std::stable_sort(offered.begin(), offered.end(),
                   [&](const FormatOption& a, const FormatOption& b) {
                     return std::llabs(1LL * a.width * a.height - wanted) <
                            std::llabs(1LL * b.width * b.height - wanted);
                   });
  std::string text;
  for (std::size_t i = 0; i < offered.size() && i < 2; ++i)
    text += (i ? " or " : "") + SizeText(offered[i].width, offered[i].height);
  return text;
}

// The camera |wanted| names: its number in the list, its name, or its device.
bool SelectCamera(const std::vector<CaptureSource>& cameras, const std::string& wanted,
                  CaptureSource* chosen) {
  if (wanted.empty()) {
    if (cameras.empty()) return false;
    *chosen = cameras.front();
    return true;
  }
  // Up to three digits are a list number, and one past the end fails without being tried as a
  // name. The length limit also keeps stoul from overflowing and throwing; "1234" goes on to the
  // name comparisons.
  if (wanted.find_first_not_of("0123456789") == std::string::npos && wanted.size() < 4) {
    const unsigned long index = std::stoul(wanted);
    if (index >= cameras.size()) return false;
    *chosen = cameras[index];
    return true;
  }
  // Each kind of name is tried on the whole list before the next kind, so a listed name wins over
  // another camera's kernel name even if that camera comes earlier. Among equal names the first
  // camera is taken. The comma assigns |chosen| and then returns true.
  for (const CaptureSource& s : cameras)
    if (s.name == wanted) return *chosen = s, true;
  // The kernel's own name of the device, as earlier versions listed it.
  for (const CaptureSource& s : cameras)
    if ((!s.pipewire && s.device.card == wanted) || (s.pipewire && s.node.description == wanted))
      return *chosen = s, true;
  // A node stands for the device it wraps, or that libcamera drives for it.
  for (const CaptureSource& s : cameras) {
    const std::string& path = !s.pipewire               ? s.device.path
                              : s.node.v4l2Path.empty() ? s.node.cameraDevice
                                                        : s.node.v4l2Path;
    if (!path.empty() && path == wanted) return *chosen = s, true;
  }
  return false;
}

// Where the command program has set it: why a sandbox gives no camera.
PortalCheck g_portalCheck = nullptr;
// True means that the check has explained the failure and set |status|, so the caller returns it
// without a report of its own. Without a check installed the answer is false and the ordinary
// message follows.
bool PortalProblem(const CommandLine& line, int* status) {
  return g_portalCheck && g_portalCheck(line, status);
}

// With two cameras and "5" wanted this gives "no camera 5 (vistrel --list shows the 2 there are)";
// other text is quoted as a name.
std::string NoSuchCamera(const std::vector<CaptureSource>& cameras, const std::string& wanted) {
  if (cameras.empty()) return "no camera found";
  const bool number = wanted.find_first_not_of("0123456789") == std::string::npos;
  return (number ? "no camera " + wanted : "no camera named \"" + wanted + "\"") +
         " (vistrel --list shows the " + std::to_string(cameras.size()) + " there " +
         (cameras.size() == 1 ? "is)" : "are)");
}

}  // namespace

// Has to be called before RunSnapshot or RunList to have an effect on them.
void SetPortalCheck(PortalCheck check) {
  g_portalCheck = check;
}

// The file name and the terminal are checked before any camera is looked for, so a mistake there
// does not switch a camera on.
int RunSnapshot(const CommandLine& line) {
  PictureKind kind;
  if (!PictureKindOf(line.file, &kind)) {
    Report("cannot tell what to write to \"" + line.file +
           "\": name it .jpg, .jpeg or .bmp, or use - for standard output");
    return kExitUsage;
  }
  if (line.file == "-" && ::isatty(STDOUT_FILENO)) {
    Report("standard output is a terminal; send the picture to a file or a pipe");
    return kExitUsage;
  }

  const std::vector<CaptureSource> cameras = Cameras();
  CaptureSource source;
  if (!SelectCamera(cameras, line.camera, &source)) {
    // Asked only when there is no camera at all; a wrong name among cameras that do exist is
    // simply reported.
    if (int status = 0; cameras.empty() && PortalProblem(line, &status)) return status;
    Report(NoSuchCamera(cameras, line.camera));
    return kExitNoCamera;
  }
  const std::string name = Describe(source);
  const std::unique_ptr<capture::Camera> camera = capture::OpenCamera(source);
  if (!camera) {
    // Copied at once, since the portal check and the reporting below may change errno.
    const int error = errno;
    if (int status = 0; error == EACCES && PortalProblem(line, &status)) return status;
    if (error == EBUSY) {
      Report(name + " is in use by another program");
      return kExitBusy;
    }
    // The capture library has named the formats such a camera offers, in one line.
    if (error == EINVAL) return kExitFailed;
    Report("cannot open " + name + ": " + std::strerror(error));
    // A device that vanished between listing and opening counts as no such camera.
    return error == ENOENT || error == ENODEV ? kExitNoCamera : kExitFailed;
  }
  // The settings kept from the Source dialog, as the window applies them;
  // --size and --format below still have the last word.
  capture::SetKeptSettingsEnabled(line.keptSettings);
  // Must come before format() is read below: |current| then already includes the kept mode, and
  // the options given change only what they name.
  capture::ApplyKeptSettings(*camera, capture::CameraIdentity(source));

  // A width alone tells that a size was given, because the parser refuses a zero on either side.
  // With none of the three options the mode is left as it is.
  if (line.fourcc || line.width || line.fps > 0) {
    const std::vector<FormatOption> formats = camera->Formats();
    const FormatOption current = camera->format();
    FormatOption wanted = current;
    if (line.fourcc || line.width) {
      if (!capture::ChooseFormatWhere(formats, line.fourcc, line.width, line.height, &wanted)) {
        const std::string format = line.fourcc ? capture::FourccText(line.fourcc) : "";
        // Separates a pixel format that is missing altogether from one that is offered, but not at
        // this size. Only in the second case does it help to name the nearest sizes.
        const bool formatOffered =
            line.fourcc && std::any_of(formats.begin(), formats.end(), [&](const FormatOption& f) {
              return f.pixelFormat == line.fourcc;
            });
        std::string message;
        if (!line.width || (line.fourcc && !formatOffered)) {
          message = name + " offers no " + format + " (vistrel --list shows what it offers)";
        } else {
          // A size it does not offer: say which it does, nearest first.
          message = name + " offers no " + SizeText(line.width, line.height) +
                    (format.empty() ? "" : " in " + format) +
                    "; nearest: " + NearestSizes(formats, line.fourcc, line.width, line.height);
        }
        Report(message);
        return kExitUsage;
      }
      // The format in use already keeps its rate (one kept for the camera).
      if (wanted.pixelFormat == current.pixelFormat && wanted.width == current.width &&
          wanted.height == current.height)
        wanted.SetRate(current.rate());
    } else {
      // The format in use, with the rates it offers.
      for (const FormatOption& f : formats)
        if (f.pixelFormat == current.pixelFormat && f.width == current.width &&
            f.height == current.height)
          wanted = f, wanted.SetRate(current.rate());
    }
    if (line.fps > 0) {
      // The offered rate at or under the one asked for, else the nearest; a
      // camera that lists none is asked for it and makes what it can.
      const capture::FrameRate rate = capture::ChooseRate(wanted, line.fps);
      wanted.SetRate(rate.known() ? rate : capture::RateOfFps(line.fps));
    }
    // Skipped when nothing would change, so the camera is not set up again for the mode it already
    // has.
    if (!capture::SameMode(wanted, current) && !camera->SetFormat(wanted)) {
      const int error = errno;
      if (error == EBUSY) {
        Report(name + " is in use by another program");
        return kExitBusy;
      }
      Report("cannot set " + capture::FourccText(wanted.pixelFormat) + " " +
             SizeText(wanted.width, wanted.height) + " on " + name + ": " + std::strerror(error));
      return kExitFailed;
    }
    // Read back from the camera, which may have settled on another rate than the one asked for. A
    // different rate is only mentioned; the picture is still taken.
    const FormatOption& used = camera->format();
    if (line.fps > 0 && !capture::SameRate(used.rate().fps(), line.fps)) {
      const std::string mode =
          SizeText(used.width, used.height) + " " + capture::FourccText(used.pixelFormat);
      Report(used.rate().known()
                 ? name + " offers no " + capture::FpsText(line.fps) + " fps at " + mode +
                       "; taking " + capture::FpsText(used.rate().fps()) + " fps"
                 : name + " does not say its frame rate at " + mode);
    }
  }

  // The series gets the camera still open and already in its final mode.
  if (line.series) return RunSnapshotSeries(*camera, name, line, kind);

  // Worked out after the mode is set, because the usual number of skipped frames depends on the
  // frame rate.
  const capture::SnapshotOptions options =
      capture::SnapshotOptionsFor(camera->format(), line.skip, line.timeoutMs);
  capture::SnapshotPicture picture;
  capture::SnapshotStats stats;
  switch (capture::TakeSnapshot(*camera, options, &picture, &stats)) {
    case capture::SnapshotResult::kTaken:
      break;
    case capture::SnapshotResult::kNoStart: {
      const int error = errno;
      if (error == EBUSY) {
        Report(name + " is in use by another program");
        return kExitBusy;
      }
      Report("cannot start " + name + ": " + std::strerror(error));
      return kExitFailed;
    }
    case capture::SnapshotResult::kNoMemory:
      Report("no memory for a picture from " + name);
      return kExitFailed;
    case capture::SnapshotResult::kGone:
      Report(name + " went away before a picture was taken");
      return kExitFailed;
    case capture::SnapshotResult::kTimeout: {
      char seconds[32];
      // The wait reported includes the time allowed for skipped frames: 5000 ms and 333 ms print
      // as 5.333.
      std::snprintf(seconds, sizeof seconds, "%g", (options.timeoutMs + options.settleMs) / 1000.0);
      std::string message = "no picture from " + name + " within " + seconds + " s";
      if (stats.bad) message += " (" + std::to_string(stats.bad) + " bad frames)";
      Report(message);
      return kExitNoFrame;
    }
  }
  camera->Close();  // the camera is free again while the picture is written

  PictureBytes bytes;
  std::string error;
  if (!EncodePicture(kind, picture.pixels.get(), picture.stride(), picture.width, picture.height,
                     &bytes, &error)) {
    Report("cannot encode the picture: " + error);
    return kExitFailed;
  }
  if (!WritePicture(line.file, bytes)) {
    // Saved first, as building the message may change errno.
    const int e = errno;
    Report("cannot write " + (line.file == "-" ? std::string("to standard output") : line.file) +
           ": " + std::strerror(e));
    return kExitCannotWrite;
  }
  return kExitOk;
}

// A camera that cannot be asked gets a note in its place and the list goes on, still ending with
// success; only an empty list is a failure.
int RunList(const CommandLine& line) {
  const std::vector<CaptureSource> cameras = Cameras();
  if (int status = 0; cameras.empty() && PortalProblem(line, &status)) return status;
  if (cameras.empty()) {
    Report("no camera found");
    return kExitNoCamera;
  }
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    std::printf("%zu: %s\n", i, Describe(cameras[i]).c_str());
    std::vector<FormatOption> formats;
    if (!capture::SourceFormats(cameras[i], &formats)) {
      std::printf("   (cannot be asked: %s)\n", std::strerror(errno));
      continue;
    }
    FormatOption usual;
    // |usual| means something only when this is true, so the star below depends on both.
    const bool haveUsual = capture::ChooseFormat(formats, usual);
    // One line per pixel format in the order offered, its sizes largest
    // first, each with its frame rates; * marks the format and size a
    // snapshot takes unless told otherwise.
    std::vector<std::uint32_t> order;
    // The map sorts by the number of the code, so |order| keeps the formats in the order the
    // camera offers them.
    std::map<std::uint32_t, std::vector<FormatOption>> sizes;
    for (const FormatOption& f : formats) {
      if (!sizes.count(f.pixelFormat)) order.push_back(f.pixelFormat);
      sizes[f.pixelFormat].push_back(f);
    }
    if (order.empty()) std::printf("   (no pixel format that vistrel can show)\n");
    for (const std::uint32_t fourcc : order) {
      std::vector<FormatOption>& list = sizes[fourcc];
      std::stable_sort(list.begin(), list.end(), LargerFirst);
      std::string text;
      for (const FormatOption& f : list) {
        text += " " + SizeText(f.width, f.height);
        if (haveUsual && f.pixelFormat == usual.pixelFormat && f.width == usual.width &&
            f.height == usual.height)
          text += "*";
        // A mode without known rates is printed as its bare size, with no empty brackets.
        const std::string rates = capture::RatesText(f);
        if (!rates.empty()) text += " (" + rates + ")";
      }
      std::printf("   %-4s%s\n", capture::FourccText(fourcc).c_str(), text.c_str());
    }
  }
  return kExitOk;
}
