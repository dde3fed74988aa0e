#include "screen.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdlib>
#include <map>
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

namespace {

// The grid finds the window within about one step of its samples: the exact
// place, within |rx| x |ry| of |at|, is where the fewest of a dense grid of
// pixels (every third) differ; none when even there a tenth of them differ.
std::optional<QPoint> Refine(const QImage& screen, const QImage& w, QPoint at, int rx, int ry) {
  std::vector<QPoint> dense;
  for (int y = 1; y < w.height(); y += 3)
    for (int x = 1; x < w.width(); x += 3) dense.emplace_back(x, y);
  int best = static_cast<int>(dense.size()) / 10 + 1;
  std::optional<QPoint> found;
  for (int y = std::max(0, at.y() - ry); y <= std::min(screen.height() - w.height(), at.y() + ry); ++y) {
    for (int x = std::max(0, at.x() - rx); x <= std::min(screen.width() - w.width(), at.x() + rx); ++x) {
      int misses = 0;
      for (const QPoint& p : dense)
        if (!Near(screen.pixel(x + p.x(), y + p.y()), w.pixel(p), 8) && ++misses >= best) break;
      if (misses < best) {
        best = misses;
        found = QPoint(x, y);
      }
    }
  }
  return found;
}

}  // namespace

std::optional<QPoint> Locate(const QImage& screen, const QImage& window) {
  const QImage w = window.convertToFormat(QImage::Format_RGB32);
  if (w.isNull() || screen.width() < w.width() || screen.height() < w.height()) return {};
  // A grid of samples over the window, 24 x 16.
  std::vector<QPoint> samples;
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 24; ++i)
      samples.emplace_back((2 * i + 1) * w.width() / 48, (2 * j + 1) * w.height() / 32);
  // The samples of the window's commonest colour (its background) are most
  // of a window like the black main form: a screen still black, before the
  // compositor shows anything, would match them. So the other samples, the
  // window's features, must match on their own as well.
  std::map<QRgb, int> counts;
  for (const QPoint& p : samples) ++counts[w.pixel(p)];
  const QRgb background =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      })->first;
  std::vector<QPoint> features, plain;
  for (const QPoint& p : samples) (Near(w.pixel(p), background, 8) ? plain : features).push_back(p);
  const int allowedMisses = static_cast<int>(samples.size()) / 10;
  const int allowedFeatureMisses = static_cast<int>(features.size()) / 10;
  for (int y = 0; y <= screen.height() - w.height(); ++y) {
    for (int x = 0; x <= screen.width() - w.width(); ++x) {
      auto misses = [&](const std::vector<QPoint>& points, int allowed) {
        int n = 0;
        for (const QPoint& p : points)
          if (!Near(screen.pixel(x + p.x(), y + p.y()), w.pixel(p), 8) && ++n > allowed) break;
        return n;
      };
      const int featureMisses = misses(features, allowedFeatureMisses);
      if (featureMisses > allowedFeatureMisses) continue;
      if (featureMisses + misses(plain, allowedMisses - featureMisses) <= allowedMisses)
        return Refine(screen, w, QPoint(x, y), w.width() / 24 + 2, w.height() / 16 + 2);
    }
  }
  return {};
}
