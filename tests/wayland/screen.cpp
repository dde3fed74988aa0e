/*
 * Gets a picture of the whole screen from an external tool and finds a window's own rendering in
 * it by comparing pixels. A failed shot comes back as a null image, whose zero size makes Locate
 * return empty. Both functions block the caller, one while the tool runs, the other while it tries
 * positions.
 */
#include "screen.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>
#include <vector>

bool Near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QImage TakeScreenshot(const QString& folder, const QString& name) {
  // weston-screenshooter writes wayland-screenshot-<time>.png into its
  // working folder: a fresh folder per shot.
  const QString dir = folder + "/shot-" + name;
  QDir(dir).removeRecursively();
  QDir().mkpath(dir);
  QProcess shooter;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("LD_PRELOAD");
  shooter.setProcessEnvironment(env);
  shooter.setWorkingDirectory(dir);
  shooter.start("weston-screenshooter", {});
  if (!shooter.waitForFinished(10000) || shooter.exitCode() != 0) return {};
  const QStringList files = QDir(dir).entryList({"*.png"}, QDir::Files);
  if (files.isEmpty()) return {};
  const QString target = folder + "/" + name + ".png";
  // QFile::rename does not overwrite, so an earlier shot of this name must go first.
  QFile::remove(target);
  QFile::rename(dir + "/" + files.first(), target);
  QDir(dir).removeRecursively();
  return QImage(target).convertToFormat(QImage::Format_RGB32);
}

std::optional<QPoint> Locate(const QImage& screen, const QImage& window) {
  const QImage w = window.convertToFormat(QImage::Format_RGB32);
  if (w.isNull() || screen.width() < w.width() || screen.height() < w.height()) return {};
  // A grid of samples over the window, 24 x 16.
  std::vector<QPoint> samples;
  // Samples sit at cell centres: for a 480 wide window, x runs 10, 30, up to 470.
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 24; ++i)
      samples.emplace_back((2 * i + 1) * w.width() / 48, (2 * j + 1) * w.height() / 32);
  // Of 384 samples 38 may miss; the 39th rules the position out.
  const int allowedMisses = static_cast<int>(samples.size()) / 10;
  // The inclusive bounds let a window as large as the screen be tried at 0,0.
  for (int y = 0; y <= screen.height() - w.height(); ++y) {
    for (int x = 0; x <= screen.width() - w.width(); ++x) {
      int misses = 0;
      for (const QPoint& p : samples) {
        if (!Near(screen.pixel(x + p.x(), y + p.y()), w.pixel(p), 8) && ++misses > allowedMisses)
          break;
      }
      if (misses <= allowedMisses) return QPoint(x, y);
    }
  }
  return {};
}
