// Drawing for command-line drivers, which have no display: draws nothing.
#include "picture_draw.h"

void DrawBgrPixels(QPainter&, const QRect&, const std::uint8_t*, int, int, std::size_t) {}
