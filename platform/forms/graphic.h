// The picture classes' common base and the picture holder that image controls
// use. Concrete graphics: TBitmap (bitmap.h), TJPEGImage (jpeg.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes.h"

class QPainter;
class QRect;
class TBitmap;

class TGraphic : public TPersistent {
 public:
  const char* ClassName() const override { return "TGraphic"; }
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  bool Empty() const { return Width() == 0 || Height() == 0; }
  // Draws the whole graphic into |dest| (scaled when |dest| differs in size).
  virtual void Draw(QPainter& painter, const QRect& dest) const = 0;
  virtual void LoadFromFile(const std::string& fileName) = 0;
  // Reads the graphic from the bytes of a file of its format.
  virtual void LoadFromData(const std::uint8_t* data, std::size_t size) = 0;
  virtual void SaveToFile(const std::string& fileName) const = 0;
};

// Holds at most one graphic and tells its control when it changes.
class TPicture : public TPersistent {
 public:
  TPicture();
  ~TPicture() override;
  const char* ClassName() const override { return "TPicture"; }

  // Picks the graphic class by the extension (lower case, without the dot:
  // "bmp", "jpg", "jpeg"), reads the file, and replaces the graphic only on
  // success; on failure the old graphic stays and the exception goes on.
  void LoadFromFile(const std::string& fileName);
  // The same, from the bytes of a file whose extension is |ext| (no dot).
  void LoadFromData(const std::string& ext, const std::uint8_t* data, std::size_t size);

  TGraphic* Graphic() const { return FGraphic.get(); }
  // Takes ownership; nullptr empties the picture.
  void SetGraphic(std::unique_ptr<TGraphic> graphic);
  // The graphic as a bitmap; an empty picture first gets a new 0 x 0 bitmap.
  TBitmap* Bitmap();

  int Width() const { return FGraphic ? FGraphic->Width() : 0; }
  int Height() const { return FGraphic ? FGraphic->Height() : 0; }

  // Called after every change of the graphic.
  std::function<void()> OnChange;

 private:
  void changed();
  std::unique_ptr<TGraphic> FGraphic;
};
