// Frame decoding checks and the frame file layout.
#include "frame_convert.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cstdint>
#include <vector>

#include "v4l2_device.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A minimal well-formed JPEG skeleton: SOI, one frame header, a scan header,
// entropy bytes and EOI. Enough for the structural check, not for decoding.
Bytes Jpeg(const Bytes& entropy) {
  // Each segment length counts its own two bytes but not the marker: SOF0 says 0x000B, 11 bytes
  // from the length onwards, and SOS says 0x0008. The tests below index into these bytes, so keep
  // the layout when editing.
  Bytes b = {0xFF, 0xD8,                                                                    // SOI
             0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00,  // SOF0
             0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};                   // SOS
  for (std::uint8_t byte : entropy) b.push_back(byte);
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

TEST(IsCompleteJpeg, AcceptsWholeFramesAndRejectsCutOrMangledOnes) {
  // Both 0xFF sequences here are legal inside a scan: 0xFF 0x00 is a stuffed data byte and 0xFF
  // 0xD3 a restart marker. A check that stopped at the first 0xFF would wrongly reject this frame.
  const Bytes good = Jpeg({0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56});
  Bytes padded = good;
  // Bytes after EOI must not matter, so the end marker cannot simply be looked for in the last two
  // bytes.
  padded.insert(padded.end(), 64, 0x00);
  // Dropping three bytes removes EOI and the last entropy byte, so the data stops right after the
  // restart marker.
  Bytes cut(good.begin(), good.end() - 3);
  Bytes noEnd(good.begin(), good.end() - 2);
  // Starts with SOI and ends with EOI, so a check of the two ends alone would accept it; what
  // follows SOI is not a marker.
  Bytes noise = {0xFF, 0xD8, 0x7A, 0x13, 0x99, 0x01, 0xFF, 0xD9};
  // 0xFF 0x01 is neither a stuffed byte nor a restart marker, so it may not appear in entropy
  // data.
  Bytes badMarkerInScan = Jpeg({0x12, 0xFF, 0x01, 0x34});
  Bytes segmentPastEnd = good;
  // Index 4 is the high byte of the SOF0 length, which turns 0x000B (11) into 0x7F0B (32523).
  segmentPastEnd[4] = 0x7F;  // frame header length runs off the end
  // Every segment here is well formed and EOI is present; only the SOS segment is left out.
  const Bytes noScan = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08,
                        0x00, 0x08, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9};
  struct Case {
    const char* name;
    // A reference, not a copy: the buffers above must outlive the table.
    const Bytes& bytes;
    bool complete;
  } cases[] = {
      {"whole", good, true},
      {"zero padded", padded, true},
      {"cut", cut, false},
      {"no end marker", noEnd, false},
      {"noise", noise, false},
      {"bad marker in scan", badMarkerInScan, false},
      {"segment past end", segmentPastEnd, false},
      {"no scan", noScan, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(capture::IsCompleteJpeg(c.bytes.data(), c.bytes.size()), c.complete) << c.name;
}

TEST(ConvertFrame, RejectsEmptyAndShortYuyvFrames) {
  const int w = 4, h = 2;
  // YUYV takes two bytes a pixel, so 4 x 2 pixels need exactly 16 bytes. The calls below pass 16,
  // then 15, then 0.
  Bytes yuyv(w * h * 2, 0x80);
  std::vector<std::uint8_t> out(w * h * 4);
  EXPECT_TRUE(capture::ConvertFrame(V4L2_PIX_FMT_YUYV, yuyv.data(), yuyv.size(), w, h, w * 2,
                                    out.data(), w * 4));
  EXPECT_FALSE(capture::ConvertFrame(V4L2_PIX_FMT_YUYV, yuyv.data(), yuyv.size() - 1, w, h, w * 2,
                                     out.data(), w * 4));
  EXPECT_FALSE(
      capture::ConvertFrame(V4L2_PIX_FMT_YUYV, yuyv.data(), 0, w, h, w * 2, out.data(), w * 4));
  // The same 16 bytes offered as MJPEG hold no SOI marker, so the conversion must report failure.
  EXPECT_FALSE(capture::ConvertFrame(V4L2_PIX_FMT_MJPEG, yuyv.data(), yuyv.size(), w, h, 0,
                                     out.data(), w * 4));
}

std::uint32_t Le32(const Bytes& b, std::size_t at) {
  // The top byte is cast before shifting because it would otherwise promote to int, where a value
  // of 0x80 or more shifted by 24 does not fit. The caller must make sure that at + 3 is inside
  // the buffer.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(EncodeFrameFile, OddWidthIsPaddedBottomUpBgr) {
  // 3 x 2 pixels in memory order B, G, R, X; each pixel distinct.
  const int w = 3, h = 2, stride = 16;  // source rows padded too
  // The 0xEE filler stays in the fourth byte of each pixel and in the last 4 bytes of each 16-byte
  // row, so it shows up in the output if either is copied.
  Bytes argb(stride * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &argb[y * stride + x * 4];
      // Blue carries the row and column and red the column again: pixel (2, 1) gets blue 12 and
      // red 202. Swapped rows, columns or channels therefore fail.
      p[0] = static_cast<std::uint8_t>(10 * y + x);  // blue
      p[1] = 100;                                    // green
      p[2] = static_cast<std::uint8_t>(200 + x);     // red
    }
  // A buffer left over from a bigger frame: every byte must be rewritten.
  Bytes file(200, 0xAB);
  capture::EncodeFrameFile(argb.data(), stride, w, h, file);
  const std::size_t rowBytes = 12;  // 9 bytes of pixels padded to 4
  // 14 bytes of file header, 40 of info header and two 12-byte rows make 78, so the 200-byte
  // buffer must also shrink. An assertion that stops the test, since the checks below index by
  // this size.
  ASSERT_EQ(file.size(), 54 + rowBytes * h);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(Le32(file, 2), file.size());
  EXPECT_EQ(Le32(file, 10), 54u);
  EXPECT_EQ(Le32(file, 14), 40u);
  EXPECT_EQ(static_cast<int>(Le32(file, 18)), w);
  EXPECT_EQ(static_cast<int>(Le32(file, 22)), h);  // positive: bottom-up
  EXPECT_EQ(file[28], 24);
  EXPECT_EQ(Le32(file, 30), 0u);  // uncompressed
  for (int fileRow = 0; fileRow < h; ++fileRow) {
    // The file's first row is the bottom of the picture: with h = 2, fileRow 0 holds source row 1,
    // blue 10, 11, 12.
    const int y = h - 1 - fileRow;
    const std::uint8_t* row = &file[54 + fileRow * rowBytes];
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(row[3 * x], 10 * y + x) << "blue " << x << "," << y;
      EXPECT_EQ(row[3 * x + 1], 100);
      EXPECT_EQ(row[3 * x + 2], 200 + x);
    }
    // Bytes 9 to 11 of each row must be written as zero; a skipped one would still hold 0xAB.
    for (std::size_t pad = 9; pad < rowBytes; ++pad) EXPECT_EQ(row[pad], 0) << "padding";
  }
}

// ---- format choice ----

capture::FormatOption Opt(std::uint32_t f, int w, int h, bool fps30 = true) {
  // Sets has30fps and maxFps directly and leaves the rate list alone, so these cases do not depend
  // on FinishRates.
  capture::FormatOption o;
  o.pixelFormat = f;
  o.width = w;
  o.height = h;
  o.has30fps = fps30;
  o.maxFps = fps30 ? 30 : 5;
  return o;
}

TEST(ChooseFormat, PrefersVgaThenNearestSizeThenCheapestFormatAt30fps) {
  constexpr std::uint32_t Y = V4L2_PIX_FMT_YUYV, M = V4L2_PIX_FMT_MJPEG;
  struct Case {
    const char* name;
    std::vector<capture::FormatOption> offered;
    capture::FormatOption expected;
  } cases[] = {
      {"vga offered by both",
       {Opt(M, 1920, 1080), Opt(M, 640, 480), Opt(Y, 640, 480)},
       Opt(Y, 640, 480)},
      {"nearest size", {Opt(M, 320, 240), Opt(M, 800, 600), Opt(M, 1920, 1080)}, Opt(M, 800, 600)},
      {"yuyv too slow there", {Opt(Y, 640, 480, false), Opt(M, 640, 480)}, Opt(M, 640, 480)},
      {"only one format at vga", {Opt(Y, 320, 240), Opt(M, 640, 480)}, Opt(M, 640, 480)},
      {"nothing reaches 30fps: cheapest",
       {Opt(M, 640, 480, false), Opt(Y, 640, 480, false)},
       Opt(Y, 640, 480, false)},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a result cannot carry over from the one before.
    capture::FormatOption got;
    ASSERT_TRUE(capture::ChooseFormat(c.offered, got)) << c.name;
    EXPECT_EQ(got.pixelFormat, c.expected.pixelFormat) << c.name;
    EXPECT_EQ(got.width, c.expected.width) << c.name;
    EXPECT_EQ(got.height, c.expected.height) << c.name;
  }
  capture::FormatOption none;
  EXPECT_FALSE(capture::ChooseFormat({}, none));
}

// The rate asked for, by default (30) and for --fps: the highest offered at
// or under it, else the nearest above; in a range the rate itself, kept
// inside it. And how --list writes the rates.
TEST(ChooseRate, HighestAtOrUnderElseNearestAboveInListsAndRanges) {
  using capture::FrameRate;
  // Rates go in unsorted and may repeat: {5, 30, 15} is expected to read "30, 15, 5 fps".
  auto list = [](std::vector<FrameRate> rates) {
    capture::FormatOption o;
    o.rates = std::move(rates);
    capture::FinishRates(o);
    return o;
  };
  // Leaves the list of rates empty and sets only the two ends, which is how a continuous range is
  // described.
  auto range = [](FrameRate slowest, FrameRate fastest) {
    capture::FormatOption o;
    o.slowest = slowest;
    o.fastest = fastest;
    capture::FinishRates(o);
    return o;
  };
  // Rates are fractions, numerator first: 15/2 is 7.5 and 30000/1001 about 29.97.
  const FrameRate r1{1, 1}, r5{5, 1}, r7_5{15, 2}, r15{15, 1}, r25{25, 1}, r30{30, 1}, r31{31, 1},
      r60{60, 1}, r120{120, 1}, ntsc{30000, 1001};
  struct Case {
    const char* what;
    capture::FormatOption offered;
    double wanted;
    FrameRate expected;
    const char* text;
  } cases[] = {
      {"30 among them", list({r5, r30, r15}), 30, r30, "30, 15, 5 fps"},
      {"25 under 30 beats 31 over it", list({r31, r25}), 30, r25, "31, 25 fps"},
      {"only faster: the nearest above", list({r120, r60}), 30, r60, "120, 60 fps"},
      {"a slow camera: its fastest", list({r5}), 30, r5, "5 fps"},
      {"7.5 asked, 7.5 offered", list({r30, r15, r7_5, r1}), 7.5, r7_5, "30, 15, 7.5, 1 fps"},
      {"10 asked: 7.5 under it", list({r30, r15, r7_5, r1}), 10, r7_5, "30, 15, 7.5, 1 fps"},
      {"29.97 counts as 30", list({ntsc, r15}), 30, ntsc, "29.97, 15 fps"},
      {"repeats listed once", list({r30, r30, r5}), 30, r30, "30, 5 fps"},
      {"range holding it", range(r1, r60), 30, r30, "1\u201360 fps"},
      {"range holding 7.5", range(r1, r30), 7.5, r7_5, "1\u201330 fps"},
      {"range below it: its fastest", range(r5, r25), 30, r25, "5\u201325 fps"},
      {"range above it: its slowest", range(r60, r120), 30, r60, "60\u2013120 fps"},
      {"range of one rate", range(r25, r25), 30, r25, "25 fps"},
      {"nothing said", list({}), 30, FrameRate{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(capture::ChooseRate(c.offered, c.wanted), c.expected);
    EXPECT_EQ(capture::RatesText(c.offered), c.text);
  }
  // The default is the rate asked for unless another is chosen.
  EXPECT_EQ(list({r60, r25}).rate(), r25);
  // 29.97 must pass as 30 here too, which a plain comparison with 30 would refuse.
  EXPECT_TRUE(list({ntsc}).has30fps);
  EXPECT_FALSE(list({r25}).has30fps);
}

TEST(FourccText, AsV4l2CtlPrintsIt) {
  // V4L2 marks big-endian formats with bit 31, which is free because the four characters are
  // ASCII. Y16 ends in a space: dropped when the text ends there, but kept before the suffix,
  // hence "Y16 -BE".
  constexpr std::uint32_t kBigEndian = 1u << 31;
  const struct {
    std::uint32_t fourcc;
    const char* text;
  } cases[] = {
      {V4L2_PIX_FMT_YUYV, "YUYV"},
      {V4L2_PIX_FMT_Y16, "Y16"},
      {V4L2_PIX_FMT_Y16_BE, "Y16 -BE"},
      {v4l2_fourcc('R', 'G', 'B', 'R') | kBigEndian, "RGBR-BE"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture::FourccText(c.fourcc), c.text);
}

}  // namespace
