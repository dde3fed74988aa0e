// A JPEG picture: encodes a bitmap as a baseline JFIF file with libjpeg, and
// decodes JPEG files for display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"
#include "graphic.h"

class TJPEGImage : public TGraphic {
 public:
  TJPEGImage();
  ~TJPEGImage() override;
  const char* ClassName() const override { return "TJPEGImage"; }

  int Width() const override { return FBitmap.Width(); }
  int Height() const override { return FBitmap.Height(); }

  // Takes |source|'s picture (its pixels are shared, not copied) and drops any
  // JPEG data held so far. nullptr empties the image.
  void Assign(const TBitmap* source);

  // Draws the decoded (or assigned) picture.
  void Draw(QPainter& painter, const QRect& dest) const override;

  // Reads and decodes a JPEG file; keeps its bytes for saving. Errors:
  // EFOpenError, EJPEG "JPEG error #%d", EOSError when too large to hold.
  void LoadFromFile(const std::string& fileName) override;
  void LoadFromData(const std::uint8_t* data, std::size_t size) override;

  // Writes the JPEG file: the data loaded, or the assigned bitmap encoded as
  // baseline JFIF at quality 90 with the floating-point DCT. A picture without
  // pixels gives a 0-byte file. The whole file is built in memory first and
  // then replaces |fileName| in one step. Errors: EJPEG when encoding fails,
  // EFCreateError "Cannot create file %s" when the file cannot be written; in
  // both cases any old file stays as it was.
  void SaveToFile(const std::string& fileName) const override;
  // The bytes SaveToFile would write.
  std::vector<std::uint8_t> SaveToData() const;

  // The picture as 24-bit pixels.
  const TBitmap& Bitmap() const { return FBitmap; }

 private:
  TBitmap FBitmap;
  std::vector<std::uint8_t> FData;  // the JPEG file read, if any
};
