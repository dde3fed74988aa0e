/*
 * Turns a camera's configuration and controls into the USB descriptor bytes a host reads.
 * BuildDescriptors appends them through a Writer in the order a host parses them, then goes back
 * to fill in three total lengths once the bytes they count exist. Counts and indices written early
 * (formats, sizes, unit IDs, strings) must agree with what is appended later, since nothing checks
 * them. FrameDescriptors runs once for each format, so all formats offer the same sizes and
 * intervals.
 */
#include "descriptors.h"

#include <linux/usb/ch9.h>
#include <linux/usb/video.h>
#include <linux/videodev2.h>

#include <string>

namespace uvccam {
namespace {

// Appends fields in USB's little-endian order, whatever the machine's own. The appending calls
// return the writer, so a chain reads like the field table of a descriptor.
class Writer {
 public:
  Writer& u8(unsigned v) {
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Writer& u16(unsigned v) { return u8(v & 0xff).u8(v >> 8); }
  Writer& u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
  Writer& raw(const std::vector<uint8_t>& v) {
    bytes.insert(bytes.end(), v.begin(), v.end());
    return *this;
  }
  size_t size() const { return bytes.size(); }
  // Writes a 16-bit length at |at|.
  void patch16(size_t at, size_t v) {
    // Overwrites in place: both bytes must already have been written as placeholders.
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  std::vector<uint8_t> bytes;
};

// The length byte counts a two-byte header and two bytes a character, so "CAM1" gives 10; 126
// characters are the most it can describe.
std::vector<uint8_t> StringDescriptor(const std::string& s) {
  Writer w;
  w.u8(2 + 2 * s.size()).u8(USB_DT_STRING);
  // Each byte becomes one UTF-16 unit. The cast keeps a char above 0x7f from being sign-extended:
  // 0xe9 goes out as 0x00e9, not 0xffe9.
  for (char c : s) w.u16(static_cast<uint8_t>(c));
  return w.bytes;
}

// The GUID of an uncompressed format: its fourcc, then the common tail.
std::vector<uint8_t> FormatGuid(uint32_t fourcc) {
  const char* name = fourcc == V4L2_PIX_FMT_NV12 ? "NV12" : "YUY2";
  std::vector<uint8_t> g(name, name + 4);
  for (uint8_t b : {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71})
    g.push_back(b);
  return g;
}

// Writes one descriptor for each size, numbered from 1. An empty interval list means a continuous
// range, with 12 bytes for minimum, maximum and step (38 in all); two listed intervals give 26 + 8
// = 34.
void FrameDescriptors(Writer& w, const Config& c, uint32_t fourcc) {
  const bool mjpeg = fourcc == V4L2_PIX_FMT_MJPEG;
  const bool continuous = c.intervals.empty();
  const uint32_t def_interval = continuous ? c.min_interval : c.intervals[0];
  for (size_t i = 0; i < c.sizes.size(); ++i) {
    const Size& s = c.sizes[i];
    const uint32_t frame = MaxFrameSize(fourcc, s);
    const uint32_t slowest = continuous ? c.max_interval : def_interval;
    const uint32_t fastest = continuous ? c.min_interval : def_interval;
    // The bit rates are frame bytes * 8 over an interval in 100 ns units, and 8ULL keeps the
    // product in 64 bits. A 640x480 YUY2 frame, 614400 bytes every 333333 units, gives 147456147
    // bits a second.
    w.u8(26 + (continuous ? 12 : 4 * c.intervals.size()))
        .u8(USB_DT_CS_INTERFACE)
        .u8(mjpeg ? UVC_VS_FRAME_MJPEG : UVC_VS_FRAME_UNCOMPRESSED)
        .u8(i + 1)
        .u8(0)
        .u16(s.width)
        .u16(s.height)
        .u32(static_cast<uint32_t>(8ULL * frame * 10000000 / slowest))
        .u32(static_cast<uint32_t>(8ULL * frame * 10000000 / fastest))
        .u32(frame)
        .u32(def_interval)
        .u8(continuous ? 0 : c.intervals.size());
    if (continuous) {
      w.u32(c.min_interval).u32(c.max_interval).u32(1);
    } else {
      for (uint32_t interval : c.intervals) w.u32(interval);
    }
  }
}

}  // namespace

// MJPEG gets YUY2's two bytes a pixel as a fixed buffer size, although compressed frames vary in
// length. 640x480 gives 460800 for NV12 and 614400 otherwise.
uint32_t MaxFrameSize(uint32_t fourcc, const Size& size) {
  const uint32_t pixels = static_cast<uint32_t>(size.width) * static_cast<uint32_t>(size.height);
  return fourcc == V4L2_PIX_FMT_NV12 ? pixels * 3 / 2 : pixels * 2;
}

// Bits 0-10 hold the bytes of one transaction, bits 11-12 the transactions beyond the first. 3072
// takes 3 of 1024, giving 1024 | 2 << 11 = 0x1400. |bytes| must be positive, and a multiple of the
// transaction count to come out exactly.
uint16_t MaxPacketField(int bytes) {
  const int mult = (bytes + 1023) / 1024;
  return static_cast<uint16_t>(bytes / mult | (mult - 1) << 11);
}

Descriptors BuildDescriptors(const Config& c, const std::vector<Control>& controls) {
  Descriptors d;
  const uint8_t protocol = c.uvc >= 0x0150 ? 1 : 0;  // UVC_PC_PROTOCOL_15
  Writer dev;
  dev.u8(USB_DT_DEVICE_SIZE).u8(USB_DT_DEVICE).u16(0x0200);
  dev.u8(USB_CLASS_MISC).u8(2).u8(1).u8(64);  // interface association
  dev.u16(c.vendor).u16(c.product).u16(0x0100).u8(1).u8(2).u8(3).u8(1);
  d.device = dev.bytes;
  Writer q;
  q.u8(10)
      .u8(USB_DT_DEVICE_QUALIFIER)
      .u16(0x0200)
      .u8(USB_CLASS_MISC)
      .u8(2)
      .u8(1)
      .u8(64)
      .u8(1)
      .u8(0);
  d.qualifier = q.bytes;
  d.strings = {{4, USB_DT_STRING, 0x09, 0x04},
               StringDescriptor("Vistrel"),
               StringDescriptor(c.name),
               StringDescriptor(c.serial)};

  Writer w;
  w.u8(USB_DT_CONFIG_SIZE).u8(USB_DT_CONFIG).u16(0).u8(2).u8(1).u8(0).u8(0x80).u8(250);
  // The video function: both interfaces.
  w.u8(8).u8(USB_DT_INTERFACE_ASSOCIATION).u8(kControlInterface).u8(2);
  w.u8(USB_CLASS_VIDEO).u8(UVC_SC_VIDEO_INTERFACE_COLLECTION).u8(0).u8(2);
  w.u8(USB_DT_INTERFACE_SIZE).u8(USB_DT_INTERFACE).u8(kControlInterface).u8(0).u8(0);
  w.u8(USB_CLASS_VIDEO).u8(UVC_SC_VIDEOCONTROL).u8(protocol).u8(2);

  // The control interface's units: camera -> processing -> extension -> streaming.
  const size_t vc_start = w.size();
  w.u8(13).u8(USB_DT_CS_INTERFACE).u8(UVC_VC_HEADER).u16(c.uvc).u16(0).u32(48000000).u8(1);
  w.u8(kStreamingInterface);
  const int ct_bytes = 3;
  w.u8(15 + ct_bytes).u8(USB_DT_CS_INTERFACE).u8(UVC_VC_INPUT_TERMINAL).u8(kCameraTerminal);
  w.u16(UVC_ITT_CAMERA).u8(0).u8(0).u16(0).u16(0).u16(0).u8(ct_bytes);
  w.raw(ControlBits(controls, kCameraTerminal, ct_bytes));
  // The output terminal names the last unit of the chain as its source. With no controls both
  // units are left out and it reads the camera terminal directly.
  uint8_t last = kCameraTerminal;
  if (!controls.empty()) {
    // UVC 1.0's processing unit has no bmVideoStandards; 1.5's bmControls has three bytes.
    const int pu_bytes = c.uvc >= 0x0150 ? 3 : 2;
    const bool standards = c.uvc >= 0x0110;
    // A broken camera gets it wrong, and every descriptor after it is read askew.
    const int pu_length = 9 + pu_bytes + (standards && !c.broken_descriptor ? 1 : 0);
    w.u8(pu_length).u8(USB_DT_CS_INTERFACE).u8(UVC_VC_PROCESSING_UNIT);
    w.u8(kProcessingUnit).u8(kCameraTerminal).u16(0).u8(pu_bytes);
    w.raw(ControlBits(controls, kProcessingUnit, pu_bytes)).u8(0);
    if (standards) w.u8(0);
    w.u8(26).u8(USB_DT_CS_INTERFACE).u8(UVC_VC_EXTENSION_UNIT).u8(kExtensionUnit);
    w.raw({0x5f, 0x1c, 0x8e, 0x3a, 0x41, 0x7b, 0x4b, 0x2e, 0x9d, 0x60, 0x56, 0x69, 0x73, 0x74, 0x72,
           0x65});
    w.u8(2).u8(1).u8(kProcessingUnit).u8(1).raw(ControlBits(controls, kExtensionUnit, 1)).u8(0);
    last = kExtensionUnit;
  }
  w.u8(9).u8(USB_DT_CS_INTERFACE).u8(UVC_VC_OUTPUT_TERMINAL).u8(kOutputTerminal);
  w.u16(UVC_TT_STREAMING).u8(0).u8(last).u8(0);
  // Counts from the class header through the output terminal; the standard interface descriptor
  // before vc_start is not part of it.
  w.patch16(vc_start + 5, w.size() - vc_start);

  // The streaming interface: alternate 0 carries the formats (and the bulk endpoint).
  w.u8(USB_DT_INTERFACE_SIZE).u8(USB_DT_INTERFACE).u8(kStreamingInterface).u8(0);
  w.u8(c.bulk ? 1 : 0).u8(USB_CLASS_VIDEO).u8(UVC_SC_VIDEOSTREAMING).u8(protocol).u8(0);
  const size_t vs_start = w.size();
  const size_t nformats = c.formats.size();
  w.u8(13 + nformats).u8(USB_DT_CS_INTERFACE).u8(UVC_VS_INPUT_HEADER).u8(nformats).u16(0);
  w.u8(kStreamingEndpoint).u8(0).u8(kOutputTerminal).u8(0).u8(0).u8(0).u8(1);
  for (size_t i = 0; i < nformats; ++i) w.u8(0);
  for (size_t i = 0; i < nformats; ++i) {
    const uint32_t fourcc = c.formats[i];
    if (fourcc == V4L2_PIX_FMT_MJPEG) {
      w.u8(11).u8(USB_DT_CS_INTERFACE).u8(UVC_VS_FORMAT_MJPEG).u8(i + 1).u8(c.sizes.size());
      w.u8(1).u8(c.default_size + 1).u8(0).u8(0).u8(0).u8(0);
    } else {
      w.u8(27).u8(USB_DT_CS_INTERFACE).u8(UVC_VS_FORMAT_UNCOMPRESSED).u8(i + 1).u8(c.sizes.size());
      w.raw(FormatGuid(fourcc)).u8(fourcc == V4L2_PIX_FMT_NV12 ? 12 : 16);
      w.u8(c.default_size + 1).u8(0).u8(0).u8(0).u8(0);
    }
    FrameDescriptors(w, c, fourcc);
    // BT.709 primaries and transfer, BT.601 matrix: what cameras usually announce.
    w.u8(6).u8(USB_DT_CS_INTERFACE).u8(UVC_VS_COLORFORMAT).u8(1).u8(1).u8(4);
  }
  // Covers the formats, frames and colour descriptors but not the endpoint, so it is patched
  // before one is appended.
  w.patch16(vs_start + 4, w.size() - vs_start);
  if (c.bulk) {
    w.u8(USB_DT_ENDPOINT_SIZE)
        .u8(USB_DT_ENDPOINT)
        .u8(kStreamingEndpoint)
        .u8(USB_ENDPOINT_XFER_BULK);
    w.u16(kBulkPacket).u8(0);
  } else {
    // One alternate setting for each packet size. Alternate 0 has no endpoint here, so selecting
    // it frees the bus bandwidth.
    for (size_t alt = 0; alt < c.alt_sizes.size(); ++alt) {
      w.u8(USB_DT_INTERFACE_SIZE).u8(USB_DT_INTERFACE).u8(kStreamingInterface).u8(alt + 1).u8(1);
      w.u8(USB_CLASS_VIDEO).u8(UVC_SC_VIDEOSTREAMING).u8(protocol).u8(0);
      w.u8(USB_DT_ENDPOINT_SIZE).u8(USB_DT_ENDPOINT).u8(kStreamingEndpoint);
      w.u8(USB_ENDPOINT_XFER_ISOC | USB_ENDPOINT_SYNC_ASYNC)
          .u16(MaxPacketField(c.alt_sizes[alt]))
          .u8(1);
    }
  }
  w.patch16(2, w.size());
  d.configuration = w.bytes;
  return d;
}

}  // namespace uvccam
