// The UVC camera itself, apart from whatever carries its USB transfers: it
// answers control transfers (standard requests, UVC class requests with
// PROBE/COMMIT and the units' controls) and fills the payloads of its
// streaming endpoints. What it is comes from its descriptors' model, whether
// they were built from the option string or replayed from a real device.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "config.h"
#include "controls.h"
#include "descriptors.h"
#include "frames.h"
#include "lsusb.h"
#include "model.h"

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

// What the camera answers GET_DESCRIPTOR with; what is empty or missing stalls.
struct SentDescriptors {
  std::vector<uint8_t> device, configuration, qualifier, bos;
  std::map<uint8_t, std::vector<uint8_t>> strings;  // index 0 is the language list
};

class Camera {
 public:
  // The camera the option string describes.
  explicit Camera(const Config& config);
  // A real device's descriptors, replayed; |config| gives its faults.
  Camera(const Config& config, const DeviceDescriptors& replayed);

  ControlReply HandleControl(const Setup& setup, const std::vector<uint8_t>& out);

  const Model& model() const { return model_; }
  // The descriptors it answers GET_DESCRIPTOR with.
  const SentDescriptors& sent() const { return descriptors_; }
  Speed speed() const { return model_.speed; }
  // How long one isochronous packet's (micro)frame lasts at the camera's speed.
  Clock::duration PacketTime() const;

  // Its streams, one a streaming interface, each on its own endpoint; the
  // calls below take a stream's number (0 to Streams() - 1).
  int Streams() const { return static_cast<int>(streams_.size()); }
  // The stream on |endpoint| (its address), -1 when none is.
  int StreamOf(uint8_t endpoint) const;
  uint8_t EndpointOf(int stream) const { return streams_[stream].endpoint; }
  uint8_t InterfaceOf(int stream) const;
  bool Bulk(int stream = 0) const { return streams_[stream].bulk; }
  // Bytes a (micro)frame of the selected isochronous alternate; 0 when none is.
  int PacketSize(int stream = 0) const;
  bool Streaming(int stream = 0) const { return streams_[stream].streaming; }
  // One payload of at most |max| bytes at |now|; empty when no frame is due.
  std::vector<uint8_t> Payload(size_t max, Clock::time_point now, int stream = 0);
  // When the next frame starts (bulk transfers wait for it).
  Clock::time_point NextFrame(int stream = 0) const { return streams_[stream].next_frame; }
  uint64_t FramesSent() const { return frames_sent_; }
  // Back to the state of a device just plugged in.
  void Reset();

 private:
  struct Probe {
    uint8_t format = 1, frame = 1;
    uint32_t interval = 0;
  };
  struct Stream {
    int vs = 0;  // in model_.streams
    uint8_t endpoint = 0;
    bool bulk = false;
    int bulk_packet = 0;  // the bulk endpoint's packet size
    int largest_alt = 0;  // bytes a (micro)frame of the fastest isochronous alternate
    Probe probe, commit;
    bool streaming = false;
    Clock::time_point next_frame;
    // The frame being sent.
    Frames frames;
    std::vector<uint8_t> flat;  // a plain frame of a format the pattern cannot draw
    std::vector<uint8_t> frame;
    size_t sent = 0;
    bool in_frame = false, frame_error = false;
    uint8_t fid = 0;
    uint32_t sequence = 0;
  };
  void Init(SentDescriptors sent);
  ControlReply Standard(const Setup& setup, const std::vector<uint8_t>& out);
  ControlReply Class(const Setup& setup, const std::vector<uint8_t>& out);
  ControlReply StreamingRequest(Stream& stream, const Setup& setup,
                                const std::vector<uint8_t>& out);
  ControlReply Unit(const Setup& setup, const std::vector<uint8_t>& out);
  ControlReply Fail(uint8_t error_code);
  Probe Negotiate(const Stream& stream, Probe p) const;
  std::vector<uint8_t> ProbeBytes(const Stream& stream, const Probe& p) const;
  size_t VersionProbeSize(const Stream& stream) const;
  void StartStream(Stream& stream, Clock::time_point now);
  bool NextFrameReady(Stream& stream, Clock::time_point now);
  const std::vector<uint8_t>* FrameBytes(Stream& stream, uint32_t sequence);

  Config config_;
  std::vector<Control> controls_;
  SentDescriptors descriptors_;
  Model model_;
  std::vector<Stream> streams_;
  std::map<uint8_t, uint8_t> alts_;  // each interface's selected alternate setting
  uint8_t configuration_ = 0;
  uint8_t error_code_ = 0;  // the last class request's, for REQUEST_ERROR_CODE_CONTROL
  uint64_t frames_sent_ = 0;
};

}  // namespace uvccam
