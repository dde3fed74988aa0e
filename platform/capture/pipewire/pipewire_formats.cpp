// PipeWire video formats in the capture library's terms.
#include "pipewire_formats.h"

#include <linux/videodev2.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace capture {

namespace {

// SPA raw formats and the V4L2 formats of the same layout in memory.
const std::pair<std::uint32_t, std::uint32_t> kFormats[] = {
    {SPA_VIDEO_FORMAT_YUY2, V4L2_PIX_FMT_YUYV},   {SPA_VIDEO_FORMAT_YVYU, V4L2_PIX_FMT_YVYU},
    {SPA_VIDEO_FORMAT_UYVY, V4L2_PIX_FMT_UYVY},   {SPA_VIDEO_FORMAT_NV12, V4L2_PIX_FMT_NV12},
    {SPA_VIDEO_FORMAT_NV21, V4L2_PIX_FMT_NV21},   {SPA_VIDEO_FORMAT_I420, V4L2_PIX_FMT_YUV420},
    {SPA_VIDEO_FORMAT_YV12, V4L2_PIX_FMT_YVU420}, {SPA_VIDEO_FORMAT_RGB, V4L2_PIX_FMT_RGB24},
    {SPA_VIDEO_FORMAT_BGR, V4L2_PIX_FMT_BGR24},   {SPA_VIDEO_FORMAT_BGRx, V4L2_PIX_FMT_XBGR32},
    {SPA_VIDEO_FORMAT_BGRA, V4L2_PIX_FMT_ABGR32}, {SPA_VIDEO_FORMAT_RGBx, V4L2_PIX_FMT_RGBX32},
    {SPA_VIDEO_FORMAT_RGBA, V4L2_PIX_FMT_RGBA32}, {SPA_VIDEO_FORMAT_xRGB, V4L2_PIX_FMT_XRGB32},
    {SPA_VIDEO_FORMAT_ARGB, V4L2_PIX_FMT_ARGB32}, {SPA_VIDEO_FORMAT_xBGR, V4L2_PIX_FMT_BGRX32},
    {SPA_VIDEO_FORMAT_ABGR, V4L2_PIX_FMT_BGRA32}, {SPA_VIDEO_FORMAT_GRAY8, V4L2_PIX_FMT_GREY},
};

// The values of a property, with the kind of choice they come as.
struct Values {
  // Points into the pod and copies nothing, so a Values is good for as long as the param it was
  // read from.
  const void* first = nullptr;
  std::uint32_t count = 0;
  std::uint32_t choice = SPA_CHOICE_None;
  std::uint32_t size = 0;
  template <class T>
  const T& at(std::uint32_t i) const {
    // Checks neither index nor type: T must fit the type asked of values(), and |i| must be below
    // |count|. Index 0 exists whenever values() returned true.
    return static_cast<const T*>(first)[i];
  }
};

// False when the property is missing, holds another type or is empty. |out| may be partly written
// then and must not be used.
bool values(const spa_pod* object, std::uint32_t key, std::uint32_t type, Values* out) {
  const spa_pod_prop* prop = spa_pod_find_prop(object, nullptr, key);
  if (!prop) return false;
  const spa_pod* v = spa_pod_get_values(&prop->value, &out->count, &out->choice);
  if (!v || v->type != type || out->count == 0) return false;
  out->first = SPA_POD_BODY_CONST(v);
  out->size = v->size;
  return true;
}

// Every value a choice allows (for enums: the alternatives after the default).
template <class T>
std::vector<T> listed(const Values& v) {
  std::vector<T> out;
  // Index 0 is the default, which an enum repeats among its alternatives, so it is left out. An
  // enum with nothing else, or a choice of another kind, gives its first value alone.
  if (v.choice == SPA_CHOICE_Enum && v.count > 1) {
    for (std::uint32_t i = 1; i < v.count; ++i) out.push_back(v.at<T>(i));
  } else {
    out.push_back(v.at<T>(0));
  }
  return out;
}

double fps(const spa_fraction& f) {
  // A variable rate (0/1) and a zero denominator both count as 0, which the callers take as no
  // fixed rate.
  return f.denom ? static_cast<double>(f.num) / f.denom : 0;
}

}  // namespace

// The two sides name the same bytes differently: BGRx in SPA is XBGR32 in V4L2. Formats without a
// partner give 0, and AddEnumFormat leaves them out.
std::uint32_t FourccOfSpaFormat(std::uint32_t spaFormat) {
  for (const auto& [spa, fourcc] : kFormats)
    if (spa == spaFormat) return fourcc;
  return 0;
}

std::uint32_t SpaFormatOfFourcc(std::uint32_t fourcc) {
  for (const auto& [spa, v4l2] : kFormats)
    if (v4l2 == fourcc) return spa;
  return SPA_VIDEO_FORMAT_UNKNOWN;
}

void AddEnumFormat(const spa_pod* param, std::vector<FormatOption>* options) {
  std::uint32_t mediaType = 0, mediaSubtype = 0;
  if (!param || spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
      mediaType != SPA_MEDIA_TYPE_video)
    return;
  std::vector<std::uint32_t> fourccs;
  if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
    fourccs.push_back(V4L2_PIX_FMT_MJPEG);
  } else if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
    Values f;
    if (!values(param, SPA_FORMAT_VIDEO_format, SPA_TYPE_Id, &f)) return;
    for (std::uint32_t id : listed<std::uint32_t>(f))
      if (const std::uint32_t fourcc = FourccOfSpaFormat(id)) fourccs.push_back(fourcc);
  }
  Values s;
  if (fourccs.empty() || !values(param, SPA_FORMAT_VIDEO_size, SPA_TYPE_Rectangle, &s)) return;
  std::vector<spa_rectangle> sizes;
  if ((s.choice == SPA_CHOICE_Range || s.choice == SPA_CHOICE_Step) && s.count >= 3) {
    const spa_rectangle lo = s.at<spa_rectangle>(1), hi = s.at<spa_rectangle>(2);
    sizes.push_back(lo);
    sizes.push_back({std::clamp(640u, lo.width, hi.width), std::clamp(480u, lo.height, hi.height)});
    sizes.push_back(hi);
  } else {
    sizes = listed<spa_rectangle>(s);
  }
  // The rates, as a list or a range, and the one to ask for (FinishRates). A
  // list's default is one of its values, whatever its place; a node may list
  // its rates lowest first.
  FormatOption offered;
  auto fraction = [](const spa_fraction& f) { return FrameRate{f.num, f.denom}; };
  Values r;
  if (values(param, SPA_FORMAT_VIDEO_framerate, SPA_TYPE_Fraction, &r)) {
    if ((r.choice == SPA_CHOICE_Range || r.choice == SPA_CHOICE_Step) && r.count >= 3) {
      offered.slowest = fraction(r.at<spa_fraction>(1));
      offered.fastest = fraction(r.at<spa_fraction>(2));
    } else {
      const std::uint32_t n = r.choice == SPA_CHOICE_Enum ? r.count : 1;
      for (std::uint32_t i = 0; i < n; ++i)
        offered.rates.push_back(fraction(r.at<spa_fraction>(i)));
    }
  }
  FinishRates(offered);
  // A variable rate (0/1) with a maximum: the maximum counts, and the node
  // keeps choosing the rate.
  Values m;
  if (offered.maxFps == 0 && values(param, SPA_FORMAT_VIDEO_maxFramerate, SPA_TYPE_Fraction, &m)) {
    offered.maxFps = fps(m.at<spa_fraction>(0));
    offered.has30fps = offered.maxFps >= 29.9;
    offered.SetRate({});
  }
  for (std::uint32_t fourcc : fourccs) {
    if (!IsSupportedPixelFormat(fourcc)) continue;
    for (const spa_rectangle& size : sizes) {
      FormatOption o = offered;
      o.pixelFormat = fourcc;
      o.width = static_cast<int>(size.width);
      o.height = static_cast<int>(size.height);
      const bool known = std::any_of(options->begin(), options->end(), [&](const FormatOption& x) {
        return x.pixelFormat == o.pixelFormat && x.width == o.width && x.height == o.height;
      });
      if (!known && o.width > 0 && o.height > 0) options->push_back(o);
    }
  }
}

// The pod returned lies in the buffer behind |b|, which the caller provides and must keep while
// the pod is in use.
const spa_pod* BuildFormat(spa_pod_builder* b, const FormatOption& format) {
  const spa_rectangle size = SPA_RECTANGLE(static_cast<std::uint32_t>(format.width),
                                           static_cast<std::uint32_t>(format.height));
  const spa_fraction preferred = SPA_FRACTION(30, 1), lowest = SPA_FRACTION(0, 1),
                     highest = SPA_FRACTION(1000, 1);
  spa_pod_frame frame;
  // A Format object under the EnumFormat id is an offer to negotiate from, not yet the agreed
  // format.
  spa_pod_builder_push_object(b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  // The closing 0 ends the variable argument list; without it the builder would read on past the
  // arguments.
  spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), 0);
  if (format.pixelFormat == V4L2_PIX_FMT_MJPEG) {
    spa_pod_builder_add(b, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), 0);
  } else {
    // Raw formats found by AddEnumFormat come from the same table, so they map back to the SPA
    // format the node offered.
    spa_pod_builder_add(b, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SpaFormatOfFourcc(format.pixelFormat)),
                        0);
  }
  spa_pod_builder_add(b, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
  // The rate chosen from what the node offers, exactly: given a range, the
  // node would pick its own default, which may be its slowest rate.
  if (format.rateDen != 0) {
    const spa_fraction rate = SPA_FRACTION(format.rateNum, format.rateDen);
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), 0);
  } else {
    // Preferred, lowest and highest, in that order. The lowest, 0/1, lets a node with a variable
    // rate match.
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&preferred, &lowest, &highest), 0);
  }
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &frame));
}

}  // namespace capture
