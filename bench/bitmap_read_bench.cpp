// Reading a 1920 x 1080 24-bit bitmap file: our reader against Qt's own BMP
// reader on the same file, plus the JPEG encoding of the same picture.
#include <unistd.h>

#include <QImage>
#include <QImageReader>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bitmap.h"
#include "dib_writer.h"
#include "jpeg.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A frame-sized bitmap file with smooth and noisy parts, written once.
const std::string& frameFile() {
  // The lambda runs at the first call only, so the benchmarks all read the same file and later
  // calls just return its path.
  static const std::string path = [] {
    char tmpl[] = "/tmp/vistrel-bench-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    // Rows of a bitmap file are padded to a multiple of four bytes; 1920 * 3 = 5760 already is
    // one, so no padding is added at this width.
    const std::size_t stride = (kWidth * 3 + 3) & ~3;
    std::vector<std::uint8_t> pixels(stride * kHeight);
    // The fixed seed gives the same noise in each run, which keeps results comparable.
    std::mt19937 rng(7);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        std::uint8_t* p = &pixels[stride * y + x * 3];
        // Blue and red carry noise over a ramp, green is a smooth ramp down the picture. The
        // largest blue value is 239 + 15 = 254.
        p[0] = static_cast<std::uint8_t>(x / 8 + (rng() & 15));
        p[1] = static_cast<std::uint8_t>(y / 5);
        p[2] = static_cast<std::uint8_t>((x + y) / 12 + (rng() & 7));
      }
    const std::vector<std::uint8_t> file = sys::EncodeDib24(pixels.data(), kWidth, kHeight, stride);
    std::ofstream(tmpl, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    std::atexit([] { ::unlink(frameFile().c_str()); });
    return std::string(tmpl);
  }();
  return path;
}

void BM_ReadBitmap_TBitmap(benchmark::State& state) {
  // Fetched before the timed loop, so making the file is not measured.
  const std::string& path = frameFile();
  for (auto _ : state) {
    TBitmap bitmap;
    bitmap.LoadFromFile(path);
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
  // Counts pixel bytes without the file header, 6,220,800 per iteration. The Qt benchmark counts
  // the same, so the two rates compare directly.
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3);
}
BENCHMARK(BM_ReadBitmap_TBitmap)->Unit(benchmark::kMillisecond);

void BM_ReadBitmap_QtReader(benchmark::State& state) {
  const QString path = QString::fromStdString(frameFile());
  for (auto _ : state) {
    QImageReader reader(path, "bmp");
    QImage image = reader.read();
    if (image.isNull()) state.SkipWithError("Qt could not read the file");
    benchmark::DoNotOptimize(image.constBits());
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3);
}
BENCHMARK(BM_ReadBitmap_QtReader)->Unit(benchmark::kMillisecond);

// The bitmap is loaded once, outside the timing. Each iteration builds a new TJPEGImage, so no
// data encoded earlier can be reused.
void BM_EncodeJpeg(benchmark::State& state) {
  TBitmap bitmap;
  bitmap.LoadFromFile(frameFile());
  for (auto _ : state) {
    TJPEGImage jpeg;
    jpeg.Assign(&bitmap);
    benchmark::DoNotOptimize(jpeg.SaveToData());
  }
}
BENCHMARK(BM_EncodeJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
