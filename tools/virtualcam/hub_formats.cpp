// The camera node's format ioctls: the formats it offers with their kernel
// descriptions, frame sizes and intervals, G_/S_/TRY_FMT by the kernel's
// layout rules (single- or multi-planar), the frame intervals offered (S_PARM
// takes the nearest) and the one camera input.
#include <cmath>

#include "device.h"
#include "hub.h"

namespace vcam {

namespace {

// Picks the quantization FillPix reports for uncompressed formats: those listed here get limited
// range, any other fourcc full range.
bool IsYuv(uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_YVYU:
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_NV21:
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_NV12M:
    case V4L2_PIX_FMT_NV21M:
    case V4L2_PIX_FMT_YUV420M:
      return true;
    default:
      return false;
  }
}

// The fourcc must be one FindFormat knows, because its result is used unchecked; callers pass a
// configured format or the camera's current one. bytesperline describes the first plane only,
// while sizeimage covers the whole frame.
void FillPix(const Camera& c, uint32_t fourcc, int w, int h, v4l2_pix_format* p) {
  std::memset(p, 0, sizeof(*p));
  const Geometry g = FrameGeometry(fourcc, w, h, c.cfg.pad);
  const FormatDef* def = FindFormat(fourcc);
  p->width = w;
  p->height = h;
  p->pixelformat = fourcc;
  p->field = V4L2_FIELD_NONE;
  p->bytesperline = g.stride[0];
  p->sizeimage = g.total;
  p->colorspace = V4L2_COLORSPACE_SRGB;
  p->ycbcr_enc = V4L2_YCBCR_ENC_601;
  p->xfer_func = V4L2_XFER_FUNC_SRGB;
  if (def->compressed) {
    p->colorspace = V4L2_COLORSPACE_JPEG;
    p->quantization = V4L2_QUANTIZATION_FULL_RANGE;
  } else if (IsYuv(fourcc)) {
    p->quantization = V4L2_QUANTIZATION_LIM_RANGE;
  } else {
    p->quantization = V4L2_QUANTIZATION_FULL_RANGE;
  }
}

// The format in the camera's API: single-planar, or multi-planar with one
// plane per buffer plane.
void FillFormat(const Camera& c, uint32_t fourcc, int w, int h, v4l2_format* f) {
  v4l2_pix_format p;
  FillPix(c, fourcc, w, h, &p);
  if (!c.cfg.multiplanar) {
    f->fmt.pix = p;
    return;
  }
  // Only the fmt union is written, so f->type keeps the value the caller has already checked.
  v4l2_pix_format_mplane& mp = f->fmt.pix_mp;
  std::memset(&mp, 0, sizeof(mp));
  mp.width = p.width;
  mp.height = p.height;
  mp.pixelformat = p.pixelformat;
  mp.field = p.field;
  mp.colorspace = p.colorspace;
  mp.ycbcr_enc = p.ycbcr_enc;
  mp.quantization = p.quantization;
  mp.xfer_func = p.xfer_func;
  const Geometry g = FrameGeometry(fourcc, w, h, c.cfg.pad);
  const int n = MemPlanes(c, fourcc);
  mp.num_planes = static_cast<uint8_t>(n);
  for (int i = 0; i < n; ++i) {
    mp.plane_fmt[i].bytesperline = g.stride[i];
    // With one memory plane the colour planes follow the first in the same buffer, so its size
    // must be the total; g.size[0] alone would leave them out.
    mp.plane_fmt[i].sizeimage = n == 1 ? g.total : g.size[i];
  }
}

// The offered size with the least differing area.
std::pair<int, int> Nearest(const Camera& c, int w, int h) {
  // The size list must not be empty. The comparison below is strict, so on a tie the size
  // configured first wins.
  std::pair<int, int> best = c.cfg.sizes[0];
  int64_t best_d = INT64_MAX;
  for (const auto& s : c.cfg.sizes) {
    // Widened to 64 bits before multiplying, so large requested sizes don't overflow int. Example
    // with 640x480 and 1280x720 offered and 800x600 asked: the first differs by 480000 + 307200 -
    // 2 * 307200 = 172800, the second by 480000 + 921600 - 2 * 480000 = 441600, so 640x480 is
    // taken.
    int64_t common = int64_t{std::min(w, s.first)} * std::min(h, s.second);
    int64_t d = int64_t{w} * h + int64_t{s.first} * s.second - 2 * common;
    if (d < best_d) best_d = d, best = s;
  }
  return best;
}

}  // namespace

// Returns 0 or a positive errno value and leaves errno itself alone. It sees the camera but no
// handle, so it can't tell which descriptor is asking.
int Hub::FormatIoctl(Camera& cam, unsigned long request, void* arg) {
  const auto capture = BufType(cam);
  switch (request) {
    case VIDIOC_ENUM_FMT: {
      auto* f = static_cast<v4l2_fmtdesc*>(arg);
      if (f->type != capture || f->index >= cam.cfg.formats.size()) return EINVAL;
      // Saved because the memset wipes the whole struct, the request's own fields included.
      uint32_t type = f->type, index = f->index;
      std::memset(f, 0, sizeof(*f));
      f->type = type;
      f->index = index;
      f->pixelformat = cam.cfg.formats[index];
      const FormatDef* def = FindFormat(f->pixelformat);
      f->flags = def->compressed ? V4L2_FMT_FLAG_COMPRESSED : 0;
      Copy(f->description, sizeof(f->description), def->description);
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* s = static_cast<v4l2_frmsizeenum*>(arg);
      // The same size list serves every offered pixel format; an index past its end gives EINVAL,
      // which tells the program the enumeration is over.
      if (!Offers(cam, s->pixel_format) || s->index >= cam.cfg.sizes.size()) return EINVAL;
      s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      s->discrete.width = cam.cfg.sizes[s->index].first;
      s->discrete.height = cam.cfg.sizes[s->index].second;
      std::memset(s->reserved, 0, sizeof(s->reserved));
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* i = static_cast<v4l2_frmivalenum*>(arg);
      // The size must match an offered one exactly; unlike S_FMT, nothing is rounded to the
      // nearest.
      auto size = std::make_pair(int(i->width), int(i->height));
      if (!Offers(cam, i->pixel_format) || i->index >= cam.cfg.intervals.size() ||
          std::find(cam.cfg.sizes.begin(), cam.cfg.sizes.end(), size) == cam.cfg.sizes.end())
        return EINVAL;
      i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      i->discrete = {cam.cfg.intervals[i->index].first, cam.cfg.intervals[i->index].second};
      std::memset(i->reserved, 0, sizeof(i->reserved));
      return 0;
    }
    case VIDIOC_G_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->type != capture) return EINVAL;
      FillFormat(cam, cam.pixelformat, cam.width, cam.height, f);
      return 0;
    }
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->type != capture) return EINVAL;
      // Existing buffers were sized for the current format, and the frame thread renders by the
      // camera's format, so a larger one could overrun them. The program must free them with
      // REQBUFS 0 first. TRY_FMT changes nothing and is answered even then.
      if (request == VIDIOC_S_FMT &&
          (cam.cfg.busy == Busy::kFormat || !cam.buffers.empty() || cam.streaming))
        return EBUSY;
      const bool mp = cam.cfg.multiplanar;
      const uint32_t wanted = mp ? f->fmt.pix_mp.pixelformat : f->fmt.pix.pixelformat;
      // An unknown pixel format is no error: the first configured one replaces it, and the program
      // reads back what it got.
      uint32_t fourcc = Offers(cam, wanted) ? wanted : cam.cfg.formats[0];
      auto size = mp ? Nearest(cam, f->fmt.pix_mp.width, f->fmt.pix_mp.height)
                     : Nearest(cam, f->fmt.pix.width, f->fmt.pix.height);
      FillFormat(cam, fourcc, size.first, size.second, f);
      if (request == VIDIOC_S_FMT) {
        cam.pixelformat = fourcc;
        cam.width = size.first;
        cam.height = size.second;
      }
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(arg);
      if (p->type != capture) return EINVAL;
      if (request == VIDIOC_S_PARM) {
        // As uvcvideo: the offered interval nearest the one asked for (0/0
        // asks for the first), not while streaming.
        if (cam.streaming) return EBUSY;
        // Copied before the memset below clears parm.
        const v4l2_fract want = p->parm.capture.timeperframe;
        auto pick = cam.cfg.intervals[0];
        if (want.numerator != 0 && want.denominator != 0) {
          // Compares durations, not rates: with 1/30 and 1/15 offered, 1/25 (0.040 s) is 0.007
          // from the first and 0.027 from the second, so 1/30 is picked. A tie keeps the earlier
          // entry.
          const double asked = double(want.numerator) / want.denominator;
          for (const auto& iv : cam.cfg.intervals)
            if (std::abs(double(iv.first) / iv.second - asked) <
                std::abs(double(pick.first) / pick.second - asked))
              pick = iv;
        }
        cam.interval = pick;
      }
      // Shared by both requests, so S_PARM also reports the interval actually chosen.
      std::memset(&p->parm, 0, sizeof(p->parm));
      p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      p->parm.capture.timeperframe = {cam.interval.first, cam.interval.second};
      return 0;
    }
    case VIDIOC_ENUMINPUT: {
      auto* in = static_cast<v4l2_input*>(arg);
      // There is just input 0, so index 1 ends the enumeration.
      if (in->index != 0) return EINVAL;
      std::memset(in, 0, sizeof(*in));
      Copy(in->name, sizeof(in->name), "Camera 1");
      in->type = V4L2_INPUT_TYPE_CAMERA;
      return 0;
    }
    case VIDIOC_G_INPUT:
      *static_cast<int*>(arg) = 0;
      return 0;
    // Selecting input 0 succeeds without changing anything.
    case VIDIOC_S_INPUT:
      return *static_cast<int*>(arg) == 0 ? 0 : EINVAL;
    default:
      return ENOTTY;
  }
}

}  // namespace vcam
