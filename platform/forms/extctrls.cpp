/*
 * Paints panels and images with QPainter. The setters only store a value and ask for a repaint;
 * Paint later works out the whole look from the stored fields. A panel is painted from the outside
 * in, each bevel shrinking the rectangle left for the caption. An image is driven by its picture's
 * change callback, which adjusts the control's size, the repaint and the accessible description
 * together.
 */
#include "extctrls.h"

#include <QPainter>
#include <QRect>
#include <QString>

#include <algorithm>
#include <string>

// ---- TPanel ----

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner) {
  FParentColor = false;
  FColor = clBtnFace;
  StoreBounds(0, 0, 185, 41);
}

void TPanel::SetBevelOuter(TPanelBevel bevel) {
  FBevelOuter = bevel;
  Invalidate();
}

void TPanel::SetBevelInner(TPanelBevel bevel) {
  FBevelInner = bevel;
  Invalidate();
}

void TPanel::SetBevelWidth(int width) {
  // Widths below 1 become 1, so 0 does not remove a bevel; bvNone does.
  FBevelWidth = std::max(1, width);
  Invalidate();
}

void TPanel::SetAlignment(TAlignment alignment) {
  FAlignment = alignment;
  Invalidate();
}

namespace {

// Draws one bevel of |width| pixels just inside |r| and shrinks |r| past it.
void drawBevel(QPainter& p, QRect& r, TPanelBevel bevel, int width) {
  if (bevel == TPanelBevel::bvNone) return;
  // bvSpace paints nothing but still takes its width from the rectangle below.
  if (bevel != TPanelBevel::bvSpace) {
    const QColor light = ColorToQColor(clBtnHighlight);
    const QColor dark = ColorToQColor(clBtnShadow);
    const QColor topLeft = bevel == TPanelBevel::bvRaised ? light : dark;
    const QColor bottomRight = bevel == TPanelBevel::bvRaised ? dark : light;
    for (int i = 0; i < width; ++i) {
      // Ring i lies i pixels further in. The bottom and right edges are filled last, so they own
      // the top-right and bottom-left corner pixels.
      const QRect e = r.adjusted(i, i, -i, -i);
      if (e.width() <= 0 || e.height() <= 0) break;
      p.fillRect(QRect(e.left(), e.top(), e.width(), 1), topLeft);
      p.fillRect(QRect(e.left(), e.top(), 1, e.height()), topLeft);
      p.fillRect(QRect(e.left(), e.bottom(), e.width(), 1), bottomRight);
      p.fillRect(QRect(e.right(), e.top(), 1, e.height()), bottomRight);
    }
  }
  // A 185 by 41 panel with a width of 1 leaves 183 by 39, starting at (1, 1).
  r.adjust(width, width, -width, -width);
}

}  // namespace

std::string TPanel::AccessibleNameNow() const {
  if (!AccessibleName().empty()) return AccessibleName();
  return QString::fromStdString(Caption()).simplified().toStdString();
}

void TPanel::Paint(QPainter& painter) {
  QRect r(0, 0, FWidth, FHeight);
  painter.fillRect(r, ColorToQColor(FColor));
  drawBevel(painter, r, FBevelOuter, FBevelWidth);
  drawBevel(painter, r, FBevelInner, FBevelWidth);
  // Wide bevels on a small panel can use up the whole rectangle, leaving no room for text.
  if (Caption().empty() || r.isEmpty()) return;
  painter.setFont(Font()->ToQFont());
  painter.setPen(ColorToQColor(Font()->Color()));
  int align = Qt::AlignVCenter | Qt::TextSingleLine;
  if (FAlignment == TAlignment::taLeftJustify)
    align |= Qt::AlignLeft;
  else if (FAlignment == TAlignment::taRightJustify)
    align |= Qt::AlignRight;
  else
    align |= Qt::AlignHCenter;
  painter.drawText(r, align, QString::fromStdString(Caption()));
}

// ---- TImage ----

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner), FPicture(new TPicture()) {
  StoreBounds(0, 0, 105, 105);
  FPicture->OnChange = [this] { pictureChanged(); };
}

TImage::~TImage() {
  // The picture outlives this body as a member, so its callback into the control is cut first.
  FPicture->OnChange = nullptr;
  DestroyWidget();
}

void TImage::pictureChanged() {
  // An empty picture leaves the control at its current size.
  if (AutoSize() && FPicture->Width() > 0 && FPicture->Height() > 0)
    SetBounds(FLeft, FTop, FPicture->Width(), FPicture->Height());
  Invalidate();
  ApplyAccessible();
}

std::string TImage::AccessibleDescription() const {
  TGraphic* g = FPicture->Graphic();
  if (!g || g->Empty()) return "No picture";
  return std::to_string(FPicture->Width()) + " by " + std::to_string(FPicture->Height()) +
         " pixels";
}

void TImage::SetAutoSize(bool value) {
  TGraphicControl::SetAutoSize(value);
  // Takes the size of a picture loaded earlier; turning AutoSize off keeps the present size.
  if (value) pictureChanged();
}

void TImage::SetStretch(bool value) {
  FStretch = value;
  Invalidate();
}

void TImage::SetCenter(bool value) {
  FCenter = value;
  Invalidate();
}

void TImage::SetProportional(bool value) {
  FProportional = value;
  Invalidate();
}

void TImage::SetTransparent(bool value) {
  FTransparent = value;
  Invalidate();
}

QRect TImage::DestRect() const {
  int w = FPicture->Width();
  int h = FPicture->Height();
  const int cw = FWidth;
  const int ch = FHeight;
  if (w <= 0 || h <= 0) return {};
  // Proportional alone only shrinks: 210 by 100 in a 105 by 105 control scales by 0.5 to 105 by
  // 50. With Stretch as well, a small picture is also enlarged.
  if (FStretch || (FProportional && (w > cw || h > ch))) {
    if (FProportional) {
      const double scale = std::min(static_cast<double>(cw) / w, static_cast<double>(ch) / h);
      w = static_cast<int>(w * scale);
      h = static_cast<int>(h * scale);
    } else {
      w = cw;
      h = ch;
    }
  }
  int x = 0;
  int y = 0;
  if (FCenter) {
    // Negative for a picture larger than the control: 205 wide in 105 gives -50, so its middle
    // shows.
    x = (cw - w) / 2;
    y = (ch - h) / 2;
  }
  return {x, y, w, h};
}

void TImage::Paint(QPainter& painter) {
  TGraphic* g = FPicture->Graphic();
  if (!g || g->Empty()) return;
  // DestRect may reach past the control's edges; the clip cuts that part off.
  painter.setClipRect(QRect(0, 0, FWidth, FHeight));
  g->Draw(painter, DestRect());
}
