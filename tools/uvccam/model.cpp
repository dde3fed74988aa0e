/*
 * Turns raw configuration descriptor bytes into the Model and answers lookups on it. ParseModel
 * walks the bytes once, keeping pointers to the current interface setting, endpoint, function,
 * stream and format, and hangs each descriptor it understands on the one it follows; the order of
 * the bytes therefore carries meaning. ReadFrame and FourccOfGuid decode the parts with layouts of
 * their own. What needs the complete picture comes after the walk: dropping formats without
 * frames, giving streams their function's UVC version, and working out the speed.
 */
#include "model.h"

#include <linux/usb/ch9.h>
#include <linux/usb/video.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>

namespace uvccam {
namespace {

// Bytes 4 to 15 of a GUID whose first four bytes are looked up in kNames by FourccOfGuid.
constexpr uint8_t kGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                   0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Built from bytes, so neither alignment nor the host's byte order matters. The top byte is
// widened to unsigned first, since shifting a promoted int by 24 would run into the sign bit from
// 0x80 up.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

// The array of five is four characters and the terminator, so shorter names must be padded with
// spaces, as in "Y8  ".
constexpr uint32_t Code(const char (&s)[5]) {
  return v4l2_fourcc(s[0], s[1], s[2], s[3]);
}

// The frame descriptor |d| (|n| bytes) of |subtype|, or nothing if too short.
bool ReadFrame(const uint8_t* d, size_t n, uint8_t subtype, FrameInfo* f) {
  const bool frame_based = subtype == UVC_VS_FRAME_FRAME_BASED;
  // The interval table starts at 26 in both (frame-based ones have dwBytesPerLine
  // where the others have dwMaxVideoFrameBufferSize).
  constexpr size_t table = 26;
  // Covers all the fixed fields, the last of them at offset 25; the interval table needs its own
  // checks.
  if (n < table) return false;
  f->index = d[3];
  f->width = Le16(d + 5);
  f->height = Le16(d + 7);
  const size_t def_at = frame_based ? 17 : 21, type_at = frame_based ? 21 : 25;
  // Frame-based descriptors carry no buffer size, so two bytes per pixel are allowed: 1920x1080
  // gives 4147200.
  f->max_size = frame_based ? static_cast<uint32_t>(f->width) * static_cast<uint32_t>(f->height) * 2
                            : Le32(d + 17);
  f->default_interval = Le32(d + def_at);
  const uint8_t type = d[type_at];
  // Zero marks a continuous range, stored as minimum, maximum and step, which takes 12 bytes; any
  // other value is the number of discrete intervals.
  if (type == 0) {
    if (n < table + 12) return false;
    f->min_interval = Le32(d + table);
    f->max_interval = Le32(d + table + 4);
    f->step = Le32(d + table + 8);
  } else {
    // The announced count is cut to the bytes present: a count of 5 in a 38-byte descriptor yields
    // three intervals.
    for (size_t i = 0; i < type && table + 4 * i + 4 <= n; ++i)
      f->intervals.push_back(Le32(d + table + 4 * i));
    if (f->intervals.empty()) return false;
  }
  return true;
}

Speed SpeedOf(const std::vector<uint8_t>& device, const std::vector<Interface>& interfaces,
              bool companions) {
  // A device descriptor too short to read counts as USB 2.00 with 64-byte control packets, leaving
  // the endpoints to decide the speed.
  const uint16_t bcd = device.size() >= 8 ? Le16(&device[2]) : 0x0200;
  const uint8_t ep0 = device.size() >= 8 ? device[7] : 64;
  // From USB 3.0 on, the control packet size is an exponent, 9 meaning 512 bytes. A device with
  // bcdUSB 0x0300 and a value of 64 is thus not taken for SuperSpeed unless it has endpoint
  // companions.
  if (companions || (bcd >= 0x0300 && ep0 == 9)) return Speed::kSuper;
  if (bcd < 0x0200) return Speed::kFull;
  // A high-speed bulk endpoint has 512-byte packets; smaller ones are full speed's.
  for (const Interface& i : interfaces)
    for (const AltSetting& a : i.alts)
      for (const Endpoint& e : a.endpoints)
        if (e.Bulk() && (e.max_packet & 0x7ff) < 512) return Speed::kFull;
  return Speed::kHigh;
}

// The element of |items| whose |key| is |value|; null when none is.
template <typename T, typename K>
const T* FindBy(const std::vector<T>& items, K T::*key, K value) {
  // The first match wins if a key is repeated. The result points into the caller's vector and is
  // valid until that vector changes.
  auto it = std::find_if(items.begin(), items.end(), [&](const T& t) { return t.*key == value; });
  return it == items.end() ? nullptr : &*it;
}

}  // namespace

const AltSetting* Interface::Alt(uint8_t alt) const {
  return FindBy(alts, &AltSetting::alt, alt);
}

// Frame-based formats count as compressed whatever their GUID says, even one that maps to NV12.
bool FormatInfo::Compressed() const {
  return subtype != UVC_VS_FORMAT_UNCOMPRESSED;
}

// The number is the descriptor's own frame index, not a position in the vector.
const FrameInfo* FormatInfo::Frame(uint8_t number) const {
  return FindBy(frames, &FrameInfo::index, number);
}

const FormatInfo* StreamingInterface::Format(uint8_t number) const {
  return FindBy(formats, &FormatInfo::index, number);
}

const Interface* Model::Find(uint8_t number) const {
  return FindBy(interfaces, &Interface::number, number);
}

const VideoFunction* Model::Function(uint8_t control_interface) const {
  return FindBy(functions, &VideoFunction::control_interface, control_interface);
}

uint32_t FourccOfGuid(const uint8_t* g) {
  // Microsoft's GUIDs for 8-bit infrared and RGB, which are not a fourcc.
  static constexpr uint8_t kL8Ir[16] = {0x32, 0x00, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
  static constexpr uint8_t kBgr3[16] = {0x7d, 0xeb, 0x36, 0xe4, 0x4f, 0x52, 0xce, 0x11,
                                        0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70};
  static constexpr uint8_t kRgb3[16] = {0x7e, 0xeb, 0x36, 0xe4, 0x4f, 0x52, 0xce, 0x11,
                                        0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70};
  // Whole GUIDs are compared first because these three do not end in kGuidTail and would be
  // rejected by the check after them.
  if (std::memcmp(g, kL8Ir, 16) == 0) return V4L2_PIX_FMT_GREY;
  if (std::memcmp(g, kBgr3, 16) == 0) return V4L2_PIX_FMT_BGR24;
  if (std::memcmp(g, kRgb3, 16) == 0) return V4L2_PIX_FMT_RGB24;
  if (std::memcmp(g + 4, kGuidTail, sizeof kGuidTail) != 0) return 0;
  // GUID names and V4L2 codes often differ, as with "YUY2" and V4L2_PIX_FMT_YUYV, and several
  // names may share a code.
  static constexpr struct {
    uint32_t guid, fourcc;
  } kNames[] = {
      {Code("YUY2"), V4L2_PIX_FMT_YUYV},
      {Code("NV12"), V4L2_PIX_FMT_NV12},
      {Code("NV21"), V4L2_PIX_FMT_NV21},
      {Code("M420"), V4L2_PIX_FMT_M420},
      {Code("I420"), V4L2_PIX_FMT_YUV420},
      {Code("YV12"), V4L2_PIX_FMT_YVU420},
      {Code("UYVY"), V4L2_PIX_FMT_UYVY},
      {Code("Y800"), V4L2_PIX_FMT_GREY},
      {Code("Y8  "), V4L2_PIX_FMT_GREY},
      {Code("Y10 "), V4L2_PIX_FMT_Y10},
      {Code("Y12 "), V4L2_PIX_FMT_Y12},
      {Code("Y16 "), V4L2_PIX_FMT_Y16},
      {Code("BY8 "), V4L2_PIX_FMT_SBGGR8},
      {Code("BA81"), V4L2_PIX_FMT_SBGGR8},
      {Code("GBRG"), V4L2_PIX_FMT_SGBRG8},
      {Code("GRBG"), V4L2_PIX_FMT_SGRBG8},
      {Code("RGGB"), V4L2_PIX_FMT_SRGGB8},
      {Code("RGBP"), V4L2_PIX_FMT_RGB565},
      {Code("H264"), V4L2_PIX_FMT_H264},
      {Code("HEVC"), V4L2_PIX_FMT_HEVC},
      {Code("H265"), V4L2_PIX_FMT_HEVC},
      {Code("Z16 "), V4L2_PIX_FMT_Z16},
      {0x32, V4L2_PIX_FMT_GREY},  // D3DFMT_L8
      {0x51, V4L2_PIX_FMT_Y16},   // D3DFMT_L16
  };
  const uint32_t guid = Le32(g);
  for (const auto& n : kNames)
    if (n.guid == guid) return n.fourcc;
  return 0;
}

Model ParseModel(const std::vector<uint8_t>& device, const std::vector<uint8_t>& config) {
  Model m;
  if (config.size() >= 6) m.configuration_value = config[5];
  // These point into vectors that grow during the walk. Each is set again after the push that
  // could move its target, or cleared at the next interface descriptor; a new push needs the same
  // care.
  AltSetting* alt = nullptr;
  Endpoint* endpoint = nullptr;
  VideoFunction* function = nullptr;
  StreamingInterface* stream = nullptr;
  FormatInfo* format = nullptr;
  bool companions = false;
  // A length below 2 ends the walk: it cannot hold the length and type bytes, and zero would loop
  // forever.
  for (size_t at = 0; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
    const uint8_t* d = &config[at];
    // The last descriptor may claim more bytes than are left, so the checks below use this clipped
    // length and not d[0].
    const size_t n = std::min<size_t>(d[0], config.size() - at);
    const uint8_t type = d[1];
    if (type == USB_DT_INTERFACE && n >= USB_DT_INTERFACE_SIZE) {
      // Alternate settings repeat the interface number: interface 1 with settings 0 and 1 becomes
      // one Interface with two alts.
      auto it = std::find_if(m.interfaces.begin(), m.interfaces.end(),
                             [&](const Interface& i) { return i.number == d[2]; });
      if (it == m.interfaces.end()) {
        m.interfaces.push_back({d[2], {}});
        it = m.interfaces.end() - 1;
      }
      it->alts.push_back({d[3], d[5], d[6], d[7], {}});
      alt = &it->alts.back();
      endpoint = nullptr;
      function = nullptr;
      stream = nullptr;
      format = nullptr;
      // Functions and streams are created at setting 0 alone, so further settings add no
      // duplicates. After those, both pointers stay null and class-specific descriptors are passed
      // over.
      if (d[5] == USB_CLASS_VIDEO && d[6] == UVC_SC_VIDEOCONTROL && d[3] == 0) {
        m.functions.push_back({d[2], 0, {}, {}});
        function = &m.functions.back();
      } else if (d[5] == USB_CLASS_VIDEO && d[6] == UVC_SC_VIDEOSTREAMING && d[3] == 0) {
        m.streams.push_back({d[2], 0, 0, {}});
        stream = &m.streams.back();
      }
    } else if (type == USB_DT_ENDPOINT && n >= USB_DT_ENDPOINT_SIZE && alt != nullptr) {
      Endpoint e;
      e.address = d[2];
      e.attributes = d[3];
      e.max_packet = Le16(d + 4);
      e.interval = d[6];
      // The low 11 bits are the packet size and the next two the extra transactions: 0x1400 is
      // 1024 bytes times 3, so 3072.
      e.bytes = (e.max_packet & 0x7ff) * (((e.max_packet >> 11) & 3) + 1);
      alt->endpoints.push_back(e);
      endpoint = &alt->endpoints.back();
    } else if (type == USB_DT_SS_ENDPOINT_COMP && n >= 6 && endpoint != nullptr) {
      companions = true;
      // Replaces the figure from the endpoint descriptor just before. Bulk uses the burst, stored
      // less one: 1024-byte packets with 15 give 16384.
      endpoint->bytes = endpoint->Bulk() ? endpoint->max_packet * (d[2] + 1) : Le16(d + 4);
    } else if (type == USB_DT_CS_INTERFACE && function != nullptr && n >= 3) {
      const uint8_t subtype = d[2];
      if (subtype == UVC_VC_HEADER && n >= 12) {
        function->uvc = Le16(d + 3);
        for (size_t i = 0; i < d[11] && 12 + i < n; ++i) function->streaming.push_back(d[12 + i]);
      } else if (subtype >= UVC_VC_INPUT_TERMINAL && subtype <= 7 && n >= 4) {
        // Subtypes without a branch below are still recorded, with id and subtype but no controls.
        UnitInfo e;
        e.id = d[3];
        e.subtype = subtype;
        // An offset of zero means there is no control bitmap to copy.
        size_t bits = 0, count = 0;
        if (subtype == UVC_VC_INPUT_TERMINAL && n >= 8) {
          e.terminal_type = Le16(d + 4);
          if (e.terminal_type == UVC_ITT_CAMERA && n >= 15) bits = 15, count = d[14];
        } else if (subtype == UVC_VC_OUTPUT_TERMINAL && n >= 6) {
          e.terminal_type = Le16(d + 4);
        } else if (subtype == UVC_VC_PROCESSING_UNIT && n >= 8) {
          bits = 8, count = d[7];
        } else if (subtype == UVC_VC_EXTENSION_UNIT && n >= 22 && n >= 23u + d[21]) {
          // The list of inputs shifts what follows it: with two inputs the bitmap's size is at
          // byte 24 and the bitmap starts at 25. The length test before this reads d[21] only once
          // 22 bytes are known to exist.
          bits = 23u + d[21], count = d[22u + d[21]];
        }
        for (size_t i = 0; bits > 0 && i < count && bits + i < n; ++i)
          e.controls.push_back(d[bits + i]);
        function->entities.push_back(e);
      }
    } else if (type == USB_DT_CS_INTERFACE && stream != nullptr && n >= 3) {
      const uint8_t subtype = d[2];
      if (subtype == UVC_VS_INPUT_HEADER && n >= 7) {
        stream->endpoint = d[6];
      } else if ((subtype == UVC_VS_FORMAT_UNCOMPRESSED || subtype == UVC_VS_FORMAT_FRAME_BASED) &&
                 n >= 23) {
        // A GUID that is not known leaves fourcc 0, but the format is kept.
        stream->formats.push_back({d[3], subtype, FourccOfGuid(d + 5), d[21], d[22], {}});
        format = &stream->formats.back();
      } else if (subtype == UVC_VS_FORMAT_MJPEG && n >= 7) {
        stream->formats.push_back({d[3], subtype, V4L2_PIX_FMT_MJPEG, 0, d[6], {}});
        format = &stream->formats.back();
      } else if (subtype == UVC_VS_FRAME_UNCOMPRESSED || subtype == UVC_VS_FRAME_MJPEG ||
                 subtype == UVC_VS_FRAME_FRAME_BASED) {
        FrameInfo f;
        // A frame belongs to the latest format; with none, or if ReadFrame refuses it, it is
        // dropped.
        if (format != nullptr && ReadFrame(d, n, subtype, &f)) format->frames.push_back(f);
      } else if (subtype != UVC_VS_COLORFORMAT && subtype != UVC_VS_STILL_IMAGE_FRAME) {
        // Format descriptors too short for the branches above also end here, which keeps their
        // frames from joining the previous format.
        format = nullptr;  // a format the camera does not stream; its frames are not ours
      }
    }
  }
  // Formats without frames cannot be negotiated.
  for (StreamingInterface& s : m.streams)
    std::erase_if(s.formats, [](const FormatInfo& f) { return f.frames.empty(); });
  // Done after the walk because a function's header comes before the streaming interfaces it
  // lists. A stream that no header lists keeps version 0.
  for (const VideoFunction& f : m.functions)
    for (StreamingInterface& s : m.streams)
      if (std::find(f.streaming.begin(), f.streaming.end(), s.interface) != f.streaming.end())
        s.uvc = f.uvc;
  // Needs the endpoints of all settings and whether any companion was seen, so it has to follow
  // the walk.
  m.speed = SpeedOf(device, m.interfaces, companions);
  return m;
}

}  // namespace uvccam
