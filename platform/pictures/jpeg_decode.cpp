// Decoding JPEG frames into 32-bit pixels with libjpeg-turbo.
#include "jpeg_decode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace capture {
namespace {

// pub must stay the first member: libjpeg hands back a pointer to it, and the handlers cast that
// pointer to the whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int warnings = 0;
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Negative levels are warnings about corrupt data, after which libjpeg carries on; they are
// counted so that Decode can refuse the frame at the end. Trace messages are dropped.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ++reinterpret_cast<ErrorManager*>(cinfo->err)->warnings;  // damaged data
}

// One decoder, with its error handling, that always ends destroyed.
class Decoder {
 public:
  Decoder() {
    cinfo_.err = jpeg_std_error(&err_.pub);
    err_.pub.error_exit = OnError;
    err_.pub.emit_message = OnMessage;
    jpeg_create_decompress(&cinfo_);
  }
  ~Decoder() { jpeg_destroy_decompress(&cinfo_); }
  // cinfo_.err points into this same object, so a copy would report to the other one's error
  // manager.
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  jpeg_decompress_struct cinfo_{};
  ErrorManager err_{};
};

// Kept between frames so that a cropped decode does not allocate every time.
thread_local std::vector<std::uint8_t> t_rows;

// The Decoder belongs to the caller's frame, so a longjmp back into this function does not skip
// its destructor.
bool Decode(Decoder& d, const std::uint8_t* data, std::size_t size, int width, int height,
            std::uint8_t* dst, int dstStride, int outWidth, int outHeight) {
  jpeg_decompress_struct& c = d.cinfo_;
  if (setjmp(d.err_.jump)) return false;
  jpeg_mem_src(&c, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK) return false;
  // The caller sized dst for the expected dimensions, so another size is refused before a pixel is
  // written.
  if (static_cast<int>(c.image_width) != width || static_cast<int>(c.image_height) != height)
    return false;
  // jpeg_read_header sets the defaults, so these choices must come after it and before
  // jpeg_start_decompress.
  c.out_color_space = JCS_EXT_BGRA;
  // The speed of a video decoder: merged upsampling and the fast integer
  // transform, as libyuv's own decoder does.
  c.do_fancy_upsampling = FALSE;
  c.dct_method = JDCT_IFAST;
  jpeg_start_decompress(&c);
  if (c.output_components != 4) return false;
  JDIMENSION x = 0, w = static_cast<JDIMENSION>(outWidth);
  const bool cropped = outWidth < width;
  if (cropped) jpeg_crop_scanline(&c, &x, &w);  // may widen to whole blocks
  // Taken after the crop, which changes output_width.
  const std::size_t rowBytes = static_cast<std::size_t>(c.output_width) * 4;
  const int batch = c.rec_outbuf_height > 0 ? c.rec_outbuf_height : 1;
  if (cropped && t_rows.size() < rowBytes * static_cast<std::size_t>(batch))
    t_rows.resize(rowBytes * static_cast<std::size_t>(batch));
  JSAMPROW rows[16];
  while (static_cast<int>(c.output_scanline) < outHeight) {
    const int y = static_cast<int>(c.output_scanline);
    // The last batch shrinks to the rows still wanted: with batch 2 and outHeight 5 the requests
    // are 2, 2 and 1. The 16 is the size of rows.
    const int n = std::min({batch, outHeight - y, 16});
    for (int i = 0; i < n; ++i)
      rows[i] = cropped ? t_rows.data() + static_cast<std::size_t>(i) * rowBytes
                        : dst + static_cast<std::ptrdiff_t>(y + i) * dstStride;
    const int got = static_cast<int>(jpeg_read_scanlines(&c, rows, static_cast<JDIMENSION>(n)));
    // Without progress the loop would never end. A short count is fine, as y is read again from
    // output_scanline.
    if (got <= 0) return false;
    // Cropped rows can be wider than dst has room for, so they pass through t_rows and outWidth
    // pixels of each are copied.
    if (cropped)
      for (int i = 0; i < got; ++i)
        std::memcpy(dst + static_cast<std::ptrdiff_t>(y + i) * dstStride, rows[i],
                    static_cast<std::size_t>(outWidth) * 4);
  }
  // jpeg_finish_decompress raises an error while rows are unread, so a partial decode is aborted
  // instead.
  if (outHeight < height)
    jpeg_abort_decompress(&c);  // the rest is not wanted
  else
    jpeg_finish_decompress(&c);
  // On false, dst may already hold some or all of the rows.
  return d.err_.warnings == 0;
}

}  // namespace

bool DecodeJpegRegion(const std::uint8_t* data, std::size_t size, int width, int height,
                      std::uint8_t* dst, int dstStride, int outWidth, int outHeight) {
  if (!data || size < 4 || width <= 0 || height <= 0 || outWidth <= 0 || outHeight <= 0 ||
      outWidth > width || outHeight > height)
    return false;
  Decoder d;
  return Decode(d, data, size, width, height, dst, dstStride, outWidth, outHeight);
}

// Walks the marker segments from just after the start-of-image marker to the first frame header,
// without decoding anything.
bool JpegSize(const std::uint8_t* p, std::size_t n, int& width, int& height) {
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  std::size_t i = 2;
  while (i + 4 <= n) {
    if (p[i] != 0xFF) return false;
    const std::uint8_t m = p[i + 1];
    // Extra FF bytes may pad the space before a marker; step over one at a time.
    if (m == 0xFF) {
      ++i;
      continue;
    }
    // The length is big-endian and counts its own two bytes, so a value below 2 is invalid. A
    // segment at 2 with length 16 puts the next marker at 20.
    const std::size_t len = (static_cast<std::size_t>(p[i + 2]) << 8) | p[i + 3];
    if (len < 2) return false;
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // conditioning).
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (i + 9 > n || len < 7) return false;
      // Height comes before width: bytes 04 38 07 80 give 1080 and 1920.
      height = (p[i + 5] << 8) | p[i + 6];
      width = (p[i + 7] << 8) | p[i + 8];
      return true;
    }
    if (m == 0xDA || m == 0xD9) return false;
    i += 2 + len;
  }
  return false;
}

}  // namespace capture
