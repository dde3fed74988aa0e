// A bitmap picture: 24-bit pixels held in memory, read from and written to
// Windows bitmap files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "graphic.h"

namespace sys {
struct DibImage;
}

class TBitmap : public TGraphic {
 public:
  TBitmap();
  ~TBitmap() override;
  const char* ClassName() const override { return "TBitmap"; }

  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  // Resizes the picture; pixels inside both sizes keep their colour, new
  // ones are black. Raises EOSError when the size cannot be held in memory.
  void SetSize(int width, int height);
  void SetWidth(int width) { SetSize(width, FHeight); }
  void SetHeight(int height) { SetSize(FWidth, height); }

  // Row |y| of the picture, 0 being the top one: Width() pixels of blue,
  // green and red bytes. Rows are Stride() bytes apart (a multiple of 4).
  // Raises EInvalidGraphicOperation for a row outside the picture.
  std::uint8_t* ScanLine(int y);
  const std::uint8_t* ScanLine(int y) const;
  std::size_t Stride() const { return FStride; }

  // Takes a copy of |source|'s picture. The pixels are shared until one side
  // writes to them through ScanLine.
  void Assign(const TBitmap& source);

  void Draw(QPainter& painter, const QRect& dest) const override;

  // Reads a Windows bitmap file of any header form and depth. A 0-byte file
  // gives an empty picture. Errors: EFOpenError (cannot open), EReadError
  // (file too short), EInvalidGraphic (not a valid bitmap), EOSError (too
  // large to hold). On failure the picture stays as it was.
  void LoadFromFile(const std::string& fileName) override;
  void LoadFromData(const std::uint8_t* data, std::size_t size) override;
  // Writes a 24-bit bottom-up bitmap file, replacing |fileName| in one step;
  // raises EFCreateError when it cannot, leaving any old file as it was.
  void SaveToFile(const std::string& fileName) const override;

 private:
  friend class TJPEGImage;  // decodes straight into the pixels
  void adopt(sys::DibImage& image);
  void detach();

  int FWidth = 0;
  int FHeight = 0;
  std::size_t FStride = 0;
  std::shared_ptr<std::uint8_t[]> FPixels;
};
