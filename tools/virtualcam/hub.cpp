#include "hub.h"

#include <fcntl.h>
#include <linux/version.h>
#include <linux/videodev2.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "config.h"
#include "controls.h"
#include "formats.h"
#include "libc.h"
#include "pattern.h"

namespace vcam {

using Clock = std::chrono::steady_clock;
constexpr auto kFramePeriod = std::chrono::nanoseconds(1000000000 / 30);
constexpr size_t kPage = 4096;
constexpr uint32_t kMinBuffers = 2, kMaxBuffers = 32;
constexpr int kVideoMajor = 81;

// One buffer's memory: a memfd that the program maps and the frame thread writes through
// its own mapping. Shared so a frame in progress survives the buffers being freed.
struct Memory {
  int fd = -1;
  uint8_t* ptr = nullptr;
  size_t len = 0;
  ~Memory() {
    if (ptr) Real().munmap(ptr, len);
    if (fd >= 0) Real().close(fd);
  }
};

struct Buffer {
  enum State { kDequeued, kQueued, kFilling, kDone } state = kDequeued;
  // One memory per plane: several only for formats whose planes the
  // multi-planar API keeps in separate buffers.
  std::vector<std::shared_ptr<Memory>> mem;
  std::vector<uint32_t> offset;
  uint32_t bytesused[3] = {};
  uint32_t sequence = 0;
  bool error = false;
  timeval timestamp{};
  int maps = 0;  // live mappings in the program
};

struct Camera {
  explicit Camera(const CameraConfig& c) : cfg(c), controls(c.controls) { Reset(); }
  void Reset() {
    pixelformat = cfg.formats.empty() ? V4L2_PIX_FMT_YUYV : cfg.formats[0];
    width = cfg.sizes[0].first;
    height = cfg.sizes[0].second;
    controls = Controls(cfg.controls);
    for (int& n : prio_count) n = 0;
  }
  // The highest priority any descriptor holds (V4L2_PRIORITY_UNSET when none).
  int MaxPriority() const {
    for (int p = V4L2_PRIORITY_RECORD; p > V4L2_PRIORITY_UNSET; --p)
      if (prio_count[p] > 0) return p;
    return V4L2_PRIORITY_UNSET;
  }
  CameraConfig cfg;
  uint64_t generation = 1;  // bumped when the device goes away or comes back
  bool retired = false;     // replaced by a reload
  bool unplugged = false;
  bool unplug_used = false;
  Clock::time_point unplug_time;

  uint32_t pixelformat = 0;
  int width = 0, height = 0;
  Controls controls;

  int prio_count[4] = {};   // open camera descriptors at each priority
  Handle* owner = nullptr;  // the descriptor that allocated the buffers
  uint64_t epoch = 0;       // bumped whenever buffers are freed or streaming stops
  uint64_t bufset = 0;      // identifies the current set of buffers
  std::vector<Buffer> buffers;
  std::deque<int> queued, done;
  bool streaming = false;
  uint32_t sequence = 0;
  Clock::time_point next_frame;
};

struct Handle {
  std::shared_ptr<Camera> cam;
  bool meta = false;
  uint64_t generation = 0;
  bool nonblock = false;
  int write_fd = -1;  // a byte sits in the pipe while a buffer is ready
  int drain_fd = -1;  // private copy of the read end, to take the byte back
  bool token = false;
  int refs = 0;
  int prio = V4L2_PRIORITY_DEFAULT;
  // Control events: subscriptions (control id -> flags) and the queue, one
  // pending event per control at most (a newer one merges into it).
  std::map<uint32_t, uint32_t> subs;
  std::deque<v4l2_event> events;
  uint32_t event_sequence = 0;
  int event_read = -1;  // a byte sits in this pipe while an event is pending
  int event_write = -1;
  bool event_token = false;
};

struct Hub::Mapping {
  std::shared_ptr<Camera> cam;
  uint64_t bufset;
  size_t index;
};

std::atomic<int> Hub::fd_count_{0};
std::atomic<int> Hub::map_count_{0};

namespace {

int Fail(int err) {
  errno = err;
  return -1;
}

void Copy(uint8_t* dst, size_t size, const std::string& s) {
  std::memset(dst, 0, size);
  std::memcpy(dst, s.data(), std::min(s.size(), size - 1));
}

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

bool Offers(const Camera& c, uint32_t fourcc) {
  return std::find(c.cfg.formats.begin(), c.cfg.formats.end(), fourcc) != c.cfg.formats.end();
}

uint32_t BufType(const Camera& c) {
  return c.cfg.multiplanar ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
}

// Buffers (memory planes) per frame of |fourcc|.
int MemPlanes(const Camera& c, uint32_t fourcc) {
  return c.cfg.multiplanar ? FindFormat(fourcc)->planes : 1;
}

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
    mp.plane_fmt[i].sizeimage = n == 1 ? g.total : g.size[i];
  }
}

// The offered size with the least differing area.
std::pair<int, int> Nearest(const Camera& c, int w, int h) {
  std::pair<int, int> best = c.cfg.sizes[0];
  int64_t best_d = INT64_MAX;
  for (const auto& s : c.cfg.sizes) {
    int64_t common = int64_t{std::min(w, s.first)} * std::min(h, s.second);
    int64_t d = int64_t{w} * h + int64_t{s.first} * s.second - 2 * common;
    if (d < best_d) best_d = d, best = s;
  }
  return best;
}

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

bool Every(int n, uint32_t sequence) {
  return n > 0 && (sequence + 1) % uint32_t(n) == 0;
}

}  // namespace

Hub& Hub::Get() {
  static Hub* hub = new Hub();  // never destroyed: the frame thread may outlive statics
  return *hub;
}

Hub::Hub() = default;

int Hub::NodeOfPath(const char* path) {
  if (!path || std::strncmp(path, "/dev/video", 10) != 0) return -1;
  const char* digits = path + 10;
  size_t n = std::strlen(digits);
  if (n == 0 || n > 2 || (n == 2 && digits[0] == '0')) return -1;
  for (size_t i = 0; i < n; ++i)
    if (digits[i] < '0' || digits[i] > '9') return -1;
  return std::atoi(digits);
}

void Hub::EnsureLoaded() {
  if (!loaded_) LoadLocked();
}

void Hub::LoadLocked() {
  loaded_ = true;
  cameras_.clear();
  std::vector<CameraConfig> configs;
  std::string error;
  if (!ParseConfig(std::getenv("VISTREL_VIRTUALCAM"), &configs, &error)) {
    std::fprintf(stderr, "vistrel_virtualcam: VISTREL_VIRTUALCAM: %s; no virtual camera\n",
                 error.c_str());
  }
  for (const CameraConfig& c : configs) cameras_.push_back(std::make_shared<Camera>(c));
}

int Hub::Reload() {
  std::unique_lock lk(mu_);
  for (auto& cam : cameras_) {
    Kill(*cam);
    cam->retired = true;
  }
  LoadLocked();
  std::vector<CameraConfig> configs;
  std::string error;
  return ParseConfig(std::getenv("VISTREL_VIRTUALCAM"), &configs, &error)
             ? static_cast<int>(cameras_.size())
             : -1;
}

void Hub::Refresh(Camera& cam) {
  if (!cam.unplugged || cam.retired || cam.cfg.replug_ms < 0) return;
  if (Clock::now() < cam.unplug_time + std::chrono::milliseconds(cam.cfg.replug_ms)) return;
  cam.unplugged = false;
  cam.generation++;
  cam.Reset();
}

std::shared_ptr<Camera> Hub::CameraOfNode(int node, bool* meta, bool* ours) {
  EnsureLoaded();
  *ours = false;
  for (auto& cam : cameras_) {
    if (node != cam->cfg.number && node != cam->cfg.number + 1) continue;
    *ours = true;
    Refresh(*cam);
    if (cam->unplugged) return nullptr;
    *meta = node == cam->cfg.number + 1;
    return cam;
  }
  return nullptr;
}

int Hub::NodeState(int node) {
  std::unique_lock lk(mu_);
  bool meta, ours;
  bool present = CameraOfNode(node, &meta, &ours) != nullptr;
  return present ? 1 : ours ? 0 : -1;
}

std::vector<int> Hub::PresentNodes() {
  std::unique_lock lk(mu_);
  EnsureLoaded();
  std::vector<int> nodes;
  for (auto& cam : cameras_) {
    Refresh(*cam);
    if (cam->unplugged) continue;
    nodes.push_back(cam->cfg.number);
    nodes.push_back(cam->cfg.number + 1);
  }
  return nodes;
}

void Hub::FillStat(int node, struct stat* st) {
  std::memset(st, 0, sizeof(*st));
  st->st_mode = S_IFCHR | 0660;
  st->st_rdev = makedev(kVideoMajor, node);
  st->st_dev = makedev(0, 5);
  st->st_ino = 0x7600 + node;
  st->st_nlink = 1;
  st->st_blksize = kPage;
}

int Hub::Open(int node, int flags) {
  std::unique_lock lk(mu_);
  bool meta = false, ours;
  auto cam = CameraOfNode(node, &meta, &ours);
  if (!ours) return -2;
  if (!cam) return Fail(ENOENT);
  if (flags & O_DIRECTORY) return Fail(ENOTDIR);
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  int drain = Real().fcntl(p[0], F_DUPFD_CLOEXEC, 0);
  if (drain < 0) {
    int err = errno;
    Real().close(p[0]);
    Real().close(p[1]);
    return Fail(err);
  }
  if (!(flags & O_CLOEXEC)) Real().fcntl(p[0], F_SETFD, 0);
  int ev[2];
  if (pipe2(ev, O_CLOEXEC | O_NONBLOCK) != 0) {
    int err = errno;
    Real().close(p[0]);
    Real().close(p[1]);
    Real().close(drain);
    return Fail(err);
  }
  auto h = std::make_shared<Handle>();
  h->event_read = ev[0];
  h->event_write = ev[1];
  if (!meta) cam->prio_count[h->prio]++;
  h->cam = cam;
  h->meta = meta;
  h->generation = cam->generation;
  h->nonblock = flags & O_NONBLOCK;
  h->write_fd = p[1];
  h->drain_fd = drain;
  h->refs = 1;
  fds_[p[0]] = h;
  fd_count_.fetch_add(1, std::memory_order_release);
  return p[0];
}

bool Hub::SysfsText(const char* path, std::string* text) {
  int node = -1, n = 0;
  char file[16] = {};
  if (std::sscanf(path, "/sys/dev/char/81:%d/%15s%n", &node, file, &n) != 2 &&
      std::sscanf(path, "/sys/class/video4linux/video%d/%15s%n", &node, file, &n) != 2)
    return false;
  if (path[n] != '\0' || node < 0) return false;
  std::unique_lock lk(mu_);
  bool meta, ours;
  auto cam = CameraOfNode(node, &meta, &ours);
  if (!cam) return false;
  const std::string name = "video" + std::to_string(node);
  const std::string f = file;
  if (f == "uevent")
    *text = "MAJOR=81\nMINOR=" + std::to_string(node) + "\nDEVNAME=" + name + "\n";
  else if (f == "name")
    *text = cam->cfg.name + "\n";
  else if (f == "index")
    *text = meta ? "1\n" : "0\n";
  else if (f == "dev")
    *text = "81:" + std::to_string(node) + "\n";
  else
    return false;
  return true;
}

bool Hub::Owns(int fd) {
  if (!HasFds()) return false;
  std::unique_lock lk(mu_);
  return fds_.count(fd) != 0;
}

bool Hub::Alive(const Handle& h) const {
  return !h.cam->unplugged && !h.cam->retired && h.generation == h.cam->generation;
}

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

// The device goes away: every descriptor on it is dead and a waiting poll wakes up.
void Hub::Kill(Camera& cam) {
  FreeBuffers(cam);
  cam.generation++;
  for (int& n : cam.prio_count) n = 0;
  for (auto& [fd, h] : fds_) {
    if (h->cam.get() != &cam || h->write_fd < 0) continue;
    Real().close(h->write_fd);
    h->write_fd = -1;
  }
}

void Hub::ReleaseRef(int fd) {
  auto it = fds_.find(fd);
  if (it == fds_.end()) return;
  std::shared_ptr<Handle> h = it->second;
  fds_.erase(it);
  fd_count_.fetch_sub(1, std::memory_order_release);
  if (--h->refs > 0) return;
  if (h->cam->owner == h.get()) FreeBuffers(*h->cam);
  if (!h->meta && h->generation == h->cam->generation) h->cam->prio_count[h->prio]--;
  if (h->write_fd >= 0) Real().close(h->write_fd);
  Real().close(h->drain_fd);
  Real().close(h->event_read);
  Real().close(h->event_write);
}

int Hub::Close(int fd) {
  std::unique_lock lk(mu_);
  ReleaseRef(fd);
  return Real().close(fd);
}

int Hub::Dup(int oldfd, int newfd, const std::function<int()>& real_dup) {
  std::unique_lock lk(mu_);
  auto old = fds_.find(oldfd);
  std::shared_ptr<Handle> h = old == fds_.end() ? nullptr : old->second;
  if (newfd >= 0 && newfd == oldfd) return real_dup();
  int fd = real_dup();
  if (fd < 0) return fd;
  ReleaseRef(fd);  // dup2/dup3 closed whatever was there
  if (h) {
    h->refs++;
    fds_[fd] = h;
    fd_count_.fetch_add(1, std::memory_order_release);
  }
  return fd;
}

int Hub::Fcntl(int fd, int cmd, void* arg, bool* handled) {
  *handled = false;
  std::unique_lock lk(mu_);
  auto it = fds_.find(fd);
  if (it == fds_.end()) return 0;
  Handle& h = *it->second;
  if (cmd == F_GETFL) {
    *handled = true;
    int flags = Real().fcntl(fd, F_GETFL);
    if (flags < 0) return flags;
    return (flags & ~(O_ACCMODE | O_NONBLOCK)) | O_RDWR | (h.nonblock ? O_NONBLOCK : 0);
  }
  if (cmd == F_SETFL) {
    *handled = true;
    h.nonblock = reinterpret_cast<intptr_t>(arg) & O_NONBLOCK;
    return 0;
  }
  return 0;
}

bool Hub::Fstat(int fd, struct stat* st) {
  int node;
  {
    std::unique_lock lk(mu_);
    auto it = fds_.find(fd);
    if (it == fds_.end()) return false;
    node = it->second->cam->cfg.number + (it->second->meta ? 1 : 0);
  }
  FillStat(node, st);
  return true;
}

short Hub::Events(const Handle& h, short wanted) const {
  if (!Alive(h)) return POLLERR | POLLHUP | (wanted & POLLPRI);
  const Camera& cam = *h.cam;
  const short pri = h.events.empty() ? 0 : (wanted & POLLPRI);
  // As the kernel: a poll for events alone does not look at the buffers.
  if (!(wanted & (POLLIN | POLLRDNORM))) return pri;
  if (h.meta || cam.owner != &h || !cam.streaming) return pri | POLLERR;
  return pri | (cam.done.empty() ? 0 : (wanted & (POLLIN | POLLRDNORM)));
}

int Hub::Poll(pollfd* fds, nfds_t n,
              const std::function<int(pollfd*, nfds_t, bool immediate)>& real_poll) {
  // The real poll waits on the pipes behind our descriptors: the descriptor
  // itself (a byte while a buffer is ready; hung up after an unplug) when
  // buffers are asked for, and the event pipe when events are.
  std::vector<pollfd> real(fds, fds + n);
  bool immediate = false;
  {
    std::unique_lock lk(mu_);
    for (nfds_t i = 0; i < n; ++i) {
      auto it = fds_.find(fds[i].fd);
      if (it == fds_.end()) continue;
      const Handle& h = *it->second;
      if (Events(h, fds[i].events)) immediate = true;
      real[i].events = fds[i].events & (POLLIN | POLLRDNORM) ? POLLIN : 0;
      if ((fds[i].events & POLLPRI) && h.event_read >= 0) real.push_back({h.event_read, POLLIN, 0});
    }
  }
  int r = real_poll(real.data(), real.size(), immediate);
  if (r < 0) return r;
  std::unique_lock lk(mu_);
  int count = 0;
  for (nfds_t i = 0; i < n; ++i) {
    auto it = fds_.find(fds[i].fd);
    fds[i].revents = it != fds_.end() ? Events(*it->second, fds[i].events) : real[i].revents;
    if (fds[i].revents) ++count;
  }
  return count;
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

// The ioctls a node answers (every other one gets ENOTTY, as from the kernel).
static bool Handles(bool meta, bool controls, unsigned long request) {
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
      return !meta && controls;
    default:
      return false;
  }
}

int Hub::Ioctl(int fd, unsigned long request, void* arg) {
  std::unique_lock lk(mu_);
  auto it = fds_.find(fd);
  if (it == fds_.end()) return Fail(EBADF);
  std::shared_ptr<Handle> h = it->second;
  if (!Alive(*h)) return Fail(ENODEV);
  if (request == VIDIOC_LOG_STATUS) return 0;  // nothing worth logging
  if (!arg) return Fail(Handles(h->meta, h->cam->cfg.controls, request) ? EFAULT : ENOTTY);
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
  cap.version = LINUX_VERSION_CODE;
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
      if (f->type != V4L2_BUF_TYPE_META_CAPTURE || f->index != 0) return EINVAL;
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
      return EINVAL;
    default:
      return ENOTTY;
  }
}

int Hub::CameraIoctl(Handle& h, std::unique_lock<std::mutex>& lk, unsigned long request,
                     void* arg) {
  Camera& cam = *h.cam;
  const auto capture = BufType(cam);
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
    case VIDIOC_ENUM_FMT: {
      auto* f = static_cast<v4l2_fmtdesc*>(arg);
      if (f->type != capture || f->index >= cam.cfg.formats.size()) return EINVAL;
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
      if (!Offers(cam, s->pixel_format) || s->index >= cam.cfg.sizes.size()) return EINVAL;
      s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      s->discrete.width = cam.cfg.sizes[s->index].first;
      s->discrete.height = cam.cfg.sizes[s->index].second;
      std::memset(s->reserved, 0, sizeof(s->reserved));
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* i = static_cast<v4l2_frmivalenum*>(arg);
      auto size = std::make_pair(int(i->width), int(i->height));
      if (!Offers(cam, i->pixel_format) || i->index != 0 ||
          std::find(cam.cfg.sizes.begin(), cam.cfg.sizes.end(), size) == cam.cfg.sizes.end())
        return EINVAL;
      i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      i->discrete = {1, 30};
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
      if (request == VIDIOC_S_FMT &&
          (cam.cfg.busy == Busy::kFormat || !cam.buffers.empty() || cam.streaming))
        return EBUSY;
      const bool mp = cam.cfg.multiplanar;
      const uint32_t wanted = mp ? f->fmt.pix_mp.pixelformat : f->fmt.pix.pixelformat;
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
      std::memset(&p->parm, 0, sizeof(p->parm));
      p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      p->parm.capture.timeperframe = {1, 30};
      return 0;
    }
    case VIDIOC_ENUMINPUT: {
      auto* in = static_cast<v4l2_input*>(arg);
      if (in->index != 0) return EINVAL;
      std::memset(in, 0, sizeof(*in));
      Copy(in->name, sizeof(in->name), "Camera 1");
      in->type = V4L2_INPUT_TYPE_CAMERA;
      return 0;
    }
    case VIDIOC_G_INPUT:
      *static_cast<int*>(arg) = 0;
      return 0;
    case VIDIOC_S_INPUT:
      return *static_cast<int*>(arg) == 0 ? 0 : EINVAL;
    case VIDIOC_QUERYCTRL:
      return cam.controls.QueryCtrl(static_cast<v4l2_queryctrl*>(arg));
    case VIDIOC_QUERY_EXT_CTRL:
      return cam.controls.QueryExtCtrl(static_cast<v4l2_query_ext_ctrl*>(arg));
    case VIDIOC_QUERYMENU:
      return cam.controls.QueryMenu(static_cast<v4l2_querymenu*>(arg));
    case VIDIOC_G_CTRL:
      return cam.controls.GetCtrl(static_cast<v4l2_control*>(arg));
    case VIDIOC_S_CTRL: {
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
    case VIDIOC_REQBUFS:
    case VIDIOC_CREATE_BUFS:
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF:
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
      return Stream(h, lk, request, arg);
    default:
      return ENOTTY;
  }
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
    cam.streaming = true;
    cam.sequence = 0;
    cam.next_frame = Clock::now() + kFramePeriod;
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

int Hub::PriorityIoctl(Handle& h, unsigned long request, void* arg) {
  Camera& cam = *h.cam;
  auto* prio = static_cast<uint32_t*>(arg);
  if (request == VIDIOC_G_PRIORITY) {
    *prio = static_cast<uint32_t>(cam.MaxPriority());
    return 0;
  }
  if (*prio != V4L2_PRIORITY_BACKGROUND && *prio != V4L2_PRIORITY_INTERACTIVE &&
      *prio != V4L2_PRIORITY_RECORD)
    return EINVAL;
  cam.prio_count[h.prio]--;
  h.prio = static_cast<int>(*prio);
  cam.prio_count[h.prio]++;
  return 0;
}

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
    if (mine) QueueEvent(h, id, mine);
  }
  dequeue_cv_.notify_all();
}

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
    h.subs[sub->id] = sub->flags;
    if ((sub->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) && !cam.controls.IsClass(sub->id)) {
      v4l2_event_ctrl now;
      cam.controls.FillEvent(sub->id, 0, &now);
      const uint32_t changes =
          V4L2_EVENT_CTRL_CH_FLAGS |
          (now.flags & V4L2_CTRL_FLAG_WRITE_ONLY ? 0 : V4L2_EVENT_CTRL_CH_VALUE);
      QueueEvent(h, sub->id, changes);
      dequeue_cv_.notify_all();
    }
    return 0;
  }
  // VIDIOC_DQEVENT
  auto* ev = static_cast<v4l2_event*>(arg);
  std::shared_ptr<Camera> keep = h.cam;
  while (h.events.empty()) {
    if (h.nonblock) return ENOENT;
    dequeue_cv_.wait(lk);
    if (!Alive(h)) return ENODEV;
  }
  *ev = h.events.front();
  h.events.pop_front();
  ev->pending = static_cast<uint32_t>(h.events.size());
  SignalEvents(h);
  return 0;
}

void Hub::StartFrames() {
  frames_cv_.notify_all();
  if (thread_running_) return;
  thread_running_ = true;
  std::thread([this] {
    // Named, so that measurements can tell the camera's own work apart.
    pthread_setname_np(pthread_self(), "virtualcam");
    FrameLoop();
  }).detach();
}

// Runs while any camera streams: one frame per period, sleeping in between.
void Hub::FrameLoop() {
  std::unique_lock lk(mu_);
  for (;;) {
    std::vector<std::shared_ptr<Camera>> cams = cameras_;
    for (auto& cam : cams)
      if (cam->streaming && Clock::now() >= cam->next_frame) Produce(cam, lk);
    // Producing lets go of the lock: cameras may have started or stopped
    // meanwhile (or been replaced by a reload), so look at them afresh.
    bool any = false;
    Clock::time_point wake = Clock::time_point::max();
    for (auto& cam : cameras_) {
      if (!cam->streaming) continue;
      any = true;
      wake = std::min(wake, cam->next_frame);
    }
    if (!any) {
      thread_running_ = false;
      return;
    }
    frames_cv_.wait_until(lk, wake);
  }
}

void Hub::Produce(const std::shared_ptr<Camera>& cam, std::unique_lock<std::mutex>& lk) {
  auto late = Clock::now() - cam->next_frame;
  auto missed = late / kFramePeriod;
  cam->sequence += static_cast<uint32_t>(missed);
  cam->next_frame += (missed + 1) * kFramePeriod;
  const uint32_t seq = cam->sequence++;
  const CameraConfig& cfg = cam->cfg;
  if (cfg.unplug_after > 0 && !cam->unplug_used && seq >= uint32_t(cfg.unplug_after)) {
    cam->unplugged = true;
    cam->unplug_used = true;
    cam->unplug_time = Clock::now();
    Kill(*cam);
    return;
  }
  if (cam->queued.empty()) return;  // nothing to fill: the frame is dropped
  const int index = cam->queued.front();
  cam->queued.pop_front();
  cam->buffers[index].state = Buffer::kFilling;
  const uint64_t epoch = cam->epoch;
  std::vector<std::shared_ptr<Memory>> mem = cam->buffers[index].mem;
  PatternFrame frame{cam->width, cam->height, seq, cam->controls.Brightness()};
  const uint32_t fourcc = cam->pixelformat;
  const bool compressed = FindFormat(fourcc)->compressed;
  const Geometry geometry = FrameGeometry(fourcc, cam->width, cam->height, cfg.pad);
  uint32_t used[3] = {};

  lk.unlock();  // render without holding up the program's calls
  if (Every(cfg.empty_every, seq)) {
    // nothing in it
  } else if (!compressed) {
    uint8_t* planes[3] = {};
    if (mem.size() == 1) {
      planes[0] = mem[0]->ptr;
      planes[1] = planes[0] + geometry.size[0];
      planes[2] = planes[1] + geometry.size[1];
      used[0] = geometry.total;
    } else {
      for (size_t i = 0; i < mem.size(); ++i) {
        planes[i] = mem[i]->ptr;
        used[i] = geometry.size[i];
      }
    }
    RenderRaw(frame, fourcc, geometry, planes);
  } else {
    std::vector<uint8_t> jpeg = Every(cfg.corrupt_every, seq)
                                    ? CorruptJpeg(size_t(frame.width) * frame.height / 8, seq)
                                    : RenderMjpeg(frame, cfg.jpeg);
    if (Every(cfg.truncate_every, seq)) {  // the transfer broke off: no end of image
      JpegStyle plain = cfg.jpeg;
      plain.zero_pad = plain.stale_tail = false;
      jpeg = RenderMjpeg(frame, plain);
      jpeg.resize(jpeg.size() * 3 / 5);
    }
    used[0] = static_cast<uint32_t>(std::min(jpeg.size(), mem[0]->len));
    std::memcpy(mem[0]->ptr, jpeg.data(), used[0]);
  }
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  lk.lock();

  if (cam->epoch != epoch) return;  // stopped or freed meanwhile
  Buffer& b = cam->buffers[index];
  b.state = Buffer::kDone;
  for (int i = 0; i < 3; ++i) b.bytesused[i] = used[i];
  b.sequence = seq;
  b.error = Every(cfg.error_every, seq);
  b.timestamp.tv_sec = now.tv_sec;
  b.timestamp.tv_usec = now.tv_nsec / 1000;
  cam->done.push_back(index);
  Signal(*cam);
  dequeue_cv_.notify_all();
}

}  // namespace vcam
