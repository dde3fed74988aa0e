#include "font.h"

#include <QFont>
#include <QFontDatabase>

#include <cmath>
#include <map>

namespace {

// Whether |family| is installed; asked once per family.
bool familyInstalled(const std::string& family) {
  static std::map<std::string, bool> known;
  auto it = known.find(family);
  if (it != known.end()) return it->second;
  const bool has = QFontDatabase::hasFamily(QString::fromStdString(family));
  known.emplace(family, has);
  return has;
}

}  // namespace

void TFont::changed() {
  if (OnChange) OnChange();
}

void TFont::SetName(const std::string& name) {
  if (name == FName) return;
  FName = name;
  changed();
}

void TFont::SetHeight(int height) {
  if (height == FHeight) return;
  FHeight = height;
  changed();
}

int TFont::Size() const {
  return static_cast<int>(std::lround(-FHeight * 72.0 / PixelsPerInch));
}

void TFont::SetSize(int points) {
  SetHeight(-static_cast<int>(std::lround(points * static_cast<double>(PixelsPerInch) / 72.0)));
}

void TFont::SetColor(TColor color) {
  if (color == FColor) return;
  FColor = color;
  changed();
}

void TFont::SetCharset(TFontCharset charset) {
  if (charset == FCharset) return;
  FCharset = charset;
  changed();
}

void TFont::SetStyle(TFontStyles style) {
  if (style == FStyle) return;
  FStyle = style;
  changed();
}

bool TFont::SameAs(const TFont& other) const {
  return FName == other.FName && FHeight == other.FHeight && FColor == other.FColor &&
         FCharset == other.FCharset && FStyle == other.FStyle;
}

void TFont::Assign(const TFont& other) {
  if (SameAs(other)) return;
  FName = other.FName;
  FHeight = other.FHeight;
  FColor = other.FColor;
  FCharset = other.FCharset;
  FStyle = other.FStyle;
  changed();
}

QFont TFont::ToQFont() const {
  QFont f;
  if (!FName.empty() && familyInstalled(FName)) {
    f.setFamily(QString::fromStdString(FName));
  } else {
    f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setStyleHint(QFont::SansSerif);
  }
  // A positive height is the cell height; the characters take about 80% of it.
  const int pixels = FHeight < 0 ? -FHeight : std::max(1, static_cast<int>(FHeight * 0.8));
  f.setPixelSize(pixels > 0 ? pixels : 11);
  f.setBold(FStyle.Contains(TFontStyle::fsBold));
  f.setItalic(FStyle.Contains(TFontStyle::fsItalic));
  f.setUnderline(FStyle.Contains(TFontStyle::fsUnderline));
  f.setStrikeOut(FStyle.Contains(TFontStyle::fsStrikeOut));
  return f;
}
