// What the capture tests check pictures with: the test pattern's eight bars,
// in the preview or in a frame file, and a wait that keeps the event loop
// running until the picture has come.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace picture_checks {

// Runs the event loop until |done| answers true; false after |ms|.
inline bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Pixels of a picture, whichever way we got it: blue, green, red at (x, y).
struct Rgb {
  int r, g, b;
};

struct Bitmap {
  int width = 0, height = 0;
  std::vector<unsigned char> bytes;
  bool Read(const std::string& path) {
    bytes = testing_support::ReadBytes(path);
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return false;
    width = Le32(18);
    height = Le32(22);
    return bytes[28] == 24;
  }
  int Le32(std::size_t at) const {
    return static_cast<int>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                            static_cast<unsigned>(bytes[at + 3]) << 24);
  }
  Rgb At(int x, int y) const {
    const std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    const unsigned char* p = &bytes[static_cast<std::size_t>(Le32(10)) +
                                    row * static_cast<std::size_t>(height - 1 - y) + x * 3];
    return {p[2], p[1], p[0]};
  }
};

inline Rgb At(const QImage& img, int x, int y) {
  const QRgb c = img.pixel(x, y);
  return {qRed(c), qGreen(c), qBlue(c)};
}

// The test pattern: eight bars over the top three quarters.
inline const Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                             {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

// Grey cameras show the bars' full-range luma.
inline Rgb Grey(const Rgb& c) {
  const int y = static_cast<int>(0.299 * c.r + 0.587 * c.g + 0.114 * c.b + 0.5);
  return {y, y, y};
}

template <typename Pixel>
void ExpectBars(const Pixel& at, int w, int h, int tolerance, const std::string& what,
                bool grey = false) {
  for (int i = 0; i < 8; ++i) {
    const Rgb got = at(i * w / 8 + w / 16, h / 4);
    const Rgb want = grey ? Grey(kBars[i]) : kBars[i];
    EXPECT_NEAR(got.r, want.r, tolerance) << what << " bar " << i;
    EXPECT_NEAR(got.g, want.g, tolerance) << what << " bar " << i;
    EXPECT_NEAR(got.b, want.b, tolerance) << what << " bar " << i;
  }
}

}  // namespace picture_checks
