// Watches the links that feed one stream, and tells when one of them fails.
// A producer that refuses the format (a camera whose device another node
// still holds, e.g. PipeWire's V4L2 and libcamera nodes of one USB camera)
// puts the link in error, but PipeWire leaves the stream itself waiting,
// paused, for frames that never come.
#pragma once

#include <pipewire/pipewire.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace capture {

class PipeWireLinkWatch {
 public:
  PipeWireLinkWatch() = default;
  ~PipeWireLinkWatch();
  PipeWireLinkWatch(const PipeWireLinkWatch&) = delete;
  PipeWireLinkWatch& operator=(const PipeWireLinkWatch&) = delete;

  // Watches the links into |stream|'s node from now on; |onFailed| runs on
  // the PipeWire thread with the link's error text each time one fails.
  // Call with the thread loop locked, as Stop.
  void Start(pw_registry* registry, pw_stream* stream,
             std::function<void(const std::string&)> onFailed);
  void Stop();

 private:
  struct Link {
    PipeWireLinkWatch* owner = nullptr;
    std::uint32_t id = 0;
    pw_proxy* proxy = nullptr;
    spa_hook hook{};
    bool failed = false;  // told once per failure
  };
  static void OnGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type,
                       std::uint32_t version, const spa_dict* props);
  static void OnGlobalRemove(void* data, std::uint32_t id);
  static void OnInfo(void* data, const pw_link_info* info);

  pw_registry* registry_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook registryHook_{};
  std::function<void(const std::string&)> onFailed_;
  std::vector<std::unique_ptr<Link>> links_;
};

}  // namespace capture
