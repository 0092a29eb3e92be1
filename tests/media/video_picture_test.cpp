// Video pictures made straight from the palette, checked against libswscale's conversion of the
// same frames.

#include "media/video_picture.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zarno::media {
namespace {

// A frame of random indices over a palette that holds the extremes (black, white, the primaries)
// and random colours; its top-left quarter is made of uniform 2×2 blocks.
struct Frame {
  int32_t width, height;
  std::array<uint32_t, 256> palette{};
  std::vector<uint8_t> indices;
  Frame(int32_t w, int32_t h) : width(w), height(h), indices(size_t(w) * size_t(h)) {
    // The fixed seed makes every run use the same frame, so a failing pixel can be found again.
    std::mt19937 random(42);
    // The order counts: YuvAgreesWithLibswscaleWithinOne expects black, white, red, green and blue
    // as the first five entries.
    const uint32_t extremes[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
    for (size_t i = 0; i < 256; ++i) palette[i] = i < std::size(extremes) ? extremes[i] : random() & 0xFFFFFF;
    for (uint8_t& index : indices) index = uint8_t(random());
    // Rounding down to even coordinates copies each block's top-left pixel to the other three: (5,
    // 3) takes (4, 2). Working in place is fine because that pixel only copies itself.
    for (int32_t y = 0; y < h / 2; ++y)
      for (int32_t x = 0; x < w / 2; ++x) at(x, y) = at(x & ~1, y & ~1);
  }
  uint8_t& at(int32_t x, int32_t y) { return indices[size_t(y) * size_t(width) + size_t(x)]; }
};

// An AVFrame of `format` with its buffers, freed at the end of the scope.
struct Picture {
  AVFrame* frame = av_frame_alloc();
  Picture(AVPixelFormat format, int32_t width, int32_t height) {
    // av_frame_get_buffer works out the planes from format and size, so all three must be set
    // before it.
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
  }
  ~Picture() { av_frame_free(&frame); }
  PicturePlanes planes() const {
    // These are pointers into the frame, valid only as long as this Picture. Planes the format
    // doesn't have stay null.
    PicturePlanes planes;
    for (int p = 0; p < 3; ++p) {
      planes.data[p] = frame->data[p];
      planes.linesize[p] = frame->linesize[p];
    }
    return planes;
  }
  // Rows may be padded, so steps go by linesize and not by width. For the chroma planes of
  // YUV420P, x and y count chroma samples, half the picture's coordinates.
  uint8_t at(int plane, int32_t x, int32_t y) const { return frame->data[plane][y * frame->linesize[plane] + x]; }
};

// libswscale's own conversion of the frame at its size (nearest neighbour, as before).
Picture bySwscale(const Frame& f, AVPixelFormat format) {
  Picture in(AV_PIX_FMT_PAL8, f.width, f.height), out(format, f.width, f.height);
  for (int32_t y = 0; y < f.height; ++y)
    for (int32_t x = 0; x < f.width; ++x) in.frame->data[0][y * in.frame->linesize[0] + x] = f.indices[size_t(y * f.width + x)];
  // PAL8 keeps the indices in plane 0 and the 256 colours in plane 1. The top byte is alpha, set
  // to opaque because the frame's palette leaves it 0.
  auto* colours = reinterpret_cast<uint32_t*>(in.frame->data[1]);
  for (size_t i = 0; i < 256; ++i) colours[i] = 0xFF000000u | f.palette[i];
  SwsContext* converter = sws_getContext(f.width, f.height, AV_PIX_FMT_PAL8, f.width, f.height, format, SWS_POINT,
                                         nullptr, nullptr, nullptr);
  EXPECT_NE(converter, nullptr);
  EXPECT_GE(sws_scale_frame(converter, out.frame, in.frame), 0);
  sws_freeContext(converter);
  return out;
}

Picture direct(const Frame& f, int32_t across, int32_t down) {
  // The code under test at across times the width and down times the height, with all rows made in
  // one call.
  Picture out(AV_PIX_FMT_YUV420P, f.width * across, f.height * down);
  indexedToYuv420(yuvPaletteOf(f.palette), f.indices, f.width, f.height, f.width * across, f.height * down, out.planes(),
                  0, f.height * down);
  return out;
}

TEST(VideoPicture, YuvAgreesWithLibswscaleWithinOne) {
  const Frame f(64, 32);
  const Picture ours = direct(f, 1, 1);
  // Serves as the reference for luma everywhere, but for chroma only where all four pixels of a
  // block are alike.
  const Picture planar = bySwscale(f, AV_PIX_FMT_YUV420P);
  // libswscale's chroma of each pixel, to average over the blocks that mix colours.
  const Picture full = bySwscale(f, AV_PIX_FMT_YUV444P);
  for (int32_t y = 0; y < f.height; ++y) {
    for (int32_t x = 0; x < f.width; ++x) {
      ASSERT_LE(std::abs(ours.at(0, x, y) - planar.at(0, x, y)), 1) << "Y at " << x << "," << y;
    }
  }
  for (int32_t y = 0; y < f.height / 2; ++y) {
    for (int32_t x = 0; x < f.width / 2; ++x) {
      // In chroma samples the uniform quarter is half as wide and high as in pixels: for 64 x 32
      // it is the first 16 x 8 samples.
      const bool uniform = x < f.width / 4 && y < f.height / 4;
      for (int plane = 1; plane <= 2; ++plane) {
        // Adding 2 before dividing rounds to the nearest value: 10, 10, 11 and 11 add up to 42,
        // and 44 / 4 = 11.
        const int mean = (full.at(plane, 2 * x, 2 * y) + full.at(plane, 2 * x + 1, 2 * y) + full.at(plane, 2 * x, 2 * y + 1) +
                          full.at(plane, 2 * x + 1, 2 * y + 1) + 2) / 4;
        ASSERT_LE(std::abs(ours.at(plane, x, y) - mean), 1) << "plane " << plane << " at " << x << "," << y;
        if (uniform) {
          ASSERT_LE(std::abs(ours.at(plane, x, y) - planar.at(plane, x, y)), 1) << "plane " << plane;
        }
      }
    }
  }
  // Black, white and the primaries are the standard's levels exactly.
  const YuvPalette levels = yuvPaletteOf(f.palette);
  // Y, U and V in limited range, where luma runs from 16 to 235 and grey has 128 in both chroma
  // planes.
  const int expected[][3] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240}, {145, 54, 34}, {41, 240, 110}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(levels.y[i], expected[i][0]) << i;
    EXPECT_EQ(levels.u[i], expected[i][1]) << i;
    EXPECT_EQ(levels.v[i], expected[i][2]) << i;
  }
}

TEST(VideoPicture, WholeMultiplesRepeatEachPixel) {
  const Frame f(16, 10);
  const Picture once = direct(f, 1, 1);
  const YuvPalette levels = yuvPaletteOf(f.palette);
  // The factors differ between the directions, and the odd 3 makes chroma blocks straddle two
  // frame pixels.
  for (const auto& [across, down] : {std::pair{2, 2}, std::pair{3, 1}, std::pair{1, 4}, std::pair{4, 3}}) {
    SCOPED_TRACE(std::to_string(across) + "x" + std::to_string(down));
    const Picture scaled = direct(f, across, down);
    for (int32_t y = 0; y < f.height * down; ++y)
      for (int32_t x = 0; x < f.width * across; ++x) ASSERT_EQ(scaled.at(0, x, y), once.at(0, x / across, y / down));
    // Each chroma sample is the mean of the four frame pixels under its block.
    for (int32_t y = 0; y < f.height * down / 2; ++y) {
      for (int32_t x = 0; x < f.width * across / 2; ++x) {
        const Frame& g = f;
        // Takes output coordinates back to the frame: at three across, output columns 2 and 3 are
        // frame columns 0 and 1, so that chroma sample mixes two pixels.
        auto index = [&](int32_t ox, int32_t oy) { return g.indices[size_t((oy / down) * g.width + ox / across)]; };
        const uint8_t a = index(2 * x, 2 * y), b = index(2 * x + 1, 2 * y), c = index(2 * x, 2 * y + 1),
                      d = index(2 * x + 1, 2 * y + 1);
        // Compared exactly, unlike with libswscale, because both sides come from the same level
        // tables.
        ASSERT_EQ(scaled.at(1, x, y), (levels.u[a] + levels.u[b] + levels.u[c] + levels.u[d] + 2) / 4);
        ASSERT_EQ(scaled.at(2, x, y), (levels.v[a] + levels.v[b] + levels.v[c] + levels.v[d] + 2) / 4);
      }
    }
  }
}

TEST(VideoPicture, SlicesOfRowsMakeTheSamePicture) {
  const Frame f(24, 12);
  const Picture whole = direct(f, 2, 2);
  Picture sliced(AV_PIX_FMT_YUV420P, 48, 24);
  const YuvPalette levels = yuvPaletteOf(f.palette);
  // The ranges count output rows and leave out their end. They are uneven on purpose but start on
  // even rows, so each chroma row belongs to one slice: 0 to 3, 3 to 8 and 8 to 12.
  for (const auto& [first, end] : {std::pair{0, 6}, std::pair{6, 16}, std::pair{16, 24}})
    indexedToYuv420(levels, f.indices, 24, 12, 48, 24, sliced.planes(), first, end);
  for (int plane = 0; plane < 3; ++plane) {
    // Chroma planes have half the width and height of the luma plane.
    const int32_t side = plane == 0 ? 1 : 2;
    for (int32_t y = 0; y < 24 / side; ++y)
      for (int32_t x = 0; x < 48 / side; ++x) ASSERT_EQ(sliced.at(plane, x, y), whole.at(plane, x, y)) << plane;
  }
}

TEST(VideoPicture, Bgr0HoldsThePaletteColoursExactly) {
  const Frame f(20, 6);
  for (const auto& [across, down] : {std::pair{1, 1}, std::pair{3, 2}}) {
    Picture out(AV_PIX_FMT_BGR0, 20 * across, 6 * down);
    indexedToBgr0(f.palette, f.indices, 20, 6, 20 * across, 6 * down, out.planes(), 0, 6 * down);
    for (int32_t y = 0; y < 6 * down; ++y) {
      for (int32_t x = 0; x < 20 * across; ++x) {
        const uint32_t colour = f.palette[f.indices[size_t((y / down) * 20 + x / across)]];
        // Four bytes per pixel in the order blue, green, red and a zero, counted from the start of
        // a possibly padded row.
        const uint8_t* pixel = out.frame->data[0] + y * out.frame->linesize[0] + 4 * x;
        ASSERT_EQ(pixel[0], colour & 0xFF);
        ASSERT_EQ(pixel[1], colour >> 8 & 0xFF);
        ASSERT_EQ(pixel[2], colour >> 16 & 0xFF);
        ASSERT_EQ(pixel[3], 0);
      }
    }
  }
}

TEST(VideoPicture, WholeMultiplesAreKnown) {
  // The two directions may have different factors, as 320 x 360 to 1280 x 720 with 4 and 2. A
  // smaller output is no multiple, and neither is anything made from a width of 0.
  const struct {
    int32_t width, height, outputWidth, outputHeight;
    bool whole;
  } cases[] = {
      {1280, 720, 1280, 720, true}, {640, 360, 1280, 720, true}, {320, 360, 1280, 720, true},
      {255, 255, 256, 256, false},  {640, 360, 320, 180, false}, {0, 10, 10, 10, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isWholeMultiple(c.width, c.height, c.outputWidth, c.outputHeight), c.whole)
        << c.width << "x" << c.height << " to " << c.outputWidth << "x" << c.outputHeight;
  }
}

}  // namespace
}  // namespace zarno::media
