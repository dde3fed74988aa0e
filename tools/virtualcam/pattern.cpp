#include "pattern.h"

#include <cstdio>

#include <jpeglib.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vcam {
namespace {

const uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                             {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

uint8_t Clamp(int v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

void Fill(uint8_t* rgb, int from, int to, uint8_t r, uint8_t g, uint8_t b) {
  for (int x = from; x < to; ++x) {
    rgb[3 * x] = r;
    rgb[3 * x + 1] = g;
    rgb[3 * x + 2] = b;
  }
}

void RgbToYuv(const uint8_t* p, int* y, int* u, int* v) {
  double r = p[0], g = p[1], b = p[2];
  *y = static_cast<int>(16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0 + 0.5);
  *u = static_cast<int>(128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0 + 0.5);
  *v = static_cast<int>(128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0 + 0.5);
}

// Drops every DHT (FF C4) segment before the scan data.
std::vector<uint8_t> StripHuffmanTables(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(in.begin(), in.begin() + 2);
  size_t i = 2;
  while (i + 4 <= in.size() && in[i] == 0xFF) {
    uint8_t marker = in[i + 1];
    size_t len = (static_cast<size_t>(in[i + 2]) << 8) | in[i + 3];
    if (marker == 0xDA) break;  // start of scan: the rest is copied as it is
    if (marker != 0xC4) out.insert(out.end(), in.begin() + i, in.begin() + i + 2 + len);
    i += 2 + len;
  }
  out.insert(out.end(), in.begin() + std::min(i, in.size()), in.end());
  return out;
}

uint8_t Luma(const uint8_t* p) {
  return Clamp(static_cast<int>(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] + 0.5));
}

// One row of a single-plane (packed) format from its RGB row.
void PackRow(uint32_t fourcc, const uint8_t* rgb, int w, int y, uint8_t* dst) {
  auto yuv422 = [&](int yAt, int uAt, int vAt) {
    for (int x = 0; x < w; x += 2) {
      const uint8_t* p0 = rgb + 3 * x;
      const uint8_t* p1 = x + 1 < w ? p0 + 3 : p0;
      int y0, u0, v0, y1, u1, v1;
      RgbToYuv(p0, &y0, &u0, &v0);
      RgbToYuv(p1, &y1, &u1, &v1);
      uint8_t* d = dst + 2 * x;
      d[yAt] = Clamp(y0);
      d[yAt + 2] = Clamp(y1);
      d[uAt] = Clamp((u0 + u1 + 1) / 2);
      d[vAt] = Clamp((v0 + v1 + 1) / 2);
    }
  };
  // Byte positions of R, G, B and the fourth byte in 32-bit formats.
  auto rgb32 = [&](int r, int g, int b, int a, uint8_t fourth) {
    for (int x = 0; x < w; ++x) {
      uint8_t* d = dst + 4 * x;
      d[r] = rgb[3 * x];
      d[g] = rgb[3 * x + 1];
      d[b] = rgb[3 * x + 2];
      d[a] = fourth;
    }
  };
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
      return yuv422(0, 1, 3);
    case V4L2_PIX_FMT_YVYU:
      return yuv422(0, 3, 1);
    case V4L2_PIX_FMT_UYVY:
      return yuv422(1, 0, 2);
    case V4L2_PIX_FMT_RGB24:
      std::memcpy(dst, rgb, 3 * static_cast<size_t>(w));
      return;
    case V4L2_PIX_FMT_BGR24:
      for (int x = 0; x < w; ++x) {
        dst[3 * x] = rgb[3 * x + 2];
        dst[3 * x + 1] = rgb[3 * x + 1];
        dst[3 * x + 2] = rgb[3 * x];
      }
      return;
    case V4L2_PIX_FMT_XBGR32:  // B G R X
      return rgb32(2, 1, 0, 3, 0);
    case V4L2_PIX_FMT_ABGR32:  // B G R A
      return rgb32(2, 1, 0, 3, 255);
    case V4L2_PIX_FMT_RGBX32:  // R G B X
      return rgb32(0, 1, 2, 3, 0);
    case V4L2_PIX_FMT_RGBA32:  // R G B A
      return rgb32(0, 1, 2, 3, 255);
    case V4L2_PIX_FMT_ARGB32:  // A R G B
      return rgb32(1, 2, 3, 0, 255);
    case V4L2_PIX_FMT_XRGB32:  // X R G B
      return rgb32(1, 2, 3, 0, 0);
    case V4L2_PIX_FMT_BGRA32:  // A B G R
      return rgb32(3, 2, 1, 0, 255);
    case V4L2_PIX_FMT_BGRX32:  // X B G R
      return rgb32(3, 2, 1, 0, 0);
    case V4L2_PIX_FMT_RGB565:
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = rgb + 3 * x;
        const uint16_t v = static_cast<uint16_t>((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3);
        dst[2 * x] = static_cast<uint8_t>(v);
        dst[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
      return;
    case V4L2_PIX_FMT_GREY:
      for (int x = 0; x < w; ++x) dst[x] = Luma(rgb + 3 * x);
      return;
    case V4L2_PIX_FMT_SBGGR8:  // rows of B G B G ..., then G R G R ...
      for (int x = 0; x < w; ++x) dst[x] = rgb[3 * x + 2 - x % 2 - y % 2];
      return;
    case V4L2_PIX_FMT_Y16:
      for (int x = 0; x < w; ++x) dst[2 * x] = dst[2 * x + 1] = Luma(rgb + 3 * x);
      return;
    default:  // the luma plane of the 4:2:0 formats
      for (int x = 0; x < w; ++x) {
        int yy, u, v;
        RgbToYuv(rgb + 3 * x, &yy, &u, &v);
        dst[x] = Clamp(yy);
      }
      return;
  }
}

// The chroma of 2x2 blocks from two RGB rows into |u| and |v|, |step| bytes
// apart from one block to the next (2 where U and V are interleaved).
void ChromaRow(const uint8_t* top, const uint8_t* bottom, int w, uint8_t* u, uint8_t* v, int step) {
  for (int x = 0, k = 0; x < w; x += 2, ++k) {
    int su = 0, sv = 0, n = 0;
    for (const uint8_t* row : {top, bottom})
      for (int dx = 0; dx < 2 && x + dx < w; ++dx) {
        int yy, uu, vv;
        RgbToYuv(row + 3 * (x + dx), &yy, &uu, &vv);
        su += uu;
        sv += vv;
        ++n;
      }
    u[k * step] = Clamp((su + n / 2) / n);
    v[k * step] = Clamp((sv + n / 2) / n);
  }
}

// The band of rows over the bars where a black square moves, so the picture's
// top-left corner shows that it is live: rows [top, top + side).
struct Ticker {
  int top, side;
};
Ticker TickerOf(int h) {
  const int q = h / 4;
  return {std::max(2, q / 8), std::max(2, (q / 4) & ~1)};
}

}  // namespace

void RenderRaw(const PatternFrame& f, uint32_t fourcc, const Geometry& g,
               uint8_t* const planes[3]) {
  const int w = f.width, h = f.height, y0 = h - h / 4;
  const Ticker ticker = TickerOf(h);
  // Rows of plain bars are all alike (rows 0 and 1 among them): they are
  // converted once and copied.
  auto plain = [&](int y) { return y < y0 && (y < ticker.top || y >= ticker.top + ticker.side); };
  std::vector<uint8_t> bar(3 * static_cast<size_t>(w)), a(bar.size()), b(bar.size());
  PatternRow(f, 0, bar.data());
  auto rgbRow = [&](int y, std::vector<uint8_t>& buf) -> const uint8_t* {
    if (plain(y)) return bar.data();
    PatternRow(f, y, buf.data());
    return buf.data();
  };
  uint8_t* p0 = planes[0];
  const int alike = fourcc == V4L2_PIX_FMT_SBGGR8 ? 2 : 1;  // rows that repeat in the bars
  for (int y = 0; y < h; ++y) {
    uint8_t* row = p0 + static_cast<size_t>(y) * g.stride[0];
    if (y >= alike && plain(y))
      std::memcpy(row, p0 + static_cast<size_t>(y % alike) * g.stride[0], g.stride[0]);
    else
      PackRow(fourcc, rgbRow(y, a), w, y, row);
  }
  if (g.planes == 1) return;
  const bool semi = g.planes == 2;
  const bool vFirst =
      fourcc == V4L2_PIX_FMT_NV21 || fourcc == V4L2_PIX_FMT_NV21M || fourcc == V4L2_PIX_FMT_YVU420;
  for (uint32_t k = 0; k < g.rows[1]; ++k) {
    const int top = static_cast<int>(2 * k), bottom = std::min(top + 1, h - 1);
    uint8_t* r1 = planes[1] + k * g.stride[1];
    uint8_t* r2 = semi ? nullptr : planes[2] + k * g.stride[2];
    if (k > 0 && plain(top) && plain(bottom)) {
      std::memcpy(r1, planes[1], g.stride[1]);
      if (r2) std::memcpy(r2, planes[2], g.stride[2]);
      continue;
    }
    const uint8_t* t = rgbRow(top, a);
    const uint8_t* btm = rgbRow(bottom, b);
    if (semi)
      ChromaRow(t, btm, w, vFirst ? r1 + 1 : r1, vFirst ? r1 : r1 + 1, 2);
    else
      ChromaRow(t, btm, w, vFirst ? r2 : r1, vFirst ? r1 : r2, 1);
  }
}

void PatternRow(const PatternFrame& f, int y, uint8_t* rgb) {
  const int w = f.width, h = f.height, q = h / 4, y0 = h - q;
  if (y < y0) {
    for (int i = 0; i < 8; ++i)
      Fill(rgb, i * w / 8, (i + 1) * w / 8, kBars[i][0], kBars[i][1], kBars[i][2]);
    const Ticker t = TickerOf(h);
    if (y >= t.top && y < t.top + t.side) {
      // Within the left two fifths: the top-left 289 x 289 of 640 x 480 shows it.
      const int span = std::max(1, 2 * w / 5 - t.side);
      const int left = static_cast<int>((static_cast<uint64_t>(f.sequence) * 4) % span);
      Fill(rgb, left, std::min(w, left + t.side), 0, 0, 0);
    }
  } else {
    Fill(rgb, 0, w, 0, 0, 0);
    const int side = std::max(2, (q / 4) & ~1);
    const int top = y0 + q / 8;
    if (y >= top && y < top + side) {
      int left = static_cast<int>((static_cast<uint64_t>(f.sequence) * 8) % (w - side));
      Fill(rgb, left, left + side, 255, 255, 255);
    }
    if (y >= h - q / 2 && y < h - q / 4) {
      const uint32_t bits = f.sequence & 0xFFFF;
      for (int k = 0; k < 16; ++k)
        if (bits & (1u << (15 - k)))
          Fill(rgb, k * w / 16 + w / 64, (k + 1) * w / 16 - w / 64, 255, 255, 255);
    }
  }
  if (f.brightness != 0)
    for (int i = 0; i < 3 * w; ++i) rgb[i] = Clamp(rgb[i] + f.brightness);
}

std::vector<uint8_t> RenderMjpeg(const PatternFrame& f, const JpegStyle& style) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  jpeg_mem_dest(&cinfo, &mem, &mem_size);
  cinfo.image_width = f.width;
  cinfo.image_height = f.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  cinfo.optimize_coding = FALSE;  // standard tables, so stripping DHT stays decodable
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = style.yuv420 ? 2 : 1;
  if (style.restart) cinfo.restart_interval = 4;
  if (style.avi1) cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  if (style.avi1) {
    static const JOCTET kAvi1[] = {'A', 'V', 'I', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    jpeg_write_marker(&cinfo, JPEG_APP0, kAvi1, sizeof kAvi1);
  }
  std::vector<uint8_t> row(3 * static_cast<size_t>(f.width));
  while (cinfo.next_scanline < cinfo.image_height) {
    PatternRow(f, static_cast<int>(cinfo.next_scanline), row.data());
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> out(mem, mem + mem_size);
  std::free(mem);
  if (style.strip_huffman) out = StripHuffmanTables(out);
  if (style.zero_pad) out.insert(out.end(), 1024, 0);
  if (style.stale_tail) {
    // The middle of an older frame, start and end markers included.
    const std::vector<uint8_t> old(out);
    out.insert(out.end(), old.begin(), old.begin() + old.size() / 2);
    out.insert(out.end(), {0x12, 0xFF, 0xD9, 0x00, 0x34});
  }
  return out;
}

std::vector<uint8_t> CorruptJpeg(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(std::max<size_t>(size, 64));
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
    if (b == 0xFF) b = 0xFE;  // no markers (no end of image) inside the noise
  }
  out[0] = 0xFF;
  out[1] = 0xD8;
  return out;
}

}  // namespace vcam
