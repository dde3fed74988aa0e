/*
 * Paints the caller's pixel rows through a temporary QImage that borrows their memory, so the
 * buffer must stay valid until the call returns.
 */
#include "picture_draw.h"

#include <QImage>
#include <QPainter>

void DrawBgrPixels(QPainter& painter, const QRect& dest, const std::uint8_t* bgr, int width,
                   int height, std::size_t stride) {
  if (!bgr || width <= 0 || height <= 0 || dest.isEmpty()) return;
  const QImage view(bgr, width, height, static_cast<qsizetype>(stride), QImage::Format_BGR888);
  if (dest.width() == width && dest.height() == height)
    painter.drawImage(dest.topLeft(), view);
  else
    painter.drawImage(dest, view);
}
