#include "font.h"

#include <QFont>
#include <QFontDatabase>

#include <cmath>
#include <map>
#include <vector>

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

// Free fonts drawn in place of families the layouts name but Linux lacks,
// chosen to keep the widths of the original: "MS Sans Serif" at 8 points has
// the metrics of Arial at that size, which Liberation Sans (and Arimo, the
// same design) reproduce, so captions take the room the layouts give them.
const std::map<std::string, std::vector<std::string>>& substitutes() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"MS Sans Serif", {"Liberation Sans", "Arimo"}},
      {"Microsoft Sans Serif", {"Liberation Sans", "Arimo"}},
  };
  return table;
}

}  // namespace

std::string InstalledFamily(const std::string& family) {
  if (family.empty()) return {};
  if (familyInstalled(family)) return family;
  const auto it = substitutes().find(family);
  if (it == substitutes().end()) return {};
  for (const std::string& candidate : it->second)
    if (familyInstalled(candidate)) return candidate;
  return {};
}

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
  const std::string family = InstalledFamily(FName);
  if (!family.empty()) {
    f.setFamily(QString::fromStdString(family));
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
