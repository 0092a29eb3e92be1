/*
 * Checks the BMP reader by building files in memory, reading them and comparing the resulting
 * PackedBitmap with a known picture. A Picture says what a viewer should see and a Layout how it
 * is stored; encodeBmp turns the two into bytes, read passes them to readBitmapFile, and
 * expectPicture compares sizes, colours and pixels through colourAt and pixelAt. Further tests
 * start from hand-written bytes, or overwrite fields, cut files short or damage them at random,
 * and expect either an empty result or a well-formed bitmap. The pictures come from a seeded
 * generator, so a failure repeats on the next run. The last tests go through real files in a
 * temporary directory.
 */
#include "media/bitmap_reader.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarno::media {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits, low byte first, and drops the rest. put32 relies on that: it passes the
// whole value for the low half and the shifted one for the high half.
void put16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void put32(Bytes& out, uint32_t v) {
  put16(out, v);
  put16(out, v >> 16);
}

// Overwrites a field of an encoded file in place, low byte first. There is no bounds check, so
// offset + 3 must lie inside the vector.
void set32(Bytes& out, std::size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[offset + i] = uint8_t(v >> (8 * i));
}

// A picture as a viewer sees it: rows from the top, colours as 0xRRGGBB.
struct Picture {
  // Both sides are positive here even for files stored top row first: the storage order belongs to
  // Layout, so one picture can be compared with either kind of file.
  int32_t width = 0;
  int32_t height = 0;
  int bits = 8;
  std::vector<uint32_t> colours;  // the file's colour table
  std::vector<uint32_t> pixels;   // top row first: indices, 0xRRGGBB for 24 bits, raw values for 16 and 32
};

// How encodeBmp stores a picture. The methods return the object itself so that calls can be
// chained on a temporary, as in Layout().header(12); the result has to be used or copied within
// the same expression. With headerSize 12, encodeBmp leaves out topDown's minus sign, the
// compression, the masks and coloursUsed, because the short header has no fields for them.
struct Layout {
  bool fileHeader = true;
  uint32_t headerSize = 40;
  bool topDown = false;
  uint32_t compression = 0;
  std::array<uint32_t, 3> masks{};
  std::optional<uint32_t> coloursUsed;  // default: the table's length, or 0 for a full table
  Bytes pixelData;                      // replaces the packed rows (run-length data)

  Layout& bare() {
    fileHeader = false;
    return *this;
  }
  Layout& header(uint32_t size) {
    headerSize = size;
    return *this;
  }
  Layout& flipped(bool on = true) {
    topDown = on;
    return *this;
  }
  // Sets the compression to 3 as well, since encodeBmp writes the masks for that value alone.
  Layout& withMasks(std::array<uint32_t, 3> channelMasks) {
    compression = 3;
    masks = channelMasks;
    return *this;
  }
  // The codes are written as they are, so they must be in file order, from the bottom row up.
  // Method 1 goes with 8-bit pictures and 2 with 4-bit ones.
  Layout& runLength(uint32_t method, Bytes codes) {
    compression = method;
    pixelData = std::move(codes);
    return *this;
  }
};

// Writes BMP files from the format's description, independently of the reader. Row padding, the
// reserved byte of colour entries and the unused tail of long headers are filled with junk, which the
// reader must not take for data.
Bytes encodeBmp(const Picture& picture, const Layout& layout = {}) {
  Bytes pixels = layout.pixelData;
  // With ready pixel data the picture's own pixels are never looked at, which is why run-length
  // tests may pass a Picture whose pixel list is empty.
  if (pixels.empty()) {
    // Rows are rounded up to whole groups of 32 bits: 3 pixels of 24 bits are 72 bits, (72 + 31) /
    // 32 = 3 groups, so 12 bytes.
    const std::size_t stride = std::size_t((picture.width * picture.bits + 31) / 32 * 4);
    for (int32_t r = 0; r < picture.height; ++r) {
      // The file's first row is the picture's last unless the layout is top-down: with height 3, r
      // = 0 takes y = 2.
      const int32_t y = layout.topDown ? r : picture.height - 1 - r;
      Bytes row;
      uint32_t acc = 0;
      int accBits = 0;
      for (int32_t x = 0; x < picture.width; ++x) {
        const uint32_t v = picture.pixels[std::size_t(y * picture.width + x)];
        switch (picture.bits) {
          case 1:
          case 4:
            // The leftmost pixel ends up in the highest bits of the byte. Both 1 and 4 divide 8,
            // so the count hits 8 exactly and no pixel is split between bytes.
            acc = acc << picture.bits | v;
            accBits += picture.bits;
            if (accBits == 8) {
              row.push_back(uint8_t(acc));
              acc = 0;
              accBits = 0;
            }
            break;
          case 8: row.push_back(uint8_t(v)); break;
          case 16: put16(row, v); break;
          case 24:
            row.push_back(uint8_t(v));
            row.push_back(uint8_t(v >> 8));
            row.push_back(uint8_t(v >> 16));
            break;
          case 32: put32(row, v); break;
        }
      }
      // A partly filled last byte is moved up to the high bits. Five 4-bit pixels fill two bytes
      // and leave 4 bits, which are shifted left by 4.
      if (accBits > 0) row.push_back(uint8_t(acc << (8 - accBits)));
      row.resize(stride, 0xCC);
      pixels.insert(pixels.end(), row.begin(), row.end());
    }
  }

  Bytes info;
  // The 12-byte header has 16-bit sides and is followed by colours of three bytes, without the
  // reserved fourth.
  const bool old = layout.headerSize == 12;
  if (old) {
    put32(info, 12);
    put16(info, uint32_t(picture.width));
    put16(info, uint32_t(picture.height));
    put16(info, 1);
    put16(info, uint32_t(picture.bits));
  } else {
    // A complete table is announced as 0 colours, a shorter or longer one by its length: at 8
    // bits, 256 entries give 0 and 2 entries give 2. Above 8 bits the table is empty and the count
    // is 0 too.
    const uint32_t full = picture.bits <= 8 ? 1u << picture.bits : 0;
    put32(info, layout.headerSize);
    put32(info, uint32_t(picture.width));
    // A negative height marks top-down rows; the conversion to unsigned keeps its two's complement
    // bits, so -2 is stored as 0xFFFFFFFE.
    put32(info, uint32_t(layout.topDown ? -picture.height : picture.height));
    put16(info, 1);
    put16(info, uint32_t(picture.bits));
    put32(info, layout.compression);
    put32(info, uint32_t(pixels.size()));
    put32(info, 2835);  // 72 dpi
    put32(info, 3780);  // 96 dpi
    put32(info, layout.coloursUsed.value_or(picture.colours.size() == full ? 0 : uint32_t(picture.colours.size())));
    put32(info, 0);
    // The masks land at offset 40 of the header in both forms. After a 40-byte header they are
    // extra bytes, which makes 52 in all; in a longer header they are part of it, and the resize
    // below fills up what follows them.
    if (layout.compression == 3)
      for (uint32_t mask : layout.masks) put32(info, mask);
    if (layout.headerSize > 40) info.resize(layout.headerSize, 0xA5);
  }
  for (uint32_t colour : picture.colours) {
    info.push_back(uint8_t(colour));
    info.push_back(uint8_t(colour >> 8));
    info.push_back(uint8_t(colour >> 16));
    if (!old) info.push_back(0x77);
  }

  Bytes file;
  if (layout.fileHeader) {
    file = {'B', 'M'};
    put32(file, uint32_t(14 + info.size() + pixels.size()));
    put32(file, 0);
    // The pixel offset counts from the start of the file, so it includes the 14 bytes of the file
    // header: a full 8-bit table gives 14 + 40 + 1024 = 1078.
    put32(file, uint32_t(14 + info.size()));
  }
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

// Pixel (x, y) of the bitmap, y counted from the top.
uint32_t pixelAt(const PackedBitmap& bitmap, int32_t x, int32_t y) {
  const uint8_t* row = bitmap.pixels().data() + std::size_t(bitmap.height() - 1 - y) * std::size_t(bitmap.stride());
  switch (bitmap.bitsPerPixel()) {
    case 1: return row[x / 8] >> (7 - x % 8) & 1;
    case 4: return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
    case 8: return row[x];
    default: return uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
  }
}

// Also checks that the reserved byte is 0, while encodeBmp writes 0x77 there; a reader that copied
// four-byte entries unchanged would fail here.
uint32_t colourAt(const PackedBitmap& bitmap, uint32_t i) {
  const auto table = bitmap.colourTable();
  EXPECT_EQ(table[4 * i + 3], 0) << "entry " << i;
  return uint32_t(table[4 * i + 2]) << 16 | uint32_t(table[4 * i + 1]) << 8 | table[4 * i];
}

// Small deterministic noise for picture contents.
uint32_t noise(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Equal arguments give an equal picture, because the seed is a copy that advances only in here.
// Colours are drawn first, then pixels. At up to 8 bits the table is full, so each index names an
// entry that exists; otherwise values have 24 bits, which suits 24-bit pictures but would be cut
// by 16-bit ones.
Picture randomPicture(int32_t width, int32_t height, int bits, uint32_t seed) {
  Picture picture{width, height, bits, {}, {}};
  if (bits <= 8)
    for (uint32_t i = 0; i < (1u << bits); ++i) picture.colours.push_back(noise(seed) & 0xFFFFFF);
  const uint32_t range = bits <= 8 ? 1u << bits : 1u << 24;
  for (int32_t i = 0; i < width * height; ++i) picture.pixels.push_back(noise(seed) % range);
  return picture;
}

// A failed ASSERT leaves this function but not the test that called it, so a caller that goes on
// to use the bitmap has to check it again.
void expectPicture(const std::optional<PackedBitmap>& bitmap, const Picture& picture) {
  // Guards the test's own data: a pixel list of the wrong length would be read out of bounds in
  // the loop below.
  ASSERT_EQ(picture.pixels.size(), std::size_t(picture.width * picture.height));
  ASSERT_TRUE(bitmap);
  ASSERT_EQ(bitmap->width(), picture.width);
  ASSERT_EQ(bitmap->height(), picture.height);
  ASSERT_EQ(bitmap->bitsPerPixel(), picture.bits);
  // The reader is expected to supply a table of 2^bits entries however many the file stores; the
  // ones beyond the picture's own colours have to be black.
  ASSERT_EQ(bitmap->colourCount(), picture.bits <= 8 ? 1u << picture.bits : 0u);
  for (uint32_t i = 0; i < bitmap->colourCount(); ++i)
    EXPECT_EQ(colourAt(*bitmap, i), i < picture.colours.size() ? picture.colours[i] : 0) << "colour " << i;
  for (int32_t y = 0; y < picture.height; ++y)
    for (int32_t x = 0; x < picture.width; ++x)
      EXPECT_EQ(pixelAt(*bitmap, x, y), picture.pixels[std::size_t(y * picture.width + x)]) << "pixel " << x << "," << y;
}

// Callers pass temporaries and inspect the result after they are gone, so the bitmap must own its
// data and not point into the file's bytes.
std::optional<PackedBitmap> read(const Bytes& file) { return readBitmapFile(std::span<const uint8_t>(file)); }

TEST(PackedBitmapTest, HeaderDescribesTheBlock) {
  const auto bitmap = PackedBitmap::create(3, 2, 8, 256);
  ASSERT_TRUE(bitmap);
  const auto b = bitmap->bytes();
  // The block is one run of memory: 40 bytes of header, 256 colours of 4 bytes, then 2 rows of 4
  // bytes. That puts the pixels at 40 + 1024 = 1064.
  ASSERT_EQ(b.size(), 40u + 1024 + 2 * 4);
  const std::array<uint8_t, 40> header = {
      40, 0, 0, 0,   // size
      3,  0, 0, 0,   // width
      2,  0, 0, 0,   // height, bottom-up
      1,  0,         // planes
      8,  0,         // bits per pixel
      0,  0, 0, 0,   // no compression
      8,  0, 0, 0,   // image size: 2 rows of stride 4
      0,  0, 0, 0,   // resolutions
      0,  0, 0, 0,   //
      0,  1, 0, 0,   // colours used 256
      0,  1, 0, 0};  // colours important 256
  EXPECT_TRUE(std::equal(header.begin(), header.end(), b.begin()));
  EXPECT_EQ(bitmap->pixels().data() - b.data(), 1064);
  EXPECT_EQ(bitmap->pixels().size(), 8u);

  // Unpadded rows of 8, 72, 33 and 36 bits become 32, 96, 64 and 64 bits.
  EXPECT_EQ(PackedBitmap::strideFor(1, 8), 4);
  EXPECT_EQ(PackedBitmap::strideFor(3, 24), 12);
  EXPECT_EQ(PackedBitmap::strideFor(33, 1), 8);
  EXPECT_EQ(PackedBitmap::strideFor(9, 4), 8);
}

// Sides run from 1 to 16384, and 16384 squared at 8 bits is already 2^28 bytes before header and
// colours are added. Depths 16 and 32 are refused for the block although files may have them,
// since the reader turns those into 24 bits.
TEST(PackedBitmapTest, RefusesShapesOutsideTheLimits) {
  struct Case {
    int32_t width, height;
    int bits;
    uint32_t colours;
  };
  for (const Case& c : {Case{0, 1, 8, 256}, Case{1, 0, 8, 256}, Case{-1, 1, 8, 256}, Case{1, -1, 8, 256}, Case{16385, 1, 8, 256},
                        Case{1, 16385, 8, 256}, Case{4, 4, 16, 0}, Case{4, 4, 32, 0}, Case{4, 4, 2, 4}, Case{4, 4, 8, 257},
                        Case{16384, 16384, 8, 256}})  // one block of 256 MiB + 1064 bytes
    EXPECT_FALSE(PackedBitmap::create(c.width, c.height, c.bits, c.colours)) << c.width << "x" << c.height << "x" << c.bits;
  // The longest side is itself allowed: one row of 49152 bytes stays far below the limit on the
  // block.
  EXPECT_TRUE(PackedBitmap::create(16384, 1, 24, 0));
}

// Spelled out byte by byte once, so that the reader is not only checked against the test's own writer.
TEST(BitmapReaderTest, ReadsAHandWritten24BitFile) {
  const Bytes file = {
      'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header: size, reserved, pixels at 54
      40,  0,   0,  0,                                 // header size
      3,   0,   0,  0,                                 // width 3
      2,   0,   0,  0,                                 // height 2, bottom-up
      1,   0,   24, 0,                                 // planes, bits
      0,   0,   0,  0,                                 // no compression
      0,   0,   0,  0,                                 // image size 0: computed
      0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0,              // 2835 pixels per metre
      0,   0,   0,  0,   0, 0, 0, 0,                   // colours used, important
      // bottom row: blue, green, red; 3 bytes of padding
      0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 9, 9, 9,
      // top row: white, black, grey 0x102030
      0xFF, 0xFF, 0xFF, 0, 0, 0, 0x30, 0x20, 0x10, 9, 9, 9};
  const auto bitmap = read(file);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->width(), 3);
  EXPECT_EQ(bitmap->height(), 2);
  EXPECT_EQ(bitmap->bitsPerPixel(), 24);
  EXPECT_EQ(bitmap->colourCount(), 0u);
  EXPECT_EQ(bitmap->stride(), 12);
  EXPECT_EQ(bitmap->horizontalResolution(), 2835);
  // Same bytes as in the file except for the padding, where the 9s have become 0.
  const Bytes expected = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x30, 0x20, 0x10, 0, 0, 0};
  EXPECT_EQ(Bytes(bitmap->pixels().begin(), bitmap->pixels().end()), expected);
  EXPECT_EQ(bitmap->bytes()[20], 24);  // image size written as stride x height
}

TEST(BitmapReaderTest, ReadsAHandWrittenOldStyle1BitFileWithoutFileHeader) {
  const Bytes file = {
      12, 0, 0, 0,  10, 0,  2, 0,  1, 0,  1, 0,  // old header: width 10, height 2, planes 1, 1 bit
      0x00, 0x00, 0xFF,                          // colour 0: red (blue, green, red)
      0xFF, 0x80, 0x00,                          // colour 1: 0x0080FF
      0b1010'1010, 0b1100'0000, 0, 0,            // bottom row
      0b0000'0000, 0b0100'0000, 0, 0};           // top row
  // The pixels start at byte 18, after 12 bytes of header and two colours of 3 bytes. Ten pixels
  // take one full byte and the top two bits of the next.
  const auto bitmap = read(file);
  ASSERT_TRUE(bitmap);
  ASSERT_EQ(bitmap->width(), 10);
  ASSERT_EQ(bitmap->height(), 2);
  ASSERT_EQ(bitmap->colourCount(), 2u);
  EXPECT_EQ(colourAt(*bitmap, 0), 0xFF0000u);
  EXPECT_EQ(colourAt(*bitmap, 1), 0x0080FFu);
  EXPECT_EQ(bitmap->stride(), 4);
  const std::string top = "0000000001", bottom = "1010101011";
  for (int32_t x = 0; x < 10; ++x) {
    EXPECT_EQ(pixelAt(*bitmap, x, 0), uint32_t(top[x] - '0')) << x;
    EXPECT_EQ(pixelAt(*bitmap, x, 1), uint32_t(bottom[x] - '0')) << x;
  }
}

// One file shape for the parameterised test below; each case becomes a test of its own.
struct VariantCase {
  int bits;
  int32_t width, height;
  bool fileHeader;
  uint32_t headerSize;
  bool topDown;
};

class BitmapVariantTest : public ::testing::TestWithParam<VariantCase> {};

// Odd widths exercise the row padding and partly filled bytes of 1- and 4-bit rows; 108 and 124 are the
// header sizes modern tools write, 12 the old-style one with three-byte colours.
INSTANTIATE_TEST_SUITE_P(Formats, BitmapVariantTest,
                         ::testing::Values(VariantCase{1, 13, 3, true, 40, false}, VariantCase{1, 33, 2, false, 12, false},
                                         VariantCase{1, 9, 4, true, 124, true}, VariantCase{4, 5, 4, true, 40, false},
                                         VariantCase{4, 3, 3, true, 12, false}, VariantCase{4, 7, 2, false, 124, true},
                                         VariantCase{8, 3, 5, true, 40, false}, VariantCase{8, 6, 2, true, 108, false},
                                         VariantCase{8, 1, 1, false, 40, true}, VariantCase{8, 2, 3, true, 52, false},
                                         VariantCase{8, 5, 2, true, 64, false}, VariantCase{24, 3, 2, true, 40, false},
                                         VariantCase{24, 5, 3, false, 12, false}, VariantCase{24, 7, 4, true, 124, true},
                                         VariantCase{24, 1, 6, false, 56, false}),
                         [](const ::testing::TestParamInfo<VariantCase>& info) {
                           // GoogleTest wants unique names made of letters, digits and
                           // underscores. The first case becomes 1bit_13x3_header40_file.
                           const VariantCase& c = info.param;
                           return std::to_string(c.bits) + "bit_" + std::to_string(c.width) + "x" +
                                  std::to_string(c.height) + "_header" + std::to_string(c.headerSize) +
                                  (c.fileHeader ? "_file" : "_bare") + (c.topDown ? "_topdown" : "");
                         });

TEST_P(BitmapVariantTest, ReadsEveryPixelAndColour) {
  const VariantCase& c = GetParam();
  // The seed depends on the case, so pictures differ between most shapes yet stay the same from
  // run to run: 8 bits and width 3 give 8003.
  const Picture picture = randomPicture(c.width, c.height, c.bits, uint32_t(c.bits * 1000 + c.width));
  Layout layout;
  layout.fileHeader = c.fileHeader;
  layout.headerSize = c.headerSize;
  layout.topDown = c.topDown;
  const auto bitmap = read(encodeBmp(picture, layout));
  expectPicture(bitmap, picture);
  if (!bitmap) return;
  // Row padding is cleared rather than copied from the file.
  const std::size_t used = std::size_t((c.width * c.bits + 7) / 8);
  // At 1 bit and width 13 the pixels use (13 + 7) / 8 = 2 bytes of a stride of 4, so bytes 2 and 3
  // of each row must be 0 where encodeBmp wrote 0xCC.
  for (int32_t r = 0; r < c.height; ++r)
    for (std::size_t i = used; i < std::size_t(bitmap->stride()); ++i)
      EXPECT_EQ(bitmap->pixels()[std::size_t(r) * std::size_t(bitmap->stride()) + i], 0) << "row " << r;
}

TEST(BitmapReaderTest, ShortColourTableIsFilledWithBlackAndThePixelsFollowIt) {
  // Without a file header the pixels start right after the colours the file says it has.
  Picture picture{3, 2, 8, {0x112233, 0x445566}, {0, 1, 1, 1, 0, 200}};
  // The file states 2 colours, so in the bare form the pixels start at 40 + 2 * 4 = 48 and not
  // after 256 entries. Index 200 has no colour in the file; it must be kept as it is and find
  // black in the filled-up table.
  for (bool fileHeader : {false, true}) {
    Layout layout;
    layout.fileHeader = fileHeader;
    expectPicture(read(encodeBmp(picture, layout)), picture);
  }
}

TEST(BitmapReaderTest, ColourCountAboveTheDepthKeepsTheEntriesAPixelCanName) {
  Picture picture = randomPicture(5, 2, 4, 7);
  for (uint32_t i = 16; i < 20; ++i) picture.colours.push_back(0xABCDEF);  // 20 entries in the file
  // The surplus entries still count when the pixels have to be found: in the bare file they start
  // at 40 + 20 * 4 = 120, although just 16 entries go into the block.
  for (bool fileHeader : {false, true}) {
    Layout layout;
    layout.fileHeader = fileHeader;
    const auto bitmap = read(encodeBmp(picture, layout));
    Picture expected = picture;
    expected.colours.resize(16);
    expectPicture(bitmap, expected);
  }
  // An absurd count with a pixel offset is harmless; without one the pixels would lie past the end.
  Layout withOffset;
  withOffset.coloursUsed = 0xFFFFFFFF;
  Picture expected = picture;
  expected.colours.resize(16);
  expectPicture(read(encodeBmp(picture, withOffset)), expected);
  Layout bare = withOffset;
  bare.fileHeader = false;
  EXPECT_FALSE(read(encodeBmp(picture, bare)));
}

TEST(BitmapReaderTest, ColourTableEndsAtThePixelOffset) {
  // Old-style files carry no colour count; some store fewer colours than the depth and say so only by
  // where their pixels start.
  Picture picture{4, 1, 8, {0x010203, 0x040506, 0x070809}, {2, 1, 0, 2}};
  const Bytes file = encodeBmp(picture, Layout().header(12));
  // The pixel offset is 14 + 12 + 9 = 35, which leaves 9 bytes, or three colours, between header
  // and pixels. A reader that assumed 256 colours would look for the pixels beyond the end.
  ASSERT_EQ(file.size(), 14u + 12 + 9 + 4);
  expectPicture(read(file), picture);
}

TEST(BitmapReaderTest, StatedImageSizeDoesNotDecideTheBlock) {
  const Picture picture = randomPicture(5, 3, 8, 3);
  for (uint32_t stated : {1u, 7u, 1000u, 0xFFFFFFFFu}) {
    Bytes file = encodeBmp(picture);
    // Offset 34 is the image size field, 20 bytes into the header. The true value is 3 rows of 8 =
    // 24, so the stated ones are too small, too large and absurd.
    set32(file, 14 + 20, stated);
    expectPicture(read(file), picture);
  }
}

TEST(BitmapReaderTest, ExtraBytesBeforeThePixelOffsetAreSkipped) {
  const Picture picture = randomPicture(3, 3, 24, 5);
  Bytes file = encodeBmp(picture);
  file.insert(file.begin() + 54, {1, 2, 3, 4, 5, 6, 7});
  // Without a colour table the pixels would begin at 54; the seven inserted bytes move them to 61,
  // and the offset field has to say so.
  set32(file, 10, 54 + 7);
  expectPicture(read(file), picture);
}

// The masks pick each channel; channels narrower than 8 bits are scaled so their maximum is 255.
TEST(BitmapReaderTest, Reads16And32BitFilesAs24Bit) {
  struct Case {
    const char* name;
    int bits;
    uint32_t headerSize;
    uint32_t compression;  // 0 or 3, with masks
    std::array<uint32_t, 3> masks;
    bool topDown;
    bool fileHeader;
    std::vector<uint32_t> raw;       // one column of two pixels, the top first
    std::vector<uint32_t> expected;  // 0xRRGGBB
  };
  // Scaling rounds to the nearest value. One step of a 5-bit channel is 255 / 31, about 8.2, so 8;
  // one of a 6-bit channel is 4; a 4-bit 8 becomes 0x88. Of 10 bits, 4 becomes 4 * 255 / 1023,
  // just under 1, and is expected as 1, so cutting off the fraction would fail.
  const Case cases[] = {
      {"5-5-5 plain", 16, 40, 0, {}, false, true, {0x7C00, 0x0001}, {0xFF0000, 0x000008}},
      {"5-5-5 top-down", 16, 40, 0, {}, true, true, {0x7FFF, 0x03E0}, {0xFFFFFF, 0x00FF00}},
      {"5-6-5 masks after header, no file header", 16, 40, 3, {0xF800, 0x07E0, 0x001F}, false, false, {0x07E0, 0x0020}, {0x00FF00, 0x000400}},
      {"4-4-4 masks in a V5 header", 16, 124, 3, {0x0F00, 0x00F0, 0x000F}, false, true, {0x0F81, 0x0000}, {0xFF8811, 0}},
      {"8-8-8 plain, top byte ignored", 32, 40, 0, {}, false, true, {0xAA123456, 0x00FFFFFF}, {0x123456, 0xFFFFFF}},
      {"red in the low byte, V4", 32, 108, 3, {0x000000FF, 0x0000FF00, 0x00FF0000}, true, true, {0x80563412, 0x000000FF}, {0x123456, 0xFF0000}},
      {"10-bit channels", 32, 124, 3, {0x3FF00000, 0x000FFC00, 0x000003FF}, false, true, {0x3FF00000, 0x00000004}, {0xFF0000, 0x000001}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture raw{1, 2, c.bits, {}, c.raw};
    Layout layout = Layout().header(c.headerSize).flipped(c.topDown);
    if (c.compression == 3) layout.withMasks(c.masks);
    if (!c.fileHeader) layout.bare();
    const auto bitmap = read(encodeBmp(raw, layout));
    // The expected bitmap has 24 bits and no colour table, whatever depth the file had.
    expectPicture(bitmap, Picture{1, 2, 24, {}, c.expected});
  }
}

TEST(BitmapReaderTest, Refuses16And32BitMasksThatDoNotMakeChannels) {
  struct Case {
    int bits;
    std::array<uint32_t, 3> masks;
  };
  // In the first case the masks share bit 0x0800. The file is otherwise complete, so that the
  // masks alone can cause the refusal.
  for (const Case& c : {Case{16, {0xF800, 0x0FE0, 0x001F}},      // red and green overlap
                        Case{16, {0xF000, 0x07E0, 0}},           // no blue
                        Case{16, {0x1F0000, 0x07E0, 0x001F}},    // red outside 16 bits
                        Case{32, {0xFF00FF00, 0x00FF0000, 0xFF}}, // red with a gap
                        Case{32, {0xFFFFFFFF, 0, 0}}}) {
    const Picture raw{2, 1, c.bits, {}, {1, 2}};
    EXPECT_FALSE(read(encodeBmp(raw, Layout().withMasks(c.masks)))) << std::hex << c.masks[0];
  }
}

// The examples of the format's documentation: one code stream, its rows from the bottom.
TEST(BitmapReaderTest, DecodesRunLength8) {
  const Bytes codes = {0x03, 0x04, 0x05, 0x06, 0x00, 0x03, 0x45, 0x56, 0x67, 0x00, 0x02, 0x78, 0x00, 0x02,
                       0x05, 0x01, 0x02, 0x78, 0x00, 0x00, 0x09, 0x1E, 0x00, 0x01};
  // Supplies the size and the colour table; its random pixels do not reach the file and are
  // replaced further down by the decoded ones.
  Picture picture = randomPicture(20, 3, 8, 11);
  // The stream covers 3 + 5 + 3 + 2 = 13 columns of the bottom row, and the delta of 5 leads to
  // column 18 of the next, where two pixels just fit. The literal of three bytes is followed by a
  // filler byte that brings it to an even length and must be skipped.
  const auto bitmap = read(encodeBmp(picture, Layout().runLength(1, codes)));
  // 04 04 04, 06 x5, 45 56 67, 78 78; delta 5 right 1 up; 78 78; end of line; 1E x9; end.
  const std::vector<Bytes> rowsBottomUp = {
      {0x04, 0x04, 0x04, 0x06, 0x06, 0x06, 0x06, 0x06, 0x45, 0x56, 0x67, 0x78, 0x78, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x78},
      {0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  picture.pixels.clear();
  // The rows are listed in the order of the code stream, whereas Picture wants the top row first,
  // hence the backward loop.
  for (int y = 2; y >= 0; --y) picture.pixels.insert(picture.pixels.end(), rowsBottomUp[y].begin(), rowsBottomUp[y].end());
  expectPicture(bitmap, picture);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->bytes()[16], 0);  // stored uncompressed
  EXPECT_EQ(bitmap->bytes()[20], 60);
}

TEST(BitmapReaderTest, DecodesRunLength4) {
  const Bytes codes = {0x03, 0x04, 0x05, 0x06, 0x00, 0x06, 0x45, 0x56, 0x67, 0x00, 0x04, 0x78, 0x00, 0x02,
                       0x05, 0x01, 0x04, 0x78, 0x00, 0x00, 0x09, 0x1E, 0x00, 0x01};
  Picture picture = randomPicture(27, 3, 4, 12);
  // A 4-bit run alternates between the two halves of its byte, high half first, so 03 04 yields 0
  // 4 0. The literal of 6 takes three bytes and one filler byte. Columns 3 + 5 + 6 + 4 = 18 and
  // the delta of 5 lead to column 23, which leaves room for four pixels.
  const auto bitmap = read(encodeBmp(picture, Layout().runLength(2, codes)));
  // 0 4 0, 0 6 0 6 0, 4 5 5 6 6 7, 7 8 7 8; delta 5 right 1 up; 7 8 7 8; end of line; 1 E 1 E 1 E 1 E 1.
  const std::vector<std::string> rowsBottomUp = {"040060604556677878000000000", "000000000000000000000007878",
                                                 "1E1E1E1E1000000000000000000"};
  picture.pixels.clear();
  for (int y = 2; y >= 0; --y)
    for (char c : rowsBottomUp[y]) picture.pixels.push_back(uint32_t(std::stoi(std::string(1, c), nullptr, 16)));
  expectPicture(bitmap, picture);
}

// Codes that leave the image: writes past a row's end are dropped, leaving the top ends decoding, and
// data that stops early leaves the rest 0. Image 4 x 2, 8 bits.
TEST(BitmapReaderTest, RunLengthCodesStayInsideTheImage) {
  // The image is 4 pixels wide, so its stride is 4 without padding and the eight expected bytes
  // are the entire pixel area.
  struct Case {
    const char* name;
    Bytes codes;
    uint32_t statedSize;  // 0: the data's length
    std::array<uint8_t, 8> bottomUp;
  };
  // A run that is too long does not spill into the next row: 06 07 sets four pixels and loses two,
  // and after three runs of 255 a single end of line still leads to the second row. A literal is
  // consumed in full even when its tail is dropped, or the codes after it would be read from the
  // wrong place.
  const Case cases[] = {
      {"run past the row end", {0x06, 0x07, 0x00, 0x00, 0x01, 0x05}, 0, {7, 7, 7, 7, 5, 0, 0, 0}},
      {"literal past the row end", {0x00, 0x05, 1, 2, 3, 4, 5, 0x00, 0x00, 0x00, 0x01, 6}, 0, {1, 2, 3, 4, 6, 0, 0, 0}},
      {"delta past the row end", {0x00, 0x02, 0xFF, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01, 0x06}, 0, {0, 0, 0, 0, 6, 0, 0, 0}},
      {"delta off the top", {0x01, 0x09, 0x00, 0x02, 0x00, 0xFF, 0x01, 0x08}, 0, {9, 0, 0, 0, 0, 0, 0, 0}},
      {"end of line off the top", {0x01, 0x09, 0x00, 0x00, 0x00, 0x00, 0x04, 0x08}, 0, {9, 0, 0, 0, 0, 0, 0, 0}},
      {"long runs without end of line", {0xFF, 1, 0xFF, 2, 0xFF, 3, 0x00, 0x00, 0x02, 4}, 0, {1, 1, 1, 1, 4, 4, 0, 0}},
      {"data ends inside a literal", {0x01, 0x09, 0x00, 0x03, 0x05}, 0, {9, 5, 0, 0, 0, 0, 0, 0}},
      {"data ends inside a delta", {0x01, 0x09, 0x00, 0x02, 0x01}, 0, {9, 0, 0, 0, 0, 0, 0, 0}},
      {"no end-of-bitmap code", {0x02, 0x03, 0x00, 0x00, 0x01, 0x04}, 0, {3, 3, 0, 0, 4, 0, 0, 0}},
      {"stated size ends the data", {0x02, 0x03, 0x02, 0x04}, 2, {3, 3, 0, 0, 0, 0, 0, 0}},
      {"nothing after end of bitmap", {0x01, 0x09, 0x00, 0x01, 0x01, 0x08}, 0, {9, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = encodeBmp(Picture{4, 2, 8, {0x111111}, {}}, Layout().runLength(1, c.codes));
    if (c.statedSize != 0) set32(file, 14 + 20, c.statedSize);
    const auto bitmap = read(file);
    ASSERT_TRUE(bitmap);
    const auto pixels = bitmap->pixels();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(pixels[std::size_t(i)], c.bottomUp[std::size_t(i)]) << "pixel " << i;
  }
}

TEST(BitmapReaderTest, RunLength4WritesHalfBytesInPlace) {
  // Image 5 x 1: a delta to the odd column 1, then a literal of 3 and a run past the end.
  const Bytes codes = {0x00, 0x02, 0x01, 0x00, 0x00, 0x03, 0xAB, 0xC0, 0x05, 0xDE, 0x00, 0x01};
  // The picture has no colours, and the count written is 0, which normally means a full table. The
  // pixel offset right after the header leaves no room for one, so the offset has to win for the
  // codes to be found.
  const auto bitmap = read(encodeBmp(Picture{5, 1, 4, {}, {}}, Layout().runLength(2, codes)));
  ASSERT_TRUE(bitmap);
  // The delta starts the literal in the low half of the first byte, so A must be written without
  // disturbing the 0 in the high half. The run of 5 begins at column 4, and just its first half
  // byte, D, fits.
  const std::array<uint32_t, 5> expected = {0, 0xA, 0xB, 0xC, 0xD};
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(pixelAt(*bitmap, x, 0), expected[std::size_t(x)]) << x;
}

// Each shape is changed into a valid 8-bit 4 x 2 file with file header; every one must be refused.
TEST(BitmapReaderTest, RefusesHostileHeaders) {
  // A little-endian overwrite of size bytes at an offset from the start of the file. The depth is
  // a 2-byte field, so its edits use size 2 and leave the planes and the compression next to it
  // alone.
  struct Edit {
    std::size_t offset;
    int size;
    uint32_t value;
  };
  struct Case {
    const char* name;
    std::vector<Edit> edits;
  };
  // Offsets in the whole file: the 14-byte file header plus the field's place in the 40-byte
  // header, as in 14 + 4 for the width.
  constexpr std::size_t kWidth = 18, kHeight = 22, kBits = 28, kCompression = 30;
  // The edits of one case are applied together, as some shapes are wrong only in combination:
  // top-down rows and run-length data can each be read, but not both at once. The valid file has
  // 14 + 40 + 1024 + 8 = 1086 bytes, so an offset of 1086 leaves no pixel byte.
  const Case cases[] = {
      {"header size 0", {{14, 4, 0}}},
      {"header size 16", {{14, 4, 16}}},
      {"header size 41", {{14, 4, 41}}},
      {"header size 200", {{14, 4, 200}}},
      {"header size -1", {{14, 4, 0xFFFFFFFF}}},
      {"width 0", {{kWidth, 4, 0}}},
      {"width -4", {{kWidth, 4, uint32_t(-4)}}},
      {"width 16385", {{kWidth, 4, 16385}}},
      {"width INT32_MAX", {{kWidth, 4, 0x7FFFFFFF}}},
      {"width INT32_MIN", {{kWidth, 4, 0x80000000}}},
      {"height 0", {{kHeight, 4, 0}}},
      {"height 16385", {{kHeight, 4, 16385}}},
      {"height -16385", {{kHeight, 4, uint32_t(-16385)}}},
      {"height INT32_MIN", {{kHeight, 4, 0x80000000}}},
      {"65536 x 65536 bytes wrap to 0 in 32 bits", {{kWidth, 4, 65536}, {kHeight, 4, 65536}}},
      {"16384 x 16384 x 8 bits is 1064 bytes over the block limit", {{kWidth, 4, 16384}, {kHeight, 4, 16384}}},
      {"16384 x 16384 x 24 bits", {{kWidth, 4, 16384}, {kHeight, 4, 16384}, {kBits, 2, 24}}},
      {"16384 x -16384 x 32 bits", {{kWidth, 4, 16384}, {kHeight, 4, uint32_t(-16384)}, {kBits, 2, 32}}},
      {"0 bits", {{kBits, 2, 0}}},
      {"2 bits", {{kBits, 2, 2}}},
      {"7 bits", {{kBits, 2, 7}}},
      {"48 bits", {{kBits, 2, 48}}},
      {"run-length 4 on 8 bits", {{kCompression, 4, 2}}},
      {"channel masks on 8 bits", {{kCompression, 4, 3}}},
      {"run-length 8 on 24 bits", {{kCompression, 4, 1}, {kBits, 2, 24}}},
      {"run-length 8 top-down", {{kCompression, 4, 1}, {kHeight, 4, uint32_t(-2)}}},
      {"JPEG", {{kCompression, 4, 4}}},
      {"PNG", {{kCompression, 4, 5}}},
      {"alpha masks", {{kCompression, 4, 6}}},
      {"compression -1", {{kCompression, 4, 0xFFFFFFFF}}},
      {"pixel offset at the end", {{10, 4, 14 + 40 + 1024 + 8}}},
      {"pixel offset past the end", {{10, 4, 100000}}},
      {"pixel offset -1", {{10, 4, 0xFFFFFFFF}}},
      {"pixel offset inside the header", {{10, 4, 20}}},
      {"colours used -1 and no pixel offset", {{10, 4, 0}, {46, 4, 0xFFFFFFFF}}},
  };
  const Bytes valid = encodeBmp(randomPicture(4, 2, 8, 1));
  // Shows that the starting file is accepted, so a refusal below comes from the edits.
  ASSERT_TRUE(read(valid));
  for (const Case& c : cases) {
    Bytes file = valid;
    for (const Edit& e : c.edits) {
      for (int i = 0; i < e.size; ++i) file[e.offset + std::size_t(i)] = uint8_t(e.value >> (8 * i));
    }
    EXPECT_FALSE(read(file)) << c.name;
  }
}

TEST(BitmapReaderTest, RefusesFilesThatAreNotBitmaps) {
  // Inputs of 0, 1, 2, 14, 100 and 10 bytes, among them the two signature letters with nothing
  // after them. Taken as bare headers, the runs of 0 and 0xFF would state header sizes of 0 and
  // 0xFFFFFFFF.
  const std::vector<Bytes> files = {{}, {'B'}, {'B', 'M'}, Bytes(14, 0), Bytes(100, 0), Bytes(100, 0xFF), {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}};
  for (const Bytes& file : files) EXPECT_FALSE(read(file)) << file.size();
}

TEST(BitmapReaderTest, ReadsTheLargestSidesAndIgnoresFieldsThatDoNotMatter) {
  // The longest row, 2048 bytes at 1 bit, and after it the tallest column, 16384 rows of 3 bytes
  // plus 1 of padding.
  Picture wide = randomPicture(16384, 1, 1, 9);
  expectPicture(read(encodeBmp(wide)), wide);
  Picture tall = randomPicture(1, 16384, 24, 10);
  expectPicture(read(encodeBmp(tall, Layout().flipped())), tall);
  // Planes, colours important and the file header's size fields are not used.
  Picture picture = randomPicture(3, 2, 4, 4);
  Bytes file = encodeBmp(picture);
  // Offset 26 is the low byte of the planes field, 2 the file size and 50 the number of important
  // colours.
  file[26] = 0;
  set32(file, 2, 0xFFFFFFFF);
  set32(file, 50, 0xFFFFFFFF);
  expectPicture(read(file), picture);
}

// Cut a small valid file after every byte: prefixes without any pixel data are refused; the others
// are read, each pixel either as in the whole file or 0.
TEST(BitmapReaderTest, TruncationAtEveryByteIsRefusedOrReadPartly) {
  struct Case {
    const char* name;
    Bytes file;
    // Where the pixel data begins, worked out by hand and not taken from the file: old-style 4-bit
    // files have 16 colours of 3 bytes, hence 48, and masks add 12 bytes to a 40-byte header.
    std::size_t pixelStart;
  };
  const Picture p8 = randomPicture(5, 3, 8, 21);
  const Picture p4 = randomPicture(7, 3, 4, 22);
  const Picture p24 = randomPicture(3, 3, 24, 23);
  const Picture p16{3, 2, 16, {}, {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x1234, 0x8001}};
  const Bytes rle4 = {0x03, 0x12, 0x00, 0x03, 0x34, 0x50, 0x00, 0x00, 0x04, 0x66, 0x00, 0x02, 0x01, 0x01, 0x02, 0x77, 0x00, 0x01};
  const Case cases[] = {
      {"8 bits with file header", encodeBmp(p8), 14 + 40 + 1024},
      {"4 bits, old header, bare", encodeBmp(p4, Layout().bare().header(12)), 12 + 48},
      {"24 bits top-down, V5 header", encodeBmp(p24, Layout().header(124).flipped()), 14 + 124},
      {"16 bits with masks after the header", encodeBmp(p16, Layout().withMasks({0xF800, 0x07E0, 0x001F})), 14 + 52},
      {"run-length 4", encodeBmp(p4, Layout().runLength(2, rle4)), 14 + 40 + 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto whole = read(c.file);
    ASSERT_TRUE(whole);
    for (std::size_t n = 0; n < c.file.size(); ++n) {
      // A copy of exactly n bytes, so a read beyond the cut leaves the vector instead of finding
      // the rest of the file.
      const Bytes prefix(c.file.begin(), c.file.begin() + std::ptrdiff_t(n));
      const auto part = read(prefix);
      // One byte of pixel data is enough for the file to be accepted; a cut exactly at pixelStart
      // is still refused.
      ASSERT_EQ(bool(part), n > c.pixelStart) << "length " << n;
      if (!part) continue;
      ASSERT_EQ(part->width(), whole->width());
      ASSERT_EQ(part->height(), whole->height());
      ASSERT_EQ(part->bitsPerPixel(), whole->bitsPerPixel());
      ASSERT_TRUE(std::equal(part->colourTable().begin(), part->colourTable().end(), whole->colourTable().begin()));
      for (int32_t y = 0; y < whole->height(); ++y)
        for (int32_t x = 0; x < whole->width(); ++x) {
          const uint32_t v = pixelAt(*part, x, y);
          // A pixel cut in the middle counts as missing. If two of the three bytes of a 24-bit
          // pixel are left, a value pieced together from them passes only if it happens to equal
          // the whole pixel or 0.
          ASSERT_TRUE(v == 0 || v == pixelAt(*whole, x, y)) << "length " << n << " pixel " << x << "," << y;
        }
    }
  }
}

// Random damage to valid files of every kind must be refused or read; the sanitizer builds of this
// test are what catch a read or write out of bounds here.
TEST(BitmapReaderTest, SurvivesRandomDamage) {
  const Bytes rle8 = {0x03, 0x04, 0x00, 0x03, 0x45, 0x56, 0x67, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01, 0x02, 0x78, 0x00, 0x01};
  // One seed per kind of decoding: indexed, old-style bare, top-down 24-bit, both run-length
  // methods and masks. The run-length bytes are used for 8 and for 4 bits, where the same codes
  // mean different pixels.
  const std::vector<Bytes> seeds = {
      encodeBmp(randomPicture(5, 3, 8, 31)),
      encodeBmp(randomPicture(9, 2, 1, 32), Layout().bare().header(12)),
      encodeBmp(randomPicture(4, 4, 24, 33), Layout().header(124).flipped()),
      encodeBmp(Picture{6, 3, 8, {1, 2, 3}, {}}, Layout().runLength(1, rle8)),
      encodeBmp(Picture{5, 2, 4, {}, {}}, Layout().runLength(2, rle8)),
      encodeBmp(Picture{2, 2, 32, {}, {1, 2, 3, 4}}, Layout().header(108).withMasks({0xFF, 0xFF00, 0xFF0000})),
  };
  uint32_t state = 12345;
  for (int round = 0; round < 3000; ++round) {
    // Each round starts from a fresh copy, so damage does not pile up; with six seeds, each is
    // used 500 times.
    Bytes file = seeds[std::size_t(round) % seeds.size()];
    const int edits = 1 + int(noise(state) % 3);
    for (int i = 0; i < edits; ++i) {
      // Mostly the headers, where the sizes and offsets are.
      const std::size_t limit = noise(state) % 4 == 0 ? file.size() : std::min<std::size_t>(file.size(), 70);
      // Since C++17 the right side of an assignment is evaluated first, so the value is drawn
      // before the position and the sequence does not depend on the compiler.
      file[noise(state) % limit] = uint8_t(noise(state));
    }
    // Cuts about one file in five to a length between 0 and one byte less than before. The file
    // cannot be empty at this point, so the remainder is defined.
    if (noise(state) % 5 == 0) file.resize(noise(state) % file.size());
    const auto bitmap = read(file);
    if (!bitmap) continue;
    // Damaged sides may be large and still valid, so what is checked is the limit on the whole
    // block and that the pixel area matches the stated shape.
    EXPECT_LE(bitmap->bytes().size(), kMaxBitmapBytes);
    EXPECT_EQ(bitmap->pixels().size(), std::size_t(bitmap->stride()) * std::size_t(bitmap->height()));
  }
}

class BitmapFileTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test writes to an
  // empty path.
  void SetUp() override { ASSERT_FALSE(directory_.path().empty()); }

  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ / name;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before its path is returned for reading. Binary mode keeps bytes of value 10 from being
    // translated on Windows.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }

  testing::TemporaryDirectory directory_{"bitmap_reader"};
  const testing::TemporaryDirectory& dir_ = directory_;
};

TEST_F(BitmapFileTest, ReadsFromAPath) {
  // Larger than one read piece of 32 KiB, so the pixels arrive in several.
  const Picture picture = randomPicture(300, 200, 24, 41);
  expectPicture(readBitmapFile(write("picture.bmp", encodeBmp(picture))), picture);

  const Bytes codes = {0x03, 0x04, 0x00, 0x01};
  const auto rle = readBitmapFile(write("rle.bmp", encodeBmp(Picture{4, 1, 8, {}, {}}, Layout().runLength(1, codes))));
  ASSERT_TRUE(rle);
  // The run covers columns 0 to 2, so this is the last pixel it sets.
  EXPECT_EQ(pixelAt(*rle, 2, 0), 4u);

  // A short file leaves the missing pixels 0.
  Bytes file = encodeBmp(picture);
  // Removes ten rows of 900 bytes. The file is bottom-up, so its end holds the top of the picture:
  // rows 0 to 9 are lost and row 10 is the first one left intact.
  file.resize(file.size() - 3 * 300 * 10);
  const auto cut = readBitmapFile(write("cut.bmp", file));
  ASSERT_TRUE(cut);
  EXPECT_EQ(pixelAt(*cut, 0, 10), picture.pixels[10 * 300]);
  EXPECT_EQ(pixelAt(*cut, 299, 9), 0u);
}

// Failures come back as an empty result; an exception would fail these checks as well. The
// directory is a case of its own, since on some systems it can be opened like a file and fails
// only when read.
TEST_F(BitmapFileTest, RefusesWhatCannotBeRead) {
  EXPECT_FALSE(readBitmapFile(dir_ / "missing.bmp"));
  EXPECT_FALSE(readBitmapFile(dir_.path()));
  EXPECT_FALSE(readBitmapFile(write("empty.bmp", {})));
}

}  // namespace
}  // namespace zarno::media
