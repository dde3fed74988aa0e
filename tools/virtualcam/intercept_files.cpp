// The C library entry points this library replaces for paths: the stat
// family, access, extended attributes (a virtual node has none), the device
// link in a virtual node's sysfs folder and listings of /dev, which show the
// present virtual nodes. Calls that do not concern a
// virtual camera go straight on to the C library.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "hub.h"
#include "libc.h"

using vcam::Hub;
using vcam::Real;

namespace {

// The functions with 64 in their names cast their pointers to the plain types. On a platform where
// the layouts differ in size the build stops here instead of filling structures wrongly.
static_assert(sizeof(struct stat) == sizeof(struct stat64), "stat64 must match stat");
static_assert(sizeof(dirent) == sizeof(dirent64), "dirent64 must match dirent");

// 1: filled, 0: failed with errno set, -1: not ours.
int StatPath(const char* path, struct stat* st) {
  // Being ours takes two steps: the path must name a node number, and the hub must not disown that
  // number (negative state). State 0 is a node that has to look missing, so a real device of that
  // name stays hidden behind ENOENT.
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
  // Turns StatPath's 1 and 0 into the C convention of 0 and -1. Callers must deal with -1 (not
  // ours) first, since it would look like a failure here.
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
// Guards |dirs| and the DirExtra values in it.
std::mutex dirs_mu;
// Created by the first listing of /dev and never deleted, so it is still usable by calls made
// while the process is shutting down.
std::unordered_map<DIR*, DirExtra>* dirs = nullptr;
// The number of listings being tracked, readable without the lock. A value above 0 also means that
// |dirs| has been created, because opendir raises it last.
std::atomic<int> dir_count{0};

// Null with |handled| set is the end of the listing or an error of the real one; null with it
// unset means the caller should use the C library.
dirent64* ReadDir(DIR* d, bool* handled) {
  *handled = false;
  // Most programs' listings are not of /dev, so this avoids the lock while none is tracked.
  if (dir_count.load(std::memory_order_acquire) == 0) return nullptr;
  std::lock_guard lk(dirs_mu);
  auto it = dirs->find(d);
  if (it == dirs->end()) return nullptr;
  *handled = true;
  DirExtra& extra = it->second;
  // Real entries come first. One with the name of a virtual node is skipped, or the listing would
  // show video0 twice when both a real and a virtual one exist.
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
  // |next| has already moved on, so the first virtual entry gets 0x7601 and the second 0x7602:
  // distinct and never 0, which some programs take for a deleted entry.
  extra.entry.d_ino = 0x7600 + extra.next;
  extra.entry.d_reclen = sizeof(extra.entry);
  extra.entry.d_type = DT_CHR;
  // The copy stops one byte short of the array, and the clearing above supplies the terminating
  // zero.
  std::strncpy(extra.entry.d_name, name.c_str(), sizeof(extra.entry.d_name) - 1);
  // The pointer outlives the lock. That works because unordered_map does not move its elements
  // when it grows; it stays good until the next virtual entry of this listing or its closedir.
  return &extra.entry;
}

void FillStatx(const struct stat& st, struct statx* sx) {
  std::memset(sx, 0, sizeof(*sx));
  sx->stx_mask = STATX_BASIC_STATS;
  sx->stx_blksize = st.st_blksize;
  sx->stx_nlink = st.st_nlink;
  sx->stx_mode = st.st_mode;
  sx->stx_ino = st.st_ino;
  // statx carries device numbers as separate major and minor parts, so both packed numbers are
  // taken apart.
  sx->stx_rdev_major = major(st.st_rdev);
  sx->stx_rdev_minor = minor(st.st_rdev);
  sx->stx_dev_major = major(st.st_dev);
  sx->stx_dev_minor = minor(st.st_dev);
}

}  // namespace

// ---- file status ----

VCAM_EXPORT int stat(const char* path, struct stat* st) {
  // The path functions below share this pattern: a result of 0 or more is final, and only -1
  // reaches the C library.
  int r = StatPath(path, st);
  return r >= 0 ? StatResult(r) : Real().stat(path, st);
}

VCAM_EXPORT int lstat(const char* path, struct stat* st) {
  int r = StatPath(path, st);
  return r >= 0 ? StatResult(r) : Real().lstat(path, st);
}

VCAM_EXPORT int fstat(int fd, struct stat* st) {
  // A false result covers descriptors that are not virtual, and the real call then answers.
  if (Hub::HasFds() && Hub::Get().Fstat(fd, st)) return 0;
  return Real().fstat(fd, st);
}

VCAM_EXPORT int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  // With AT_EMPTY_PATH and an empty path the call is about |dirfd| itself, so it is answered like
  // fstat. This comes before StatPath, which only knows names.
  if ((flags & AT_EMPTY_PATH) && EmptyPath(path) && Hub::HasFds() && Hub::Get().Fstat(dirfd, st))
    return 0;
  int r = StatPath(path, st);
  return r >= 0 ? StatResult(r) : Real().fstatat(dirfd, path, st, flags);
}

VCAM_EXPORT int stat64(const char* path, struct stat64* st) {
  // Calls the replacement above rather than the C library, so the virtual check exists once.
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
  // |ver| names the structure layout the caller was built for. It matters only to the real call;
  // virtual nodes are filled in the one layout known here.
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
  // The hub fills an ordinary stat structure, which is then translated, so statx and stat agree
  // about a node.
  struct stat st;
  if ((flags & AT_EMPTY_PATH) && EmptyPath(path) && Hub::HasFds() && Hub::Get().Fstat(dirfd, &st)) {
    FillStatx(st, sx);
    return 0;
  }
  int r = StatPath(path, &st);
  if (r < 0) return Real().statx(dirfd, path, flags, mask, sx);
  // For a missing node (0) |st| was never filled, so |sx| is left alone.
  if (r == 1) FillStatx(st, sx);
  return StatResult(r);
}

VCAM_EXPORT int access(const char* path, int mode) {
  struct stat st;
  // The structure is filled only to learn whether the node is present; a missing one gives -1 with
  // ENOENT.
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
  // A present node answers -1 with ENODATA when one attribute is asked for, and 0, an empty list,
  // when all are. For a missing node StatPath has already set ENOENT, which must not be
  // overwritten.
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

// ---- sysfs links ----

// The device link of a virtual node's sysfs folder: 1 filled (length in *n),
// 0 failed with errno set, -1 not ours.
static int SysfsLink(const char* path, char* buffer, size_t size, ssize_t* n) {
  std::string target;
  bool absent = false;
  if (EmptyPath(path) || std::strncmp(path, "/sys/", 5) != 0) return -1;
  // As in opening sysfs files, |absent| tells a link that must look missing from a path that is
  // not ours.
  if (!Hub::Get().SysfsLink(path, &target, &absent)) {
    if (!absent) return -1;
    errno = ENOENT;
    return 0;
  }
  // As the kernel: the target cut to the buffer, without a terminating zero.
  *n = static_cast<ssize_t>(std::min(size, target.size()));
  std::memcpy(buffer, target.data(), static_cast<size_t>(*n));
  return 1;
}

VCAM_EXPORT ssize_t readlink(const char* path, char* buffer, size_t size) {
  ssize_t n = -1;
  int r = SysfsLink(path, buffer, size, &n);
  // |n| is valid only for 1. For 0 the result is -1 with the errno set by SysfsLink.
  return r < 0 ? Real().readlink(path, buffer, size) : r == 1 ? n : -1;
}

VCAM_EXPORT ssize_t readlinkat(int dirfd, const char* path, char* buffer, size_t size) {
  ssize_t n = -1;
  int r = SysfsLink(path, buffer, size, &n);
  return r < 0 ? Real().readlinkat(dirfd, path, buffer, size) : r == 1 ? n : -1;
}

// The fortified forms a build with _FORTIFY_SOURCE calls.
VCAM_EXPORT ssize_t __readlink_chk(const char* path, char* buffer, size_t size, size_t) {
  return readlink(path, buffer, size);
}
VCAM_EXPORT ssize_t __readlinkat_chk(int dirfd, const char* path, char* buffer, size_t size,
                                     size_t) {
  return readlinkat(dirfd, path, buffer, size);
}

// ---- listing /dev ----

VCAM_EXPORT DIR* opendir(const char* path) {
  // The real directory is opened first, so its errors reach the caller unchanged and the stream is
  // a genuine one.
  DIR* d = Real().opendir(path);
  if (!d || EmptyPath(path) || (std::strcmp(path, "/dev") != 0 && std::strcmp(path, "/dev/") != 0))
    return d;
  DirExtra extra;
  // The names are gathered before dirs_mu is taken, so the hub is not called with that lock held.
  for (int node : Hub::Get().PresentNodes()) extra.names.push_back("video" + std::to_string(node));
  std::lock_guard lk(dirs_mu);
  if (!dirs) dirs = new std::unordered_map<DIR*, DirExtra>();
  (*dirs)[d] = std::move(extra);
  // Raised after the entry is in place; the release order pairs with the acquiring loads
  // elsewhere, so whoever sees the count also sees |dirs|.
  dir_count.fetch_add(1, std::memory_order_release);
  return d;
}

VCAM_EXPORT dirent* readdir(DIR* d) {
  bool handled;
  // The d_name of the result is the same for both entry types, which the size check at the top of
  // the file backs.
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
    // Virtual entries are handed out again after a rewind. The names stay those collected at
    // opendir.
    if (it != dirs->end()) it->second.next = 0;
  }
  Real().rewinddir(d);
}

VCAM_EXPORT int closedir(DIR* d) {
  if (dir_count.load(std::memory_order_acquire) > 0) {
    std::lock_guard lk(dirs_mu);
    // The entry is removed before the real close. Once closed, the same DIR address may be given
    // to another thread's opendir, and erasing late would remove that listing's entry.
    if (dirs->erase(d)) dir_count.fetch_sub(1, std::memory_order_release);
  }
  return Real().closedir(d);
}
