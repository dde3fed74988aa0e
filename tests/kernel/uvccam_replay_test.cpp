// The UVC camera replaying real cameras' descriptors (tests/data/cameras):
// it sends their bytes, takes their interfaces and alternate settings, and
// negotiates, controls and streams as they say.
#include <gtest/gtest.h>
#include <linux/usb/ch9.h>
#include <linux/usb/video.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "camera.h"
#include "config.h"
#include "lsusb.h"

namespace uvccam {
namespace {

using Bytes = std::vector<uint8_t>;

std::string CameraFile(const std::string& name) {
  return std::string(VISTREL_CAMERAS_DIR) + "/" + name;
}

// The options that replay |file| of the corpus, with its strings when it has them.
std::string ReplayOptions(const std::string& file) {
  if (!file.ends_with(".bin")) return "lsusb=" + CameraFile(file);
  std::string options = "descriptors=" + CameraFile(file);
  const std::string strings = file.substr(0, file.size() - 4) + ".strings.txt";
  if (std::filesystem::exists(CameraFile(strings))) options += ",strings=" + CameraFile(strings);
  return options;
}

struct Replayed {
  DeviceDescriptors d;
  Camera cam;
};

Replayed Replay(const std::string& file, const std::string& more = "") {
  Config c;
  std::string error;
  EXPECT_TRUE(ParseConfig(ReplayOptions(file) + more, &c, &error)) << error;
  bool replay = false;
  DeviceDescriptors d;
  EXPECT_TRUE(LoadDescriptors(c, &replay, &d, &error)) << error;
  EXPECT_TRUE(replay);
  return {d, Camera(c, d)};
}

ControlReply In(Camera& cam, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                uint16_t length) {
  return cam.HandleControl({static_cast<uint8_t>(type | USB_DIR_IN), request, value, index, length},
                           {});
}

ControlReply Out(Camera& cam, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                 const Bytes& data) {
  return cam.HandleControl({type, request, value, index, static_cast<uint16_t>(data.size())}, data);
}

ControlReply Descriptor(Camera& cam, uint8_t type, uint8_t index, uint16_t length) {
  return In(cam, 0, USB_REQ_GET_DESCRIPTOR, static_cast<uint16_t>(type << 8 | index),
            type == USB_DT_STRING ? 0x0409 : 0, length);
}

bool SetInterface(Camera& cam, uint16_t interface, uint16_t alt) {
  return !Out(cam, USB_RECIP_INTERFACE, USB_REQ_SET_INTERFACE, alt, interface, {}).stall;
}

constexpr uint8_t kClass = USB_TYPE_CLASS | USB_RECIP_INTERFACE;

uint8_t ErrorCode(Camera& cam, uint16_t control_interface = 0) {
  return In(cam, kClass, UVC_GET_CUR, UVC_VC_REQUEST_ERROR_CODE_CONTROL << 8, control_interface, 1)
      .data.at(0);
}

uint32_t Le32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(Decode(&b[at], 4, false));
}

Bytes ProbeAsk(uint8_t format, uint8_t frame, uint32_t interval, size_t length) {
  Bytes p(length);
  p[2] = format;
  p[3] = frame;
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(interval >> (8 * i));
  return p;
}

TEST(UvcCameraReplay, SendsTheDevicesOwnDescriptorsAndStallsForOthers) {
  for (const char* file : {"logitech-046d-0825-c270.bin", "elp-32e4-9422-h264-usb-camera.bin",
                           "orbbec-2bc5-0c0b-creality-pika-nv21.lsusb",
                           "chicony-04f2-b6d0-thinkpad-t14-gen1-rgb-ir.lsusb",
                           "espressif-303a-8000-tinyusb-dual-uvc.bin",
                           "sunplus-1bcf-248c-usb-camera-probe-fail.lsusb"}) {
    SCOPED_TRACE(file);
    auto [d, cam] = Replay(file);
    EXPECT_EQ(Descriptor(cam, USB_DT_DEVICE, 0, 64).data, d.device);
    // The host reads the configuration's first 9 bytes, then as much as it says (or a page).
    for (uint16_t length : {9, 255, 0xffff}) {
      const Bytes want(d.configuration.begin(),
                       d.configuration.begin() + std::min<size_t>(length, d.configuration.size()));
      EXPECT_EQ(Descriptor(cam, USB_DT_CONFIG, 0, length).data, want) << length;
    }
    EXPECT_TRUE(Descriptor(cam, USB_DT_CONFIG, 1, 255).stall);
    EXPECT_TRUE(Descriptor(cam, USB_DT_OTHER_SPEED_CONFIG, 0, 255).stall);
    // A qualifier only where the device has one (the Sunplus camera does).
    const ControlReply q = Descriptor(cam, USB_DT_DEVICE_QUALIFIER, 0, 10);
    EXPECT_EQ(q.stall, d.qualifier.empty());
    if (!q.stall) {
      EXPECT_EQ(q.data, d.qualifier);
    }
    for (const auto& [index, text] : d.strings)
      EXPECT_EQ(Descriptor(cam, USB_DT_STRING, index, 255).data, StringDescriptor(d, index))
          << "string " << int{index};
    EXPECT_TRUE(Descriptor(cam, USB_DT_STRING, 200, 255).stall);
  }
  // The C270 has no product string: uvcvideo must find none.
  auto [d, cam] = Replay("logitech-046d-0825-c270.bin");
  EXPECT_EQ(d.device[15], 0);
  EXPECT_EQ(d.strings.size(), 2u);
}

TEST(UvcCameraReplay, TakesEveryAlternateSettingItHasAndNoOther) {
  struct Case {
    const char* file;
    uint8_t interface, alts;  // alternate settings 0 .. alts - 1
  } cases[] = {
      {"elp-32e4-9422-h264-usb-camera.bin", 1, 7},
      {"elp-32e4-9422-h264-usb-camera.bin", 2, 7},
      {"elp-32e4-9422-h264-usb-camera.bin", 4, 2},                 // audio streaming
      {"chicony-04f2-b6d0-thinkpad-t14-gen1-rgb-ir.lsusb", 2, 1},  // the IR camera's control
      {"chicony-04f2-b6d0-thinkpad-t14-gen1-rgb-ir.lsusb", 3, 8},
      {"chicony-04f2-b6d0-thinkpad-t14-gen1-rgb-ir.lsusb", 4, 1},  // DFU
      {"orbbec-2bc5-0c0b-creality-pika-nv21.lsusb", 3, 1},         // bulk
      {"orbbec-2bc5-0c0b-creality-pika-nv21.lsusb", 4, 1},         // HID
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " interface " + std::to_string(c.interface));
    auto [d, cam] = Replay(c.file);
    for (uint8_t alt = 0; alt < c.alts; ++alt) {
      EXPECT_TRUE(SetInterface(cam, c.interface, alt)) << int{alt};
      EXPECT_EQ(In(cam, USB_RECIP_INTERFACE, USB_REQ_GET_INTERFACE, 0, c.interface, 1).data,
                Bytes{alt});
    }
    EXPECT_FALSE(SetInterface(cam, c.interface, c.alts));
    EXPECT_EQ(In(cam, USB_RECIP_INTERFACE, USB_REQ_GET_INTERFACE, 0, c.interface, 1).data,
              Bytes{static_cast<uint8_t>(c.alts - 1)});
  }
  auto [d, cam] = Replay("chicony-04f2-b6d0-thinkpad-t14-gen1-rgb-ir.lsusb");
  EXPECT_FALSE(SetInterface(cam, 5, 0));
  EXPECT_TRUE(In(cam, USB_RECIP_INTERFACE, USB_REQ_GET_INTERFACE, 0, 5, 1).stall);
  // Each streaming interface's alternate setting opens its own endpoint only.
  ASSERT_EQ(cam.Streams(), 2);
  ASSERT_EQ(cam.EndpointOf(1), 0x82);
  ASSERT_TRUE(SetInterface(cam, 3, 7));
  EXPECT_EQ(cam.PacketSize(1), 1176);
  EXPECT_EQ(cam.PacketSize(0), 0);
  ASSERT_TRUE(SetInterface(cam, 1, 7));
  EXPECT_EQ(cam.PacketSize(0), 2940);
  EXPECT_EQ(cam.PacketSize(1), 1176);
  // The DFU interface takes no class request.
  EXPECT_TRUE(In(cam, kClass, 0x03, 0, 4, 6).stall);  // DFU_GETSTATUS
}

TEST(UvcCameraReplay, SpeedComesFromTheDescriptors) {
  for (auto [file, speed] : {std::pair{"logitech-046d-0825-c270.bin", Speed::kHigh},
                             {"espressif-303a-8000-tinyusb-dual-uvc.bin", Speed::kHigh},
                             {"orbbec-2bc5-0c0b-creality-pika-nv21.lsusb", Speed::kSuper},
                             {"razer-1532-0e05-kiyo-pro-xhci-crash.lsusb", Speed::kSuper}}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(Replay(file).cam.speed(), speed);
  }
  // A USB 1.1 device is full speed, and its isochronous packets come a millisecond apart.
  Config c;
  std::string error;
  ASSERT_TRUE(ParseConfig(ReplayOptions("logitech-046d-0825-c270.bin"), &c, &error));
  bool replay;
  DeviceDescriptors d;
  ASSERT_TRUE(LoadDescriptors(c, &replay, &d, &error)) << error;
  d.device[2] = 0x10;
  d.device[3] = 0x01;
  Camera full(c, d);
  EXPECT_EQ(full.speed(), Speed::kFull);
  EXPECT_EQ(full.PacketTime(), std::chrono::milliseconds(1));
  EXPECT_EQ(Replay("logitech-046d-0825-c270.bin").cam.PacketTime(), std::chrono::microseconds(125));
  // Only a SuperSpeed device takes its exit latencies and isochronous delay.
  for (auto [file, takes] : {std::pair{"orbbec-2bc5-0c0b-creality-pika-nv21.lsusb", true},
                             {"logitech-046d-0825-c270.bin", false}}) {
    SCOPED_TRACE(file);
    auto [r, cam] = Replay(file);
    EXPECT_EQ(Out(cam, 0, USB_REQ_SET_SEL, 0, 0, Bytes(6)).stall, !takes);
    EXPECT_EQ(Out(cam, 0, USB_REQ_SET_ISOCH_DELAY, 40, 0, {}).stall, !takes);
  }
}

// PROBE, then its GET_CUR: what the camera settles on, from the interface's own formats and frames.
TEST(UvcCameraReplay, ProbeNegotiatesFromEachStreamingInterface) {
  struct Case {
    const char* file;
    const char* options;
    uint8_t interface;
    uint8_t format, frame;
    uint32_t interval;
    size_t host_length;  // what uvcvideo sends: the UVC version's length
    size_t length;       // what the camera answers
    uint8_t want_frame;
    uint32_t want_interval, want_frame_size;
    uint32_t want_payload;  // 0: not checked
  } cases[] = {
      // UVC 1.0; no interval asked: the frame's default; 38400 bytes 30 times a second.
      {"logitech-046d-0825-c270.bin", "", 1, 1, 2, 0, 26, 26, 2, 333333, 38400, 1152000 / 8000 + 3},
      // The nearest discrete interval.
      {"logitech-046d-0825-c270.bin", "", 1, 2, 2, 450000, 26, 26, 2, 400000, 38400, 0},
      // A frame the format has not: its default one; more than the fastest alternate moves: that.
      {"elp-32e4-9422-h264-usb-camera.bin", "", 2, 1, 9, 0, 26, 26, 1, 333333, 4147200, 3072},
      // Frame indexes with gaps.
      {"razer-1532-0e05-kiyo-pro-xhci-crash.lsusb", "", 1, 1, 7, 0, 26, 26, 7, 166666, 460800, 0},
      {"razer-1532-0e05-kiyo-pro-xhci-crash.lsusb", "", 1, 1, 2, 0, 26, 26, 1, 166666, 614400, 0},
      // UVC 1.1 and 1.5 functions in one device.
      {"chicony-04f2-b6d0-thinkpad-t14-gen1-rgb-ir.lsusb", "", 1, 2, 9, 0, 34, 34, 9, 1000000,
       1843200, 0},
      {"chicony-04f2-b6d0-thinkpad-t14-gen1-rgb-ir.lsusb", "", 3, 1, 2, 0, 48, 48, 2, 333333,
       230400, 0},
      // Continuous intervals, clamped into the range; bulk: 32 packets a transfer.
      {"espressif-303a-8000-tinyusb-dual-uvc.bin", "", 3, 1, 1, 333333, 48, 48, 1, 666666, 1843200,
       32 * 512},
      {"orbbec-2bc5-0c0b-creality-pika-nv21.lsusb", "", 3, 2, 1, 1000000, 26, 26, 1, 1000000,
       2457600, 32 * 1024},
      // A UVC 1.1 camera that answers with UVC 1.0's length.
      {"sunplus-1bcf-248c-usb-camera-probe-fail.lsusb", ",probe_length=26", 1, 2, 2, 0, 34, 26, 2,
       666666, 614400, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + c.options + " interface " + std::to_string(c.interface) +
                 " format " + std::to_string(c.format) + " frame " + std::to_string(c.frame));
    auto [d, cam] = Replay(c.file, c.options);
    ASSERT_FALSE(Out(cam, kClass, UVC_SET_CUR, UVC_VS_PROBE_CONTROL << 8, c.interface,
                     ProbeAsk(c.format, c.frame, c.interval, c.host_length))
                     .stall);
    EXPECT_EQ(In(cam, kClass, UVC_GET_LEN, UVC_VS_PROBE_CONTROL << 8, c.interface, 2).data,
              Encode(static_cast<int64_t>(c.length), 2));
    const Bytes r = In(cam, kClass, UVC_GET_CUR, UVC_VS_PROBE_CONTROL << 8, c.interface, 48).data;
    ASSERT_EQ(r.size(), c.length);
    EXPECT_EQ(r[2], c.format);
    EXPECT_EQ(r[3], c.want_frame);
    EXPECT_EQ(Le32(r, 4), c.want_interval);
    EXPECT_EQ(Le32(r, 18), c.want_frame_size);
    EXPECT_GT(Le32(r, 22), 0u);
    if (c.want_payload != 0) {
      EXPECT_EQ(Le32(r, 22), c.want_payload);
    }
    // COMMIT settles on the same.
    ASSERT_FALSE(Out(cam, kClass, UVC_SET_CUR, UVC_VS_COMMIT_CONTROL << 8, c.interface,
                     ProbeAsk(r[2], r[3], Le32(r, 4), c.host_length))
                     .stall);
    EXPECT_EQ(In(cam, kClass, UVC_GET_CUR, UVC_VS_COMMIT_CONTROL << 8, c.interface, 48).data, r);
  }
  // Longer than the version's probe: refused.
  auto [d, cam] = Replay("logitech-046d-0825-c270.bin");
  EXPECT_TRUE(
      Out(cam, kClass, UVC_SET_CUR, UVC_VS_PROBE_CONTROL << 8, 1, ProbeAsk(1, 1, 0, 34)).stall);
}

TEST(UvcCameraReplay, EachStreamingInterfaceHasItsOwnProbe) {
  auto [d, cam] = Replay("elp-32e4-9422-h264-usb-camera.bin");
  const Bytes before = In(cam, kClass, UVC_GET_CUR, UVC_VS_PROBE_CONTROL << 8, 2, 26).data;
  ASSERT_FALSE(
      Out(cam, kClass, UVC_SET_CUR, UVC_VS_PROBE_CONTROL << 8, 1, ProbeAsk(2, 3, 0, 26)).stall);
  EXPECT_EQ(In(cam, kClass, UVC_GET_CUR, UVC_VS_PROBE_CONTROL << 8, 1, 26).data[2], 2);
  EXPECT_EQ(In(cam, kClass, UVC_GET_CUR, UVC_VS_PROBE_CONTROL << 8, 2, 26).data, before);
  // The audio interfaces take no class request of the camera's.
  EXPECT_TRUE(In(cam, kClass, UVC_GET_CUR, UVC_VS_PROBE_CONTROL << 8, 4, 26).stall);
  EXPECT_TRUE(In(cam, kClass, UVC_GET_CUR, 0x0100, 3, 1).stall);
}

TEST(UvcCameraReplay, ControlsAreThoseTheUnitsAnnounce) {
  auto [d, cam] = Replay("logitech-046d-0825-c270.bin", ",stall=gain");
  // Its camera terminal (1) announces auto exposure and exposure time, not focus; its
  // processing unit (2) brightness, contrast, saturation, sharpness, ..., gain, not hue.
  const uint16_t ct = 1 << 8, pu = 2 << 8;
  struct Want {
    uint16_t entity;
    uint8_t selector;
    bool announced;
  } wants[] = {
      {ct, UVC_CT_AE_MODE_CONTROL, true},
      {ct, UVC_CT_EXPOSURE_TIME_ABSOLUTE_CONTROL, true},
      {ct, UVC_CT_FOCUS_ABSOLUTE_CONTROL, false},
      {ct, UVC_CT_ZOOM_ABSOLUTE_CONTROL, false},
      {pu, UVC_PU_BRIGHTNESS_CONTROL, true},
      {pu, UVC_PU_HUE_CONTROL, false},
      {pu, UVC_PU_GAIN_CONTROL, true},
      {pu, UVC_PU_WHITE_BALANCE_TEMPERATURE_AUTO_CONTROL, true},
      {pu, UVC_PU_GAMMA_CONTROL, false},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE("entity " + std::to_string(w.entity >> 8) + " selector " +
                 std::to_string(w.selector));
    EXPECT_EQ(In(cam, kClass, UVC_GET_INFO, w.selector << 8, w.entity, 1).stall, !w.announced);
    if (!w.announced) {
      EXPECT_EQ(ErrorCode(cam), 6);  // invalid control
    }
  }
  // Brightness: signed, -64 .. 64 around 0, two bytes; set and read back.
  EXPECT_EQ(In(cam, kClass, UVC_GET_MIN, UVC_PU_BRIGHTNESS_CONTROL << 8, pu, 2).data,
            Encode(-64, 2));
  EXPECT_EQ(In(cam, kClass, UVC_GET_MAX, UVC_PU_BRIGHTNESS_CONTROL << 8, pu, 2).data,
            Encode(64, 2));
  EXPECT_EQ(In(cam, kClass, UVC_GET_DEF, UVC_PU_BRIGHTNESS_CONTROL << 8, pu, 2).data, Encode(0, 2));
  EXPECT_EQ(In(cam, kClass, UVC_GET_LEN, UVC_PU_BRIGHTNESS_CONTROL << 8, pu, 2).data, Encode(2, 2));
  EXPECT_FALSE(
      Out(cam, kClass, UVC_SET_CUR, UVC_PU_BRIGHTNESS_CONTROL << 8, pu, Encode(-20, 2)).stall);
  EXPECT_EQ(In(cam, kClass, UVC_GET_CUR, UVC_PU_BRIGHTNESS_CONTROL << 8, pu, 2).data,
            Encode(-20, 2));
  EXPECT_TRUE(
      Out(cam, kClass, UVC_SET_CUR, UVC_PU_BRIGHTNESS_CONTROL << 8, pu, Encode(65, 2)).stall);
  EXPECT_EQ(ErrorCode(cam), 4);  // out of range
  // Exposure time: four bytes, 1 .. 10000.
  EXPECT_EQ(In(cam, kClass, UVC_GET_MAX, UVC_CT_EXPOSURE_TIME_ABSOLUTE_CONTROL << 8, ct, 4).data,
            Encode(10000, 4));
  // stall= works on a replayed camera's controls too.
  EXPECT_TRUE(Out(cam, kClass, UVC_SET_CUR, UVC_PU_GAIN_CONTROL << 8, pu, Encode(5, 2)).stall);
  EXPECT_EQ(ErrorCode(cam), 2);  // wrong state
  // A request a control does not take.
  EXPECT_TRUE(In(cam, kClass, 0x91, UVC_PU_BRIGHTNESS_CONTROL << 8, pu, 2).stall);  // GET_CUR_ALL
  EXPECT_EQ(ErrorCode(cam), 7);  // invalid request
  // Extension units: a value of the length they say, for the bits they announce (unit 3: 3f 03).
  EXPECT_EQ(In(cam, kClass, UVC_GET_INFO, 1 << 8, 3 << 8, 1).data, Bytes{0x03});
  EXPECT_EQ(In(cam, kClass, UVC_GET_LEN, 10 << 8, 3 << 8, 2).data, Encode(2, 2));
  EXPECT_TRUE(In(cam, kClass, UVC_GET_INFO, 11 << 8, 3 << 8, 1).stall);
  // Plugged in again, the camera has its factory values.
  cam.Reset();
  EXPECT_EQ(In(cam, kClass, UVC_GET_CUR, UVC_PU_BRIGHTNESS_CONTROL << 8, pu, 2).data, Encode(0, 2));
}

TEST(UvcCameraReplay, ControlsBelongToTheirOwnFunction) {
  auto [d, cam] = Replay("chicony-04f2-b6d0-thinkpad-t14-gen1-rgb-ir.lsusb");
  // The colour camera (interface 0) has units 1 and 2; the infrared one (interface 2) has
  // camera terminal 9, whose only control is the region of interest: too long to keep.
  EXPECT_FALSE(
      In(cam, kClass, UVC_GET_INFO, UVC_CT_EXPOSURE_TIME_ABSOLUTE_CONTROL << 8, 1 << 8 | 0, 1)
          .stall);
  EXPECT_TRUE(
      In(cam, kClass, UVC_GET_INFO, UVC_CT_EXPOSURE_TIME_ABSOLUTE_CONTROL << 8, 1 << 8 | 2, 1)
          .stall);
  EXPECT_TRUE(In(cam, kClass, UVC_GET_INFO, 0x14 << 8, 9 << 8 | 2, 1).stall);
  EXPECT_EQ(ErrorCode(cam, 2), 6);
  EXPECT_EQ(In(cam, kClass, UVC_GET_INFO, UVC_VC_REQUEST_ERROR_CODE_CONTROL << 8, 2, 1).data,
            Bytes{0x01});
}

// Commits |format| and |frame| on |interface| and opens its |alt| (isochronous;
// a bulk stream, on alternate 0, starts with the commit), as uvcvideo does, and
// collects the payloads of |frames| frames from |stream| (|max| bytes each).
std::vector<Bytes> Stream(Camera& cam, uint8_t interface, uint8_t alt, int stream, uint8_t format,
                          uint8_t frame, int frames, size_t max, size_t probe_length) {
  if (alt == 0) {
    EXPECT_TRUE(SetInterface(cam, interface, 0));
  }
  EXPECT_FALSE(Out(cam, kClass, UVC_SET_CUR, UVC_VS_COMMIT_CONTROL << 8, interface,
                   ProbeAsk(format, frame, 0, probe_length))
                   .stall);
  if (alt > 0) {
    EXPECT_TRUE(SetInterface(cam, interface, alt));
  }
  EXPECT_TRUE(cam.Streaming(stream));
  std::vector<Bytes> payloads;
  Clock::time_point t = Clock::now();
  for (int n = 0, empty = 0; n < frames && empty < 200000;) {
    Bytes p = cam.Payload(max, t, stream);
    if (p.empty()) ++empty;
    if (!p.empty()) payloads.push_back(p);
    if (!p.empty() && (p[1] & UVC_STREAM_EOF)) ++n;
    t += std::chrono::microseconds(125);
  }
  return payloads;
}

// The bytes of each frame of |payloads|, and whether any of its payloads had the error bit.
std::vector<std::pair<size_t, bool>> Frames(const std::vector<Bytes>& payloads) {
  std::vector<std::pair<size_t, bool>> frames(1);
  for (const Bytes& p : payloads) {
    frames.back().first += p.size() - p[0];
    frames.back().second = frames.back().second || (p[1] & UVC_STREAM_ERR);
    if (p[1] & UVC_STREAM_EOF) frames.emplace_back();
  }
  frames.pop_back();
  return frames;
}

TEST(UvcCameraReplay, StreamsEachFormatAtItsFrameSize) {
  {
    // The infrared camera's 8-bit luma (L8_IR: uvcvideo's GREY), with the faults of the option.
    auto [d, cam] = Replay("chicony-04f2-b6d0-thinkpad-t14-gen1-rgb-ir.lsusb", ",error_every=2");
    const auto frames = Frames(Stream(cam, 3, 7, 1, 1, 1, 2, 1176, 48));
    EXPECT_EQ(frames,
              (std::vector<std::pair<size_t, bool>>{{640 * 360, false}, {640 * 360, true}}));
    EXPECT_FALSE(cam.Streaming(0));
  }
  {
    // NV21 over SuperSpeed bulk, from the colour camera that comes second; the pattern's
    // bars, not a plain frame.
    auto [d, cam] = Replay("orbbec-2bc5-0c0b-creality-pika-nv21.lsusb");
    const auto payloads = Stream(cam, 3, 0, 1, 2, 1, 1, 32768, 26);
    EXPECT_EQ(Frames(payloads),
              (std::vector<std::pair<size_t, bool>>{{1280 * 960 * 3 / 2, false}}));
    ASSERT_FALSE(payloads.empty());
    std::vector<uint8_t> luma(payloads[0].begin() + 2, payloads[0].begin() + 2 + 1280);
    EXPECT_GT(std::set<uint8_t>(luma.begin(), luma.end()).size(), 4u);
    EXPECT_FALSE(cam.Streaming(0));
    // The host clearing the endpoint's halt stops it.
    EXPECT_FALSE(Out(cam, USB_RECIP_ENDPOINT, USB_REQ_CLEAR_FEATURE, 0, 0x82, {}).stall);
    EXPECT_FALSE(cam.Streaming(1));
  }
  {
    // H.264 is announced, not streamed: the stream runs, with nothing in it.
    auto [d, cam] = Replay("elp-32e4-9422-h264-usb-camera.bin");
    EXPECT_TRUE(Stream(cam, 2, 6, 1, 1, 7, 1, 3072, 26).empty());
  }
}

TEST(UvcCameraReplay, FilesThatCannotBeReplayedAreRefused) {
  Config c;
  std::string error;
  bool replay = true;
  DeviceDescriptors d;
  // Nothing to replay.
  ASSERT_TRUE(ParseConfig("", &c, &error));
  EXPECT_TRUE(LoadDescriptors(c, &replay, &d, &error));
  EXPECT_FALSE(replay);
  // A file that is not there, and one the converter cannot read.
  ASSERT_TRUE(ParseConfig("lsusb=" + CameraFile("no-such-camera.lsusb"), &c, &error));
  EXPECT_FALSE(LoadDescriptors(c, &replay, &d, &error));
  EXPECT_NE(error.find("no-such-camera.lsusb"), std::string::npos) << error;
  ASSERT_TRUE(ParseConfig("descriptors=" + CameraFile("README.md"), &c, &error));
  error.clear();
  EXPECT_FALSE(LoadDescriptors(c, &replay, &d, &error));
  EXPECT_NE(error.find("README.md: "), std::string::npos) << error;
  EXPECT_GT(error.size(), CameraFile("README.md: ").size()) << "the converter's reason";
  // Options that would shape another camera, or name two.
  for (const char* options :
       {"lsusb=a.lsusb,formats=yuyv", "descriptors=a.bin,uvc=1.5", "lsusb=a,descriptors=b",
        "strings=a.strings.txt", "lsusb=a,probe_length=30"}) {
    SCOPED_TRACE(options);
    EXPECT_FALSE(ParseConfig(options, &c, &error));
  }
  EXPECT_TRUE(ParseConfig("lsusb=a,probe_length=26,stall=gain,error_every=3,port=2", &c, &error))
      << error;
}

}  // namespace
}  // namespace uvccam
