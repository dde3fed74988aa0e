// Buffers and streaming on a camera node (mmap I/O only), with vb2's rules:
// REQBUFS and CREATE_BUFS make buffers of memory files, QUERYBUF, QBUF and
// DQBUF move them between the program and the frame thread, STREAMON and
// STREAMOFF start and stop (a STREAMON fails as often as streamon_fail asks),
// mmap and munmap map them into the program. The descriptor's pipe holds a
// byte while a buffer is ready, for poll.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "device.h"
#include "hub.h"

namespace vcam {

struct Hub::Mapping {
  std::shared_ptr<Camera> cam;
  uint64_t bufset;
  size_t index;
};

namespace {

size_t PageUp(size_t size) {
  return (size + kPage - 1) / kPage * kPage + kPage;
}

// The length of each memory plane of a buffer, always larger than a frame.
std::vector<size_t> PlaneLengths(const Camera& c) {
  const Geometry g = FrameGeometry(c.pixelformat, c.width, c.height, c.cfg.pad);
  const int n = MemPlanes(c, c.pixelformat);
  if (n == 1) return {PageUp(g.total)};
  std::vector<size_t> out;
  for (int i = 0; i < n; ++i) out.push_back(PageUp(g.size[i]));
  return out;
}

void FillBuffer(const Camera& c, size_t index, v4l2_buffer* b) {
  const Buffer& buf = c.buffers[index];
  uint32_t type = b->type;
  v4l2_plane* planes = b->m.planes;
  std::memset(b, 0, sizeof(*b));
  b->index = static_cast<uint32_t>(index);
  b->type = type;
  b->memory = V4L2_MEMORY_MMAP;
  b->field = V4L2_FIELD_NONE;
  if (type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
    b->m.planes = planes;
    b->length = static_cast<uint32_t>(buf.mem.size());
    for (size_t i = 0; i < buf.mem.size(); ++i) {
      std::memset(&planes[i], 0, sizeof(planes[i]));
      planes[i].bytesused = buf.bytesused[i];
      planes[i].length = static_cast<uint32_t>(buf.mem[i]->len);
      planes[i].m.mem_offset = buf.offset[i];
    }
  } else {
    b->m.offset = buf.offset[0];
    b->length = static_cast<uint32_t>(buf.mem[0]->len);
    b->bytesused = buf.bytesused[0];
  }
  b->sequence = buf.sequence;
  b->timestamp = buf.timestamp;
  b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_EOF;
  if (buf.state == Buffer::kQueued || buf.state == Buffer::kFilling)
    b->flags |= V4L2_BUF_FLAG_QUEUED;
  if (buf.state == Buffer::kDone) b->flags |= V4L2_BUF_FLAG_DONE;
  if (buf.maps > 0) b->flags |= V4L2_BUF_FLAG_MAPPED;
  if (buf.error && buf.state != Buffer::kQueued) b->flags |= V4L2_BUF_FLAG_ERROR;
}

}  // namespace

void Hub::Signal(Camera& cam) {
  Handle* h = cam.owner;
  if (!h || h->write_fd < 0) return;
  bool want = cam.streaming && !cam.done.empty();
  char byte = 1;
  if (want && !h->token) {
    h->token = syscall(SYS_write, h->write_fd, &byte, 1) == 1;
  } else if (!want && h->token) {
    syscall(SYS_read, h->drain_fd, &byte, 1);
    h->token = false;
  }
}

void Hub::StopStreaming(Camera& cam) {
  cam.streaming = false;
  cam.epoch++;
  cam.queued.clear();
  cam.done.clear();
  for (Buffer& b : cam.buffers) b.state = Buffer::kDequeued;
  Signal(cam);
  dequeue_cv_.notify_all();
}

void Hub::FreeBuffers(Camera& cam) {
  StopStreaming(cam);
  cam.buffers.clear();
  cam.bufset++;
  cam.owner = nullptr;
}

int Hub::Stream(Handle& h, std::unique_lock<std::mutex>& lk, unsigned long request, void* arg) {
  Camera& cam = *h.cam;
  const bool other_owner = cam.owner && cam.owner != &h;
  if (request == VIDIOC_STREAMON || request == VIDIOC_STREAMOFF) {
    if (*static_cast<uint32_t*>(arg) != BufType(cam)) return EINVAL;
    if (other_owner) return EBUSY;
    if (request == VIDIOC_STREAMOFF) {
      if (cam.owner) StopStreaming(cam);
      return 0;
    }
    if (cam.buffers.empty()) return EINVAL;
    if (cam.streaming) return 0;
    // A start the driver refuses (streamon_fail): as vb2 after a failed
    // start_streaming, the queue does not stream and the buffers queued so far
    // stay queued until STREAMOFF or REQBUFS takes them back.
    if (cam.streamon_starts >= cam.cfg.streamon_after &&
        cam.streamon_failures < cam.cfg.streamon_fail) {
      cam.streamon_failures++;
      return cam.cfg.streamon_errno;
    }
    cam.streamon_starts++;
    cam.streaming = true;
    cam.sequence = 0;
    cam.next_frame = Clock::now() + cam.Period();
    Signal(cam);
    StartFrames();
    return 0;
  }
  if (request == VIDIOC_REQBUFS) {
    auto* r = static_cast<v4l2_requestbuffers*>(arg);
    if (r->type != BufType(cam) || r->memory != V4L2_MEMORY_MMAP) return EINVAL;
    if (cam.cfg.busy == Busy::kReqbufs || other_owner || cam.streaming) return EBUSY;
    for (const Buffer& b : cam.buffers)
      if (b.maps > 0) return EBUSY;
    FreeBuffers(cam);
    std::memset(r->reserved, 0, sizeof(r->reserved));
    r->flags = 0;  // no cache hints: buffers are coherent
    r->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
    if (r->count == 0) return 0;
    r->count = std::clamp(r->count, kMinBuffers, kMaxBuffers);
    if (!AddBuffers(cam, r->count, PlaneLengths(cam))) {
      FreeBuffers(cam);
      return ENOMEM;
    }
    cam.owner = &h;
    return 0;
  }
  if (request == VIDIOC_CREATE_BUFS) {
    auto* c = static_cast<v4l2_create_buffers*>(arg);
    if (c->memory != V4L2_MEMORY_MMAP || c->format.type != BufType(cam)) return EINVAL;
    if (cam.cfg.busy == Busy::kReqbufs || other_owner) return EBUSY;
    std::memset(c->reserved, 0, sizeof(c->reserved));
    c->flags = 0;  // no cache hints: buffers are coherent
    c->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
    c->index = static_cast<uint32_t>(cam.buffers.size());
    if (c->count == 0) return 0;
    // Each plane as large as the program asks, but never smaller than a
    // frame of the current format needs.
    const Geometry g = FrameGeometry(cam.pixelformat, cam.width, cam.height, cam.cfg.pad);
    const int planes = MemPlanes(cam, cam.pixelformat);
    std::vector<size_t> lengths;
    for (int i = 0; i < planes; ++i) {
      const uint32_t need = planes == 1 ? g.total : g.size[i];
      uint32_t asked = 0;
      if (cam.cfg.multiplanar) {
        if (c->format.fmt.pix_mp.num_planes != planes) return EINVAL;
        asked = c->format.fmt.pix_mp.plane_fmt[i].sizeimage;
      } else {
        asked = c->format.fmt.pix.sizeimage;
      }
      if (asked < need) return EINVAL;
      lengths.push_back(PageUp(asked));
    }
    const uint32_t room = kMaxBuffers - std::min<uint32_t>(kMaxBuffers, c->index);
    if (room == 0) return ENOBUFS;
    c->count = std::min(c->count, room);
    if (!AddBuffers(cam, c->count, lengths)) return ENOMEM;
    cam.owner = &h;
    return 0;
  }
  auto* b = static_cast<v4l2_buffer*>(arg);
  if (b->type != BufType(cam)) return EINVAL;
  if (cam.cfg.multiplanar) {  // the program's plane array must hold every plane
    if (!b->m.planes) return EFAULT;
    if (b->length < PlaneLengths(cam).size()) return EINVAL;
  }
  if (request == VIDIOC_QUERYBUF) {
    if (b->index >= cam.buffers.size()) return EINVAL;
    FillBuffer(cam, b->index, b);
    return 0;
  }
  if (other_owner) return EBUSY;
  if (request == VIDIOC_QBUF) {
    if (b->memory != V4L2_MEMORY_MMAP || b->index >= cam.buffers.size()) return EINVAL;
    Buffer& buf = cam.buffers[b->index];
    if (buf.state != Buffer::kDequeued) return EINVAL;
    buf.state = Buffer::kQueued;
    buf.error = false;
    for (uint32_t& used : buf.bytesused) used = 0;
    cam.queued.push_back(static_cast<int>(b->index));
    FillBuffer(cam, b->index, b);
    if (cam.streaming) frames_cv_.notify_all();  // the frame thread may sleep for want of one
    return 0;
  }
  // VIDIOC_DQBUF
  if (b->memory != V4L2_MEMORY_MMAP) return EINVAL;
  std::shared_ptr<Camera> keep = h.cam;
  for (;;) {
    if (!Alive(h)) return ENODEV;
    if (!cam.streaming || cam.owner != &h) return EINVAL;
    if (!cam.done.empty()) break;
    if (h.nonblock) return EAGAIN;
    dequeue_cv_.wait(lk);
  }
  int index = cam.done.front();
  cam.done.pop_front();
  cam.buffers[index].state = Buffer::kDequeued;
  Signal(cam);
  FillBuffer(cam, index, b);
  return 0;
}

// Appends |count| buffers with planes of |lengths|, each plane's offset after
// every earlier one. False when memory runs out (the buffers made so far stay).
bool Hub::AddBuffers(Camera& cam, uint32_t count, const std::vector<size_t>& lengths) {
  size_t offset = 0;
  for (const Buffer& b : cam.buffers)
    for (size_t i = 0; i < b.mem.size(); ++i)
      offset = std::max(offset, b.offset[i] + b.mem[i]->len);
  for (uint32_t n = 0; n < count; ++n) {
    Buffer buf;
    for (size_t len : lengths) {
      auto mem = std::make_shared<Memory>();
      mem->len = len;
      mem->fd = memfd_create("vistrel-virtualcam", MFD_CLOEXEC);
      if (mem->fd < 0 || ftruncate(mem->fd, len) != 0) return false;
      void* p = Real().mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, mem->fd, 0);
      if (p == MAP_FAILED) return false;
      mem->ptr = static_cast<uint8_t*>(p);
      buf.mem.push_back(mem);
      buf.offset.push_back(static_cast<uint32_t>(offset));
      offset += len;
    }
    cam.buffers.push_back(std::move(buf));
  }
  return true;
}

void* Hub::Mmap(int fd, void* addr, size_t len, int prot, int flags, off_t offset, bool* handled) {
  std::unique_lock lk(mu_);
  auto it = fds_.find(fd);
  *handled = it != fds_.end();
  if (!*handled) return nullptr;
  Handle& h = *it->second;
  if (!Alive(h)) return errno = ENODEV, MAP_FAILED;
  Camera& cam = *h.cam;
  if (h.meta || !(flags & MAP_SHARED) || len == 0) return errno = EINVAL, MAP_FAILED;
  for (size_t i = 0; i < cam.buffers.size(); ++i) {
    Buffer& b = cam.buffers[i];
    auto at = std::find(b.offset.begin(), b.offset.end(), static_cast<uint32_t>(offset));
    if (at == b.offset.end() || offset < 0) continue;
    const Memory& m = *b.mem[static_cast<size_t>(at - b.offset.begin())];
    if (len > m.len) return errno = EINVAL, MAP_FAILED;
    void* p = Real().mmap(addr, len, prot, flags, m.fd, 0);
    if (p == MAP_FAILED) return p;
    b.maps++;
    maps_[p] = std::make_shared<Mapping>(Mapping{h.cam, cam.bufset, i});
    map_count_.fetch_add(1, std::memory_order_release);
    return p;
  }
  return errno = EINVAL, MAP_FAILED;
}

void Hub::Unmapped(void* addr) {
  std::unique_lock lk(mu_);
  auto it = maps_.find(addr);
  if (it == maps_.end()) return;
  Mapping& m = *it->second;
  if (m.cam->bufset == m.bufset && m.index < m.cam->buffers.size()) m.cam->buffers[m.index].maps--;
  maps_.erase(it);
  map_count_.fetch_sub(1, std::memory_order_release);
}

}  // namespace vcam
