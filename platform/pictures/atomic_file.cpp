// Replacing a file in one step through a temporary file and a rename.
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sys {

namespace {

bool writeAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An existing target that may be replaced: a file the user may write.
// Answers false with errno set when it may not.
bool checkTarget(const std::string& path, struct stat* st, bool* exists) {
  *exists = ::stat(path.c_str(), st) == 0;
  if (!*exists) return true;
  if (S_ISDIR(st->st_mode)) {
    errno = EISDIR;
    return false;
  }
  // A file the user may not write stays as it is, even if its folder would
  // allow replacing it (root bypasses permission checks, so test the bits).
  if (::access(path.c_str(), W_OK) != 0 || (st->st_mode & 0222) == 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

// Writes through a temporary file beside |path|. |tmpFailed| tells the caller
// that not even the temporary file could be made.
bool replaceByRename(const std::string& path, const void* data, std::size_t size, bool durable,
                     bool* tmpFailed) {
  *tmpFailed = false;
  struct stat st {};
  bool exists = false;
  if (!checkTarget(path, &st, &exists)) return false;

  const auto slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmpl = folderOf(path) + "/." + base + ".XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    *tmpFailed = true;
    return false;
  }

  mode_t mode;
  if (exists) {
    // Owner and group first: changing them may clear the set-id bits that
    // the mode then restores. Only root may give a file away; a user may
    // still keep the group when they belong to it.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
      if (::fchown(fd, st.st_uid, st.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    }
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok = ::fchmod(fd, mode) == 0;
  if (ok) ok = writeAll(fd, data, size);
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

// Writes into the existing file itself, as a plain open for writing would.
bool writeInPlace(const std::string& path, const void* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = writeAll(fd, data, size) && ::fsync(fd) == 0;
  const int err = errno;
  if (::close(fd) != 0) ok = false;
  if (!ok && errno == 0) errno = err;
  return ok;
}

}  // namespace

bool WriteFileAtomic(const std::string& path, const void* data, std::size_t size, bool durable) {
  bool tmpFailed = false;
  return replaceByRename(path, data, size, durable, &tmpFailed);
}

bool ResolveFinalLinks(const std::string& path, std::string* resolved) {
  std::string current = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *resolved = current;
      return true;
    }
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) >= target.size()) {
      // The link changed under us; read it again with more room.
      continue;
    }
    target.resize(static_cast<std::size_t>(n));
    if (target.empty()) {
      errno = ENOENT;
      return false;
    }
    current = target.front() == '/' ? target : folderOf(current) + "/" + target;
  }
  errno = ELOOP;
  return false;
}

bool SaveUserFile(const std::string& path, const void* data, std::size_t size) {
  std::string target;
  if (!ResolveFinalLinks(path, &target)) return false;
  bool tmpFailed = false;
  if (replaceByRename(target, data, size, true, &tmpFailed)) return true;
  if (!tmpFailed || (errno != EACCES && errno != EPERM)) return false;
  // The folder takes no new file. An existing file the user may write is
  // written in place; a new one cannot be made there at all.
  const int err = errno;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = err;
    return false;
  }
  return writeInPlace(target, data, size);
}

}  // namespace sys
