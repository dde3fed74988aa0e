// The C library's own functions behind the ones this library replaces.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/types.h>

// A replacement of a C library function: exported under its C name.
#define VCAM_EXPORT extern "C" __attribute__((visibility("default")))

namespace vcam {

// Each member has the exact type of the function it stands for, because Resolve casts the
// looked-up address to the member's type unchecked. A new replacement needs a member here and a
// line in Load; without that line the pointer stays null.
struct Libc {
  // Variadic like the original, so the mode is passed as an extra argument; the same holds for
  // openat, fcntl and ioctl.
  int (*open)(const char*, int, ...);
  int (*openat)(int, const char*, int, ...);
  int (*close)(int);
  int (*dup)(int);
  int (*dup2)(int, int);
  int (*dup3)(int, int, int);
  int (*fcntl)(int, int, ...);
  int (*ioctl)(int, unsigned long, ...);
  void* (*mmap)(void*, size_t, int, int, int, off_t);
  int (*munmap)(void*, size_t);
  ssize_t (*read)(int, void*, size_t);
  int (*poll)(pollfd*, nfds_t, int);
  int (*ppoll)(pollfd*, nfds_t, const timespec*, const sigset_t*);
  int (*select)(int, fd_set*, fd_set*, fd_set*, timeval*);
  int (*pselect)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*);
  // The word struct is needed: inside this type the plain name stat means the member.
  int (*stat)(const char*, struct stat*);
  int (*lstat)(const char*, struct stat*);
  int (*fstat)(int, struct stat*);
  int (*fstatat)(int, const char*, struct stat*, int);
  // This and the next two are looked up with two leading underscores. Their first argument is the
  // version of the stat structure.
  int (*xstat)(int, const char*, struct stat*);
  int (*lxstat)(int, const char*, struct stat*);
  int (*fxstat)(int, int, struct stat*);
  int (*statx)(int, const char*, int, unsigned, struct statx*);
  int (*access)(const char*, int);
  int (*faccessat)(int, const char*, int, int);
  DIR* (*opendir)(const char*);
  // Kept apart from readdir64 so that each replacement passes on to its own namesake.
  dirent* (*readdir)(DIR*);
  dirent64* (*readdir64)(DIR*);
  int (*closedir)(DIR*);
  void (*rewinddir)(DIR*);
  FILE* (*fopen)(const char*, const char*);
  ssize_t (*getxattr)(const char*, const char*, void*, size_t);
  ssize_t (*lgetxattr)(const char*, const char*, void*, size_t);
  ssize_t (*listxattr)(const char*, char*, size_t);
  ssize_t (*llistxattr)(const char*, char*, size_t);
  FILE* (*fopen64)(const char*, const char*);
  ssize_t (*readlink)(const char*, char*, size_t);
  ssize_t (*readlinkat)(int, const char*, char*, size_t);
};

// Resolved once, on first use, with dlsym(RTLD_NEXT).
const Libc& Real();

}  // namespace vcam
