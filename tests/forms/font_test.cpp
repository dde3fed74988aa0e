// The families that draw the layouts' fonts: "MS Sans Serif", which Linux
// lacks, is drawn in its metric-compatible substitute so captions keep the
// widths the layouts were made for.
#include "font.h"

#include <QFont>
#include <QFontInfo>

#include <gtest/gtest.h>

namespace {

TEST(FontFamily, MissingFamiliesAreDrawnInTheirSubstitute) {
  const struct {
    const char* family;
    const char* drawnIn;
  } cases[] = {
      {"MS Sans Serif", "Liberation Sans"},
      {"Microsoft Sans Serif", "Liberation Sans"},
      {"DejaVu Sans", "DejaVu Sans"},  // installed: itself
      {"No Such Family", ""},          // no substitute: the system font
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(InstalledFamily(c.family), c.drawnIn) << c.family;
}

TEST(FontFamily, TheLayoutsFontIsLiberationSansAtElevenPixels) {
  TFont font;  // "MS Sans Serif", height -11
  const QFontInfo info(font.ToQFont());
  EXPECT_EQ(info.family().toStdString(), "Liberation Sans");
  EXPECT_EQ(info.pixelSize(), 11);

  font.SetName("No Such Family");
  EXPECT_NE(QFontInfo(font.ToQFont()).family().toStdString(), "No Such Family");
}

}  // namespace
