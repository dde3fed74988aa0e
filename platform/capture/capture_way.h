// How cameras are reached: V4L2 devices, the nodes of a PipeWire daemon, or
// those the camera portal hands out; and whether PipeWire can be among them
// at all, asked without the PipeWire library.
#pragma once

#include <cstdint>

namespace capture {

// How cameras are reached. kAuto: V4L2 devices plus the camera nodes of a
// reachable PipeWire daemon; kPortal: the nodes the camera portal hands out.
enum class CaptureWay { kAuto, kV4l2, kPipeWire, kPortal };

// VISTREL_CAPTURE=v4l2|pipewire|portal forces one way; inside a sandbox
// (|sandboxMarker| exists, kSandboxMarker by default) cameras come through the
// portal; otherwise kAuto. An unknown value is reported once on standard
// error (unless |report| is false) and counts as unset.
inline constexpr const char kSandboxMarker[] = "/.flatpak-info";
CaptureWay SelectedCaptureWay(const char* sandboxMarker = kSandboxMarker, bool report = true);

// Whether there is a daemon's socket to connect to, where the library looks
// for one: $PIPEWIRE_REMOTE as a path, or that name (pipewire-0 by default)
// in $PIPEWIRE_RUNTIME_DIR, $XDG_RUNTIME_DIR, $USERPROFILE or /run/pipewire.
// Without one the library is not even set up: a machine without PipeWire
// (and without its configuration files) hears nothing of it.
bool PipeWireSocketPresent();

// The socket PipeWireSocketPresent finds, told apart from another one at the
// same path (a daemon started again makes its socket anew).
struct SocketIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t changedNs = 0;
  bool operator==(const SocketIdentity&) const = default;
};
bool FindPipeWireSocket(SocketIdentity* found);

// Whether |way| may reach PipeWire cameras: it is forced to PipeWire or the
// portal, or it takes every camera and a daemon's socket is there.
bool PipeWireInReach(CaptureWay way);

}  // namespace capture
