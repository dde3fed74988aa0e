// What a configuration descriptor says the camera is: its interfaces and
// alternate settings with their endpoints, its video functions' units with
// the controls they announce, and each streaming interface's formats, frames
// and intervals. The camera's logic works from this, whether the bytes were
// built from the option string or replayed from a real device.
#pragma once

#include <cstdint>
#include <vector>

namespace uvccam {

enum class Speed { kFull, kHigh, kSuper };

struct Endpoint {
  uint8_t address = 0;
  uint8_t attributes = 0;   // bmAttributes: the transfer type in its low bits
  uint16_t max_packet = 0;  // the wMaxPacketSize field as sent
  uint8_t interval = 0;
  // Bytes the endpoint moves in one service interval: packets times
  // transactions (high speed) or the companion's wBytesPerInterval (SuperSpeed).
  int bytes = 0;
  bool Isochronous() const { return (attributes & 3) == 1; }
  bool Bulk() const { return (attributes & 3) == 2; }
};

struct AltSetting {
  uint8_t alt = 0;
  uint8_t interface_class = 0, subclass = 0, protocol = 0;
  std::vector<Endpoint> endpoints;
};

struct Interface {
  uint8_t number = 0;
  std::vector<AltSetting> alts;
  const AltSetting* Alt(uint8_t alt) const;
};

// A camera terminal, processing unit or extension unit and its bmControls.
struct UnitInfo {
  uint8_t id = 0;
  uint8_t subtype = 0;         // UVC_VC_INPUT_TERMINAL, UVC_VC_PROCESSING_UNIT, ...
  uint16_t terminal_type = 0;  // input and output terminals
  std::vector<uint8_t> controls;
};

struct VideoFunction {
  uint8_t control_interface = 0;
  uint16_t uvc = 0;  // bcdUVC of its header
  std::vector<UnitInfo> entities;
  std::vector<uint8_t> streaming;  // baInterfaceNr
};

struct FrameInfo {
  uint8_t index = 0;
  int width = 0, height = 0;
  uint32_t max_size = 0;  // dwMaxVideoFrameBufferSize, or what a frame-based one may reach
  uint32_t default_interval = 0;
  std::vector<uint32_t> intervals;  // discrete; empty when continuous
  uint32_t min_interval = 0, max_interval = 0, step = 0;
};

struct FormatInfo {
  uint8_t index = 0;
  uint8_t subtype = 0;  // UVC_VS_FORMAT_UNCOMPRESSED, _MJPEG, _FRAME_BASED
  uint32_t fourcc = 0;  // as uvcvideo names the format; 0 when it does not know it
  int bits_per_pixel = 0;
  uint8_t default_frame = 1;
  std::vector<FrameInfo> frames;
  bool Compressed() const;
  const FrameInfo* Frame(uint8_t number) const;
};

struct StreamingInterface {
  uint8_t interface = 0;
  uint8_t endpoint = 0;  // the input header's bEndpointAddress
  uint16_t uvc = 0;      // of the function that names it
  std::vector<FormatInfo> formats;
  const FormatInfo* Format(uint8_t number) const;
};

struct Model {
  Speed speed = Speed::kHigh;
  uint8_t configuration_value = 1;
  std::vector<Interface> interfaces;
  std::vector<VideoFunction> functions;
  std::vector<StreamingInterface> streams;
  const Interface* Find(uint8_t number) const;
  const VideoFunction* Function(uint8_t control_interface) const;
};

// The model of |configuration| (the whole configuration descriptor) of the
// device |device| (its device descriptor). Descriptors too short for their
// fields are passed over, as uvcvideo passes over what it cannot read.
Model ParseModel(const std::vector<uint8_t>& device, const std::vector<uint8_t>& configuration);

// The fourcc uvcvideo gives a format GUID; 0 when it knows none.
uint32_t FourccOfGuid(const uint8_t* guid);

}  // namespace uvccam
