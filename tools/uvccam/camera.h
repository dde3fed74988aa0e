// The UVC camera itself, apart from whatever carries its USB transfers: it
// answers control transfers (standard requests, UVC class requests with
// PROBE/COMMIT and the units' controls) and fills the payloads of its
// streaming endpoint.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "config.h"
#include "controls.h"
#include "descriptors.h"
#include "frames.h"

namespace uvccam {

using Clock = std::chrono::steady_clock;

struct Setup {
  uint8_t type;  // bmRequestType
  uint8_t request;
  uint16_t value, index, length;
};

struct ControlReply {
  bool stall = false;
  std::vector<uint8_t> data;  // the IN data; OUT transfers report their whole length
};

class Camera {
 public:
  explicit Camera(const Config& config);

  ControlReply HandleControl(const Setup& setup, const std::vector<uint8_t>& out);

  bool Bulk() const { return config_.bulk; }
  // Bytes a microframe of the selected isochronous alternate; 0 when none is.
  int PacketSize() const;
  bool Streaming() const { return streaming_; }
  // One payload of at most |max| bytes at |now|; empty when no frame is due.
  std::vector<uint8_t> Payload(size_t max, Clock::time_point now);
  // When the next frame starts (bulk transfers wait for it).
  Clock::time_point NextFrame() const { return next_frame_; }
  uint64_t FramesSent() const { return frames_sent_; }
  // Back to the state of a device just plugged in.
  void Reset();

 private:
  struct Probe {
    uint8_t format = 1, frame = 1;
    uint32_t interval = 0;
  };
  ControlReply Standard(const Setup& setup, const std::vector<uint8_t>& out);
  ControlReply Class(const Setup& setup, const std::vector<uint8_t>& out);
  ControlReply StreamingRequest(const Setup& setup, const std::vector<uint8_t>& out);
  ControlReply Unit(const Setup& setup, const std::vector<uint8_t>& out);
  ControlReply Fail(uint8_t error_code);
  Probe Negotiate(Probe p) const;
  std::vector<uint8_t> ProbeBytes(const Probe& p) const;
  size_t ProbeSize() const;
  void StartStream(Clock::time_point now);
  bool NextFrameReady(Clock::time_point now);

  Config config_;
  std::vector<Control> controls_;
  Descriptors descriptors_;
  Frames frames_;
  uint8_t configuration_ = 0;
  uint8_t alt_ = 0;
  uint8_t error_code_ = 0;  // the last class request's, for REQUEST_ERROR_CODE_CONTROL
  Probe probe_, commit_;
  bool streaming_ = false;
  // The frame being sent.
  std::vector<uint8_t> frame_;
  size_t sent_ = 0;
  bool in_frame_ = false, frame_error_ = false;
  uint8_t fid_ = 0;
  uint32_t sequence_ = 0;
  uint64_t frames_sent_ = 0;
  Clock::time_point next_frame_;
};

}  // namespace uvccam
