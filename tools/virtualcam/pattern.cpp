#include "pattern.h"

#include <cstdio>

#include <jpeglib.h>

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

void RowToYuyv(const uint8_t* rgb, int width, uint8_t* dst) {
  for (int x = 0; x < width; x += 2) {
    int y0, u0, v0, y1, u1, v1;
    RgbToYuv(rgb + 3 * x, &y0, &u0, &v0);
    RgbToYuv(rgb + 3 * x + 3, &y1, &u1, &v1);
    dst[2 * x] = Clamp(y0);
    dst[2 * x + 1] = Clamp((u0 + u1 + 1) / 2);
    dst[2 * x + 2] = Clamp(y1);
    dst[2 * x + 3] = Clamp((v0 + v1 + 1) / 2);
  }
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

}  // namespace

void PatternRow(const PatternFrame& f, int y, uint8_t* rgb) {
  const int w = f.width, h = f.height, q = h / 4, y0 = h - q;
  if (y < y0) {
    for (int i = 0; i < 8; ++i)
      Fill(rgb, i * w / 8, (i + 1) * w / 8, kBars[i][0], kBars[i][1], kBars[i][2]);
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

void RenderYuyv(const PatternFrame& f, uint8_t* dst) {
  const int w = f.width, h = f.height, y0 = h - h / 4;
  const size_t stride = 2 * static_cast<size_t>(w);
  std::vector<uint8_t> rgb(3 * static_cast<size_t>(w));
  PatternRow(f, 0, rgb.data());
  RowToYuyv(rgb.data(), w, dst);
  for (int y = 1; y < y0; ++y) std::memcpy(dst + y * stride, dst, stride);
  for (int y = y0; y < h; ++y) {
    PatternRow(f, y, rgb.data());
    RowToYuyv(rgb.data(), w, dst + y * stride);
  }
}

std::vector<uint8_t> RenderMjpeg(const PatternFrame& f, bool strip_huffman) {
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
  cinfo.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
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
  return strip_huffman ? StripHuffmanTables(out) : out;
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
