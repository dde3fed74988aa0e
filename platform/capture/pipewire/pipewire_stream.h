// Frames of one PipeWire camera node: a stream of its own to the node, on a
// PipeWire connection and thread of its own (or on the camera portal's
// connection and thread, shared). The thread copies each frame once, into a
// slot that the owner takes the newest frame from; it never calls into widgets.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pipewire_nodes.h"
#include "v4l2_device.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct pw_registry;
struct pw_proxy;
struct pw_buffer;
struct spa_pod;
struct spa_source;

namespace capture {

class PipeWireLinkWatch;
class PortalConnection;

class PipeWireStream {
 public:
  // One frame, laid out as the V4L2 single-planar format |fourcc| would be.
  struct Frame {
    std::uint32_t fourcc = 0;
    int width = 0;
    int height = 0;
    std::uint32_t bytesPerLine = 0;
    std::vector<std::uint8_t> bytes;  // bytes.size() is the bytes used
    std::uint32_t length = 0;         // the producer's buffer length
    std::uint64_t sequence = 0;       // frames received on this stream
  };

  PipeWireStream();
  ~PipeWireStream();
  PipeWireStream(const PipeWireStream&) = delete;
  PipeWireStream& operator=(const PipeWireStream&) = delete;

  // Connects to the daemon and reads the formats |camera| offers: on a
  // connection of the stream's own, or on |via| (the camera portal's, which
  // listed |camera|), sharing its thread. False when the daemon cannot be
  // reached or the node is gone; waits |timeoutMs| at most.
  bool Open(const PipeWireCamera& camera, std::shared_ptr<PortalConnection> via = nullptr,
            int timeoutMs = 2000);
  // Every size of every format the node offers that the library can show.
  const std::vector<FormatOption>& Formats() const { return formats_; }
  // Streams |format| (one of Formats()). |onFrame| runs on the PipeWire
  // thread after each new frame; it may only hand the news on (post an event).
  bool Start(const FormatOption& format, std::function<void()> onFrame);
  void Stop();
  // Disconnects from the daemon.
  void Close();

  // The newest frame since the last call, swapped into |frame| (whose bytes
  // are recycled). False when none arrived since.
  bool TakeFrame(Frame* frame);

  // The node went away, or the daemon did.
  bool Gone() const { return gone_; }

  // ---- the node's own parameters (its controls: PropInfo, Props) ----
  // Copies of every param |id| of the node (each a spa_pod), asked for and
  // waited for at most |timeoutMs|. False when the node or the daemon is gone
  // or does not answer.
  bool ReadNodeParams(std::uint32_t id, std::vector<std::vector<std::uint8_t>>* params,
                      int timeoutMs = 1000);
  // Sends |param| (a spa_pod) as the node's param |id|. False when it could
  // not be sent; the node answers with its param changing, or not at all.
  bool SetNodeParam(std::uint32_t id, const spa_pod* param);
  // Runs |onParam| on the PipeWire thread with every new value of the node's
  // param |id| (the first one at once). A null |onParam| stops that; when
  // this returns no call is running any more.
  void WatchNodeParam(std::uint32_t id, std::function<void(const spa_pod*)> onParam);
  // DMA buffers of the current stream that were mapped here (the stream maps
  // only memory and memory files itself).
  unsigned dmaBuffersMapped() const { return dmaMapped_; }

 private:
  friend struct PipeWireStreamEvents;
  void OnProcess();
  void OnParamChanged(std::uint32_t id, const spa_pod* param);
  void OnStateChanged(int state);
  void OnGlobalRemoved(std::uint32_t id);
  void OnCoreError(std::uint32_t id, int res);
  void OnCoreDone(std::uint32_t id, int seq);
  // The registry shows the node: it is bound and its formats asked for.
  void OnNodeSeen();
  void OnNodeParam(std::uint32_t id, const spa_pod* param);
  void OnAddBuffer(pw_buffer* buffer);
  void OnRemoveBuffer(pw_buffer* buffer);
  // Connects stream_ to the node, asking for requested_.
  bool Connect();
  // A link into the stream failed (the node refused the format: its device
  // busy, held by another node of the same camera until that one is
  // suspended): the stream is connected again a moment later, until it
  // streams or is stopped (the preview of a camera another program holds
  // starts once it is free).
  void OnLinkFailed();
  void OnRetry();

  std::shared_ptr<PortalConnection> via_;  // its loop_ and core_, when set
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_proxy* node_ = nullptr;
  pw_stream* stream_ = nullptr;
  struct Hooks;
  Hooks* hooks_ = nullptr;
  PipeWireCamera camera_;
  std::vector<FormatOption> formats_;
  // The negotiated format; written on the PipeWire thread, read where frames
  // arrive (the stream's real-time thread): under mutex_.
  FormatOption current_;
  FormatOption requested_;  // what Start asked for, asked again by a retry
  std::unique_ptr<PipeWireLinkWatch> links_;
  spa_source* retry_ = nullptr;  // the timer of the next retry
  int retries_ = 0;              // since Start
  std::uint32_t stride_ = 0;     // bytes per line of the first plane
  int syncSeq_ = -1;
  bool synced_ = false;
  std::function<void()> onFrame_;
  std::uint32_t readingId_ = 0;  // ReadNodeParams: the param asked for, or 0
  std::vector<std::vector<std::uint8_t>> read_;
  std::uint32_t watchedId_ = 0;  // WatchNodeParam
  std::function<void(const spa_pod*)> onParam_;
  std::atomic<bool> gone_{false};
  std::atomic<unsigned> dmaMapped_{0};

  std::mutex mutex_;  // current_, stride_, ready_, hasReady_, received_
  Frame ready_;
  bool hasReady_ = false;
  Frame back_;  // only where frames arrive
  std::uint64_t received_ = 0;
};

}  // namespace capture
