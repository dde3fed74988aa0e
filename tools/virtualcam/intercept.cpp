// The C library entry points this library replaces for descriptors: opening
// (device nodes and the sysfs files that describe them), closing, duplicating,
// fcntl, ioctl, read, mmap and munmap, poll and select, and the test hook.
// Calls that do not concern a virtual camera go straight on to the C library.
// File status and /dev listings are in intercept_files.cpp.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <unistd.h>
#include <cstring>

#include <string>
#include <vector>

#include "hub.h"
#include "libc.h"

using vcam::Hub;
using vcam::Real;

namespace {

// The mode argument exists only when a file may be created. O_TMPFILE includes the O_DIRECTORY
// bit, so all its bits are compared: testing for any of them would make a plain O_DIRECTORY open
// read an argument that was not passed.
mode_t ModeArg(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
}

// A read-only file with the given contents, or -1.
int TextFile(const std::string& text) {
  // A memory file is a real kernel descriptor, so reading, seeking and closing it need no help
  // from the hub.
  int fd = memfd_create("vistrel-virtualcam-sysfs", MFD_CLOEXEC);
  if (fd < 0) return -1;
  // A short write counts as failure. The seek is needed because writing leaves the offset at the
  // end, where the caller's first read would find nothing.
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
  bool absent = false;
  // Three results are kept apart: -2 sends the caller on to the C library, -1 is a final failure
  // with errno set, and anything else is an open descriptor. The prefix test spares other paths
  // the hub look-up.
  if (!path || std::strncmp(path, "/sys/", 5) != 0) return -2;
  if (!Hub::Get().SysfsText(path, &text, &absent)) {
    // |absent| separates a path that must look missing (ENOENT) from one the hub has no say in
    // (-2).
    if (!absent) return -2;
    errno = ENOENT;
    return -1;
  }
  return TextFile(text);
}

// A virtual node only for absolute paths (relative ones never name /dev/videoN here).
int OpenAt(int dirfd, const char* path, int flags, mode_t mode) {
  // Device nodes are tried first, then sysfs files, then the C library. From the hub, too, -2
  // means to go on, while -1 is returned to the caller as a failed open.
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

}  // namespace

// ---- opening and closing ----

VCAM_EXPORT int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  // The mode has to be fetched here, in the variadic function itself; OpenAt takes it as a plain
  // value, 0 when the flags call for none.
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

// Fortified builds call this form and its three siblings when no mode was passed, hence the fixed
// 0.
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
  // Only sysfs files are looked up here. |real| is the function behind the name the caller used,
  // so other paths keep the fopen or fopen64 behaviour.
  int fd = OpenSysfs(path);
  if (fd == -2) return real(path, mode);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "r");
  // On success the stream owns the descriptor and fclose closes it; when fdopen fails it is still
  // ours and would leak.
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
  // HasFds is asked before Hub::Get, so a process without virtual descriptors goes straight to the
  // C library. Once there is one, every close passes through the hub, foreign descriptors
  // included.
  return Hub::HasFds() ? Hub::Get().Close(fd) : Real().close(fd);
}

VCAM_EXPORT int dup(int fd) {
  if (!Hub::HasFds()) return Real().dup(fd);
  // The hub gets the real call as a function and makes the copy itself, so copying and bookkeeping
  // stay in one place. The -1 says that no target number was named.
  return Hub::Get().Dup(fd, -1, [&] { return Real().dup(fd); });
}

VCAM_EXPORT int dup2(int fd, int newfd) {
  if (!Hub::HasFds()) return Real().dup2(fd, newfd);
  // |newfd| is passed along because dup2 silently closes whatever was open there, which may be a
  // virtual descriptor.
  return Hub::Get().Dup(fd, newfd, [&] { return Real().dup2(fd, newfd); });
}

VCAM_EXPORT int dup3(int fd, int newfd, int flags) {
  if (!Hub::HasFds()) return Real().dup3(fd, newfd, flags);
  return Hub::Get().Dup(fd, newfd, [&] { return Real().dup3(fd, newfd, flags); });
}

static int FcntlImpl(int fd, int cmd, void* arg) {
  if (Hub::HasFds()) {
    // These two commands create a descriptor, so they take the same way as dup. Their argument is
    // only the lowest number allowed, not the number that results, hence -1 for the target.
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
  // Read as a pointer whatever the command is, and passed on unchanged; FcntlImpl does not
  // interpret it.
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
  // Hub::Ioctl looks the descriptor up again under its lock, so one closed by another thread after
  // Owns gives EBADF.
  if (Hub::HasFds() && Hub::Get().Owns(fd)) return Hub::Get().Ioctl(fd, request, arg);
  return Real().ioctl(fd, request, arg);
}

VCAM_EXPORT ssize_t read(int fd, void* buf, size_t count) {
  // This agrees with FillCapability, which reports V4L2_CAP_STREAMING but not V4L2_CAP_READWRITE.
  if (Hub::HasFds() && Hub::Get().Owns(fd)) {
    errno = EINVAL;  // no read() I/O, streaming only
    return -1;
  }
  return Real().read(fd, buf, count);
}

VCAM_EXPORT void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
  // Anonymous mappings usually come with descriptor -1 and need no look-up.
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
  // The hub is told before the memory goes. Afterwards another thread could be given the same
  // address for a new mapping, and the late notice would hit that one.
  if (Hub::HasMaps()) Hub::Get().Unmapped(addr);
  return Real().munmap(addr, len);
}

VCAM_EXPORT int poll(pollfd* fds, nfds_t n, int timeout) {
  if (!Hub::HasFds()) return Real().poll(fds, n, timeout);
  // The hub runs the real poll through this function and says with |now| whether it may wait: a
  // timeout of 5000 becomes 0 when |now| is set.
  return Hub::Get().Poll(
      fds, n, [&](pollfd* p, nfds_t k, bool now) { return Real().poll(p, k, now ? 0 : timeout); });
}

VCAM_EXPORT int ppoll(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask) {
  if (!Hub::HasFds()) return Real().ppoll(fds, n, timeout, mask);
  return Hub::Get().Poll(fds, n, [&](pollfd* p, nfds_t k, bool now) {
    // A null timeout means to wait without end, so polling at once needs a real zero time.
    const timespec zero{0, 0};
    return Real().ppoll(p, k, now ? &zero : timeout, mask);
  });
}

namespace {

// select and pselect on virtual descriptors: the sets become a poll (so an
// exception set sees pending events, as with the kernel's POLLPRI).
bool AnyVirtual(int nfds, fd_set* r, fd_set* w, fd_set* e) {
  if (!Hub::HasFds()) return false;
  // |nfds| is one more than the highest descriptor. The FD_SETSIZE limit keeps FD_ISSET from
  // reading beyond the sets.
  for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd)
    if (((r && FD_ISSET(fd, r)) || (w && FD_ISSET(fd, w)) || (e && FD_ISSET(fd, e))) &&
        Hub::Get().Owns(fd))
      return true;
  return false;
}

int SelectByPoll(int nfds, fd_set* r, fd_set* w, fd_set* e, const timespec* timeout,
                 const sigset_t* mask) {
  // Real and virtual descriptors go into the same list, so a single wait covers both. A descriptor
  // in several sets gets one entry with combined events.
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
  // The sets are cleared only after this point, so a failed call leaves them as the caller passed
  // them.
  if (rc < 0) return rc;
  if (r) FD_ZERO(r);
  if (w) FD_ZERO(w);
  if (e) FD_ZERO(e);
  // Like select, this counts set bits and not descriptors: one that is both readable and writable
  // adds 2.
  int count = 0;
  for (const pollfd& p : fds) {
    // Poll reports POLLHUP and POLLERR unasked, so |events| is checked as well, or a descriptor
    // could appear in a set it was not in. A hang-up or error counts as readable because a read
    // would not block.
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
  // Microseconds become nanoseconds: {1, 500000} turns into {1, 500000000}. A null |tv| stays null
  // below and waits without limit.
  if (tv) ts = {tv->tv_sec, tv->tv_usec * 1000};
  return SelectByPoll(nfds, r, w, e, tv ? &ts : nullptr, nullptr);
}

VCAM_EXPORT int pselect(int nfds, fd_set* r, fd_set* w, fd_set* e, const timespec* timeout,
                        const sigset_t* mask) {
  if (!AnyVirtual(nfds, r, w, e)) return Real().pselect(nfds, r, w, e, timeout, mask);
  return SelectByPoll(nfds, r, w, e, timeout, mask);
}

VCAM_EXPORT int __poll_chk(pollfd* fds, nfds_t n, int timeout, size_t) {
  // Goes through the poll defined above, so fortified programs see virtual descriptors too.
  return poll(fds, n, timeout);
}

VCAM_EXPORT int __ppoll_chk(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask,
                            size_t) {
  return ppoll(fds, n, timeout, mask);
}

// ---- for tests ----

VCAM_EXPORT int vistrel_virtualcam_reload(void) {
  return Hub::Get().Reload();
}
