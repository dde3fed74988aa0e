// The C library entry points this library replaces. Calls that do not concern a virtual
// camera go straight on to the C library.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cstring>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "hub.h"
#include "libc.h"

#define VCAM_EXPORT extern "C" __attribute__((visibility("default")))

using vcam::Hub;
using vcam::Real;

namespace {

static_assert(sizeof(struct stat) == sizeof(struct stat64), "stat64 must match stat");
static_assert(sizeof(dirent) == sizeof(dirent64), "dirent64 must match dirent");

mode_t ModeArg(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

// A read-only file with the given contents, or -1.
int TextFile(const std::string& text) {
  int fd = memfd_create("vistrel-virtualcam-sysfs", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    Real().close(fd);
    return -1;
  }
  return fd;
}

// Sysfs files of a virtual node: -2 when the path is not one.
int OpenSysfs(const char* path) {
  std::string text;
  if (!path || std::strncmp(path, "/sys/", 5) != 0 || !Hub::Get().SysfsText(path, &text)) return -2;
  return TextFile(text);
}

// A virtual node only for absolute paths (relative ones never name /dev/videoN here).
int OpenAt(int dirfd, const char* path, int flags, mode_t mode) {
  int node = Hub::NodeOfPath(path);
  if (node >= 0) {
    int fd = Hub::Get().Open(node, flags);
    if (fd != -2) return fd;
  }
  int sysfs = OpenSysfs(path);
  if (sysfs != -2) return sysfs;
  return dirfd == AT_FDCWD ? Real().open(path, flags, mode)
                           : Real().openat(dirfd, path, flags, mode);
}

// 1: filled, 0: failed with errno set, -1: not ours.
int StatPath(const char* path, struct stat* st) {
  int node = Hub::NodeOfPath(path);
  if (node < 0) return -1;
  int state = Hub::Get().NodeState(node);
  if (state < 0) return -1;
  if (state == 0) {
    errno = ENOENT;
    return 0;
  }
  Hub::FillStat(node, st);
  return 1;
}

int StatResult(int r) {
  return r == 1 ? 0 : -1;
}

// Callers may pass null where the C library's declarations promise otherwise.
bool EmptyPath(const char* path) {
  return !path || !*path;
}

// Virtual entries appended to listings of /dev.
struct DirExtra {
  std::vector<std::string> names;
  size_t next = 0;
  dirent64 entry{};
};
std::mutex dirs_mu;
std::unordered_map<DIR*, DirExtra>* dirs = nullptr;
std::atomic<int> dir_count{0};

dirent64* ReadDir(DIR* d, bool* handled) {
  *handled = false;
  if (dir_count.load(std::memory_order_acquire) == 0) return nullptr;
  std::lock_guard lk(dirs_mu);
  auto it = dirs->find(d);
  if (it == dirs->end()) return nullptr;
  *handled = true;
  DirExtra& extra = it->second;
  for (;;) {
    dirent64* e = Real().readdir64(d);
    if (!e) break;
    bool shadowed = false;
    for (const auto& n : extra.names) shadowed |= n == e->d_name;
    if (!shadowed) return e;
  }
  if (extra.next >= extra.names.size()) return nullptr;
  const std::string& name = extra.names[extra.next++];
  std::memset(&extra.entry, 0, sizeof(extra.entry));
  extra.entry.d_ino = 0x7600 + extra.next;
  extra.entry.d_reclen = sizeof(extra.entry);
  extra.entry.d_type = DT_CHR;
  std::strncpy(extra.entry.d_name, name.c_str(), sizeof(extra.entry.d_name) - 1);
  return &extra.entry;
}

void FillStatx(const struct stat& st, struct statx* sx) {
  std::memset(sx, 0, sizeof(*sx));
  sx->stx_mask = STATX_BASIC_STATS;
  sx->stx_blksize = st.st_blksize;
  sx->stx_nlink = st.st_nlink;
  sx->stx_mode = st.st_mode;
  sx->stx_ino = st.st_ino;
  sx->stx_rdev_major = major(st.st_rdev);
  sx->stx_rdev_minor = minor(st.st_rdev);
  sx->stx_dev_major = major(st.st_dev);
  sx->stx_dev_minor = minor(st.st_dev);
}

}  // namespace

// ---- opening and closing ----

VCAM_EXPORT int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenAt(AT_FDCWD, path, flags, mode);
}

VCAM_EXPORT int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenAt(AT_FDCWD, path, flags, mode);
}

VCAM_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenAt(dirfd, path, flags, mode);
}

VCAM_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenAt(dirfd, path, flags, mode);
}

VCAM_EXPORT int __open_2(const char* path, int flags) {
  return OpenAt(AT_FDCWD, path, flags, 0);
}
VCAM_EXPORT int __open64_2(const char* path, int flags) {
  return OpenAt(AT_FDCWD, path, flags, 0);
}
VCAM_EXPORT int __openat_2(int dirfd, const char* path, int flags) {
  return OpenAt(dirfd, path, flags, 0);
}
VCAM_EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
  return OpenAt(dirfd, path, flags, 0);
}

static FILE* FopenImpl(const char* path, const char* mode,
                       FILE* (*real)(const char*, const char*)) {
  int fd = OpenSysfs(path);
  if (fd == -2) return real(path, mode);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "r");
  if (!f) Real().close(fd);
  return f;
}

VCAM_EXPORT FILE* fopen(const char* path, const char* mode) {
  return FopenImpl(path, mode, Real().fopen);
}

VCAM_EXPORT FILE* fopen64(const char* path, const char* mode) {
  return FopenImpl(path, mode, Real().fopen64);
}

VCAM_EXPORT int close(int fd) {
  return Hub::HasFds() ? Hub::Get().Close(fd) : Real().close(fd);
}

VCAM_EXPORT int dup(int fd) {
  if (!Hub::HasFds()) return Real().dup(fd);
  return Hub::Get().Dup(fd, -1, [&] { return Real().dup(fd); });
}

VCAM_EXPORT int dup2(int fd, int newfd) {
  if (!Hub::HasFds()) return Real().dup2(fd, newfd);
  return Hub::Get().Dup(fd, newfd, [&] { return Real().dup2(fd, newfd); });
}

VCAM_EXPORT int dup3(int fd, int newfd, int flags) {
  if (!Hub::HasFds()) return Real().dup3(fd, newfd, flags);
  return Hub::Get().Dup(fd, newfd, [&] { return Real().dup3(fd, newfd, flags); });
}

static int FcntlImpl(int fd, int cmd, void* arg) {
  if (Hub::HasFds()) {
    if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)
      return Hub::Get().Dup(fd, -1, [&] { return Real().fcntl(fd, cmd, arg); });
    bool handled;
    int r = Hub::Get().Fcntl(fd, cmd, arg, &handled);
    if (handled) return r;
  }
  return Real().fcntl(fd, cmd, arg);
}

VCAM_EXPORT int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return FcntlImpl(fd, cmd, arg);
}

VCAM_EXPORT int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return FcntlImpl(fd, cmd, arg);
}

// ---- device I/O ----

VCAM_EXPORT int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (Hub::HasFds() && Hub::Get().Owns(fd)) return Hub::Get().Ioctl(fd, request, arg);
  return Real().ioctl(fd, request, arg);
}

VCAM_EXPORT ssize_t read(int fd, void* buf, size_t count) {
  if (Hub::HasFds() && Hub::Get().Owns(fd)) {
    errno = EINVAL;  // no read() I/O, streaming only
    return -1;
  }
  return Real().read(fd, buf, count);
}

VCAM_EXPORT void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
  if (fd >= 0 && Hub::HasFds()) {
    bool handled;
    void* p = Hub::Get().Mmap(fd, addr, len, prot, flags, offset, &handled);
    if (handled) return p;
  }
  return Real().mmap(addr, len, prot, flags, fd, offset);
}

VCAM_EXPORT void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off64_t offset) {
  return mmap(addr, len, prot, flags, fd, offset);
}

VCAM_EXPORT int munmap(void* addr, size_t len) {
  if (Hub::HasMaps()) Hub::Get().Unmapped(addr);
  return Real().munmap(addr, len);
}

VCAM_EXPORT int poll(pollfd* fds, nfds_t n, int timeout) {
  if (!Hub::HasFds()) return Real().poll(fds, n, timeout);
  return Hub::Get().Poll(
      fds, n, [&](pollfd* p, nfds_t k, bool now) { return Real().poll(p, k, now ? 0 : timeout); });
}

VCAM_EXPORT int ppoll(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask) {
  if (!Hub::HasFds()) return Real().ppoll(fds, n, timeout, mask);
  return Hub::Get().Poll(fds, n, [&](pollfd* p, nfds_t k, bool now) {
    const timespec zero{0, 0};
    return Real().ppoll(p, k, now ? &zero : timeout, mask);
  });
}

namespace {

// select and pselect on virtual descriptors: the sets become a poll (so an
// exception set sees pending events, as with the kernel's POLLPRI).
bool AnyVirtual(int nfds, fd_set* r, fd_set* w, fd_set* e) {
  if (!Hub::HasFds()) return false;
  for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd)
    if (((r && FD_ISSET(fd, r)) || (w && FD_ISSET(fd, w)) || (e && FD_ISSET(fd, e))) &&
        Hub::Get().Owns(fd))
      return true;
  return false;
}

int SelectByPoll(int nfds, fd_set* r, fd_set* w, fd_set* e, const timespec* timeout,
                 const sigset_t* mask) {
  std::vector<pollfd> fds;
  for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd) {
    short events = 0;
    if (r && FD_ISSET(fd, r)) events |= POLLIN;
    if (w && FD_ISSET(fd, w)) events |= POLLOUT;
    if (e && FD_ISSET(fd, e)) events |= POLLPRI;
    if (events) fds.push_back({fd, events, 0});
  }
  const int rc = Hub::Get().Poll(fds.data(), fds.size(), [&](pollfd* p, nfds_t k, bool now) {
    const timespec zero{0, 0};
    return Real().ppoll(p, k, now ? &zero : timeout, mask);
  });
  if (rc < 0) return rc;
  if (r) FD_ZERO(r);
  if (w) FD_ZERO(w);
  if (e) FD_ZERO(e);
  int count = 0;
  for (const pollfd& p : fds) {
    if (r && (p.events & POLLIN) && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
      FD_SET(p.fd, r);
      ++count;
    }
    if (w && (p.events & POLLOUT) && (p.revents & (POLLOUT | POLLERR))) {
      FD_SET(p.fd, w);
      ++count;
    }
    if (e && (p.events & POLLPRI) && (p.revents & POLLPRI)) {
      FD_SET(p.fd, e);
      ++count;
    }
  }
  return count;
}

}  // namespace

VCAM_EXPORT int select(int nfds, fd_set* r, fd_set* w, fd_set* e, timeval* tv) {
  if (!AnyVirtual(nfds, r, w, e)) return Real().select(nfds, r, w, e, tv);
  timespec ts{};
  if (tv) ts = {tv->tv_sec, tv->tv_usec * 1000};
  return SelectByPoll(nfds, r, w, e, tv ? &ts : nullptr, nullptr);
}

VCAM_EXPORT int pselect(int nfds, fd_set* r, fd_set* w, fd_set* e, const timespec* timeout,
                        const sigset_t* mask) {
  if (!AnyVirtual(nfds, r, w, e)) return Real().pselect(nfds, r, w, e, timeout, mask);
  return SelectByPoll(nfds, r, w, e, timeout, mask);
}

VCAM_EXPORT int __poll_chk(pollfd* fds, nfds_t n, int timeout, size_t) {
  return poll(fds, n, timeout);
}

VCAM_EXPORT int __ppoll_chk(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask,
                            size_t) {
  return ppoll(fds, n, timeout, mask);
}

// ---- file status ----

VCAM_EXPORT int stat(const char* path, struct stat* st) {
  int r = StatPath(path, st);
  return r >= 0 ? StatResult(r) : Real().stat(path, st);
}

VCAM_EXPORT int lstat(const char* path, struct stat* st) {
  int r = StatPath(path, st);
  return r >= 0 ? StatResult(r) : Real().lstat(path, st);
}

VCAM_EXPORT int fstat(int fd, struct stat* st) {
  if (Hub::HasFds() && Hub::Get().Fstat(fd, st)) return 0;
  return Real().fstat(fd, st);
}

VCAM_EXPORT int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  if ((flags & AT_EMPTY_PATH) && EmptyPath(path) && Hub::HasFds() && Hub::Get().Fstat(dirfd, st))
    return 0;
  int r = StatPath(path, st);
  return r >= 0 ? StatResult(r) : Real().fstatat(dirfd, path, st, flags);
}

VCAM_EXPORT int stat64(const char* path, struct stat64* st) {
  return stat(path, reinterpret_cast<struct stat*>(st));
}
VCAM_EXPORT int lstat64(const char* path, struct stat64* st) {
  return lstat(path, reinterpret_cast<struct stat*>(st));
}
VCAM_EXPORT int fstat64(int fd, struct stat64* st) {
  return fstat(fd, reinterpret_cast<struct stat*>(st));
}
VCAM_EXPORT int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  return fstatat(dirfd, path, reinterpret_cast<struct stat*>(st), flags);
}

// Entry points of programs built against older C libraries.
VCAM_EXPORT int __xstat(int ver, const char* path, struct stat* st) {
  int r = StatPath(path, st);
  return r >= 0 ? StatResult(r) : Real().xstat(ver, path, st);
}
VCAM_EXPORT int __lxstat(int ver, const char* path, struct stat* st) {
  int r = StatPath(path, st);
  return r >= 0 ? StatResult(r) : Real().lxstat(ver, path, st);
}
VCAM_EXPORT int __fxstat(int ver, int fd, struct stat* st) {
  if (Hub::HasFds() && Hub::Get().Fstat(fd, st)) return 0;
  return Real().fxstat(ver, fd, st);
}
VCAM_EXPORT int __xstat64(int ver, const char* path, struct stat64* st) {
  return __xstat(ver, path, reinterpret_cast<struct stat*>(st));
}
VCAM_EXPORT int __lxstat64(int ver, const char* path, struct stat64* st) {
  return __lxstat(ver, path, reinterpret_cast<struct stat*>(st));
}
VCAM_EXPORT int __fxstat64(int ver, int fd, struct stat64* st) {
  return __fxstat(ver, fd, reinterpret_cast<struct stat*>(st));
}

VCAM_EXPORT int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* sx) {
  struct stat st;
  if ((flags & AT_EMPTY_PATH) && EmptyPath(path) && Hub::HasFds() && Hub::Get().Fstat(dirfd, &st)) {
    FillStatx(st, sx);
    return 0;
  }
  int r = StatPath(path, &st);
  if (r < 0) return Real().statx(dirfd, path, flags, mask, sx);
  if (r == 1) FillStatx(st, sx);
  return StatResult(r);
}

VCAM_EXPORT int access(const char* path, int mode) {
  struct stat st;
  int r = StatPath(path, &st);
  return r >= 0 ? StatResult(r) : Real().access(path, mode);
}

VCAM_EXPORT int faccessat(int dirfd, const char* path, int mode, int flags) {
  struct stat st;
  int r = StatPath(path, &st);
  return r >= 0 ? StatResult(r) : Real().faccessat(dirfd, path, mode, flags);
}

// Virtual nodes carry no extended attributes.
static int NoXattr(const char* path, bool list, bool* handled) {
  struct stat st;
  int r = StatPath(path, &st);
  *handled = r >= 0;
  if (r == 1 && !list) errno = ENODATA;
  return r == 1 ? (list ? 0 : -1) : -1;
}

VCAM_EXPORT ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
  bool handled;
  int r = NoXattr(path, false, &handled);
  return handled ? r : Real().getxattr(path, name, value, size);
}

VCAM_EXPORT ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) {
  bool handled;
  int r = NoXattr(path, false, &handled);
  return handled ? r : Real().lgetxattr(path, name, value, size);
}

VCAM_EXPORT ssize_t listxattr(const char* path, char* list, size_t size) {
  bool handled;
  int r = NoXattr(path, true, &handled);
  return handled ? r : Real().listxattr(path, list, size);
}

VCAM_EXPORT ssize_t llistxattr(const char* path, char* list, size_t size) {
  bool handled;
  int r = NoXattr(path, true, &handled);
  return handled ? r : Real().llistxattr(path, list, size);
}

// ---- listing /dev ----

VCAM_EXPORT DIR* opendir(const char* path) {
  DIR* d = Real().opendir(path);
  if (!d || EmptyPath(path) || (std::strcmp(path, "/dev") != 0 && std::strcmp(path, "/dev/") != 0))
    return d;
  DirExtra extra;
  for (int node : Hub::Get().PresentNodes()) extra.names.push_back("video" + std::to_string(node));
  std::lock_guard lk(dirs_mu);
  if (!dirs) dirs = new std::unordered_map<DIR*, DirExtra>();
  (*dirs)[d] = std::move(extra);
  dir_count.fetch_add(1, std::memory_order_release);
  return d;
}

VCAM_EXPORT dirent* readdir(DIR* d) {
  bool handled;
  dirent64* e = ReadDir(d, &handled);
  return handled ? reinterpret_cast<dirent*>(e) : Real().readdir(d);
}

VCAM_EXPORT dirent64* readdir64(DIR* d) {
  bool handled;
  dirent64* e = ReadDir(d, &handled);
  return handled ? e : Real().readdir64(d);
}

VCAM_EXPORT void rewinddir(DIR* d) {
  if (dir_count.load(std::memory_order_acquire) > 0) {
    std::lock_guard lk(dirs_mu);
    auto it = dirs->find(d);
    if (it != dirs->end()) it->second.next = 0;
  }
  Real().rewinddir(d);
}

VCAM_EXPORT int closedir(DIR* d) {
  if (dir_count.load(std::memory_order_acquire) > 0) {
    std::lock_guard lk(dirs_mu);
    if (dirs->erase(d)) dir_count.fetch_sub(1, std::memory_order_release);
  }
  return Real().closedir(d);
}

// ---- for tests ----

VCAM_EXPORT int vistrel_virtualcam_reload(void) {
  return Hub::Get().Reload();
}
