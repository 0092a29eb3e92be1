// Animation writers through the factory: GIF recordings read back with giflib, and the
// contract both writer types keep.

#include "media/animation_writer.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "media/avi_writer.h"
#include "render/frame_output.h"
#include "surface/image_surface.h"
#include "support/temporary_directory.h"

namespace zarno::media {
namespace {

namespace fs = std::filesystem;

// An 8-bit bitmap as a windowed surface hands it over: 40-byte header, 256-entry colour table
// and bottom-up rows, whose fill bytes are 0xCD so that reading them would show.
struct TestFrame {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> block;
  // Bitmap rows are padded to a multiple of four bytes, so a width of 13 gives (13 + 3) / 4 * 4 =
  // 16 with three fill bytes, while 16 stays 16.
  int32_t stride() const { return (width + 3) / 4 * 4; }
  // y counts from the top although the last line is stored first. The pixels begin at 1064 = 40
  // header bytes + 256 * 4 colour bytes, so in a 13 by 7 frame at(2, 0) is byte 1064 + 6 * 16 + 2
  // = 1162.
  uint8_t& at(int32_t x, int32_t y) { return block[1064 + static_cast<size_t>(height - 1 - y) * stride() + x]; }
  // Red, green, blue of all 256 entries.
  std::vector<uint8_t> palette() const {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 256; ++i) {
      // A colour table entry is stored blue, green, red and a reserved byte. Reading it backwards
      // and dropping the fourth gives the 768 bytes that tableOf() builds from a full GIF colour
      // map.
      const uint8_t* e = block.data() + 40 + 4 * i;
      rgb.insert(rgb.end(), {e[2], e[1], e[0]});
    }
    return rgb;
  }
  std::vector<uint8_t> topDown() {
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) pixels.push_back(at(x, y));
    return pixels;
  }
};

// Writes the low byte first, as bitmap headers require whatever the machine: 40 becomes 28 00 00
// 00 in hex. The four bytes must already exist in b.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// Random palette and pixels, different for every seed.
TestFrame randomFrame(int32_t width, int32_t height, uint32_t seed) {
  TestFrame f;
  f.width = width;
  f.height = height;
  // The whole block is filled with 0xCD first, and then the header and colour table are cleared.
  // Once the pixels are drawn, the row padding is left holding the fill value.
  f.block.assign(1064 + static_cast<size_t>(f.stride()) * height, 0xCD);
  std::fill(f.block.begin(), f.block.begin() + 1064, 0);
  put32(f.block, 0, 40);
  put32(f.block, 4, static_cast<uint32_t>(width));
  put32(f.block, 8, static_cast<uint32_t>(height));
  f.block[12] = 1;
  f.block[14] = 8;
  put32(f.block, 20, static_cast<uint32_t>(f.stride() * height));
  // The standard fixes the output of mt19937, so a seed gives the same frame on each run. Colours
  // are drawn before pixels; the cast keeps the low eight bits of each number.
  std::mt19937 rng(seed);
  for (int i = 0; i < 256; ++i)
    for (int k = 0; k < 3; ++k) f.block[40 + 4 * i + k] = static_cast<uint8_t>(rng());
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) f.at(x, y) = static_cast<uint8_t>(rng());
  return f;
}

using TempDir = testing::TemporaryDirectory;

struct GifFrame {
  // Stays -1 when the image has no graphics control block, so a missing delay cannot pass for an
  // expected one.
  int delay = -1;  // hundredths
  std::vector<uint8_t> palette;  // the local colour table, red, green, blue
  std::vector<uint8_t> pixels;   // top line first
};

struct Gif {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> globalPalette;
  std::vector<GifFrame> frames;
};

std::vector<uint8_t> tableOf(const ColorMapObject* map) {
  std::vector<uint8_t> rgb;
  for (int i = 0; map != nullptr && i < map->ColorCount; ++i)
    rgb.insert(rgb.end(), {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
  return rgb;
}

// Reads the whole file back with giflib. A file that cannot be opened or decoded to its end gives
// nullopt, so callers check has_value() before they look at frames.
std::optional<Gif> readGif(const std::string& path) {
  int error = 0;
  GifFileType* file = DGifOpenFileName(path.c_str(), &error);
  if (file == nullptr) return std::nullopt;
  std::optional<Gif> gif;
  if (DGifSlurp(file) == GIF_OK) {
    gif.emplace();
    gif->width = file->SWidth;
    gif->height = file->SHeight;
    gif->globalPalette = tableOf(file->SColorMap);
    for (int i = 0; i < file->ImageCount; ++i) {
      // The image belongs to giflib and is freed by DGifCloseFile, so palette and pixels are
      // copied out before that call.
      const SavedImage& image = file->SavedImages[i];
      GifFrame frame;
      GraphicsControlBlock control;
      if (DGifSavedExtensionToGCB(file, i, &control) == GIF_OK) frame.delay = control.DelayTime;
      frame.palette = tableOf(image.ImageDesc.ColorMap);
      // giflib unpacks to one byte per pixel with no row padding, so width times height bytes
      // cover the picture.
      frame.pixels.assign(image.RasterBits, image.RasterBits + image.ImageDesc.Width * image.ImageDesc.Height);
      gif->frames.push_back(std::move(frame));
    }
  }
  DGifCloseFile(file, &error);
  return gif;
}

// --- GIF recordings ----------------------------------------------------------------------

TEST(GifAnimationWriterTest, FiftyFramesCarryTheirDelayPixelsAndPalettes) {
  constexpr int kFrames = 50;
  struct Case {
    int fps;
    int hundredths;
  };
  // GIF stores delays in hundredths of a second: 10 fps is 100 ms or 10, and 30 fps is 33 ms,
  // which becomes 3.
  for (const Case c : {Case{10, 10}, Case{30, 3}}) {
    SCOPED_TRACE(c.fps);
    TempDir dir;
    const std::string path = dir / "movie.gif";
    // The picture on screen when recording starts gives the global colour table.
    TestFrame opening = randomFrame(13, 7, 1);
    std::unique_ptr<AnimationWriter> writer = createAnimationWriter(kGifAnimation);
    ASSERT_TRUE(writer->open(path, opening.block, {}, 1, frameDelayForFps(c.fps), kFrames)) << writer->error();
    std::vector<TestFrame> frames;
    for (int n = 0; n < kFrames; ++n) {
      // Seeds 100 to 149 differ from the opening seed 1, so a writer that reused the global table
      // for its frames would be caught.
      frames.push_back(randomFrame(13, 7, 100 + n));
      // open() was told to expect 50 frames, so the fiftieth write, n = 49, has to answer
      // kLastFrameWritten and the ones before it kFrameWritten.
      ASSERT_EQ(writer->writeFrame(frames.back().block), n + 1 < kFrames ? kFrameWritten : kLastFrameWritten);
    }
    ASSERT_TRUE(writer->close()) << writer->error();

    const std::optional<Gif> gif = readGif(path);
    ASSERT_TRUE(gif.has_value());
    EXPECT_EQ(gif->width, 13);
    EXPECT_EQ(gif->height, 7);
    EXPECT_EQ(gif->globalPalette, opening.palette());
    ASSERT_EQ(gif->frames.size(), static_cast<size_t>(kFrames));
    for (int n = 0; n < kFrames; ++n) {
      EXPECT_EQ(gif->frames[n].delay, c.hundredths) << n;
      EXPECT_EQ(gif->frames[n].palette, frames[n].palette()) << n;
      EXPECT_EQ(gif->frames[n].pixels, frames[n].topDown()) << n;
    }
  }
}

TEST(GifAnimationWriterTest, AnAbandonedRecordingLeavesTheEarlierFile) {
  TempDir dir;
  const std::string path = dir / "abandoned.gif";
  { std::ofstream(path, std::ios::binary) << "precious"; }
  TestFrame frame = randomFrame(6, 5, 3);
  {
    // This writer goes out of scope after four of its 50 frames without close(), which has to
    // discard the recording.
    std::unique_ptr<AnimationWriter> writer = createAnimationWriter(kGifAnimation);
    ASSERT_TRUE(writer->open(path, frame.block, {}, 1, 100, 50));
    for (int n = 0; n < 4; ++n) ASSERT_EQ(writer->writeFrame(frame.block), kFrameWritten);
  }
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  // dir / "" names the directory itself; the one entry allowed in it is abandoned.gif.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / ""), fs::directory_iterator()), 1) << "no temporary file left";

  // Closed, the four frames take its place.
  std::unique_ptr<AnimationWriter> writer = createAnimationWriter(kGifAnimation);
  ASSERT_TRUE(writer->open(path, frame.block, {}, 1, 100, 50));
  for (int n = 0; n < 4; ++n) ASSERT_EQ(writer->writeFrame(frame.block), kFrameWritten);
  ASSERT_TRUE(writer->close());
  const std::optional<Gif> gif = readGif(path);
  ASSERT_TRUE(gif.has_value());
  ASSERT_EQ(gif->frames.size(), 4u);
  EXPECT_EQ(gif->frames[3].pixels, frame.topDown());
}

// --- The factory and frame delays --------------------------------------------------------

TEST(AnimationWriterTest, TheFactoryMakesAWriterForEachType) {
  EXPECT_NE(dynamic_cast<GifAnimationWriter*>(createAnimationWriter(kGifAnimation).get()), nullptr);
  // An AVI encoder passed along with the GIF type does not change the result.
  EXPECT_NE(dynamic_cast<GifAnimationWriter*>(createAnimationWriter(1, AviEncoder::Mjpeg).get()), nullptr);
  const std::unique_ptr<AnimationWriter> avi = createAnimationWriter(kAviAnimation);
  ASSERT_NE(dynamic_cast<AviWriter*>(avi.get()), nullptr);
  EXPECT_EQ(static_cast<AviWriter&>(*avi).encoder(), AviEncoder::Uncompressed);
  const std::unique_ptr<AnimationWriter> ffv1 = createAnimationWriter(2, AviEncoder::Ffv1);
  ASSERT_NE(dynamic_cast<AviWriter*>(ffv1.get()), nullptr);
  EXPECT_EQ(static_cast<AviWriter&>(*ffv1).encoder(), AviEncoder::Ffv1);
  for (const int type : {0, 3, -1, 1000}) {
    EXPECT_EQ(createAnimationWriter(type), nullptr) << type;
    EXPECT_EQ(createAnimationWriter(type, AviEncoder::Ffv1), nullptr) << type;
  }
}

TEST(AnimationWriterTest, AFrameLastsWholeMillisecondsOfOneOverTheRate) {
  struct Case {
    int fps;
    int delayMs;
  };
  // The delay is the integer quotient 1000 / fps: 7 gives 142 and 1001 gives 0. Zero and negative
  // rates also give 0, a delay that AviWriter::open() refuses.
  const Case cases[] = {{10, 100}, {30, 33}, {1, 1000}, {25, 40}, {7, 142}, {1000, 1}, {1001, 0}, {0, 0}, {-5, 0}};
  for (const Case& c : cases) EXPECT_EQ(frameDelayForFps(c.fps), c.delayMs) << c.fps;
}

// --- What both writers promise -----------------------------------------------------------

TEST(AnimationWriterTest, BothTypesRefuseUnwritablePathsAndFramesOfAnotherSize) {
  for (const int type : {kGifAnimation, kAviAnimation}) {
    SCOPED_TRACE(type);
    TempDir dir;
    const TestFrame frame = randomFrame(16, 8, 7);
    const TestFrame wider = randomFrame(17, 8, 8);
    for (const std::string& path : {dir / "missing/movie", dir / ""}) {
      std::unique_ptr<AnimationWriter> writer = createAnimationWriter(type);
      EXPECT_FALSE(writer->open(path, frame.block, {}, 1, 100, 10)) << path;
      EXPECT_FALSE(writer->error().empty()) << path;
      EXPECT_EQ(writer->writeFrame(frame.block), kFrameError) << path;
      EXPECT_FALSE(writer->close()) << path;
    }
    std::unique_ptr<AnimationWriter> writer = createAnimationWriter(type);
    ASSERT_TRUE(writer->open(dir / "movie", frame.block, {}, 1, 100, 10)) << writer->error();
    EXPECT_EQ(writer->writeFrame(frame.block), kFrameWritten);
    EXPECT_EQ(writer->writeFrame(wider.block), kFrameError);
    EXPECT_NE(writer->error().find("size"), std::string::npos) << writer->error();
    // The failure sticks: once the wider frame was refused, a frame of the right size is refused
    // too and close() reports the recording as failed.
    EXPECT_EQ(writer->writeFrame(frame.block), kFrameError);
    EXPECT_FALSE(writer->close());
  }
}

// --- The headless renderer's GIF output --------------------------------------------------

TEST(FrameOutputTest, GifRecordingsPlayAtTheAskedRate) {
  struct Case {
    std::optional<int> fps;  // none: the default
    int hundredths;
  };
  for (const Case c : {Case{std::nullopt, 10}, Case{30, 3}, Case{4, 25}}) {
    TempDir dir;
    const std::string path = dir / "render.gif";
    surface::ImageSurface surface;
    ASSERT_TRUE(surface.create(9, 5, 8));
    render::FrameOutput output;
    // Without a rate the shorter call is used, so the default itself is tested; 10 hundredths
    // means 10 fps.
    ASSERT_TRUE(c.fps ? output.open(path, "", surface, 3, *c.fps) : output.open(path, "", surface, 3));
    for (int n = 0; n < 3; ++n) {
      surface.line(2)[4] = static_cast<uint8_t>(n);
      ASSERT_TRUE(output.add(surface));
    }
    ASSERT_TRUE(output.close(surface)) << output.error();
    const std::optional<Gif> gif = readGif(path);
    ASSERT_TRUE(gif.has_value());
    ASSERT_EQ(gif->frames.size(), 3u);
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(gif->frames[n].delay, c.hundredths);
      EXPECT_EQ(gif->frames[n].pixels[2 * 9 + 4], n);
    }
  }
}

}  // namespace
}  // namespace zarno::media
