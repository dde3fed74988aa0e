// JPEG files encoded and decoded with libjpeg-turbo.
#include "jpeg_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <jpeglib.h>
// jpeglib.h first: jerror.h needs its types.
#include <jerror.h>

namespace sys {
namespace {

// libjpeg reports a fatal error through error_exit, which must not return:
// it jumps back to the function that started the work, which releases
// libjpeg's state and answers the message number. No local with a destructor
// lives in the frames it jumps over.

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void errorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (corrupt but readable data) are not shown anywhere.
void outputMessage(j_common_ptr) {}

void installErrorManager(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  err.pub.output_message = outputMessage;
}

// The encoded file, built in pixel memory (whole huge pages, mapped in
// advance): filling it and writing it out then costs no page fault per 4 KB,
// and it grows by doubling without going through ever larger heap blocks.
struct Encoded {
  PixelBuffer buffer;
  std::size_t capacity = 0;
  std::size_t size = 0;
};

struct Destination {
  jpeg_destination_mgr pub;
  Encoded* out;
};

// Room for a typical file at quality 90 (about 2 bits per pixel), and at least
// 1 MB: a buffer that large comes in whole huge pages, whose room past the
// request is used too. A file that needs more grows the buffer.
std::size_t initialRequest(int width, int height) {
  const std::size_t estimate =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 4;
  return std::max(estimate, std::size_t{1} << 20);
}

[[noreturn]] void outOfMemory(j_compress_ptr cinfo) {
  cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
  cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
  std::abort();  // error_exit does not return
}

void initDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  Encoded& out = *dest->out;
  if (!out.buffer)
    out.buffer = AllocatePixels(initialRequest(static_cast<int>(cinfo->image_width),
                                               static_cast<int>(cinfo->image_height)));
  if (!out.buffer) outOfMemory(cinfo);
  out.capacity = PixelCapacity(out.buffer);
  dest->pub.next_output_byte = out.buffer.get();
  dest->pub.free_in_buffer = out.capacity;
}

// Twice the room, the bytes so far copied over; false when there is no memory.
bool grow(Encoded& out) {
  PixelBuffer bigger = AllocatePixels(out.capacity * 2);
  if (!bigger) return false;
  std::memcpy(bigger.get(), out.buffer.get(), out.capacity);
  out.buffer = std::move(bigger);
  out.capacity = PixelCapacity(out.buffer);
  return true;
}

// The buffer is full. (No local with a destructor may be alive when
// outOfMemory jumps out.)
boolean growDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  Encoded& out = *dest->out;
  const std::size_t used = out.capacity;
  if (!grow(out)) outOfMemory(cinfo);
  dest->pub.next_output_byte = out.buffer.get() + used;
  dest->pub.free_in_buffer = out.capacity - used;
  return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  dest->out->size = dest->out->capacity - dest->pub.free_in_buffer;
}

}  // namespace

int EncodeJpeg(const std::uint8_t* bgr, int width, int height, std::size_t stride, JpegFile* file,
               int pixelBytes) {
  Encoded encoded;
  encoded.buffer = std::move(file->buffer);  // written into again, if there is one
  file->size = 0;
  Encoded* out = &encoded;
  jpeg_compress_struct cinfo;
  Destination dest{};
  ErrorManager err;
  installErrorManager(err);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    const int code = err.pub.msg_code;
    jpeg_destroy_compress(&cinfo);
    out->buffer.reset();
    return code;
  }
  jpeg_create_compress(&cinfo);
  dest.pub.init_destination = initDestination;
  dest.pub.empty_output_buffer = growDestination;
  dest.pub.term_destination = termDestination;
  dest.out = out;
  cinfo.dest = &dest.pub;
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = pixelBytes == 4 ? 4 : 3;
  // libjpeg takes the bitmap's blue-green-red order as it is; the colour
  // conversion is the same as for red-green-blue rows.
  cinfo.in_color_space = pixelBytes == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  cinfo.dct_method = JDCT_FLOAT;
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  constexpr int kBatch = 16;
  JSAMPROW rows[kBatch];
  while (cinfo.next_scanline < cinfo.image_height) {
    const JDIMENSION first = cinfo.next_scanline;
    const JDIMENSION n = cinfo.image_height - first < kBatch ? cinfo.image_height - first : kBatch;
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = const_cast<JSAMPROW>(bgr + stride * (first + i));
    jpeg_write_scanlines(&cinfo, rows, n);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  file->buffer = std::move(encoded.buffer);
  file->size = encoded.size;
  return 0;
}

int DecodeJpeg(const std::uint8_t* data, std::size_t size, DibImage* out) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  installErrorManager(err);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    const int code = err.pub.msg_code;
    jpeg_destroy_decompress(&cinfo);
    return code;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGR;
  const std::uint64_t pixels = static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height;
  if (pixels > DibLimits{}.maxPixels) {
    jpeg_destroy_decompress(&cinfo);
    return kJpegTooLarge;
  }
  jpeg_start_decompress(&cinfo);
  const int width = static_cast<int>(cinfo.output_width);
  const int height = static_cast<int>(cinfo.output_height);
  const std::size_t stride = DibStride24(width);
  out->pixels = AllocatePixels(stride * static_cast<std::size_t>(height));
  if (!out->pixels) {
    jpeg_destroy_decompress(&cinfo);
    return kJpegTooLarge;
  }
  out->width = width;
  out->height = height;
  out->stride = stride;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->pixels.get() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

}  // namespace sys
