/*
 * Answers a host's control transfers and cuts video frames into payloads, both from a model parsed
 * out of the camera's own descriptor bytes. The two constructors meet in Init, which sets up the
 * streams and resets them. HandleControl then routes standard requests to the configuration and
 * alternates, and class requests to a stream's probe and commit or to a unit's control. A non-zero
 * alternate (isochronous) or a commit (bulk) starts a stream, after which Payload sends frames in
 * the committed format. Nothing here locks, so callers must serialise their calls.
 */
#include "camera.h"

#include <linux/usb/ch9.h>
#include <linux/usb/video.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "formats.h"

namespace uvccam {
namespace {

// What Fail keeps for the host to read back after a stall; 0 stands for no error.
constexpr uint8_t kErrorNotReady = 0x01, kErrorWrongState = 0x02, kErrorOutOfRange = 0x04,
                  kErrorInvalidControl = 0x06, kErrorInvalidRequest = 0x07;

// A device may send less than wLength but not more: an 18-byte descriptor asked for with length 8
// goes out as its first 8 bytes, which hosts rely on to learn sizes.
ControlReply Reply(std::vector<uint8_t> data, uint16_t length) {
  if (data.size() > length) data.resize(length);
  return {false, std::move(data)};
}

// Gives 0 instead of reading past the end. For a probe's interval that 0 makes Negotiate choose
// the frame's default.
uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
  return at + 4 <= d.size() ? static_cast<uint32_t>(Decode(d.data() + at, 4, false)) : 0;
}

}  // namespace

Camera::Camera(const Config& config) : config_(config) {
  // Made before the descriptors, because BuildDescriptors announces these controls in them.
  if (config_.controls) controls_ = MakeControls(config_.ae_modes, config_.auto_modes);
  const Descriptors built = BuildDescriptors(config_, controls_);
  // The bos stays empty here, so a request for it stalls in Standard.
  SentDescriptors sent{built.device, built.configuration, built.qualifier, {}, {}};
  // A string's position becomes its descriptor index, with the language list at 0.
  for (size_t i = 0; i < built.strings.size(); ++i)
    sent.strings[static_cast<uint8_t>(i)] = built.strings[i];
  Init(std::move(sent));
}

Camera::Camera(const Config& config, const DeviceDescriptors& replayed) : config_(config) {
  SentDescriptors sent{
      replayed.device, replayed.configuration, replayed.qualifier, replayed.bos, {}};
  for (const auto& [index, text] : replayed.strings)
    sent.strings[index] = StringDescriptor(replayed, index);
  // Has to come before the loop below, which walks the model Init parses. Reset has already run
  // inside it, so each control added afterwards keeps the cur that ControlsOf gave it until a
  // write or the next Reset.
  Init(std::move(sent));
  // Each unit's controls as its bmControls announce them.
  for (const VideoFunction& f : model_.functions)
    for (const UnitInfo& e : f.entities) {
      std::vector<Control> c = ControlsOf(e, f.control_interface);
      controls_.insert(controls_.end(), c.begin(), c.end());
    }
}

// Shared end of both constructors. The model is parsed from the very bytes the host will receive,
// so what the camera does and what it announces have one source.
void Camera::Init(SentDescriptors sent) {
  descriptors_ = std::move(sent);
  model_ = ParseModel(descriptors_.device, descriptors_.configuration);
  for (size_t i = 0; i < model_.streams.size(); ++i) {
    const StreamingInterface& vs = model_.streams[i];
    Stream s;
    s.vs = static_cast<int>(i);
    s.endpoint = vs.endpoint;
    if (const Interface* interface = model_.Find(vs.interface))
      for (const AltSetting& alt : interface->alts)
        for (const Endpoint& e : alt.endpoints) {
          // The input header names the endpoint; without, the interface's first IN one.
          if (s.endpoint == 0 && (e.address & USB_DIR_IN)) s.endpoint = e.address;
          // Once the endpoint is settled, its entries in the interface's alternates are the ones
          // that count.
          if (e.address != s.endpoint) continue;
          if (e.Bulk()) {
            s.bulk = true;
            // The low 11 bits of wMaxPacketSize are the packet size; the bits above them carry
            // other information.
            s.bulk_packet = e.max_packet & 0x7ff;
          } else if (e.Isochronous()) {
            // Alternates of 128, 512, 1024 and 3072 bytes leave 3072 here, the ceiling for the
            // payload size in ProbeBytes.
            s.largest_alt = std::max(s.largest_alt, e.bytes);
          }
        }
    streams_.push_back(std::move(s));
  }
  // Comes last, since it negotiates defaults from the finished model and streams.
  Reset();
}

// Does not touch frames_sent_ or a stream's sequence and fid, so stop_after goes on counting
// across a reset.
void Camera::Reset() {
  configuration_ = 0;
  alts_.clear();
  for (const Interface& i : model_.interfaces) alts_[i.number] = 0;
  error_code_ = 0;
  for (Stream& s : streams_) {
    s.streaming = false;
    s.probe = s.commit = Negotiate(s, Probe{});
    s.in_frame = false;
  }
  // A camera loses its settings with its power: plugged in, it starts from
  // its factory values.
  for (Control& control : controls_) control.cur = control.def;
}

// Full speed has 1000 frames a second, the faster speeds 8000 microframes. ProbeBytes uses the
// same two rates, so change them together.
Clock::duration Camera::PacketTime() const {
  if (model_.speed == Speed::kFull) return std::chrono::milliseconds(1);
  return std::chrono::microseconds(125);
}

int Camera::StreamOf(uint8_t endpoint) const {
  for (size_t i = 0; i < streams_.size(); ++i)
    if (streams_[i].endpoint == endpoint) return static_cast<int>(i);
  return -1;
}

uint8_t Camera::InterfaceOf(int stream) const {
  return model_.streams[streams_[stream].vs].interface;
}

// The size follows the alternate last set by SET_INTERFACE. Alternate 0 counts as no bandwidth and
// gives 0. The lookup in alts_ cannot miss, because Reset enters every interface of the model.
int Camera::PacketSize(int stream) const {
  const Stream& s = streams_[stream];
  if (s.bulk) return 0;
  const Interface* interface = model_.Find(InterfaceOf(stream));
  const AltSetting* alt = interface ? interface->Alt(alts_.at(interface->number)) : nullptr;
  if (alt == nullptr || alt->alt == 0) return 0;
  for (const Endpoint& e : alt->endpoints)
    if (e.address == s.endpoint) return e.bytes;
  return 0;
}

// Vendor requests fall to the default and stall without changing the stored error code.
ControlReply Camera::HandleControl(const Setup& s, const std::vector<uint8_t>& out) {
  switch (s.type & USB_TYPE_MASK) {
    case USB_TYPE_STANDARD:
      return Standard(s, out);
    case USB_TYPE_CLASS:
      return Class(s, out);
    default:
      return {true, {}};
  }
}

ControlReply Camera::Standard(const Setup& s, const std::vector<uint8_t>&) {
  const uint8_t recipient = s.type & USB_RECIP_MASK;
  switch (s.request) {
    case USB_REQ_GET_DESCRIPTOR: {
      // wValue holds the descriptor type above its index: 0x0302 asks for string 2.
      const uint8_t type = s.value >> 8, index = s.value & 0xff;
      const std::vector<uint8_t>* d = nullptr;
      if (type == USB_DT_DEVICE) d = &descriptors_.device;
      if (type == USB_DT_CONFIG && index == 0) d = &descriptors_.configuration;
      if (type == USB_DT_DEVICE_QUALIFIER) d = &descriptors_.qualifier;
      if (type == USB_DT_BOS) d = &descriptors_.bos;
      if (type == USB_DT_STRING) {
        auto it = descriptors_.strings.find(index);
        if (it != descriptors_.strings.end()) d = &it->second;
      }
      // Missing and empty descriptors stall alike, so a camera without a qualifier or a BOS needs
      // no case of its own.
      if (d == nullptr || d->empty()) return {true, {}};
      return Reply(*d, s.length);
    }
    case USB_REQ_SET_CONFIGURATION:
      // Value 0 is valid and takes the device back to the unconfigured state.
      if (s.value != 0 && s.value != model_.configuration_value) return {true, {}};
      configuration_ = static_cast<uint8_t>(s.value);
      // Choosing a configuration puts every interface back on alternate 0, even when the same
      // configuration is chosen again, so streams stop with it.
      for (auto& [interface, alt] : alts_) alt = 0;
      for (Stream& stream : streams_) stream.streaming = false;
      return {};
    case USB_REQ_GET_CONFIGURATION:
      return Reply({configuration_}, s.length);
    case USB_REQ_GET_STATUS:
      // Two zero bytes do for any recipient: no self power or remote wakeup, no halted endpoint.
      return Reply({0, 0}, s.length);
    case USB_REQ_SET_INTERFACE: {
      const Interface* interface = model_.Find(static_cast<uint8_t>(s.index));
      // The range check stands before the cast; without it 0x0101 would be taken for alternate 1.
      if (interface == nullptr || s.value > 0xff ||
          interface->Alt(static_cast<uint8_t>(s.value)) == nullptr)
        return {true, {}};
      alts_[interface->number] = static_cast<uint8_t>(s.value);
      for (int i = 0; i < Streams(); ++i) {
        if (InterfaceOf(i) != interface->number) continue;
        Stream& stream = streams_[i];
        // Stopped first, so alternate 0 leaves an isochronous stream off and any other starts it
        // afresh. A bulk stream is also stopped here but waits for a commit to start.
        stream.streaming = false;
        if (s.value > 0 && !stream.bulk) StartStream(stream, Clock::now());
      }
      return {};
    }
    case USB_REQ_GET_INTERFACE: {
      auto it = alts_.find(static_cast<uint8_t>(s.index));
      if (it == alts_.end()) return {true, {}};
      return Reply({it->second}, s.length);
    }
    case USB_REQ_CLEAR_FEATURE:
      // A bulk camera's stream stops when the host clears the endpoint's halt.
      if (recipient == USB_RECIP_ENDPOINT) {
        const int i = StreamOf(static_cast<uint8_t>(s.index & 0xff));
        if (i >= 0 && streams_[i].bulk) streams_[i].streaming = false;
      }
      return {};
    case USB_REQ_SET_FEATURE:
      return {};
    case USB_REQ_SET_SEL:
    case USB_REQ_SET_ISOCH_DELAY:
      // A SuperSpeed device takes its exit latencies and isochronous delay.
      if (model_.speed != Speed::kSuper) return {true, {}};
      return {};
    default:
      return {true, {}};
  }
}

// Stalls the request and keeps the reason, which the host can fetch through the error code
// control. Standard requests stall without it and leave the last reason in place.
ControlReply Camera::Fail(uint8_t error_code) {
  error_code_ = error_code;
  return {true, {}};
}

ControlReply Camera::Class(const Setup& s, const std::vector<uint8_t>& out) {
  // wIndex 0x0201 means entity 2 on interface 1.
  const uint8_t interface = s.index & 0xff, entity = s.index >> 8;
  if ((s.type & USB_RECIP_MASK) != USB_RECIP_INTERFACE) return Fail(kErrorInvalidRequest);
  for (int i = 0; i < Streams(); ++i)
    if (InterfaceOf(i) == interface) return StreamingRequest(streams_[i], s, out);
  // Audio, HID, DFU and other interfaces' class requests are not the camera's.
  if (model_.Function(interface) == nullptr) return Fail(kErrorInvalidRequest);
  if (entity == 0) {
    // Entity 0 is the control interface itself, where the error code is the one control answered.
    // Reading it does not clear it.
    if (s.value >> 8 != UVC_VC_REQUEST_ERROR_CODE_CONTROL) return Fail(kErrorInvalidControl);
    if (s.request == UVC_GET_CUR) return Reply({error_code_}, s.length);
    if (s.request == UVC_GET_INFO) return Reply({0x01}, s.length);
    return Fail(kErrorInvalidRequest);
  }
  return Unit(s, out);
}

// Serves one control of a unit or terminal, found by interface, entity and selector together,
// since selectors repeat between entities. Success clears the stored error code; every refusal
// goes through Fail.
ControlReply Camera::Unit(const Setup& s, const std::vector<uint8_t>& out) {
  const uint8_t entity = s.index >> 8, selector = s.value >> 8;
  const uint8_t interface = s.index & 0xff;
  auto it = std::find_if(controls_.begin(), controls_.end(), [&](const Control& c) {
    return c.interface == interface && c.entity == entity && c.selector == selector;
  });
  if (it == controls_.end()) return Fail(kErrorInvalidControl);
  Control& c = *it;
  // The sign is taken from the minimum: bytes ff ff decode to -1 for a control whose minimum is
  // below 0, and to 65535 otherwise.
  const bool is_signed = c.min < 0;
  ControlReply reply;
  switch (s.request) {
    case UVC_SET_CUR: {
      // Bit 1 of info means the control can be set, bit 0 that it can be read. The data must have
      // exactly the control's size.
      if (!(c.info & 0x02) || out.size() != c.size) return Fail(kErrorInvalidRequest);
      if (config_.stall == c.name) return Fail(kErrorWrongState);
      const int64_t v = Decode(out.data(), c.size, is_signed);
      // The auto-exposure mode is one bit of those the camera has.
      const bool refused = std::string_view(c.name) == "ae_mode"
                               ? (v & (v - 1)) != 0 || (v & c.res) == 0
                               : !c.packed && (v < c.min || v > c.max);
      // With a res of 9, mode 8 passes; 9 is refused for having two bits, 2 for lying outside the
      // mask and 0 for naming no mode. Packed controls skip the range check, as their value is not
      // one number.
      if (refused) return Fail(kErrorOutOfRange);
      // Kept for later GET_CUR requests; the frames do not depend on it.
      c.cur = v;
      error_code_ = 0;
      return {};
    }
    case UVC_GET_CUR:
      if (!(c.info & 0x01)) return Fail(kErrorInvalidRequest);
      reply.data = Encode(c.cur, c.size);
      break;
    case UVC_GET_MIN:
      reply.data = Encode(c.min, c.size);
      break;
    case UVC_GET_MAX:
      reply.data = Encode(c.max, c.size);
      break;
    case UVC_GET_RES:
      reply.data = Encode(c.res, c.size);
      break;
    case UVC_GET_DEF:
      reply.data = Encode(c.def, c.size);
      break;
    case UVC_GET_LEN:
      // The length itself is sent as a two-byte number, whatever the control's size.
      reply.data = Encode(c.size, 2);
      break;
    case UVC_GET_INFO:
      reply.data = {c.info};
      break;
    default:
      return Fail(kErrorInvalidRequest);
  }
  error_code_ = 0;
  return Reply(std::move(reply.data), s.length);
}

// Upper limit for what a host may send, and the length of replies unless probe_length sets
// another.
size_t Camera::VersionProbeSize(const Stream& stream) const {
  const uint16_t uvc = model_.streams[stream.vs].uvc;
  return uvc >= 0x0150 ? 48 : uvc >= 0x0110 ? 34 : 26;
}

// Bends a request to what the camera has instead of refusing it: an unknown format becomes the
// first, an unknown frame the format's default or else its first, and the interval the nearest on
// offer. The host learns the outcome by reading the probe back. Each format must have at least one
// frame.
Camera::Probe Camera::Negotiate(const Stream& stream, Probe p) const {
  const StreamingInterface& vs = model_.streams[stream.vs];
  if (vs.formats.empty()) return Probe{0, 0, 0};
  const FormatInfo* format = vs.Format(p.format);
  if (format == nullptr) format = &vs.formats[0];
  const FrameInfo* frame = format->Frame(p.frame);
  if (frame == nullptr) frame = format->Frame(format->default_frame);
  if (frame == nullptr) frame = &format->frames[0];
  p.format = format->index;
  p.frame = frame->index;
  const uint32_t asked = p.interval == 0 ? frame->default_interval : p.interval;
  if (frame->intervals.empty()) {
    // No discrete intervals means a range. The inner max keeps the bounds in the order std::clamp
    // requires. Rounding goes to the nearest step from the minimum: with minimum 333333 and step
    // 1000, asking for 334000 gives 334333, capped at the maximum.
    uint32_t v =
        std::clamp(asked, frame->min_interval, std::max(frame->min_interval, frame->max_interval));
    // On the range's steps.
    if (frame->step > 1)
      v = std::min<uint32_t>(frame->min_interval + (v - frame->min_interval + frame->step / 2) /
                                                       frame->step * frame->step,
                             frame->max_interval);
    p.interval = v;
  } else {
    // The nearest of the discrete intervals.
    uint32_t best = frame->intervals[0];
    // Asking for 400000 among 333333 and 666666 picks 333333; on a tie the earlier entry stays.
    // The signed 64-bit difference avoids wrapping below zero.
    for (uint32_t i : frame->intervals)
      if (std::llabs(static_cast<long long>(i) - asked) <
          std::llabs(static_cast<long long>(best) - asked))
        best = i;
    p.interval = best;
  }
  return p;
}

// Lays out the probe and commit reply. The fields up to byte 25 are written unconditionally, so
// the length must be at least 26.
std::vector<uint8_t> Camera::ProbeBytes(const Stream& stream, const Probe& p) const {
  std::vector<uint8_t> b(config_.probe_length > 0 ? static_cast<size_t>(config_.probe_length)
                                                  : VersionProbeSize(stream));
  const StreamingInterface& vs = model_.streams[stream.vs];
  const FormatInfo* format = vs.Format(p.format);
  const FrameInfo* info = format ? format->Frame(p.frame) : nullptr;
  // Without a matching format and frame the reply keeps its full length, all zeros.
  if (info == nullptr) return b;
  const uint32_t frame = info->max_size;
  uint32_t payload;
  if (stream.bulk) {
    // 32 packets to a payload: a 512-byte bulk packet gives 16384.
    payload = static_cast<uint32_t>(32 * stream.bulk_packet);
  } else {
    // What a (micro)frame must carry at this rate, within what the fastest alternate moves.
    const uint64_t compressed = format->Compressed() ? 4 : 1;
    // A frame of 614400 bytes at interval 333333 needs 18432018 bytes a second, or 2304 in each of
    // 8000 microframes. Adding 2 for the payload header and 1 for rounding up gives 2307, within
    // an alternate of 3072. Compressed formats are reckoned at a quarter of that rate.
    const uint64_t per_second =
        frame * 10000000ULL / std::max<uint32_t>(p.interval, 1) / compressed;
    const uint64_t packets = model_.speed == Speed::kFull ? 1000 : 8000;
    payload = static_cast<uint32_t>(std::min<uint64_t>(per_second / packets + 2 + 1,
                                                       static_cast<uint64_t>(stream.largest_alt)));
  }
  auto put = [&](size_t at, uint64_t v, int size) {
    const std::vector<uint8_t> e = Encode(static_cast<int64_t>(v), size);
    std::copy(e.begin(), e.end(), b.begin() + static_cast<long>(at));
  };
  put(0, 1, 2);  // bmHint: the frame interval is fixed
  b[2] = p.format;
  b[3] = p.frame;
  put(4, p.interval, 4);
  put(12, format->Compressed() ? 5000 : 0, 2);  // wCompQuality
  put(18, frame, 4);
  put(22, payload, 4);
  // These fields came with UVC 1.1, and a 26-byte reply has no room for them. In a 48-byte reply
  // the bytes from 34 on stay 0.
  if (b.size() >= 34) {
    put(26, 48000000, 4);
    b[30] = 0x03;  // bmFramingInfo: frame ID and end of frame bits
    b[31] = b[32] = b[33] = 1;
  }
  return b;
}

// Handles negotiation for one stream: a probe can be tried any number of times without touching
// the running setting, and a commit fixes what FrameBytes and NextFrameReady use.
ControlReply Camera::StreamingRequest(Stream& stream, const Setup& s,
                                      const std::vector<uint8_t>& out) {
  const uint8_t selector = s.value >> 8;
  if ((s.index >> 8) != 0 ||
      (selector != UVC_VS_PROBE_CONTROL && selector != UVC_VS_COMMIT_CONTROL))
    return Fail(kErrorInvalidControl);
  const bool commit = selector == UVC_VS_COMMIT_CONTROL;
  switch (s.request) {
    case UVC_SET_CUR: {
      // A UVC 1.1 camera takes 26 to 34 bytes. The probe_length option changes the replies, not
      // this check.
      if (out.size() < 26 || out.size() > VersionProbeSize(stream))
        return Fail(kErrorInvalidRequest);
      Probe p;
      p.format = out[2];
      p.frame = out[3];
      p.interval = Le32(out, 4);
      p = Negotiate(stream, p);
      if (commit) {
        // The probe follows the commit, so reading either one back shows the setting in force.
        stream.commit = stream.probe = p;
        // A bulk stream runs from the commit until the host clears the endpoint's halt.
        if (stream.bulk) StartStream(stream, Clock::now());
      } else {
        stream.probe = p;
      }
      error_code_ = 0;
      return {};
    }
    case UVC_GET_CUR:
      return Reply(ProbeBytes(stream, commit ? stream.commit : stream.probe), s.length);
    case UVC_GET_MIN:
    case UVC_GET_MAX:
    case UVC_GET_DEF:
    case UVC_GET_RES:
      // The limits are not told apart: minimum, maximum, default and resolution all answer with
      // the default negotiation, and for the probe alone.
      if (commit) return Fail(kErrorInvalidRequest);
      return Reply(ProbeBytes(stream, Negotiate(stream, Probe{})), s.length);
    case UVC_GET_LEN:
      return Reply(Encode(static_cast<int64_t>(ProbeBytes(stream, stream.probe).size()), 2),
                   s.length);
    case UVC_GET_INFO:
      return Reply({0x03}, s.length);
    default:
      return Fail(kErrorInvalidRequest);
  }
}

// Makes the first frame due at once and drops one left half sent, so a restarted stream begins at
// a frame's first byte.
void Camera::StartStream(Stream& stream, Clock::time_point now) {
  stream.streaming = true;
  stream.in_frame = false;
  stream.next_frame = now;
}

// Finds the picture for the committed format and frame, or null when there is nothing to send. The
// result points into buffers the stream owns, so NextFrameReady copies it before altering
// anything.
const std::vector<uint8_t>* Camera::FrameBytes(Stream& stream, uint32_t sequence) {
  const StreamingInterface& vs = model_.streams[stream.vs];
  const FormatInfo* format = vs.Format(stream.commit.format);
  const FrameInfo* frame = format ? format->Frame(stream.commit.frame) : nullptr;
  if (frame == nullptr) return nullptr;
  if (format->fourcc == V4L2_PIX_FMT_MJPEG)
    return &stream.frames.Get(format->fourcc, frame->width, frame->height, sequence);
  // Frame-based formats (H.264, HEVC) are announced, not streamed.
  if (format->Compressed()) return nullptr;
  // uvcvideo takes an uncompressed frame whole or not at all: its size is the
  // format's bits per pixel's.
  const size_t size = format->bits_per_pixel > 0
                          ? static_cast<size_t>(frame->width) * frame->height *
                                static_cast<size_t>(format->bits_per_pixel) / 8
                          : frame->max_size;
  // At 640x480 and 12 bits per pixel the size must be 460800 bytes. A drawing of any other length
  // is passed over for the grey frame.
  if (Frames::Draws(format->fourcc)) {
    const std::vector<uint8_t>& drawn =
        stream.frames.Get(format->fourcc, frame->width, frame->height, sequence);
    if (drawn.size() == size) return &drawn;
  }
  // A format the pattern cannot draw: a plain grey frame.
  if (stream.flat.size() != size) stream.flat.assign(size, 0x80);
  return &stream.flat;
}

// Prepares the next frame once it is due and returns true; Payload then sends it piece by piece.
bool Camera::NextFrameReady(Stream& stream, Clock::time_point now) {
  if (!stream.streaming || now < stream.next_frame) return false;
  const auto interval =
      std::chrono::nanoseconds(100LL * std::max<uint32_t>(stream.commit.interval, 1));
  // stop_after counts completed frames of all streams together.
  const std::vector<uint8_t>* bytes =
      config_.stop_after > 0 && frames_sent_ >= static_cast<uint64_t>(config_.stop_after)
          ? nullptr
          : FrameBytes(stream, stream.sequence);
  if (bytes == nullptr) {
    stream.next_frame = now + interval;  // no frame comes: nothing to send, ever
    return false;
  }
  // Steps from the due time, not from now, so small delays do not add up and slow the rate.
  stream.next_frame += interval;
  if (stream.next_frame < now) stream.next_frame = now + interval;  // fell behind: no burst
  stream.frame = *bytes;
  // Counted from 1: with error_every=3 the third and sixth frames are marked, not the first.
  const uint64_t n = stream.sequence + 1;
  stream.frame_error = config_.error_every > 0 && n % config_.error_every == 0;
  // What the camera flags as bad is bad: a picture shown from it would show.
  if (stream.frame_error) std::fill(stream.frame.begin(), stream.frame.end(), 0);
  if (config_.short_every > 0 && n % config_.short_every == 0)
    stream.frame.resize(stream.frame.size() * 3 / 5);
  ++stream.sequence;
  stream.sent = 0;
  // The frame ID bit flips with every frame, so a receiver notices a new one even when the payload
  // with the end-of-frame bit was lost.
  stream.fid ^= UVC_STREAM_FID;
  stream.in_frame = true;
  return true;
}

// Sends the two-byte header and as much of the frame as fits; max must be larger than the header.
// With max 1024, a frame of 614400 bytes takes 602 payloads, the last holding 178 bytes of it.
std::vector<uint8_t> Camera::Payload(size_t max, Clock::time_point now, int index) {
  Stream& s = streams_[index];
  // A frame already begun goes on without a look at the clock; the due time matters just for
  // starting one.
  if (!s.in_frame && !NextFrameReady(s, now)) return {};
  const size_t header = 2;
  const size_t n = std::min(max - header, s.frame.size() - s.sent);
  std::vector<uint8_t> p(header + n);
  p[0] = header;
  p[1] = UVC_STREAM_EOH | s.fid | (s.frame_error ? UVC_STREAM_ERR : 0);
  std::copy(s.frame.begin() + static_cast<long>(s.sent),
            s.frame.begin() + static_cast<long>(s.sent + n), p.begin() + header);
  s.sent += n;
  // The last piece carries the end-of-frame bit and counts the frame. Shortened and error-marked
  // frames count as well.
  if (s.sent == s.frame.size()) {
    p[1] |= UVC_STREAM_EOF;
    s.in_frame = false;
    ++frames_sent_;
  }
  return p;
}

}  // namespace uvccam
