// AVI recordings read back by ffprobe and decoded by libavformat/libavcodec, as a player would.

#include "media/avi_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "render/frame_output.h"
#include "surface/image_surface.h"
#include "support/temporary_directory.h"

namespace zarno::media {
namespace {

namespace fs = std::filesystem;

// --- Frames ----------------------------------------------------------------------------

// An 8-bit bitmap as a windowed surface hands it over: 40-byte header, 256-entry colour table
// and bottom-up rows, whose fill bytes are 0xCD so that reading them would show.
struct TestFrame {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> block;
  // Rows take a multiple of four bytes: 37 pixels need (37 + 3) / 4 * 4 = 40, leaving three fill
  // bytes.
  int32_t stride() const { return (width + 3) / 4 * 4; }
  uint8_t& at(int32_t x, int32_t y) { return block[1064 + static_cast<size_t>(height - 1 - y) * stride() + x]; }
  // Line y = 0 is the last one stored. With 37 by 23 pixels at(0, 0) is byte 1064 + 22 * 40 = 1944
  // and at(0, 22) is byte 1064.
  uint8_t at(int32_t x, int32_t y) const {
    return block[1064 + static_cast<size_t>(height - 1 - y) * stride() + x];
  }
  // 0xRRGGBB of entry i.
  uint32_t colour(int i) const {
    // The entry's bytes are blue, green, red, so e[2] moves to the top. The result has the same
    // form as DecodedFrame::palette and DecodedFrame::rgb and can be compared with them directly.
    const uint8_t* e = block.data() + 40 + 4 * i;
    return uint32_t{e[2]} << 16 | uint32_t{e[1]} << 8 | e[0];
  }
  void setColour(int i, uint32_t rgb) {
    uint8_t* e = block.data() + 40 + 4 * i;
    e[0] = static_cast<uint8_t>(rgb);
    e[1] = static_cast<uint8_t>(rgb >> 8);
    e[2] = static_cast<uint8_t>(rgb >> 16);
  }
};

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// A valid header, a black palette and pixels still at 0xCD. bitsPerPixel changes the header field
// alone: the block keeps its 8-bit size and colour table, so a frame marked 24-bit differs from a
// good one in nothing but that number.
TestFrame blankFrame(int32_t width, int32_t height, int bitsPerPixel = 8) {
  TestFrame f;
  f.width = width;
  f.height = height;
  f.block.assign(1064 + static_cast<size_t>(f.stride()) * height, 0xCD);
  std::fill(f.block.begin(), f.block.begin() + 1064, 0);
  put32(f.block, 0, 40);
  put32(f.block, 4, static_cast<uint32_t>(width));
  put32(f.block, 8, static_cast<uint32_t>(height));
  f.block[12] = 1;
  f.block[14] = static_cast<uint8_t>(bitsPerPixel);
  put32(f.block, 20, static_cast<uint32_t>(f.stride() * height));
  return f;
}

// Frame `n` of a recording: a new palette every frame (only the first may reach the file) and,
// for exact encoders, random indices; for lossy ones a smooth ramp that JPEG keeps well and
// that shows a flipped or shifted picture at once.
TestFrame recordingFrame(int n, int32_t width, int32_t height, bool smooth) {
  TestFrame f = blankFrame(width, height);
  std::mt19937 rng(static_cast<uint32_t>(1000 + n));
  for (int i = 0; i < 256; ++i) {
    // Smooth frames use a grey ramp in frame 0 and the reversed ramp afterwards. A file that
    // picked up a later palette would therefore show a negative, far beyond the tolerance for
    // lossy encoders.
    const uint32_t grey = static_cast<uint32_t>(smooth ? (n == 0 ? i : 255 - i) : 0);
    f.setColour(i, smooth ? grey * 0x010101u : rng() & 0xFFFFFF);
  }
  // The ramp climbs 2 per column, 8 per line and 1 per frame. At the last pixel of frame 49 in a
  // 37 by 23 picture it would reach 176 + 72 + 49 = 297, hence the cap at 255.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      f.at(x, y) = static_cast<uint8_t>(smooth ? std::min(255, 8 * y + 2 * x + n) : static_cast<int>(rng() & 0xFF));
  return f;
}

// --- Reading back ------------------------------------------------------------------------

using TempDir = testing::TemporaryDirectory;

// ffprobe's "codec,width,height,rate,frames" line for the video stream.
std::string probe(const std::string& file) {
  // -count_frames makes ffprobe decode the stream, so the last field counts frames that were
  // really read instead of a header value. ffprobe prints the fields in its own order, not in the
  // order asked. Its error text is merged into the output and thus appears in a failed comparison.
  const std::string command =
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames,r_frame_rate,width,height,codec_name -of csv=p=0 '" +
      file + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run ffprobe";
  std::string out;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

struct DecodedFrame {
  std::vector<uint8_t> indices;  // top line first; palettised streams only
  std::array<uint32_t, 256> palette{};
  std::vector<uint32_t> rgb;  // 0xRRGGBB, top line first
};

struct DecodedVideo {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int width = 0;
  int height = 0;
  std::vector<DecodedFrame> frames;
};

// Copies everything out of the frame, because its buffers are given up at the next
// avcodec_receive_frame.
DecodedFrame takeFrame(const AVFrame* frame) {
  DecodedFrame d;
  const int w = frame->width;
  const int h = frame->height;
  if (frame->format == AV_PIX_FMT_PAL8) {
    // linesize can be larger than the width, so each line is copied on its own and the bytes after
    // its last pixel are skipped.
    for (int y = 0; y < h; ++y)
      d.indices.insert(d.indices.end(), frame->data[0] + y * frame->linesize[0],
                       frame->data[0] + y * frame->linesize[0] + w);
    // Plane 1 of a PAL8 frame holds 256 native 32-bit ARGB values; the mask removes the alpha byte
    // to leave 0xRRGGBB.
    for (int i = 0; i < 256; ++i) d.palette[i] = reinterpret_cast<const uint32_t*>(frame->data[1])[i] & 0xFFFFFF;
  }
  // Source and target sizes are equal, so this converts the pixel format without scaling. It runs
  // for palettised frames too, which lets tests use rgb whatever the encoder.
  SwsContext* toRgb = sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_RGB24,
                                     SWS_POINT, nullptr, nullptr, nullptr);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
  int strides[4] = {3 * w, 0, 0, 0};
  sws_scale(toRgb, frame->data, frame->linesize, 0, h, planes, strides);
  sws_freeContext(toRgb);
  for (size_t i = 0; i < rgb.size(); i += 3)
    d.rgb.push_back(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
  return d;
}

// Returns nullopt when the container, the video stream or the decoder cannot be opened. Once
// decoding starts, packets the decoder rejects are passed over, so callers must compare the number
// of frames with what they wrote.
std::optional<DecodedVideo> decodeVideo(const std::string& path) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::optional<DecodedVideo> video;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const AVCodec* codec = nullptr;
  const int stream = avformat_find_stream_info(input, nullptr) >= 0
                         ? av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                         : -1;
  if (stream >= 0 && (decoder = avcodec_alloc_context3(codec)) != nullptr &&
      avcodec_parameters_to_context(decoder, input->streams[stream]->codecpar) >= 0 &&
      avcodec_open2(decoder, codec, nullptr) >= 0) {
    video.emplace();
    // One packet may yield no frame or several, so frames are received until the decoder has none
    // ready.
    const auto drain = [&] {
      while (avcodec_receive_frame(decoder, frame) == 0) {
        video->format = static_cast<AVPixelFormat>(frame->format);
        video->width = frame->width;
        video->height = frame->height;
        video->frames.push_back(takeFrame(frame));
      }
    };
    while (av_read_frame(input, packet) >= 0) {
      if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0) drain();
      // av_read_frame hands over a new reference on each success, so packets of other streams have
      // to be released here as well.
      av_packet_unref(packet);
    }
    // A null packet puts the decoder in draining mode, and the second drain() collects frames it
    // was still holding back.
    avcodec_send_packet(decoder, nullptr);
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&input);
  return video;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- Recordings --------------------------------------------------------------------------

enum class Fidelity { Indices, Colours, Approximate };

// The fidelity selects the comparison: Indices expects the palettised pixels and palette back
// exactly, Colours the exact RGB values, and Approximate a small average error.
struct EncoderCase {
  AviEncoder encoder;
  const char* codecName;  // as ffprobe names it
  Fidelity fidelity;
};

void PrintTo(const EncoderCase& c, std::ostream* out) { *out << c.codecName; }

class AviRecording : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(AviRecording, FiftyFramesReadBackAtTheirRateWithTheFirstPalette) {
  const EncoderCase& c = GetParam();
  const std::vector<AviEncoderInfo> available = availableEncoders();
  if (std::none_of(available.begin(), available.end(), [&](const AviEncoderInfo& e) { return e.encoder == c.encoder; }))
    GTEST_SKIP() << "this libavcodec cannot write " << c.codecName;
  constexpr int32_t kWidth = 37;  // odd: every stored row ends in fill bytes
  constexpr int32_t kHeight = 23;
  constexpr int kFrames = 50;
  const bool smooth = c.fidelity == Fidelity::Approximate;
  struct Rate {
    int fps;
    const char* probed;
  };
  // Rates follow from whole milliseconds: 30 fps becomes a 33 ms delay and thus 1000/33 frames a
  // second, while 10 fps gives 1000/100, reduced to 10/1.
  for (const Rate rate : {Rate{10, "10/1"}, Rate{30, "1000/33"}}) {
    SCOPED_TRACE(rate.fps);
    TempDir dir;
    const std::string path = dir / "movie.avi";
    std::vector<TestFrame> frames;
    for (int n = 0; n < kFrames; ++n) frames.push_back(recordingFrame(n, kWidth, kHeight, smooth));

    AviWriter writer(c.encoder);
    // Opening with frame 0 fixes the palette for the recording; the palettes in the later blocks
    // must have no effect on the file.
    ASSERT_TRUE(writer.open(path, frames[0].block, {}, 1, frameDelayForFps(rate.fps), kFrames)) << writer.error();
    for (int n = 0; n < kFrames; ++n)
      ASSERT_EQ(writer.writeFrame(frames[n].block), n + 1 < kFrames ? kFrameWritten : kLastFrameWritten) << n;
    ASSERT_TRUE(writer.close()) << writer.error();

    EXPECT_EQ(probe(path), std::string(c.codecName) + ",37,23," + rate.probed + ",50");

    const std::optional<DecodedVideo> video = decodeVideo(path);
    ASSERT_TRUE(video.has_value());
    ASSERT_EQ(video->frames.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(video->width, kWidth);
    EXPECT_EQ(video->height, kHeight);
    for (int n = 0; n < kFrames; ++n) {
      const DecodedFrame& got = video->frames[n];
      if (c.fidelity == Fidelity::Indices) {
        ASSERT_EQ(video->format, AV_PIX_FMT_PAL8);
        std::vector<uint8_t> indices;
        for (int32_t y = 0; y < kHeight; ++y)
          for (int32_t x = 0; x < kWidth; ++x) indices.push_back(frames[n].at(x, y));
        ASSERT_EQ(got.indices, indices) << "frame " << n;
        for (int i = 0; i < 256; ++i) ASSERT_EQ(got.palette[i], frames[0].colour(i)) << "frame " << n << " entry " << i;
      } else {
        // Every frame is shown through the first frame's palette.
        long error = 0;
        long worst = 0;
        for (int32_t y = 0; y < kHeight; ++y) {
          for (int32_t x = 0; x < kWidth; ++x) {
            const uint32_t want = frames[0].colour(frames[n].at(x, y));
            const uint32_t have = got.rgb[static_cast<size_t>(y) * kWidth + x];
            for (int shift = 0; shift < 24; shift += 8) {
              // Each shift of 0, 8 or 16 picks one channel. The values are widened to a signed
              // type first, since an unsigned difference below zero would wrap round.
              const long d = std::labs(static_cast<long>((want >> shift) & 0xFF) - static_cast<long>((have >> shift) & 0xFF));
              error += d;
              worst = std::max(worst, d);
            }
          }
        }
        if (c.fidelity == Fidelity::Colours) {
          ASSERT_EQ(worst, 0) << "frame " << n;
        } else {
          // The sum covers 37 * 23 * 3 = 2553 channel values. Integer division drops the
          // remainder, so totals up to 10211 pass, an average just under 4.
          EXPECT_LT(error / (kWidth * kHeight * 3), 4) << "frame " << n;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, AviRecording,
                         ::testing::Values(EncoderCase{AviEncoder::Uncompressed, "rawvideo", Fidelity::Indices},
                                         EncoderCase{AviEncoder::Zmbv, "zmbv", Fidelity::Indices},
                                         EncoderCase{AviEncoder::Ffv1, "ffv1", Fidelity::Colours},
                                         EncoderCase{AviEncoder::Mjpeg, "mjpeg", Fidelity::Approximate}),
                         [](const ::testing::TestParamInfo<EncoderCase>& info) {
                           // GoogleTest needs suffixes that are unique and made of letters, digits
                           // or underscores, so encoder keys have to stay in that form.
                           return std::string(aviEncoderInfo(info.param.encoder).key);
                         });

TEST(AviWriterTest, UncompressedPalettisedFramesAreAlwaysOffered) {
  const std::vector<AviEncoderInfo> available = availableEncoders();
  ASSERT_FALSE(available.empty());
  EXPECT_EQ(available.front().encoder, AviEncoder::Uncompressed);
  EXPECT_TRUE(available.front().palettised);
  std::set<std::string_view> keys;
  for (const AviEncoderInfo& e : knownEncoders()) {
    EXPECT_TRUE(keys.insert(e.key).second) << e.key;
    EXPECT_FALSE(e.name.empty());
    EXPECT_EQ(aviEncoderByKey(e.key), e.encoder);
  }
  // The lookup ignores case; an unknown or empty key gives nullopt instead of a default encoder.
  EXPECT_EQ(aviEncoderByKey("FFV1"), AviEncoder::Ffv1);
  EXPECT_EQ(aviEncoderByKey("Raw"), AviEncoder::Uncompressed);
  EXPECT_EQ(aviEncoderByKey("h264"), std::nullopt);
  EXPECT_EQ(aviEncoderByKey(""), std::nullopt);
}

// --- Failures ----------------------------------------------------------------------------

TEST(AviWriterTest, RefusedOpensLeaveAnExistingFileAlone) {
  TempDir dir;
  const std::string keep = dir / "keep.avi";
  { std::ofstream(keep, std::ios::binary) << "precious"; }
  const TestFrame good = blankFrame(8, 4);
  const TestFrame deep = blankFrame(8, 4, 24);
  std::vector<uint8_t> truncated = good.block;
  truncated.resize(100);  // header, but only part of the colour table
  struct Case {
    const char* what;
    const std::vector<uint8_t>* header;
    int delay;
    int count;
  };
  const Case cases[] = {
      {"24-bit frames", &deep.block, 100, 10},
      {"a cut colour table", &truncated, 100, 10},
      {"no frame delay", &good.block, 0, 10},
      {"no frames wanted", &good.block, 100, 0},
  };
  for (const Case& c : cases) {
    AviWriter writer;
    EXPECT_FALSE(writer.open(keep, *c.header, {}, 1, c.delay, c.count)) << c.what;
    EXPECT_FALSE(writer.error().empty()) << c.what;
    EXPECT_EQ(writer.writeFrame(good.block), kFrameError) << c.what;
    EXPECT_FALSE(writer.close()) << c.what;
  }
  const std::vector<uint8_t> bytes = readFile(keep);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "precious");
}

// A recording replaces the earlier file only when it is complete: a failed frame, or a writer
// deleted before close, leaves the earlier file and nothing beside it.
TEST(AviWriterTest, FailedAndAbandonedRecordingsLeaveTheEarlierFile) {
  TempDir dir;
  const std::string path = dir / "take.avi";
  const TestFrame frame = recordingFrame(0, 16, 8, false);
  struct Case {
    const char* what;
    TestFrame odd;
  };
  // The recording is 16 by 8. The wider frame changes the stride from 16 to 20, the taller one
  // adds a line, and the last has the right size but another depth.
  const Case cases[] = {{"wider", blankFrame(17, 8)}, {"taller", blankFrame(16, 9)}, {"24-bit", blankFrame(16, 8, 24)}};
  for (const Case& c : cases) {
    { std::ofstream(path, std::ios::binary) << "precious"; }
    AviWriter writer;
    ASSERT_TRUE(writer.open(path, frame.block, {}, 1, 100, 10));
    for (int n = 0; n < 3; ++n) ASSERT_EQ(writer.writeFrame(frame.block), kFrameWritten);
    EXPECT_EQ(writer.writeFrame(c.odd.block), kFrameError) << c.what;
    EXPECT_FALSE(writer.error().empty()) << c.what;
    // One refused frame ends the recording: the matching frame after it fails, and close() must
    // not put the three good frames in place of the earlier file.
    EXPECT_EQ(writer.writeFrame(frame.block), kFrameError) << c.what;
    EXPECT_FALSE(writer.close()) << c.what;
    const std::vector<uint8_t> bytes = readFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "precious") << c.what;
  }
  {
    AviWriter writer(AviEncoder::Ffv1);
    ASSERT_TRUE(writer.open(path, frame.block, {}, 1, 40, 50));
    for (int n = 0; n < 5; ++n) ASSERT_EQ(writer.writeFrame(frame.block), kFrameWritten);
  }
  const std::vector<uint8_t> bytes = readFile(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "precious");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / ""), fs::directory_iterator()), 1) << "no temporary file left";

  // A recording cut short but closed replaces it.
  AviWriter writer(AviEncoder::Ffv1);
  ASSERT_TRUE(writer.open(path, frame.block, {}, 1, 40, 50));
  for (int n = 0; n < 5; ++n) ASSERT_EQ(writer.writeFrame(frame.block), kFrameWritten);
  ASSERT_TRUE(writer.close()) << writer.error();
  // The file reports the 5 frames written, not the 50 announced to open(); a 40 ms delay reads as
  // 1000/40 = 25/1.
  EXPECT_EQ(probe(path), "ffv1,16,8,25/1,5");
}

TEST(AviWriterTest, ANameWithAColonIsAFileNotALibraryProtocol) {
  TempDir dir;
  const fs::path before = fs::current_path();
  // The name has to start with take: to look like a protocol, since libavformat takes text before
  // a colon as one unless a slash comes earlier. Hence a relative name and a changed working
  // directory.
  fs::current_path(dir / "");
  const TestFrame frame = recordingFrame(0, 16, 8, false);
  AviWriter writer;
  // Results are kept in variables so that the working directory is restored before the checks run
  // and before dir is removed.
  const bool opened = writer.open("take:1.avi", frame.block, {}, 1, 100, 1);
  const int answer = opened ? writer.writeFrame(frame.block) : kFrameError;
  const bool closed = opened && writer.close();
  fs::current_path(before);
  EXPECT_TRUE(opened) << writer.error();
  EXPECT_EQ(answer, kLastFrameWritten);
  EXPECT_TRUE(closed) << writer.error();
  // The path begins with the directory here, so ffprobe does not mistake take: for a protocol.
  EXPECT_EQ(probe(dir / "take:1.avi"), "rawvideo,16,8,10/1,1");
}

TEST(AviWriterTest, AFullDiskFailsAFrameOrTheCloseWithoutCrashing) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const TestFrame frame = recordingFrame(0, 64, 64, false);
  AviWriter writer;
  // Writes to /dev/full fail with ENOSPC, but buffering may delay the error. Either open() fails,
  // or one of the next 200 writes of 4096 pixels must; 1000 announced frames keep
  // kLastFrameWritten from coming first.
  if (writer.open("/dev/full", frame.block, {}, 1, 100, 1000)) {
    int answer = kFrameWritten;
    for (int n = 0; n < 200 && answer != kFrameError; ++n) answer = writer.writeFrame(frame.block);
    EXPECT_EQ(answer, kFrameError);
    EXPECT_FALSE(writer.close());
  }
  EXPECT_NE(writer.error().find("No space left"), std::string::npos) << writer.error();
}

// --- The headless renderer's AVI output --------------------------------------------------

TEST(FrameOutputTest, RecordsAnAviAtTheAskedRateWithTheAskedEncoder) {
  TempDir dir;
  const std::string path = dir / "render.avi";
  surface::ImageSurface surface;
  ASSERT_TRUE(surface.create(20, 10, 8));
  for (int i = 0; i < 256; ++i) surface.setPaletteEntry(i, static_cast<uint8_t>(i), static_cast<uint8_t>(3 * i), 7);
  render::FrameOutput output;
  ASSERT_TRUE(output.open(path, "", surface, 12, 30, AviEncoder::Ffv1)) << output.error();
  for (int n = 0; n < 12; ++n) {
    // The largest index is 19 + 180 + 11 = 210, so the byte does not overflow and each pixel of a
    // frame gets its own index.
    for (int32_t y = 0; y < surface.height(); ++y)
      for (int32_t x = 0; x < surface.width(); ++x) surface.line(y)[x] = static_cast<uint8_t>(x + 20 * y + n);
    ASSERT_TRUE(output.add(surface)) << output.error();
  }
  ASSERT_TRUE(output.close(surface)) << output.error();
  EXPECT_EQ(probe(path), "ffv1,20,10,1000/33,12");
  const std::optional<DecodedVideo> video = decodeVideo(path);
  ASSERT_TRUE(video.has_value());
  ASSERT_EQ(video->frames.size(), 12u);
  // The last frame: index x + 20y + 11 through the palette.
  const uint32_t expected = uint32_t{(3 + 20 * 2 + 11) & 0xFF} << 16 | uint32_t{(3 * (3 + 20 * 2 + 11)) & 0xFF} << 8 | 7;
  EXPECT_EQ(video->frames.back().rgb[2 * 20 + 3], expected);
}

TEST(FrameOutputTest, AnUnwritableRecordingIsReported) {
  TempDir dir;
  surface::ImageSurface surface;
  ASSERT_TRUE(surface.create(20, 10, 8));
  render::FrameOutput output;
  // The parent directory is not created on demand; the open fails and the message has to say that
  // the file cannot be created.
  EXPECT_FALSE(output.open(dir / "missing/render.avi", "", surface, 12));
  EXPECT_NE(output.error().find("cannot be created"), std::string::npos) << output.error();
}

}  // namespace
}  // namespace zarno::media
