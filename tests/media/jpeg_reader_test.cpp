#include "media/jpeg_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "media/source_picture.h"
#include "support/temporary_directory.h"

namespace zarno::media {
namespace {

using Bytes = std::vector<uint8_t>;
// The samples of one pixel, as many as the picture has components (grey; RGB; CMYK as stored).
using Samples = std::array<uint8_t, 4>;
using PixelFunction = std::function<Samples(int x, int y)>;

struct EncodeOptions {
  int components = 3;                  // 1 grey, 3 RGB, 4 CMYK (with libjpeg's Adobe marker)
  int quality = 90;
  bool simpleProgression = false;      // libjpeg's usual progressive script
  std::vector<jpeg_scan_info> script{};  // a script of our own; empty: baseline
  uint8_t densityUnit = 0;
  uint16_t xDensity = 1;
  uint16_t yDensity = 1;
  std::vector<std::pair<int, std::string>> markers{};  // marker code and payload, written before the scans
};

// Encodes with libjpeg itself, so every file is one a real encoder writes.
Bytes encodeJpeg(int width, int height, const PixelFunction& pixel, const EncodeOptions& options = {}) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = options.components;
  cinfo.in_color_space = options.components == 1 ? JCS_GRAYSCALE : options.components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, options.quality, TRUE);
  if (options.simpleProgression) jpeg_simple_progression(&cinfo);
  if (!options.script.empty()) {
    cinfo.scan_info = options.script.data();
    cinfo.num_scans = static_cast<int>(options.script.size());
  }
  cinfo.density_unit = options.densityUnit;
  cinfo.X_density = options.xDensity;
  cinfo.Y_density = options.yDensity;
  jpeg_start_compress(&cinfo, TRUE);
  for (const auto& [code, payload] : options.markers) {
    jpeg_write_marker(&cinfo, code, reinterpret_cast<const JOCTET*>(payload.data()), static_cast<unsigned>(payload.size()));
  }
  std::vector<uint8_t> row(static_cast<size_t>(width) * options.components);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < width; ++x) {
      const Samples s = pixel(x, static_cast<int>(cinfo.next_scanline));
      std::copy_n(s.begin(), options.components, row.begin() + x * options.components);
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

// A colourful picture with structure in both directions (so that a flipped result shows).
Samples colourful(int x, int y) {
  return {static_cast<uint8_t>(x * 255 / 63), static_cast<uint8_t>(y * 255 / 47),
          static_cast<uint8_t>((x * y) % 256), 0};
}

Samples greyRamp(int x, int y) { return {static_cast<uint8_t>((x * 7 + y * 3) % 256), 0, 0, 0}; }

// libjpeg's own decoding: output size, top-down rows and, when quantised, its palette.
struct Decoded {
  int width = 0;
  int height = 0;
  int components = 0;
  Bytes pixels;                             // rows top-down, packed
  std::vector<std::array<uint8_t, 3>> map;  // red, green, blue
};

Decoded decodeWithLibjpeg(const Bytes& file, unsigned scaleDenom, bool quantise) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.scale_num = 1;
  cinfo.scale_denom = scaleDenom;
  if (quantise) {
    cinfo.quantize_colors = TRUE;
    cinfo.desired_number_of_colors = 256;
    cinfo.dither_mode = JDITHER_FS;
  }
  jpeg_start_decompress(&cinfo);
  Decoded d;
  d.width = static_cast<int>(cinfo.output_width);
  d.height = static_cast<int>(cinfo.output_height);
  d.components = cinfo.output_components;
  d.pixels.resize(static_cast<size_t>(d.width) * d.height * d.components);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = d.pixels.data() + static_cast<size_t>(cinfo.output_scanline) * d.width * d.components;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  if (quantise) {
    const bool grey = cinfo.out_color_components == 1;
    for (int i = 0; i < cinfo.actual_number_of_colors; ++i) {
      d.map.push_back({cinfo.colormap[0][i], cinfo.colormap[grey ? 0 : 1][i], cinfo.colormap[grey ? 0 : 2][i]});
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return d;
}

// Row y from the top of a bottom-up bitmap.
const uint8_t* lineFromTop(const PackedBitmap& bitmap, int y) {
  return bitmap.pixels().data() + static_cast<size_t>(bitmap.height() - 1 - y) * bitmap.stride();
}

uint16_t read16(const Bytes& file, size_t at) { return static_cast<uint16_t>(file[at] << 8 | file[at + 1]); }
void write16(Bytes& file, size_t at, uint16_t value) {
  file[at] = static_cast<uint8_t>(value >> 8);
  file[at + 1] = static_cast<uint8_t>(value);
}

// Offset of the first segment with this marker (its 0xFF byte) before the scan data, else npos.
size_t segmentAt(const Bytes& file, uint8_t marker) {
  size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    if (file[at + 1] == marker) return at;
    if (file[at + 1] == 0xDA) break;
    at += 2 + read16(file, at + 2);
  }
  return std::string::npos;
}

constexpr uint8_t kSof0 = 0xC0, kSof2 = 0xC2, kDht = 0xC4, kSos = 0xDA, kDqt = 0xDB, kApp0 = 0xE0;

// A progressive script of exactly `count` scans for a grey picture: each coefficient band is sent
// in up to 11 scans (a first one at bit position count - 1, then refinements down to 0), DC first.
std::vector<jpeg_scan_info> scriptOf(int count) {
  std::vector<jpeg_scan_info> script;
  for (int band = 0; band < 64 && static_cast<int>(script.size()) < count; ++band) {
    const int scans = std::min(11, count - static_cast<int>(script.size()));
    for (int i = 0; i < scans; ++i) {
      jpeg_scan_info scan{};
      scan.comps_in_scan = 1;
      scan.component_index[0] = 0;
      scan.Ss = scan.Se = band;
      scan.Ah = i == 0 ? 0 : scans - i;
      scan.Al = scans - 1 - i;
      script.push_back(scan);
    }
  }
  return script;
}

TEST(JpegReaderTest, LargePicturesAreDecodedAtTheFractionTheRuleGives) {
  struct Case {
    int width, height;
    int32_t maxWidth, maxHeight;
    unsigned denominator;
  } cases[] = {
      {1024, 768, 256, 256, 8},  // s = min(16, 21) = 16
      {400, 300, 256, 256, 2},   // s = min(40, 54) = 40
      {640, 480, kUnlimited, kUnlimited, 1},
      {256, 256, 256, 256, 1},   // not larger than the limit
      {257, 100, 256, 256, 2},   // s = 63
      {496, 496, 256, 256, 2},   // s = 33
      {512, 512, 256, 256, 4},   // s = 32
      {960, 960, 256, 256, 4},   // s = 17
      {1000, 1000, 256, 256, 8},  // s = 16
      {100, 300, 256, 256, 2},   // only the height is over: s = min(163, 54)
      {2048, 64, 256, 256, 8},   // s = min(8, 256)
      {1001, 333, 256, 256, 8},  // odd sizes round up: 126 x 42
      {300, 300, 200, 100, 4},   // s = min(42, 21)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " limit " + std::to_string(c.maxWidth) +
                 "x" + std::to_string(c.maxHeight));
    const Bytes file = encodeJpeg(c.width, c.height, [](int x, int y) { return colourful(x % 64, y % 48); }, {.quality = 50});
    const std::optional<PackedBitmap> bitmap = readJpeg(file, 8, c.maxWidth, c.maxHeight);
    ASSERT_TRUE(bitmap);
    const Decoded expected = decodeWithLibjpeg(file, c.denominator, true);
    EXPECT_EQ(bitmap->width(), expected.width);
    EXPECT_EQ(bitmap->height(), expected.height);
    EXPECT_EQ(bitmap->width(), (c.width + int(c.denominator) - 1) / int(c.denominator));
    EXPECT_EQ(bitmap->height(), (c.height + int(c.denominator) - 1) / int(c.denominator));
  }
}

TEST(JpegReaderTest, ColourIsQuantisedAsLibjpegDoesAndStoredBottomUp) {
  const Bytes file = encodeJpeg(64, 48, colourful);
  const std::optional<PackedBitmap> bitmap = readJpeg(file, 8, kUnlimited, kUnlimited);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->bitsPerPixel(), 8);
  EXPECT_EQ(bitmap->colourCount(), 256u);
  EXPECT_EQ(bitmap->stride(), 64);

  // libjpeg's own two-pass quantiser with Floyd-Steinberg dithering is the oracle: same indices,
  // the top line last in memory, and its palette as blue, green, red, 0, then zero entries.
  const Decoded expected = decodeWithLibjpeg(file, 1, true);
  ASSERT_EQ(expected.components, 1);
  ASSERT_GT(expected.map.size(), 128u);  // a colourful picture uses most of the 256 colours
  for (int y = 0; y < 48; ++y) {
    ASSERT_TRUE(std::equal(lineFromTop(*bitmap, y), lineFromTop(*bitmap, y) + 64, expected.pixels.begin() + y * 64))
        << "line " << y;
  }
  std::span<const uint8_t> table = bitmap->colourTable();
  for (size_t i = 0; i < 256; ++i) {
    const std::array<uint8_t, 3> rgb = i < expected.map.size() ? expected.map[i] : std::array<uint8_t, 3>{};
    EXPECT_EQ(table[4 * i], rgb[2]) << i;
    EXPECT_EQ(table[4 * i + 1], rgb[1]) << i;
    EXPECT_EQ(table[4 * i + 2], rgb[0]) << i;
    EXPECT_EQ(table[4 * i + 3], 0) << i;
  }
  // Dithered, the colours stay close to the picture: the bottom line is the last one drawn.
  const Decoded exact = decodeWithLibjpeg(file, 1, false);
  long error = 0;
  for (int x = 0; x < 64; ++x) {
    const uint8_t* entry = &table[4 * bitmap->pixels()[x]];
    const uint8_t* rgb = &exact.pixels[(47 * 64 + x) * 3];
    error += std::abs(entry[2] - rgb[0]) + std::abs(entry[1] - rgb[1]) + std::abs(entry[0] - rgb[2]);
  }
  EXPECT_LT(error / (64 * 3), 12);
}

TEST(JpegReaderTest, GreyPicturesGiveEightBitsWithGreyEntriesAtEveryDepth) {
  const Bytes file = encodeJpeg(38, 30, greyRamp, {.components = 1});
  for (int bits : {8, 24}) {
    SCOPED_TRACE(bits);
    // For 8 bits libjpeg's one-pass quantiser runs, over 256 grey levels.
    const Decoded expected = decodeWithLibjpeg(file, 1, bits == 8);
    const std::optional<PackedBitmap> bitmap = readJpeg(file, bits, kUnlimited, kUnlimited);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->bitsPerPixel(), 8);
    ASSERT_EQ(bitmap->colourCount(), 256u);
    for (int i = 0; i < 256; ++i) {
      EXPECT_EQ(bitmap->colourTable()[4 * i], i);
      EXPECT_EQ(bitmap->colourTable()[4 * i + 1], i);
      EXPECT_EQ(bitmap->colourTable()[4 * i + 2], i);
    }
    ASSERT_EQ(bitmap->stride(), 40);
    for (int y = 0; y < 30; ++y) {
      const uint8_t* line = lineFromTop(*bitmap, y);
      ASSERT_TRUE(std::equal(line, line + 38, expected.pixels.begin() + y * 38));
      EXPECT_EQ(line[38] | line[39], 0);  // row padding
    }
  }
}

TEST(JpegReaderTest, WithoutQuantisingColourGivesTwentyFourBitBlueGreenRed) {
  const Bytes file = encodeJpeg(5, 3, colourful);
  const std::optional<PackedBitmap> bitmap = readJpeg(file, 24, kUnlimited, kUnlimited);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->bitsPerPixel(), 24);
  EXPECT_EQ(bitmap->colourCount(), 0u);
  ASSERT_EQ(bitmap->stride(), 16);
  const Decoded expected = decodeWithLibjpeg(file, 1, false);
  for (int y = 0; y < 3; ++y) {
    const uint8_t* line = lineFromTop(*bitmap, y);
    for (int x = 0; x < 5; ++x) {
      const uint8_t* rgb = &expected.pixels[(y * 5 + x) * 3];
      EXPECT_EQ((std::array<uint8_t, 3>{line[3 * x], line[3 * x + 1], line[3 * x + 2]}),
                (std::array<uint8_t, 3>{rgb[2], rgb[1], rgb[0]}));
    }
    EXPECT_EQ(line[15], 0);
  }
}

TEST(JpegReaderTest, CmykPicturesAreConvertedToTwentyFourBits) {
  // Adobe files store the inks inverted (255: no ink): cyan, magenta, yellow, black quarters.
  const Samples inks[] = {{0, 255, 255, 255}, {255, 0, 255, 255}, {255, 255, 0, 255}, {255, 255, 255, 0}};
  const Bytes file = encodeJpeg(16, 16, [&](int x, int y) { return inks[(y / 8) * 2 + x / 8]; }, {.components = 4});
  const std::array<uint8_t, 3> expectedBgr[] = {{255, 255, 0}, {255, 0, 255}, {0, 255, 255}, {0, 0, 0}};
  for (int bits : {8, 24}) {
    const std::optional<PackedBitmap> bitmap = readJpeg(file, bits, kUnlimited, kUnlimited);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->bitsPerPixel(), 24);
    for (int quarter = 0; quarter < 4; ++quarter) {
      const uint8_t* pixel = lineFromTop(*bitmap, (quarter / 2) * 8 + 4) + 3 * ((quarter % 2) * 8 + 4);
      for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(pixel[channel], expectedBgr[quarter][channel], 6) << quarter;
    }
  }
}

TEST(JpegReaderTest, OnlyDotsPerCentimetreGiveAResolution) {
  struct Case {
    uint8_t unit;
    uint16_t x, y;
    int32_t expectedX, expectedY;
  } cases[] = {{2, 40, 50, 4000, 5000}, {1, 72, 96, 0, 0}, {0, 1, 1, 0, 0}};
  for (const Case& c : cases) {
    const Bytes file = encodeJpeg(8, 8, greyRamp, {.components = 1, .densityUnit = c.unit, .xDensity = c.x, .yDensity = c.y});
    const std::optional<PackedBitmap> bitmap = readJpeg(file, 8, kUnlimited, kUnlimited);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->horizontalResolution(), c.expectedX) << int(c.unit);
    EXPECT_EQ(bitmap->verticalResolution(), c.expectedY) << int(c.unit);
  }
}

TEST(JpegReaderTest, CommentAndApp12MarkersAreSkipped) {
  const Bytes plain = encodeJpeg(24, 16, colourful);
  const Bytes marked = encodeJpeg(24, 16, colourful,
                                  {.markers = {{JPEG_COM, "made by a test"}, {JPEG_APP0 + 12, "Ducky\1\2\3"},
                                               {JPEG_APP0 + 12, ""}, {JPEG_COM, std::string(3000, 'c')}}});
  ASSERT_GT(marked.size(), plain.size() + 3000);
  const std::optional<PackedBitmap> a = readJpeg(plain, 8, kUnlimited, kUnlimited);
  const std::optional<PackedBitmap> b = readJpeg(marked, 8, kUnlimited, kUnlimited);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::ranges::equal(a->bytes(), b->bytes()));
}

TEST(JpegReaderTest, FilesDecodeAsTheirBytesDo) {
  const testing::TemporaryDirectory temporary("jpeg_reader");
  ASSERT_FALSE(temporary.path().empty());
  const std::string& directory = temporary.path();
  const std::string path = directory + "/picture.jpg";
  const Bytes file = encodeJpeg(33, 17, colourful, {.simpleProgression = true});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

  const std::optional<PackedBitmap> fromFile = readJpeg(path, 8, 20, 20);
  const std::optional<PackedBitmap> fromMemory = readJpeg(file, 8, 20, 20);
  ASSERT_TRUE(fromFile && fromMemory);
  EXPECT_EQ(fromFile->width(), 17);  // 33 x 17 at 1/2
  EXPECT_TRUE(std::ranges::equal(fromFile->bytes(), fromMemory->bytes()));
  EXPECT_FALSE(readJpeg(directory + "/missing.jpg", 8, kUnlimited, kUnlimited));
  EXPECT_FALSE(readJpeg(directory, 8, kUnlimited, kUnlimited));
  EXPECT_FALSE(readJpeg(path, 8, 0, 256));  // no picture fits in nothing
}

// Scan data: bits from the most significant, a 0x00 after every 0xFF byte, padded with ones.
class ScanBits {
 public:
  void put(uint32_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
      byte_ = static_cast<uint8_t>(byte_ << 1 | ((bits >> i) & 1));
      if (++count_ == 8) flush();
    }
  }
  Bytes finish() {
    while (count_ != 0) put(1, 1);
    return std::move(bytes_);
  }

 private:
  void flush() {
    bytes_.push_back(byte_);
    if (byte_ == 0xFF) bytes_.push_back(0x00);
    byte_ = 0;
    count_ = 0;
  }
  Bytes bytes_;
  uint8_t byte_ = 0;
  int count_ = 0;
};

// A grey progressive file of size x size pixels that holds next to nothing: a DC scan of zero
// differences, then `acScans` scans that skip all blocks with runs of end-of-band codes. A few
// bytes per scan, yet every scan walks the whole picture.
Bytes nearlyEmptyProgressive(int size, int acScans) {
  Bytes file = {0xFF, 0xD8};
  auto segment = [&file](uint8_t marker, Bytes body) {
    file.insert(file.end(), {0xFF, marker, static_cast<uint8_t>((body.size() + 2) >> 8), static_cast<uint8_t>(body.size() + 2)});
    file.insert(file.end(), body.begin(), body.end());
  };
  Bytes quantisation(65, 1);
  quantisation[0] = 0x00;  // 8-bit table 0
  segment(kDqt, quantisation);
  const auto hi = static_cast<uint8_t>(size >> 8), lo = static_cast<uint8_t>(size);
  segment(kSof2, {8, hi, lo, hi, lo, 1, 1, 0x11, 0});
  // One code each, of length 1: DC difference category 0; AC run of 2^14 + 14 extra bits blocks.
  Bytes dcTable(18, 0), acTable(18, 0);
  dcTable[0] = 0x00, dcTable[1] = 1, dcTable[17] = 0x00;
  acTable[0] = 0x10, acTable[1] = 1, acTable[17] = 0xE0;
  segment(kDht, dcTable);
  segment(kDht, acTable);

  const uint64_t blocks = uint64_t((size + 7) / 8) * uint64_t((size + 7) / 8);
  segment(kSos, {1, 1, 0x00, 0, 0, 0x00});
  ScanBits dc;
  for (uint64_t i = 0; i < blocks; ++i) dc.put(0, 1);
  const Bytes dcData = dc.finish();
  file.insert(file.end(), dcData.begin(), dcData.end());
  for (int scan = 0; scan < acScans; ++scan) {
    const auto band = static_cast<uint8_t>(1 + scan % 63);
    segment(kSos, {1, 1, 0x00, band, band, 0x00});
    ScanBits ac;
    for (uint64_t skipped = 0; skipped < blocks; skipped += 0x7FFF) {
      ac.put(0, 1);
      ac.put(0x3FFF, 14);
    }
    const Bytes acData = ac.finish();
    file.insert(file.end(), acData.begin(), acData.end());
  }
  file.insert(file.end(), {0xFF, 0xD9});
  return file;
}

TEST(JpegReaderTest, ProgressiveFilesWithTooManyScansAreRefused) {
  struct Case {
    int scans;
    bool decoded;
  } cases[] = {{10, true}, {kMaxJpegScans, true}, {kMaxJpegScans + 1, false}, {704, false}};
  for (const Case& c : cases) {
    const Bytes file = encodeJpeg(16, 16, greyRamp, {.components = 1, .script = scriptOf(c.scans)});
    EXPECT_EQ(readJpeg(file, 8, kUnlimited, kUnlimited).has_value(), c.decoded) << c.scans << " scans";
  }
}

TEST(JpegReaderTest, ScansTimesPixelsAreLimited) {
  // 4096 x 4096 pixels may have 128 scans; the file with one more is 32 KiB of DC data and a few
  // bytes for each scan, and would otherwise ask for hundreds of passes over 16 million pixels.
  struct Case {
    int acScans;
    bool decoded;
  } cases[] = {{127, true}, {128, false}};
  static_assert(uint64_t{4096} * 4096 * 128 == kMaxJpegScanPixels);
  for (const Case& c : cases) {
    const Bytes file = nearlyEmptyProgressive(4096, c.acScans);
    ASSERT_LT(file.size(), 64u * 1024);
    EXPECT_EQ(readJpeg(file, 8, 256, 256).has_value(), c.decoded) << 1 + c.acScans << " scans";
  }
}

TEST(JpegReaderTest, EveryTruncatedFileIsRefused) {
  for (const bool progressive : {false, true}) {
    const Bytes file = encodeJpeg(16, 16, colourful, {.simpleProgression = progressive});
    ASSERT_TRUE(readJpeg(file, 8, kUnlimited, kUnlimited));
    for (size_t length = 0; length < file.size(); ++length) {
      const Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(length));
      EXPECT_FALSE(readJpeg(cut, 8, kUnlimited, kUnlimited)) << (progressive ? "progressive, " : "") << length << " bytes";
    }
  }
}

TEST(JpegReaderTest, DamagedHeadersAndAbsurdSizesAreRefused) {
  const Bytes baseline = encodeJpeg(16, 16, colourful);
  const Bytes progressive = encodeJpeg(16, 16, colourful, {.simpleProgression = true});
  const size_t sof = segmentAt(baseline, kSof0), dqt = segmentAt(baseline, kDqt), dht = segmentAt(baseline, kDht);
  const size_t sos = segmentAt(baseline, kSos), app0 = segmentAt(baseline, kApp0);
  ASSERT_NE(sof, std::string::npos);
  ASSERT_NE(dqt, std::string::npos);
  ASSERT_NE(dht, std::string::npos);
  ASSERT_NE(sos, std::string::npos);
  ASSERT_NE(app0, std::string::npos);
  const size_t scanData = sos + 2 + read16(baseline, sos + 2);

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    int32_t limit;
    bool progressive = false;
  } cases[] = {
      {"no start-of-image marker", [](Bytes& f) { f[1] = 0xD9; }, kUnlimited},
      {"width 0", [&](Bytes& f) { write16(f, sof + 7, 0); }, kUnlimited},
      {"height 0", [&](Bytes& f) { write16(f, sof + 5, 0); }, kUnlimited},
      {"12-bit samples", [&](Bytes& f) { f[sof + 4] = 12; }, kUnlimited},
      {"no components", [&](Bytes& f) { f[sof + 9] = 0; }, kUnlimited},
      {"sampling factor 0", [&](Bytes& f) { f[sof + 11] = 0x01; }, kUnlimited},
      {"sampling factor 5", [&](Bytes& f) { f[sof + 11] = 0x55; }, kUnlimited},
      {"quantisation table 5", [&](Bytes& f) { f[dqt + 4] = 0x05; }, kUnlimited},
      {"undefined quantisation table", [&](Bytes& f) { f[sof + 12] = 3; }, kUnlimited},
      {"Huffman table with more than 256 codes", [&](Bytes& f) { f[dht + 5 + 15] = 255; }, kUnlimited},
      {"scan of a missing component", [&](Bytes& f) { f[sos + 5] = 99; }, kUnlimited},
      {"scan without frame header", [&](Bytes& f) { f[sof + 1] = 0xEF; }, kUnlimited},
      {"segment length 1", [&](Bytes& f) { write16(f, dqt + 2, 1); }, kUnlimited},
      {"segment longer than the file", [&](Bytes& f) { write16(f, app0 + 2, 0xFFFF); }, kUnlimited},
      {"reserved marker", [&](Bytes& f) { f[app0 + 1] = 0x02; }, kUnlimited},
      {"end of image inside the scan data",
       [&](Bytes& f) {
         f[scanData + 8] = 0xFF;
         f[scanData + 9] = 0xD9;
       },
       kUnlimited},
      {"65500 x 65500", [&](Bytes& f) { write16(f, sof + 5, 65500), write16(f, sof + 7, 65500); }, kUnlimited},
      {"65500 x 65500 scaled", [&](Bytes& f) { write16(f, sof + 5, 65500), write16(f, sof + 7, 65500); }, 256},
      {"20000 wide without a limit", [&](Bytes& f) { write16(f, sof + 7, 20000); }, kUnlimited},
      {"16384 x 16384 progressive, scaled",
       [](Bytes& f) {
         const size_t at = segmentAt(f, kSof2);
         write16(f, at + 5, 16384), write16(f, at + 7, 16384);
       },
       256, true},
  };
  for (const Case& c : cases) {
    Bytes file = c.progressive ? progressive : baseline;
    c.damage(file);
    EXPECT_FALSE(readJpeg(file, 8, c.limit, c.limit)) << c.name;
  }
}

TEST(JpegReaderTest, StrayBytesBeforeAMarkerAreTolerated) {
  // Many cameras and editors leave such bytes; libjpeg warns and decodes the picture in full.
  const Bytes clean = encodeJpeg(16, 16, colourful);
  Bytes stray = clean;
  stray.insert(stray.end() - 2, {0x12, 0x34, 0x56});
  const std::optional<PackedBitmap> a = readJpeg(clean, 8, kUnlimited, kUnlimited);
  const std::optional<PackedBitmap> b = readJpeg(stray, 8, kUnlimited, kUnlimited);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::ranges::equal(a->bytes(), b->bytes()));
}

TEST(JpegReaderTest, ChangedBytesNeverBreakTheBitmap) {
  // Whatever a damaged file decodes to (mostly nothing), it is a bitmap a source picture can be made of.
  for (const bool progressive : {false, true}) {
    const Bytes file = encodeJpeg(24, 24, colourful, {.simpleProgression = progressive});
    const size_t scanData = segmentAt(file, kSos) + 2 + read16(file, segmentAt(file, kSos) + 2);
    for (size_t at = 0; at < file.size(); ++at) {
      // Every byte changed once through the quantiser; header bytes also set to 0 and 0xFF (on the
      // 24-bit path, which is quicker).
      struct Change {
        uint8_t value;
        int bits;
      };
      std::vector<Change> changes = {{static_cast<uint8_t>(file[at] ^ 0x55), 8}};
      if (at < scanData) changes.insert(changes.end(), {{0x00, 24}, {0xFF, 24}});
      for (const Change& change : changes) {
        Bytes damaged = file;
        damaged[at] = change.value;
        const std::optional<PackedBitmap> bitmap = readJpeg(damaged, change.bits, 16, 16);
        if (!bitmap) continue;
        const int bits = bitmap->bitsPerPixel();
        ASSERT_TRUE(bits == 8 || bits == 24) << at;
        ASSERT_EQ(bitmap->pixels().size(), size_t(bitmap->stride()) * size_t(bitmap->height())) << at;
        surface::ImageSurface surface;
        EXPECT_TRUE(surfaceFromBitmap(surface, *bitmap, 256, 256)) << at;
      }
    }
  }
}

}  // namespace
}  // namespace zarno::media
