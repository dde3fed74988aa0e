// Colours as the layouts store them: a 32-bit value in 0x00BBGGRR order, or a
// system colour (high byte 0xFF, low byte the system colour's index) that
// follows the desktop's palette.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

class QColor;

using TColor = std::int32_t;

inline constexpr TColor SystemColor(int index) {
  return static_cast<TColor>(0xFF000000u | static_cast<std::uint32_t>(index));
}

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;

inline constexpr TColor clScrollBar = SystemColor(0);
inline constexpr TColor clBackground = SystemColor(1);
inline constexpr TColor clWindow = SystemColor(5);
inline constexpr TColor clWindowFrame = SystemColor(6);
inline constexpr TColor clMenu = SystemColor(4);
inline constexpr TColor clWindowText = SystemColor(8);
inline constexpr TColor clMenuText = SystemColor(7);
inline constexpr TColor clCaptionText = SystemColor(9);
inline constexpr TColor clHighlight = SystemColor(13);
inline constexpr TColor clHighlightText = SystemColor(14);
inline constexpr TColor clBtnFace = SystemColor(15);
inline constexpr TColor clBtnShadow = SystemColor(16);
inline constexpr TColor clGrayText = SystemColor(17);
inline constexpr TColor clBtnText = SystemColor(18);
inline constexpr TColor clBtnHighlight = SystemColor(20);
inline constexpr TColor clInfoText = SystemColor(23);
inline constexpr TColor clInfoBk = SystemColor(24);

inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;

// The colour to paint with; system colours come from the application palette.
QColor ColorToQColor(TColor color);

// Every colour with a name ("clBlack", ...), in a fixed order.
struct TColorName {
  const char* Name;
  TColor Value;
};
std::span<const TColorName> ColorNames();

// "clLime" <-> clLime; the names are matched without regard to case.
std::optional<TColor> IdentToColor(const std::string& ident);
// The name of a named colour, or nothing for other values.
std::optional<std::string> ColorToIdent(TColor color);
