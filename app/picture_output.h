// Writing a picture taken from the command line: as a JPEG file with the
// encoder and settings of Save Picture, as a bitmap file like the frame file,
// or as JPEG to standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jpeg_codec.h"

enum class PictureKind { kJpeg, kBitmap };

// What |file| asks for: "-" and names ending in .jpg or .jpeg (any case) a
// JPEG, .bmp a bitmap. False for any other name.
bool PictureKindOf(const std::string& file, PictureKind* kind);

// The bytes of a picture's file, in memory kept from one picture to the
// next (a series encodes every picture into the same memory).
struct PictureBytes {
  PictureKind kind = PictureKind::kJpeg;
  sys::JpegFile jpeg;                // a JPEG file
  std::vector<std::uint8_t> bitmap;  // a bitmap file
  const std::uint8_t* data() const {
    return kind == PictureKind::kJpeg ? jpeg.buffer.get() : bitmap.data();
  }
  std::size_t size() const { return kind == PictureKind::kJpeg ? jpeg.size : bitmap.size(); }
};

// The file's bytes for 32-bit pixels (blue, green, red, unused byte; rows
// |stride| bytes apart, top row first). False (|error| set) when encoding
// fails.
bool EncodePicture(PictureKind kind, const std::uint8_t* pixels, int stride, int width, int height,
                   PictureBytes* bytes, std::string* error);

// Writes |bytes| to |file| as Save Picture does (a temporary file renamed
// over the target, symbolic links followed, nothing left behind on failure),
// or to standard output for "-". False with errno set on failure.
bool WritePicture(const std::string& file, const PictureBytes& bytes);
