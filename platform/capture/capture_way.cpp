// How cameras are reached, and whether PipeWire is among the ways.
#include "capture_way.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace capture {

CaptureWay SelectedCaptureWay(const char* sandboxMarker, bool report) {
  if (const char* way = std::getenv("VISTREL_CAPTURE"); way && *way) {
    if (std::strcmp(way, "v4l2") == 0) return CaptureWay::kV4l2;
    if (std::strcmp(way, "pipewire") == 0) return CaptureWay::kPipeWire;
    if (std::strcmp(way, "portal") == 0) return CaptureWay::kPortal;
    // Set only when the message is printed, so a call with report false leaves it for a later one;
    // a second, different unknown value stays silent.
    static bool told = false;
    if (report && !told) {
      told = true;
      std::fprintf(stderr,
                   "vistrel: VISTREL_CAPTURE=%s is not one of v4l2, pipewire, portal; ignored\n",
                   way);
    }
  }
  // Reached when the variable is unset, empty or unknown; a null marker skips the sandbox test.
  struct stat st {};
  if (sandboxMarker && ::stat(sandboxMarker, &st) == 0) return CaptureWay::kPortal;
  return CaptureWay::kAuto;
}

bool FindPipeWireSocket(SocketIdentity* found) {
  auto isSocket = [found](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    // An inode number may be used again at once; the change time tells.
    if (found)
      *found = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
    return true;
  };
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  const std::string name = remote && *remote ? remote : "pipewire-0";
  if (name[0] == '/') return isSocket(name);
  for (const char* variable : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
    const char* dir = std::getenv(variable);
    if (dir && *dir && isSocket(std::string(dir) + "/" + name)) return true;
  }
  return isSocket("/run/pipewire/" + name);
}

bool PipeWireSocketPresent() {
  return FindPipeWireSocket(nullptr);
}

bool PipeWireInReach(CaptureWay way) {
  switch (way) {
    case CaptureWay::kV4l2:
      return false;
    // No socket test here: the portal way connects through a descriptor from
    // OpenCameraPortalRemote.
    case CaptureWay::kPipeWire:
    case CaptureWay::kPortal:
      return true;
    case CaptureWay::kAuto:
      break;
  }
  return PipeWireSocketPresent();
}

}  // namespace capture
