// Controls and their events on a camera node: the control ioctls go to the
// camera's Controls; a change of a value or flag queues V4L2_EVENT_CTRL
// events for the descriptors subscribed to it (one pending per control, a
// newer one merged in), which DQEVENT takes and poll reports as POLLPRI
// through each descriptor's event pipe.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "device.h"
#include "hub.h"

namespace vcam {

// Each set ioctl compares all controls before and after the call, and every difference passes from
// ControlsChanged through ControlEvent to QueueEvent, which files it on a subscribed handle and
// lets SignalEvents update that handle's pipe. EventIoctl is the reading side: it manages the
// subscriptions and takes events off the same queue. Blocked readers sleep on dequeue_cv_, which
// they share with DQBUF, so whoever queues an event must also notify it. Results are 0 or a
// positive errno value.
int Hub::ControlIoctl(Handle& h, unsigned long request, void* arg) {
  Camera& cam = *h.cam;
  switch (request) {
    case VIDIOC_QUERYCTRL:
      return cam.controls.QueryCtrl(static_cast<v4l2_queryctrl*>(arg));
    case VIDIOC_QUERY_EXT_CTRL:
      return cam.controls.QueryExtCtrl(static_cast<v4l2_query_ext_ctrl*>(arg));
    case VIDIOC_QUERYMENU:
      return cam.controls.QueryMenu(static_cast<v4l2_querymenu*>(arg));
    case VIDIOC_G_CTRL:
      return cam.controls.GetCtrl(static_cast<v4l2_control*>(arg));
    case VIDIOC_S_CTRL: {
      // Taken before the set, and of the whole control list, so that a control whose flags change
      // because another one was set is noticed too.
      const Controls::Snapshot before = cam.controls.Take();
      const int err = cam.controls.SetCtrl(static_cast<v4l2_control*>(arg));
      if (!err) ControlsChanged(cam, before, &h);
      return err;
    }
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_TRY_EXT_CTRLS:
      return cam.controls.ExtCtrls(request, static_cast<v4l2_ext_controls*>(arg));
    case VIDIOC_S_EXT_CTRLS: {
      const Controls::Snapshot before = cam.controls.Take();
      const int err = cam.controls.ExtCtrls(request, static_cast<v4l2_ext_controls*>(arg));
      if (!err) ControlsChanged(cam, before, &h);
      return err;
    }
    default:
      return ENOTTY;
  }
}

// Keeps at most one byte in the pipe, however many events are queued; event_token tells whether it
// is there. The read therefore finds a byte waiting, and a failed write leaves the token false, so
// the next call tries again.
void Hub::SignalEvents(Handle& h) {
  const bool want = !h.events.empty();
  char byte = 1;
  if (want && !h.event_token) {
    h.event_token = syscall(SYS_write, h.event_write, &byte, 1) == 1;
  } else if (!want && h.event_token) {
    syscall(SYS_read, h.event_read, &byte, 1);
    h.event_token = false;
  }
}

void Hub::ControlEvent(Camera& cam, uint32_t id, uint32_t changes, const Handle* from) {
  std::vector<Handle*> seen;  // duplicated descriptors share a handle
  for (auto& [fd, hp] : fds_) {
    Handle& h = *hp;
    if (h.cam.get() != &cam || h.meta || !Alive(h)) continue;
    if (std::find(seen.begin(), seen.end(), &h) != seen.end()) continue;
    seen.push_back(&h);
    auto sub = h.subs.find(id);
    if (sub == h.subs.end()) continue;
    uint32_t mine = changes;
    // The changer hears of its own value change only when it asked to.
    if (&h == from && !(sub->second & V4L2_EVENT_SUB_FL_ALLOW_FEEDBACK))
      mine &= ~static_cast<uint32_t>(V4L2_EVENT_CTRL_CH_VALUE);
    // With both bits set, a changer without feedback still gets the flags bit; with the value bit
    // alone nothing is left and no event is queued.
    if (mine) QueueEvent(h, id, mine);
  }
  dequeue_cv_.notify_all();
}

// The merged event goes to the back with a new sequence number and the control's present value;
// only the change bits of the older one survive. A pending value change followed by a flags change
// becomes one event with both bits. The queue thus never holds more events than there are
// controls.
void Hub::QueueEvent(Handle& h, uint32_t id, uint32_t changes) {
  for (auto it = h.events.begin(); it != h.events.end(); ++it) {
    if (it->id != id) continue;
    changes |= it->u.ctrl.changes;  // one pending event per control: merge
    h.events.erase(it);
    break;
  }
  v4l2_event ev;
  std::memset(&ev, 0, sizeof(ev));
  ev.type = V4L2_EVENT_CTRL;
  ev.id = id;
  h.cam->controls.FillEvent(id, changes, &ev.u.ctrl);
  ev.sequence = h.event_sequence++;
  clock_gettime(CLOCK_MONOTONIC, &ev.timestamp);
  h.events.push_back(ev);
  SignalEvents(h);
}

void Hub::ControlsChanged(Camera& cam, const Controls::Snapshot& before, const Handle* from) {
  const Controls::Snapshot after = cam.controls.Take();
  for (const auto& [id, now] : after) {
    auto was = before.find(id);
    if (was == before.end()) continue;
    uint32_t changes = 0;
    if (was->second.value != now.value) changes |= V4L2_EVENT_CTRL_CH_VALUE;
    if (was->second.flags != now.flags) changes |= V4L2_EVENT_CTRL_CH_FLAGS;
    if (changes) ControlEvent(cam, id, changes, from);
  }
}

int Hub::EventIoctl(Handle& h, std::unique_lock<std::mutex>& lk, unsigned long request, void* arg) {
  Camera& cam = *h.cam;
  if (request == VIDIOC_SUBSCRIBE_EVENT || request == VIDIOC_UNSUBSCRIBE_EVENT) {
    auto* sub = static_cast<v4l2_event_subscription*>(arg);
    if (request == VIDIOC_UNSUBSCRIBE_EVENT) {
      if (sub->type == V4L2_EVENT_ALL) {
        h.subs.clear();
        h.events.clear();
      } else if (sub->type == V4L2_EVENT_CTRL) {
        h.subs.erase(sub->id);
        for (auto it = h.events.begin(); it != h.events.end();)
          it = it->id == sub->id ? h.events.erase(it) : it + 1;
      }
      SignalEvents(h);
      return 0;
    }
    if (sub->type != V4L2_EVENT_CTRL || !cam.cfg.controls || !cam.controls.Exists(sub->id))
      return EINVAL;
    std::memset(sub->reserved, 0, sizeof(sub->reserved));
    // Subscribing again replaces the earlier flags.
    h.subs[sub->id] = sub->flags;
    if ((sub->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) && !cam.controls.IsClass(sub->id)) {
      v4l2_event_ctrl now;
      cam.controls.FillEvent(sub->id, 0, &now);
      const uint32_t changes =
          V4L2_EVENT_CTRL_CH_FLAGS |
          (now.flags & V4L2_CTRL_FLAG_WRITE_ONLY ? 0 : V4L2_EVENT_CTRL_CH_VALUE);
      // Queued directly, not through ControlEvent, so the subscriber gets its initial event even
      // without the feedback flag.
      QueueEvent(h, sub->id, changes);
      dequeue_cv_.notify_all();
    }
    return 0;
  }
  // VIDIOC_DQEVENT
  auto* ev = static_cast<v4l2_event*>(arg);
  // Holds the camera while the wait below lets go of the lock.
  std::shared_ptr<Camera> keep = h.cam;
  // A wakeup may be meant for a DQBUF call or another handle, hence the loop. After a wait, a dead
  // handle gives ENODEV even if an event has arrived.
  while (h.events.empty()) {
    if (h.nonblock) return ENOENT;
    dequeue_cv_.wait(lk);
    if (!Alive(h)) return ENODEV;
  }
  *ev = h.events.front();
  h.events.pop_front();
  // Counted after the removal: with three events queued, the first call reports 2.
  ev->pending = static_cast<uint32_t>(h.events.size());
  SignalEvents(h);
  return 0;
}

}  // namespace vcam
