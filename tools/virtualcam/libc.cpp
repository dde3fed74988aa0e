/*
 * Finds the C library's own functions by name and keeps them in one table, so that the
 * replacements can pass calls on without calling themselves. The first call of Real runs Load,
 * which resolves the names one by one; later calls return the same table.
 */
#include "libc.h"

#include <dlfcn.h>

namespace vcam {
namespace {

template <typename T>
void Resolve(T*& fn, const char* name) {
  // RTLD_NEXT searches only the libraries loaded after this one, which skips our own replacement.
  // A name not found leaves a null pointer.
  fn = reinterpret_cast<T*>(dlsym(RTLD_NEXT, name));
}

Libc Load() {
  Libc l{};
  Resolve(l.open, "open");
  Resolve(l.openat, "openat");
  Resolve(l.close, "close");
  Resolve(l.dup, "dup");
  Resolve(l.dup2, "dup2");
  Resolve(l.dup3, "dup3");
  Resolve(l.fcntl, "fcntl");
  Resolve(l.ioctl, "ioctl");
  Resolve(l.mmap, "mmap");
  Resolve(l.munmap, "munmap");
  Resolve(l.read, "read");
  Resolve(l.poll, "poll");
  Resolve(l.ppoll, "ppoll");
  Resolve(l.select, "select");
  Resolve(l.pselect, "pselect");
  Resolve(l.stat, "stat");
  Resolve(l.lstat, "lstat");
  Resolve(l.fstat, "fstat");
  Resolve(l.fstatat, "fstatat");
  Resolve(l.xstat, "__xstat");
  Resolve(l.lxstat, "__lxstat");
  Resolve(l.fxstat, "__fxstat");
  Resolve(l.statx, "statx");
  Resolve(l.access, "access");
  Resolve(l.faccessat, "faccessat");
  Resolve(l.opendir, "opendir");
  Resolve(l.readdir, "readdir");
  Resolve(l.readdir64, "readdir64");
  Resolve(l.closedir, "closedir");
  Resolve(l.rewinddir, "rewinddir");
  Resolve(l.fopen, "fopen");
  Resolve(l.getxattr, "getxattr");
  Resolve(l.lgetxattr, "lgetxattr");
  Resolve(l.listxattr, "listxattr");
  Resolve(l.llistxattr, "llistxattr");
  Resolve(l.fopen64, "fopen64");
  Resolve(l.readlink, "readlink");
  Resolve(l.readlinkat, "readlinkat");
  return l;
}

}  // namespace

const Libc& Real() {
  // C++ runs this initialisation once even when several threads arrive together.
  static const Libc libc = Load();
  return libc;
}

}  // namespace vcam
