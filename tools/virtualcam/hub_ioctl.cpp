// The hub's ioctl entry: which ioctls each node answers (every other one gets
// ENOTTY, as from the kernel), the capabilities both nodes report, the
// metadata node's few answers, priorities, and the camera node's ioctls
// handed on by concern: formats (hub_formats.cpp), buffers and streaming
// (hub_buffers.cpp), controls and events (hub_events.cpp).
#include <linux/version.h>

#include "device.h"
#include "hub.h"

namespace vcam {

// The ioctls a node answers (every other one gets ENOTTY, as from the kernel).
static bool Handles(bool meta, bool controls, unsigned long request) {
  // Two callers use this list: CameraIoctl before it dispatches, and Ioctl when the argument is
  // null. MetaIoctl answers from its own switch instead, so a change to what the metadata node
  // knows has to be made in both places.
  switch (request) {
    case VIDIOC_QUERYCAP:
    case VIDIOC_ENUM_FMT:
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT:
    case VIDIOC_REQBUFS:
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF:
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
    case VIDIOC_LOG_STATUS:
      return true;
    case VIDIOC_CREATE_BUFS:
      return !meta;
    case VIDIOC_G_PRIORITY:
    case VIDIOC_S_PRIORITY:
    case VIDIOC_ENUM_FRAMESIZES:
    case VIDIOC_ENUM_FRAMEINTERVALS:
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM:
    case VIDIOC_ENUMINPUT:
    case VIDIOC_G_INPUT:
    case VIDIOC_S_INPUT:
    case VIDIOC_SUBSCRIBE_EVENT:
    case VIDIOC_UNSUBSCRIBE_EVENT:
    case VIDIOC_DQEVENT:
      return !meta;
    case VIDIOC_QUERYCTRL:
    case VIDIOC_QUERY_EXT_CTRL:
    case VIDIOC_QUERYMENU:
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL:
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_TRY_EXT_CTRLS:
      // A camera configured without controls refuses the whole control family with ENOTTY, as a
      // driver without controls would, rather than listing no controls.
      return !meta && controls;
    default:
      return false;
  }
}

int Hub::Ioctl(int fd, unsigned long request, void* arg) {
  // The lock is held from the look-up to the result. CameraIoctl gets |lk| itself and hands it to
  // Stream and EventIoctl; the other handlers simply run under it.
  std::unique_lock lk(mu_);
  auto it = fds_.find(fd);
  if (it == fds_.end()) return Fail(EBADF);
  // The copied pointer keeps the Handle alive for the whole call, even if its entry in fds_ goes
  // away meanwhile.
  std::shared_ptr<Handle> h = it->second;
  if (!Alive(*h)) return Fail(ENODEV);
  // Answered before the null check because this ioctl takes no argument, so a null |arg| is normal
  // here.
  if (request == VIDIOC_LOG_STATUS) return 0;  // nothing worth logging
  // A null argument is EFAULT only for an ioctl the node knows: VIDIOC_G_FMT gives EFAULT on both
  // nodes, VIDIOC_G_CTRL gives ENOTTY on the metadata node.
  if (!arg) return Fail(Handles(h->meta, h->cam->cfg.controls, request) ? EFAULT : ENOTTY);
  // The handlers return 0 or a positive errno value and leave the call of Fail to this method.
  int err = h->meta ? MetaIoctl(*h, request, arg) : CameraIoctl(*h, lk, request, arg);
  return err ? Fail(err) : 0;
}

// Both nodes report the whole device in |capabilities|, as the kernel does;
// |deviceCaps| says what this node itself does.
static void FillCapability(v4l2_capability& cap, const Camera& cam, uint32_t deviceCaps) {
  std::memset(&cap, 0, sizeof(cap));
  Copy(cap.driver, sizeof(cap.driver), "vistrel_vcam");
  Copy(cap.card, sizeof(cap.card), cam.cfg.name);
  Copy(cap.bus_info, sizeof(cap.bus_info), cam.cfg.bus);
  // This is the version of the kernel headers built against, not that of the running kernel.
  cap.version = LINUX_VERSION_CODE;
  // V4L2_CAP_DEVICE_CAPS is left out here: it belongs in |capabilities|, where it tells the caller
  // that |device_caps| is filled in.
  cap.device_caps = deviceCaps | V4L2_CAP_EXT_PIX_FORMAT;
  cap.capabilities =
      (cam.cfg.multiplanar ? V4L2_CAP_VIDEO_CAPTURE_MPLANE : V4L2_CAP_VIDEO_CAPTURE) |
      V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT | V4L2_CAP_DEVICE_CAPS;
}

int Hub::MetaIoctl(Handle& h, unsigned long request, void* arg) {
  const Camera& cam = *h.cam;
  switch (request) {
    case VIDIOC_QUERYCAP:
      FillCapability(*static_cast<v4l2_capability*>(arg), cam, V4L2_CAP_META_CAPTURE);
      return 0;
    case VIDIOC_ENUM_FMT: {
      auto* f = static_cast<v4l2_fmtdesc*>(arg);
      // There is one format, so index 1 gives EINVAL, which is how a caller's enumeration loop
      // finds the end.
      if (f->type != V4L2_BUF_TYPE_META_CAPTURE || f->index != 0) return EINVAL;
      // The structure is both input and output, so the type is kept aside while the rest is
      // cleared.
      uint32_t type = f->type;
      std::memset(f, 0, sizeof(*f));
      f->type = type;
      f->pixelformat = V4L2_META_FMT_UVC;
      Copy(f->description, sizeof(f->description), "UVC Payload Header Metadata");
      return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->type != V4L2_BUF_TYPE_META_CAPTURE) return EINVAL;
      // Getting, setting and trying all end in the same fixed format: whatever the caller asked
      // for is overwritten, not refused. |type| lies outside |fmt| and survives the clearing.
      std::memset(&f->fmt, 0, sizeof(f->fmt));
      f->fmt.meta.dataformat = V4L2_META_FMT_UVC;
      f->fmt.meta.buffersize = 1024;
      return 0;
    }
    case VIDIOC_REQBUFS:
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF:
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
      // The node knows these ioctls but cannot stream: its device_caps lack V4L2_CAP_STREAMING.
      // Hence EINVAL and not ENOTTY.
      return EINVAL;
    default:
      return ENOTTY;
  }
}

int Hub::CameraIoctl(Handle& h, std::unique_lock<std::mutex>& lk, unsigned long request,
                     void* arg) {
  Camera& cam = *h.cam;
  // This check comes first so that the default case of the second switch receives only the format,
  // frame size, parameter and input ioctls.
  if (!Handles(false, cam.cfg.controls, request)) return ENOTTY;
  switch (request) {  // changes that a descriptor of higher priority forbids
    case VIDIOC_S_FMT:
    case VIDIOC_S_INPUT:
    case VIDIOC_S_PARM:
    case VIDIOC_S_CTRL:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_S_PRIORITY:
    case VIDIOC_REQBUFS:
    case VIDIOC_CREATE_BUFS:
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
      // With another descriptor at V4L2_PRIORITY_RECORD (3), one at V4L2_PRIORITY_INTERACTIVE (2)
      // gets EBUSY for VIDIOC_S_FMT but may still use VIDIOC_G_FMT, VIDIOC_QBUF and VIDIOC_DQBUF.
      // VIDIOC_S_PRIORITY is in the list too, so a lower descriptor cannot raise itself past the
      // holder.
      if (h.prio < cam.MaxPriority()) return EBUSY;
      break;
    default:
      break;
  }
  switch (request) {
    case VIDIOC_G_PRIORITY:
    case VIDIOC_S_PRIORITY:
      return PriorityIoctl(h, request, arg);
    case VIDIOC_SUBSCRIBE_EVENT:
    case VIDIOC_UNSUBSCRIBE_EVENT:
    case VIDIOC_DQEVENT:
      return EventIoctl(h, lk, request, arg);
    case VIDIOC_QUERYCAP:
      FillCapability(
          *static_cast<v4l2_capability*>(arg), cam,
          (cam.cfg.multiplanar ? V4L2_CAP_VIDEO_CAPTURE_MPLANE : V4L2_CAP_VIDEO_CAPTURE) |
              V4L2_CAP_STREAMING);
      return 0;
    case VIDIOC_QUERYCTRL:
    case VIDIOC_QUERY_EXT_CTRL:
    case VIDIOC_QUERYMENU:
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL:
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_TRY_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS:
      return ControlIoctl(h, request, arg);
    case VIDIOC_REQBUFS:
    case VIDIOC_CREATE_BUFS:
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF:
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
      return Stream(h, lk, request, arg);
    default:
      return FormatIoctl(cam, request, arg);
  }
}

int Hub::PriorityIoctl(Handle& h, unsigned long request, void* arg) {
  Camera& cam = *h.cam;
  auto* prio = static_cast<uint32_t*>(arg);
  // The answer is the highest priority on the camera, not this descriptor's own.
  if (request == VIDIOC_G_PRIORITY) {
    *prio = static_cast<uint32_t>(cam.MaxPriority());
    return 0;
  }
  // V4L2_PRIORITY_UNSET (0) is refused like any unknown value, which also keeps the index into
  // prio_count within the known levels.
  if (*prio != V4L2_PRIORITY_BACKGROUND && *prio != V4L2_PRIORITY_INTERACTIVE &&
      *prio != V4L2_PRIORITY_RECORD)
    return EINVAL;
  // The old level must be counted down before h.prio changes, since h.prio is the index. Going
  // from 2 to 3 takes one from prio_count[2] and adds one to prio_count[3], so the total stays the
  // same.
  cam.prio_count[h.prio]--;
  h.prio = static_cast<int>(*prio);
  cam.prio_count[h.prio]++;
  return 0;
}

}  // namespace vcam
