// Per previewed frame: our decode-and-paint path against the bare libyuv
// conversion of the same frame, for every pixel format at 640x480 and
// 1920x1080; and 1920x1080 MJPEG previewed in the 297x297 panel, where only
// the part shown is decoded.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_capture
//   ... --benchmark_filter=Panel   (the panel alone)
#include <QApplication>
#include <QEvent>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture_window.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Eight colour bars over a black band, as 32-bit pixels (B, G, R, X).
Bytes Pattern(int w, int h) {
  // Each bar is stored as R, G, B; the loop below writes it in reverse to get B, G, R in memory.
  static const std::uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255},
                                          {0, 255, 0},     {255, 0, 255}, {255, 0, 0},
                                          {0, 0, 255},     {0, 0, 0}};
  Bytes argb(static_cast<std::size_t>(w) * h * 4, 0);
  // Only the top three quarters are coloured, rows 0 to 359 of 480. The band below stays zero in
  // all four bytes, the unused fourth one included.
  for (int y = 0; y < h * 3 / 4; ++y)
    for (int x = 0; x < w; ++x) {
      // Splits the row into eight equal bars: at a width of 640, x = 79 gives bar 0 and x = 80
      // gives bar 1. As x stays below w, the index stays below 8.
      const std::uint8_t* c = bars[x * 8 / w];
      std::uint8_t* p = &argb[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = c[2];
      p[1] = c[1];
      p[2] = c[0];
      p[3] = 255;
    }
  return argb;
}

// A frame of |fourcc| made from the pattern, planes one after another, rows
// without padding.
Bytes Raw(std::uint32_t fourcc, int w, int h) {
  const Bytes argb = Pattern(w, h);
  const int s = w * 4;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  Bytes out;
  // Lays out a full-size Y plane and two quarter-size chroma planes. At 640x480, Y takes 307200
  // bytes and the chroma planes start at 307200 and 384000; |swap| puts V first, as YVU420 wants.
  // The halves are not rounded up, so width and height must be even.
  auto i420 = [&](bool swap) {
    out.resize(n * 3 / 2);
    std::uint8_t* y = out.data();
    std::uint8_t* u = y + n;
    std::uint8_t* v = u + n / 4;
    if (swap) std::swap(u, v);
    libyuv::ARGBToI420(argb.data(), s, y, w, u, w / 2, v, w / 2, w, h);
  };
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_YVYU:
      out.resize(n * 2);
      libyuv::ARGBToYUY2(argb.data(), s, out.data(), w * 2, w, h);
      // The bytes come as Y0 U Y1 V; exchanging the second and fourth of each group gives Y0 V Y1
      // U.
      if (fourcc == V4L2_PIX_FMT_YVYU)
        for (std::size_t i = 0; i + 3 < out.size(); i += 4) std::swap(out[i + 1], out[i + 3]);
      break;
    case V4L2_PIX_FMT_UYVY:
      out.resize(n * 2);
      libyuv::ARGBToUYVY(argb.data(), s, out.data(), w * 2, w, h);
      break;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_NV21:
      out.resize(n * 3 / 2);
      (fourcc == V4L2_PIX_FMT_NV12 ? libyuv::ARGBToNV12 : libyuv::ARGBToNV21)(
          argb.data(), s, out.data(), w, out.data() + n, w, w, h);
      break;
    case V4L2_PIX_FMT_YUV420:
      i420(false);
      break;
    case V4L2_PIX_FMT_YVU420:
      i420(true);
      break;
    case V4L2_PIX_FMT_RGB24:
      out.resize(n * 3);
      // The names look crossed but are not: libyuv's RAW is R, G, B in memory, and its RGB24 is B,
      // G, R.
      libyuv::ARGBToRAW(argb.data(), s, out.data(), w * 3, w, h);
      break;
    case V4L2_PIX_FMT_BGR24:
      out.resize(n * 3);
      libyuv::ARGBToRGB24(argb.data(), s, out.data(), w * 3, w, h);
      break;
    case V4L2_PIX_FMT_RGB565:
      out.resize(n * 2);
      libyuv::ARGBToRGB565(argb.data(), s, out.data(), w * 2, w, h);
      break;
    case V4L2_PIX_FMT_GREY:
      out.resize(n);
      libyuv::ARGBToJ400(argb.data(), s, out.data(), w, w, h);
      break;
    case V4L2_PIX_FMT_Y16: {
      Bytes grey(n);
      libyuv::ARGBToJ400(argb.data(), s, grey.data(), w, w, h);
      out.resize(n * 2);
      // Both bytes get the same grey value, so the high byte is right in either byte order, and
      // 255 becomes the full 65535.
      for (std::size_t i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = grey[i];
      break;
    }
    case V4L2_PIX_FMT_RGBX32:
    case V4L2_PIX_FMT_RGBA32:
      out.resize(n * 4);
      // libyuv names 32-bit formats from the high byte of a little-endian word, so its ABGR lies
      // in memory as R, G, B, A. In the cases below, its BGRA lies as A, R, G, B and its RGBA as
      // A, B, G, R.
      libyuv::ARGBToABGR(argb.data(), s, out.data(), s, w, h);
      break;
    case V4L2_PIX_FMT_XRGB32:
    case V4L2_PIX_FMT_ARGB32:
      out.resize(n * 4);
      libyuv::ARGBToBGRA(argb.data(), s, out.data(), s, w, h);
      break;
    case V4L2_PIX_FMT_BGRX32:
    case V4L2_PIX_FMT_BGRA32:
      out.resize(n * 4);
      libyuv::ARGBToRGBA(argb.data(), s, out.data(), s, w, h);
      break;
    default:  // XR24, AR24: our own layout
      out = argb;
      break;
  }
  return out;
}

Bytes Mjpeg(int w, int h) {
  const Bytes argb = Pattern(w, h);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error manager must be in place before the compressor is created, since creating it can
  // already report an error.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // With |mem| null, libjpeg allocates the output buffer itself and replaces it as the data grows.
  // Pointer and size are final only after jpeg_finish_compress, and the buffer is the caller's to
  // free.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 4;
  // Must be set before jpeg_set_defaults, which picks the JPEG colour space from it. This
  // libjpeg-turbo extension takes the pattern's rows as they are, skipping the fourth byte.
  c.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  // Set after jpeg_set_defaults, which would put the sampling back to 2x2. Luma at 2x1 against
  // chroma at 1x1 halves the chroma width and keeps its full height.
  c.comp_info[0].h_samp_factor = 2;  // 4:2:2, as webcams send
  c.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // jpeg_write_scanlines advances next_scanline, which ends the loop. The cast is needed because
    // libjpeg takes rows as non-const, though it only reads them.
    JSAMPROW row = const_cast<JSAMPROW>(&argb[static_cast<std::size_t>(c.next_scanline) * w * 4]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(mem, mem + size);
  jpeg_destroy_compress(&c);
  // Destroying the compressor does not free the output buffer; the bytes were copied into |out|
  // first.
  std::free(mem);
  return out;
}

struct Frame {
  std::uint32_t fourcc;
  int w, h;
  Bytes bytes;
};

// Builds each frame once and keeps it until the program ends. The vector holds pointers, so a
// returned reference stays valid when the vector grows. There is no locking, so calls must come
// from one thread at a time.
const Frame& Make(std::uint32_t fourcc, int w, int h) {
  static std::vector<std::unique_ptr<Frame>> made;
  for (const auto& f : made)
    if (f->fourcc == fourcc && f->w == w && f->h == h) return *f;
  const bool jpeg = fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_JPEG;
  made.push_back(
      std::make_unique<Frame>(Frame{fourcc, w, h, jpeg ? Mjpeg(w, h) : Raw(fourcc, w, h)}));
  return *made.back();
}

// The bare libyuv conversion of the whole frame to 32-bit pixels, the format
// the preview paints: the same routines the capture library calls (YVYU, which
// libyuv cannot read, is shuffled into YUYV order by a band of rows first;
// Y16 is narrowed to 8 bits the same way).
void BareToArgb(benchmark::State& state, std::uint32_t fourcc, int w, int h) {
  // The frame and both buffers are made before the loop, so only the conversion is timed. |band|
  // holds 16 rows of two bytes per pixel.
  const Frame& f = Make(fourcc, w, h);
  Bytes argb(static_cast<std::size_t>(w) * h * 4), band(static_cast<std::size_t>(w) * 2 * 16);
  const std::uint8_t* p = f.bytes.data();
  const std::size_t n = static_cast<std::size_t>(w) * h;
  std::uint8_t* d = argb.data();
  const int s = w * 4;
  // Each entry names the source byte for that place: bytes 1 and 3 of every group of four change
  // places, which turns Y V Y U into Y U Y V.
  static const std::uint8_t kSwapUv[16] = {0, 3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13};
  for (auto _ : state) {
    switch (fourcc) {
      case V4L2_PIX_FMT_YUYV:
        libyuv::YUY2ToARGB(p, w * 2, d, s, w, h);
        break;
      case V4L2_PIX_FMT_YVYU:
        for (int y = 0; y < h; y += 16) {
          // The last band may be shorter: 1080 rows make 67 bands of 16 and one of 8.
          const int rows = std::min(16, h - y);
          // ARGBShuffle counts four-byte pixels, and a YVYU pixel takes two bytes, hence half the
          // width: 320 for a row of 640.
          libyuv::ARGBShuffle(p + static_cast<std::size_t>(y) * w * 2, w * 2, band.data(), w * 2,
                              kSwapUv, w / 2, rows);
          libyuv::YUY2ToARGB(band.data(), w * 2, d + static_cast<std::size_t>(y) * s, s, w, rows);
        }
        break;
      case V4L2_PIX_FMT_UYVY:
        libyuv::UYVYToARGB(p, w * 2, d, s, w, h);
        break;
      case V4L2_PIX_FMT_NV12:
        libyuv::NV12ToARGB(p, w, p + n, w, d, s, w, h);
        break;
      case V4L2_PIX_FMT_NV21:
        libyuv::NV21ToARGB(p, w, p + n, w, d, s, w, h);
        break;
      case V4L2_PIX_FMT_YUV420:
        libyuv::I420ToARGB(p, w, p + n, w / 2, p + n * 5 / 4, w / 2, d, s, w, h);
        break;
      case V4L2_PIX_FMT_YVU420:
        // V comes first in this layout, so the plane at n * 5 / 4 is passed as U and the one at n
        // as V.
        libyuv::I420ToARGB(p, w, p + n * 5 / 4, w / 2, p + n, w / 2, d, s, w, h);
        break;
      case V4L2_PIX_FMT_RGB24:
        libyuv::RAWToARGB(p, w * 3, d, s, w, h);
        break;
      case V4L2_PIX_FMT_BGR24:
        libyuv::RGB24ToARGB(p, w * 3, d, s, w, h);
        break;
      case V4L2_PIX_FMT_RGB565:
        libyuv::RGB565ToARGB(p, w * 2, d, s, w, h);
        break;
      case V4L2_PIX_FMT_GREY:
        libyuv::J400ToARGB(p, w, d, s, w, h);
        break;
      case V4L2_PIX_FMT_Y16:
        for (int y = 0; y < h; y += 16) {
          const int rows = std::min(16, h - y);
          // The scale of 256 is applied as value * 256 >> 16, which keeps the high byte: 0xABAB
          // becomes 0xAB. Strides count samples here, so the source stride is w, not w * 2.
          libyuv::Convert16To8Plane(
              reinterpret_cast<const std::uint16_t*>(p + static_cast<std::size_t>(y) * w * 2), w,
              band.data(), w, 256, w, rows);
          libyuv::J400ToARGB(band.data(), w, d + static_cast<std::size_t>(y) * s, s, w, rows);
        }
        break;
      case V4L2_PIX_FMT_RGBX32:
      case V4L2_PIX_FMT_RGBA32:
        libyuv::ABGRToARGB(p, s, d, s, w, h);
        break;
      case V4L2_PIX_FMT_XRGB32:
      case V4L2_PIX_FMT_ARGB32:
        libyuv::BGRAToARGB(p, s, d, s, w, h);
        break;
      case V4L2_PIX_FMT_BGRX32:
      case V4L2_PIX_FMT_BGRA32:
        libyuv::RGBAToARGB(p, s, d, s, w, h);
        break;
      case V4L2_PIX_FMT_MJPEG:
      case V4L2_PIX_FMT_JPEG:
        libyuv::MJPGToARGB(p, f.bytes.size(), d, s, w, h, w, h);
        break;
      default:
        // The two formats already in the preview's layout need no conversion, so their baseline is
        // a plain copy.
        libyuv::ARGBCopy(p, s, d, s, w, h);
        break;
    }
    benchmark::DoNotOptimize(argb.data());
  }
}

// Counts the paint events a widget gets, to prove the benchmark paints.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    // Returning false lets the event go on to the widget; true would swallow the paint being
    // measured.
    return false;
  }
};

// Our path: the frame shown in a capture window of |panelW| x |panelH| (the
// whole picture when 0) and painted now, from the frame's bytes to pixels on
// the window.
void DecodeAndPaint(benchmark::State& state, std::uint32_t fourcc, int w, int h, int panelW,
                    int panelH) {
  const Frame& f = Make(fourcc, w, h);
  if (panelW == 0) panelW = w, panelH = h;
  QWidget top;
  top.resize(panelW, panelH);
  capture::CaptureWindow win(&top);
  win.setGeometry(0, 0, panelW, panelH);
  top.show();
  // The window becomes exposed through the event loop, so events are processed until then. After
  // 100 rounds with a 5 ms sleep each, at least half a second, the benchmark goes on regardless.
  for (int i = 0; i < 100 && !(top.windowHandle() && top.windowHandle()->isExposed()); ++i) {
    QApplication::processEvents();
    QThread::msleep(5);
  }
  QApplication::processEvents();
  PaintCounter counter;
  // Installed once the pending events are handled, so paints from showing the window stay out of
  // the count.
  win.installEventFilter(&counter);
  capture::FormatOption format;
  format.pixelFormat = f.fourcc;
  format.width = f.w;
  format.height = f.h;
  for (auto _ : state) {
    if (!win.ShowFrame(format, 0, f.bytes.data(), f.bytes.size())) state.SkipWithError("decode");
    // repaint() paints before it returns, so the painting falls inside the timed iteration;
    // update() would only queue it and could merge several frames into one paint.
    win.repaint();
  }
  state.counters["direct"] =
      static_cast<double>(win.directPaints()) / static_cast<double>(state.iterations());
  // A value of 1 means that each frame shown led to one paint event.
  state.counters["paints_per_frame"] =
      static_cast<double>(counter.paints) / static_cast<double>(state.iterations());
}

// Registers 20 formats at two sizes, each as a bare conversion and as a painted frame, under names
// such as "Bare/YUYV/640x480", then the two panel cases: 82 benchmarks in all. The painted ones
// pass a panel of 0 x 0, which stands for the whole picture.
void RegisterAll() {
  const struct {
    const char* name;
    std::uint32_t fourcc;
  } formats[] = {
      {"YUYV", V4L2_PIX_FMT_YUYV},   {"YVYU", V4L2_PIX_FMT_YVYU},   {"UYVY", V4L2_PIX_FMT_UYVY},
      {"NV12", V4L2_PIX_FMT_NV12},   {"NV21", V4L2_PIX_FMT_NV21},   {"YU12", V4L2_PIX_FMT_YUV420},
      {"YV12", V4L2_PIX_FMT_YVU420}, {"RGB3", V4L2_PIX_FMT_RGB24},  {"BGR3", V4L2_PIX_FMT_BGR24},
      {"XR24", V4L2_PIX_FMT_XBGR32}, {"AR24", V4L2_PIX_FMT_ABGR32}, {"XB24", V4L2_PIX_FMT_RGBX32},
      {"AB24", V4L2_PIX_FMT_RGBA32}, {"BA24", V4L2_PIX_FMT_ARGB32}, {"RX24", V4L2_PIX_FMT_BGRX32},
      {"RGBP", V4L2_PIX_FMT_RGB565}, {"GREY", V4L2_PIX_FMT_GREY},   {"Y16", V4L2_PIX_FMT_Y16},
      {"MJPG", V4L2_PIX_FMT_MJPEG},  {"JPEG", V4L2_PIX_FMT_JPEG},
  };
  for (const auto& f : formats)
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
      const std::string size = std::to_string(w) + "x" + std::to_string(h);
      benchmark::RegisterBenchmark(("Bare/" + std::string(f.name) + "/" + size).c_str(), BareToArgb,
                                   f.fourcc, w, h);
      benchmark::RegisterBenchmark(("Paint/" + std::string(f.name) + "/" + size).c_str(),
                                   DecodeAndPaint, f.fourcc, w, h, 0, 0);
    }
  // The preview panel: 297 x 297 showing the top-left of a 1920x1080 MJPEG picture.
  benchmark::RegisterBenchmark("Panel/MJPG/1920x1080/297x297", DecodeAndPaint, V4L2_PIX_FMT_MJPEG,
                               1920, 1080, 297, 297);
  benchmark::RegisterBenchmark("Panel/YUYV/1920x1080/297x297", DecodeAndPaint, V4L2_PIX_FMT_YUYV,
                               1920, 1080, 297, 297);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform when constructed. The final 0 keeps a
  // value already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  // The benchmarks must be registered before they are run, and the QApplication must exist by then
  // because the painting ones create widgets.
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
