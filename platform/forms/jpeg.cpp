/*
 * Keeps a decoded bitmap for drawing next to the bytes of the JPEG file it came from. Loading
 * fills both, assigning a bitmap drops the bytes, and saving prefers the bytes, so a loaded file
 * is written back unchanged instead of losing quality in a second encoding. The encoder runs only
 * when there are pixels but no bytes, and its output is not kept.
 */
#include "jpeg.h"

#include <cerrno>

#include "atomic_file.h"
#include "dib_reader.h"
#include "jpeg_codec.h"
#include "paths.h"
#include "picture_draw.h"

namespace {

void writeFile(const std::string& fileName, const void* data, std::size_t size) {
  if (!sys::SaveUserFile(sys::MapPath(fileName), data, size))
    throw EFCreateError(Format(msg::FCreateError, fileName.c_str()));
}

}  // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::Assign(const TBitmap* source) {
  FData.clear();
  FData.shrink_to_fit();
  if (source)
    FBitmap.Assign(*source);
  else
    FBitmap.SetSize(0, 0);
}

void TJPEGImage::Draw(QPainter& painter, const QRect& dest) const {
  FBitmap.Draw(painter, dest);
}

void TJPEGImage::LoadFromFile(const std::string& fileName) {
  const std::vector<std::uint8_t> data = ReadWholeFile(fileName);
  LoadFromData(data.data(), data.size());
}

void TJPEGImage::LoadFromData(const std::uint8_t* data, std::size_t size) {
  // Decoding goes into a local image, so a decoding error throws before FData or FBitmap is
  // touched and the old picture stays.
  sys::DibImage image;
  const int code = sys::DecodeJpeg(data, size, &image);
  if (code == sys::kJpegTooLarge) RaiseLastOSError(ENOMEM);
  if (code != 0) throw EJPEG(Format(msg::JPEGError, code));
  FData.assign(data, data + size);
  FBitmap.adopt(image);
}

void TJPEGImage::SaveToFile(const std::string& fileName) const {
  if (!FData.empty()) return writeFile(fileName, FData.data(), FData.size());
  if (FBitmap.Empty()) return writeFile(fileName, "", 0);
  sys::JpegFile encoded;
  const int code = sys::EncodeJpeg(FBitmap.FPixels.get(), FBitmap.Width(), FBitmap.Height(),
                                   FBitmap.Stride(), &encoded);
  if (code != 0) throw EJPEG(Format(msg::JPEGError, code));
  writeFile(fileName, encoded.buffer.get(), encoded.size);
}

std::vector<std::uint8_t> TJPEGImage::SaveToData() const {
  // With no pixels and no loaded bytes, FData is itself empty and serves as the 0-byte result.
  if (!FData.empty() || FBitmap.Empty()) return FData;
  sys::JpegFile encoded;
  const int code = sys::EncodeJpeg(FBitmap.FPixels.get(), FBitmap.Width(), FBitmap.Height(),
                                   FBitmap.Stride(), &encoded);
  if (code != 0) throw EJPEG(Format(msg::JPEGError, code));
  return {encoded.buffer.get(), encoded.buffer.get() + encoded.size};
}
