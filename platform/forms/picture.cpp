#include <algorithm>
#include <cctype>

#include "bitmap.h"
#include "graphic.h"
#include "jpeg.h"

namespace {

// The graphic class for a file extension (without its dot, any case).
std::unique_ptr<TGraphic> graphicFor(std::string ext) {
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  std::string lower = ext;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "bmp") return std::make_unique<TBitmap>();
  if (lower == "jpg" || lower == "jpeg") return std::make_unique<TJPEGImage>();
  throw EInvalidGraphic(Format(msg::UnknownExtension, ext.c_str()));
}

// The extension of the file name's last component, without the dot.
std::string extensionOf(const std::string& fileName) {
  const auto slash = fileName.find_last_of("/\\:");
  const auto dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return fileName.substr(dot + 1);
}

}  // namespace

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::LoadFromFile(const std::string& fileName) {
  std::unique_ptr<TGraphic> graphic = graphicFor(extensionOf(fileName));
  graphic->LoadFromFile(fileName);
  SetGraphic(std::move(graphic));
}

void TPicture::LoadFromData(const std::string& ext, const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<TGraphic> graphic = graphicFor(ext);
  graphic->LoadFromData(data, size);
  SetGraphic(std::move(graphic));
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic) {
  FGraphic = std::move(graphic);
  changed();
}

TBitmap* TPicture::Bitmap() {
  if (auto* bitmap = dynamic_cast<TBitmap*>(FGraphic.get())) return bitmap;
  // An empty picture, or another kind of graphic: a bitmap takes its place,
  // holding the other graphic's pixels.
  auto bitmap = std::make_unique<TBitmap>();
  if (auto* jpeg = dynamic_cast<TJPEGImage*>(FGraphic.get())) bitmap->Assign(jpeg->Bitmap());
  TBitmap* result = bitmap.get();
  SetGraphic(std::move(bitmap));
  return result;
}

void TPicture::changed() {
  if (OnChange) OnChange();
}
