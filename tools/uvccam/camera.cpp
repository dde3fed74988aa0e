/*
 * Plays the device side of a USB video camera: control requests set its state, and Payload turns
 * that state into timed pieces of video. The host negotiates format, frame size and interval
 * through PROBE and COMMIT; then selecting an alternate setting (isochronous) or the commit itself
 * (bulk) starts the stream. From then on Payload gets a frame from NextFrameReady when one is due
 * and cuts it up. Frames are made from commit_, not probe_, so a probe in mid-stream changes
 * nothing being sent. Nothing here locks, so calls must not overlap.
 */
#include "camera.h"

#include <linux/usb/ch9.h>
#include <linux/usb/video.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstdlib>

namespace uvccam {
namespace {

constexpr uint8_t kErrorNotReady = 0x01, kErrorWrongState = 0x02, kErrorOutOfRange = 0x04,
                  kErrorInvalidControl = 0x06, kErrorInvalidRequest = 0x07;

// Cuts the answer to the length the host asked for, since hosts often read just the start of a
// descriptor to learn its full size. Shorter answers are not padded.
ControlReply Reply(std::vector<uint8_t> data, uint16_t length) {
  if (data.size() > length) data.resize(length);
  return {false, std::move(data)};
}

uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
  return at + 4 <= d.size() ? static_cast<uint32_t>(Decode(d.data() + at, 4, false)) : 0;
}

}  // namespace

Camera::Camera(const Config& config) : config_(config) {
  if (config_.controls) controls_ = MakeControls(config_.ae_modes, config_.auto_modes);
  descriptors_ = BuildDescriptors(config_, controls_);
  Reset();
}

// Probe{} has interval 0, which Negotiate turns into the configured default, so GET_CUR has a
// usable answer before the host has set anything. sequence_ and frames_sent_ are left alone:
// stop_after counts frames over the object's whole life.
void Camera::Reset() {
  configuration_ = 0;
  alt_ = 0;
  streaming_ = false;
  error_code_ = 0;
  probe_ = commit_ = Negotiate(Probe{});
  in_frame_ = false;
  // A camera loses its settings with its power: plugged in, it starts from
  // its factory values.
  for (Control& control : controls_) control.cur = control.def;
}

// Alternate n uses alt_sizes[n - 1], as alternate 0 carries no data: with the sizes 128, 512, 1024
// and 3072, alternate 2 gives 512.
int Camera::PacketSize() const {
  return alt_ == 0 || config_.bulk ? 0 : config_.alt_sizes[alt_ - 1];
}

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
      const uint8_t type = s.value >> 8, index = s.value & 0xff;
      if (type == USB_DT_DEVICE) return Reply(descriptors_.device, s.length);
      if (type == USB_DT_CONFIG && index == 0) return Reply(descriptors_.configuration, s.length);
      if (type == USB_DT_DEVICE_QUALIFIER) return Reply(descriptors_.qualifier, s.length);
      if (type == USB_DT_STRING && index < descriptors_.strings.size())
        return Reply(descriptors_.strings[index], s.length);
      return {true, {}};
    }
    case USB_REQ_SET_CONFIGURATION:
      if (s.value > 1) return {true, {}};
      configuration_ = static_cast<uint8_t>(s.value);
      alt_ = 0;
      streaming_ = false;
      return {};
    case USB_REQ_GET_CONFIGURATION:
      return Reply({configuration_}, s.length);
    case USB_REQ_GET_STATUS:
      return Reply({0, 0}, s.length);
    case USB_REQ_SET_INTERFACE:
      if (s.index == kControlInterface && s.value == 0) return {};
      // A bulk camera has just alternate 0 here, an isochronous one 0 to alt_sizes.size(). This
      // bound keeps PacketSize inside the table.
      if (s.index != kStreamingInterface || s.value > (config_.bulk ? 0 : config_.alt_sizes.size()))
        return {true, {}};
      alt_ = static_cast<uint8_t>(s.value);
      streaming_ = false;
      if (alt_ > 0) StartStream(Clock::now());
      return {};
    case USB_REQ_GET_INTERFACE:
      return Reply({static_cast<uint8_t>(s.index == kStreamingInterface ? alt_ : 0)}, s.length);
    case USB_REQ_CLEAR_FEATURE:
      // A bulk camera's stream stops when the host clears the endpoint's halt.
      if (recipient == USB_RECIP_ENDPOINT && (s.index & 0xff) == kStreamingEndpoint && config_.bulk)
        streaming_ = false;
      return {};
    case USB_REQ_SET_FEATURE:
      return {};
    default:
      return {true, {}};
  }
}

// The code is kept because a stall carries no reason: the host asks for it afterwards through the
// request error code control.
ControlReply Camera::Fail(uint8_t error_code) {
  error_code_ = error_code;
  return {true, {}};
}

ControlReply Camera::Class(const Setup& s, const std::vector<uint8_t>& out) {
  const uint8_t interface = s.index & 0xff, entity = s.index >> 8;
  if ((s.type & USB_RECIP_MASK) != USB_RECIP_INTERFACE) return Fail(kErrorInvalidRequest);
  if (interface == kStreamingInterface) return StreamingRequest(s, out);
  if (interface != kControlInterface) return Fail(kErrorInvalidRequest);
  if (entity == 0) {
    if (s.value >> 8 != UVC_VC_REQUEST_ERROR_CODE_CONTROL) return Fail(kErrorInvalidControl);
    if (s.request == UVC_GET_CUR) return Reply({error_code_}, s.length);
    if (s.request == UVC_GET_INFO) return Reply({0x01}, s.length);
    return Fail(kErrorInvalidRequest);
  }
  return Unit(s, out);
}

ControlReply Camera::Unit(const Setup& s, const std::vector<uint8_t>& out) {
  const uint8_t entity = s.index >> 8, selector = s.value >> 8;
  auto it = std::find_if(controls_.begin(), controls_.end(), [&](const Control& c) {
    return c.entity == entity && c.selector == selector;
  });
  if (it == controls_.end()) return Fail(kErrorInvalidControl);
  Control& c = *it;
  // Only a control with a negative minimum is read as signed: the bytes C0 FF are -64 for
  // brightness, but 65472 when read as unsigned.
  const bool is_signed = c.min < 0;
  ControlReply reply;
  switch (s.request) {
    case UVC_SET_CUR: {
      // Bit 0x02 of info permits SET_CUR, as 0x01 permits GET_CUR. The size must match exactly,
      // since Decode reads c.size bytes from out.
      if (!(c.info & 0x02) || out.size() != c.size) return Fail(kErrorInvalidRequest);
      if (config_.stall == c.name) return Fail(kErrorWrongState);
      // For the auto-exposure mode, res holds the mask of supported modes. With the mask 0x09, 8
      // passes, 4 fails as unsupported, 9 fails as two bits, and 0 fails because it shares no bit
      // with the mask.
      const int64_t v = Decode(out.data(), c.size, is_signed);
      // The auto-exposure mode is one bit of those the camera has.
      if (selector == UVC_CT_AE_MODE_CONTROL && entity == kCameraTerminal
              ? (v & (v - 1)) != 0 || (v & c.res) == 0
              : v < c.min || v > c.max)
        return Fail(kErrorOutOfRange);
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

size_t Camera::ProbeSize() const {
  return config_.uvc >= 0x0150 ? 48 : config_.uvc >= 0x0110 ? 34 : 26;
}

// Replaces what the camera can't do with something it can, where other requests would stall.
// Format and frame count from 1, so a default_size of 0 gives frame 1, and users of the result
// subtract 1 to index the config's lists.
Camera::Probe Camera::Negotiate(Probe p) const {
  if (p.format < 1 || p.format > config_.formats.size()) p.format = 1;
  if (p.frame < 1 || p.frame > config_.sizes.size())
    p.frame = static_cast<uint8_t>(config_.default_size + 1);
  if (config_.intervals.empty()) {
    p.interval = p.interval == 0
                     ? config_.min_interval
                     : std::clamp(p.interval, config_.min_interval, config_.max_interval);
  } else if (p.interval == 0) {
    p.interval = config_.intervals[0];
  } else {
    // The nearest of the discrete intervals.
    uint32_t best = config_.intervals[0];
    // A tie keeps the earlier entry. A request for 500000 lies 166667 from 333333 and 166666 from
    // 666666, so it becomes 666666.
    for (uint32_t i : config_.intervals)
      if (std::llabs(static_cast<long long>(i) - p.interval) <
          std::llabs(static_cast<long long>(best) - p.interval))
        best = i;
    p.interval = best;
  }
  return p;
}

std::vector<uint8_t> Camera::ProbeBytes(const Probe& p) const {
  const uint32_t fourcc = config_.formats[p.format - 1];
  const uint32_t frame = MaxFrameSize(fourcc, config_.sizes[p.frame - 1]);
  uint32_t payload;
  if (config_.bulk) {
    payload = 32 * kBulkPacket;
  } else {
    // What a microframe must carry at this rate, within what the fastest alternate moves.
    const uint64_t compressed = fourcc == V4L2_PIX_FMT_MJPEG ? 4 : 1;
    // The product needs 64 bits. A frame of 614400 bytes at interval 333333 gives 18432018 bytes a
    // second, or 2304 in each of 8000 microframes; 2 for the payload header and 1 for rounding
    // make 2307. MJPEG is reckoned at a quarter of the byte rate.
    const uint64_t per_second = frame * 10000000ULL / p.interval / compressed;
    payload = static_cast<uint32_t>(
        std::min<uint64_t>(per_second / 8000 + 2 + 1,
                           *std::max_element(config_.alt_sizes.begin(), config_.alt_sizes.end())));
  }
  std::vector<uint8_t> b(ProbeSize());
  auto put = [&](size_t at, uint64_t v, int size) {
    const std::vector<uint8_t> e = Encode(static_cast<int64_t>(v), size);
    std::copy(e.begin(), e.end(), b.begin() + static_cast<long>(at));
  };
  put(0, 1, 2);  // bmHint: the frame interval is fixed
  b[2] = p.format;
  b[3] = p.frame;
  put(4, p.interval, 4);
  put(12, fourcc == V4L2_PIX_FMT_MJPEG ? 5000 : 0, 2);  // wCompQuality
  put(18, frame, 4);
  put(22, payload, 4);
  if (b.size() >= 34) {
    put(26, 48000000, 4);
    b[30] = 0x03;  // bmFramingInfo: frame ID and end of frame bits
    b[31] = b[32] = b[33] = 1;
  }
  return b;
}

ControlReply Camera::StreamingRequest(const Setup& s, const std::vector<uint8_t>& out) {
  const uint8_t selector = s.value >> 8;
  if ((s.index >> 8) != 0 ||
      (selector != UVC_VS_PROBE_CONTROL && selector != UVC_VS_COMMIT_CONTROL))
    return Fail(kErrorInvalidControl);
  const bool commit = selector == UVC_VS_COMMIT_CONTROL;
  switch (s.request) {
    case UVC_SET_CUR: {
      // Any length from the 26 bytes of the oldest form up to the camera's own is taken. Just
      // format, frame and interval are read; the host learns the outcome with GET_CUR, where
      // ProbeBytes works out the other fields.
      if (out.size() < 26 || out.size() > ProbeSize()) return Fail(kErrorInvalidRequest);
      Probe p;
      p.format = out[2];
      p.frame = out[3];
      p.interval = Le32(out, 4);
      p = Negotiate(p);
      if (commit) {
        commit_ = probe_ = p;
        // A bulk stream runs from the commit until the host clears the endpoint's halt.
        if (config_.bulk) StartStream(Clock::now());
      } else {
        probe_ = p;
      }
      error_code_ = 0;
      return {};
    }
    case UVC_GET_CUR:
      return Reply(ProbeBytes(commit ? commit_ : probe_), s.length);
    case UVC_GET_MIN:
    case UVC_GET_MAX:
    case UVC_GET_DEF:
    case UVC_GET_RES:
      if (commit) return Fail(kErrorInvalidRequest);
      return Reply(ProbeBytes(Negotiate(Probe{})), s.length);
    case UVC_GET_LEN:
      return Reply(Encode(static_cast<int64_t>(ProbeSize()), 2), s.length);
    case UVC_GET_INFO:
      return Reply({0x03}, s.length);
    default:
      return Fail(kErrorInvalidRequest);
  }
}

void Camera::StartStream(Clock::time_point now) {
  streaming_ = true;
  // A frame cut off when the stream last stopped is dropped, not resumed.
  in_frame_ = false;
  next_frame_ = now;
}

bool Camera::NextFrameReady(Clock::time_point now) {
  if (!streaming_ || now < next_frame_) return false;
  const auto interval = std::chrono::nanoseconds(100LL * commit_.interval);
  if (config_.stop_after > 0 && frames_sent_ >= static_cast<uint64_t>(config_.stop_after)) {
    next_frame_ = now + interval;  // frames have stopped coming: nothing to send, ever
    return false;
  }
  // Adding to the due time, not to now, keeps the average rate when calls come late. With a 33 ms
  // interval and a frame due at 100, a call at 110 sets the next for 133; after a call at 150, 133
  // is already past, so it becomes 183.
  next_frame_ += interval;
  if (next_frame_ < now) next_frame_ = now + interval;  // fell behind: no burst to catch up
  const uint32_t fourcc = config_.formats[commit_.format - 1];
  const Size& size = config_.sizes[commit_.frame - 1];
  frame_ = frames_.Get(fourcc, size.width, size.height, sequence_);
  const uint64_t n = sequence_ + 1;
  frame_error_ = config_.error_every > 0 && n % config_.error_every == 0;
  // What the camera flags as bad is bad: a picture shown from it would show.
  if (frame_error_) std::fill(frame_.begin(), frame_.end(), 0);
  // The cut frame still closes with the end-of-frame bit, so its length alone gives it away:
  // 614400 bytes become 368640.
  if (config_.short_every > 0 && n % config_.short_every == 0) frame_.resize(frame_.size() * 3 / 5);
  ++sequence_;
  sent_ = 0;
  // The frame ID bit flips with each frame, so the host can tell a new one from the last even if
  // it lost the end-of-frame payload.
  fid_ ^= UVC_STREAM_FID;
  in_frame_ = true;
  return true;
}

std::vector<uint8_t> Camera::Payload(size_t max, Clock::time_point now) {
  if (!in_frame_ && !NextFrameReady(now)) return {};
  const size_t header = 2;
  // max must exceed the 2 header bytes for the frame to advance. With max 3072 a payload moves up
  // to 3070 bytes, so 614400 bytes take 201 payloads, the last with 400.
  const size_t n = std::min(max - header, frame_.size() - sent_);
  std::vector<uint8_t> p(header + n);
  p[0] = header;
  p[1] = UVC_STREAM_EOH | fid_ | (frame_error_ ? UVC_STREAM_ERR : 0);
  std::copy(frame_.begin() + static_cast<long>(sent_),
            frame_.begin() + static_cast<long>(sent_ + n), p.begin() + header);
  sent_ += n;
  if (sent_ == frame_.size()) {
    p[1] |= UVC_STREAM_EOF;
    in_frame_ = false;
    ++frames_sent_;
  }
  return p;
}

}  // namespace uvccam
