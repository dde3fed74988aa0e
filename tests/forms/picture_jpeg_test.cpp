/*
 * Tests how TJPEGImage encodes, saves, loads and draws pictures. Most tests paint a TBitmap,
 * assign it to a TJPEGImage and examine the bytes from SaveToData() or the file from SaveToFile().
 * The format test cuts those bytes into marker segments and compares them with the expected
 * headers and tables, while another compares whole files with the output of cjpeg. The rest cover
 * failed saves, replaced files, decoding and unreadable data. Pixels are laid out blue, green, red
 * throughout, and files are written to a temporary folder made for each test.
 */
#include <sys/stat.h>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h: the message numbers.
#include <jerror.h>

#include "bitmap.h"
#include "graphic.h"
#include "jpeg.h"
#include "paths.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A picture with smooth areas, edges and fine detail, sized so that the last
// 16 x 16 block is partial.
void paintPattern(TBitmap& bitmap, int width, int height) {
  bitmap.SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x, p += 3) {
      // A left-to-right ramp in blue. At width 67 the last column gets 66 * 255 / 67 = 251, so the
      // value stays within a byte.
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      // Squares of 5 pixels do not line up with the 8 x 8 transform blocks, so edges fall inside
      // blocks.
      p[1] = static_cast<std::uint8_t>((x / 5 + y / 5) % 2 ? 200 : 40);
      // The cast keeps the low 8 bits: x = 10, y = 20 gives 330 ^ 200 = 386, stored as 130.
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) ^ (x * y));
    }
  }
}

struct Segment {
  std::uint8_t marker;
  Bytes body;  // without the length field
};

// The markers of a JPEG file in order, with their bodies. Entropy-coded data
// after SOS is skipped up to the next marker.
std::vector<Segment> segments(const Bytes& f) {
  std::vector<Segment> out;
  std::size_t i = 0;
  while (i + 1 < f.size()) {
    // A segment has to begin with 0xFF. At anything else the walk stops and returns what it has so
    // far, which the comparison of the marker order then shows.
    if (f[i] != 0xFF) return out;
    const std::uint8_t m = f[i + 1];
    i += 2;
    // The start and end markers have no length field, so they must be handled before a length is
    // read.
    if (m == 0xD8 || m == 0xD9) {
      out.push_back({m, {}});
      continue;
    }
    // The length is stored high byte first and counts its own two bytes. A 65-byte table body
    // therefore has length 67, and the body runs from i + 2 to i + len.
    const std::size_t len = f[i] << 8 | f[i + 1];
    out.push_back({m, Bytes(f.begin() + i + 2, f.begin() + i + len)});
    i += len;
    if (m == 0xDA) {
      // Within the scan data 0xFF 0x00 stands for a plain 0xFF byte, and 0xD0 to 0xD7 are restart
      // markers. Both are passed over, so FF 00 and FF D3 do not end the scan but FF D9 does.
      while (i + 1 < f.size() &&
             !(f[i] == 0xFF && f[i + 1] != 0 && !(f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7)))
        ++i;
    }
  }
  return out;
}

bool hasRestartMarker(const Bytes& f) {
  for (std::size_t k = 0; k + 1 < f.size(); ++k)
    if (f[k] == 0xFF && f[k + 1] >= 0xD0 && f[k + 1] <= 0xD7) return true;
  return false;
}

// Annex K example quantisation tables (natural order) scaled for quality 90.
std::vector<int> quality90(const int (&base)[64]) {
  // Entry k is the row-by-row index of the k-th value in the file, since a JPEG stores its tables
  // in zigzag order. Entry 2 is 8, the first value of the second row.
  static const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  std::vector<int> out;
  // Quality 90 gives a scale of 200 - 2 * 90 = 20 percent, and adding 50 rounds to nearest. A base
  // value of 16 becomes 370 / 100 = 3, and 99 becomes 20. The clamp keeps values within the 1 to
  // 255 that baseline allows.
  for (int k = 0; k < 64; ++k) out.push_back(std::clamp((base[zigzag[k]] * 20 + 50) / 100, 1, 255));
  return out;
}
const int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                            14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                            18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                            49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                              24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

const Bytes kEoi = {0xFF, 0xD9};

// A new TJPEGImage for each call means the bytes come from encoding the bitmap, not from an
// earlier loaded file.
Bytes encode(const TBitmap& bitmap) {
  TJPEGImage jpeg;
  jpeg.Assign(&bitmap);
  return jpeg.SaveToData();
}

TEST(JpegFile, IsBaselineJfifWithTheQuality90TablesAndStandardHuffmanCodes) {
  TBitmap bitmap;
  // With 16 x 16 units, 67 = 4 * 16 + 3 and 45 = 2 * 16 + 13, so the right and bottom edges both
  // need padding.
  paintPattern(bitmap, 67, 45);
  const Bytes file = encode(bitmap);
  const std::vector<Segment> s = segments(file);

  std::vector<std::uint8_t> order;
  for (const Segment& seg : s) order.push_back(seg.marker);
  const std::vector<std::uint8_t> want = {0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4,
                                          0xC4, 0xC4, 0xC4, 0xDA, 0xD9};
  // The checks below index segments by position, so a wrong order has to stop the test here.
  ASSERT_EQ(order, want);  // no restart interval, comment or other APPn
  EXPECT_FALSE(hasRestartMarker(file));
  // The first end marker must be the last two bytes. If there is none, the search yields the file
  // size and the check fails as well.
  EXPECT_EQ(file.size() - 2,
            static_cast<std::size_t>(
                std::search(file.begin(), file.end(), kEoi.begin(), kEoi.end()) - file.begin()))
      << "nothing after the end marker";

  // APP0: JFIF 1.01, density unit 0, 1:1, no thumbnail.
  EXPECT_EQ(s[1].body, (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));

  // DQT: table 0, then table 1, 8-bit values.
  for (int t = 0; t < 2; ++t) {
    const Bytes& b = s[2 + t].body;
    ASSERT_EQ(b.size(), 65u);
    // The high half of this byte is the precision and the low half the table number, so equality
    // with t also proves 8-bit values. With 64 values after it the body has 65 bytes.
    EXPECT_EQ(b[0], t);
    EXPECT_EQ(std::vector<int>(b.begin() + 1, b.end()),
              quality90(t == 0 ? kLuminance : kChrominance))
        << "table " << t;
  }

  // SOF0: 8 bits, height, width, Y 2x2 table 0, Cb and Cr 1x1 table 1.
  EXPECT_EQ(s[4].body, (Bytes{8, 0, 45, 0, 67, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));

  // DHT: DC 0, AC 0, DC 1, AC 1, each the T.81 Annex K.3 table.
  struct Huffman {
    // The high half is 0 for DC and 1 for AC, the low half is the table number: 0x11 is AC table
    // 1.
    std::uint8_t id;
    // Entry i counts the codes of i + 1 bits. The counts add up to the number of symbols: 1 + 5 +
    // 6 * 1 = 12 for the first table.
    Bytes bits;
    std::size_t values;
  } huffman[] = {
      {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, 12},
      {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D}, 162},
      {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, 12},
      {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, 162},
  };
  for (int t = 0; t < 4; ++t) {
    const Bytes& b = s[5 + t].body;
    // The id and the 16 counts take 17 bytes before the symbols, so a DC table has 29 bytes and an
    // AC table 179.
    ASSERT_EQ(b.size(), 17 + huffman[t].values) << t;
    EXPECT_EQ(b[0], huffman[t].id);
    EXPECT_EQ(Bytes(b.begin() + 1, b.begin() + 17), huffman[t].bits) << t;
    if (huffman[t].values == 12) {  // DC symbols are the categories 0..11 in order
      for (int v = 0; v < 12; ++v) EXPECT_EQ(b[17 + v], v);
    }
  }
  // An AC symbol holds a run of zeros in its high half and a bit size in its low half. Only the
  // first eight of 162 are compared, which is enough to tell the two AC tables apart.
  EXPECT_EQ(Bytes(s[6].body.begin() + 17, s[6].body.begin() + 25),
            (Bytes{0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12}));
  EXPECT_EQ(Bytes(s[8].body.begin() + 17, s[8].body.begin() + 25),
            (Bytes{0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21}));

  // SOS: one sequential scan over the three components.
  EXPECT_EQ(s[9].body, (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
}

// Pixels of pseudo-random noise: the largest JPEG file for their number.
void paintNoise(TBitmap& bitmap, int width, int height) {
  bitmap.SetSize(width, height);
  // The fixed seed gives the same noise on every run.
  std::uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = bitmap.ScanLine(y);
    for (int x = 0; x < width * 3; ++x) {
      // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. The top byte is
      // used because the low bits repeat after short periods.
      state = state * 1664525u + 1013904223u;
      p[x] = static_cast<std::uint8_t>(state >> 24);
    }
  }
}

// The encoder and the reference command-line encoder share the library; the
// same pixels give the same file, byte for byte. The noise picture's file
// (over 2 MB) outgrows the encoder's first output buffer.
TEST(JpegFile, SameBytesAsTheReferenceEncoderOnTheSamePixels) {
  if (std::system("command -v cjpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no cjpeg";
  testing_support::TempDir dir;
  struct Case {
    int w, h;
    bool noise;
  };
  // The sizes cover partial blocks, exactly one 16 x 16 unit, a single pixel, and a height one row
  // past a unit boundary.
  for (auto [w, h, noise] : {Case{67, 45, false}, Case{16, 16, false}, Case{1, 1, false},
                             Case{320, 17, false}, Case{2048, 1536, true}}) {
    TBitmap bitmap;
    if (noise)
      paintNoise(bitmap, w, h);
    else
      paintPattern(bitmap, w, h);
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* p = bitmap.ScanLine(y);
      // PPM wants red, green, blue from the top row down without row padding, so the channels are
      // swapped and only w pixels are taken per row.
      for (int x = 0; x < w; ++x, p += 3) ppm += {char(p[2]), char(p[1]), char(p[0])};
    }
    testing_support::WriteBytes(dir.file("in.ppm"), Bytes(ppm.begin(), ppm.end()));
    // These options have to match the encoder's own settings. Another transform method rounds
    // differently and would change the bytes even at the same quality.
    const std::string cmd = "cjpeg -dct float -quality 90 -baseline -outfile '" +
                            dir.file("ref.jpg") + "' '" + dir.file("in.ppm") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const Bytes file = encode(bitmap);
    EXPECT_EQ(file, testing_support::ReadBytes(dir.file("ref.jpg"))) << w << "x" << h;
    if (noise) {
      // Guards the purpose of this case: a smaller file might no longer make the output buffer
      // grow.
      EXPECT_GT(file.size(), std::size_t{2} << 20);
    }
  }
}

// An 8-bit palette file: four colour blocks of 16 x 16.
Bytes paletteBitmapFile() {
  const std::uint32_t colours[4] = {0xD02010, 0x20B040, 0x3040E0, 0xF0E020};
  Bytes f(54, 0);
  // The colours are written as 0xRRGGBB and a palette entry is blue, green, red, zero, so the low
  // byte goes first.
  for (std::uint32_t c : colours)
    f.insert(f.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), 0});
  // Rows are stored bottom row first. Indexes 0 and 1 form the top half of the picture, 2 and 3
  // the lower half, and 32-byte rows need no padding.
  for (int y = 31; y >= 0; --y)
    for (int x = 0; x < 32; ++x) f.push_back(static_cast<std::uint8_t>((y / 16) * 2 + x / 16));
  // Copies the value in host byte order, so it needs a little-endian host to match the BMP fields.
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&f[at], &v, 4); };
  f[0] = 'B', f[1] = 'M';
  // Set after the pixels are appended, so the size is final: 54 + 16 + 1024 = 1094.
  put32(2, static_cast<std::uint32_t>(f.size()));
  put32(10, 54 + 16);
  put32(14, 40);
  put32(18, 32);
  put32(22, 32);
  f[26] = 1, f[28] = 8;
  // Four palette entries; zero here would mean a full table of 256.
  put32(46, 4);
  return f;
}

TEST(JpegFile, PaletteBitmapGivesAColourJpegWithThePalettesColours) {
  testing_support::TempDir dir;
  testing_support::WriteBytes(dir.file("frame.bmp"), paletteBitmapFile());
  TPicture picture;
  picture.LoadFromFile(dir.file("frame.bmp"));
  TJPEGImage jpeg;
  jpeg.Assign(picture.Bitmap());
  jpeg.SaveToFile(dir.file("out.jpg"));

  const Bytes file = testing_support::ReadBytes(dir.file("out.jpg"));
  const std::vector<Segment> s = segments(file);
  ASSERT_GE(s.size(), 5u);
  ASSERT_EQ(s[4].marker, 0xC0);
  EXPECT_EQ(s[4].body[5], 3) << "three components";

  TJPEGImage decoded;
  decoded.LoadFromFile(dir.file("out.jpg"));
  ASSERT_EQ(decoded.Width(), 32);
  const std::uint32_t want[4] = {0xD02010, 0x20B040, 0x3040E0, 0xF0E020};
  for (int block = 0; block < 4; ++block) {
    // Samples the middle of each block, away from edges that compression may blur. Block 3 is read
    // at (24, 24).
    const int x = (block % 2) * 16 + 8, y = (block / 2) * 16 + 8;
    const std::uint8_t* p = decoded.Bitmap().ScanLine(y) + x * 3;
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(p[c], (want[block] >> (8 * c)) & 0xFF, 4) << "block " << block << " ch " << c;
  }
}

TEST(JpegFile, PictureWithoutPixelsWritesAnEmptyFileInPlaceOfTheOldOne) {
  testing_support::TempDir dir;
  const std::string path = dir.file("empty.jpg");
  testing_support::WriteBytes(path, {1, 2, 3});
  TPicture picture;  // nothing taken yet
  TJPEGImage jpeg;
  // Having no pixels is not an error: nothing is raised, and the three old bytes give way to an
  // empty file.
  jpeg.Assign(picture.Bitmap());
  jpeg.SaveToFile(path);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(picture.Width(), 0);
}

// Whatever goes wrong, the file already there stays as it was and nothing
// else appears in its folder.
TEST(JpegFile, FailedSaveLeavesTheOldFileIntact) {
  testing_support::TempDir dir;
  const Bytes old = {'o', 'l', 'd'};
  TBitmap picture;
  paintPattern(picture, 8, 8);
  TBitmap tooWide;  // beyond the JPEG format's 65500 pixels
  tooWide.SetSize(65501, 1);

  struct Case {
    const char* name;
    std::string target;  // as the caller names it
    const TBitmap* bitmap;
    std::string exception;
    std::string message;
  } cases[] = {
      {"missing folder", dir.file("missing/x.jpg"), &picture, "EFCreateError",
       "Cannot create file " + dir.file("missing/x.jpg")},
      {"missing drive folder", "C:/no such folder/x.jpg", &picture, "EFCreateError",
       "Cannot create file C:/no such folder/x.jpg"},
      {"read-only target", dir.file("readonly.jpg"), &picture, "EFCreateError",
       "Cannot create file " + dir.file("readonly.jpg")},
      {"target is a folder", dir.file("folder.jpg"), &picture, "EFCreateError",
       "Cannot create file " + dir.file("folder.jpg")},
      {"encoder fails", dir.file("old.jpg"), &tooWide, "EJPEG",
       "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG)},
  };
  testing_support::WriteBytes(dir.file("readonly.jpg"), old);
  ::chmod(dir.file("readonly.jpg").c_str(), 0444);
  fs::create_directory(dir.file("folder.jpg"));
  testing_support::WriteBytes(dir.file("old.jpg"), old);
  // Sorted because directory order is unspecified. Comparing the names before and after each save
  // reveals a leftover temporary file.
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = listing();

  for (const Case& c : cases) {
    TJPEGImage jpeg;
    jpeg.Assign(c.bitmap);
    try {
      jpeg.SaveToFile(c.target);
      // Does not end the test, so the checks on the old files and the remaining cases still run.
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.ClassName(), c.exception) << c.name;
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
    // Holds for readonly.jpg and old.jpg; a target that is a folder or does not exist has no
    // content to compare.
    if (fs::is_regular_file(sys::MapPath(c.target))) {
      EXPECT_EQ(testing_support::ReadBytes(sys::MapPath(c.target)), old) << c.name;
    }
    EXPECT_EQ(listing(), before) << c.name;
  }
}

TEST(JpegFile, SaveReplacesAnExistingFile) {
  testing_support::TempDir dir;
  const std::string path = dir.file("x.jpg");
  testing_support::WriteBytes(path, {'o', 'l', 'd'});
  ::chmod(path.c_str(), 0640);
  TBitmap bitmap;
  paintPattern(bitmap, 20, 10);
  TJPEGImage jpeg;
  jpeg.Assign(&bitmap);
  jpeg.SaveToFile(path);
  // Encoding again in memory must give the bytes already saved, so both ways of saving agree.
  EXPECT_EQ(testing_support::ReadBytes(path), jpeg.SaveToData());
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its mode";
}

TEST(JpegImage, DecodesAndDrawsAtItsOwnSize) {
  testing_support::TempDir dir;
  TBitmap bitmap;
  bitmap.SetSize(100, 100);
  for (int y = 0; y < 100; ++y) {
    std::uint8_t* p = bitmap.ScanLine(y);
    for (int x = 0; x < 100; ++x, p += 3) p[0] = 40, p[1] = 200, p[2] = 120;
  }
  TJPEGImage written;
  written.Assign(&bitmap);
  written.SaveToFile(dir.file("logo.jpg"));

  TPicture picture;
  picture.LoadFromFile(dir.file("logo.jpg"));
  // Has to stop the test on failure, because the static_cast further down relies on this class.
  ASSERT_STREQ(picture.Graphic()->ClassName(), "TJPEGImage");
  EXPECT_EQ(picture.Width(), 100);
  EXPECT_EQ(picture.Height(), 100);

  // Five pixels larger than the picture each way, so the points at 102 show whether drawing went
  // past its 100 pixels.
  QImage canvas(105, 105, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  {
    // The inner scope ends the painter before the canvas is read.
    QPainter painter(&canvas);
    picture.Graphic()->Draw(painter, QRect(0, 0, picture.Width(), picture.Height()));
  }
  const QRgb inside = canvas.pixel(50, 50);
  EXPECT_NEAR(qRed(inside), 120, 3);
  EXPECT_NEAR(qGreen(inside), 200, 3);
  EXPECT_NEAR(qBlue(inside), 40, 3);
  EXPECT_EQ(canvas.pixel(102, 50), qRgb(0, 0, 0));
  EXPECT_EQ(canvas.pixel(50, 102), qRgb(0, 0, 0));

  // Saving a loaded JPEG writes its bytes unchanged; assigning a bitmap drops them.
  auto* jpeg = static_cast<TJPEGImage*>(picture.Graphic());
  EXPECT_EQ(jpeg->SaveToData(), testing_support::ReadBytes(dir.file("logo.jpg")));
  TBitmap small;
  small.SetSize(8, 4);
  jpeg->Assign(&small);
  TJPEGImage again;
  const Bytes data = jpeg->SaveToData();
  again.LoadFromData(data.data(), data.size());
  // The 8 x 4 size shows that the new bitmap was encoded, as the loaded file was 100 x 100.
  EXPECT_EQ(again.Width(), 8);
  EXPECT_EQ(again.Height(), 4);
}

TEST(JpegImage, UnreadableDataRaisesAJpegError) {
  // No data, text without a JPEG signature, and a start marker followed by a frame header whose
  // length of 2 leaves no room for fields.
  const Bytes cases[] = {
      {}, {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'}, {0xFF, 0xD8, 0xFF, 0xC0, 0, 2}};
  for (const Bytes& data : cases) {
    TJPEGImage jpeg;
    try {
      jpeg.LoadFromData(data.data(), data.size());
      ADD_FAILURE() << "no exception for " << data.size() << " bytes";
    } catch (const EJPEG& e) {
      // Searching backwards from position 0 can only match at the start, so this tests the prefix
      // and leaves the error number open.
      EXPECT_EQ(e.Message().rfind("JPEG error #", 0), 0u) << e.Message();
    }
    EXPECT_TRUE(jpeg.Empty());
  }
}

}  // namespace
