// Reading device-independent bitmap files into 24-bit pixels.
#include "dib_reader.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace sys {
namespace {

// Values of the header's compression field that the decoder accepts; readHeaders rejects others.
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint64_t kFileHeader = 14;

// Builds the little-endian value byte by byte, so |p| needs no alignment and the host's byte order
// does not matter.
std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened before its shift; a plain int could not hold a top byte of 0x80 or more
// shifted by 24.
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Where the file's bytes come from: memory, or an open file read on demand.
class Input {
 public:
  explicit Input(std::uint64_t size) : size_(size) {}
  virtual ~Input() = default;
  std::uint64_t size() const { return size_; }
  // The bytes [offset, offset + n), which the caller has checked lie inside
  // the input; nullptr on a read error. Valid while the input lives.
  virtual const std::uint8_t* view(std::uint64_t offset, std::size_t n) = 0;
  // Copies |count| consecutive blocks of |n| bytes starting at |offset| to
  // |dst|, |dst| + |step|, |dst| + 2 * |step|, ...
  virtual bool copyBlocks(std::uint64_t offset, std::size_t n, std::uint8_t* dst,
                          std::ptrdiff_t step, int count) = 0;

 private:
  std::uint64_t size_;
};

// Views point straight into the caller's buffer, so that buffer must outlive the decoding. Nothing
// here checks bounds: the Decoder compares every range with size() first.
class MemoryInput final : public Input {
 public:
  MemoryInput(const std::uint8_t* data, std::size_t size) : Input(size), data_(data) {}
  const std::uint8_t* view(std::uint64_t offset, std::size_t) override { return data_ + offset; }
  bool copyBlocks(std::uint64_t offset, std::size_t n, std::uint8_t* dst, std::ptrdiff_t step,
                  int count) override {
    const std::uint8_t* src = data_ + offset;
    for (int i = 0; i < count; ++i, src += n, dst += step) std::memcpy(dst, src, n);
    return true;
  }

 private:
  const std::uint8_t* data_;
};

// Reads by explicit position and so leaves the descriptor's own file offset alone. The descriptor
// is borrowed and is not closed here.
class FileInput final : public Input {
 public:
  FileInput(int fd, std::uint64_t size) : Input(size), fd_(fd) {}

  const std::uint8_t* view(std::uint64_t offset, std::size_t n) override {
    // Each view gets a buffer of its own, kept until this object dies, so a later view never
    // invalidates an earlier one. The price is that memory grows with every call. The bytes are
    // left uninitialised because the read fills them or the view fails.
    buffers_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(n));
    std::uint8_t* p = buffers_.back().get();
    return readFully(offset, p, n) ? p : nullptr;
  }

  // One scattering read per batch of blocks, so the rows land in place
  // without a second copy.
  bool copyBlocks(std::uint64_t offset, std::size_t n, std::uint8_t* dst, std::ptrdiff_t step,
                  int count) override {
    // preadv refuses more than IOV_MAX segments in a call, and the cap of 1024 also bounds the
    // array on the stack.
    constexpr int kBatch = IOV_MAX < 1024 ? IOV_MAX : 1024;
    iovec iov[kBatch];
    int done = 0;
    while (done < count) {
      const int k = std::min(kBatch, count - done);
      for (int i = 0; i < k; ++i) {
        // |step| may be negative: for a bottom-up image |dst| is the last row, and successive file
        // blocks land at descending addresses.
        iov[i].iov_base = dst + (done + i) * step;
        iov[i].iov_len = n;
      }
      const std::uint64_t at = offset + static_cast<std::uint64_t>(done) * n;
      ssize_t got = ::preadv(fd_, iov, k, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      const std::size_t want = static_cast<std::size_t>(k) * n;
      if (static_cast<std::size_t>(got) < want) {
        // A short read: finish the batch block by block.
        std::size_t have = static_cast<std::size_t>(got);
        // Blocks already complete are skipped and a partly filled one resumes where it stopped.
        // With n = 100, k = 3 and got = 150, block 0 is done, block 1 has skip = 50 and reads its
        // last 50 bytes from at + 150, and block 2 is read whole from at + 200.
        for (int i = 0; i < k; ++i) {
          const std::size_t start = static_cast<std::size_t>(i) * n;
          if (have >= start + n) continue;
          const std::size_t skip = have > start ? have - start : 0;
          if (!readFully(at + start + skip, dst + (done + i) * step + skip, n - skip)) return false;
        }
      }
      done += k;
    }
    return true;
  }

 private:
  // Loops until all |n| bytes have arrived, since pread may return fewer. Reaching the end of the
  // file first counts as failure, which also covers a file that shrinks after its size was taken.
  bool readFully(std::uint64_t offset, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return true;
  }

  int fd_;
  // Growing the vector moves the owning pointers, not the bytes, so views handed out earlier stay
  // where they are.
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers_;
};

// One colour channel of a bit-field pixel, scaled to 8 bits by rounding.
class Channel {
 public:
  // False for a mask that is empty or not one run of bits.
  bool set(std::uint32_t mask) {
    // Must come before __builtin_ctz, whose result is undefined for zero.
    if (mask == 0) return false;
    mask_ = mask;
    shift_ = __builtin_ctz(mask);
    max_ = mask >> shift_;
    // A run of ones plus one shares no bit with the run. Mask 0x03E0 gives shift_ = 5 and max_ =
    // 31, and 31 & 32 is 0; a gap such as binary 101 gives 101 & 110 = 100 and is refused.
    if ((max_ & (max_ + 1)) != 0) return false;
    // An 8-bit channel needs no scaling. Narrower and moderately wider ones get a table of every
    // result, while a channel of more than 16 bits is scaled per pixel, as its table would be too
    // large.
    if (max_ != 255 && max_ <= 0xFFFF) {
      lut_.resize(max_ + 1);
      for (std::uint32_t v = 0; v <= max_; ++v) lut_[v] = scale(v);
    }
    return true;
  }
  std::uint32_t mask() const { return mask_; }
  std::uint8_t operator()(std::uint32_t pixel) const {
    const std::uint32_t v = (pixel & mask_) >> shift_;
    if (max_ == 255) return static_cast<std::uint8_t>(v);
    return lut_.empty() ? scale(v) : lut_[v];
  }

 private:
  // Adding half of max_ before dividing rounds to nearest. For a 5-bit channel with v = 16 this is
  // (4080 + 15) / 31 = 132. The 64-bit product keeps wide channels from overflowing, and set()
  // guarantees that max_ is not zero.
  std::uint8_t scale(std::uint32_t v) const {
    return static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255 + max_ / 2) / max_);
  }
  std::uint32_t mask_ = 0;
  int shift_ = 0;
  std::uint32_t max_ = 0;
  std::vector<std::uint8_t> lut_;
};

// Always 256 entries, zeroed, so a lookup by any byte stays in bounds; |count| tells how many of
// them the file really supplied.
struct Palette {
  std::uint8_t bgr[256][3] = {};
  unsigned count = 0;
};

// Decodes one image. run() fills the fields below from the headers, then the colour table for
// depths up to 8 bits, and only then converts pixels, so the later steps rely on values the
// earlier ones have checked. The input, output and limits are held by reference and must outlive
// the object.
class Decoder {
 public:
  Decoder(Input& in, DibImage& out, const DibLimits& limits)
      : in_(in), out_(out), limits_(limits) {}
  DibStatus run();

 private:
  DibStatus readHeaders();
  DibStatus readPalette();
  DibStatus decodeUncompressed();
  DibStatus decodeRle();
  bool allocate();
  void convertRow(const std::uint8_t* src, std::uint8_t* dst, unsigned& maxIndex) const;

  Input& in_;
  DibImage& out_;
  const DibLimits& limits_;

  std::uint32_t fileSize_ = 0;
  // File offset of the first pixel byte, as the header gives it; run() checks it against
  // headerEnd_ before any pixel is read.
  std::uint32_t offBits_ = 0;
  std::uint64_t headerEnd_ = 0;  // file offset after the headers and bit masks
  // Set for the 12-byte header, whose colour entries take three bytes instead of four and which
  // carries no colour count.
  bool core_ = false;
  int width_ = 0;
  int height_ = 0;
  bool topDown_ = false;
  int bpp_ = 0;
  std::uint32_t compression_ = kRgb;
  // Zero when the header declares no size; decodeRle then takes everything up to the end of the
  // input.
  std::uint32_t sizeImage_ = 0;
  std::uint32_t clrUsed_ = 0;
  Channel red_, green_, blue_;
  Palette palette_;
};

DibStatus Decoder::run() {
  // An empty input is not an error: it gives an empty image and kOk.
  if (in_.size() == 0) return DibStatus::kOk;
  if (DibStatus s = readHeaders(); s != DibStatus::kOk) return s;
  if (bpp_ <= 8)
    if (DibStatus s = readPalette(); s != DibStatus::kOk) return s;
  // Pixels may not start inside the headers or bit masks. The test waits until here because
  // readHeaders may move headerEnd_ past separate masks.
  if (offBits_ < headerEnd_) return DibStatus::kInvalid;

  const std::uint64_t w = static_cast<std::uint64_t>(width_);
  const std::uint64_t h = static_cast<std::uint64_t>(height_);
  // Both sides are tested alone as well, so a huge width is refused even when the height is zero.
  // Neither is negative and both fit in 31 bits, so the 64-bit product cannot wrap.
  if (w > limits_.maxPixels || h > limits_.maxPixels || w * h > limits_.maxPixels)
    return DibStatus::kTooLarge;
  // A file that claims to be longer than it is has been cut short. So has one
  // whose declared image size reaches past its end, whatever the format.
  if (fileSize_ > in_.size()) return DibStatus::kShort;
  if (static_cast<std::uint64_t>(offBits_) + sizeImage_ > in_.size()) return DibStatus::kShort;
  // An image without area keeps its dimensions but gets no pixel buffer. Returning here also lets
  // the decoders assume at least one row and one column.
  if (w == 0 || h == 0) {
    out_.width = width_;
    out_.height = height_;
    out_.stride = DibStride24(width_);
    return DibStatus::kOk;
  }
  return compression_ == kRle8 || compression_ == kRle4 ? decodeRle() : decodeUncompressed();
}

DibStatus Decoder::readHeaders() {
  const std::uint64_t size = in_.size();
  if (size < kFileHeader) return DibStatus::kShort;
  const std::uint8_t* fh = in_.view(0, kFileHeader);
  if (!fh) return DibStatus::kShort;
  if (fh[0] != 'B' || fh[1] != 'M') return DibStatus::kInvalid;
  fileSize_ = get32(fh + 2);
  offBits_ = get32(fh + 10);

  if (size < kFileHeader + 4) return DibStatus::kShort;
  const std::uint8_t* hs = in_.view(kFileHeader, 4);
  if (!hs) return DibStatus::kShort;
  const std::uint32_t headerSize = get32(hs);
  switch (headerSize) {
    case 12:
    case 40:
    case 52:
    case 56:
    case 108:
    case 124:
      break;
    default:
      return DibStatus::kInvalid;
  }
  // The size is tested before each view because views do not check their range themselves.
  if (size < kFileHeader + headerSize) return DibStatus::kShort;
  const std::uint8_t* ih = in_.view(kFileHeader, headerSize);
  if (!ih) return DibStatus::kShort;
  headerEnd_ = kFileHeader + headerSize;

  std::int64_t height;
  // This short header stores unsigned 16-bit sizes, so its images are never top-down, and it
  // leaves compression_, sizeImage_ and clrUsed_ at their defaults.
  if (headerSize == 12) {
    core_ = true;
    width_ = get16(ih + 4);
    height = get16(ih + 6);
    if (get16(ih + 8) != 1) return DibStatus::kInvalid;
    bpp_ = get16(ih + 10);
    if (bpp_ != 1 && bpp_ != 4 && bpp_ != 8 && bpp_ != 24) return DibStatus::kInvalid;
  } else {
    width_ = static_cast<std::int32_t>(get32(ih + 4));
    height = static_cast<std::int32_t>(get32(ih + 8));
    if (get16(ih + 12) != 1) return DibStatus::kInvalid;
    bpp_ = get16(ih + 14);
    compression_ = get32(ih + 16);
    sizeImage_ = get32(ih + 20);
    // Widened to 64 bits so that the products with 1000 below cannot overflow.
    const std::int64_t xppm = static_cast<std::int32_t>(get32(ih + 24));
    const std::int64_t yppm = static_cast<std::int32_t>(get32(ih + 28));
    clrUsed_ = get32(ih + 32);
    // Pixels a thousand times wider than tall (or the other way) mean a
    // corrupt header, not a real picture.
    if (xppm < 0 || yppm < 0) return DibStatus::kInvalid;
    if (xppm > 0 && yppm > 0 && (xppm > 1000 * yppm || yppm > 1000 * xppm))
      return DibStatus::kInvalid;
  }
  if (width_ < 0) return DibStatus::kInvalid;
  topDown_ = height < 0;
  // The lowest 32-bit value has no positive counterpart in an int, so it is refused before the
  // sign is dropped.
  if (height < -static_cast<std::int64_t>(INT32_MAX)) return DibStatus::kInvalid;
  height_ = static_cast<int>(topDown_ ? -height : height);

  switch (bpp_) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return DibStatus::kInvalid;
  }
  switch (compression_) {
    case kRgb:
      break;
    case kRle8:
      // Run-length data is accepted only at its own depth and only bottom-up, the one direction
      // decodeRle writes.
      if (bpp_ != 8 || topDown_) return DibStatus::kInvalid;
      break;
    case kRle4:
      if (bpp_ != 4 || topDown_) return DibStatus::kInvalid;
      break;
    case kBitFields:
      if (bpp_ != 16 && bpp_ != 32) return DibStatus::kInvalid;
      break;
    default:
      return DibStatus::kInvalid;
  }

  if (bpp_ == 16 || bpp_ == 32) {
    std::uint32_t masks[3];
    if (compression_ == kBitFields) {
      const std::uint8_t* m = ih + 40;
      // A 40-byte header is followed by the three masks, which push headerEnd_ on by 12. The
      // longer headers already hold them at offset 40.
      if (headerSize == 40) {
        if (size < headerEnd_ + 12) return DibStatus::kShort;
        m = in_.view(headerEnd_, 12);
        if (!m) return DibStatus::kShort;
        headerEnd_ += 12;
      }
      for (int i = 0; i < 3; ++i) masks[i] = get32(m + 4 * i);
    } else if (bpp_ == 16) {
      masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else {
      masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
    }
    if (!red_.set(masks[0]) || !green_.set(masks[1]) || !blue_.set(masks[2]))
      return DibStatus::kInvalid;
    // Channels may not share bits; this and the contiguity test in Channel::set() are separate
    // checks.
    if ((masks[0] & masks[1]) || (masks[0] & masks[2]) || (masks[1] & masks[2]))
      return DibStatus::kInvalid;
    // A 16-bit pixel has no upper half, so a mask reaching into it could never match anything.
    if (bpp_ == 16 && ((masks[0] | masks[1] | masks[2]) >> 16) != 0) return DibStatus::kInvalid;
  }
  return DibStatus::kOk;
}

// The colour table follows the headers. It may hold fewer entries than the
// depth allows (the rest must then go unused) or more (the extra ones are
// ignored); entries that would reach into the pixels are not part of it.
DibStatus Decoder::readPalette() {
  const std::uint64_t entrySize = core_ ? 3 : 4;
  const std::uint64_t full = std::uint64_t{1} << bpp_;
  const std::uint64_t declared = (core_ || clrUsed_ == 0) ? full : clrUsed_;
  const std::uint64_t start = headerEnd_;
  // A count given in the header must be backed by the file. Without one (core
  // headers never give one) the table simply ends where the pixels begin.
  if (!core_ && clrUsed_ != 0 && start + declared * entrySize > in_.size())
    return DibStatus::kInvalid;
  // The smallest bound wins. For a 4-bit image with clrUsed_ = 0, a table starting at 54 and
  // pixels at 94, the depth allows 16 entries but only (94 - 54) / 4 = 10 fit, so count is 10. The
  // subtraction is guarded because both sides are unsigned.
  std::uint64_t count = std::min(declared, full);
  if (offBits_ >= start)
    count = std::min(count, (offBits_ - start) / entrySize);
  else
    count = 0;
  count = std::min(count, (in_.size() - start) / entrySize);
  palette_.count = static_cast<unsigned>(count);
  if (count == 0) return DibStatus::kOk;
  const std::uint8_t* p = in_.view(start, static_cast<std::size_t>(count * entrySize));
  if (!p) return DibStatus::kShort;
  // Entries are stored blue, green, red, the order of the output pixels; a fourth byte is skipped.
  for (unsigned i = 0; i < count; ++i, p += entrySize) std::memcpy(palette_.bgr[i], p, 3);
  return DibStatus::kOk;
}

// Sets the image's geometry and buffer together. On failure the whole image is reset, so no
// dimensions are left without pixels.
bool Decoder::allocate() {
  out_.width = width_;
  out_.height = height_;
  out_.stride = DibStride24(width_);
  out_.pixels = AllocatePixels(out_.stride * static_cast<std::size_t>(height_));
  if (!out_.pixels) {
    out_ = DibImage{};
    return false;
  }
  return true;
}

// Converts one file row to 24-bit pixels. |maxIndex| gathers the highest palette index over all
// rows, which lets the caller check once at the end instead of at every pixel; until then an index
// without an entry simply reads a zeroed one.
void Decoder::convertRow(const std::uint8_t* src, std::uint8_t* dst, unsigned& maxIndex) const {
  const int w = width_;
  auto putIndex = [&](unsigned index, std::uint8_t* d) {
    maxIndex = std::max(maxIndex, index);
    std::memcpy(d, palette_.bgr[index & 0xFF], 3);
  };
  switch (bpp_) {
    case 1:
      // The leftmost pixel is the highest bit. For x = 10 this takes byte 1 and shifts it by 7 - 2
      // = 5.
      for (int x = 0; x < w; ++x, dst += 3) putIndex((src[x >> 3] >> (7 - (x & 7))) & 1, dst);
      break;
    case 4:
      for (int x = 0; x < w; ++x, dst += 3)
        putIndex((x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4), dst);
      break;
    case 8:
      for (int x = 0; x < w; ++x, dst += 3) putIndex(src[x], dst);
      break;
    case 16:
      for (int x = 0; x < w; ++x, src += 2, dst += 3) {
        const std::uint32_t v = get16(src);
        dst[0] = blue_(v), dst[1] = green_(v), dst[2] = red_(v);
      }
      break;
    case 24:
      std::memcpy(dst, src, static_cast<std::size_t>(w) * 3);
      dst += static_cast<std::size_t>(w) * 3;
      break;
    case 32:
      // With these masks the first three bytes of the little-endian pixel are already blue, green
      // and red, so the fourth is dropped and no scaling is needed.
      if (red_.mask() == 0xFF0000 && green_.mask() == 0xFF00 && blue_.mask() == 0xFF) {
        for (int x = 0; x < w; ++x, src += 4, dst += 3) std::memcpy(dst, src, 3);
      } else {
        for (int x = 0; x < w; ++x, src += 4, dst += 3) {
          const std::uint32_t v = get32(src);
          dst[0] = blue_(v), dst[1] = green_(v), dst[2] = red_(v);
        }
      }
      break;
  }
  // Row padding: keep it defined.
  const std::size_t pad = out_.stride - static_cast<std::size_t>(w) * 3;
  // Each case above leaves |dst| just past the last pixel, which is where the padding starts.
  std::memset(dst, 0, pad);
}

DibStatus Decoder::decodeUncompressed() {
  // Rows are padded to whole 32-bit units: 10 pixels of 4 bits make 40 bits, and (40 + 31) / 32 =
  // 2 units, or 8 bytes.
  const std::uint64_t srcStride = ((static_cast<std::uint64_t>(width_) * bpp_ + 31) / 32) * 4;
  const std::uint64_t need = srcStride * static_cast<std::uint64_t>(height_);
  // Comes before allocate(), so a short file with large dimensions costs no pixel buffer.
  if (offBits_ + need > in_.size()) return DibStatus::kShort;
  if (!allocate()) return DibStatus::kTooLarge;
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(out_.stride);
  std::uint8_t* const top = out_.pixels.get();
  // File rows normally run from the bottom up, so they are written starting at the last output row
  // with a negative step.
  std::uint8_t* const bottom = top + (height_ - 1) * stride;

  if (bpp_ == 24) {
    // The file's rows have the same padding as ours: read them in place.
    const bool ok = topDown_ ? in_.copyBlocks(offBits_, out_.stride, top, stride, height_)
                             : in_.copyBlocks(offBits_, out_.stride, bottom, -stride, height_);
    if (!ok) {
      out_ = DibImage{};
      return DibStatus::kShort;
    }
    return DibStatus::kOk;
  }

  const std::uint8_t* src = in_.view(offBits_, static_cast<std::size_t>(need));
  if (!src) {
    out_ = DibImage{};
    return DibStatus::kShort;
  }
  unsigned maxIndex = 0;
  std::uint8_t* dst = topDown_ ? top : bottom;
  const std::ptrdiff_t step = topDown_ ? stride : -stride;
  for (int y = 0; y < height_; ++y, src += srcStride, dst += step) convertRow(src, dst, maxIndex);
  // With 10 entries loaded, index 9 passes and index 10 discards the image.
  if (bpp_ <= 8 && maxIndex >= palette_.count) {
    out_ = DibImage{};
    return DibStatus::kInvalid;
  }
  return DibStatus::kOk;
}

// Run-length pixels, rows bottom-up. Pixels that the stream skips stay black.
// Runs, literals and moves must stay inside the image.
DibStatus Decoder::decodeRle() {
  const std::uint64_t size = in_.size();
  if (offBits_ > size) return DibStatus::kShort;
  // run() has already made sure that offBits_ + sizeImage_ lies within the input, so both choices
  // stay in range.
  const std::uint64_t n = sizeImage_ ? sizeImage_ : size - offBits_;
  const std::uint8_t* p = in_.view(offBits_, static_cast<std::size_t>(n));
  if (!p) return DibStatus::kShort;
  const std::uint8_t* const end = p + n;
  if (!allocate()) return DibStatus::kTooLarge;

  const bool four = compression_ == kRle4;
  const int w = width_, h = height_;
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(out_.stride);
  int x = 0, y = 0;
  auto fail = [&] {
    out_ = DibImage{};
    return DibStatus::kInvalid;
  };
  // y counts from the bottom, so with h = 5 row 0 is output row 4. Valid only while y < h, which
  // callers test first.
  auto row = [&] { return out_.pixels.get() + (h - 1 - y) * stride; };
  auto put = [&](std::uint8_t* d, unsigned index) {
    if (index >= palette_.count) return false;
    std::memcpy(d, palette_.bgr[index], 3);
    return true;
  };

  // Running out of data on a pair boundary ends the image just as an end-of-bitmap code does; a
  // lone leftover byte is an error.
  while (p < end) {
    if (end - p < 2) return fail();
    const unsigned a = p[0], b = p[1];
    p += 2;
    if (a > 0) {  // a run of |a| pixels
      // x may equal w after a full row, but then only a move or line end can follow: runs do not
      // wrap to the next row.
      if (y >= h || x + static_cast<int>(a) > w) return fail();
      std::uint8_t* d = row() + x * 3;
      for (unsigned i = 0; i < a; ++i, d += 3) {
        // A 4-bit run alternates two colours, high half first: a = 5 with b = 0x12 gives indices
        // 1, 2, 1, 2, 1.
        const unsigned index = four ? ((i & 1) ? (b & 0x0F) : (b >> 4)) : b;
        if (!put(d, index)) return fail();
      }
      x += static_cast<int>(a);
    } else if (b == 0) {  // end of line
      if (y >= h) return fail();
      x = 0;
      // y may reach h here, since a line end can follow the last row; pixels after that are
      // refused by the y >= h tests.
      ++y;
    } else if (b == 1) {  // end of bitmap
      break;
    } else if (b == 2) {  // move right and up
      if (end - p < 2) return fail();
      x += p[0];
      y += p[1];
      p += 2;
      // Standing exactly on the right or upper edge is allowed, because nothing is written until a
      // later run or literal checks its own room.
      if (x > w || y > h) return fail();
    } else {  // |b| literal pixels, padded to a 16-bit boundary
      // Five 4-bit pixels fill 3 bytes and are padded to 4; three 8-bit pixels are padded from 3
      // to 4 as well.
      const std::ptrdiff_t bytes = four ? (((b + 1) / 2 + 1) & ~1u) : ((b + 1) & ~1u);
      if (end - p < bytes) return fail();
      if (y >= h || x + static_cast<int>(b) > w) return fail();
      std::uint8_t* d = row() + x * 3;
      for (unsigned i = 0; i < b; ++i, d += 3) {
        const unsigned index = four ? ((i & 1) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4)) : p[i];
        if (!put(d, index)) return fail();
      }
      x += static_cast<int>(b);
      p += bytes;
    }
  }
  return DibStatus::kOk;
}

// Shared by both entry points. |out| is cleared first and again on any failure, so a caller never
// sees a partial image. Running out of memory in a view or table is reported as kTooLarge and does
// not escape as an exception.
DibStatus Decode(Input& in, DibImage& out, const DibLimits& limits) {
  out = DibImage{};
  try {
    Decoder decoder(in, out, limits);
    const DibStatus s = decoder.run();
    if (s != DibStatus::kOk) out = DibImage{};
    return s;
  } catch (const std::bad_alloc&) {
    out = DibImage{};
    return DibStatus::kTooLarge;
  }
}

}  // namespace

// |data| is only read during the call. It may be null when |size| is 0, since run() returns before
// touching it.
DibStatus DecodeDib(const std::uint8_t* data, std::size_t size, DibImage& out,
                    const DibLimits& limits) {
  MemoryInput in(data, size);
  return Decode(in, out, limits);
}

// The size is taken once, and offsets count from the start of the file whatever the descriptor's
// current position. The descriptor stays open for the caller.
DibStatus DecodeDibFile(int fd, DibImage& out, const DibLimits& limits) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) {
    out = DibImage{};
    return DibStatus::kShort;
  }
  FileInput in(fd, static_cast<std::uint64_t>(st.st_size));
  return Decode(in, out, limits);
}

}  // namespace sys
