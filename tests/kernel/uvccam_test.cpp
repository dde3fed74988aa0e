// The UVC camera of the kernel tests (tools/uvccam) on its own: what uvcvideo
// relies on in its descriptors, PROBE/COMMIT, controls and payloads.
#include <gtest/gtest.h>
#include <linux/usb/ch9.h>
#include <linux/usb/video.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "camera.h"
#include "frames.h"

namespace uvccam {
namespace {

Camera Make(const std::string& options) {
  Config c;
  std::string error;
  EXPECT_TRUE(ParseConfig(options, &c, &error)) << error;
  return Camera(c);
}

ControlReply In(Camera& cam, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                uint16_t length) {
  return cam.HandleControl({static_cast<uint8_t>(type | USB_DIR_IN), request, value, index, length},
                           {});
}

ControlReply Out(Camera& cam, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                 const std::vector<uint8_t>& data) {
  return cam.HandleControl({type, request, value, index, static_cast<uint16_t>(data.size())}, data);
}

constexpr uint8_t kClass = USB_TYPE_CLASS | USB_RECIP_INTERFACE;
constexpr uint16_t kVs = 1;

// The descriptors of the whole configuration, one after the other.
std::vector<std::vector<uint8_t>> Split(const std::vector<uint8_t>& config) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < config.size();) {
    const size_t n = config[i];
    if (n == 0 || i + n > config.size()) return {};
    out.emplace_back(config.begin() + static_cast<long>(i),
                     config.begin() + static_cast<long>(i + n));
    i += n;
  }
  return out;
}

TEST(UvcCamera, DescriptorsAddUpAsUvcvideoReadsThem) {
  // The processing unit is 9+n bytes in UVC 1.0, 10+n in 1.1 and 1.5 (n 2, 2, 3).
  for (auto [version, pu_length] : {std::pair{"1.0", 11}, {"1.1", 12}, {"1.5", 13}}) {
    SCOPED_TRACE(version);
    Camera cam = Make(std::string("uvc=") + version + ",formats=yuyv+mjpeg,fps=5-30");
    ControlReply r = In(cam, 0, USB_REQ_GET_DESCRIPTOR, USB_DT_CONFIG << 8, 0, 4096);
    ASSERT_FALSE(r.stall);
    const std::vector<uint8_t>& d = r.data;
    ASSERT_EQ(d[2] | d[3] << 8, static_cast<int>(d.size()));
    const auto parts = Split(d);
    ASSERT_FALSE(parts.empty());
    int alternates = 0, interface = -1;
    for (size_t i = 0; i < parts.size(); ++i) {
      const auto& p = parts[i];
      if (p[1] == USB_DT_INTERFACE) interface = p[2];
      if (p[1] == USB_DT_INTERFACE && p[2] == kVs && p[3] > 0) ++alternates;
      if (p[1] != USB_DT_CS_INTERFACE) continue;
      if (interface == 0 && p[2] == UVC_VC_PROCESSING_UNIT) {
        EXPECT_EQ(p[0], pu_length);
      }
      // Headers count every class descriptor of their interface.
      if (p[2] == UVC_VC_HEADER && p[0] == 13) {
        size_t total = 0;
        for (size_t j = i; j < parts.size() && parts[j][1] == USB_DT_CS_INTERFACE; ++j)
          total += parts[j].size();
        EXPECT_EQ(p[5] | p[6] << 8, static_cast<int>(total));
      }
    }
    EXPECT_EQ(alternates, 4);
  }
  EXPECT_EQ(MaxPacketField(3072), 0x1400);  // 3 transactions of 1024 bytes
  EXPECT_EQ(MaxPacketField(512), 512);
}

// FNV-1a of every descriptor the camera sends: the device, the configuration,
// the qualifier and its strings, as GET_DESCRIPTOR gives them.
uint64_t DescriptorHash(Camera& cam) {
  uint64_t h = 14695981039346656037ULL;
  auto add = [&](const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ULL;
    h = (h ^ 0xff) * 1099511628211ULL;  // where one ends
  };
  add(In(cam, 0, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE << 8, 0, 18).data);
  add(In(cam, 0, USB_REQ_GET_DESCRIPTOR, USB_DT_CONFIG << 8, 0, 0xffff).data);
  add(In(cam, 0, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE_QUALIFIER << 8, 0, 10).data);
  for (uint16_t i = 0; i < 4; ++i)
    add(In(cam, 0, USB_REQ_GET_DESCRIPTOR, static_cast<uint16_t>(USB_DT_STRING << 8 | i), 0x0409,
           255)
            .data);
  return h;
}

// The option string's descriptors as they were before the camera learned to
// replay real ones: uvcvideo, and the kernel tests, know these bytes.
TEST(UvcCamera, DescriptorsOfTheOptionStringStayAsTheyWere) {
  for (auto [options, hash] : {
           std::pair{"", 0x9be49dd247bb6f7aULL},
           {"uvc=1.0,formats=yuyv+nv12+mjpeg,fps=5-30", 0xf184c94f0747ddcfULL},
           {"uvc=1.5,transfer=bulk,controls=none,name=Bulk Cam,serial=77,id=abcd:0123",
            0xedba0f669721773fULL},
           {"controls=manual,broken=descriptor,sizes=160x120+640x480,default=640x480,alts=512",
            0xa36b88a6ee524e5dULL},
           {"formats=nv12,fps=30+15,ae_modes=3", 0x254e5f7474ee6587ULL},
       }) {
    SCOPED_TRACE(options);
    Camera cam = Make(options);
    EXPECT_EQ(DescriptorHash(cam), hash) << std::hex << DescriptorHash(cam);
  }
}

// PROBE: what the host asks, answered with what the camera can do.
TEST(UvcCamera, ProbeNegotiatesFormatFrameAndInterval) {
  struct Case {
    const char* options;
    uint8_t format, frame;
    uint32_t interval;
    uint8_t want_frame;
    uint32_t want_interval;
  } cases[] = {
      {"", 1, 2, 0, 2, 333333},                      // no interval: the default one
      {"", 2, 3, 700000, 3, 666666},                 // the nearest discrete interval
      {"default=320x240", 1, 9, 333333, 2, 333333},  // no such frame: the default one
      {"fps=5-30", 1, 1, 5000000, 1, 2000000},       // clamped into the range
      {"fps=5-30", 1, 1, 500000, 1, 500000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Camera cam = Make(c.options);
    std::vector<uint8_t> probe(34);
    probe[2] = c.format;
    probe[3] = c.frame;
    for (int i = 0; i < 4; ++i) probe[4 + i] = static_cast<uint8_t>(c.interval >> (8 * i));
    ASSERT_FALSE(Out(cam, kClass, UVC_SET_CUR, UVC_VS_PROBE_CONTROL << 8, kVs, probe).stall);
    ControlReply r = In(cam, kClass, UVC_GET_CUR, UVC_VS_PROBE_CONTROL << 8, kVs, 34);
    ASSERT_EQ(r.data.size(), 34u);
    EXPECT_EQ(r.data[2], c.format);
    EXPECT_EQ(r.data[3], c.want_frame);
    EXPECT_EQ(Decode(&r.data[4], 4, false), c.want_interval);
    EXPECT_GT(Decode(&r.data[18], 4, false), 0);  // dwMaxVideoFrameSize
  }
  // UVC 1.0 has 26 bytes of it.
  Camera old = Make("uvc=1.0");
  EXPECT_EQ(In(old, kClass, UVC_GET_CUR, UVC_VS_PROBE_CONTROL << 8, kVs, 48).data.size(), 26u);
}

uint8_t ErrorCode(Camera& cam) {
  return In(cam, kClass, UVC_GET_CUR, UVC_VC_REQUEST_ERROR_CODE_CONTROL << 8, 0, 1).data.at(0);
}

TEST(UvcCamera, ControlsRefuseWhatTheCameraCannotDo) {
  Camera cam = Make("ae_modes=9,stall=gamma");
  const uint16_t ct = kCameraTerminal << 8, pu = kProcessingUnit << 8;
  // The auto-exposure modes' bitmask is GET_RES.
  EXPECT_EQ(In(cam, kClass, UVC_GET_RES, UVC_CT_AE_MODE_CONTROL << 8, ct, 1).data,
            std::vector<uint8_t>{9});
  EXPECT_FALSE(Out(cam, kClass, UVC_SET_CUR, UVC_CT_AE_MODE_CONTROL << 8, ct, {1}).stall);
  EXPECT_TRUE(Out(cam, kClass, UVC_SET_CUR, UVC_CT_AE_MODE_CONTROL << 8, ct, {2}).stall);
  EXPECT_EQ(ErrorCode(cam), 4);  // out of range
  // Signed values, and their range.
  EXPECT_FALSE(
      Out(cam, kClass, UVC_SET_CUR, UVC_PU_BRIGHTNESS_CONTROL << 8, pu, {0xc0, 0xff}).stall);
  EXPECT_EQ(In(cam, kClass, UVC_GET_CUR, UVC_PU_BRIGHTNESS_CONTROL << 8, pu, 2).data,
            (std::vector<uint8_t>{0xc0, 0xff}));
  EXPECT_TRUE(
      Out(cam, kClass, UVC_SET_CUR, UVC_PU_BRIGHTNESS_CONTROL << 8, pu, {0xbf, 0xff}).stall);
  // The stalled control, and one the camera does not have.
  EXPECT_TRUE(Out(cam, kClass, UVC_SET_CUR, UVC_PU_GAMMA_CONTROL << 8, pu, {200, 0}).stall);
  EXPECT_EQ(ErrorCode(cam), 2);  // wrong state
  EXPECT_TRUE(In(cam, kClass, UVC_GET_CUR, UVC_PU_HUE_AUTO_CONTROL << 8, pu, 1).stall);
  EXPECT_EQ(ErrorCode(cam), 6);  // invalid control
}

// The payloads of |frames| frames at 160 x 120 YUYV, one microframe each.
std::vector<std::vector<uint8_t>> Stream(const std::string& options, int frames) {
  Camera cam = Make("formats=yuyv,sizes=160x120,alts=1024,fps=30" + options);
  EXPECT_FALSE(Out(cam, USB_RECIP_INTERFACE, USB_REQ_SET_INTERFACE, 1, kVs, {}).stall);
  EXPECT_EQ(cam.PacketSize(), 1024);
  std::vector<std::vector<uint8_t>> payloads;
  Clock::time_point t = Clock::now();
  for (int n = 0; n < frames;) {
    std::vector<uint8_t> p = cam.Payload(1024, t);
    if (!p.empty()) payloads.push_back(p);
    if (!p.empty() && (p[1] & UVC_STREAM_EOF)) ++n;
    t += std::chrono::microseconds(125);
  }
  return payloads;
}

TEST(UvcCamera, PayloadsCarryFramesWithToggledIdsAndTheirFaults) {
  // Per frame: its bytes, its frame ID and whether any payload had the error bit.
  for (auto [options, want_bytes, want_error] :
       {std::tuple{"", std::vector<size_t>{38400, 38400, 38400}, std::vector<bool>{0, 0, 0}},
        {",error_every=2", {38400, 38400, 38400}, {0, 1, 0}},
        {",short_every=3", {38400, 38400, 23040}, {0, 0, 0}}}) {
    SCOPED_TRACE(options);
    std::vector<size_t> bytes(1);
    std::vector<bool> error(1);
    std::vector<int> fid(1, -1);
    for (const auto& p : Stream(options, 3)) {
      ASSERT_EQ(p[0], 2);
      bytes.back() += p.size() - 2;
      error.back() = error.back() || (p[1] & UVC_STREAM_ERR);
      if (fid.back() < 0) fid.back() = p[1] & UVC_STREAM_FID;
      EXPECT_EQ(p[1] & UVC_STREAM_FID, fid.back()) << "frame ID changed within a frame";
      if (p[1] & UVC_STREAM_EOF) {
        bytes.push_back(0);
        error.push_back(false);
        fid.push_back(-1);
      }
    }
    bytes.pop_back();
    error.pop_back();
    fid.pop_back();
    EXPECT_EQ(bytes, want_bytes);
    EXPECT_EQ(error, want_error);
    EXPECT_NE(fid[0], fid[1]);
    EXPECT_NE(fid[1], fid[2]);
  }
}

// The formats drawn from others: M420 is NV12's rows interleaved (two of luma,
// one of chroma), Y10 and Y12 GREY's luma widened to 16-bit words.
TEST(UvcCamera, FramesOfM420AndWideGreyAreThePatternsOfNv12AndGrey) {
  constexpr int w = 64, h = 6;
  Frames frames;
  const std::vector<uint8_t> nv12 = frames.Get(V4L2_PIX_FMT_NV12, w, h, 0);
  const std::vector<uint8_t> m420 = frames.Get(V4L2_PIX_FMT_M420, w, h, 0);
  ASSERT_EQ(m420.size(), nv12.size());
  for (int row = 0; row < h * 3 / 2; ++row) {
    // Every third row of M420 is chroma row row / 3; the others luma rows.
    const size_t from = row % 3 == 2 ? static_cast<size_t>(w * h + (row / 3) * w)
                                     : static_cast<size_t>((row / 3 * 2 + row % 3) * w);
    EXPECT_TRUE(std::equal(m420.begin() + row * w, m420.begin() + (row + 1) * w,
                           nv12.begin() + static_cast<long>(from)))
        << "M420 row " << row;
  }
  const std::vector<uint8_t> grey = frames.Get(V4L2_PIX_FMT_GREY, w, h, 0);
  for (auto [fourcc, shift] : {std::pair<uint32_t, int>{V4L2_PIX_FMT_Y10, 2}, {V4L2_PIX_FMT_Y12, 4}}) {
    const std::vector<uint8_t> wide = frames.Get(fourcc, w, h, 0);
    ASSERT_EQ(wide.size(), 2 * grey.size());
    for (size_t i = 0; i < grey.size(); i += 7) {
      const unsigned v = wide[2 * i] | (wide[2 * i + 1] << 8);
      EXPECT_EQ(v >> shift, grey[i]) << "pixel " << i << " of " << shift;
      EXPECT_LT(v, 1u << (8 + shift));
    }
  }
  EXPECT_TRUE(Frames::Draws(V4L2_PIX_FMT_M420));
  EXPECT_FALSE(Frames::Draws(V4L2_PIX_FMT_H264));
}

}  // namespace
}  // namespace uvccam
