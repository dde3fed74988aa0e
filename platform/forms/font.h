// The font of a control or form, as the layouts describe it.
#pragma once

#include <functional>
#include <string>

#include "classes.h"
#include "colors.h"
#include "sets.h"

class QFont;

enum class TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;

using TFontCharset = int;
inline constexpr TFontCharset ANSI_CHARSET = 0;
inline constexpr TFontCharset DEFAULT_CHARSET = 1;

// The installed family that draws |family|: itself when installed, else the
// first installed of its chosen substitutes ("MS Sans Serif" becomes
// "Liberation Sans"), else empty.
std::string InstalledFamily(const std::string& family);

class TFont : public TPersistent {
 public:
  // The layouts' design resolution: Size (points) and Height (pixels) convert at it.
  static constexpr int PixelsPerInch = 96;

  TFont() = default;
  const char* ClassName() const override { return "TFont"; }

  const std::string& Name() const { return FName; }
  void SetName(const std::string& name);
  // Negative: the pixel height of the characters; positive: the cell height.
  int Height() const { return FHeight; }
  void SetHeight(int height);
  // In points; setting it stores the matching negative Height.
  int Size() const;
  void SetSize(int points);
  TColor Color() const { return FColor; }
  void SetColor(TColor color);
  TFontCharset Charset() const { return FCharset; }
  void SetCharset(TFontCharset charset);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles style);

  // Copies every attribute and reports one change.
  void Assign(const TFont& other);
  bool SameAs(const TFont& other) const;

  // The Qt font to draw with: the family itself, else its metric-compatible
  // substitute (see InstalledFamily), else the system's sans-serif font.
  QFont ToQFont() const;

  // Called after every change.
  std::function<void()> OnChange;

 private:
  void changed();
  std::string FName = "MS Sans Serif";
  int FHeight = -11;
  TColor FColor = clWindowText;
  TFontCharset FCharset = DEFAULT_CHARSET;
  TFontStyles FStyle;
};
