// The camera portal's PipeWire connection.
#include "portal_connection.h"

#include <pipewire/pipewire.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "camera_portal.h"

namespace capture {

namespace {

// How long a new connection is given for the session manager's grant.
constexpr int kGrantWaitMs = 1500;

// A function-local static, so the slot is built on first use; both Get() and Drop() work on this
// one reference.
std::shared_ptr<PortalConnection>& Held() {
  static std::shared_ptr<PortalConnection> held;
  return held;
}

}  // namespace

// Defined here so that the header needs no PipeWire includes. The listeners are linked through
// these hooks, so they must stay at a fixed address until removed.
struct PortalConnection::Hooks {
  spa_hook core{};
  spa_hook registry{};
};

struct PortalConnectionEvents {
  static void done(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<PortalConnection*>(data);
    // A late answer to a round trip that already timed out carries an older sequence number and
    // must not complete the current one.
    if (id != PW_ID_CORE || seq != self->syncSeq_) return;
    self->synced_ = true;
    pw_thread_loop_signal(self->loop_, false);
  }
  static void error(void* data, std::uint32_t id, int, int res, const char*) {
    auto* self = static_cast<PortalConnection*>(data);
    // -EPIPE on the core means the connection itself is closed; other errors leave it in use.
    if (id != PW_ID_CORE || res != -EPIPE) return;
    self->broken_ = true;
    pw_thread_loop_signal(self->loop_, false);
  }
  static void global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                     const spa_dict* props) {
    auto* self = static_cast<PortalConnection*>(data);
    PipeWireCamera camera;
    if (!CameraOfGlobal(id, type, props, &camera)) return;
    self->nodes_.push_back(std::move(camera));
    self->arrived_ = true;
    pw_thread_loop_signal(self->loop_, false);
  }
  static void globalRemove(void* data, std::uint32_t id) {
    auto* self = static_cast<PortalConnection*>(data);
    auto& nodes = self->nodes_;
    // Removals are reported for every kind of global, so an id that was never a camera simply
    // matches nothing.
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                               [id](const PipeWireCamera& c) { return c.id == id; }),
                nodes.end());
  }
};

namespace {

const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.done = PortalConnectionEvents::done;
  e.error = PortalConnectionEvents::error;
  return e;
}();

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global = PortalConnectionEvents::global;
  e.global_remove = PortalConnectionEvents::globalRemove;
  return e;
}();

}  // namespace

std::shared_ptr<PortalConnection> PortalConnection::Get() {
  std::shared_ptr<PortalConnection>& held = Held();
  if (held && !held->broken()) return held;
  // Gives up this reference only: streams holding the broken connection keep it alive until they
  // finish.
  held.reset();
  const int fd = OpenCameraPortalRemote();
  if (fd < 0) return nullptr;
  std::shared_ptr<PortalConnection> made(new PortalConnection);
  if (!made->Connect(fd)) {
    errno = ENODEV;
    return nullptr;
  }
  // Stored only once connected, so a failed attempt leaves the slot empty and the next call asks
  // the portal again.
  held = made;
  return held;
}

void PortalConnection::Drop() {
  Held().reset();
}

bool PortalConnection::Connect(int fd) {
  InitPipeWire();
  hooks_ = std::make_unique<Hooks>();
  loop_ = pw_thread_loop_new("vistrel-portal", nullptr);
  if (loop_) context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
  // Up to here the descriptor is still ours to close; pw_context_connect_fd takes it over, even
  // when it fails.
  if (!context_ || pw_thread_loop_start(loop_) < 0) {
    ::close(fd);
    return false;
  }
  // The loop thread is already running. Holding its lock keeps it from dispatching events before
  // both listeners are attached.
  pw_thread_loop_lock(loop_);
  core_ = pw_context_connect_fd(context_, fd, nullptr, 0);
  if (core_) {
    pw_core_add_listener(core_, &hooks_->core, &kCoreEvents, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (registry_) pw_registry_add_listener(registry_, &hooks_->registry, &kRegistryEvents, this);
  }
  pw_thread_loop_unlock(loop_);
  return core_ && registry_;
}

// Also cleans up after a Connect() that stopped halfway, hence the null checks. The lock is
// released before the stop, which joins the loop thread, and the context goes before the loop it
// runs on.
PortalConnection::~PortalConnection() {
  if (loop_) {
    pw_thread_loop_lock(loop_);
    if (registry_) {
      spa_hook_remove(&hooks_->registry);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    if (core_) {
      spa_hook_remove(&hooks_->core);
      pw_core_disconnect(core_);
    }
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
  }
  if (context_) pw_context_destroy(context_);
  if (loop_) pw_thread_loop_destroy(loop_);
}

PipeWireReach PortalConnection::List(std::vector<PipeWireCamera>* cameras, int timeoutMs) {
  cameras->clear();
  pw_thread_loop_lock(loop_);
  // Waits until |ready| or the connection breaks, |ms| at most; false when not ready.
  auto await = [this](int ms, auto ready) {
    timespec deadline{};
    // The deadline is fixed once, so repeated wakeups don't extend the wait. The cast comes before
    // the multiplication because 2500 ms is 2500000000 ns, too much for a 32-bit int.
    pw_thread_loop_get_time(loop_, &deadline, static_cast<std::int64_t>(ms) * 1000000);
    // Done, error and new-camera events all signal the same condition, so each wakeup checks again
    // what it was waiting for. The wait releases the lock, letting the loop thread run those
    // callbacks.
    while (!ready() && !broken_)
      if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) break;
    return ready() && !broken_;
  };
  auto roundTrip = [&] {
    synced_ = false;
    // Sent under the lock, so the answer can't be handled before syncSeq_ holds its number.
    syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
    return await(timeoutMs, [this] { return synced_; });
  };
  arrived_ = false;
  bool answered = roundTrip();
  // A first round trip that fails leaves granted_ false, so the next listing still gets the grant
  // wait. With the default timeout the longest listing takes about 1000 + 1500 + 1000 = 3500 ms.
  if (answered && !granted_) {
    // The session manager grants the camera nodes a moment after the
    // connection is made (once it has asked the permission store): without
    // one yet they are waited for a while, and once one has come, one more
    // round trip takes whatever else the grant holds.
    granted_ = true;
    if (nodes_.empty()) await(kGrantWaitMs, [this] { return arrived_; });
    if (arrived_) answered = roundTrip();
  }
  // Copied under the lock since the loop thread edits nodes_; the sort then needs no lock. Without
  // an answer the caller's list stays empty.
  if (answered) *cameras = nodes_;
  pw_thread_loop_unlock(loop_);
  SortPipeWireCameras(cameras);
  if (answered) return PipeWireReach::kAnswered;
  return broken_ ? PipeWireReach::kAbsent : PipeWireReach::kUnresponsive;
}

}  // namespace capture
