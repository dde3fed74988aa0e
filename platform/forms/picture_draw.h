// Drawing 24-bit pixels held by the picture classes.
#pragma once

#include <cstddef>
#include <cstdint>

class QPainter;
class QRect;

// Draws |height| top-down rows of |width| blue-green-red pixels, |stride|
// bytes apart, into |dest| (scaled when |dest| has another size), without
// copying them.
void DrawBgrPixels(QPainter& painter, const QRect& dest, const std::uint8_t* bgr, int width,
                   int height, std::size_t stride);
