// zarno-render driven as a script would drive it: its files read back with independent readers.

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out;
};

// Runs zarno-render with `arguments` (already quoted for the shell); stderr is discarded.
Outcome render(const std::string& arguments) {
  const std::string command = std::string(ZARNO_RENDER_PATH) + " " + arguments + " 2>/dev/null";
  Outcome run{-1, {}};
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ZarnoRender : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fs::temp_directory_path() / ("zarno-render-test-" + std::to_string(getpid())); fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(ZarnoRender, RawFramesHoldThePaletteThenTheIndicesTopDown) {
  ASSERT_EQ(render("--bene 'r=x; g=255-x; b=t; x+y*7' --size 10x6 --frames 3 --raw " + path("f.raw")).status, 0);
  const std::string raw = readFile(path("f.raw"));
  const size_t frame = 768 + 10 * 6;
  ASSERT_EQ(raw.size(), 3 * frame);
  for (int f = 0; f < 3; ++f) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data() + f * frame);
    EXPECT_EQ(bytes[3 * 9], 9);
    EXPECT_EQ(bytes[3 * 9 + 1], 246);
    EXPECT_EQ(bytes[3 * 9 + 2], f);  // b = t
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 10; ++x) EXPECT_EQ(bytes[768 + y * 10 + x], x + y * 7);
    }
  }
}

TEST_F(ZarnoRender, BlockSizeShrinksTheImageToCeilingSizes) {
  ASSERT_EQ(render("--bene x --size 10x7 --scale 3 --raw " + path("s.raw")).status, 0);
  const std::string raw = readFile(path("s.raw"));
  ASSERT_EQ(raw.size(), 768u + 4 * 3);
  EXPECT_EQ(static_cast<uint8_t>(raw[768 + 3]), 9);
}

TEST_F(ZarnoRender, AnimatedGifHasEveryFrameAtTenPerSecond) {
  ASSERT_EQ(render("--bene 'p=pal(7); x*y+t' --size 32x16 --frames 12 --out " + path("a.gif")).status, 0);
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path("a.gif").c_str(), &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  EXPECT_EQ(gif->SWidth, 32);
  EXPECT_EQ(gif->SHeight, 16);
  ASSERT_EQ(gif->ImageCount, 12);
  for (int i = 0; i < gif->ImageCount; ++i) {
    GraphicsControlBlock control;
    ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
    EXPECT_EQ(control.DelayTime, 10);  // hundredths
    const SavedImage& image = gif->SavedImages[i];
    EXPECT_EQ(image.RasterBits[5 * 32 + 3], static_cast<uint8_t>(3 * 5 + i));
  }
  DGifCloseFile(gif, &error);
}

TEST_F(ZarnoRender, AviRecordingHasEveryFrameAtTheChosenRate) {
  ASSERT_EQ(render("--bene 'x*y+t' --size 40x30 --frames 50 --fps 30 --out " + path("a.avi")).status, 0);
  Outcome probe{-1, {}};
  const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=nb_read_frames,r_frame_rate,width,height,codec_name -of csv=p=0 " + path("a.avi");
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  pclose(pipe);
  EXPECT_EQ(std::string(line), "rawvideo,40,30,1000/33,50\n");
  EXPECT_EQ(render("--bene x --out " + path("b.avi") + " --encoder nonsense").status, 2);
}

TEST_F(ZarnoRender, BmpIsTheLastFrame) {
  ASSERT_EQ(render("--bene 't*10+x' --size 8x2 --frames 4 --out " + path("l.bmp")).status, 0);
  const std::string bmp = readFile(path("l.bmp"));
  ASSERT_GT(bmp.size(), 1078u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(static_cast<uint8_t>(bmp[1078 + 2]), 32);  // t = 3 in the last frame
}

TEST_F(ZarnoRender, PrintCodeListingAndMutation) {
  Outcome print = render("--bene 'p = pal(16) ; x * y' --print");
  EXPECT_EQ(print.status, 0);
  EXPECT_EQ(print.out, "p=pal(16); x*y\n");

  Outcome code = render("--bene 'r=x; x+y' --code");
  EXPECT_EQ(code.status, 0);
  EXPECT_EQ(code.out.rfind("Image: 57 8B 7C 24 08 53 55 52 56 33 F6 90 90 90 90 90 33 ED 8B C6 03 47 48", 0), 0u) << code.out;
  EXPECT_NE(code.out.find("\nr: 57 8B"), std::string::npos);
  EXPECT_NE(code.out.find("\ng: "), std::string::npos);

  ASSERT_EQ(render("--bene 'y*2' --listing " + path("z.asm")).status, 0);
  const std::string listing = readFile(path("z.asm"));
  EXPECT_EQ(listing.rfind("r=x\r\ng=x\r\nb=x\r\ny*2\r\n\r\nx == SI\r\n\r\nImage\r\n", 0), 0u) << listing;
  EXPECT_NE(listing.find(" (y)\r\n"), std::string::npos);

  Outcome mutated = render("--bene 'sin(x*y+t)' --mutate 5 --seed 7");
  EXPECT_EQ(mutated.status, 0);
  EXPECT_EQ(render("--bene 'sin(x*y+t)' --mutate 5 --seed 7").out, mutated.out) << "seeded runs repeat";
  // The text it prints is a bene that loads again.
  std::string text = mutated.out.substr(0, mutated.out.size() - 1);
  EXPECT_EQ(render("--bene '" + text + "' --print").out, mutated.out);
}

// A seed fixes what rand draws, in the palette and the image, whichever threads draw it: a run
// on one processor gives the file that runs on all of them or with forced threads give.
TEST_F(ZarnoRender, ASeededRandRepeatsByteForByteOnAnyNumberOfProcessors) {
  const std::string bene = "--bene 'r=rand(256); g=rand(256); b=rand(256); rand(256)' --size 640x480 --frames 3 ";
  ASSERT_EQ(render(bene + "--seed 7 --raw " + path("all.raw")).status, 0);
  ASSERT_EQ(render(bene + "--seed 7 --raw " + path("again.raw")).status, 0);
  ASSERT_EQ(render("--threads " + bene + "--seed 7 --raw " + path("forced.raw")).status, 0);
  ASSERT_EQ(render(bene + "--seed 8 --raw " + path("other.raw")).status, 0);
  const std::string all = readFile(path("all.raw"));
  ASSERT_EQ(all.size(), 3 * (768 + 640 * 480u));
  EXPECT_EQ(readFile(path("again.raw")), all);
  EXPECT_EQ(readFile(path("forced.raw")), all);
  EXPECT_NE(readFile(path("other.raw")), all);
  EXPECT_NE(all.substr(0, 768 + 640 * 480), all.substr(768 + 640 * 480, 768 + 640 * 480)) << "frames differ";
  if (std::system("taskset -c 0 true >/dev/null 2>&1") == 0) {
    const std::string command = "taskset -c 0 " + std::string(ZARNO_RENDER_PATH) + " " + bene + "--seed 7 --raw " +
                                path("one.raw") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readFile(path("one.raw")), all);
  }
}

TEST_F(ZarnoRender, ListsAndRendersTheBuiltinCollectionByName) {
  Outcome list = render("--list");
  ASSERT_EQ(list.status, 0);
  const size_t lines = static_cast<size_t>(std::count(list.out.begin(), list.out.end(), '\n'));
  EXPECT_EQ(lines, 545u);
  const std::string first = list.out.substr(0, list.out.find('\n'));
  EXPECT_EQ(render("--name '" + first + "' --size 16x16 --raw " + path("n.raw")).status, 0);
  EXPECT_EQ(readFile(path("n.raw")).size(), 768u + 256);
  EXPECT_EQ(render("--name 'No Such Bene' --print").status, 2);
}

TEST_F(ZarnoRender, ExitStatusSaysWhatWentWrong) {
  EXPECT_EQ(render("--bene 'sin(x' --print").status, 1);
  EXPECT_EQ(render("--bene 'x' --size 0x5 --print").status, 2);
  EXPECT_EQ(render("--frobnicate").status, 2);
  EXPECT_EQ(render("--bene x --out " + path("x.png")).status, 2);
  EXPECT_EQ(render("--bene x --source " + path("missing.bmp") + " --raw " + path("m.raw")).status, 2);
}

TEST_F(ZarnoRender, FaultingBenesDoNotTakeTheProcessDown) {
  // The most negative number divided by -1 at every pixel; a read far outside the pictures is
  // impossible by construction, but a large computed sample must still give 0.
  for (const char* bene : {"a=-1,(-2147483647-1)/a", "[x*100000,y*-100000]+{x*65536,y-99999}"}) {
    EXPECT_EQ(render(std::string("--bene '") + bene + "' --size 64x64 --frames 5 --raw " + path("q.raw")).status, 0)
        << bene;
  }
}

TEST_F(ZarnoRender, SourcePictureIsSampled) {
  // A 2 x 2 8-bit BMP: bottom row 1, 2; top row 3, 4 (a grey colour table, so the brightness
  // order keeps the indices).
  std::string bmp = "BM";
  auto put32 = [&bmp](uint32_t v) { for (int i = 0; i < 4; ++i) bmp += static_cast<char>(v >> (8 * i)); };
  auto put16 = [&bmp](uint16_t v) { bmp += static_cast<char>(v); bmp += static_cast<char>(v >> 8); };
  put32(1078 + 8); put32(0); put32(1078);
  put32(40); put32(2); put32(2); put16(1); put16(8); put32(0); put32(8); put32(0); put32(0); put32(256); put32(0);
  for (int i = 0; i < 256; ++i) { bmp += static_cast<char>(i); bmp += static_cast<char>(i); bmp += static_cast<char>(i); bmp += '\0'; }
  bmp += std::string("\x01\x02\0\0\x03\x04\0\0", 8);
  std::ofstream(path("s.bmp"), std::ios::binary) << bmp;
  ASSERT_EQ(render("--bene '[x,y]' --size 2x2 --source " + path("s.bmp") + " --raw " + path("s.raw")).status, 0);
  const std::string raw = readFile(path("s.raw"));
  ASSERT_EQ(raw.size(), 768u + 4);
  EXPECT_EQ(raw.substr(768), std::string("\x03\x04\x01\x02", 4));
  EXPECT_EQ(static_cast<uint8_t>(raw[3 * 3]), 3);  // p=pal(0): the picture's own colours
}

}  // namespace
