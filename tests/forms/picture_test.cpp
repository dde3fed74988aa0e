/*
 * Checks how a TPicture chooses, replaces and converts its graphic when it is loaded from a file
 * or from memory. Two helpers build BMP and JPEG contents of a given size, which the tests write
 * into a temporary directory or pass straight to LoadFromData. The tests then look at the
 * graphic's class name, size and pointer, and count OnChange calls to tell a replaced graphic from
 * a kept one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bitmap.h"
#include "dib_writer.h"
#include "graphic.h"
#include "jpeg.h"
#include "paths.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bitmapFile(int width, int height) {
  // Rounds a row up to a multiple of four bytes: width 3 needs 9, and 9 + 3 masked gives 12; width
  // 4 needs 12, and 15 masked gives 12 again.
  const std::size_t stride = static_cast<std::size_t>(width * 3 + 3) & ~std::size_t{3};
  const Bytes pixels(stride * static_cast<std::size_t>(height), 0x80);
  return sys::EncodeDib24(pixels.data(), width, height, stride);
}

// The bitmap is sized but not painted, so callers can count on the dimensions and not on a colour.
Bytes jpegFile(int width, int height) {
  TBitmap bitmap;
  bitmap.SetSize(width, height);
  TJPEGImage jpeg;
  jpeg.Assign(&bitmap);
  return jpeg.SaveToData();
}

TEST(Picture, LoadFromFilePicksTheClassByExtension) {
  testing_support::TempDir dir;
  struct Case {
    std::string name;
    Bytes content;
    const char* className;
  } cases[] = {
      {dir.file("a.bmp"), bitmapFile(3, 2), "TBitmap"},
      {"C://img.BMP", bitmapFile(3, 2), "TBitmap"},
      {dir.file("b.jpg"), jpegFile(3, 2), "TJPEGImage"},
      {dir.file("c.JPeG"), jpegFile(3, 2), "TJPEGImage"},
      {dir.file("d.x.Jpg"), jpegFile(3, 2), "TJPEGImage"},
  };
  for (const Case& c : cases) {
    // The bytes go to the mapped path while LoadFromFile gets the unmapped name, so the "C:" case
    // passes only if loading maps names the same way.
    testing_support::WriteBytes(sys::MapPath(c.name), c.content);
    TPicture picture;
    picture.LoadFromFile(c.name);
    ASSERT_NE(picture.Graphic(), nullptr) << c.name;
    EXPECT_STREQ(picture.Graphic()->ClassName(), c.className) << c.name;
    EXPECT_EQ(picture.Width(), 3) << c.name;
    EXPECT_EQ(picture.Height(), 2) << c.name;
  }
}

TEST(Picture, UnknownExtensionIsRefused) {
  testing_support::TempDir dir;
  // The test writes none of these files, so the refusal has to come from the name alone. In
  // "x.jpg/frame" the dot belongs to the directory, which leaves an empty extension.
  struct Case {
    std::string name;
    const char* message;
  } cases[] = {
      {dir.file("a.png"), "Unknown picture file extension (.png)"},
      {dir.file("jpg"), "Unknown picture file extension (.)"},
      {dir.file("x.jpg/frame"), "Unknown picture file extension (.)"},
  };
  for (const Case& c : cases) {
    TPicture picture;
    try {
      picture.LoadFromFile(c.name);
      ADD_FAILURE() << c.name;
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// A load that fails keeps the graphic and tells no one; one that succeeds
// replaces it and tells the control once.
TEST(Picture, FailedLoadKeepsTheOldGraphic) {
  testing_support::TempDir dir;
  testing_support::WriteBytes(dir.file("good.bmp"), bitmapFile(4, 4));
  // As long as a BMP file header, 14 bytes, but it starts with "BA" where the format has "BM".
  testing_support::WriteBytes(dir.file("bad.bmp"), {'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  TPicture picture;
  int changes = 0;
  picture.OnChange = [&] { ++changes; };
  picture.LoadFromFile(dir.file("good.bmp"));
  EXPECT_EQ(changes, 1);
  TGraphic* first = picture.Graphic();

  EXPECT_THROW(picture.LoadFromFile(dir.file("bad.bmp")), EInvalidGraphic);
  EXPECT_THROW(picture.LoadFromFile(dir.file("missing.bmp")), EFOpenError);
  // Only bad.bmp was written, so this is a missing file too, now with a JPEG's extension.
  EXPECT_THROW(picture.LoadFromFile(dir.file("bad.jpg")), EFOpenError);
  const Bytes junk = {1, 2, 3};
  EXPECT_THROW(picture.LoadFromData("jpg", junk.data(), junk.size()), EJPEG);
  EXPECT_EQ(picture.Graphic(), first);
  EXPECT_EQ(changes, 1);

  const Bytes jpeg = jpegFile(5, 6);
  // The extension is taken with or without its dot: "jpg" above, ".jpeg" here.
  picture.LoadFromData(".jpeg", jpeg.data(), jpeg.size());
  EXPECT_STREQ(picture.Graphic()->ClassName(), "TJPEGImage");
  EXPECT_EQ(picture.Width(), 5);
  EXPECT_EQ(changes, 2);
}

TEST(Picture, BitmapGivesTheGraphicAsABitmap) {
  TPicture picture;
  int changes = 0;
  picture.OnChange = [&] { ++changes; };

  // Empty: a new 0 x 0 bitmap becomes the graphic.
  TBitmap* bitmap = picture.Bitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(picture.Graphic(), bitmap);
  EXPECT_TRUE(bitmap->Empty());
  EXPECT_EQ(changes, 1);
  // A second call finds a bitmap already in place, so it returns the same one and does not notify.
  EXPECT_EQ(picture.Bitmap(), bitmap);
  EXPECT_EQ(changes, 1);

  // A JPEG: a bitmap with its pixels takes its place.
  const Bytes jpeg = jpegFile(7, 3);
  picture.LoadFromData("jpg", jpeg.data(), jpeg.size());
  TBitmap* converted = picture.Bitmap();
  EXPECT_STREQ(picture.Graphic()->ClassName(), "TBitmap");
  EXPECT_EQ(converted->Width(), 7);
  EXPECT_EQ(converted->Height(), 3);
}

}  // namespace
