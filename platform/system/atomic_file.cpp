#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sys {

bool WriteFileAtomic(const std::string& path, const void* data, std::size_t size,
                     bool durable) {
  struct stat st{};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    // A file the user may not write stays as it is, even if its folder would
    // allow replacing it (root bypasses permission checks, so test the bits).
    if (::access(path.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0) {
      errno = EACCES;
      return false;
    }
  }

  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmpl = dir + "/." + base + ".XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;

  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok = ::fchmod(fd, mode) == 0;

  const char* p = static_cast<const char*>(data);
  std::size_t left = size;
  while (ok && left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (ok && durable && ::fsync(fd) != 0) ok = false;
  const int saved = errno;
  if (::close(fd) != 0 && ok) ok = false;
  // Without durability the old file is removed first: replacing a file by
  // rename makes some file systems (ext4) flush the new data at once, which
  // costs far more than the write itself. A reader then finds the old file,
  // no file for an instant, or the new one: never half of one.
  if (ok && !durable && exists) ::unlink(path.c_str());
  if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    const int err = errno ? errno : saved;
    ::unlink(tmpl.c_str());
    errno = err;
  }
  return ok;
}

}  // namespace sys
