#include "picture_output.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "atomic_file.h"
#include "frame_convert.h"
#include "jpeg_codec.h"

namespace {

bool EndsWith(const std::string& text, const char* suffix) {
  const std::size_t n = std::char_traits<char>::length(suffix);
  return text.size() > n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool PictureKindOf(const std::string& file, PictureKind* kind) {
  if (file == "-" || EndsWith(file, ".jpg") || EndsWith(file, ".jpeg")) {
    *kind = PictureKind::kJpeg;
    return true;
  }
  if (EndsWith(file, ".bmp")) {
    *kind = PictureKind::kBitmap;
    return true;
  }
  return false;
}

bool EncodePicture(PictureKind kind, const std::uint8_t* pixels, int stride, int width, int height,
                   PictureBytes* bytes, std::string* error) {
  bytes->kind = kind;
  if (kind == PictureKind::kBitmap) {
    capture::EncodeFrameFile(pixels, stride, width, height, bytes->bitmap);
    return true;
  }
  bytes->jpeg.size = 0;
  if (width <= 0 || height <= 0) return true;  // no pixels: an empty file, as Save Picture's
  // The pixels of the bitmap Save Picture would hold after Take Picture (the
  // same 24-bit pixels the frame file carries), encoded straight from the
  // 32-bit picture: the unused byte makes no difference to the file.
  if (const int code =
          sys::EncodeJpeg(pixels, width, height, static_cast<std::size_t>(stride), &bytes->jpeg, 4);
      code != 0) {
    *error = "JPEG error #" + std::to_string(code);
    return false;
  }
  return true;
}

bool WritePicture(const std::string& file, const PictureBytes& bytes) {
  if (file == "-") {
    // A reader that has gone away is a failure to write, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);
    return WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
  }
  // The name is the user's own: a path as the shell gave it, not a drive path.
  return sys::SaveUserFile(file, bytes.data(), bytes.size());
}
