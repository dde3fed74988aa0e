// The camera nodes of the PipeWire daemon.
#include "pipewire_nodes.h"

#include <pipewire/pipewire.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace capture {

namespace {

unsigned g_attempts = 0;

// A daemon that took a connection and did not answer in time: which socket,
// and when. It counts as absent for a while rather than costing the wait at
// every look (the window looks twice a second for a camera that went). A
// daemon started again makes a new socket and is asked at once: one that hung
// on its way down (libcamera aborting it at an unplug) must not hide the
// daemon that replaces it for good.
struct Unresponsive {
  bool known = false;
  SocketIdentity socket;
  std::chrono::steady_clock::time_point since;
};
Unresponsive g_unresponsive;
constexpr auto kUnresponsiveFor = std::chrono::seconds(15);

bool KnownUnresponsive(const SocketIdentity& socket) {
  return g_unresponsive.known && g_unresponsive.socket == socket &&
         std::chrono::steady_clock::now() - g_unresponsive.since < kUnresponsiveFor;
}

std::string prop(const spa_dict* props, const char* key) {
  const char* v = props ? spa_dict_lookup(props, key) : nullptr;
  return v ? v : "";
}

// What one listing collects while the loop runs.
struct Listing {
  std::vector<PipeWireCamera>* cameras = nullptr;
  // The number pw_core_sync returned; a done event ends the listing only when it carries the same
  // one.
  int syncSeq = -1;
  bool done = false;
  bool failed = false;
};

void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
              const spa_dict* props) {
  auto* listing = static_cast<Listing*>(data);
  PipeWireCamera cam;
  if (!CameraOfGlobal(id, type, props, &cam)) return;
  listing->cameras->push_back(std::move(cam));
}

void onDone(void* data, std::uint32_t id, int seq) {
  auto* listing = static_cast<Listing*>(data);
  if (id == PW_ID_CORE && seq == listing->syncSeq) listing->done = true;
}

void onError(void* data, std::uint32_t id, int, int, const char*) {
  auto* listing = static_cast<Listing*>(data);
  // Errors on other objects do not end the listing; only one on the core does.
  if (id == PW_ID_CORE) listing->failed = true;
}

}  // namespace

bool CameraOfGlobal(std::uint32_t id, const char* type, const spa_dict* props,
                    PipeWireCamera* camera) {
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return false;
  if (prop(props, PW_KEY_MEDIA_CLASS) != "Video/Source") return false;
  // Camera nodes carry the Camera role; screen casts and other video sources do not.
  if (prop(props, PW_KEY_MEDIA_ROLE) != "Camera") return false;
  PipeWireCamera& cam = *camera;
  cam = {};
  cam.id = id;
  cam.serial = std::strtoull(prop(props, PW_KEY_OBJECT_SERIAL).c_str(), nullptr, 10);
  cam.name = prop(props, PW_KEY_NODE_NAME);
  cam.description = prop(props, PW_KEY_NODE_DESCRIPTION);
  if (cam.description.empty()) cam.description = prop(props, PW_KEY_NODE_NICK);
  if (cam.description.empty()) cam.description = cam.name;
  cam.objectPath = prop(props, PW_KEY_OBJECT_PATH);
  cam.v4l2Path = prop(props, "api.v4l2.path");
  if (cam.v4l2Path.empty() && cam.objectPath.rfind("v4l2:", 0) == 0)
    cam.v4l2Path = cam.objectPath.substr(5);
  cam.libcameraId = prop(props, "api.libcamera.path");
  if (cam.libcameraId.empty() && cam.objectPath.rfind("libcamera:", 0) == 0)
    cam.libcameraId = cam.objectPath.substr(10);
  return true;
}

void SortPipeWireCameras(std::vector<PipeWireCamera>* cameras) {
  std::stable_sort(cameras->begin(), cameras->end(),
                   [](const PipeWireCamera& a, const PipeWireCamera& b) {
                     const int na = V4l2DeviceNumber(a.v4l2Path);
                     const int nb = V4l2DeviceNumber(b.v4l2Path);
                     if ((na >= 0) != (nb >= 0)) return na >= 0;
                     if (na >= 0 && na != nb) return na < nb;
                     return a.serial < b.serial;
                   });
}

void InitPipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

unsigned PipeWireConnectAttempts() {
  return g_attempts;
}

void ForgetUnresponsivePipeWire() {
  g_unresponsive = {};
}

PipeWireReach ListPipeWireCameras(std::vector<PipeWireCamera>* cameras, int timeoutMs) {
  cameras->clear();
  SocketIdentity socket;
  if (!FindPipeWireSocket(&socket) || KnownUnresponsive(socket)) return PipeWireReach::kAbsent;
  InitPipeWire();
  ++g_attempts;

  pw_loop* loop = pw_loop_new(nullptr);
  if (!loop) return PipeWireReach::kAbsent;
  pw_context* context = pw_context_new(loop, nullptr, 0);
  pw_core* core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
  PipeWireReach reach = PipeWireReach::kAbsent;
  if (core) {
    Listing listing;
    listing.cameras = cameras;
    pw_registry* registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    spa_hook registryListener{}, coreListener{};
    pw_registry_events registryEvents{};
    registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    registryEvents.global = onGlobal;
    pw_registry_add_listener(registry, &registryListener, &registryEvents, &listing);
    pw_core_events coreEvents{};
    coreEvents.version = PW_VERSION_CORE_EVENTS;
    coreEvents.done = onDone;
    coreEvents.error = onError;
    pw_core_add_listener(core, &coreListener, &coreEvents, &listing);
    listing.syncSeq = pw_core_sync(core, PW_ID_CORE, 0);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pw_loop_enter(loop);
    while (!listing.done && !listing.failed) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      if (pw_loop_iterate(loop, static_cast<int>(left)) < 0 && errno != EINTR) break;
    }
    pw_loop_leave(loop);
    if (listing.done) {
      reach = PipeWireReach::kAnswered;
      g_unresponsive = {};
    } else if (!listing.failed) {
      reach = PipeWireReach::kUnresponsive;
      g_unresponsive = {true, socket, std::chrono::steady_clock::now()};
    }
    spa_hook_remove(&coreListener);
    spa_hook_remove(&registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    pw_core_disconnect(core);
  }
  if (context) pw_context_destroy(context);
  pw_loop_destroy(loop);
  if (reach != PipeWireReach::kAnswered) cameras->clear();
  SortPipeWireCameras(cameras);
  return reach;
}

}  // namespace capture
