/*
 * Maps drive-letter paths to folders under a per-user data directory. MapPath returns other paths
 * unchanged; for a drive path it takes the root from DriveRoot, creates the drive's folder if it
 * is missing, and appends the cleaned-up remainder.
 */
#include "paths.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace sys {
namespace {

// Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". Searching from pos + 1 skips the
// leading slash.
void makeDirs(const std::string& path, mode_t mode) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    ::mkdir(partial.c_str(), mode);  // an existing folder is fine
  }
}

}  // namespace

bool HasDriveLetter(const std::string& path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

std::string DriveRoot() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  // A relative or empty XDG_DATA_HOME is ignored.
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.local/share";
  }
  return base + "/vistrel";
}

std::string MapPath(const std::string& path) {
  if (!HasDriveLetter(path)) return path;
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
  const std::string root = DriveRoot();
  const std::string drive = root + "/drive_" + letter;
  struct stat st{};
  if (::stat(drive.c_str(), &st) != 0) {
    makeDirs(root, 0700);
    ::mkdir(drive.c_str(), 0700);
  }

  std::vector<std::string> parts;
  std::string part;
  // Starts after the colon, and runs one step past the end with a made-up slash so that the last
  // part is stored too.
  for (size_t i = 2; i <= path.size(); ++i) {
    const char c = i < path.size() ? path[i] : '/';
    if (c == '/' || c == '\\') {
      if (part == "..") {
        // At the drive's root ".." does nothing: "C:\a\..\..\b" ends as drive_c/b.
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      part.clear();
    } else {
      part += c;
    }
  }
  std::string out = drive;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

}  // namespace sys
