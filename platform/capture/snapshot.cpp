// One picture from a camera without any window.
#include "snapshot.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "dib_reader.h"
#include "v4l2_device.h"

namespace capture {
namespace {

// Longest single wait, so the timeout is kept.
constexpr int kWaitSliceMs = 50;

// The rate a camera runs |format| at: the one asked for where the format
// says it (PipeWire), else 30 fps or, for a mode slower than that, its
// fastest (a V4L2 camera is asked for 30 and gives the nearest it has).
double FramesPerSecond(const FormatOption& format) {
  if (format.rateNum != 0 && format.rateDen != 0)
    return static_cast<double>(format.rateNum) / format.rateDen;
  if (format.has30fps || format.maxFps <= 0) return 30;
  return std::min(30.0, format.maxFps);
}

}  // namespace

unsigned SettleFrames(const FormatOption& format) {
  return std::max(1u, static_cast<unsigned>(FramesPerSecond(format) / 3 + 0.5));
}

int SettleTimeMs(const FormatOption& format, unsigned frames) {
  return static_cast<int>(std::min(3600000.0, frames * 1000.0 / FramesPerSecond(format)));
}

SnapshotOptions SnapshotOptionsFor(const FormatOption& format, int skip, int timeoutMs) {
  SnapshotOptions options;
  options.skip = skip >= 0 ? static_cast<unsigned>(skip) : SettleFrames(format);
  options.timeoutMs = timeoutMs;
  options.settleMs = SettleTimeMs(format, options.skip);
  return options;
}

bool ReserveSnapshotPicture(SnapshotPicture* picture, int width, int height) {
  if (picture->pixels && picture->width == width && picture->height == height) return true;
  sys::PixelBuffer buffer =
      sys::AllocatePixels(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
  if (!buffer) return false;
  picture->pixels = std::shared_ptr<std::uint8_t[]>(std::move(buffer));
  picture->width = width;
  picture->height = height;
  return true;
}

SnapshotResult TakeSnapshot(Camera& camera, const SnapshotOptions& options,
                            SnapshotPicture* picture, SnapshotStats* stats) {
  SnapshotStats local;
  SnapshotStats& s = stats ? *stats : local;
  s = {};
  // No notice: the loop below waits for the frames and collects them.
  if (!camera.Start(nullptr)) return SnapshotResult::kNoStart;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(static_cast<long long>(options.timeoutMs) +
                                               options.settleMs);
  // The picture's memory, mapped while the camera makes its first frame (a
  // frame of another size maps it again below; no memory is said there).
  ReserveSnapshotPicture(picture, camera.format().width, camera.format().height);
  SnapshotResult result = SnapshotResult::kTimeout;
  for (;;) {
    unsigned bad = 0;
    const Camera::News news = camera.Collect(bad);
    s.bad += bad;
    if (news == Camera::News::kGone) {
      result = SnapshotResult::kGone;
      break;
    }
    // Bad frames count towards the frames let by: the camera settles all the same.
    s.skipped = std::min(options.skip, s.skipped + bad);
    Camera::Frame frame;
    const Camera::Take take = camera.TakeNewest(frame);
    if (take == Camera::Take::kBad) {
      ++s.bad;
      s.skipped = std::min(options.skip, s.skipped + 1);
    } else if (take == Camera::Take::kFrame) {
      if (s.skipped < options.skip) {
        ++s.skipped;
      } else if (FrameLooksDecodable(frame.raw)) {
        const RawFrame& raw = frame.raw;
        if (!ReserveSnapshotPicture(picture, raw.width, raw.height)) {
          camera.Release(frame);
          result = SnapshotResult::kNoMemory;
          break;
        }
        if (ConvertRegion(raw, picture->pixels.get(), picture->stride(), raw.width, raw.height)) {
          camera.Release(frame);
          result = SnapshotResult::kTaken;
          break;
        }
        ++s.bad;
      } else {
        ++s.bad;
      }
      camera.Release(frame);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    camera.Wait(static_cast<int>(std::min<long long>(left, kWaitSliceMs)));
  }
  camera.Stop();
  if (result != SnapshotResult::kTaken) *picture = {};
  return result;
}

bool SourceFormats(const CaptureSource& source, std::vector<FormatOption>* formats) {
  formats->clear();
  if (!source.pipewire) {
    // Asking for formats takes no buffers, so another program's stream is no obstacle.
    V4l2Device device;
    if (!device.Open(source.device.path)) return false;
    *formats = device.Formats();
    return true;
  }
  const std::unique_ptr<Camera> camera = OpenCamera(source);
  if (!camera) return false;
  *formats = camera->Formats();
  return true;
}

bool ChooseFormatWhere(const std::vector<FormatOption>& options, std::uint32_t fourcc, int width,
                       int height, FormatOption* chosen) {
  std::vector<FormatOption> matching;
  for (const FormatOption& o : options)
    if ((!fourcc || o.pixelFormat == fourcc) && (!width || o.width == width) &&
        (!height || o.height == height))
      matching.push_back(o);
  return ChooseFormat(matching, *chosen);
}

}  // namespace capture
