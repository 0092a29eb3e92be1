/*
 * Tests GIF output from the bottom up: GifSubBlockWriter, GifBitPacker and GifLzwCompressor
 * against hand-worked bytes and a second LZW, then GifEncoder by exact file bytes and by decoding
 * with giflib. randomBitmap supplies headers and bottom-up pixels, the encoder takes them through
 * begin, one writeFrame per frame and finish, and slurp turns the result into a DecodedGif to
 * compare. writeFrame answers 1 while more frames are expected, 2 for the last one and 0 on
 * failure. The final tests cover refused input, where existing files must survive, and outputs
 * that fail midway.
 */
#include "media/gif_encoder.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "surface/image_surface.h"
#include "support/temporary_directory.h"

namespace zarno::media {
namespace {

// --- Test bitmaps ------------------------------------------------------------------------

// An 8-bit bitmap as a windowed surface hands it over: 40-byte header, 1024-byte colour table
// (colours-used entries of it meaningful) and bottom-up rows. The fill bytes at row ends are
// 0xCD, so reading them would show.
struct TestBitmap {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t colours = 0;
  std::vector<uint8_t> header;  // header and colour table
  std::vector<uint8_t> pixels;
  // Rounds up to a multiple of 4: a width of 17 gives 20, which leaves three fill bytes per row.
  int32_t stride() const { return (width + 3) / 4 * 4; }
  uint8_t at(int32_t x, int32_t y) const { return pixels[static_cast<std::size_t>(height - 1 - y) * stride() + x]; }
  uint8_t& at(int32_t x, int32_t y) { return pixels[static_cast<std::size_t>(height - 1 - y) * stride() + x]; }
  // Red, green, blue of entry i.
  std::array<uint8_t, 3> colour(uint32_t i) const {
    // Entries are stored blue first; they are turned round here because GIF tables hold red,
    // green, blue.
    const uint8_t* e = header.data() + 40 + 4 * i;
    return {e[2], e[1], e[0]};
  }
  // The single-block form that writeFrame takes without separate pixels. The rows start at byte
  // 1064 whatever the colour count, which is directly behind the table when there are 256 colours.
  std::vector<uint8_t> packed() const {
    std::vector<uint8_t> all = header;
    all.insert(all.end(), pixels.begin(), pixels.end());
    return all;
  }
};

void put32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Pixels below `colours` (below 1 for a single colour), random colours.
TestBitmap randomBitmap(int32_t width, int32_t height, uint32_t colours, std::mt19937& rng) {
  TestBitmap b;
  b.width = width;
  b.height = height;
  b.colours = colours;
  b.header.assign(1064, 0);
  put32(b.header, 0, 40);
  put32(b.header, 4, static_cast<uint32_t>(width));
  put32(b.header, 8, static_cast<uint32_t>(height));
  b.header[12] = 1;
  b.header[14] = 8;
  put32(b.header, 20, static_cast<uint32_t>(b.stride() * height));
  put32(b.header, 32, colours == 256 ? 0 : colours);  // 0 stands for all 256
  // Palette and pixels draw from the caller's generator in this order, so a change in the number
  // of draws also changes the bitmaps made after this one.
  for (uint32_t i = 0; i < colours; ++i)
    for (int k = 0; k < 3; ++k) b.header[40 + 4 * i + k] = static_cast<uint8_t>(rng());
  b.pixels.assign(static_cast<std::size_t>(b.stride() * height), 0xCD);
  // The highest index is colours - 1, so a bitmap of one colour consists of zeros.
  std::uniform_int_distribution<int> pick(0, static_cast<int>(colours) - 1);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) b.at(x, y) = static_cast<uint8_t>(pick(rng));
  return b;
}

// --- Decoding with giflib ----------------------------------------------------------------

struct DecodedFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool hasLocalTable = false;
  std::vector<uint8_t> localTable;  // red, green, blue
  std::vector<uint8_t> pixels;      // top line first
  int delay = -1;                   // hundredths, -1 without graphic control extension
  int disposal = -1;
  // giflib's NO_TRANSPARENT_COLOR is -1, so -2 is free to mark a frame without the extension.
  int transparent = -2;
};

// Holds copies of the decoded data, so it stays valid after giflib has released its own.
struct DecodedGif {
  int width = 0, height = 0;
  int colourResolution = 0;
  std::vector<uint8_t> globalTable;
  std::vector<std::string> comments;
  bool loopsForever = false;
  std::vector<DecodedFrame> frames;
};

std::vector<uint8_t> tableOf(const ColorMapObject* map) {
  std::vector<uint8_t> t;
  for (int i = 0; i < map->ColorCount; ++i) {
    t.push_back(map->Colors[i].Red);
    t.push_back(map->Colors[i].Green);
    t.push_back(map->Colors[i].Blue);
  }
  return t;
}

// Takes over the handle and closes it on success and on failure. Everything needed has to be
// copied out before DGifCloseFile, which frees the saved images.
std::optional<DecodedGif> slurp(GifFileType* gif) {
  // A failed open arrives as null, so the decode functions can pass on the result of opening
  // without a check.
  if (gif == nullptr) return std::nullopt;
  if (DGifSlurp(gif) != GIF_OK) {
    int error = 0;
    DGifCloseFile(gif, &error);
    return std::nullopt;
  }
  DecodedGif d;
  d.width = gif->SWidth;
  d.height = gif->SHeight;
  d.colourResolution = gif->SColorResolution;
  if (gif->SColorMap != nullptr) d.globalTable = tableOf(gif->SColorMap);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    DecodedFrame f;
    f.left = image.ImageDesc.Left;
    f.top = image.ImageDesc.Top;
    f.width = image.ImageDesc.Width;
    f.height = image.ImageDesc.Height;
    if (image.ImageDesc.ColorMap != nullptr) {
      f.hasLocalTable = true;
      f.localTable = tableOf(image.ImageDesc.ColorMap);
    }
    // RasterBits has one byte per pixel and no row padding, so width times height is its whole
    // length.
    f.pixels.assign(image.RasterBits, image.RasterBits + f.width * f.height);
    GraphicsControlBlock gcb;
    // Without a graphic control extension this call fails and the defaults stay, which is how the
    // still image test gets its delay of -1.
    if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
      f.delay = gcb.DelayTime;
      f.disposal = gcb.DisposalMode;
      f.transparent = gcb.TransparentColor;
    }
    // giflib attaches extensions to the image that follows them, so the credit and the loop block,
    // written ahead of the frames, turn up with the first image.
    for (int e = 0; e < image.ExtensionBlockCount; ++e) {
      const ExtensionBlock& block = image.ExtensionBlocks[e];
      if (block.Function == COMMENT_EXT_FUNC_CODE)
        d.comments.emplace_back(reinterpret_cast<const char*>(block.Bytes), block.ByteCount);
      // The loop count isn't in this block: giflib stores the sub-block after the 11-byte
      // identifier as the next entry, so that entry must exist.
      if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
          std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0 && e + 1 < image.ExtensionBlockCount) {
        const ExtensionBlock& data = image.ExtensionBlocks[e + 1];
        // The data is a 1 followed by a 16-bit repeat count, low byte first, where 0 means
        // repeating without end.
        d.loopsForever = data.ByteCount == 3 && data.Bytes[0] == 1 && data.Bytes[1] == 0 && data.Bytes[2] == 0;
      }
    }
    d.frames.push_back(std::move(f));
  }
  int error = 0;
  DGifCloseFile(gif, &error);
  return d;
}

std::optional<DecodedGif> decodeFile(const std::filesystem::path& path) {
  int error = 0;
  return slurp(DGifOpenFileName(path.c_str(), &error));
}

// Borrows the bytes and is itself reached through the handle's UserData, so both must live until
// slurp has closed the handle.
struct MemoryReader {
  const std::vector<uint8_t>* bytes;
  std::size_t position = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  // Close to the end fewer bytes are delivered than asked for. giflib takes a short count as a
  // read error, so a truncated stream decodes to nullopt.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), reader->bytes->size() - reader->position);
  std::memcpy(out, reader->bytes->data() + reader->position, n);
  reader->position += n;
  return static_cast<int>(n);
}

std::optional<DecodedGif> decodeBytes(const std::vector<uint8_t>& bytes) {
  MemoryReader reader{&bytes};
  int error = 0;
  return slurp(DGifOpen(&reader, readFromMemory, &error));
}

// The table the bitmap's palette must become: 2^bits entries, black beyond the colours.
std::vector<uint8_t> expectedTable(const TestBitmap& b, int bits) {
  // Three bytes per entry: 5 colours need 3 bits, so the table has 8 entries or 24 bytes, and the
  // last 9 bytes stay 0.
  std::vector<uint8_t> t(3 * (std::size_t{1} << bits), 0);
  for (uint32_t i = 0; i < b.colours; ++i) {
    const auto c = b.colour(i);
    std::copy(c.begin(), c.end(), t.begin() + 3 * i);
  }
  return t;
}

// Leaves out the fill bytes and turns the rows round, which gives the same order as
// DecodedFrame::pixels.
std::vector<uint8_t> topDownPixels(const TestBitmap& b) {
  std::vector<uint8_t> p;
  for (int32_t y = 0; y < b.height; ++y)
    for (int32_t x = 0; x < b.width; ++x) p.push_back(b.at(x, y));
  return p;
}

using TempDir = testing::TemporaryDirectory;

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fails every write once `budget` bytes are used up.
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(std::size_t budget) : budget_(budget) {}
  int writes = 0;

 protected:
  // Refuses a write that doesn't fit as a whole and leaves the budget as it is, so a smaller write
  // could still succeed later. Stopping after the first failure is therefore up to ByteSink, and
  // `writes` shows whether it does.
  bool writeBytes(std::span<const uint8_t> bytes) override {
    ++writes;
    if (bytes.size() > budget_) return false;
    budget_ -= bytes.size();
    return true;
  }

 private:
  std::size_t budget_;
};

// --- Layers ------------------------------------------------------------------------------

TEST(GifSubBlockWriterTest, CutsDataInto255ByteSubBlocks) {
  struct Case {
    int bytes;
    std::vector<int> blocks;
  };
  // 255 is the largest length a count byte can hold, so 256 bytes become a full block followed by
  // a block of one.
  const Case cases[] = {{0, {}}, {1, {1}}, {254, {254}}, {255, {255}}, {256, {255, 1}}, {600, {255, 255, 90}}};
  for (const Case& c : cases) {
    MemorySink sink;
    GifSubBlockWriter blocks(sink);
    for (int i = 0; i < c.bytes; ++i) blocks.putByte(static_cast<uint8_t>(i));
    // After exactly 255 bytes this must add nothing, because a sub-block of length 0 ends the
    // image data in a GIF.
    blocks.flush();
    blocks.flush();  // nothing waits any more
    std::vector<uint8_t> expected;
    int next = 0;
    for (const int length : c.blocks) {
      expected.push_back(static_cast<uint8_t>(length));
      for (int i = 0; i < length; ++i) expected.push_back(static_cast<uint8_t>(next++));
    }
    EXPECT_EQ(sink.bytes(), expected) << c.bytes << " bytes";
  }
}

TEST(GifBitPackerTest, PacksCodesLeastSignificantBitFirstAndPadsTheLastByte) {
  MemorySink sink;
  GifSubBlockWriter blocks(sink);
  GifBitPacker packer(blocks);
  // Codes fill a byte from bit 0 upwards: 4 + (1 << 3) + (1 << 6) = 0x4C, and the top bit of code
  // 5 becomes bit 0 of the next byte.
  packer.putCode(4, 3);      // 100
  packer.putCode(1, 3);      // 001
  packer.putCode(5, 3);      // 101: two bits in the first byte, one in the next
  packer.putCode(0x1FF, 9);  // 1 1111 1111
  // The packer's flush also empties the sub-block writer: the count byte 3 is expected in the sink
  // without a call to blocks.flush().
  packer.flush();
  // byte 0: 01 001 100; byte 1: 1111111 1; byte 2: 00 (padding) 11
  EXPECT_EQ(sink.bytes(), (std::vector<uint8_t>{0x03, 0x4C, 0xFF, 0x03}));
}

TEST(GifLzwCompressorTest, StartSetsTheCodesForEachCodeSize) {
  MemorySink sink;
  GifSubBlockWriter blocks(sink);
  GifBitPacker packer(blocks);
  GifLzwCompressor lzw(packer);
  // The same compressor is started again for each width, so start has to reset its state. With 3
  // bits the clear code is 4, the end code 5, the first free code 6 and the highest code 7.
  for (int initBits = 3; initBits <= 9; ++initBits) {
    ASSERT_TRUE(lzw.start(initBits));
    EXPECT_EQ(lzw.codeBits(), initBits);
    EXPECT_EQ(lzw.maxCode(), (1 << initBits) - 1);
    EXPECT_EQ(lzw.clearCode(), 1 << (initBits - 1));
    EXPECT_EQ(lzw.endCode(), (1 << (initBits - 1)) + 1);
    EXPECT_EQ(lzw.nextCode(), (1 << (initBits - 1)) + 2);
  }
  // The accepted widths 3 to 9 are GIF's code sizes 2 to 8 plus one bit.
  EXPECT_FALSE(lzw.start(2));
  EXPECT_FALSE(lzw.start(10));
}

// An independent LZW of the same rules over an ordered map: the bytes to expect.
std::vector<uint8_t> referenceLzw(const std::vector<uint8_t>& pixels, int codeSize) {
  // Codes below `clear` stand for single pixels, and `clear` and `clear + 1` are reserved. With
  // code size 2 these are 4 and 5, so the first string gets code 6.
  const int clear = 1 << codeSize;
  int next = clear + 2;
  int width = codeSize + 1;
  // Maps a known string's code and the pixel after it to the code of the longer string.
  std::map<std::pair<int, int>, int> dictionary;
  std::vector<uint8_t> bytes;
  uint32_t buffer = 0;
  int count = 0;
  // At most 7 bits wait in the buffer when a code of up to 12 bits is added, so 32 bits are
  // enough.
  const auto put = [&](int code) {
    buffer |= static_cast<uint32_t>(code) << count;
    count += width;
    for (; count >= 8; count -= 8, buffer >>= 8) bytes.push_back(static_cast<uint8_t>(buffer));
    // The check comes after the code is written and before the loop adds the next string. With
    // code size 2, `next` reaches 8 after the second pixel code, the third is still 3 bits wide
    // and the fourth has 4. A decoder builds its table one code behind and widens at the same
    // point.
    if (width < 12 && next > (1 << width) - 1) ++width;
  };
  put(clear);
  int prefix = -1;
  for (const uint8_t v : pixels) {
    if (prefix < 0) {
      prefix = v;
      continue;
    }
    const auto found = dictionary.find({prefix, v});
    if (found != dictionary.end()) {
      prefix = found->second;
      continue;
    }
    put(prefix);
    // Code 4095 is the last that fits 12 bits, so `next` stops at 4096.
    if (next < 4096) {
      dictionary[{prefix, v}] = next++;
    } else {
      dictionary.clear();
      next = clear + 2;
      // The clear code must still go out at the old 12 bits, so the width is reset only
      // afterwards. The pair that met the full dictionary gets no code.
      put(clear);
      width = codeSize + 1;
    }
    prefix = v;
  }
  // The string being matched when the pixels end hasn't been written yet. It is missing altogether
  // when there were no pixels.
  if (prefix >= 0) put(prefix);
  put(clear + 1);
  if (count > 0) bytes.push_back(static_cast<uint8_t>(buffer));
  // No terminating zero block is added, and none is expected from the compressor's flush. Without
  // pixels, clear (100) and end (101) pack into 0x2C, so the result is 01 2C.
  std::vector<uint8_t> blocks;
  for (std::size_t i = 0; i < bytes.size(); i += 255) {
    const std::size_t n = std::min<std::size_t>(255, bytes.size() - i);
    blocks.push_back(static_cast<uint8_t>(n));
    blocks.insert(blocks.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                  bytes.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  return blocks;
}

TEST(GifLzwCompressorTest, MatchesAReferenceLzwByteForByte) {
  std::mt19937 rng(7);
  struct Case {
    const char* name;
    int codeSize;
    std::vector<uint8_t> pixels;
  };
  std::vector<Case> cases;
  cases.push_back({"no pixel", 2, {}});
  cases.push_back({"one pixel", 8, {200}});
  // Draws directly from the seeded generator, so the data is the same in each run, but adding a
  // case in between changes the random ones after it.
  const auto random = [&](std::size_t n, int below) {
    std::vector<uint8_t> p(n);
    for (uint8_t& v : p) v = static_cast<uint8_t>(rng() % static_cast<unsigned>(below));
    return p;
  };
  cases.push_back({"random 8-bit, many clears", 8, random(100000, 256)});
  // Two colours still use code size 2, the smallest that GIF allows.
  cases.push_back({"random 2-colour", 2, random(60000, 2)});
  cases.push_back({"random 4-colour", 2, random(30000, 4)});
  cases.push_back({"random 5-bit", 5, random(40000, 32)});
  // In a run each string is one pixel longer than the one before, so 200000 pixels need about 632
  // codes (632 * 633 / 2 = 200028). The codes widen to 10 bits, but the dictionary doesn't fill.
  cases.push_back({"one long run", 8, std::vector<uint8_t>(200000, 17)});
  std::vector<uint8_t> ramp;
  for (int i = 0; i < 70000; ++i) ramp.push_back(static_cast<uint8_t>((i / 3) % 128));
  cases.push_back({"slow ramp", 7, ramp});

  for (const Case& c : cases) {
    MemorySink sink;
    GifSubBlockWriter blocks(sink);
    GifBitPacker packer(blocks);
    GifLzwCompressor lzw(packer);
    // start takes the width of the first codes, which is one more than the code size.
    ASSERT_TRUE(lzw.start(c.codeSize + 1));
    // Fed in uneven pieces, as rows of different widths would feed it.
    for (std::size_t i = 0; i < c.pixels.size(); i += 97)
      lzw.compress(std::span<const uint8_t>(c.pixels).subspan(i, std::min<std::size_t>(97, c.pixels.size() - i)));
    // Writes the unfinished string, the end code and the padded last byte, as the last steps of
    // referenceLzw do. That string has to survive from one compress call to the next for the bytes
    // to match.
    lzw.flush();
    EXPECT_EQ(sink.bytes(), referenceLzw(c.pixels, c.codeSize)) << c.name;
  }
}

TEST(GifLzwCompressorTest, FullDictionaryClearsAtTwelveBitsAndDropsBackToTheInitialWidth) {
  MemorySink sink;
  GifSubBlockWriter blocks(sink);
  GifBitPacker packer(blocks);
  GifLzwCompressor lzw(packer);
  ASSERT_TRUE(lzw.start(9));
  std::mt19937 rng(3);
  // Feeds one pixel per call, so the state can be read after each and the loop stops exactly when
  // code 4095 is given out.
  const auto feed = [&] {
    const auto v = static_cast<uint8_t>(rng());
    lzw.compress(std::span<const uint8_t>(&v, 1));
  };
  int fed = 0;
  // The cap ends the loop if the count never gets to 4096; the assertion below then reports it.
  while (lzw.nextCode() < 4096 && fed < 1000000) {
    feed();
    ++fed;
  }
  ASSERT_EQ(lzw.nextCode(), 4096) << "code 4095 has been assigned";
  EXPECT_EQ(lzw.codeBits(), 12);
  // At 12 bits the limit is 4096 and not 4095. nextCode stops at 4096 and so doesn't exceed it,
  // which keeps the codes from growing to 13 bits.
  EXPECT_EQ(lzw.maxCode(), 4096);
  while (lzw.nextCode() == 4096) feed();
  // 258 and not 259, because the pair that met the full dictionary isn't stored, just as in
  // referenceLzw.
  EXPECT_EQ(lzw.nextCode(), 258);
  EXPECT_EQ(lzw.codeBits(), 9);
  EXPECT_EQ(lzw.maxCode(), 511);
}

// --- File layout -------------------------------------------------------------------------

TEST(GifEncoderTest, DepthFollowsTheColourCount) {
  struct Case {
    uint32_t colours;
    int bits;
    uint8_t screenFlags;
  };
  // The flags are 0x80 for a global table, with bits - 1 in bits 4 to 6 and again in bits 0 to 2.
  // Five colours need 3 bits: 0x80 + 0x20 + 0x02 = 0xA2. A single colour still takes 1 bit.
  const Case cases[] = {{1, 1, 0x80},   {2, 1, 0x80},   {3, 2, 0x91},   {4, 2, 0x91},   {5, 3, 0xA2},
                        {8, 3, 0xA2},   {9, 4, 0xB3},   {16, 4, 0xB3},  {17, 5, 0xC4},  {32, 5, 0xC4},
                        {33, 6, 0xD5},  {64, 6, 0xD5},  {65, 7, 0xE6},  {128, 7, 0xE6}, {129, 8, 0xF7},
                        {256, 8, 0xF7}};
  std::mt19937 rng(1);
  for (const Case& c : cases) {
    EXPECT_EQ(gifBitsPerPixel(c.colours), c.bits) << c.colours;
    const TestBitmap b = randomBitmap(3, 2, c.colours, rng);
    MemorySink sink;
    GifEncoder gif;
    // No frame is written here: begin alone has to put out the screen descriptor and the global
    // table.
    ASSERT_TRUE(gif.begin(sink, b.header, 0, 0, 0, 1));
    const std::vector<uint8_t>& out = sink.bytes();
    ASSERT_GE(out.size(), 13u + 3 * (1u << c.bits));
    // Byte 10 comes after the 6-byte signature and two bytes each for width and height. Two more
    // bytes follow it, so the table starts at 13.
    EXPECT_EQ(out[10], c.screenFlags) << c.colours;
    const std::vector<uint8_t> table(out.begin() + 13, out.begin() + 13 + 3 * (1 << c.bits));
    EXPECT_EQ(table, expectedTable(b, c.bits)) << c.colours;
  }
}

std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) { to.insert(to.end(), more.begin(), more.end()); }

TEST(GifEncoderTest, StillImageFileIsLaidOutByteForByte) {
  // A 1 × 1 two-colour picture: every byte of the file is known.
  std::mt19937 rng(5);
  TestBitmap b = randomBitmap(1, 1, 2, rng);
  b.at(0, 0) = 0;
  MemorySink sink;
  GifEncoder gif;
  ASSERT_TRUE(gif.begin(sink, b.header, 0, 0, 0, 1));
  EXPECT_EQ(gif.writeFrame(b.header, b.pixels), 2);
  ASSERT_TRUE(gif.finish());

  std::vector<uint8_t> expected = bytesOf("GIF89a");
  // Width 1, height 1, the flags of a two-entry table, then background index and aspect ratio,
  // both 0.
  append(expected, {0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00});
  append(expected, expectedTable(b, 1));
  // 55 is the length of the credit text and has to change with it.
  append(expected, {0x21, 0xFE, 55});
  append(expected, bytesOf(GifEncoder::kStillCredit));
  append(expected, {0x00});
  append(expected, {0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});  // no local table
  // One bit per pixel still gives code size 2. The nine code bits after it form 0x144, stored low
  // byte first as 44 01.
  append(expected, {0x02});                                                      // code size 2
  // clear 4 (100), pixel 0 (000), end 5 (101), three bits each
  append(expected, {0x02, 0x44, 0x01, 0x00});
  append(expected, {0x3B});
  EXPECT_EQ(sink.bytes(), expected);
}

TEST(GifEncoderTest, AnimationFileIsLaidOutByteForByte) {
  std::mt19937 rng(6);
  TestBitmap first = randomBitmap(1, 1, 2, rng);
  first.at(0, 0) = 0;
  TestBitmap second = randomBitmap(1, 1, 2, rng);
  second.at(0, 0) = 1;
  MemorySink sink;
  GifEncoder gif;
  // After the header come the switch for animation, the switch for local colour tables, the delay
  // in milliseconds and the number of frames. The last decides when writeFrame returns 2.
  ASSERT_TRUE(gif.begin(sink, first.header, 1, 1, 100, 2));
  EXPECT_EQ(gif.writeFrame(first.header, first.pixels), 1);
  EXPECT_EQ(gif.writeFrame(second.header, second.pixels), 2);
  ASSERT_TRUE(gif.finish());

  std::vector<uint8_t> expected = bytesOf("GIF89a");
  append(expected, {0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00});
  append(expected, expectedTable(first, 1));
  append(expected, {0x21, 0xFE, 64});
  append(expected, bytesOf(GifEncoder::kAnimationCredit));
  append(expected, {0x00});
  append(expected, {0x21, 0xFF, 0x0B});
  append(expected, bytesOf("NETSCAPE2.0"));
  // Three data bytes, a 1 and the repeat count 0, then the block terminator.
  append(expected, {0x03, 0x01, 0x00, 0x00, 0x00});
  for (const TestBitmap* frame : {&first, &second}) {
    // The flag byte 0x04 is disposal method 1, which leaves the frame in place. Its transparency
    // bit is off, so the colour index 0 behind the delay has no effect.
    append(expected, {0x21, 0xF9, 0x04, 0x04, 10, 0x00, 0x00, 0x00});  // 100 ms: 10 hundredths
    // Flags 0x80 announce a local table, and the low bits 0 give it two entries. The first frame
    // has one as well, although it repeats the global table.
    append(expected, {0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x80});
    append(expected, expectedTable(*frame, 1));
    append(expected, {0x02});
    // clear 4, the pixel, end 5
    append(expected, {0x02, static_cast<uint8_t>(0x44 | frame->at(0, 0) << 3), 0x01, 0x00});
  }
  append(expected, {0x3B});
  EXPECT_EQ(sink.bytes(), expected);
}

TEST(GifEncoderTest, FrameDelayIsTheUnsignedMillisecondsInHundredths) {
  struct Case {
    int ms;
    uint16_t hundredths;
  };
  // The delay is cut to 16 unsigned bits before the division by 10, which drops the remainder: -1
  // becomes 65535 and then 6553, and 65546 becomes 10 and then 1.
  const Case cases[] = {{100, 10}, {33, 3}, {1000 / 30, 3}, {0, 0}, {9, 0}, {65535, 6553}, {-1, 6553}, {65546, 1}};
  std::mt19937 rng(8);
  const TestBitmap b = randomBitmap(2, 2, 4, rng);
  for (const Case& c : cases) {
    MemorySink sink;
    GifEncoder gif;
    ASSERT_TRUE(gif.begin(sink, b.header, 1, 0, c.ms, 1));
    // begin has already written everything up to the loop block, so the frame starts here with its
    // graphic control extension.
    const std::size_t frameStart = sink.bytes().size();
    ASSERT_EQ(gif.writeFrame(b.header, b.pixels), 2);
    const std::vector<uint8_t>& out = sink.bytes();
    ASSERT_EQ(out[frameStart], 0x21);
    ASSERT_EQ(out[frameStart + 1], 0xF9);
    // The delay follows 21 F9 04 and the flag byte, low byte first. The extension is 8 bytes long
    // and the descriptor's flags are its tenth byte, hence offset 17 below.
    EXPECT_EQ(out[frameStart + 4] | out[frameStart + 5] << 8, c.hundredths) << c.ms << " ms";
    EXPECT_EQ(out[frameStart + 17], 0x00) << "without local tables the descriptor's flags are 0";
  }
}

// --- Round trips through giflib ----------------------------------------------------------

TEST(GifEncoderTest, StillImagesDecodeToTheSamePixelsAndPalette) {
  struct Size {
    int32_t width;
    int32_t height;
  };
  // Widths 1, 3 and 17 leave fill bytes at the row ends, while 64 and 300 leave none. The 60000
  // random pixels of the largest size fill the dictionary at high colour counts, so clear codes
  // are decoded too.
  const Size sizes[] = {{1, 1}, {3, 2}, {17, 5}, {64, 64}, {300, 200}};
  const uint32_t colourCounts[] = {1, 2, 3, 4, 7, 8, 16, 32, 64, 128, 129, 256};
  std::mt19937 rng(42);
  for (const Size size : sizes) {
    for (const uint32_t colours : colourCounts) {
      const TestBitmap b = randomBitmap(size.width, size.height, colours, rng);
      const std::vector<uint8_t> headerBefore = b.header;
      const std::vector<uint8_t> pixelsBefore = b.pixels;
      MemorySink sink;
      GifEncoder gif;
      ASSERT_TRUE(gif.begin(sink, b.header, 0, 0, 0, 1));
      ASSERT_EQ(gif.writeFrame(b.header, b.pixels), 2);
      ASSERT_TRUE(gif.finish()) << gif.error();
      EXPECT_EQ(b.header, headerBefore);
      EXPECT_EQ(b.pixels, pixelsBefore);

      const std::optional<DecodedGif> d = decodeBytes(sink.bytes());
      ASSERT_TRUE(d) << size.width << "x" << size.height << " " << colours;
      const int bits = gifBitsPerPixel(colours);
      EXPECT_EQ(d->width, size.width);
      EXPECT_EQ(d->height, size.height);
      // giflib adds 1 to the 3-bit field in the file, so it gives the depth itself.
      EXPECT_EQ(d->colourResolution, bits);
      EXPECT_EQ(d->globalTable, expectedTable(b, bits));
      ASSERT_EQ(d->frames.size(), 1u);
      const DecodedFrame& f = d->frames[0];
      EXPECT_EQ(f.left, 0);
      EXPECT_EQ(f.top, 0);
      EXPECT_EQ(f.width, size.width);
      EXPECT_EQ(f.height, size.height);
      EXPECT_FALSE(f.hasLocalTable);
      EXPECT_EQ(f.delay, -1) << "a still GIF has no graphic control extension";
      EXPECT_FALSE(d->loopsForever);
      EXPECT_EQ(d->comments, std::vector<std::string>{std::string(GifEncoder::kStillCredit)});
      EXPECT_EQ(f.pixels, topDownPixels(b)) << size.width << "x" << size.height << " " << colours;
    }
  }
}

TEST(GifEncoderTest, AnimationsDecodeFrameByFrameWithTheirOwnPalettes) {
  std::mt19937 rng(9);
  for (const uint32_t colours : {2u, 16u, 256u}) {
    std::vector<TestBitmap> frames;
    for (int i = 0; i < 5; ++i) frames.push_back(randomBitmap(40, 30, colours, rng));
    MemorySink sink;
    GifEncoder gif;
    ASSERT_TRUE(gif.begin(sink, frames[0].header, 1, 1, 100, 5));
    // The count of 5 given to begin makes the fifth frame the one that answers 2.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(gif.writeFrame(frames[i].header, frames[i].pixels), i == 4 ? 2 : 1);
    ASSERT_TRUE(gif.finish());

    const std::optional<DecodedGif> d = decodeBytes(sink.bytes());
    ASSERT_TRUE(d);
    const int bits = gifBitsPerPixel(colours);
    EXPECT_TRUE(d->loopsForever);
    EXPECT_EQ(d->comments, std::vector<std::string>{std::string(GifEncoder::kAnimationCredit)});
    EXPECT_EQ(d->globalTable, expectedTable(frames[0], bits)) << "the first frame's palette";
    ASSERT_EQ(d->frames.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      const DecodedFrame& f = d->frames[i];
      EXPECT_EQ(f.delay, 10);
      EXPECT_EQ(f.disposal, DISPOSE_DO_NOT);
      // Here the extension is present but names no transparent colour, unlike the -2 that stays
      // when it is missing.
      EXPECT_EQ(f.transparent, NO_TRANSPARENT_COLOR);
      ASSERT_TRUE(f.hasLocalTable);
      EXPECT_EQ(f.localTable, expectedTable(frames[i], bits)) << colours << " frame " << i;
      EXPECT_EQ(f.pixels, topDownPixels(frames[i])) << colours << " frame " << i;
    }
  }
}

TEST(GifEncoderTest, FiftyFramesAtTenPerSecondToAFile) {
  TempDir dir;
  const std::filesystem::path path = dir / "movie.gif";
  std::mt19937 rng(10);
  GifEncoder gif;
  const TestBitmap first = randomBitmap(8, 6, 256, rng);
  ASSERT_TRUE(gif.begin(path.string(), first.header, 1, 1, 1000 / 10, 50));
  std::vector<std::vector<uint8_t>> pixels;
  for (int i = 0; i < 50; ++i) {
    // begin has already used the first bitmap's header for the global table, so that bitmap is
    // kept as frame 0 and not drawn again.
    const TestBitmap frame = i == 0 ? first : randomBitmap(8, 6, 256, rng);
    pixels.push_back(topDownPixels(frame));
    // The whole packed bitmap, pixels behind the colour table, as a surface's block.
    ASSERT_EQ(gif.writeFrame(frame.packed()), i == 49 ? 2 : 1);
  }
  EXPECT_EQ(gif.framesWritten(), 50);
  ASSERT_TRUE(gif.finish());

  // Read after finish, which writes the trailer byte 0x3B checked below.
  const std::vector<uint8_t> bytes = readFile(path);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), 0x3B);
  const std::optional<DecodedGif> d = decodeFile(path);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->frames.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(d->frames[i].delay, 10);
    EXPECT_EQ(d->frames[i].pixels, pixels[i]);
  }
  // slurp collects comments from every frame, so a count of 1 shows that the credit isn't
  // repeated.
  EXPECT_EQ(d->comments.size(), 1u);
}

TEST(GifEncoderTest, AnimationWithoutLocalTablesKeepsTheFirstPalette) {
  std::mt19937 rng(11);
  const TestBitmap a = randomBitmap(9, 7, 8, rng);
  const TestBitmap b = randomBitmap(9, 7, 8, rng);
  MemorySink sink;
  GifEncoder gif;
  ASSERT_TRUE(gif.begin(sink, a.header, 1, 0, 50, 2));
  MemorySink other;
  // The refused call must not disturb the file in progress: both frames below still succeed, and
  // the second sink stays empty.
  EXPECT_FALSE(gif.begin(other, b.header, 0, 0, 0, 1)) << "one file at a time";
  EXPECT_TRUE(other.bytes().empty());
  ASSERT_EQ(gif.writeFrame(a.header, a.pixels), 1);
  ASSERT_EQ(gif.writeFrame(b.header, b.pixels), 2);
  ASSERT_TRUE(gif.finish());
  const std::optional<DecodedGif> d = decodeBytes(sink.bytes());
  ASSERT_TRUE(d);
  // Eight colours need 3 bits, so the table has exactly the 8 entries of the first bitmap.
  EXPECT_EQ(d->globalTable, expectedTable(a, 3));
  ASSERT_EQ(d->frames.size(), 2u);
  EXPECT_FALSE(d->frames[1].hasLocalTable);
  EXPECT_EQ(d->frames[1].delay, 5);
  // The second bitmap's indices are stored unchanged and its palette is dropped, so a viewer shows
  // them in the first bitmap's colours.
  EXPECT_EQ(d->frames[1].pixels, topDownPixels(b));
}

TEST(GifEncoderTest, WritesAStillImageOfAWindowedSurface) {
  surface::ImageSurface s;
  ASSERT_TRUE(s.create(37, 23, 8));
  for (int i = 0; i < 256; ++i)
    s.setPaletteEntry(i, static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i * 5), static_cast<uint8_t>(i * 7));
  for (int32_t y = 0; y < 23; ++y)
    for (int32_t x = 0; x < 37; ++x) s.line(y)[x] = static_cast<uint8_t>(x * y + x);
  TempDir dir;
  const std::filesystem::path path = dir / "pic.gif";
  GifEncoder gif;
  // A width of 37 is padded to a stride of 40, so the pixel span is 23 * 40 = 920 bytes.
  ASSERT_TRUE(gif.write(path.string(), s.block().first(1064), std::span<const uint8_t>(s.bits(), 23 * 40)))
      << gif.error();
  const std::optional<DecodedGif> d = decodeFile(path);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->frames.size(), 1u);
  for (int i = 0; i < 256; ++i) {
    // Both sides wrap to 8 bits: entry 100 has 100 * 7 = 700, stored as 188.
    EXPECT_EQ(d->globalTable[3 * i], static_cast<uint8_t>(i * 3));
    EXPECT_EQ(d->globalTable[3 * i + 1], static_cast<uint8_t>(i * 5));
    EXPECT_EQ(d->globalTable[3 * i + 2], static_cast<uint8_t>(i * 7));
  }
  for (int32_t y = 0; y < 23; ++y)
    for (int32_t x = 0; x < 37; ++x) ASSERT_EQ(d->frames[0].pixels[y * 37 + x], s.line(y)[x]) << x << "," << y;
}

// --- Failures ----------------------------------------------------------------------------

TEST(GifEncoderTest, BadBitmapsAreRefusedBeforeTheFileIsTouched) {
  std::mt19937 rng(12);
  const TestBitmap good = randomBitmap(4, 4, 16, rng);
  struct Case {
    const char* name;
    std::size_t at;  // header byte to change
    uint8_t value;
  };
  // Fields are little-endian. A 1 in byte 33 turns the count 16 (0x0010) into 0x0110 = 272, and
  // 0xFF in byte 11, the top byte of the height, makes it negative.
  const Case cases[] = {
      {"24 bits per pixel", 14, 24}, {"4 bits per pixel", 14, 4}, {"compressed", 16, 1},
      {"header size 12", 0, 12},     {"272 colours", 33, 1},     {"zero width", 4, 0},
      {"negative height", 11, 0xFF},
  };
  TempDir dir;
  const std::filesystem::path path = dir / "keep.gif";
  for (const Case& c : cases) {
    { std::ofstream(path, std::ios::binary) << "precious"; }
    TestBitmap bad = good;
    bad.header[c.at] = c.value;
    if (c.at == 4) bad.header[5] = bad.header[6] = bad.header[7] = 0;
    GifEncoder gif;
    EXPECT_FALSE(gif.write(path.string(), bad.header, bad.pixels)) << c.name;
    EXPECT_FALSE(gif.error().empty()) << c.name;
    // begin has to check the header before it opens the path, just as write does, because opening
    // a file for output would empty it.
    GifEncoder animation;
    EXPECT_FALSE(animation.begin(path.string(), bad.header, 1, 1, 100, 3)) << c.name;
    EXPECT_EQ(readFile(path), bytesOf("precious")) << c.name;
  }
  // Too few pixels for the header.
  { std::ofstream(path, std::ios::binary) << "precious"; }
  GifEncoder gif;
  // A 4 × 4 bitmap needs 16 pixel bytes, so 15 is one short.
  EXPECT_FALSE(gif.write(path.string(), good.header, std::span<const uint8_t>(good.pixels).first(15)));
  EXPECT_EQ(readFile(path), bytesOf("precious"));
  // One byte short of the 40-byte header. The next call is one short of the table, which takes 16
  // * 4 = 64 bytes.
  EXPECT_FALSE(gif.write(path.string(), std::span<const uint8_t>(good.header).first(39), good.pixels));
  EXPECT_FALSE(gif.write(path.string(), std::span<const uint8_t>(good.header).first(40 + 63), {}))
      << "colour table cut short";
  EXPECT_EQ(readFile(path), bytesOf("precious"));
}

TEST(GifEncoderTest, UncreatableFileFails) {
  std::mt19937 rng(13);
  const TestBitmap b = randomBitmap(4, 4, 16, rng);
  TempDir dir;
  GifEncoder gif;
  EXPECT_FALSE(gif.write(dir / "no-such-dir/pic.gif", b.header, b.pixels));
  EXPECT_NE(gif.error().find("cannot be created"), std::string::npos);
  // The file was never opened, so there is nothing to add a frame to or to finish.
  EXPECT_EQ(gif.writeFrame(b.header, b.pixels), 0);
  EXPECT_FALSE(gif.finish());
}

TEST(GifEncoderTest, FramesThatDoNotFitFailAndTheFirstErrorIsKept) {
  std::mt19937 rng(14);
  const TestBitmap first = randomBitmap(6, 5, 4, rng);
  // Widths 6 and 7 both have a stride of 8, so the pixel data is 40 bytes either way and the
  // header alone tells the sizes apart.
  const TestBitmap wider = randomBitmap(7, 5, 4, rng);
  TestBitmap outside = randomBitmap(6, 5, 4, rng);
  outside.at(2, 3) = 4;  // beyond the 4-entry table
  // Local tables are on below, yet a frame with more colours than the first is refused all the
  // same.
  const TestBitmap deeper = randomBitmap(6, 5, 200, rng);

  struct Case {
    const char* name;
    const TestBitmap* frame;
    const char* errorPart;
  };
  const Case cases[] = {
      {"other size", &wider, "size"},
      {"pixel beyond the colour table", &outside, "colour table"},
      {"more colours than the first frame", &deeper, "colour table"},
  };
  for (const Case& c : cases) {
    MemorySink sink;
    GifEncoder gif;
    ASSERT_TRUE(gif.begin(sink, first.header, 1, 1, 100, 3));
    ASSERT_EQ(gif.writeFrame(first.header, first.pixels), 1);
    EXPECT_EQ(gif.writeFrame(c.frame->header, c.frame->pixels), 0) << c.name;
    const std::string error = gif.error();
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(gif.writeFrame(first.header, first.pixels), 0) << "no frame after an error";
    // These pixels are too short, which would be an error of its own, but it must not replace the
    // first one.
    EXPECT_EQ(gif.writeFrame(first.header, std::span<const uint8_t>(first.pixels).first(3)), 0);
    EXPECT_FALSE(gif.finish());
    EXPECT_EQ(gif.error(), error) << "the first error stays";
  }
  // Without a begin, frames and finish are refused too.
  GifEncoder idle;
  EXPECT_EQ(idle.writeFrame(first.header, first.pixels), 0);
  EXPECT_FALSE(idle.finish());
}

TEST(GifEncoderTest, WriteErrorsAreReportedAndStopTheOutput) {
  std::mt19937 rng(15);
  const TestBitmap b = randomBitmap(64, 64, 256, rng);
  // Fails in the header, in the first sub-blocks, at the trailer.
  MemorySink full;
  {
    // A complete run comes first to learn the full length; one byte less then makes the trailer
    // fail.
    GifEncoder gif;
    ASSERT_TRUE(gif.begin(full, b.header, 0, 0, 0, 1));
    ASSERT_EQ(gif.writeFrame(b.header, b.pixels), 2);
    ASSERT_TRUE(gif.finish());
  }
  // Header and table take 13 + 768 = 781 bytes, the credit block 59, the image descriptor 10 and
  // the code size 1. Image data therefore starts at 851, and 900 runs out in its first sub-block.
  for (const std::size_t budget : {std::size_t{10}, std::size_t{900}, full.bytes().size() - 1}) {
    // The encoder goes on writing to the sink it got in begin, so the sink is declared first and
    // outlives it.
    FailingSink sink(budget);
    GifEncoder gif;
    const bool begun = gif.begin(sink, b.header, 0, 0, 0, 1);
    const int frame = begun ? gif.writeFrame(b.header, b.pixels) : 0;
    const bool finished = begun && gif.finish();
    // Which of the three calls reports the failure depends on the budget, so the check is that
    // they don't all succeed.
    EXPECT_FALSE(begun && frame != 0 && finished) << budget;
    EXPECT_NE(gif.error().find("failed"), std::string::npos) << budget;
    EXPECT_TRUE(sink.failed());
    const int writes = sink.writes;
    // A single byte may still fit the remaining budget, so the refusal has to come from the sink's
    // failed state, before writeBytes is reached.
    EXPECT_FALSE(sink.put(uint8_t{1}));
    EXPECT_EQ(sink.writes, writes) << "nothing reaches the output after its first failure";
  }
  // The same failure through a real file: /dev/full opens but takes no data, and platforms without
  // it skip this part.
  if (std::filesystem::exists("/dev/full")) {
    GifEncoder gif;
    EXPECT_FALSE(gif.write("/dev/full", b.header, b.pixels));
    EXPECT_NE(gif.error().find("failed"), std::string::npos);
  }
}

}  // namespace
}  // namespace zarno::media
