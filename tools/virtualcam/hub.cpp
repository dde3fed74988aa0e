// The hub's device table and descriptors: which cameras the configuration
// makes, their nodes in /dev and sysfs, unplugging and replugging, opening,
// duplicating and closing descriptors, and poll on them. The ioctls are in
// hub_ioctl.cpp and the files it sends them on to.
#include "hub.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "device.h"

namespace vcam {

namespace {

// The port a USB camera sits in, "<bus>-<port>[.<port>...]".
std::string UsbPort(const CameraConfig& c) {
  return c.usb_port.empty() ? "1-" + std::to_string(c.number + 1) : c.usb_port;
}

}  // namespace

// Moves with the size of fds_: up on each insert in Open and Dup, down on each erase in
// ReleaseRef.
std::atomic<int> Hub::fd_count_{0};
std::atomic<int> Hub::map_count_{0};

Hub& Hub::Get() {
  static Hub* hub = new Hub();  // never destroyed: the frame thread may outlive statics
  return *hub;
}

Hub::Hub() = default;

int Hub::NodeOfPath(const char* path) {
  if (!path || std::strncmp(path, "/dev/video", 10) != 0) return -1;
  const char* digits = path + 10;
  size_t n = std::strlen(digits);
  // Only the plain decimal form from 0 to 99 counts, so "/dev/video07" and "/dev/video100" give
  // -1.
  if (n == 0 || n > 2 || (n == 2 && digits[0] == '0')) return -1;
  for (size_t i = 0; i < n; ++i)
    if (digits[i] < '0' || digits[i] > '9') return -1;
  return std::atoi(digits);
}

void Hub::EnsureLoaded() {
  if (!loaded_) LoadLocked();
}

void Hub::LoadLocked() {
  // Set before parsing, so EnsureLoaded does not parse a faulty configuration again on each call.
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
    // Open descriptors still share the old camera object. The mark makes Alive fail for them and
    // stops Refresh from ever bringing this camera back.
    cam->retired = true;
  }
  LoadLocked();
  std::vector<CameraConfig> configs;
  std::string error;
  return ParseConfig(std::getenv("VISTREL_VIRTUALCAM"), &configs, &error)
             ? static_cast<int>(cameras_.size())
             : -1;
}

// Replugging has no timer: it happens when a lookup finds that the delay has passed. A negative
// replug_ms means it never happens.
void Hub::Refresh(Camera& cam) {
  if (!cam.unplugged || cam.retired || cam.cfg.replug_ms < 0) return;
  if (Clock::now() < cam.unplug_time + std::chrono::milliseconds(cam.cfg.replug_ms)) return;
  cam.unplugged = false;
  // Descriptors from before the unplug carry an older generation, so they stay dead once the
  // camera is back.
  cam.generation++;
  cam.Reset();
}

// Each camera takes two neighbouring nodes, its number for video and the next for metadata. Null
// with ours true means the camera is unplugged; with ours false the node belongs to no virtual
// camera. meta is set just when a camera is returned. The caller must hold mu_.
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

// Returns -2 for a node that is not virtual, otherwise a descriptor, or -1 with errno set. The
// descriptor is the read end of a pipe, so the real poll can wait on it.
int Hub::Open(int node, int flags) {
  std::unique_lock lk(mu_);
  bool meta = false, ours;
  auto cam = CameraOfNode(node, &meta, &ours);
  if (!ours) return -2;
  if (!cam) return Fail(ENOENT);
  if (flags & O_DIRECTORY) return Fail(ENOTDIR);
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  // This private duplicate lets the hub take the byte back without relying on the program's
  // descriptor number, which may be closed or reused.
  int drain = Real().fcntl(p[0], F_DUPFD_CLOEXEC, 0);
  if (drain < 0) {
    int err = errno;
    Real().close(p[0]);
    Real().close(p[1]);
    return Fail(err);
  }
  // Both ends are created close-on-exec; the flag is cleared on the program's end alone, when it
  // did not ask for it.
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

bool Hub::SysfsText(const char* path, std::string* text, bool* absent) {
  int node = -1, n = 0;
  char file[16] = {};
  // This form must be tried first, as the general pattern below would also match its start, and
  // before the lock, as UsbText takes mu_ itself. %n stores how much was read, so the test on
  // path[n] rejects trailing text.
  if (std::sscanf(path, "/sys/class/video4linux/video%d/device/../%15s%n", &node, file, &n) == 2 &&
      path[n] == '\0' && node >= 0)
    return UsbText(node, file, text, absent);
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

bool Hub::UsbText(int node, const std::string& file, std::string* text, bool* absent) {
  std::unique_lock lk(mu_);
  bool meta, ours;
  auto cam = CameraOfNode(node, &meta, &ours);
  // A virtual node's sysfs is ours alone: what it lacks is not looked for elsewhere.
  if (absent) *absent = ours;
  if (!cam || cam->cfg.usb_vendor.empty()) return false;
  const CameraConfig& c = cam->cfg;
  const std::string port = UsbPort(c);
  const std::size_t dash = port.find('-');
  if (file == "idVendor")
    *text = c.usb_vendor;
  else if (file == "idProduct")
    *text = c.usb_product;
  else if (file == "serial" && !c.usb_serial.empty())
    *text = c.usb_serial;
  else if (file == "product")  // uvcvideo's card is the product's string
    *text = c.name;
  else if (file == "busnum")
    *text = port.substr(0, dash);
  else if (file == "devpath")
    *text = port.substr(dash + 1);
  else
    return false;
  *text += "\n";
  return true;
}

bool Hub::SysfsLink(const char* path, std::string* target, bool* absent) {
  int node = -1, n = 0;
  // If the text after the number is not "/device", sscanf still returns 1 but n stays 0, and
  // path[0] fails the end test.
  if (std::sscanf(path, "/sys/class/video4linux/video%d/device%n", &node, &n) != 1 ||
      path[n] != '\0' || node < 0)
    return false;
  std::unique_lock lk(mu_);
  bool meta, ours;
  auto cam = CameraOfNode(node, &meta, &ours);
  *absent = ours;
  if (!cam || cam->cfg.usb_vendor.empty()) return false;
  // Both nodes of a camera belong to its first interface (video control), in
  // its first configuration, as with uvcvideo.
  *target = "../../../" + UsbPort(cam->cfg) + ":1.0";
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

// The device goes away: every descriptor on it is dead and a waiting poll wakes up.
void Hub::Kill(Camera& cam) {
  FreeBuffers(cam);
  cam.generation++;
  // Reset in one go; ReleaseRef skips its decrement for handles of an older generation, so their
  // closing does not disturb the new counts.
  for (int& n : cam.prio_count) n = 0;
  for (auto& [fd, h] : fds_) {
    // Duplicated descriptors share one handle, so it can turn up more than once; -1 marks the pipe
    // as already closed. Closing the write end hangs up the read end, which wakes the poll.
    if (h->cam.get() != &cam || h->write_fd < 0) continue;
    Real().close(h->write_fd);
    h->write_fd = -1;
  }
}

// Drops the hub's record of fd without closing fd itself; the handle's own pipes close with its
// last duplicate.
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
  // Duplicating a descriptor onto itself changes nothing, so it must not reach ReleaseRef, which
  // would drop a live reference.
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
    // The descriptor is really a read-only, non-blocking pipe, so those bits are replaced with
    // what a camera would show.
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
  // Polling for buffers is an error unless this very handle owns them and streaming is on.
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
      // Something is ready already: the real poll still runs to collect the other descriptors, but
      // is told not to wait.
      if (Events(h, fds[i].events)) immediate = true;
      real[i].events = fds[i].events & (POLLIN | POLLRDNORM) ? POLLIN : 0;
      // Appended after the first n, so real[i] still matches fds[i] below.
      if ((fds[i].events & POLLPRI) && h.event_read >= 0) real.push_back({h.event_read, POLLIN, 0});
    }
  }
  // mu_ is not held while waiting, so other threads can deliver buffers and events.
  int r = real_poll(real.data(), real.size(), immediate);
  if (r < 0) return r;
  std::unique_lock lk(mu_);
  int count = 0;
  for (nfds_t i = 0; i < n; ++i) {
    auto it = fds_.find(fds[i].fd);
    // State may have changed during the wait, so the hub's descriptors are judged anew. The count
    // is redone too, since r can include the event pipes; it may be 0 if another thread took the
    // buffer first.
    fds[i].revents = it != fds_.end() ? Events(*it->second, fds[i].events) : real[i].revents;
    if (fds[i].revents) ++count;
  }
  return count;
}

}  // namespace vcam
