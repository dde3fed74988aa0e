#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bitmap.h"
#include "dib_writer.h"
#include "paths.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

std::string suite() {
  return testing_support::TestData() + "/bmpsuite";
}

// Largest difference of any channel between the bitmap and a reference image.
// Reference pixels that are fully transparent carry no colour and are skipped;
// |swapRedGreen| compares against the reference with red and green exchanged.
int maxDifference(const TBitmap& bitmap, const QImage& reference, bool swapRedGreen = false) {
  int worst = 0;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* p = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x, p += 3) {
      const QRgb ref = reference.pixel(x, y);
      if (qAlpha(ref) == 0) continue;
      const int r = swapRedGreen ? qGreen(ref) : qRed(ref);
      const int g = swapRedGreen ? qRed(ref) : qGreen(ref);
      worst =
          std::max({worst, std::abs(p[2] - r), std::abs(p[1] - g), std::abs(p[0] - qBlue(ref))});
    }
  }
  return worst;
}

void expectMatches(const std::string& file, const std::string& referenceName, int tolerance,
                   bool swapRedGreen = false) {
  TBitmap bitmap;
  ASSERT_NO_THROW(bitmap.LoadFromFile(suite() + "/" + file)) << file;
  const QImage reference(QString::fromStdString(suite() + "/html/" + referenceName));
  ASSERT_FALSE(reference.isNull()) << referenceName;
  ASSERT_EQ(bitmap.Width(), reference.width()) << file;
  ASSERT_EQ(bitmap.Height(), reference.height()) << file;
  EXPECT_LE(maxDifference(bitmap, reference, swapRedGreen), tolerance) << file;

  // The same bytes from memory give the same picture.
  const Bytes bytes = testing_support::ReadBytes(suite() + "/" + file);
  TBitmap fromData;
  fromData.LoadFromData(bytes.data(), bytes.size());
  ASSERT_EQ(fromData.Width(), bitmap.Width());
  for (int y = 0; y < bitmap.Height(); ++y)
    ASSERT_EQ(std::memcmp(fromData.ScanLine(y), bitmap.ScanLine(y),
                          static_cast<std::size_t>(bitmap.Width()) * 3),
              0)
        << file << " row " << y;
}

// The class name of the exception that loading |path| raises, or "" for none.
std::string loadFailure(const std::string& path) {
  try {
    TBitmap bitmap;
    bitmap.LoadFromFile(path);
  } catch (const Exception& e) {
    return e.ClassName();
  }
  return "";
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(suite() + "/" + dir))
    out.push_back(dir + "/" + entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The suite's row for each good file names its reference image.
TEST(BitmapSuite, GoodFilesDecodeToTheirReference) {
  const std::vector<std::string> files = filesIn("g");
  ASSERT_EQ(files.size(), 27u);
  for (const std::string& file : files) {
    std::string name = fs::path(file).stem().string();
    std::string reference = name;
    // Reference names drop what only says how the file is stored.
    for (const char* alias :
         {"pal1wb:pal1", "pal4rle:pal4", "pal8-0:pal8", "pal8os2:pal8", "pal8rle:pal8",
          "pal8topdown:pal8", "pal8v4:pal8", "pal8v5:pal8", "rgb16-565pal:rgb16-565",
          "rgb16bfdef:rgb16", "rgb24pal:rgb24", "rgb32:rgb24", "rgb32bf:rgb24", "rgb32bfdef:rgb24",
          // We keep the stored pixels as they are, unstretched.
          "pal8nonsquare:pal8nonsquare-e"}) {
      const std::string a = alias;
      if (a.substr(0, a.find(':')) == name) reference = a.substr(a.find(':') + 1);
    }
    // 5- and 6-bit channels may be widened to 8 bits more than one way.
    const int tolerance = name.rfind("rgb16", 0) == 0 ? 1 : 0;
    expectMatches(file, reference + ".png", tolerance);
  }
}

TEST(BitmapSuite, BadFilesFailCleanly) {
  const std::set<std::string> allowed = {"EReadError", "EInvalidGraphic", "EOSError"};
  const std::vector<std::string> files = filesIn("b");
  ASSERT_EQ(files.size(), 20u);
  for (const std::string& file : files)
    EXPECT_TRUE(allowed.count(loadFailure(suite() + "/" + file))) << file;
}

// What we do with each questionable file: accept it where Windows' own bitmap
// functions do, and refuse the formats they do not build.
TEST(BitmapSuite, QuestionableFilesAsDecided) {
  struct Case {
    const char* file;
    const char* reference;  // nullptr: refused with EInvalidGraphic
    int tolerance = 0;
    bool swapRedGreen = false;
  } cases[] = {
      {"pal1huffmsb", nullptr},  // OS/2 Huffman compression
      {"pal1p1", "pal1p1"},      // one-colour table, only index 0 used
      {"pal2", nullptr},         // 2 bits per pixel: handheld-only
      {"pal2color", nullptr},
      {"pal4rlecut", "pal4rlecut-b"},  // pixels the stream skips are black
      {"pal4rletrns", "pal4rletrns-b"},
      {"pal8offs", "pal8"},  // unused bytes before the pixels
      {"pal8os2-hs", "pal8"},
      {"pal8os2-sz", "pal8"},     // size field smaller than the file
      {"pal8os2sp", "pal8"},      // short colour table
      {"pal8os2v2-16", nullptr},  // OS/2 2.x header forms
      {"pal8os2v2-40sz", "pal8"},
      {"pal8os2v2-sz", nullptr},
      {"pal8os2v2", nullptr},
      {"pal8oversizepal", "pal8"},  // 300 colours: the first 256 count
      {"pal8rlecut", "pal8rlecut-b"},
      {"pal8rletrns", "pal8rletrns-b"},
      {"rgb16-231", "rgb16-231", 1},
      {"rgb16-3103", "rgb16-3103", 1},
      {"rgb16faketrns", "rgb16", 1},
      {"rgb24jpeg", nullptr},  // embedded JPEG and PNG: printers only
      {"rgb24largepal", "rgb24"},
      {"rgb24lprof", "rgb24"},  // colour profiles are not applied
      {"rgb24png", nullptr},
      {"rgb24prof", "rgb24"},
      {"rgb24prof2", "rgb24", 0, true},  // its profile would swap red and green back
      {"rgb24rle24", nullptr},           // OS/2 24-bit RLE
      {"rgb32-111110", "rgb24", 1},
      {"rgb32-7187", "rgb32-7187", 1},
      {"rgb32-xbgr", "rgb24"},
      {"rgb32fakealpha", "rgb24"},  // the unused byte is not alpha
      {"rgb32h52", "rgb24"},
      {"rgba16-1924", "rgba16-1924", 1},  // alpha is dropped, colours kept
      {"rgba16-4444", "rgba16-4444", 1},
      {"rgba16-5551", "rgba16-5551", 1},
      {"rgba32-1", "rgba32"},
      {"rgba32-1010102", "rgba32-1010102", 1},
      {"rgba32-2", "rgba32"},
      {"rgba32-61754", "rgba32-61754", 1},
      {"rgba32-81284", "rgba32-81284", 1},
      {"rgba32abf", nullptr},  // alpha bit fields: handheld-only
      {"rgba32h56", "rgba32"},
      {"rgba64", nullptr},  // 64 bits per pixel
  };
  ASSERT_EQ(filesIn("q").size(), std::size(cases));
  for (const Case& c : cases) {
    const std::string file = std::string("q/") + c.file + ".bmp";
    if (c.reference)
      expectMatches(file, std::string(c.reference) + ".png", c.tolerance, c.swapRedGreen);
    else
      EXPECT_EQ(loadFailure(suite() + "/" + file), "EInvalidGraphic") << file;
  }
}

Bytes smallBitmapFile() {
  const std::uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 0, 0};
  return sys::EncodeDib24(pixels, 2, 1, 8);
}

TEST(Bitmap, FailureTable) {
  struct Case {
    const char* name;
    std::optional<Bytes> file;  // nullopt: no file
    const char* exception;      // nullptr: loads
    std::string message;
  };
  const Bytes good = smallBitmapFile();
  Bytes badSignature = good;
  badSignature[1] = 'A';
  Bytes twoPlanes = good;
  twoPlanes[26] = 2;
  Bytes huge = good;  // 3,000,000 x 2,000,000 pixels in a 62-byte file
  const std::uint32_t w = 3000000, h = 2000000;
  std::memcpy(&huge[18], &w, 4);
  std::memcpy(&huge[22], &h, 4);
  const Case cases[] = {
      {"0 bytes", Bytes{}, nullptr, ""},
      {"13 bytes", Bytes(good.begin(), good.begin() + 13), "EReadError", "Stream read error"},
      {"pixels cut short", Bytes(good.begin(), good.end() - 2), "EReadError", "Stream read error"},
      {"signature BA", badSignature, "EInvalidGraphic", "Bitmap image is not valid"},
      {"two planes", twoPlanes, "EInvalidGraphic", "Bitmap image is not valid"},
      {"too large", huge, "EOSError",
       "System Error.  Code: " + std::to_string(ENOMEM) + ".\n" + std::strerror(ENOMEM)},
      {"missing file", std::nullopt, "EFOpenError", "Cannot open file C://img.BMP"},
  };
  for (const Case& c : cases) {
    const std::string path = sys::MapPath("C://img.BMP");
    fs::remove(path);
    if (c.file) testing_support::WriteBytes(path, *c.file);
    TBitmap bitmap;
    bitmap.SetSize(3, 3);
    try {
      bitmap.LoadFromFile("C://img.BMP");
      EXPECT_EQ(c.exception, nullptr) << c.name;
      EXPECT_TRUE(bitmap.Empty()) << c.name;
    } catch (const Exception& e) {
      ASSERT_NE(c.exception, nullptr) << c.name << ": " << e.Message();
      EXPECT_STREQ(e.ClassName(), c.exception) << c.name;
      EXPECT_EQ(e.Message(), c.message) << c.name;
      if (auto* os = dynamic_cast<const EOSError*>(&e)) {
        EXPECT_EQ(os->ErrorCode, ENOMEM);
      }
      EXPECT_EQ(bitmap.Width(), 3) << c.name << ": a failed load keeps the picture";
    }
  }
}

TEST(Bitmap, SavesA24BitBottomUpFileThatReadsBackTheSame) {
  testing_support::TempDir dir;
  TBitmap bitmap;
  bitmap.LoadFromFile(suite() + "/g/pal4.bmp");  // 4 bits, palette
  const std::string path = dir.file("out.bmp");
  testing_support::WriteBytes(path, {'o', 'l', 'd'});
  bitmap.SaveToFile(path);

  const Bytes file = testing_support::ReadBytes(path);
  ASSERT_GE(file.size(), 54u);
  EXPECT_EQ(file[28], 24);                               // bits per pixel
  EXPECT_EQ(file[22] | file[23] << 8, bitmap.Height());  // positive: bottom-up
  EXPECT_EQ(file,
            sys::EncodeDib24(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), bitmap.Stride()));
  TBitmap again;
  again.LoadFromFile(path);
  const QImage reference(QString::fromStdString(suite() + "/html/pal4.png"));
  EXPECT_EQ(maxDifference(again, reference), 0);
}

TEST(Bitmap, SaveThatCannotCreateTheFileRaises) {
  TBitmap bitmap;
  bitmap.SetSize(2, 2);
  try {
    bitmap.SaveToFile("/nonexistent-folder/x.bmp");
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file /nonexistent-folder/x.bmp");
  }
}

TEST(Bitmap, RowsSizeAndSharedPixels) {
  TBitmap a;
  a.SetSize(3, 2);
  EXPECT_EQ(a.Stride(), 12u);
  a.ScanLine(0)[0] = 10;  // top row, first pixel's blue
  a.ScanLine(1)[8] = 20;  // bottom row, last pixel's red

  TBitmap b;
  b.Assign(a);
  b.ScanLine(0)[0] = 99;  // b gets pixels of its own before writing
  EXPECT_EQ(a.ScanLine(0)[0], 10);
  EXPECT_EQ(b.ScanLine(1)[8], 20);

  a.SetSize(4, 1);  // what lies in both sizes stays; the rest is black
  EXPECT_EQ(a.ScanLine(0)[0], 10);
  EXPECT_EQ(a.ScanLine(0)[9], 0);
  EXPECT_THROW(a.ScanLine(1), EInvalidGraphicOperation);
  EXPECT_THROW(a.ScanLine(-1), EInvalidGraphicOperation);
}

TEST(Bitmap, DrawsAtItsOwnSizeOrScaled) {
  TBitmap bitmap;
  bitmap.SetSize(2, 1);
  std::uint8_t* row = bitmap.ScanLine(0);
  const std::uint8_t bgr[6] = {0, 0, 255, 255, 0, 0};  // red, blue
  std::memcpy(row, bgr, 6);

  QImage canvas(4, 2, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  {
    QPainter painter(&canvas);
    bitmap.Draw(painter, QRect(1, 1, 2, 1));
  }
  EXPECT_EQ(canvas.pixel(1, 1), qRgb(255, 0, 0));
  EXPECT_EQ(canvas.pixel(2, 1), qRgb(0, 0, 255));
  EXPECT_EQ(canvas.pixel(0, 0), qRgb(0, 0, 0));

  canvas.fill(Qt::black);
  {
    QPainter painter(&canvas);
    bitmap.Draw(painter, QRect(0, 0, 4, 2));
  }
  EXPECT_EQ(canvas.pixel(0, 1), qRgb(255, 0, 0));
  EXPECT_EQ(canvas.pixel(3, 0), qRgb(0, 0, 255));
}

}  // namespace
