/*
 * Runs surfaces and hand-built bitmaps through BmpWriter and checks the bytes with a small parser
 * of its own, so a wrong offset can't hide behind the same mistake in a shared reader. A painted
 * ImageSurface is split by headerOf and pixelsOf into the two spans that write takes, and readBmp
 * turns the resulting file back into fields and pixels for comparison. packedBitmap covers shorter
 * colour tables. The last tests check that refused bitmaps leave an existing file alone and which
 * writer createStillWriter gives for a type number.
 */
#include "media/bmp_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "media/gif_encoder.h"
#include "media/image_writer.h"
#include "surface/image_surface.h"
#include "support/temporary_directory.h"

namespace zarno::media {
namespace {

using TempDir = testing::TemporaryDirectory;

// A file that can't be opened gives an empty vector, which readBmp then rejects by its size.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Built byte by byte, so neither the host's byte order nor the alignment of `at` matters. The
// unsigned result lets load32 shift the upper half by 16: 36 04 00 00 gives 0x0436 = 1078.
uint32_t load16(const uint8_t* at) { return at[0] | (uint32_t{at[1]} << 8); }
uint32_t load32(const uint8_t* at) { return load16(at) | (load16(at + 2) << 16); }

// What a BMP reader finds in the file, parsed without the writer's help.
struct ReadBmp {
  uint32_t fileSize = 0;
  uint32_t reserved = 0;
  uint32_t pixelOffset = 0;
  uint32_t headerSize = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t bits = 0;
  uint32_t imageSize = 0;
  uint32_t coloursUsed = 0;
  std::vector<uint8_t> file;
  // Entry i as blue, green, red.
  uint32_t colour(int i) const { return load32(file.data() + 54 + 4 * i) & 0xFFFFFF; }
  // Pixel bytes of line y (0 = top) at byte offset x of the row.
  const uint8_t* line(int32_t y) const {
    // Rows are padded to whole 32-bit units: 13 pixels of 8 bits are 104 bits, so (104 + 31) / 32
    // * 4 = 16 bytes.
    const uint32_t stride = (static_cast<uint32_t>(width) * bits + 31) / 32 * 4;
    return file.data() + pixelOffset + static_cast<std::size_t>(height - 1 - y) * stride;
  }
};

std::optional<ReadBmp> readBmp(const std::string& path) {
  ReadBmp b;
  b.file = readFile(path);
  // 54 bytes are the 14-byte file header plus the 40-byte info header. The fixed offsets below end
  // at byte 50, so they stay inside the file after this check.
  if (b.file.size() < 54 || b.file[0] != 'B' || b.file[1] != 'M') return std::nullopt;
  const uint8_t* f = b.file.data();
  b.fileSize = load32(f + 2);
  b.reserved = load32(f + 6);
  b.pixelOffset = load32(f + 10);
  b.headerSize = load32(f + 14);
  b.width = static_cast<int32_t>(load32(f + 18));
  b.height = static_cast<int32_t>(load32(f + 22));
  b.bits = load16(f + 28);
  b.imageSize = load32(f + 34);
  b.coloursUsed = load32(f + 46);
  if (b.fileSize != b.file.size() || b.pixelOffset + b.imageSize > b.file.size()) return std::nullopt;
  return b;
}

// A 13 × 7 8-bit surface with its own palette and a pattern.
void paint(surface::ImageSurface& s) {
  // One argument is i itself, so no two entries are equal and a mixed-up index shows as a wrong
  // colour.
  for (int i = 0; i < 256; ++i)
    s.setPaletteEntry(i, static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i));
  // Writes one byte per pixel, so the surface must be 8-bit. Values wrap: x = 12, y = 6 gives 228
  // + 30 = 258, stored as 2.
  for (int32_t y = 0; y < s.height(); ++y)
    for (int32_t x = 0; x < s.width(); ++x) s.line(y)[x] = static_cast<uint8_t>(x * 19 + y * 5);
}

// At 8 bits per pixel the span takes in 256 table entries of 4 bytes, 40 + 1024 = 1064 bytes;
// otherwise it is the header alone.
std::span<const uint8_t> headerOf(const surface::ImageSurface& s) {
  return s.block().first(s.bitsPerPixel() == 8 ? 1064 : 40);
}

// Counts strides, not widths, so the padding at row ends is part of the span.
std::span<const uint8_t> pixelsOf(const surface::ImageSurface& s) {
  return {s.bits(), static_cast<std::size_t>(s.stride()) * static_cast<std::size_t>(s.height())};
}

TEST(BmpWriterTest, EightBitSurfaceGivesTheClassicLayout) {
  surface::ImageSurface s;
  ASSERT_TRUE(s.create(13, 7, 8));
  paint(s);
  // headerOf and pixelsOf hand out views of the surface's own memory, so a copy is needed to show
  // that write left it unchanged.
  const std::vector<uint8_t> blockBefore(s.block().begin(), s.block().end());
  TempDir dir;
  const std::string path = dir / "pic.bmp";
  BmpWriter writer;
  ASSERT_TRUE(writer.write(path, headerOf(s), pixelsOf(s))) << writer.error();
  EXPECT_TRUE(std::equal(blockBefore.begin(), blockBefore.end(), s.block().begin(), s.block().end()));

  const std::optional<ReadBmp> b = readBmp(path);
  ASSERT_TRUE(b);
  const uint32_t imageSize = 16 * 7;
  EXPECT_EQ(b->pixelOffset, 1078u);
  EXPECT_EQ(b->fileSize, imageSize + 1078);
  EXPECT_EQ(b->reserved, 0u);
  // Header, colour table and rows are the surface's block as it stands.
  EXPECT_TRUE(std::equal(b->file.begin() + 14, b->file.end(), s.block().begin(), s.block().end()));
  EXPECT_EQ(b->headerSize, 40u);
  EXPECT_EQ(b->width, 13);
  EXPECT_EQ(b->height, 7);
  EXPECT_EQ(b->bits, 8u);
  EXPECT_EQ(b->imageSize, imageSize);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 13; ++x) {
      const uint8_t index = b->line(y)[x];
      ASSERT_EQ(index, s.line(y)[x]);
      EXPECT_EQ(b->colour(index), *s.getPaletteEntry(index));
    }
}

TEST(BmpWriterTest, TwentyFourBitSurfaceHasNoColourTable) {
  // paint stores palette indices, so the picture is made at 8 bits and converted. The 8-bit source
  // then supplies the expected colours.
  surface::ImageSurface source;
  ASSERT_TRUE(source.create(5, 3, 8));
  paint(source);
  surface::ImageSurface s;
  ASSERT_TRUE(s.create(5, 3, 24));
  ASSERT_TRUE(s.convertFrom(source));
  TempDir dir;
  const std::string path = dir / "colour.bmp";
  BmpWriter writer;
  ASSERT_TRUE(writer.write(path, headerOf(s), pixelsOf(s))) << writer.error();
  const std::optional<ReadBmp> b = readBmp(path);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->pixelOffset, 54u);
  EXPECT_EQ(b->fileSize, 54u + 16 * 3);
  EXPECT_EQ(b->bits, 24u);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      // load32 takes one byte more than the pixel, hence the mask. The last pixel, x = 4, uses
      // bytes 12 to 15 and stays within the 16-byte row.
      const uint32_t bgr = load32(b->line(y) + 3 * x) & 0xFFFFFF;
      EXPECT_EQ(bgr, *source.getPaletteEntry(source.line(y)[x]));
    }
}

// A bare packed bitmap of `colours` table entries whose header says `coloursUsed`.
std::vector<uint8_t> packedBitmap(int32_t width, int32_t height, uint32_t colours, uint32_t coloursUsed) {
  const uint32_t stride = static_cast<uint32_t>(width + 3) / 4 * 4;
  std::vector<uint8_t> b(40 + 4 * colours + stride * static_cast<uint32_t>(height), 0);
  const auto put32 = [&](std::size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(width));
  put32(8, static_cast<uint32_t>(height));
  b[12] = 1;
  b[14] = 8;
  put32(20, 0);  // image size may be left 0 for uncompressed rows
  put32(32, coloursUsed);
  for (uint32_t i = 0; i < colours; ++i) b[40 + 4 * i] = static_cast<uint8_t>(i + 1);
  // The modulo keeps each index inside the table, in the padding bytes too.
  for (std::size_t i = 40 + 4 * colours; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i % colours);
  return b;
}

TEST(BmpWriterTest, ColourTableFollowsTheColourCount) {
  struct Case {
    uint32_t colours;
    uint32_t coloursUsed;
    uint32_t pixelOffset;
  };
  // A count of 0 stands for the full 256 entries, so the pixels start at 1078; two colours give 14
  // + 40 + 2 * 4 = 62.
  const Case cases[] = {{16, 16, 14 + 40 + 64}, {256, 0, 1078}, {2, 2, 62}};
  TempDir dir;
  for (const Case& c : cases) {
    const std::vector<uint8_t> bitmap = packedBitmap(6, 4, c.colours, c.coloursUsed);
    const std::vector<uint8_t> before = bitmap;
    const std::string path = dir / "table.bmp";
    BmpWriter writer;
    // No separate pixels: those behind the colour table are written.
    ASSERT_TRUE(writer.write(path, bitmap, {})) << writer.error();
    EXPECT_EQ(bitmap, before) << "the caller's header is not changed";
    const std::optional<ReadBmp> b = readBmp(path);
    ASSERT_TRUE(b) << c.colours;
    EXPECT_EQ(b->pixelOffset, c.pixelOffset);
    EXPECT_EQ(b->imageSize, 8u * 4) << "the file states the real image size";
    EXPECT_EQ(b->fileSize, c.pixelOffset + 8 * 4);
    // Starts behind both headers, because the image size field is 0 in the input and 32 in the
    // file.
    EXPECT_TRUE(std::equal(b->file.begin() + 54, b->file.end(), bitmap.begin() + 40, bitmap.end()));
  }
}

TEST(BmpWriterTest, BadBitmapsAndFilesFailWithoutTouchingExistingFiles) {
  surface::ImageSurface s;
  ASSERT_TRUE(s.create(13, 7, 8));
  paint(s);
  const std::vector<uint8_t> good(headerOf(s).begin(), headerOf(s).end());
  TempDir dir;
  const std::string path = dir / "keep.bmp";
  struct Case {
    const char* name;
    std::size_t at;
    uint8_t value;
  };
  // Each case changes a single header byte. 272 is 0x0110, so 0x10 in byte 32 gives it when the
  // field already holds 256 (0x0100).
  const Case cases[] = {{"compressed", 16, 1}, {"header size 108", 0, 108}, {"3 bits per pixel", 14, 3},
                        {"zero height", 8, 0}, {"272 colours", 32, 0x10}};
  for (const Case& c : cases) {
    { std::ofstream(path, std::ios::binary) << "precious"; }
    std::vector<uint8_t> bad = good;
    bad[c.at] = c.value;
    BmpWriter writer;
    EXPECT_FALSE(writer.write(path, bad, pixelsOf(s))) << c.name;
    EXPECT_FALSE(writer.error().empty()) << c.name;
    EXPECT_EQ(readFile(path), (std::vector<uint8_t>{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'})) << c.name;
  }
  // The writer is reused after failures, and error() has to describe the latest call.
  BmpWriter writer;
  EXPECT_FALSE(writer.write(path, good, pixelsOf(s).first(16 * 7 - 1))) << "pixels cut short";
  EXPECT_FALSE(writer.write(dir / "missing/pic.bmp", good, pixelsOf(s)));
  EXPECT_NE(writer.error().find("cannot be created"), std::string::npos);
  // /dev/full is a Linux device that opens normally but fails writes for lack of space, so this
  // reaches the errors that come after the file is created.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_FALSE(writer.write("/dev/full", good, pixelsOf(s)));
    EXPECT_NE(writer.error().find("failed"), std::string::npos);
  }
}

TEST(StillWriterFactoryTest, GivesBmpForZeroGifForOneAndNothingElse) {
  EXPECT_NE(dynamic_cast<BmpWriter*>(createStillWriter(0).get()), nullptr);
  EXPECT_NE(dynamic_cast<GifEncoder*>(createStillWriter(1).get()), nullptr);
  for (const int type : {-1, 2, 3}) EXPECT_EQ(createStillWriter(type), nullptr) << type;

  surface::ImageSurface s;
  ASSERT_TRUE(s.create(4, 4, 8));
  paint(s);
  TempDir dir;
  struct Case {
    int type;
    const char* name;
    const char* magic;
  };
  // The type number decides the format, not the file name: type 0 writes BMP bytes even to
  // pic.png.
  for (const Case c : {Case{0, "pic.png", "BM"}, Case{1, "pic.gif", "GIF89a"}}) {
    const std::unique_ptr<ImageWriter> writer = createStillWriter(c.type);
    ASSERT_TRUE(writer->write(dir / c.name, headerOf(s), pixelsOf(s))) << writer->error();
    const std::vector<uint8_t> bytes = readFile(dir / c.name);
    ASSERT_GE(bytes.size(), std::strlen(c.magic));
    EXPECT_EQ(std::memcmp(bytes.data(), c.magic, std::strlen(c.magic)), 0) << c.name;
  }
}

}  // namespace
}  // namespace zarno::media
