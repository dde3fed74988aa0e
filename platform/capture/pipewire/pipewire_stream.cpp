// Frames of one PipeWire camera node.
#include "pipewire_stream.h"

#include <linux/dma-buf.h>
#include <linux/videodev2.h>
#include <pipewire/pipewire.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "pipewire_formats.h"
#include "pipewire_link_watch.h"
#include "portal_connection.h"

namespace capture {

namespace {

// Bytes per line of the first plane when the producer does not say.
std::uint32_t defaultStride(std::uint32_t fourcc, int width) {
  // A fallback row length without padding. At width 640 the packed 4:2:2 formats give 1280, the
  // 24-bit ones 1920 and the 32-bit ones 2560. MJPEG gives 0 because compressed data has no rows.
  // The default serves the planar formats, whose luma plane takes one byte per pixel, so 640.
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_YVYU:
    case V4L2_PIX_FMT_UYVY:
      return static_cast<std::uint32_t>(width) * 2;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
      return static_cast<std::uint32_t>(width) * 3;
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_ABGR32:
    case V4L2_PIX_FMT_RGBX32:
    case V4L2_PIX_FMT_RGBA32:
    case V4L2_PIX_FMT_XRGB32:
    case V4L2_PIX_FMT_ARGB32:
    case V4L2_PIX_FMT_BGRX32:
    case V4L2_PIX_FMT_BGRA32:
      return static_cast<std::uint32_t>(width) * 4;
    case V4L2_PIX_FMT_MJPEG:
      return 0;
    default:
      return static_cast<std::uint32_t>(width);
  }
}

// Rows of each plane of a planar format: the luma plane, then the chroma
// planes (two for 4:2:0 planar, one interleaved for NV12/NV21).
struct PlaneShape {
  int rows;
  int rowBytes;
};
std::vector<PlaneShape> planeShapes(std::uint32_t fourcc, int width, int height) {
  // Chroma sizes round up, so an odd edge still gets its sample: 5x3 gives cw 3 and ch 2, hence
  // {3,5}, {2,3}, {2,3} for YUV420 and {3,5}, {2,6} for NV12.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  switch (fourcc) {
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
      return {{height, width}, {ch, cw}, {ch, cw}};
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_NV21:
      return {{height, width}, {ch, cw * 2}};
    default:
      // An empty list matches no block count, so OnProcess then reads such a format from the first
      // block alone.
      return {};
  }
}

// The bytes of one data block of a buffer, or null.
const std::uint8_t* blockBytes(const spa_data& d, const pw_buffer* b, std::uint32_t* offset,
                               std::uint32_t* size) {
  const std::uint8_t* base = static_cast<const std::uint8_t*>(d.data);
  // d.data is set when the stream mapped the block itself. Otherwise user_data may hold the
  // mapping OnAddBuffer made, which starts at the beginning of the descriptor, so mapoffset has to
  // be added here.
  if (!base && b->user_data) base = static_cast<const std::uint8_t*>(b->user_data) + d.mapoffset;
  // The maxsize test also keeps the modulo below from dividing by zero. The producer's offset and
  // size are not taken as they come: with maxsize 4096 and offset 5000 the read starts at 904 and
  // covers at most 3192 bytes, so it ends within the block.
  if (!base || !d.chunk || d.maxsize == 0) return nullptr;
  *offset = d.chunk->offset % d.maxsize;
  *size = std::min(d.chunk->size, d.maxsize - *offset);
  return base + *offset;
}

// Brackets the processor's reading of a buffer's DMA blocks, so that caches
// are made coherent with what the device wrote (where the exporter needs it;
// memory that is not a DMA buffer refuses the call, harmlessly).
class DmaRead {
 public:
  explicit DmaRead(const spa_buffer* buf) : buf_(buf) { Sync(DMA_BUF_SYNC_START); }
  ~DmaRead() { Sync(DMA_BUF_SYNC_END); }
  // A copy would end the same access a second time, so the bracket cannot be copied.
  DmaRead(const DmaRead&) = delete;
  DmaRead& operator=(const DmaRead&) = delete;

 private:
  void Sync(std::uint64_t when) {
    for (std::uint32_t i = 0; i < buf_->n_datas; ++i) {
      const spa_data& d = buf_->datas[i];
      // Blocks of other types, or without a descriptor, have nothing to synchronise.
      if (d.type != SPA_DATA_DmaBuf || d.fd < 0) continue;
      dma_buf_sync sync{when | DMA_BUF_SYNC_READ};
      // The call can be interrupted or asked to try again, and then it is repeated. Other errors
      // end the loop and are ignored, so the frame is still read.
      while (::ioctl(static_cast<int>(d.fd), DMA_BUF_IOCTL_SYNC, &sync) < 0 &&
             (errno == EINTR || errno == EAGAIN)) {
      }
    }
  }
  const spa_buffer* buf_;
};

}  // namespace

// The listeners of one stream, kept apart from the class so the header stays
// free of PipeWire's own headers.
struct PipeWireStream::Hooks {
  // PipeWire links each spa_hook into a list of its own, so a hook must stay at the same address
  // from the moment its listener is added until it is removed. Close deletes this struct after
  // that.
  spa_hook core{};
  spa_hook registry{};
  spa_hook node{};
  spa_hook stream{};
  bool sawNode = false;
  int firstSeq = -1;        // the first round trip after connecting
  bool firstDone = false;   // ... has come back
};

// Static functions with the signatures PipeWire's C tables need. |data| is the stream passed when
// the listener was added. The class names this struct as a friend, which is what lets it call the
// private handlers.
struct PipeWireStreamEvents {
  static void coreDone(void* data, std::uint32_t id, int seq) {
    static_cast<PipeWireStream*>(data)->OnCoreDone(id, seq);
  }
  static void coreError(void* data, std::uint32_t id, int, int res, const char*) {
    static_cast<PipeWireStream*>(data)->OnCoreError(id, res);
  }
  static void global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                     const spa_dict*) {
    auto* self = static_cast<PipeWireStream*>(data);
    // The registry announces objects of many kinds, so the type is checked along with the id
    // before the node is bound.
    if (id == self->camera_.id && std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0)
      self->OnNodeSeen();
  }
  static void globalRemove(void* data, std::uint32_t id) {
    static_cast<PipeWireStream*>(data)->OnGlobalRemoved(id);
  }
  static void nodeParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t,
                        const spa_pod* param) {
    static_cast<PipeWireStream*>(data)->OnNodeParam(id, param);
  }
  static void streamState(void* data, pw_stream_state, pw_stream_state state, const char*) {
    static_cast<PipeWireStream*>(data)->OnStateChanged(state);
  }
  static void streamParam(void* data, std::uint32_t id, const spa_pod* param) {
    static_cast<PipeWireStream*>(data)->OnParamChanged(id, param);
  }
  static void addBuffer(void* data, pw_buffer* b) {
    static_cast<PipeWireStream*>(data)->OnAddBuffer(b);
  }
  static void removeBuffer(void* data, pw_buffer* b) {
    static_cast<PipeWireStream*>(data)->OnRemoveBuffer(b);
  }
  static void process(void* data) { static_cast<PipeWireStream*>(data)->OnProcess(); }
};

namespace {

// The listeners keep a pointer to their table, so the tables live as long as the process. Events
// left null are not delivered, and the version tells the library which fields the table has.
const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.done = PipeWireStreamEvents::coreDone;
  e.error = PipeWireStreamEvents::coreError;
  return e;
}();

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global = PipeWireStreamEvents::global;
  e.global_remove = PipeWireStreamEvents::globalRemove;
  return e;
}();

const pw_node_events kNodeEvents = [] {
  pw_node_events e{};
  e.version = PW_VERSION_NODE_EVENTS;
  e.param = PipeWireStreamEvents::nodeParam;
  return e;
}();

const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = PipeWireStreamEvents::streamState;
  e.param_changed = PipeWireStreamEvents::streamParam;
  e.add_buffer = PipeWireStreamEvents::addBuffer;
  e.remove_buffer = PipeWireStreamEvents::removeBuffer;
  e.process = PipeWireStreamEvents::process;
  return e;
}();

}  // namespace

PipeWireStream::PipeWireStream() = default;

PipeWireStream::~PipeWireStream() {
  Close();
}

bool PipeWireStream::Open(const PipeWireCamera& camera, std::shared_ptr<PortalConnection> via,
                          int timeoutMs) {
  // Close copes with a stream that was never opened, so Open can be called again on the same
  // object. gone_ is cleared here and nowhere else: once a node is lost, Start refuses until the
  // next Open.
  Close();
  InitPipeWire();
  camera_ = camera;
  formats_.clear();
  gone_ = false;
  synced_ = false;
  syncSeq_ = -1;
  hooks_ = new Hooks;
  if (via) {
    if (via->broken()) {
      Close();
      return false;
    }
    via_ = std::move(via);
    loop_ = via_->loop();
  } else {
    loop_ = pw_thread_loop_new("vistrel-camera", nullptr);
    if (loop_) context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    // A loop that could not be made leaves context_ null too, so this one test covers both
    // failures before the thread is started.
    if (!context_ || pw_thread_loop_start(loop_) < 0) {
      Close();
      return false;
    }
  }
  // The loop's thread is already running here. Holding its lock keeps callbacks from running
  // between the calls below, for instance before firstSeq is stored; the timed wait releases it so
  // that they can.
  pw_thread_loop_lock(loop_);
  core_ = via_ ? via_->core() : pw_context_connect(context_, nullptr, 0);
  bool ok = false;
  if (core_) {
    pw_core_add_listener(core_, &hooks_->core, &kCoreEvents, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    // The node is bound when the registry shows it, before the first round
    // trip comes back (the portal's connection was granted it before it was
    // listed).
    pw_registry_add_listener(registry_, &hooks_->registry, &kRegistryEvents, this);
    hooks_->firstSeq = pw_core_sync(core_, PW_ID_CORE, 0);
    timespec deadline{};
    // The deadline is an absolute time, so wakeups for other reasons do not lengthen the wait. The
    // cast comes before the multiplication because 3000 ms is 3000000000 ns, more than an int
    // holds.
    pw_thread_loop_get_time(loop_, &deadline, static_cast<std::int64_t>(timeoutMs) * 1000000);
    // Two round trips are awaited. The first follows the registry request, so its answer comes
    // after the existing globals: if it is back and the node was not seen, the node does not exist
    // and waiting on is pointless. If it was seen, OnNodeSeen has sent a second one, whose answer
    // follows the formats and sets synced_.
    while (!synced_ && !gone_ && !(hooks_->firstDone && !hooks_->sawNode))
      if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) break;
    ok = synced_ && hooks_->sawNode && !gone_;
  }
  pw_thread_loop_unlock(loop_);
  // Close comes after the unlock because it joins the stream's own thread, which may need the lock
  // to finish.
  if (!ok) Close();
  return ok;
}

bool PipeWireStream::Start(const FormatOption& format, std::function<void()> onFrame) {
  if (!core_ || gone_) return false;
  pw_thread_loop_lock(loop_);
  onFrame_ = std::move(onFrame);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The requested format stands in until OnParamChanged stores the negotiated one, so OnProcess
    // has a size and stride to work with from the start.
    current_ = format;
    stride_ = defaultStride(format.pixelFormat, format.width);
  }
  requested_ = format;
  retries_ = 0;
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                           "Capture", PW_KEY_MEDIA_ROLE, "Camera", nullptr);
  // The target is named by its serial, which is not reused, whereas a global id can pass to
  // another object once the node is gone.
  pw_properties_setf(props, PW_KEY_TARGET_OBJECT, "%llu",
                     static_cast<unsigned long long>(camera_.serial));
  stream_ = pw_stream_new(core_, "Vistrel", props);
  bool ok = false;
  if (stream_) {
    pw_stream_add_listener(stream_, &hooks_->stream, &kStreamEvents, this);
    links_ = std::make_unique<PipeWireLinkWatch>();
    links_->Start(registry_, stream_, [this](const std::string&) { OnLinkFailed(); });
    ok = Connect();
  }
  pw_thread_loop_unlock(loop_);
  if (!ok) Stop();
  return ok;
}

bool PipeWireStream::Connect() {
  // The format is built in this stack buffer, which has to last until pw_stream_connect returns.
  // It is built from requested_ and not current_, so a retry asks for what Start was given.
  std::uint8_t storage[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const spa_pod* params[1] = {BuildFormat(&b, requested_)};
  // MAP_BUFFERS has the library map ordinary shared memory. DONT_RECONNECT keeps the stream from
  // being moved to another camera when its node goes. RT_PROCESS runs OnProcess on the real-time
  // data thread and not the loop's thread, which is why the frame and format fields need mutex_.
  return pw_stream_connect(stream_, PW_DIRECTION_INPUT, camera_.id,
                           static_cast<pw_stream_flags>(
                               PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                               PW_STREAM_FLAG_DONT_RECONNECT | PW_STREAM_FLAG_RT_PROCESS),
                           params, 1) == 0;
}

void PipeWireStream::OnLinkFailed() {
  if (!stream_) return;
  pw_loop* loop = pw_thread_loop_get_loop(loop_);
  // One timer serves all retries: it is made at the first failure, armed again at later ones, and
  // destroyed in Stop.
  if (!retry_)
    retry_ = pw_loop_add_timer(
        loop, [](void* data, std::uint64_t) { static_cast<PipeWireStream*>(data)->OnRetry(); },
        this);
  if (!retry_) return;
  // Every half second while another node of the camera may still be about
  // to let the device go (the session manager suspends it some seconds after
  // its last use), then every two seconds, until the device is free.
  timespec value = retries_ < 10 ? timespec{0, 500000000} : timespec{2, 0};
  // The time is relative and there is no interval, so the timer fires once per arming. OnRetry
  // counts the attempts: retries_ 0 to 9 wait half a second, about five seconds in total, and from
  // 10 on the wait is two seconds.
  pw_loop_update_timer(loop, retry_, &value, nullptr, false);
}

void PipeWireStream::OnRetry() {
  if (!stream_ || gone_) return;
  ++retries_;
  pw_stream_disconnect(stream_);
  if (!Connect()) {
    // Here the connect call itself failed, which no later link failure would follow up, so the
    // stream counts as gone and the owner is told.
    gone_ = true;
    if (onFrame_) onFrame_();
  }
}

void PipeWireStream::Stop() {
  if (!loop_) return;
  // The timer and the link watch run on the loop, so they are taken down under its lock. The watch
  // was started with stream_ and therefore goes before the stream does.
  pw_thread_loop_lock(loop_);
  if (retry_) {
    pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), retry_);
    retry_ = nullptr;
  }
  links_.reset();
  if (stream_) {
    spa_hook_remove(&hooks_->stream);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
  }
  // Cleared after the stream is destroyed: until then OnProcess may still be calling it from the
  // data thread, which does not take the loop's lock.
  onFrame_ = nullptr;
  pw_thread_loop_unlock(loop_);
  std::lock_guard<std::mutex> lock(mutex_);
  // A frame nobody took is dropped, so a later Start in another format does not first hand out a
  // picture of the old one.
  hasReady_ = false;
}

void PipeWireStream::Close() {
  if (loop_) {
    // The order runs from dependent to owner: stream, node, registry, core, then the thread, the
    // context and the loop. Each hook is removed before its proxy is destroyed, and the hooks are
    // freed last.
    Stop();
    pw_thread_loop_lock(loop_);
    onParam_ = nullptr;
    watchedId_ = 0;
    if (node_) {
      spa_hook_remove(&hooks_->node);
      pw_proxy_destroy(node_);
      node_ = nullptr;
    }
    if (registry_) {
      spa_hook_remove(&hooks_->registry);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
      registry_ = nullptr;
    }
    if (core_) {
      spa_hook_remove(&hooks_->core);
      if (!via_) pw_core_disconnect(core_);  // a shared core stays for the others
      core_ = nullptr;
    }
    pw_thread_loop_unlock(loop_);
    // On a shared loop nothing of this stream runs once its hooks are gone
    // (they run under the lock); its own loop's thread is joined.
    if (!via_) pw_thread_loop_stop(loop_);
  }
  if (context_) pw_context_destroy(context_);
  context_ = nullptr;
  if (loop_ && !via_) pw_thread_loop_destroy(loop_);
  loop_ = nullptr;
  via_.reset();
  delete hooks_;
  hooks_ = nullptr;
}

bool PipeWireStream::TakeFrame(Frame* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!hasReady_) return false;
  // The swap hands over the pixels without copying them. Three buffers circulate: the caller's old
  // one becomes ready_, and OnProcess later swaps it into back_ and fills it again, so their
  // capacity is reused.
  std::swap(*frame, ready_);
  hasReady_ = false;
  return true;
}

void PipeWireStream::OnNodeSeen() {
  // A second announcement must not bind again, since that would add the node hook to a list while
  // it is still in one.
  if (hooks_->sawNode) return;
  hooks_->sawNode = true;
  node_ = static_cast<pw_proxy*>(
      pw_registry_bind(registry_, camera_.id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
  if (!node_) {
    gone_ = true;
    pw_thread_loop_signal(loop_, false);
    return;
  }
  pw_proxy_add_object_listener(node_, &hooks_->node, &kNodeEvents, this);
  pw_node_enum_params(reinterpret_cast<pw_node*>(node_), 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX,
                      nullptr);
  // Sent after the format request, so its answer arrives once the formats have been delivered to
  // OnNodeParam.
  syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
}

void PipeWireStream::OnCoreDone(std::uint32_t id, int seq) {
  // On a shared connection the answers to other users' round trips arrive here too, and a late
  // answer to a read that timed out may as well. Comparing sequence numbers leaves those without
  // effect.
  if (id == PW_ID_CORE && seq == hooks_->firstSeq) {
    hooks_->firstDone = true;
    pw_thread_loop_signal(loop_, false);
  }
  if (id == PW_ID_CORE && seq == syncSeq_) {
    synced_ = true;
    pw_thread_loop_signal(loop_, false);
  }
}

void PipeWireStream::OnCoreError(std::uint32_t id, int res) {
  // The daemon went away (EPIPE), or the node we bound did (an error on its proxy).
  if (id == PW_ID_CORE ? res == -EPIPE : node_ && id == pw_proxy_get_id(node_)) {
    // The signal ends a wait in Open or ReadNodeParams. onFrame_ doubles as the news of a loss:
    // the owner is woken as for a frame and learns the reason from Gone(). Other errors on the
    // core are ignored.
    gone_ = true;
    pw_thread_loop_signal(loop_, false);
    if (onFrame_) onFrame_();
  }
}

void PipeWireStream::OnGlobalRemoved(std::uint32_t id) {
  if (id != camera_.id) return;
  gone_ = true;
  pw_thread_loop_signal(loop_, false);
  if (onFrame_) onFrame_();
}

void PipeWireStream::OnNodeParam(std::uint32_t id, const spa_pod* param) {
  if (id == SPA_PARAM_EnumFormat) AddEnumFormat(param, &formats_);
  if (!param) return;
  // The pod is valid only during this call, so it is copied whole, header included. One event can
  // serve several users: a read of the watched param is collected here and also reaches onParam_
  // below.
  if (id == readingId_) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(param);
    read_.emplace_back(bytes, bytes + SPA_POD_SIZE(param));
  }
  if (id == watchedId_ && onParam_) onParam_(param);
}

bool PipeWireStream::ReadNodeParams(std::uint32_t id,
                                    std::vector<std::vector<std::uint8_t>>* params, int timeoutMs) {
  params->clear();
  if (!loop_ || !node_ || gone_) return false;
  pw_thread_loop_lock(loop_);
  read_.clear();
  readingId_ = id;
  // Cleared before the new round trip is sent, because the one in Open left it true and the loop
  // below would end at once.
  synced_ = false;
  pw_node_enum_params(reinterpret_cast<pw_node*>(node_), 0, id, 0, UINT32_MAX, nullptr);
  // The daemon answers in order: the params come before the sync's done.
  syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
  timespec deadline{};
  pw_thread_loop_get_time(loop_, &deadline, static_cast<std::int64_t>(timeoutMs) * 1000000);
  while (!synced_ && !gone_)
    if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) break;
  const bool ok = synced_ && !gone_;
  readingId_ = 0;
  params->swap(read_);
  read_.clear();
  pw_thread_loop_unlock(loop_);
  // An answer cut short by the timeout is not handed out: the caller gets the full list or an
  // empty one.
  if (!ok) params->clear();
  return ok;
}

bool PipeWireStream::SetNodeParam(std::uint32_t id, const spa_pod* param) {
  if (!loop_ || !node_ || gone_) return false;
  pw_thread_loop_lock(loop_);
  const int res = pw_node_set_param(reinterpret_cast<pw_node*>(node_), id, 0, param);
  pw_thread_loop_unlock(loop_);
  // The result says whether the request was sent. A sequence number of zero or more counts as
  // success, without waiting for the node to act on it.
  return res >= 0;
}

void PipeWireStream::WatchNodeParam(std::uint32_t id, std::function<void(const spa_pod*)> onParam) {
  if (!loop_) return;
  pw_thread_loop_lock(loop_);
  // Stored before subscribing, so the value sent at once finds its receiver. Taking the lock means
  // a call in progress on the loop's thread has ended before the old function is replaced.
  // Subscribing to zero ids ends the subscription.
  onParam_ = std::move(onParam);
  watchedId_ = onParam_ ? id : 0;
  if (node_) {
    std::uint32_t ids[1] = {id};
    pw_node_subscribe_params(reinterpret_cast<pw_node*>(node_), ids, onParam_ ? 1 : 0);
  }
  pw_thread_loop_unlock(loop_);
}

void PipeWireStream::OnStateChanged(int state) {
  if (state == PW_STREAM_STATE_ERROR) {
    gone_ = true;
    if (onFrame_) onFrame_();
  }
}

void PipeWireStream::OnParamChanged(std::uint32_t id, const spa_pod* param) {
  // A null param means that the format was cleared, as on a disconnect; the last known format is
  // kept then.
  if (id != SPA_PARAM_Format || !param) return;
  std::uint32_t mediaType = 0, mediaSubtype = 0;
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    FormatOption& f = current_;
    if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
      spa_video_info_raw info{};
      if (spa_format_video_raw_parse(param, &info) < 0) return;
      f.pixelFormat = FourccOfSpaFormat(info.format);
      f.width = static_cast<int>(info.size.width);
      f.height = static_cast<int>(info.size.height);
    } else if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
      spa_video_info_mjpg info{};
      if (spa_format_video_mjpg_parse(param, &info) < 0) return;
      f.pixelFormat = V4L2_PIX_FMT_MJPEG;
      f.width = static_cast<int>(info.size.width);
      f.height = static_cast<int>(info.size.height);
    }
    stride_ = defaultStride(f.pixelFormat, f.width);
  }
  // Plain memory, memory files and DMA buffers that can be mapped.
  std::uint8_t storage[256];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  // Asks for 4 buffers and accepts 2 to 16. The data types are a set of bits, one per memory type
  // this code can read.
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd) |
                               (1 << SPA_DATA_DmaBuf))))};
  pw_stream_update_params(stream_, params, 1);
}

void PipeWireStream::OnAddBuffer(pw_buffer* b) {
  // Memory the stream does not map for us (DMA buffers): mapped for reading.
  spa_data& d = b->buffer->datas[0];
  if (d.data || d.type != SPA_DATA_DmaBuf || d.fd < 0) return;
  // The mapping starts at offset 0 because mmap takes only page-aligned offsets, while mapoffset
  // may be any number. With mapoffset 100 and maxsize 4096 it covers 4196 bytes, and blockBytes
  // skips the first 100.
  void* map =
      ::mmap(nullptr, d.maxsize + d.mapoffset, PROT_READ, MAP_SHARED, static_cast<int>(d.fd), 0);
  if (map == MAP_FAILED) return;
  // A non-null user_data marks a mapping made here, which is how OnRemoveBuffer knows what to
  // unmap.
  b->user_data = map;
  ++dmaMapped_;
}

void PipeWireStream::OnRemoveBuffer(pw_buffer* b) {
  if (!b->user_data) return;
  spa_data& d = b->buffer->datas[0];
  ::munmap(b->user_data, d.maxsize + d.mapoffset);
  b->user_data = nullptr;
  --dmaMapped_;
}

void PipeWireStream::OnProcess() {
  // The newest buffer counts; older ones go straight back.
  pw_buffer* b = nullptr;
  while (pw_buffer* next = pw_stream_dequeue_buffer(stream_)) {
    // Every buffer taken from the stream has to be queued again, or the producer runs out of them.
    if (b) pw_stream_queue_buffer(stream_, b);
    b = next;
  }
  if (!b) return;
  FormatOption format;
  std::uint32_t defaultRowBytes = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The format is copied so that mutex_ is not held while the pixels are, which would keep
    // TakeFrame waiting.
    format = current_;
    defaultRowBytes = stride_;
  }
  spa_buffer* buf = b->buffer;
  bool good = buf->n_datas > 0;
  const auto planes = planeShapes(format.pixelFormat, format.width, format.height);
  // Held in an optional so that the read access can be ended by hand before the buffer goes back
  // to the producer.
  std::optional<DmaRead> dma(std::in_place, buf);
  back_.bytes.clear();
  if (good && buf->n_datas > 1 && planes.size() == buf->n_datas) {
    // One block per plane: packed one after the other, rows without padding.
    for (std::uint32_t i = 0; i < buf->n_datas && good; ++i) {
      std::uint32_t offset = 0, size = 0;
      const std::uint8_t* p = blockBytes(buf->datas[i], b, &offset, &size);
      const int stride = buf->datas[i].chunk && buf->datas[i].chunk->stride > 0
                             ? buf->datas[i].chunk->stride
                             : planes[i].rowBytes;
      // The last row needs no padding after it: a 640x480 luma plane with stride 704 needs 704 *
      // 479 + 640 = 337856 bytes, not 337920. A plane that is too short spoils the whole frame.
      if (!p || stride < planes[i].rowBytes ||
          static_cast<std::size_t>(stride) * (planes[i].rows - 1) + planes[i].rowBytes > size) {
        good = false;
        break;
      }
      for (int row = 0; row < planes[i].rows; ++row)
        back_.bytes.insert(back_.bytes.end(), p + static_cast<std::size_t>(row) * stride,
                           p + static_cast<std::size_t>(row) * stride + planes[i].rowBytes);
    }
    back_.bytesPerLine = static_cast<std::uint32_t>(format.width);
    back_.length = buf->datas[0].maxsize;
  } else if (good) {
    const spa_data& d = buf->datas[0];
    std::uint32_t offset = 0, size = 0;
    const std::uint8_t* p = blockBytes(d, b, &offset, &size);
    // A null p is tested first; a non-null one also proves that d.chunk is set.
    good = p && size > 0 && !(d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
    if (good) back_.bytes.assign(p, p + size);
    back_.bytesPerLine = d.chunk && d.chunk->stride > 0
                             ? static_cast<std::uint32_t>(d.chunk->stride)
                             : defaultRowBytes;
    back_.length = d.maxsize;
  }
  dma.reset();
  pw_stream_queue_buffer(stream_, b);
  // A bad buffer has already been returned at this point. Its frame is dropped without being
  // counted, and ready_ keeps the previous one.
  if (!good) return;
  back_.fourcc = format.pixelFormat;
  back_.width = format.width;
  back_.height = format.height;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Frames that replace one nobody took are counted too, so an owner that sees 7 and then 10 has
    // missed two.
    back_.sequence = ++received_;
    std::swap(back_, ready_);
    hasReady_ = true;
  }
  if (onFrame_) onFrame_();
}

}  // namespace capture
