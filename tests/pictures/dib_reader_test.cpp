/*
 * Feeds hand-built bitmap files to sys::DecodeDib and sys::DecodeDibFile and checks the status,
 * size and colours that come back. A case fills in a Bmp, whose bytes() lays out the file, wrong
 * fields included; decode() runs the reader on those bytes, and colours() turns the result into
 * 0xRRGGBB values, top row first, for comparison with a list worked out by hand. The first tests
 * cover accepted headers, depths, row orders and run-length streams, the middle ones cover
 * refusals, and the last ones cover the pixel limit and reading through a descriptor.
 */
#include "dib_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sys::DibStatus;

// A bitmap file put together field by field, so each case can bend one field.
struct Bmp {
  std::uint32_t headerSize = 40;
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: rows stored top-down
  std::uint16_t planes = 1;
  std::uint16_t bpp = 24;
  std::uint32_t compression = 0;
  std::uint32_t sizeImage = 0;
  std::int32_t xppm = 2835;
  std::int32_t yppm = 2835;
  // Written as it stands and not derived from palette, so a case has to set the count and the
  // table separately.
  std::uint32_t clrUsed = 0;
  std::vector<std::uint32_t> palette;  // 0xRRGGBB
  std::vector<std::uint32_t> masks;    // red, green, blue
  std::uint32_t gap = 0;               // unused bytes between the table and the pixels
  Bytes bits;                          // the pixel block as stored
  std::int64_t fileSizeField = -1;     // -1: the real size
  std::int64_t offBitsField = -1;      // -1: where the pixels really start

  // Starts with 14 zero bytes and fills in the signature, the file size at offset 2 and the pixel
  // offset at offset 10 last, since both numbers are known only once the rest is laid out. The
  // order is header, masks, palette, gap, pixels, with numbers little-endian. Nothing is checked,
  // so contradictory fields reach the decoder unchanged.
  Bytes bytes() const {
    Bytes out(14, 0);
    auto put16 = [&](std::uint32_t v) {
      out.push_back(static_cast<std::uint8_t>(v));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto put32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put32(headerSize);
    // The 12-byte header holds 16-bit sizes and has no place for compression, image size or colour
    // count, so those members have no effect here.
    if (headerSize == 12) {
      put16(static_cast<std::uint32_t>(width));
      put16(static_cast<std::uint32_t>(height));
      put16(planes);
      put16(bpp);
    } else {
      put32(static_cast<std::uint32_t>(width));
      put32(static_cast<std::uint32_t>(height));
      put16(planes);
      put16(bpp);
      put32(compression);
      put32(sizeImage);
      put32(static_cast<std::uint32_t>(xppm));
      put32(static_cast<std::uint32_t>(yppm));
      put32(clrUsed);
      put32(0);
      // Longer headers hold the three masks themselves, at header bytes 40 to 51, and are
      // zero-filled up to their size; after a 40-byte header the masks follow it. A headerSize of
      // 16 still writes 40 bytes of fields.
      if (headerSize > 40) {
        for (std::size_t i = 0; i < 3; ++i) put32(i < masks.size() ? masks[i] : 0);
        out.resize(14 + headerSize, 0);
      } else {
        for (std::uint32_t m : masks) put32(m);
      }
    }
    for (std::uint32_t c : palette) {
      out.push_back(static_cast<std::uint8_t>(c));
      out.push_back(static_cast<std::uint8_t>(c >> 8));
      out.push_back(static_cast<std::uint8_t>(c >> 16));
      if (headerSize != 12) out.push_back(0);
    }
    // The filler is not zero, so a reader that took it for pixels would give wrong colours or an
    // index outside a small table.
    out.insert(out.end(), gap, 0xEE);
    const std::size_t off = out.size();
    out.insert(out.end(), bits.begin(), bits.end());
    out[0] = 'B';
    out[1] = 'M';
    const auto fileSize =
        static_cast<std::uint32_t>(fileSizeField < 0 ? out.size() : fileSizeField);
    const auto offBits = static_cast<std::uint32_t>(offBitsField < 0 ? off : offBitsField);
    for (int i = 0; i < 4; ++i) {
      out[2 + i] = static_cast<std::uint8_t>(fileSize >> (8 * i));
      out[10 + i] = static_cast<std::uint8_t>(offBits >> (8 * i));
    }
    return out;
  }
};

// Rows as stored, each padded to 4 bytes.
Bytes rows(std::initializer_list<Bytes> list) {
  Bytes out;
  for (const Bytes& r : list) {
    out.insert(out.end(), r.begin(), r.end());
    // Rounding the running total pads the row just added, because the earlier rows left it at a
    // multiple of 4: 9 bytes become 12, then 12 + 9 = 21 become 24.
    out.resize((out.size() + 3) & ~std::size_t{3}, 0);
  }
  return out;
}

Bytes le16(std::initializer_list<std::uint16_t> values) {
  Bytes out;
  for (auto v : values) out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  return out;
}
Bytes le32(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (auto v : values)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

// The decoded pixels as 0xRRGGBB, top row first.
std::vector<std::uint32_t> colours(const sys::DibImage& image) {
  std::vector<std::uint32_t> out;
  for (int y = 0; y < image.height; ++y) {
    // Going by stride steps over the row padding: a 3-pixel row uses 9 of its 12 bytes. Pixels lie
    // as blue, green, red, so p[2] goes into the top byte of the colour.
    const std::uint8_t* p = image.pixels.get() + image.stride * static_cast<std::size_t>(y);
    for (int x = 0; x < image.width; ++x, p += 3)
      out.push_back(std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
  }
  return out;
}

DibStatus decode(const Bytes& file, sys::DibImage& image, const sys::DibLimits& limits = {}) {
  return sys::DecodeDib(file.data(), file.size(), image, limits);
}

constexpr std::uint32_t R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, W = 0xFFFFFF, K = 0;

TEST(DibReader, EveryHeaderFormGivesTheSamePicture) {
  // 3 x 2: top row red, green, blue; bottom row blue, white, red.
  const std::vector<std::uint32_t> want = {R, G, B, B, W, R};
  for (std::uint32_t headerSize : {12u, 40u, 52u, 56u, 108u, 124u}) {
    Bmp paletted;
    paletted.headerSize = headerSize;
    paletted.width = 3;
    paletted.height = 2;
    paletted.bpp = 8;
    paletted.palette = {R, G, B, W};
    // The 12-byte header does not store this count; there the end of the table has to come from
    // the pixel offset, 14 + 12 + 4 * 3 = 38.
    paletted.clrUsed = 4;
    paletted.bits = rows({{2, 3, 0}, {0, 1, 2}});

    Bmp truecolour = paletted;
    truecolour.bpp = 24;
    truecolour.palette.clear();
    truecolour.clrUsed = 0;
    truecolour.bits =
        rows({{0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF}, {0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0}});
    for (const Bmp* bmp : {&paletted, &truecolour}) {
      sys::DibImage image;
      ASSERT_EQ(decode(bmp->bytes(), image), DibStatus::kOk) << headerSize << " " << bmp->bpp;
      EXPECT_EQ(image.width, 3);
      EXPECT_EQ(image.height, 2);
      EXPECT_EQ(image.stride, 12u);
      EXPECT_EQ(colours(image), want) << "header " << headerSize << ", " << bmp->bpp << " bits";
    }
  }
}

// The expected colours are worked out from the packed bits. In the 1-bit case 0xB0 is 1011, so the
// top row takes entries 1, 0, 1, 1, highest bit first. Narrow channels are stretched to 0 to 255:
// 0x4210 holds 16 in each 5-bit field, and 16 of 31 becomes 0x84, while the 6-bit green of 0x8410
// is 32 of 63 and becomes 0x82. With 10 bits, 512 of 1023 becomes 0x80. Such middle values reveal
// a wrong scaling that zero and full channels would hide.
TEST(DibReader, EveryDepthKeepsEachPixelsColour) {
  struct Case {
    const char* name;
    std::uint16_t bpp;
    std::uint32_t compression;
    std::vector<std::uint32_t> palette;
    std::vector<std::uint32_t> masks;
    Bytes bits;                       // bottom row first
    std::vector<std::uint32_t> want;  // top row first
  } cases[] = {
      {"1 bit",
       1,
       0,
       {0x102030, 0xA0B0C0},
       {},
       rows({{0x40}, {0xB0}}),
       {0xA0B0C0, 0x102030, 0xA0B0C0, 0xA0B0C0, 0x102030, 0xA0B0C0, 0x102030, 0x102030}},
      {"4 bits",
       4,
       0,
       {K, R, G, B, W},
       {},
       rows({{0x01, 0x23}, {0x43, 0x21}}),
       {W, B, G, R, K, R, G, B}},
      {"16 bits 5-5-5, top bit ignored",
       16,
       0,
       {},
       {},
       rows({le16({0x4210, 0x0000, 0x7FFF, 0xFFFF}), le16({0x7C00, 0x03E0, 0x001F, 0x801F})}),
       {R, G, B, B, 0x848484, K, W, W}},
      {"16 bits 5-6-5",
       16,
       3,
       {},
       {0xF800, 0x07E0, 0x001F},
       rows({le16({0x8410, 0, 0xFFFF, 0}), le16({0xF800, 0x07E0, 0x001F, 0})}),
       {R, G, B, K, 0x848284, K, W, K}},
      {"24 bits",
       24,
       0,
       {},
       {},
       rows({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
             {0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0}}),
       {R, G, B, K, 0x030201, 0x060504, 0x090807, 0x0C0B0A}},
      {"32 bits, unused byte ignored",
       32,
       0,
       {},
       {},
       rows({le32({0xAA000000, 0x55FFFFFF, 0, 0}), le32({0x12FF0000, 0x3400FF00, 0x560000FF, 0})}),
       {R, G, B, K, K, W, K, K}},
      {"32 bits, channels in an unusual order",
       32,
       3,
       {},
       {0x000000FF, 0xFF000000, 0x00FF0000},
       rows({le32({0x00000000, 0xFFFFFFFF, 0, 0}), le32({0x000000FF, 0xFF000000, 0x00FF0000, 0})}),
       {R, G, B, K, K, W, K, K}},
      {"32 bits, 10 bits a channel",
       32,
       3,
       {},
       {0x3FF00000, 0x000FFC00, 0x000003FF},
       rows({le32({0x20080200, 0, 0, 0}), le32({0x3FF00000, 0x000FFC00, 0x000003FF, 0})}),
       {R, G, B, K, 0x808080, K, K, K}},
  };
  for (const Case& c : cases) {
    Bmp bmp;
    bmp.width = 4;
    bmp.height = 2;
    bmp.bpp = c.bpp;
    bmp.compression = c.compression;
    bmp.palette = c.palette;
    bmp.clrUsed = static_cast<std::uint32_t>(c.palette.size());
    bmp.masks = c.masks;
    bmp.bits = c.bits;
    sys::DibImage image;
    ASSERT_EQ(decode(bmp.bytes(), image), DibStatus::kOk) << c.name;
    EXPECT_EQ(colours(image), c.want) << c.name;
  }
}

TEST(DibReader, RowOrderPaletteSizeAndPixelOffset) {
  Bmp base;
  base.width = 2;
  base.height = 2;
  base.bpp = 8;
  base.palette = {R, G, B, W};
  base.clrUsed = 4;
  base.bits = rows({{0, 1}, {2, 3}});
  // The second stored row, indices 2 and 3, is the top of the picture, so blue and white come
  // first.
  const std::vector<std::uint32_t> bottomUp = {B, W, R, G};

  struct Case {
    const char* name;
    Bmp bmp;
    std::vector<std::uint32_t> want;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", base, bottomUp});
  Bmp topDown = base;
  topDown.height = -2;
  cases.push_back({"top-down rows", topDown, {R, G, B, W}});
  Bmp gap = base;
  gap.gap = 37;
  cases.push_back({"unused bytes before the pixels", gap, bottomUp});
  Bmp longer = base;
  // An 8-bit index reaches entry 255 at most, so the last 44 of the 300 entries can never be used,
  // yet a table that long must be accepted.
  for (std::uint32_t i = 4; i < 300; ++i) longer.palette.push_back(0x010101 * (i & 0xFF));
  longer.clrUsed = 300;
  cases.push_back({"300 colours for 8 bits", longer, bottomUp});
  Bmp full = base;
  full.palette.resize(256, 0x123456);
  full.clrUsed = 0;  // 0 means the full 256
  cases.push_back({"count 0, full table", full, bottomUp});
  Bmp core = base;
  core.headerSize = 12;  // no count: the table ends where the pixels start
  cases.push_back({"core header, 4 of 256 entries", core, bottomUp});

  for (const Case& c : cases) {
    sys::DibImage image;
    ASSERT_EQ(decode(c.bmp.bytes(), image), DibStatus::kOk) << c.name;
    EXPECT_EQ(colours(image), c.want) << c.name;
  }
}

TEST(DibReader, RunLengthPixelsWithMovesLeaveSkippedPixelsBlack) {
  // Entry 0 is dark grey, not black, so a skipped pixel, which must be 0, can be told from one
  // painted with index 0.
  const std::vector<std::uint32_t> palette = {0x111111, 0x220000, 0x003300, 0x000044};
  const std::uint32_t c1 = palette[1], c2 = palette[2], c3 = palette[3];
  // In the first stream, 3 1 paints three pixels, 0 0 ends the row, 0 3 announces three literal
  // indices plus a zero byte that keeps the length even, and 0 2 1 1 moves from column 3 of row 1
  // to column 4 of row 2. Column 4 equals the width and is still accepted, as no pixel is painted
  // there. In the RLE4 stream, 5 0x12 alternates the two halves of the byte: 1, 2, 1, 2, 1.
  struct Case {
    const char* name;
    std::uint16_t bpp;
    std::uint32_t compression;
    int width, height;
    Bytes stream;
    std::vector<std::uint32_t> want;
  } cases[] = {
      // Bottom row: a run of three; next row: three literal pixels, then a
      // move one right and one up, which skips the rest of the image.
      {"RLE8",
       8,
       1,
       4,
       3,
       {3, 1, 0, 0, 0, 3, 2, 3, 1, 0, 0, 2, 1, 1, 0, 1},
       {K, K, K, K, c2, c3, c1, K, c1, c1, c1, K}},
      // A run alternating two indices, then three literal pixels in two bytes.
      {"RLE4",
       4,
       2,
       5,
       2,
       {5, 0x12, 0, 0, 0, 3, 0x31, 0x20, 0, 1},
       {c3, c1, c2, K, K, c1, c2, c1, c2, c1}},
      {"RLE8 without an end marker", 8, 1, 2, 1, {2, 3}, {c3, c3}},
  };
  for (const Case& c : cases) {
    Bmp bmp;
    bmp.width = c.width;
    bmp.height = c.height;
    bmp.bpp = c.bpp;
    bmp.compression = c.compression;
    bmp.palette = palette;
    bmp.clrUsed = 4;
    bmp.bits = c.stream;
    bmp.sizeImage = static_cast<std::uint32_t>(c.stream.size());
    sys::DibImage image;
    ASSERT_EQ(decode(bmp.bytes(), image), DibStatus::kOk) << c.name;
    EXPECT_EQ(colours(image), c.want) << c.name;
  }
}

TEST(DibReader, RunLengthStreamsThatLeaveTheImageAreRefused) {
  // The image is 4 x 2. A run of 5 overshoots the row; 0 2 5 0 moves to column 5, one beyond the
  // column 4 that the test above accepts; 0 2 0 3 goes to row 3; and two row ends lead to row 2,
  // where 1 1 would paint above the last row. Index 9 is outside a table of two.
  struct Case {
    const char* name;
    std::uint32_t compression;
    Bytes stream;
  } cases[] = {
      {"run past the row end", 1, {5, 1, 0, 1}},
      {"literal past the row end", 1, {0, 5, 1, 1, 1, 1, 1, 0, 0, 1}},
      {"RLE4 run past the row end", 2, {5, 0x11, 0, 1}},
      {"move past the right edge", 1, {0, 2, 5, 0, 0, 1}},
      {"move past the top", 1, {0, 2, 0, 3, 0, 1}},
      {"pixels after the last row", 1, {0, 0, 0, 0, 1, 1, 0, 1}},
      {"literal cut short by the end of the data", 1, {0, 4, 1, 1}},
      {"index outside the colour table", 1, {1, 9, 0, 1}},
      {"a lone trailing byte", 1, {1, 1, 0}},
  };
  for (const Case& c : cases) {
    Bmp bmp;
    bmp.width = 4;
    bmp.height = 2;
    bmp.bpp = c.compression == 1 ? 8 : 4;
    bmp.compression = c.compression;
    bmp.palette = {R, G};
    bmp.clrUsed = 2;
    bmp.bits = c.stream;
    bmp.sizeImage = static_cast<std::uint32_t>(c.stream.size());
    sys::DibImage image;
    EXPECT_EQ(decode(bmp.bytes(), image), DibStatus::kInvalid) << c.name;
    // A refusal must not hand back a half-decoded image, even when the stream, like 1 1 0, begins
    // with a valid run.
    EXPECT_EQ(image.pixels, nullptr) << c.name;
  }
}

TEST(DibReader, BrokenFilesAreRefusedWithTheirReason) {
  Bmp good;
  good.width = 2;
  good.height = 2;
  good.bits = rows({{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}});
  const Bytes goodBytes = good.bytes();

  struct Case {
    const char* name;
    Bytes file;
    DibStatus want;
  };
  std::vector<Case> cases;
  // Changes a copy of the good picture before bytes() runs, so the file size and pixel offset
  // fields agree with the change unless the case overrides them, and the refusal comes from what
  // was edited.
  auto edit = [&](const char* name, DibStatus want, auto change) {
    Bmp bmp = good;
    change(bmp);
    cases.push_back({name, bmp.bytes(), want});
  };
  cases.push_back(
      {"13 bytes", Bytes(goodBytes.begin(), goodBytes.begin() + 13), DibStatus::kShort});
  cases.push_back(
      {"header cut short", Bytes(goodBytes.begin(), goodBytes.begin() + 30), DibStatus::kShort});
  cases.push_back(
      {"pixels cut short", Bytes(goodBytes.begin(), goodBytes.end() - 1), DibStatus::kShort});
  Bytes signature = goodBytes;
  signature[1] = 'A';
  cases.push_back({"signature BA", signature, DibStatus::kInvalid});
  edit("2 planes", DibStatus::kInvalid, [](Bmp& b) { b.planes = 2; });
  edit("header of 64 bytes", DibStatus::kInvalid, [](Bmp& b) { b.headerSize = 64; });
  edit("header of 16 bytes", DibStatus::kInvalid, [](Bmp& b) { b.headerSize = 16; });
  edit("2 bits per pixel", DibStatus::kInvalid, [](Bmp& b) { b.bpp = 2; });
  edit("64 bits per pixel", DibStatus::kInvalid, [](Bmp& b) { b.bpp = 64; });
  edit("core header with 32 bits", DibStatus::kInvalid, [](Bmp& b) {
    b.headerSize = 12;
    b.bpp = 32;
  });
  edit("embedded JPEG", DibStatus::kInvalid, [](Bmp& b) { b.compression = 4; });
  edit("embedded PNG", DibStatus::kInvalid, [](Bmp& b) { b.compression = 5; });
  edit("alpha bit fields", DibStatus::kInvalid, [](Bmp& b) { b.compression = 6; });
  edit("bit fields on 24 bits", DibStatus::kInvalid, [](Bmp& b) {
    b.compression = 3;
    b.masks = {R, G, B};
  });
  edit("RLE8 on 24 bits", DibStatus::kInvalid, [](Bmp& b) { b.compression = 1; });
  edit("RLE stored top-down", DibStatus::kInvalid, [](Bmp& b) {
    b.bpp = 8;
    b.compression = 1;
    b.height = -2;
    b.palette = {R};
    b.bits = {0, 1};
  });
  auto fields = [&](const char* name, std::vector<std::uint32_t> masks) {
    edit(name, DibStatus::kInvalid, [&](Bmp& b) {
      b.bpp = 32;
      b.compression = 3;
      b.masks = masks;
      b.bits.resize(16);
    });
  };
  fields("a channel without bits", {0xFF0000, 0xFF00, 0});
  // 0x1FF00 shares bit 16 with the red mask. In the next case 0xF0F000 overlaps nothing but has a
  // hole at bits 16 to 19.
  fields("overlapping channels", {0xFF0000, 0x1FF00, 0xFF});
  fields("a channel in two pieces", {0xF0F000, 0xF00, 0xFF});
  edit("16-bit mask beyond 16 bits", DibStatus::kInvalid, [](Bmp& b) {
    b.bpp = 16;
    b.compression = 3;
    b.masks = {0x7C00, 0x03E0, 0x1001F};
  });
  edit("negative width", DibStatus::kInvalid, [](Bmp& b) { b.width = -2; });
  edit("colour table beyond the file", DibStatus::kInvalid, [](Bmp& b) {
    b.bpp = 8;
    b.palette = {R, G};
    b.clrUsed = 0x12345678;
  });
  edit("pixels inside the headers", DibStatus::kInvalid, [](Bmp& b) { b.offBitsField = 40; });
  edit("pixels 2000 times wider than tall", DibStatus::kInvalid, [](Bmp& b) {
    b.xppm = 6000000;
    b.yppm = 3000;
  });
  edit("file size field beyond the file", DibStatus::kShort,
       [](Bmp& b) { b.fileSizeField = 0x7FFFFFFF; });
  edit("image size field beyond the file", DibStatus::kShort,
       [](Bmp& b) { b.sizeImage = 0x7FFFFFFF; });
  // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits, so the product needs a wider type. The 16
  // pixel bytes are also far too few, and expecting kTooLarge here means that the limit is judged
  // before the length.
  edit("65536 x 65536 pixels", DibStatus::kTooLarge, [](Bmp& b) {
    b.width = 65536;
    b.height = 65536;
  });

  for (const Case& c : cases) {
    sys::DibImage image;
    EXPECT_EQ(decode(c.file, image), c.want) << c.name;
    EXPECT_EQ(image.pixels, nullptr) << c.name;
    EXPECT_EQ(image.width, 0) << c.name;
  }
}

TEST(DibReader, EmptyFileGivesAnEmptyImage) {
  sys::DibImage image;
  // No bytes at all count as a valid empty picture, unlike the 13-byte file above, which is
  // kShort.
  EXPECT_EQ(decode({}, image), DibStatus::kOk);
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(image.height, 0);
}

TEST(DibReader, PixelLimitIsCheckedBeforeAnyPixelIsRead) {
  Bmp bmp;
  bmp.bpp = 8;
  bmp.compression = 1;  // RLE: a tiny stream could describe a huge black canvas
  bmp.palette = {R};
  bmp.bits = {0, 1};
  const sys::DibLimits limits{1000};
  // The limit is inclusive: 10 x 100 is exactly 1000 and passes, while 1010 does not. 1001 x 0 has
  // no pixels and is still refused, so a zero height does not excuse a width beyond the limit.
  for (auto [w, h, want] : {std::tuple{10, 100, DibStatus::kOk},
                            {10, 101, DibStatus::kTooLarge},
                            {1001, 0, DibStatus::kTooLarge}}) {
    bmp.width = w;
    bmp.height = h;
    sys::DibImage image;
    EXPECT_EQ(decode(bmp.bytes(), image, limits), want) << w << " x " << h;
  }
}

// Files are read in place, row by row in as few reads as possible; the result
// must match the decoding of the same bytes in memory.
TEST(DibReader, FileAndMemoryGiveTheSamePicture) {
  testing_support::TempDir dir;
  Bmp tall;  // more rows than one scattered read takes
  tall.width = 3;
  tall.height = 2500;
  // Here y counts stored rows, not rows from the top. The three padding bytes of a row are filled
  // as well, so they would show if they were taken for pixels.
  for (int y = 0; y < tall.height; ++y)
    for (int i = 0; i < 12; ++i) tall.bits.push_back(static_cast<std::uint8_t>(y * 7 + i));
  Bmp tallTopDown = tall;
  tallTopDown.height = -tall.height;
  Bmp paletted;
  paletted.width = 5;
  paletted.height = 3;
  paletted.bpp = 4;
  paletted.palette = {R, G, B};
  // The colour count stays 0 although just three entries stand before the pixels; these 3 bytes
  // are too few for a fourth.
  paletted.gap = 3;
  paletted.bits = rows({{0x01, 0x20, 0x10}, {0x22, 0x11, 0x00}, {0x12, 0x01, 0x20}});

  for (const Bmp* bmp : {&tall, &tallTopDown, &paletted}) {
    const Bytes file = bmp->bytes();
    const std::string path = dir.file("x.bmp");
    testing_support::WriteBytes(path, file);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    sys::DibImage fromFile, fromMemory;
    // EXPECT rather than ASSERT, so that a failure still reaches the close below; the descriptor
    // remains the caller's to close.
    EXPECT_EQ(sys::DecodeDibFile(fd, fromFile), DibStatus::kOk);
    ::close(fd);
    ASSERT_EQ(decode(file, fromMemory), DibStatus::kOk);
    EXPECT_EQ(colours(fromFile), colours(fromMemory));
  }

  // Row y from the top holds the bytes written for it.
  sys::DibImage image;
  ASSERT_EQ(decode(tall.bytes(), image), DibStatus::kOk);
  for (int y : {0, 1, 1023, 1024, 1025, 2047, 2048, 2499}) {
    // For y = 0 the stored row is 2499, and 2499 * 7 = 17493 leaves 85 in a byte. The byte
    // compared is the blue of the row's first pixel.
    const int stored = tall.height - 1 - y;
    EXPECT_EQ(image.pixels[image.stride * static_cast<std::size_t>(y)],
              static_cast<std::uint8_t>(stored * 7))
        << y;
  }
}

}  // namespace
