// Frames from PipeWire camera nodes: the format chosen as for V4L2 devices,
// the test pattern's colours, two streams on one camera, a node that goes and
// comes back. Runs in the private test session with the PipeWire test camera.
#include "pipewire_stream.h"

#include <linux/videodev2.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pipewire_test_support.h"

#include <libyuv.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pattern.h"
#include "pipewire_nodes.h"

namespace {

using pipewire_testing::TestCamera;

using capture::FormatOption;
using capture::PipeWireCamera;
using capture::PipeWireReach;
using capture::PipeWireStream;

// Waits (a bounded number of tries) until |pred| holds.
template <class P>
bool Eventually(P pred) {
  for (int i = 0; i < 200; ++i) {
    if (pred()) return true;
    ::usleep(25 * 1000);
  }
  return false;
}

bool FindCamera(const std::string& description, PipeWireCamera* out) {
  return Eventually([&] {
    std::vector<PipeWireCamera> cameras;
    if (capture::ListPipeWireCameras(&cameras) != PipeWireReach::kAnswered) return false;
    for (const PipeWireCamera& c : cameras)
      if (c.description == description) {
        *out = c;
        return true;
      }
    return false;
  });
}

bool NextFrame(PipeWireStream& stream, PipeWireStream::Frame* frame) {
  return Eventually([&] { return stream.TakeFrame(frame); });
}

// Row |y| of a YUYV frame as ARGB.
std::vector<std::uint8_t> ArgbRow(const PipeWireStream::Frame& frame, int y) {
  std::vector<std::uint8_t> argb(static_cast<std::size_t>(frame.width) * 4);
  libyuv::YUY2ToARGB(frame.bytes.data() + static_cast<std::size_t>(y) * frame.bytesPerLine,
                     static_cast<int>(frame.bytesPerLine), argb.data(), frame.width * 4,
                     frame.width, 1);
  return argb;
}

// The camera's frame number, as the pattern carries it in 16 cells of its
// bottom quarter (not the count of frames this stream received: a stream
// that falls behind takes the newest frame and skips the others).
std::uint32_t PatternSequence(const PipeWireStream::Frame& frame) {
  const int w = frame.width, q = frame.height / 4;
  const std::vector<std::uint8_t> argb = ArgbRow(frame, frame.height - 3 * q / 8);
  std::uint32_t n = 0;
  for (int k = 0; k < 16; ++k) n = n * 2 + (argb[4 * (k * w / 16 + w / 32) + 1] > 128 ? 1 : 0);
  return n;
}

// The largest difference of any colour component between a YUYV row and the
// row of the pattern of the frame's own number (its moving squares included).
int RowDifference(const PipeWireStream::Frame& frame, int y) {
  const std::vector<std::uint8_t> argb = ArgbRow(frame, y);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(frame.width) * 3);
  vcam::PatternFrame p;
  p.width = frame.width;
  p.height = frame.height;
  p.sequence = PatternSequence(frame);
  vcam::PatternRow(p, y, rgb.data());
  int worst = 0;
  // Away from the bar edges, where chroma is shared between two pixels.
  for (int x = 2; x < frame.width - 2; ++x) {
    if (std::memcmp(&rgb[3 * (x - 2)], &rgb[3 * (x + 2)], 3) != 0) continue;
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(argb[4 * x + 2 - c] - rgb[3 * x + c]));
  }
  return worst;
}

// The same over every row: a frame read while the camera wrote the next one
// into its buffer would show parts of two frames.
int FrameDifference(const PipeWireStream::Frame& frame) {
  int worst = 0;
  for (int y = 0; y < frame.height; ++y) worst = std::max(worst, RowDifference(frame, y));
  return worst;
}

class PipeWireStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VISTREL_PWCAM_BIN")) GTEST_SKIP() << "runs in the PipeWire test session";
  }
};

TEST_F(PipeWireStreamTest, ChoosesAsForV4l2AndDeliversThePattern) {
  TestCamera camera("Format Cam:formats=mjpg+yuy2,sizes=320x240+640x480+1280x720");
  PipeWireCamera cam;
  ASSERT_TRUE(FindCamera("Format Cam", &cam));
  PipeWireStream stream;
  ASSERT_TRUE(stream.Open(cam));
  EXPECT_EQ(stream.Formats().size(), 6u);
  FormatOption chosen;
  ASSERT_TRUE(capture::ChooseFormat(stream.Formats(), chosen));
  EXPECT_EQ(chosen.pixelFormat, static_cast<std::uint32_t>(V4L2_PIX_FMT_YUYV));
  EXPECT_EQ(chosen.width, 640);
  EXPECT_EQ(chosen.height, 480);
  EXPECT_TRUE(chosen.has30fps);

  std::atomic<int> news{0};
  ASSERT_TRUE(stream.Start(chosen, [&] { ++news; }));
  PipeWireStream::Frame frame;
  ASSERT_TRUE(NextFrame(stream, &frame));
  EXPECT_GT(news.load(), 0);
  EXPECT_EQ(frame.fourcc, static_cast<std::uint32_t>(V4L2_PIX_FMT_YUYV));
  EXPECT_EQ(frame.width, 640);
  EXPECT_EQ(frame.height, 480);
  EXPECT_EQ(frame.bytesPerLine, 1280u);
  ASSERT_EQ(frame.bytes.size(), 640u * 480u * 2u);
  EXPECT_GE(frame.length, frame.bytes.size());
  EXPECT_LE(RowDifference(frame, 0), 8);
  EXPECT_LE(RowDifference(frame, 100), 8);
  // Newer frames follow, each counted.
  const std::uint64_t first = frame.sequence;
  ASSERT_TRUE(NextFrame(stream, &frame));
  EXPECT_GT(frame.sequence, first);
  EXPECT_FALSE(stream.Gone());
}

TEST_F(PipeWireStreamTest, TwoStreamsShareOneCamera) {
  TestCamera camera("Shared Cam:formats=yuy2,sizes=320x240");
  PipeWireCamera cam;
  ASSERT_TRUE(FindCamera("Shared Cam", &cam));
  PipeWireStream a, b;
  ASSERT_TRUE(a.Open(cam));
  ASSERT_TRUE(b.Open(cam));
  ASSERT_EQ(a.Formats().size(), 1u);
  ASSERT_TRUE(a.Start(a.Formats()[0], [] {}));
  ASSERT_TRUE(b.Start(b.Formats()[0], [] {}));
  PipeWireStream::Frame fa, fb;
  EXPECT_TRUE(NextFrame(a, &fa));
  EXPECT_TRUE(NextFrame(b, &fb));
  EXPECT_EQ(fa.bytes.size(), 320u * 240u * 2u);
  EXPECT_EQ(fb.bytes.size(), 320u * 240u * 2u);
}

TEST_F(PipeWireStreamTest, DmaBuffersAreMappedHereAndDeliverThePattern) {
  struct Case {
    const char* config;
    bool dma;
  };
  const Case cases[] = {{"Mem Cam:formats=yuy2,sizes=320x240", false},
                        {"DMA Cam:formats=yuy2,sizes=320x240,buffers=dmabuf", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    TestCamera camera(c.config);
    PipeWireCamera cam;
    ASSERT_TRUE(FindCamera(c.dma ? "DMA Cam" : "Mem Cam", &cam));
    PipeWireStream stream;
    ASSERT_TRUE(stream.Open(cam));
    ASSERT_TRUE(stream.Start(stream.Formats().at(0), [] {}));
    PipeWireStream::Frame frame;
    ASSERT_TRUE(NextFrame(stream, &frame));
    EXPECT_EQ(stream.dmaBuffersMapped() > 0, c.dma);
    ASSERT_EQ(frame.bytes.size(), 320u * 240u * 2u);
    EXPECT_LE(FrameDifference(frame), 8) << "frame " << PatternSequence(frame);
    // Later frames come through the same buffers, written again, each whole.
    for (int i = 0; i < 5; ++i) {
      const std::uint64_t before = frame.sequence;
      const std::uint32_t number = PatternSequence(frame);
      ASSERT_TRUE(NextFrame(stream, &frame));
      EXPECT_GT(frame.sequence, before);
      EXPECT_GT(PatternSequence(frame), number);
      EXPECT_LE(FrameDifference(frame), 8) << "frame " << PatternSequence(frame);
    }
  }
}

TEST_F(PipeWireStreamTest, ANodeThatGoesIsNoticedAndComesBackUnderItsPath) {
  TestCamera camera("Loose Cam:formats=yuy2,sizes=320x240,unplug_after=10,replug_ms=300");
  PipeWireCamera cam;
  ASSERT_TRUE(FindCamera("Loose Cam", &cam));
  PipeWireStream stream;
  ASSERT_TRUE(stream.Open(cam));
  std::atomic<int> news{0};
  ASSERT_TRUE(stream.Start(stream.Formats().at(0), [&] { ++news; }));
  ASSERT_TRUE(Eventually([&] { return stream.Gone(); }));
  stream.Close();

  // Back as a new node with the same path.
  PipeWireCamera again;
  ASSERT_TRUE(Eventually([&] { return FindCamera("Loose Cam", &again) && again.id != cam.id; }));
  EXPECT_EQ(again.objectPath, cam.objectPath);
  ASSERT_TRUE(stream.Open(again));
  ASSERT_TRUE(stream.Start(stream.Formats().at(0), [] {}));
  PipeWireStream::Frame frame;
  EXPECT_TRUE(NextFrame(stream, &frame));
}

TEST_F(PipeWireStreamTest, OpeningANodeThatIsGoneFails) {
  PipeWireCamera ghost;
  ghost.id = 100000;
  ghost.serial = 100000;
  PipeWireStream stream;
  EXPECT_FALSE(stream.Open(ghost, nullptr, 1000));
}

}  // namespace
