// Per previewed frame: our decode-and-paint path against the bare libyuv
// conversion of the same frame, for 640x480 YUYV and 1920x1080 MJPEG.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_capture
#include <QApplication>
#include <QEvent>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <linux/videodev2.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "capture_window.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Eight colour bars over a black band, as 32-bit pixels (B, G, R, X).
Bytes Pattern(int w, int h) {
  static const std::uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255},
                                          {0, 255, 0},     {255, 0, 255}, {255, 0, 0},
                                          {0, 0, 255},     {0, 0, 0}};
  Bytes argb(static_cast<std::size_t>(w) * h * 4, 0);
  for (int y = 0; y < h * 3 / 4; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* c = bars[x * 8 / w];
      std::uint8_t* p = &argb[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = c[2];
      p[1] = c[1];
      p[2] = c[0];
      p[3] = 255;
    }
  return argb;
}

Bytes Yuyv(int w, int h) {
  const Bytes argb = Pattern(w, h);
  Bytes out(static_cast<std::size_t>(w) * h * 2);
  libyuv::ARGBToYUY2(argb.data(), w * 4, out.data(), w * 2, w, h);
  return out;
}

Bytes Mjpeg(int w, int h) {
  const Bytes argb = Pattern(w, h);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 4;
  c.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  c.comp_info[0].h_samp_factor = 2;  // 4:2:2, as webcams send
  c.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&argb[static_cast<std::size_t>(c.next_scanline) * w * 4]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(mem, mem + size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

struct Frame {
  std::uint32_t fourcc;
  int w, h;
  Bytes bytes;
};

const Frame& Vga() {
  static const Frame f{V4L2_PIX_FMT_YUYV, 640, 480, Yuyv(640, 480)};
  return f;
}
const Frame& FullHd() {
  static const Frame f{V4L2_PIX_FMT_MJPEG, 1920, 1080, Mjpeg(1920, 1080)};
  return f;
}

// The bare conversion to 24-bit B, G, R (libyuv has no direct YUYV to RGB24).
void BareToBgr24(benchmark::State& state, const Frame& f) {
  Bytes argb(static_cast<std::size_t>(f.w) * f.h * 4), bgr(static_cast<std::size_t>(f.w) * f.h * 3);
  for (auto _ : state) {
    if (f.fourcc == V4L2_PIX_FMT_YUYV)
      libyuv::YUY2ToARGB(f.bytes.data(), f.w * 2, argb.data(), f.w * 4, f.w, f.h);
    else
      libyuv::MJPGToARGB(f.bytes.data(), f.bytes.size(), argb.data(), f.w * 4, f.w, f.h, f.w, f.h);
    libyuv::ARGBToRGB24(argb.data(), f.w * 4, bgr.data(), f.w * 3, f.w, f.h);
    benchmark::DoNotOptimize(bgr.data());
  }
}

// The bare conversion to 32-bit pixels, the format the preview paints.
void BareToArgb(benchmark::State& state, const Frame& f) {
  Bytes argb(static_cast<std::size_t>(f.w) * f.h * 4);
  for (auto _ : state) {
    if (f.fourcc == V4L2_PIX_FMT_YUYV)
      libyuv::YUY2ToARGB(f.bytes.data(), f.w * 2, argb.data(), f.w * 4, f.w, f.h);
    else
      libyuv::MJPGToARGB(f.bytes.data(), f.bytes.size(), argb.data(), f.w * 4, f.w, f.h, f.w, f.h);
    benchmark::DoNotOptimize(argb.data());
  }
}

// Counts the paint events a widget gets, to prove the benchmark paints.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Our path: decode straight into the window's picture and paint it now.
void DecodeAndPaint(benchmark::State& state, const Frame& f) {
  QWidget top;
  top.resize(f.w, f.h);
  capture::CaptureWindow win(&top);
  win.setGeometry(0, 0, f.w, f.h);
  top.show();
  for (int i = 0; i < 100 && !(top.windowHandle() && top.windowHandle()->isExposed()); ++i) {
    QApplication::processEvents();
    QThread::msleep(5);
  }
  QApplication::processEvents();
  PaintCounter counter;
  win.installEventFilter(&counter);
  capture::FormatOption format;
  format.pixelFormat = f.fourcc;
  format.width = f.w;
  format.height = f.h;
  const std::uint32_t bpl = f.fourcc == V4L2_PIX_FMT_YUYV ? static_cast<std::uint32_t>(f.w) * 2 : 0;
  for (auto _ : state) {
    if (!win.ShowFrame(format, bpl, f.bytes.data(), f.bytes.size())) state.SkipWithError("decode");
    win.repaint();
  }
  state.counters["direct"] =
      static_cast<double>(win.directPaints()) / static_cast<double>(state.iterations());
  state.counters["paints_per_frame"] =
      static_cast<double>(counter.paints) / static_cast<double>(state.iterations());
}

BENCHMARK_CAPTURE(BareToBgr24, yuyv_640x480, Vga());
BENCHMARK_CAPTURE(BareToArgb, yuyv_640x480, Vga());
BENCHMARK_CAPTURE(DecodeAndPaint, yuyv_640x480, Vga());
BENCHMARK_CAPTURE(BareToBgr24, mjpeg_1920x1080, FullHd());
BENCHMARK_CAPTURE(BareToArgb, mjpeg_1920x1080, FullHd());
BENCHMARK_CAPTURE(DecodeAndPaint, mjpeg_1920x1080, FullHd());

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
