// Music videos written straight through VideoWriter and read back with ffprobe and ffmpeg. The
// writer converts, encodes pictures and encodes sound on three threads of its own; these tests
// drive those threads without a bene, so ThreadSanitizer sees them in every build
// (scripts/test_tsan.sh).

#include "media/video_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temporary_directory.h"

namespace zarno::media {
namespace {

namespace fs = std::filesystem;
using TempDir = testing::TemporaryDirectory;

std::string commandOutput(const std::string& command) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run " + command;
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

constexpr int32_t kSide = 16;
constexpr int32_t kRate = 48000;

// Frame n: a palette of its own (strong colours, shifted by n) and a diagonal pattern that
// moves with n.
struct Frame {
  std::array<uint32_t, 256> palette{};
  std::vector<uint8_t> indices;
};
Frame frame(int n) {
  constexpr std::array<uint32_t, 7> kColours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF};
  Frame f;
  for (int i = 0; i < 256; ++i) f.palette[static_cast<size_t>(i)] = kColours[static_cast<size_t>((i + n) % 7)];
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) f.indices.push_back(static_cast<uint8_t>((x + y + n) % 7));
  return f;
}

// A 440 Hz tone at half volume, in both channels.
void tone(int64_t first, int64_t end, std::vector<float>& out) {
  out.clear();
  for (int64_t k = first; k < end; ++k) {
    const float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(k) / kRate));
    out.push_back(v);
    out.push_back(v);
  }
}

VideoSettings settings(int32_t outputSide) {
  VideoSettings s;
  s.width = s.height = kSide;
  s.outputWidth = s.outputHeight = outputSide;
  s.fps = 10;
  s.audioChannels = 2;
  s.audioRate = kRate;
  return s;
}

// Writes `frames` frames and two seconds of tone; empty, or the first error.
std::string writeVideo(const std::string& path, VideoContainer container, int32_t outputSide, int frames) {
  VideoWriter writer;
  if (!writer.open(path, container, settings(outputSide))) return "open: " + writer.error();
  if (!writer.writeSound(tone, 2 * kRate)) return "writeSound: " + writer.error();
  for (int n = 0; n < frames; ++n) {
    const Frame f = frame(n);
    if (!writer.writeFrame(f.palette, f.indices)) return "writeFrame " + std::to_string(n) + ": " + writer.error();
  }
  if (!writer.close()) return "close: " + writer.error();
  return "";
}

TEST(VideoWriterTest, EveryContainerHoldsEveryFrameAndTheWholeSound) {
  struct Case {
    const char* name;
    VideoContainer container;
  };
  for (const Case& c : {Case{"v.mp4", VideoContainer::Mp4}, Case{"v.webm", VideoContainer::Webm},
                        Case{"v.mkv", VideoContainer::Mkv}}) {
    SCOPED_TRACE(c.name);
    if (!missingVideoEncoders(c.container).empty()) GTEST_SKIP() << missingVideoEncoders(c.container);
    TempDir dir;
    const std::string path = dir / c.name;
    ASSERT_EQ(writeVideo(path, c.container, 32, 20), "");
    const std::string streams = commandOutput("ffprobe -v error -count_frames -show_entries "
                                              "stream=codec_type,nb_read_frames,width,height -of csv=p=0 " + path);
    EXPECT_EQ(streams.substr(0, streams.find('\n')), "video,32,32,20") << streams;
    EXPECT_NE(streams.find("\naudio,"), std::string::npos) << streams;
    // The whole tone: two seconds of samples, decoded at 1000 per second as 16-bit mono.
    const std::string sound = commandOutput("ffmpeg -v error -i " + path + " -map 0:a -ac 1 -ar 1000 -f s16le -");
    EXPECT_NEAR(static_cast<double>(sound.size()) / 2000, 2.0, 0.1);
  }
}

TEST(VideoWriterTest, LosslessVideoHoldsEveryFrameInItsOwnPalettesColours) {
  TempDir dir;
  const std::string path = dir / "l.mkv";
  ASSERT_EQ(writeVideo(path, VideoContainer::Mkv, kSide, 12), "");
  const std::string rgb = commandOutput("ffmpeg -v error -i " + path + " -map 0:v -f rawvideo -pix_fmt rgb24 -");
  constexpr size_t kFrameBytes = kSide * kSide * 3;
  ASSERT_EQ(rgb.size(), 12 * kFrameBytes);
  for (int n = 0; n < 12; ++n) {
    const Frame f = frame(n);
    std::string expected;
    for (uint8_t index : f.indices) {
      const uint32_t colour = f.palette[index];
      expected += static_cast<char>(colour >> 16);
      expected += static_cast<char>(colour >> 8);
      expected += static_cast<char>(colour);
    }
    EXPECT_EQ(rgb.substr(static_cast<size_t>(n) * kFrameBytes, kFrameBytes), expected) << "frame " << n;
  }
}

// Abandoned with frames and sound still queued on the writer's threads: they end, and the
// earlier file of the name stays as it was, with nothing beside it.
TEST(VideoWriterTest, AnAbandonedVideoLeavesTheEarlierFile) {
  TempDir dir;
  const std::string path = dir / "a.mp4";
  std::ofstream(path) << "earlier";
  {
    VideoWriter writer;
    ASSERT_TRUE(writer.open(path, VideoContainer::Mp4, settings(64))) << writer.error();
    ASSERT_TRUE(writer.writeSound(tone, 2 * kRate)) << writer.error();
    for (int n = 0; n < 8; ++n) {
      const Frame f = frame(n);
      ASSERT_TRUE(writer.writeFrame(f.palette, f.indices)) << writer.error();
    }
  }
  EXPECT_EQ(readFile(path), "earlier");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    ++files;
    EXPECT_EQ(entry.path().filename(), "a.mp4");
  }
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace zarno::media
