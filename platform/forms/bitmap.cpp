/*
 * Keeps a picture as rows of 24-bit pixels in one block of memory that several bitmaps may share.
 * Assign copies only the pointer, and the writable ScanLine detaches first, so that a write
 * reaches one picture alone. Loading decodes into a temporary image and hands its buffer to adopt
 * only on success, while saving encodes the whole file in memory before writing it. Width, height,
 * stride and pixel pointer describe one block and must change together.
 */
#include "bitmap.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "atomic_file.h"
#include "dib_reader.h"
#include "dib_writer.h"
#include "paths.h"
#include "picture_draw.h"

namespace {

[[noreturn]] void raiseDibStatus(sys::DibStatus status) {
  switch (status) {
    case sys::DibStatus::kShort:
      throw EReadError(msg::ReadError);
    case sys::DibStatus::kTooLarge:
      RaiseLastOSError(ENOMEM);
    default:
      throw EInvalidGraphic(msg::InvalidBitmap);
  }
}

// Shared ownership of new pixel memory; EOSError when there was none.
std::shared_ptr<std::uint8_t[]> share(sys::PixelBuffer buffer) {
  if (!buffer) RaiseLastOSError(ENOMEM);
  return std::shared_ptr<std::uint8_t[]>(std::move(buffer));
}

}  // namespace

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == FWidth && height == FHeight) return;
  const std::uint64_t limit = sys::DibLimits{}.maxPixels;
  // The product is taken in 64 bits: 65536 x 65536 would already overflow a 32-bit int.
  if (static_cast<std::uint64_t>(width) > limit || static_cast<std::uint64_t>(height) > limit ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > limit)
    RaiseLastOSError(ENOMEM);
  const std::size_t stride = sys::DibStride24(width);
  std::shared_ptr<std::uint8_t[]> pixels;
  if (width > 0 && height > 0) {
    // Allocation comes before any field changes, so a failure leaves the old picture intact.
    pixels = share(sys::AllocatePixels(stride * static_cast<std::size_t>(height)));
    const int rows = std::min(height, FHeight);
    const std::size_t bytes = static_cast<std::size_t>(std::min(width, FWidth)) * 3;
    // Old and new strides can differ, so rows are copied one at a time. Going from 5x4 to 3x6
    // copies 4 rows of 9 bytes.
    for (int y = 0; y < rows && bytes > 0; ++y)
      std::memcpy(pixels.get() + stride * static_cast<std::size_t>(y),
                  FPixels.get() + FStride * static_cast<std::size_t>(y), bytes);
  }
  FWidth = width;
  FHeight = height;
  FStride = stride;
  FPixels = std::move(pixels);
}

std::uint8_t* TBitmap::ScanLine(int y) {
  // A picture of width 0 can have a height but holds no pixel memory, so none of its rows has an
  // address.
  if (y < 0 || y >= FHeight || FWidth == 0)
    throw EInvalidGraphicOperation("Scan line index out of range");
  // Ask for the row again after an Assign: a pointer obtained earlier still leads into the block
  // that is now shared.
  detach();
  return FPixels.get() + FStride * static_cast<std::size_t>(y);
}

const std::uint8_t* TBitmap::ScanLine(int y) const {
  if (y < 0 || y >= FHeight || FWidth == 0)
    throw EInvalidGraphicOperation("Scan line index out of range");
  return FPixels.get() + FStride * static_cast<std::size_t>(y);
}

void TBitmap::detach() {
  // A count of 1 means no other bitmap holds the block, so it can be written in place.
  if (!FPixels || FPixels.use_count() == 1) return;
  const std::size_t bytes = FStride * static_cast<std::size_t>(FHeight);
  std::shared_ptr<std::uint8_t[]> copy = share(sys::AllocatePixels(bytes));
  std::memcpy(copy.get(), FPixels.get(), bytes);
  FPixels = std::move(copy);
}

void TBitmap::Assign(const TBitmap& source) {
  if (&source == this) return;
  FWidth = source.FWidth;
  FHeight = source.FHeight;
  FStride = source.FStride;
  FPixels = source.FPixels;
}

void TBitmap::Draw(QPainter& painter, const QRect& dest) const {
  DrawBgrPixels(painter, dest, FPixels.get(), FWidth, FHeight, FStride);
}

// Takes over the decoded buffer without copying it, which leaves the image without pixels.
void TBitmap::adopt(sys::DibImage& image) {
  FWidth = image.width;
  FHeight = image.height;
  FStride = image.stride;
  FPixels = image.pixels ? std::shared_ptr<std::uint8_t[]>(std::move(image.pixels)) : nullptr;
}

void TBitmap::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  sys::DibImage image;
  const sys::DibStatus status = sys::DecodeDibFile(stream.Handle(), image);
  if (status != sys::DibStatus::kOk) raiseDibStatus(status);
  adopt(image);
}

void TBitmap::LoadFromData(const std::uint8_t* data, std::size_t size) {
  sys::DibImage image;
  const sys::DibStatus status = sys::DecodeDib(data, size, image);
  if (status != sys::DibStatus::kOk) raiseDibStatus(status);
  adopt(image);
}

void TBitmap::SaveToFile(const std::string& fileName) const {
  // A picture without pixels still has its size written.
  static const std::uint8_t kNoPixels[1] = {};
  const std::vector<std::uint8_t> file =
      sys::EncodeDib24(FPixels ? FPixels.get() : kNoPixels, FWidth, FHeight, FStride);
  // The data goes to the mapped path, but the error names the file as the caller gave it.
  if (!sys::SaveUserFile(sys::MapPath(fileName), file.data(), file.size()))
    throw EFCreateError(Format(msg::FCreateError, fileName.c_str()));
}
