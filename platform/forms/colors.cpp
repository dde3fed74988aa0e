/*
 * Turns stored 32-bit colours into Qt colours and maps them to and from names. ColorToQColor picks
 * out system colours by their high byte and looks them up in the application palette; other values
 * are special markers or plain channel bytes. The lookups by name and by value scan one shared
 * table, which ColorNames also hands out, so a colour added there is known to all three.
 */
#include "colors.h"

#include <QApplication>
#include <QColor>
#include <QPalette>

#include <strings.h>

#include <utility>

namespace {

constexpr TColorName kNames[] = {
    {"clBlack", clBlack},
    {"clMaroon", clMaroon},
    {"clGreen", clGreen},
    {"clOlive", clOlive},
    {"clNavy", clNavy},
    {"clPurple", clPurple},
    {"clTeal", clTeal},
    {"clGray", clGray},
    {"clSilver", clSilver},
    {"clRed", clRed},
    {"clLime", clLime},
    {"clYellow", clYellow},
    {"clBlue", clBlue},
    {"clFuchsia", clFuchsia},
    {"clAqua", clAqua},
    {"clWhite", clWhite},
    {"clScrollBar", clScrollBar},
    {"clBackground", clBackground},
    {"clWindow", clWindow},
    {"clWindowFrame", clWindowFrame},
    {"clMenu", clMenu},
    {"clWindowText", clWindowText},
    {"clMenuText", clMenuText},
    {"clCaptionText", clCaptionText},
    {"clHighlight", clHighlight},
    {"clHighlightText", clHighlightText},
    {"clBtnFace", clBtnFace},
    {"clBtnShadow", clBtnShadow},
    {"clGrayText", clGrayText},
    {"clBtnText", clBtnText},
    {"clBtnHighlight", clBtnHighlight},
    {"clInfoText", clInfoText},
    {"clInfoBk", clInfoBk},
    {"clNone", clNone},
    {"clDefault", clDefault},
};

// The palette is fetched on each call, so a changed desktop theme shows the next time a colour is
// resolved. Indexes without a case, such as 2, fall back to the window background.
QColor systemColor(int index) {
  const QPalette pal = QApplication::palette();
  switch (index) {
    case 5:  // window
      return pal.color(QPalette::Base);
    case 4:   // menu
    case 15:  // button face
    case 0:
    case 1:
      return pal.color(QPalette::Button);
    case 6:
      return pal.color(QPalette::Shadow);
    case 7:
    case 8:  // window text
      return pal.color(QPalette::WindowText);
    case 9:
      return pal.color(QPalette::HighlightedText);
    case 13:
      return pal.color(QPalette::Highlight);
    case 14:
      return pal.color(QPalette::HighlightedText);
    case 16:
      return pal.color(QPalette::Dark);
    case 17:
      return pal.color(QPalette::Disabled, QPalette::Text);
    case 18:
      return pal.color(QPalette::ButtonText);
    case 20:
      return pal.color(QPalette::Light);
    case 23:
      return pal.color(QPalette::ToolTipText);
    case 24:
      return pal.color(QPalette::ToolTipBase);
    default:
      return pal.color(QPalette::Window);
  }
}

}  // namespace

QColor ColorToQColor(TColor color) {
  const auto bits = static_cast<std::uint32_t>(color);
  if ((bits & 0xFF000000u) == 0xFF000000u) return systemColor(static_cast<int>(bits & 0xFF));
  // Both markers must be caught before the split below: clNone, 0x1FFFFFFF, would otherwise come
  // out white and clDefault, 0x20000000, black.
  if (color == clNone) return QColor(Qt::transparent);
  if (color == clDefault) return systemColor(5);
  // Red is the low byte: clNavy, 0x800000, gives red 0, green 0, blue 128.
  return QColor(static_cast<int>(bits & 0xFF), static_cast<int>((bits >> 8) & 0xFF),
                static_cast<int>((bits >> 16) & 0xFF));
}

std::span<const TColorName> ColorNames() { return kNames; }

std::optional<TColor> IdentToColor(const std::string& ident) {
  for (const TColorName& c : kNames)
    if (strcasecmp(c.Name, ident.c_str()) == 0) return c.Value;
  return std::nullopt;
}

std::optional<std::string> ColorToIdent(TColor color) {
  // Compares stored values, not painted ones: clWindow answers its own name even when the palette
  // paints it white.
  for (const TColorName& c : kNames)
    if (c.Value == color) return std::string(c.Name);
  return std::nullopt;
}
