/*
 * Tells a stream's owner when a link feeding that stream fails. Start listens to the registry,
 * OnGlobal binds links that may lead to the stream's node, and OnInfo checks their target and
 * state and calls onFailed_. Links are let go when the registry removes them or in Stop. The
 * registry and stream are borrowed and must stay valid until Stop, which the destructor also
 * calls.
 */
#include "pipewire_link_watch.h"

#include <cstdlib>
#include <cstring>

namespace capture {

namespace {

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  return e;
}();

}  // namespace

PipeWireLinkWatch::~PipeWireLinkWatch() {
  Stop();
}

void PipeWireLinkWatch::Start(pw_registry* registry, pw_stream* stream,
                              std::function<void(const std::string&)> onFailed) {
  // A hook can sit in one listener list at a time, so an earlier watch ends before registryHook_
  // is used again.
  Stop();
  registry_ = registry;
  stream_ = stream;
  onFailed_ = std::move(onFailed);
  // Static because PipeWire keeps a pointer to the table, not a copy.
  static const pw_registry_events events = [] {
    pw_registry_events e = kRegistryEvents;
    e.global = &PipeWireLinkWatch::OnGlobal;
    e.global_remove = &PipeWireLinkWatch::OnGlobalRemove;
    return e;
  }();
  pw_registry_add_listener(registry_, &registryHook_, &events, this);
}

void PipeWireLinkWatch::Stop() {
  // registry_ doubles as the sign of a running watch, so stopping twice does nothing.
  if (!registry_) return;
  spa_hook_remove(&registryHook_);
  for (auto& link : links_) {
    // The hook is in the proxy's listener list and must leave it before the proxy is destroyed.
    spa_hook_remove(&link->hook);
    pw_proxy_destroy(link->proxy);
  }
  links_.clear();
  registry_ = nullptr;
  stream_ = nullptr;
  onFailed_ = nullptr;
}

void PipeWireLinkWatch::OnGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type,
                                 std::uint32_t, const spa_dict* props) {
  auto* self = static_cast<PipeWireLinkWatch*>(data);
  if (std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0) return;
  // Links into another node are none of ours. Before the stream knows its
  // node, every link is watched and its info tells.
  const std::uint32_t node = pw_stream_get_node_id(self->stream_);
  const char* input = props ? spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE) : nullptr;
  if (node != SPA_ID_INVALID && input && std::strtoul(input, nullptr, 10) != node) return;
  auto* proxy = static_cast<pw_proxy*>(
      pw_registry_bind(self->registry_, id, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, 0));
  if (!proxy) return;
  // On the heap, since PipeWire holds the addresses of the link and its hook while links_ may grow
  // and move its elements.
  auto link = std::make_unique<Link>();
  link->owner = self;
  link->id = id;
  link->proxy = proxy;
  static const pw_link_events events = [] {
    pw_link_events e{};
    e.version = PW_VERSION_LINK_EVENTS;
    e.info = &PipeWireLinkWatch::OnInfo;
    return e;
  }();
  pw_proxy_add_object_listener(proxy, &link->hook, &events, link.get());
  self->links_.push_back(std::move(link));
}

void PipeWireLinkWatch::OnGlobalRemove(void* data, std::uint32_t id) {
  auto* self = static_cast<PipeWireLinkWatch*>(data);
  for (auto it = self->links_.begin(); it != self->links_.end(); ++it) {
    if ((*it)->id != id) continue;
    spa_hook_remove(&(*it)->hook);
    pw_proxy_destroy((*it)->proxy);
    self->links_.erase(it);
    return;
  }
}

void PipeWireLinkWatch::OnInfo(void* data, const pw_link_info* info) {
  auto* link = static_cast<Link*>(data);
  PipeWireLinkWatch* self = link->owner;
  if (info->input_node_id != pw_stream_get_node_id(self->stream_)) return;
  const bool failed = info->state == PW_LINK_STATE_ERROR;
  // Reports the change into the error state, not every info that repeats it; a link that recovers
  // and fails again is reported again.
  if (failed && !link->failed && self->onFailed_) self->onFailed_(info->error ? info->error : "");
  link->failed = failed;
}

}  // namespace capture
