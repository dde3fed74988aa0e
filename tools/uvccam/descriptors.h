// The camera's USB descriptors: a high-speed device with one video function
// (a control interface and a streaming interface) as the UVC class describes it.
#pragma once

#include <cstdint>
#include <vector>

#include "config.h"
#include "controls.h"

namespace uvccam {

// The option string camera's interface numbers and streaming endpoint (the
// camera itself takes them from its descriptors, as a replayed one's).
constexpr uint8_t kControlInterface = 0;
constexpr uint8_t kStreamingInterface = 1;
constexpr uint8_t kStreamingEndpoint = 0x81;
constexpr int kBulkPacket = 512;

struct Descriptors {
  std::vector<uint8_t> device;
  std::vector<uint8_t> qualifier;
  std::vector<uint8_t> configuration;         // with every interface, unit, format and endpoint
  std::vector<std::vector<uint8_t>> strings;  // index 0 is the language list
};

Descriptors BuildDescriptors(const Config& config, const std::vector<Control>& controls);

// The frame buffer size the descriptors announce for a frame of |fourcc|.
uint32_t MaxFrameSize(uint32_t fourcc, const Size& size);

// wMaxPacketSize of a high-speed endpoint moving |bytes| a microframe.
uint16_t MaxPacketField(int bytes);

}  // namespace uvccam
