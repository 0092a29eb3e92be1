// video_benchmarks: turning a palettised 1280 × 720 frame into the picture a video encoder takes,
// straight from the palette next to libswscale, and the encoders' cost per frame (see README.md).

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "media/video_picture.h"

namespace {

// Times one colour conversion along two routes, each filling an AVFrame that is allocated once
// before the loop, so allocation stays out of the figures. Both routes start from the same
// generated indices and palette. One calls the project's own converters on the raw plane pointers,
// while the other first copies the picture into a PAL8 frame and sets up a libswscale context,
// then times only the scaling call.
constexpr int32_t kWidth = 1280, kHeight = 720;

// A frame like a bene's: smooth bands of indices with some noise, and a colourful palette.
struct Frame {
  std::array<uint32_t, 256> palette{};
  std::vector<uint8_t> indices = std::vector<uint8_t>(size_t(kWidth) * kHeight);
  Frame() {
    // The fixed seed gives each benchmark the same picture, so their times can be compared.
    std::mt19937 random(7);
    for (uint32_t& colour : palette) colour = random() & 0xFFFFFF;
    // The sum wraps to eight bits: x = 300, y = 10 gives 294, plus noise 5 is 299, stored as 43.
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) indices[size_t(y) * kWidth + size_t(x)] = uint8_t((x ^ y) + (random() & 7));
  }
};

// The caller owns the frame and releases it with av_frame_free. Format and size must be set before
// av_frame_get_buffer, which derives the planes from them.
AVFrame* picture(AVPixelFormat format) {
  AVFrame* frame = av_frame_alloc();
  frame->format = format;
  frame->width = kWidth;
  frame->height = kHeight;
  av_frame_get_buffer(frame, 0);
  return frame;
}

// Borrows the frame's pointers, so the frame must outlive the result. A packed format such as BGR0
// fills only plane 0.
zarno::media::PicturePlanes planesOf(const AVFrame* frame) {
  zarno::media::PicturePlanes planes;
  for (int p = 0; p < 3; ++p) {
    planes.data[p] = frame->data[p];
    planes.linesize[p] = frame->linesize[p];
  }
  return planes;
}

void direct(benchmark::State& state, AVPixelFormat format) {
  const Frame frame;
  AVFrame* out = picture(format);
  const zarno::media::PicturePlanes planes = planesOf(out);
  for (auto _ : state) {
    if (format == AV_PIX_FMT_YUV420P) {
      // The palette is converted inside the loop, so its cost counts towards every frame.
      zarno::media::indexedToYuv420(zarno::media::yuvPaletteOf(frame.palette), frame.indices, kWidth, kHeight, kWidth,
                                    kHeight, planes, 0, kHeight);
    } else {
      zarno::media::indexedToBgr0(frame.palette, frame.indices, kWidth, kHeight, kWidth, kHeight, planes, 0, kHeight);
    }
    benchmark::DoNotOptimize(out->data[0][0]);
  }
  av_frame_free(&out);
}

void swscale(benchmark::State& state, AVPixelFormat format, int threads) {
  const Frame frame;
  AVFrame* in = picture(AV_PIX_FMT_PAL8);
  AVFrame* out = picture(format);
  // Copied row by row because linesize may exceed the width through alignment padding.
  for (int32_t y = 0; y < kHeight; ++y)
    std::copy_n(frame.indices.data() + size_t(y) * kWidth, kWidth, in->data[0] + y * in->linesize[0]);
  auto* colours = reinterpret_cast<uint32_t*>(in->data[1]);
  // The palette's top byte is zero, so alpha is set to opaque: 0x123456 becomes 0xFF123456.
  for (size_t i = 0; i < 256; ++i) colours[i] = 0xFF000000u | frame.palette[i];
  SwsContext* converter = sws_alloc_context();
  av_opt_set_int(converter, "srcw", kWidth, 0);
  av_opt_set_int(converter, "srch", kHeight, 0);
  av_opt_set_int(converter, "src_format", AV_PIX_FMT_PAL8, 0);
  av_opt_set_int(converter, "dstw", kWidth, 0);
  av_opt_set_int(converter, "dsth", kHeight, 0);
  av_opt_set_int(converter, "dst_format", format, 0);
  av_opt_set_int(converter, "sws_flags", SWS_POINT, 0);
  av_opt_set_int(converter, "threads", threads, 0);
  // After SkipWithError the timing loop runs no iterations, and control still reaches the frees
  // below.
  if (sws_init_context(converter, nullptr, nullptr) < 0) state.SkipWithError("libswscale refuses the conversion");
  for (auto _ : state) {
    sws_scale_frame(converter, out, in);
    benchmark::DoNotOptimize(out->data[0][0]);
  }
  sws_freeContext(converter);
  av_frame_free(&in);
  av_frame_free(&out);
}

BENCHMARK_CAPTURE(direct, yuv420p, AV_PIX_FMT_YUV420P)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(swscale, yuv420p_1_thread, AV_PIX_FMT_YUV420P, 1)->Unit(benchmark::kMillisecond);
// A thread count of 0 lets libswscale choose. Wall-clock time is used because the main thread's
// CPU time would miss the workers.
BENCHMARK_CAPTURE(swscale, yuv420p_all_threads, AV_PIX_FMT_YUV420P, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(direct, bgr0, AV_PIX_FMT_BGR0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(swscale, bgr0_1_thread, AV_PIX_FMT_BGR0, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
