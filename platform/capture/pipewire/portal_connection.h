// The camera portal's PipeWire connection, one per process: asked of the
// portal the first time the cameras are listed in a sandbox and kept, so the
// listing and every stream of the run go through the one PipeWire client the
// portal made (one call to the portal, one grant by the session manager). It
// is one thread loop, context and core that streams share (PipeWireStream).
// A connection the daemon closed (it ended or restarted) is replaced by a new
// one at the next look; one still in use stays until its last user lets go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "pipewire_nodes.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;

namespace capture {

class PortalConnection {
 public:
  // The process's connection, asked of the portal when there is none or the
  // one there was broke. Null (errno as OpenCameraPortalRemote sets it) when
  // the portal gives none.
  static std::shared_ptr<PortalConnection> Get();
  // Lets go of the process's connection (tests start new sessions).
  static void Drop();

  ~PortalConnection();
  PortalConnection(const PortalConnection&) = delete;
  PortalConnection& operator=(const PortalConnection&) = delete;

  // The camera nodes the connection shows, after one round trip (at most
  // |timeoutMs|), in ListPipeWireCameras's order. The first listing also
  // waits a moment for the session manager's grant: the connection shows
  // nothing until it comes.
  PipeWireReach List(std::vector<PipeWireCamera>* cameras, int timeoutMs = 1000);

  // For streams on the connection: its loop (lock it to use the core) and core.
  pw_thread_loop* loop() const { return loop_; }
  pw_core* core() const { return core_; }
  // The daemon closed the connection.
  bool broken() const { return broken_; }

 private:
  friend struct PortalConnectionEvents;
  PortalConnection() = default;
  bool Connect(int fd);

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  struct Hooks;
  std::unique_ptr<Hooks> hooks_;
  // Under the loop's lock: the camera nodes shown now, and a listing's state.
  std::vector<PipeWireCamera> nodes_;
  int syncSeq_ = -1;
  bool synced_ = false;
  bool arrived_ = false;  // a camera node came since the listing began
  bool granted_ = false;  // a listing waited for the grant
  std::atomic<bool> broken_{false};
};

}  // namespace capture
