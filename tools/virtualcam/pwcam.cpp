// vistrel_pwcam: PipeWire camera nodes showing the virtual webcam's test
// pattern, for tests and for trying the program on a desktop without a camera.
//
//   VISTREL_PWCAM="Desk Cam:formats=yuy2+mjpg,sizes=640x480;Laptop Cam" vistrel_pwcam
//
// Each camera is a Video/Source node with the Camera role, described by its
// name, that offers its formats at each of its sizes at its frame rates (30
// per second unless told otherwise) and drives itself at the rate agreed. See
// README.md for the options.
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pattern.h"
#include "pwcam_config.h"
#include "pwcam_props.h"
#include "pwcam_render.h"

namespace {

using pwcam::CameraConfig;
using pwcam::Format;

spa_video_format spaFormat(Format f) {
  switch (f) {
    case Format::YUY2:
      return SPA_VIDEO_FORMAT_YUY2;
    case Format::UYVY:
      return SPA_VIDEO_FORMAT_UYVY;
    case Format::NV12:
      return SPA_VIDEO_FORMAT_NV12;
    case Format::I420:
      return SPA_VIDEO_FORMAT_I420;
    case Format::YV12:
      return SPA_VIDEO_FORMAT_YV12;
    case Format::RGB:
      return SPA_VIDEO_FORMAT_RGB;
    case Format::BGR:
      return SPA_VIDEO_FORMAT_BGR;
    case Format::BGRx:
      return SPA_VIDEO_FORMAT_BGRx;
    case Format::RGBx:
      return SPA_VIDEO_FORMAT_RGBx;
    case Format::xRGB:
      return SPA_VIDEO_FORMAT_xRGB;
    case Format::xBGR:
      return SPA_VIDEO_FORMAT_xBGR;
    case Format::BGRA:
      return SPA_VIDEO_FORMAT_BGRA;
    case Format::RGBA:
      return SPA_VIDEO_FORMAT_RGBA;
    case Format::GRAY8:
      return SPA_VIDEO_FORMAT_GRAY8;
    case Format::MJPG:
      return SPA_VIDEO_FORMAT_UNKNOWN;
  }
  return SPA_VIDEO_FORMAT_UNKNOWN;
}

struct App;

struct Camera {
  App* app = nullptr;
  int number = 0;
  CameraConfig config;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  bool streaming = false;
  Format format = Format::YUY2;
  int width = 0, height = 0;
  spa_fraction rate{30, 1};     // frames per second, as agreed
  std::uint32_t sequence = 0;   // frames sent in this node's life
  bool unplugged = false;       // the node is gone (for good, or until it comes back)
  spa_source* timer = nullptr;  // the frame clock; while unplugged, the replug time
  pwcam::Controls controls;     // with the props option
};

struct App {
  pw_main_loop* loop = nullptr;
  pw_loop* events = nullptr;  // the main loop's own loop, for timers
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook coreListener{};
  std::vector<std::unique_ptr<Camera>> cameras;
};

std::uint64_t periodNs(const spa_fraction& rate) {
  return SPA_NSEC_PER_SEC * rate.denom / rate.num;
}

// Fires |cam|'s timer every |ns| nanoseconds, or once after |ns| with |once|.
void armTimer(Camera* cam, std::uint64_t ns, bool once) {
  if (ns == 0) ns = 1;  // a zero time would stop the timer
  timespec value{static_cast<time_t>(ns / SPA_NSEC_PER_SEC),
                 static_cast<long>(ns % SPA_NSEC_PER_SEC)};
  timespec none{0, 0};
  pw_loop_update_timer(cam->app->events, cam->timer, &value, once ? &none : &value, false);
}

void onProcess(void* data) {
  auto* cam = static_cast<Camera*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(cam->stream);
  if (!b) return;
  spa_buffer* buf = b->buffer;
  spa_data& d = buf->datas[0];
  if (d.data) {
    vcam::PatternFrame frame;
    frame.width = cam->width;
    frame.height = cam->height;
    frame.sequence = cam->sequence;
    const std::size_t used =
        pwcam::RenderFrame(cam->format, frame, static_cast<std::uint8_t*>(d.data), d.maxsize);
    d.chunk->offset = 0;
    d.chunk->size = static_cast<std::uint32_t>(used);
    d.chunk->stride = static_cast<std::int32_t>(pwcam::FrameStride(cam->format, cam->width));
    d.chunk->flags = used ? 0 : SPA_CHUNK_FLAG_CORRUPTED;
    if (auto* h = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)))) {
      h->pts = static_cast<std::int64_t>(cam->sequence * periodNs(cam->rate));
      h->flags = 0;
      h->seq = cam->sequence;
      h->dts_offset = 0;
    }
    ++cam->sequence;
  }
  pw_stream_queue_buffer(cam->stream, b);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* cam = static_cast<Camera*>(data);
  cam->streaming = state == PW_STREAM_STATE_STREAMING;
  if (state == PW_STREAM_STATE_ERROR)
    std::fprintf(stderr, "vistrel_pwcam: %s: %s\n", cam->config.description.c_str(),
                 error ? error : "stream error");
}

// Publishes the controls' current values as the node's Props.
void publishProps(Camera* cam) {
  std::uint8_t storage[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const spa_pod* params[1] = {pwcam::BuildProps(&b, cam->controls)};
  pw_stream_update_params(cam->stream, params, 1);
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  auto* cam = static_cast<Camera*>(data);
  if (id == SPA_PARAM_Props && cam->config.props) {
    // Someone set Props on the node: the values taken (clamped, or the old
    // ones where refused) are published back in any case.
    pwcam::ApplyProps(param, &cam->controls);
    publishProps(cam);
    return;
  }
  if (id != SPA_PARAM_Format || !param) return;
  std::uint32_t mediaType = 0, mediaSubtype = 0;
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0) return;
  spa_fraction rate{0, 1};
  if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
    spa_video_info_mjpg info{};
    if (spa_format_video_mjpg_parse(param, &info) < 0) return;
    cam->format = Format::MJPG;
    cam->width = static_cast<int>(info.size.width);
    cam->height = static_cast<int>(info.size.height);
    rate = info.framerate;
  } else {
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    bool known = false;
    for (Format f : cam->config.formats)
      if (f != Format::MJPG && spaFormat(f) == info.format) {
        cam->format = f;
        known = true;
      }
    if (!known) return;
    cam->width = static_cast<int>(info.size.width);
    cam->height = static_cast<int>(info.size.height);
    rate = info.framerate;
  }
  // The frame clock follows the rate agreed (the default one if none is).
  cam->rate = rate.num > 0 && rate.denom > 0
                  ? rate
                  : SPA_FRACTION(static_cast<std::uint32_t>(pwcam::DefaultRate(cam->config)), 1);
  armTimer(cam, periodNs(cam->rate), false);
  const std::size_t size = pwcam::FrameSize(cam->format, cam->width, cam->height);
  const std::uint32_t stride = pwcam::FrameStride(cam->format, cam->width);
  std::uint8_t storage[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const spa_pod* params[2];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(size)), SPA_PARAM_BUFFERS_stride,
      SPA_POD_Int(static_cast<int>(stride)), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int(cam->config.dmabuf
                                   ? (1 << SPA_DATA_DmaBuf)
                                   : (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  pw_stream_update_params(cam->stream, params, 2);
}

// With buffers=dmabuf the node allocates its buffers itself: memory files,
// announced as DMA buffers, as a camera that hands out its DMA buffers would.
void onAddBuffer(void* data, pw_buffer* b) {
  auto* cam = static_cast<Camera*>(data);
  spa_data& d = b->buffer->datas[0];
  if (!cam->config.dmabuf) return;
  if (!(d.type & (1u << SPA_DATA_DmaBuf))) {
    std::fprintf(stderr, "vistrel_pwcam: DMA buffers were not agreed (types %#x)\n", d.type);
    return;
  }
  const std::size_t size = pwcam::FrameSize(cam->format, cam->width, cam->height);
  const int fd = memfd_create("vistrel_pwcam", MFD_CLOEXEC);
  void* map = MAP_FAILED;
  if (fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0)
    map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    std::perror("vistrel_pwcam: buffer");
    if (fd >= 0) close(fd);
    return;
  }
  d.type = SPA_DATA_DmaBuf;
  d.flags = SPA_DATA_FLAG_READWRITE;
  d.fd = fd;
  d.mapoffset = 0;
  d.maxsize = static_cast<std::uint32_t>(size);
  d.data = map;
}

void onRemoveBuffer(void* data, pw_buffer* b) {
  auto* cam = static_cast<Camera*>(data);
  spa_data& d = b->buffer->datas[0];
  if (!cam->config.dmabuf || d.type != SPA_DATA_DmaBuf || !d.data) return;
  munmap(d.data, d.maxsize);
  close(static_cast<int>(d.fd));
  d.data = nullptr;
  d.fd = -1;
}

const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = onStateChanged;
  e.param_changed = onParamChanged;
  e.add_buffer = onAddBuffer;
  e.remove_buffer = onRemoveBuffer;
  e.process = onProcess;
  return e;
}();

// The frame rates offered: 30 per second alone unless the configuration
// asks for others (a fixed value, a choice of several, or a range).
void addRates(const CameraConfig& config, spa_pod_builder* b) {
  std::vector<int> rates = config.rates;
  if (rates.empty()) rates.push_back(30);
  spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_framerate, 0);
  if (rates.size() == 1) {
    spa_pod_builder_fraction(b, static_cast<std::uint32_t>(rates[0]), 1);
    return;
  }
  spa_pod_frame choice;
  spa_pod_builder_push_choice(b, &choice, config.rate_range ? SPA_CHOICE_Range : SPA_CHOICE_Enum,
                              0);
  // The default first, then the alternatives (for a range: its minimum and maximum).
  spa_pod_builder_fraction(b, static_cast<std::uint32_t>(rates[0]), 1);
  for (int rate : rates) spa_pod_builder_fraction(b, static_cast<std::uint32_t>(rate), 1);
  spa_pod_builder_pop(b, &choice);
}

// Every format at every size, at every rate.
std::vector<const spa_pod*> enumFormats(const CameraConfig& config, spa_pod_builder* b) {
  std::vector<const spa_pod*> params;
  for (Format f : config.formats) {
    for (const auto& [w, h] : config.sizes) {
      const spa_rectangle size =
          SPA_RECTANGLE(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
      spa_pod_frame frame;
      spa_pod_builder_push_object(b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
      spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), 0);
      if (f == Format::MJPG) {
        spa_pod_builder_add(b, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), 0);
      } else {
        spa_pod_builder_add(b, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                            SPA_FORMAT_VIDEO_format, SPA_POD_Id(spaFormat(f)), 0);
      }
      spa_pod_builder_add(b, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
      addRates(config, b);
      params.push_back(static_cast<const spa_pod*>(spa_pod_builder_pop(b, &frame)));
    }
  }
  return params;
}

bool plugIn(Camera* cam) {
  const CameraConfig& c = cam->config;
  pw_properties* props =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                        PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera",
                        PW_KEY_NODE_DESCRIPTION, c.description.c_str(), nullptr);
  pw_properties_setf(props, PW_KEY_NODE_NAME, "vistrel_pwcam.%d", cam->number);
  if (!c.v4l2_path.empty()) {
    pw_properties_set(props, "api.v4l2.path", c.v4l2_path.c_str());
    pw_properties_setf(props, PW_KEY_OBJECT_PATH, "v4l2:%s", c.v4l2_path.c_str());
  } else if (!c.libcamera_id.empty()) {
    // As the desktop's libcamera nodes are named: the ID with anything but
    // letters, digits, '_', '-' and '.' made '_'.
    std::string name = "libcamera_input." + c.libcamera_id;
    for (char& ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '-' && ch != '.')
        ch = '_';
    pw_properties_set(props, PW_KEY_NODE_NAME, name.c_str());
    pw_properties_set(props, "api.libcamera.path", c.libcamera_id.c_str());
    pw_properties_setf(props, PW_KEY_OBJECT_PATH, "libcamera:%s", c.libcamera_id.c_str());
  } else {
    pw_properties_setf(props, PW_KEY_OBJECT_PATH, "vistrel_pwcam:%d", cam->number);
  }
  cam->stream = pw_stream_new(cam->app->core, c.description.c_str(), props);
  if (!cam->stream) return false;
  cam->listener = {};
  pw_stream_add_listener(cam->stream, &cam->listener, &kStreamEvents, cam);
  std::vector<std::uint8_t> storage(64 * 1024);
  spa_pod_builder b =
      SPA_POD_BUILDER_INIT(storage.data(), static_cast<std::uint32_t>(storage.size()));
  std::vector<const spa_pod*> params = enumFormats(c, &b);
  const int flags = PW_STREAM_FLAG_DRIVER |
                    (c.dmabuf ? PW_STREAM_FLAG_ALLOC_BUFFERS : PW_STREAM_FLAG_MAP_BUFFERS);
  const int res = pw_stream_connect(cam->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                    static_cast<pw_stream_flags>(flags), params.data(),
                                    static_cast<std::uint32_t>(params.size()));
  if (res < 0) {
    std::fprintf(stderr, "vistrel_pwcam: cannot publish %s: %s\n", c.description.c_str(),
                 spa_strerror(res));
    return false;
  }
  if (c.props) {
    // Added after connecting: params given to the connect stay fixed, and
    // Props must follow the values set.
    cam->controls = pwcam::Controls{};
    b = SPA_POD_BUILDER_INIT(storage.data(), static_cast<std::uint32_t>(storage.size()));
    const spa_pod* info[5];
    const int n = pwcam::BuildPropInfo(&b, info);
    info[n] = pwcam::BuildProps(&b, cam->controls);
    pw_stream_update_params(cam->stream, info, static_cast<std::uint32_t>(n + 1));
  }
  cam->sequence = 0;
  cam->unplugged = false;
  cam->rate = SPA_FRACTION(static_cast<std::uint32_t>(pwcam::DefaultRate(c)), 1);
  armTimer(cam, periodNs(cam->rate), false);
  return true;
}

void unplug(Camera* cam) {
  if (cam->stream) {
    spa_hook_remove(&cam->listener);
    pw_stream_destroy(cam->stream);
  }
  cam->stream = nullptr;
  cam->streaming = false;
  cam->unplugged = true;
  // The clock now waits for the time to come back, if it ever does.
  if (cam->config.replug_ms >= 0)
    armTimer(cam, static_cast<std::uint64_t>(cam->config.replug_ms) * SPA_NSEC_PER_MSEC, true);
  else
    pw_loop_update_timer(cam->app->events, cam->timer, nullptr, nullptr, false);
}

// One tick of a camera's clock: its next frame, its unplug, or its replug.
void onTick(void* data, std::uint64_t) {
  auto* cam = static_cast<Camera*>(data);
  if (cam->unplugged) {
    plugIn(cam);
    return;
  }
  if (cam->config.unplug_after > 0 &&
      cam->sequence >= static_cast<std::uint32_t>(cam->config.unplug_after)) {
    unplug(cam);
    return;
  }
  if (cam->streaming) pw_stream_trigger_process(cam->stream);
}

void onCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
  auto* app = static_cast<App*>(data);
  if (id != PW_ID_CORE) return;
  std::fprintf(stderr, "vistrel_pwcam: %s (%s)\n", message, spa_strerror(res));
  // The daemon went away: nothing is published any more.
  if (res == -EPIPE) pw_main_loop_quit(app->loop);
}

const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = onCoreError;
  return e;
}();

void onSignal(void* data, int) {
  pw_main_loop_quit(static_cast<App*>(data)->loop);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<CameraConfig> configs;
  std::string error;
  const char* text = argc > 1 ? argv[1] : std::getenv("VISTREL_PWCAM");
  if (!pwcam::ParseConfig(text, &configs, &error)) {
    std::fprintf(stderr, "vistrel_pwcam: %s\n", error.c_str());
    return 2;
  }
  pw_init(&argc, &argv);
  App app;
  app.loop = pw_main_loop_new(nullptr);
  pw_loop* loop = pw_main_loop_get_loop(app.loop);
  app.events = loop;
  app.context = pw_context_new(loop, nullptr, 0);
  app.core = app.context ? pw_context_connect(app.context, nullptr, 0) : nullptr;
  if (!app.core) {
    std::fprintf(stderr, "vistrel_pwcam: no PipeWire daemon to publish to\n");
    return 1;
  }
  pw_core_add_listener(app.core, &app.coreListener, &kCoreEvents, &app);
  pw_loop_add_signal(loop, SIGINT, onSignal, &app);
  pw_loop_add_signal(loop, SIGTERM, onSignal, &app);
  int number = 0;
  for (const CameraConfig& c : configs) {
    auto cam = std::make_unique<Camera>();
    cam->app = &app;
    cam->number = number++;
    cam->config = c;
    cam->timer = pw_loop_add_timer(loop, onTick, cam.get());
    if (!plugIn(cam.get())) return 1;
    app.cameras.push_back(std::move(cam));
  }
  std::printf("vistrel_pwcam: %zu camera(s) published\n", app.cameras.size());
  std::fflush(stdout);
  pw_main_loop_run(app.loop);
  for (auto& cam : app.cameras)
    if (cam->stream) pw_stream_destroy(cam->stream);
  pw_core_disconnect(app.core);
  pw_context_destroy(app.context);
  pw_main_loop_destroy(app.loop);
  pw_deinit();
  return 0;
}
