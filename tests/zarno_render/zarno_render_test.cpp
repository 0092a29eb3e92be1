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

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#if defined(__x86_64__)
#include "codegen_x64/lane_set.h"
#endif
#include "support/memory_checkers.h"
#include "support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;

// Starts zarno-render as a child process and checks its exit status, its messages and the files it
// leaves. One runner goes through the shell and drops the error output; the other forks and
// executes directly, so it can pass awkward arguments, limit file sizes, send signals and collect
// both outputs. Each test writes into a temporary directory held by its fixture, and the song
// fixture also makes a sound file there. Raw output is taken apart by hand as 768 palette bytes
// followed by one index byte per pixel, while giflib, ffprobe and ffmpeg decode the other formats.
struct Outcome {
  int status;
  std::string out;
};

// Runs zarno-render with `arguments` (already quoted for the shell); stderr is discarded.
Outcome render(const std::string& arguments) {
  // The shell splits this line, so a bene must come in single quotes and must not hold one itself.
  // Tests that look at messages use runRender instead, since the error output is lost here.
  const std::string command = std::string(ZARNO_RENDER_PATH) + " " + arguments + " 2>/dev/null";
  // The status stays -1 if the pipe cannot be opened, which matches none of the statuses the tests
  // expect.
  Outcome run{-1, {}};
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  // WEXITSTATUS means something only after a normal exit, so any other ending is reported as -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The result of runRender. A normal exit fills status and leaves signal at 0; a death by signal
// fills signal and leaves status at -1. If the pipes cannot be made, both keep their defaults and
// the texts stay empty.
struct Finished {
  int status = -1;  // exit status, or -1 when a signal ended the process
  int signal = 0;   // the signal that ended it
  std::string out;
  std::string err;
};

struct RunOptions {
  rlim_t fileSizeLimit = RLIM_INFINITY;     // bytes a file may grow to (a full disk, deterministically)
  rlim_t addressSpaceLimit = RLIM_INFINITY;  // bytes of address space (too little memory, deterministically)
  std::string directory;                 // the working directory, when not empty
  // Called while the program runs (about every 10 ms) with its process id until it returns true.
  std::function<bool(pid_t)> whileRunning;
  // Variables added to the program's environment.
  std::vector<std::pair<std::string, std::string>> environment;
};

// Runs zarno-render with `arguments` (no shell), collecting both outputs.
Finished runRender(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
  Finished run;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return run;
  const pid_t child = fork();
  if (child == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    if (options.fileSizeLimit != RLIM_INFINITY) {
      // A write past the limit fails with EFBIG as a write to a full disk fails with ENOSPC
      // (zarno-render ignores SIGXFSZ).
      const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.addressSpaceLimit != RLIM_INFINITY) {
      const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
      setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(ZARNO_RENDER_PATH)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZARNO_RENDER_PATH, argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  bool watching = static_cast<bool>(options.whileRunning);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, 10) == 0 && watching) watching = !options.whileRunning(child);
    for (pollfd& fd : fds) {
      if (fd.fd < 0 || (fd.revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd.fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fd.fd);
        fd.fd = -1;
        --open;
      } else {
        (&fd == &fds[0] ? run.out : run.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so tests check
// the size or content before they index into the result.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ZarnoRender : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
  // directory of its own.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string path(const char* name) const { return dir_ / name; }
  // The names in the test directory, hidden temporary files included.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_.path())) found.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets the tests compare the result with a literal
    // list.
    std::sort(found.begin(), found.end());
    return found;
  }
  // The temporary stream is destroyed at the end of the statement, so the bytes are flushed and
  // the file closed before a program is started on it.
  void write(const char* name, const std::string& bytes) const { std::ofstream(path(name), std::ios::binary) << bytes; }
  zarno::testing::TemporaryDirectory dir_{"zarno_render"};
};

TEST_F(ZarnoRender, RawFramesHoldThePaletteThenTheIndicesTopDown) {
  ASSERT_EQ(render("--bene 'r=x; g=255-x; b=t; x+y*7' --size 10x6 --frames 3 --raw " + path("f.raw")).status, 0);
  const std::string raw = readFile(path("f.raw"));
  // One frame is 768 palette bytes (256 entries of 3) plus 60 indices, 828 bytes in all, so three
  // frames make 2484.
  const size_t frame = 768 + 10 * 6;
  ASSERT_EQ(raw.size(), 3 * frame);
  for (int f = 0; f < 3; ++f) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data() + f * frame);
    // Palette entry 9 starts at byte 27. In the palette statements x is the entry number, so red
    // is 9 and green is 255 - 9 = 246.
    EXPECT_EQ(bytes[3 * 9], 9);
    EXPECT_EQ(bytes[3 * 9 + 1], 246);
    EXPECT_EQ(bytes[3 * 9 + 2], f);  // b = t
    for (int y = 0; y < 6; ++y) {
      // The largest value is 9 + 5 * 7 = 44, so no index wraps at 256 and a swapped row or column
      // would show.
      for (int x = 0; x < 10; ++x) EXPECT_EQ(bytes[768 + y * 10 + x], x + y * 7);
    }
  }
}

TEST_F(ZarnoRender, BlockSizeShrinksTheImageToCeilingSizes) {
  ASSERT_EQ(render("--bene x --size 10x7 --scale 3 --raw " + path("s.raw")).status, 0);
  const std::string raw = readFile(path("s.raw"));
  // 10 / 3 rounds up to 4 columns and 7 / 3 to 3 rows, so 12 indices follow the palette.
  ASSERT_EQ(raw.size(), 768u + 4 * 3);
  // The fourth pixel of the top row stands for the block starting at x = 3 * 3 = 9, so the bene
  // sees full-size coordinates and not those of the shrunken image.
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
    // RasterBits holds palette indices row by row, so this is the pixel at x = 3, y = 5. It runs
    // from 15 in frame 0 to 26 in frame 11, which proves that t advances by one per frame.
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
  // The rate reads back as 1000/33, about 30.3, and not as 30: 1000 / 30 is cut to 33 whole units
  // per frame.
  EXPECT_EQ(std::string(line), "rawvideo,40,30,1000/33,50\n");
  EXPECT_EQ(render("--bene x --out " + path("b.avi") + " --encoder nonsense").status, 2);
}

TEST_F(ZarnoRender, BmpIsTheLastFrame) {
  ASSERT_EQ(render("--bene 't*10+x' --size 8x2 --frames 4 --out " + path("l.bmp")).status, 0);
  const std::string bmp = readFile(path("l.bmp"));
  // The pixels begin after 14 bytes of file header, 40 of info header and 256 colour entries of 4
  // bytes: 14 + 40 + 1024 = 1078.
  ASSERT_GT(bmp.size(), 1078u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  // Pixel x = 2 gives 3 * 10 + 2 = 32. The bene does not use y, so it makes no difference that a
  // BMP stores its bottom row first.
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

#if defined(__x86_64__)
// The lanes are chosen once at start, AVX2 where the processor has it; ZARNO_LANES=sse2 forces
// the baseline, whose pictures are the same.
TEST_F(ZarnoRender, TheBaselineLanesCanBeForcedAndDrawTheSamePictures) {
  const std::string bene = "--bene 'a=x*y+t,rand(3)+a/(y-40)+[x,y]' --seed 5 --size 161x97 --frames 3 ";
  zarno::testing::EnvironmentVariable lanes("ZARNO_LANES");
  lanes.unset();
  ASSERT_EQ(render(bene + "--listing " + path("a.asm") + " --raw " + path("a.raw")).status, 0);
  lanes.set("sse2");
  ASSERT_EQ(render(bene + "--listing " + path("s.asm") + " --raw " + path("s.raw")).status, 0);
  const char* chosen = zarno::codegen_x64::processorHasAvx2() ? "x86-64 code, AVX2, 8 pixels at a time\r\n"
                                                              : "x86-64 code, SSE2, 4 pixels at a time\r\n";
  EXPECT_NE(readFile(path("a.asm")).find(chosen), std::string::npos);
  const std::string baseline = readFile(path("s.asm"));
  EXPECT_NE(baseline.find("x86-64 code, SSE2, 4 pixels at a time\r\n"), std::string::npos);
  EXPECT_EQ(baseline.find("AVX2"), std::string::npos);
  EXPECT_EQ(baseline.find("ymm"), std::string::npos);
  const std::string raw = readFile(path("a.raw"));
  EXPECT_EQ(raw.size(), 3u * (768 + 161 * 97));
  EXPECT_TRUE(readFile(path("s.raw")) == raw);
}
#endif

// A seed fixes what rand draws, in the palette and the image, whichever threads draw it: a run
// on one processor gives the file that runs on all of them or with forced threads give.
TEST_F(ZarnoRender, ASeededRandRepeatsByteForByteOnAnyNumberOfProcessors) {
  const std::string bene = "--bene 'r=rand(256); g=rand(256); b=rand(256); rand(256)' --size 640x480 --frames 3 ";
  ASSERT_EQ(render(bene + "--seed 7 --raw " + path("all.raw")).status, 0);
  ASSERT_EQ(render(bene + "--seed 7 --raw " + path("again.raw")).status, 0);
  ASSERT_EQ(render("--threads " + bene + "--seed 7 --raw " + path("forced.raw")).status, 0);
  ASSERT_EQ(render(bene + "--seed 8 --raw " + path("other.raw")).status, 0);
  const std::string all = readFile(path("all.raw"));
  // Checking the size first keeps the comparisons below from passing on empty or cut files.
  ASSERT_EQ(all.size(), 3 * (768 + 640 * 480u));
  EXPECT_EQ(readFile(path("again.raw")), all);
  EXPECT_EQ(readFile(path("forced.raw")), all);
  EXPECT_NE(readFile(path("other.raw")), all);
  EXPECT_NE(all.substr(0, 768 + 640 * 480), all.substr(768 + 640 * 480, 768 + 640 * 480)) << "frames differ";
  // taskset may be absent or processor 0 not allowed here, so it is tried on a harmless command
  // first and this part is left out when that fails.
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
  // The list prints one name per line, so this pins the size of the built-in collection and must
  // change when a bene is added or removed.
  EXPECT_EQ(lines, 545u);
  const std::string first = list.out.substr(0, list.out.find('\n'));
  EXPECT_EQ(render("--name '" + first + "' --size 16x16 --raw " + path("n.raw")).status, 0);
  // Neither --frames nor a song is given, so the raw file holds a single frame: 768 + 16 * 16 =
  // 1024 bytes.
  EXPECT_EQ(readFile(path("n.raw")).size(), 768u + 256);
  EXPECT_EQ(render("--name 'No Such Bene' --print").status, 2);
}

TEST_F(ZarnoRender, ExitStatusSaysWhatWentWrong) {
  // A bene that does not compile ends with 1; wrong options, unknown names and files that cannot
  // be used end with 2.
  EXPECT_EQ(render("--bene 'sin(x' --print").status, 1);
  // The size is refused even though --print draws no image, so options are checked whether or not
  // the run needs them.
  EXPECT_EQ(render("--bene 'x' --size 0x5 --print").status, 2);
  EXPECT_EQ(render("--frobnicate").status, 2);
  EXPECT_EQ(render("--bene x --out " + path("x.png")).status, 2);
  EXPECT_EQ(render("--bene x --source " + path("missing.bmp") + " --raw " + path("m.raw")).status, 2);
}

TEST_F(ZarnoRender, FaultingBenesDoNotTakeTheProcessDown) {
  // The most negative number divided by -1 at every pixel; a read far outside the pictures is
  // impossible by construction, but a large computed sample must still give 0.
  for (const char* bene : {"a=-1,(-2147483647-1)/a", "[x*100000,y*-100000]+{x*65536,y-99999}"}) {
    // The first bene's quotient would be 2147483648, one more than a signed 32-bit number holds,
    // and an x86 division traps on that. A process killed by the trap could not give status 0.
    EXPECT_EQ(render(std::string("--bene '") + bene + "' --size 64x64 --frames 5 --raw " + path("q.raw")).status, 0)
        << bene;
  }
}

// A 2 x 2 8-bit BMP: bottom row 1, 2; top row 3, 4 (a grey colour table, so the brightness
// order keeps the indices). `width` other than 2 only fills the header, for refusals.
std::string tinyBmp(uint32_t width = 2) {
  std::string bmp = "BM";
  // Both helpers write the lowest byte first, the byte order of a BMP.
  auto put32 = [&bmp](uint32_t v) { for (int i = 0; i < 4; ++i) bmp += static_cast<char>(v >> (8 * i)); };
  auto put16 = [&bmp](uint16_t v) { bmp += static_cast<char>(v); bmp += static_cast<char>(v >> 8); };
  // The file header: a total size of 1078 + 8 = 1086 bytes, a reserved field, and the offset of
  // the pixels.
  put32(1078 + 8); put32(0); put32(1078);
  put32(40); put32(width); put32(2); put16(1); put16(8); put32(0); put32(8); put32(0); put32(0); put32(256); put32(0);
  for (int i = 0; i < 256; ++i) { bmp += static_cast<char>(i); bmp += static_cast<char>(i); bmp += static_cast<char>(i); bmp += '\0'; }
  // Each row of two pixels is padded to 4 bytes, and the bottom row comes first. The explicit
  // length of 8 is needed because the text contains zero bytes.
  bmp += std::string("\x01\x02\0\0\x03\x04\0\0", 8);
  return bmp;
}

TEST_F(ZarnoRender, SourcePictureIsSampled) {
  std::ofstream(path("s.bmp"), std::ios::binary) << tinyBmp();
  ASSERT_EQ(render("--bene '[x,y]' --size 2x2 --source " + path("s.bmp") + " --raw " + path("s.raw")).status, 0);
  const std::string raw = readFile(path("s.raw"));
  ASSERT_EQ(raw.size(), 768u + 4);
  // Raw output runs from the top down, so the rows come out in the opposite order to the file: 3,
  // 4 and then 1, 2.
  EXPECT_EQ(raw.substr(768), std::string("\x03\x04\x01\x02", 4));
  EXPECT_EQ(static_cast<uint8_t>(raw[3 * 3]), 3);  // p=pal(0): the picture's own colours
}

// Without --test-sound the sound arrays hold what a player that plays nothing leaves: the
// waveform at its silent middle, no spectrum, no volume.
TEST_F(ZarnoRender, SilenceIsASilentPlayersSound) {
  // fft and vol are 0 in silence, so adding 128 gives them the same expected byte, 0x80, as the
  // three waveform functions.
  for (const char* bene : {"snd(x)", "sndl(x)", "sndr(x)", "128+fft(x)", "128+vol(x)"}) {
    ASSERT_EQ(render(std::string("--bene '") + bene + "' --size 256x2 --frames 2 --raw " + path("q.raw")).status, 0);
    const std::string raw = readFile(path("q.raw"));
    ASSERT_EQ(raw.size(), 2 * (768u + 512));
    EXPECT_EQ(raw.substr(768, 512), std::string(512, '\x80')) << bene;
    // The second frame starts at 768 + 512 = 1280, and its pixels follow its own palette at 2 *
    // 768 + 512 = 2048.
    EXPECT_EQ(raw.substr(2 * 768 + 512), std::string(512, '\x80')) << bene;
  }
}

// Every refusal exits with 2 and names what is wrong: the option and its range, or the problem.
TEST_F(ZarnoRender, RefusalsNameTheOptionAndItsRange) {
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  const Case cases[] = {
      {{"--seed", "99999999999"}, "--seed takes a whole number from 0 to 4294967295"},
      {{"--seed", "-1"}, "--seed takes a whole number from 0 to 4294967295"},
      {{"--seed", "7x"}, "not '7x'"},
      {{"--mouse", "99999999999,1"}, "--mouse takes X,Y, each from -2147483648 to 2147483647"},
      {{"--mouse", "5"}, "--mouse takes X,Y"},
      {{"--frames", "0", "--out", path("x.bmp")}, "--frames takes a whole number from 1 to 1000000"},
      {{"--size", "0x5"}, "--size takes WIDTHxHEIGHT, each from 1 to 16384"},
      {{"--size", "16385x2"}, "each from 1 to 16384"},
      {{"--size", "16384x16384"}, "an image may take at most 268435456 bytes (256 MiB)"},
      {{"--fps", "1001"}, "--fps takes a whole number from 1 to 1000"},
      {{"--scale", "0"}, "--scale takes a whole number from 1 to 256"},
      {{"--out", path("x.png")}, "--out takes a .gif, .avi, .bmp, .mp4, .webm or .mkv file"},
      {{"--out", path("s.gif"), "--raw", path("s.gif")}, "--out and --raw name the same file"},
      {{"--out", path("s.gif"), "--raw", dir_.path() + "/./s.gif"}, "name the same file"},
      {{"--raw", path("s.raw"), "--listing", path("s.raw")}, "--raw and --listing name the same file"},
      {{"--bene", "x", "--source", path("missing.jpg")}, "missing.jpg': no such file"},
      {{"--bene", "x", "--source", dir_.path()}, "not a regular file"},
      {{"--bene", "x", "--source", path("text.jpg")}, "not a JPEG or BMP picture"},
      {{"--bene", "x", "--source", path("cut.jpg")}, "damaged"},
      {{"--bene", "x", "--source", path("huge.bmp")}, "too large: a BMP picture may have at most 16384 pixels a side"},
      {{"--bene", "x", "--out", path("missing/x.bmp")}, "\"" + path("missing/x.bmp") + "\" cannot be created: No such file"},
      {{"--name", ""}, "the built-in collection has no bene named '' (see --list)"},
  };
  write("text.jpg", "just words\n");
  write("cut.jpg", readFile(ZARNO_DEFAULT_PICTURE).substr(0, 300));
  write("huge.bmp", tinyBmp(20000));
  for (const Case& c : cases) {
    const Finished run = runRender(c.arguments);
    std::string shown;
    for (const std::string& a : c.arguments) shown += a + " ";
    EXPECT_EQ(run.status, 2) << shown << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << shown << "\n" << run.err;
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"cut.jpg", "huge.bmp", "text.jpg"})) << "nothing written";
  // A bene whose statements mix the colour models says so (it does not compile: status 1).
  const Finished mixed = runRender({"--bene", "r=x;h=x;x", "--print"});
  EXPECT_EQ(mixed.status, 1);
  EXPECT_NE(mixed.err.find("mixes RGB channels (r=, g=, b=) with HSL channels (h=, s=, l=)"), std::string::npos) << mixed.err;
}

TEST_F(ZarnoRender, SourcePicturesAreKnownByTheirFirstBytes) {
  const std::string jpeg = readFile(ZARNO_DEFAULT_PICTURE);
  const std::string bmp = tinyBmp();
  // The pairs point to the two pictures without copying them. Several names contradict their
  // content, such as pic.jpg holding a BMP, so going by the extension would fail here.
  const std::pair<const char*, const std::string*> files[] = {
      {"photo.jpeg", &jpeg}, {"PHOTO.JPG", &jpeg}, {"photo", &jpeg}, {"really-a-jpeg.bmp", &jpeg},
      {"PIC.BMP", &bmp},     {"pic.jpg", &bmp},
  };
  for (const auto& [name, bytes] : files) {
    write(name, *bytes);
    const Finished run = runRender({"--bene", "[x,y]", "--size", "4x4", "--source", path(name), "--raw", path("p.raw")});
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
  }
}

// A recording replaces the earlier file only once complete: a full disk, an interrupt or a
// kill halfway leave the earlier file as it was (and, but for a kill, nothing beside it).
TEST_F(ZarnoRender, FailedOrInterruptedRecordingsLeaveTheEarlierFile) {
  for (const char* name : {"take.gif", "take.avi", "take.raw", "take.bmp"}) {
    SCOPED_TRACE(name);
    write(name, "precious");
    const bool raw = std::string(name).ends_with(".raw");
    const std::vector<std::string> arguments = {"--bene", "x*y+t*7", "--size", "512x512", "--frames", "20",
                                                raw ? "--raw" : "--out", path(name)};
    RunOptions full;
    full.fileSizeLimit = 64 * 1024;
    const Finished run = runRender(arguments, full);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(path(name)), "precious");
    EXPECT_EQ(names(), std::vector<std::string>{name});
    fs::remove(path(name));
  }

  for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    write("take.gif", "precious");
    RunOptions interrupted;
    // Once the recording is under way (its temporary file has grown), the signal.
    interrupted.whileRunning = [&](pid_t child) {
      for (const std::string& name : names()) {
        if (name.starts_with(".take.gif.~") && fs::file_size(dir_ / name) > 4096) {
          kill(child, signal);
          return true;
        }
      }
      return false;
    };
    const Finished run = runRender({"--bene", "x*y+t", "--size", "256x256", "--frames", "1000000", "--out", path("take.gif")},
                              interrupted);
    EXPECT_EQ(run.signal, signal) << run.err;
    EXPECT_EQ(readFile(path("take.gif")), "precious");
    if (signal == SIGKILL) {
      // A kill runs no cleanup: the next recording of that name removes what it left.
      EXPECT_EQ(names().size(), 2u);
      ASSERT_EQ(runRender({"--bene", "x", "--size", "8x8", "--frames", "2", "--out", path("take.gif")}).status, 0);
    }
    EXPECT_EQ(names(), std::vector<std::string>{"take.gif"});
    for (const std::string& name : names()) fs::remove(dir_ / name);
  }

  // A complete recording takes the earlier file's place (extensions in any letter case).
  write("TAKE.GIF", "precious");
  ASSERT_EQ(runRender({"--bene", "x", "--size", "8x8", "--frames", "2", "--out", path("TAKE.GIF")}).status, 0);
  EXPECT_EQ(readFile(path("TAKE.GIF")).substr(0, 6), "GIF89a");
  EXPECT_EQ(names(), std::vector<std::string>{"TAKE.GIF"});
}

TEST_F(ZarnoRender, MessagesAreSafeForATerminal) {
  const Finished escape = runRender({"--bene", "x+\x1B[31mfoo\x9B", "--print"});
  EXPECT_EQ(escape.status, 1);
  EXPECT_EQ(escape.err.find('\x1B'), std::string::npos) << "no raw control byte";
  EXPECT_NE(escape.err.find("\\x1B"), std::string::npos) << escape.err;

  // A failing text of 8000 lines (long, and slow to fail when each line break cost a compile).
  std::string lines;
  for (int i = 0; i < 8000; ++i) lines += i == 0 ? "x" : "+\nx";
  const Finished many = runRender({"--bene", lines + "+foo", "--print"});
  EXPECT_EQ(many.status, 1);
  EXPECT_EQ(many.err, "zarno-render: Unknown identifier: foo\n");
  const Finished longDetail = runRender({"--bene", "x+(" + std::string(130000, 'y'), "--print"});
  EXPECT_EQ(longDetail.status, 1);
  EXPECT_LT(longDetail.err.size(), 400u) << "a long detail is shortened";
  EXPECT_NE(longDetail.err.find("more bytes)"), std::string::npos) << longDetail.err;
}

TEST_F(ZarnoRender, TheDefaultOutputIsSaid) {
  const Finished help = runRender({"--help"});
  EXPECT_NE(help.out.find("writes ./zarno.gif in the current directory, replacing a file of that name"),
            std::string::npos);
  RunOptions here;
  // The default output goes to the working directory, so the run is moved into the test directory
  // to keep the caller's own directory clear.
  here.directory = dir_.path();
  const Finished run = runRender({"--size", "8x8", "--frames", "2"}, here);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "zarno-render: wrote ./zarno.gif (2 frames, 8x8), the default output; --out names another file\n");
  EXPECT_EQ(readFile(path("zarno.gif")).substr(0, 6), "GIF89a");
}

}  // namespace

// A song of 2 s made with ffmpeg: silence, a 10 ms click from 0.49 s, silence, a tone from 1 s
// to 1.5 s, silence.
class ZarnoRenderSong : public ZarnoRender {
 protected:
  void SetUp() override {
    // The base must run first, because path() needs its directory.
    ZarnoRender::SetUp();
    song_ = path("song.wav");
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i \"aevalsrc='if(between(t,0.49,0.4999),0.9,0)+"
        "if(between(t,1,1.5),0.5*sin(2*PI*440*t),0)':s=44100:d=2\" " + song_;
    // The song tests need ffmpeg on the path; without it each of them stops here.
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string song_;
};

// The frames of a raw file of `side` x `side` images.
std::vector<std::string> rawFrames(const std::string& raw, size_t side) {
  std::vector<std::string> frames;
  const size_t size = 768 + side * side;
  // Skips each palette and keeps only the indices. An incomplete frame at the end is dropped, so
  // callers check the number of frames.
  for (size_t at = 0; at + size <= raw.size(); at += size) frames.push_back(raw.substr(at + 768, side * side));
  return frames;
}

TEST_F(ZarnoRenderSong, FrameKHearsTheSongAtKOverFps) {
  // 2 s at 10 fps: 20 frames by default; vol reacts first at frame 5 (0.5 s, just past the click).
  ASSERT_EQ(render("--bene 'vol(x*16)' --size 16x16 --sound " + song_ + " --raw " + path("v.raw")).status, 0);
  const std::vector<std::string> frames = rawFrames(readFile(path("v.raw")), 16);
  ASSERT_EQ(frames.size(), 20u);
  size_t first = 1;
  while (first < frames.size() && frames[first] == frames[0]) ++first;
  // Frame 4 hears the song at 0.4 s, still silent, and frame 5 at 0.5 s, just after the click. If
  // nothing reacted, first would end at 20.
  EXPECT_EQ(first, 5u);
  // The same with the part from 0.3 s, at 20 fps: 0.2 s later is frame 4.
  ASSERT_EQ(render("--bene 'vol(x*16)' --size 16x16 --fps 20 --start 0.3 --duration 0.5 --sound " + song_ +
                   " --raw " + path("p.raw")).status, 0);
  const std::vector<std::string> part = rawFrames(readFile(path("p.raw")), 16);
  // 0.5 s at 20 fps makes 10 frames. Frame 3 stands at 0.3 + 3 / 20 = 0.45 s and is silent; frame
  // 4 reaches 0.5 s.
  ASSERT_EQ(part.size(), 10u);
  first = 1;
  while (first < part.size() && part[first] == part[0]) ++first;
  EXPECT_EQ(first, 4u);
}

TEST_F(ZarnoRenderSong, SongsThatCannotPlayAreRefusedBeforeAnyFrame) {
  write("noise.mp3", "this is not a song");
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"--sound", path("missing.ogg")}, "cannot play the song"},
      {{"--sound", path("noise.mp3")}, "cannot play the song"},
      {{"--sound", song_, "--start", "2.5"}, "past the end"},
      {{"--sound", song_, "--duration", "0"}, "--duration takes seconds"},
      {{"--start", "1"}, "--start and --duration pick a part"},
      {{"--sound", song_, "--test-sound"}, "two sounds"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--out", path("never.gif")});
    const Finished run = runRender(arguments);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Even the output file must not appear, so the song is checked before anything is created.
    EXPECT_FALSE(fs::exists(path("never.gif")));
  }
}

// A pipe or a device as --sound is refused at once (opening one waits for a writer, for ever).
TEST_F(ZarnoRenderSong, ASongThatIsNoRegularFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(path("pipe.wav").c_str(), 0600), 0);
  RunOptions watched;
  // Were it to wait, it is ended after 20 s, which the status then shows.
  const auto started = std::chrono::steady_clock::now();
  watched.whileRunning = [&](pid_t child) {
    if (std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) return false;
    kill(child, SIGKILL);
    return true;
  };
  const Finished run = runRender({"--sound", path("pipe.wav"), "--out", path("never.gif")}, watched);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("cannot play the song '" + path("pipe.wav") + "': " + path("pipe.wav") + ": not a regular file"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(path("never.gif")));
}

// A song whose file lost a stretch in its middle: the video keeps the song's length and timing,
// and its last line says what was patched. A file that cannot be read to its end is refused,
// naming where it broke off.
TEST_F(ZarnoRenderSong, ADamagedSongIsSaidAndASongThatBreaksOffIsRefused) {
  const std::string song = path("chirp.ogg");
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i \"aevalsrc='0.5*sin(2*PI*(300+40*t)*t)':s=48000:d=6\" " + song)
                            .c_str()),
            0);
  std::string bytes = readFile(song);
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3000; ++i) bytes[i] = char(i * 37);
  write("damaged.ogg", bytes);
  const Finished run = runRender({"--bene", "vol(x)", "--size", "16x16", "--sound", path("damaged.ogg"), "--out",
                                  path("v.mkv")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("wrote " + path("v.mkv") + " (60 frames, 16x16, 6.00 s, with the sound of '" +
                         path("damaged.ogg") + "'); the song '" + path("damaged.ogg") + "' is damaged from "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(" of silence stand in for what it lost\n"), std::string::npos) << run.err;
  const Finished quiet = runRender({"--bene", "vol(x)", "--size", "16x16", "--sound", path("damaged.ogg"), "--quiet",
                                    "--out", path("q.gif")});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_TRUE(quiet.err.starts_with("zarno-render: the song '" + path("damaged.ogg") + "' is damaged from ")) << quiet.err;

  // The disk fails two thirds of the way through the file.
  RunOptions failing;
  failing.environment = {{"LD_PRELOAD", ZARNO_FAILING_READ},
                         {"ZARNO_FAIL_READ_FILE", fs::canonical(song).string()},
                         {"ZARNO_FAIL_READ_AT", std::to_string(bytes.size() * 2 / 3)},
                         {"ASAN_OPTIONS", "verify_asan_link_order=0:use_sigaltstack=0"}};
  const Finished broken = runRender({"--sound", song, "--out", path("never.mkv")}, failing);
  EXPECT_EQ(broken.status, 2) << broken.err;
  EXPECT_NE(broken.err.find("cannot play the song '" + song + "': it breaks off at "), std::string::npos) << broken.err;
  EXPECT_NE(broken.err.find(" s (Input/output error)"), std::string::npos) << broken.err;
  EXPECT_FALSE(fs::exists(path("never.mkv")));
}

// What a shell command prints on its standard output.
std::string commandOutput(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

// The video's frames decoded by ffmpeg as RGB, `side` x `side` each.
std::vector<std::string> decodedFrames(const std::string& video, size_t side) {
  // Raw rgb24 has no headers between frames, so the stream can be cut every side * side * 3 bytes.
  const std::string rgb = commandOutput("ffmpeg -v error -i " + video + " -map 0:v -f rawvideo -pix_fmt rgb24 -");
  std::vector<std::string> frames;
  const size_t size = side * side * 3;
  for (size_t at = 0; at + size <= rgb.size(); at += size) frames.push_back(rgb.substr(at, size));
  return frames;
}

// Whether two RGB pictures differ by more than a lossy encoder's noise somewhere.
bool reacts(const std::string& a, const std::string& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    // Going through uint8_t keeps bright values positive where char is signed: 200 would otherwise
    // read as -56. Both pictures must have the same size, since only the length of the first is
    // checked.
    if (std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))) > 24) return true;
  }
  return false;
}

TEST_F(ZarnoRenderSong, VideosCarryTheSongInStepWithTheFrames) {
  for (const char* name : {"v.mp4", "v.webm", "v.mkv"}) {
    SCOPED_TRACE(name);
    const Finished run = runRender({"--bene", "vol(x*16)", "--size", "16x16", "--video-size", "32x32", "--sound", song_,
                                    "--out", path(name)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(std::string("wrote ") + path(name)), std::string::npos) << run.err;
    // One stream of each kind, 2 s long (20 frames at 10 fps, the sound within a frame of that).
    const std::string streams = commandOutput("ffprobe -v error -count_frames -show_entries "
                                              "stream=codec_type,nb_read_frames,width,height -of csv=p=0 " + path(name));
    EXPECT_EQ(streams.substr(0, streams.find('\n')), "video,32,32,20") << streams;
    EXPECT_NE(streams.find("\naudio,"), std::string::npos) << streams;
    const double audio = std::stod(commandOutput("ffprobe -v error -select_streams a -show_entries format=duration "
                                                 "-of csv=p=0 " + path(name)));
    EXPECT_NEAR(audio, 2.0, 0.1);
    const std::string sound = commandOutput("ffmpeg -v error -i " + path(name) + " -map 0:a -ac 1 -ar 1000 -f s16le -");
    // One channel of 16-bit samples at 1000 Hz is 2000 bytes a second, so 4000 bytes mean 2 s of
    // decoded sound.
    EXPECT_NEAR(double(sound.size()) / 2000, 2.0, 0.1);
    const std::vector<std::string> frames = decodedFrames(path(name), 32);
    ASSERT_EQ(frames.size(), 20u);
    size_t first = 1;
    while (first < frames.size() && !reacts(frames[first], frames[0])) ++first;
    EXPECT_EQ(first, 5u);
  }
}

TEST_F(ZarnoRenderSong, LosslessVideoHoldsThePixelsOfTheRawFrames) {
  ASSERT_EQ(render("--bene 'p=pal(9); vol(x*8)+x*y+t' --size 24x24 --sound " + song_ + " --frames 12 --out " +
                   path("l.mkv") + " --raw " + path("l.raw")).status, 0);
  const std::string raw = readFile(path("l.raw"));
  const std::vector<std::string> frames = decodedFrames(path("l.mkv"), 24);
  ASSERT_EQ(frames.size(), 12u);
  for (size_t f = 0; f < frames.size(); ++f) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data() + f * (768 + 24 * 24));
    std::string expected;
    // Looks each index up in the palette of its own frame and appends the three colour bytes,
    // which gives the picture a lossless video must return exactly.
    for (int i = 0; i < 24 * 24; ++i) expected.append(reinterpret_cast<const char*>(bytes + 3 * bytes[768 + i]), 3);
    EXPECT_EQ(frames[f], expected) << "frame " << f;
  }
}

TEST_F(ZarnoRenderSong, LossyVideosShowThePaletteColours) {
  // Two flat halves of strong colours, scaled up twice: a wrong matrix or range would move them
  // by tens of levels, the encoders move flat areas by a few.
  for (const char* name : {"c.mp4", "c.webm"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(render("--bene 'p=pal(3); x<8?40:200' --size 16x16 --frames 3 --video-size 32x32 --out " + path(name) +
                     " --raw " + path("c.raw")).status, 0);
    const std::string raw = readFile(path("c.raw"));
    const std::vector<std::string> frames = decodedFrames(path(name), 32);
    ASSERT_EQ(frames.size(), 3u);
    for (int y = 2; y < 30; ++y) {
      // The edge between the halves lies at x = 16 after scaling. These columns and the rows 2 to
      // 29 stay away from it and from the borders, where lossy coding blurs colours.
      for (int x : {4, 12, 20, 28}) {
        // Halving the coordinates undoes the scaling: x = 12 maps to 6 and gives index 40, x = 20
        // maps to 10 and gives 200. The first raw frame serves for the last decoded one because
        // the bene does not use t.
        const size_t index = uint8_t(raw[768 + size_t(y / 2) * 16 + size_t(x / 2)]);
        for (int c = 0; c < 3; ++c) {
          const int expected = uint8_t(raw[3 * index + size_t(c)]);
          const int got = uint8_t(frames[2][size_t(y * 32 + x) * 3 + size_t(c)]);
          ASSERT_LE(std::abs(got - expected), 4) << "at " << x << "," << y << " channel " << c;
        }
      }
    }
  }
}

TEST_F(ZarnoRenderSong, VideoRequestsAreCheckedBeforeAnyFrame) {
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"--out", path("v.mov")}, "--out takes a .gif, .avi, .bmp, .mp4, .webm or .mkv file"},
      {{"--out", path("v.mp4"), "--video-size", "33x32"}, "even sides"},
      {{"--out", path("v.gif"), "--video-size", "32x32"}, "--video-size sets the picture"},
      {{"--out", path("v.mkv"), "--sound", path("missing.flac")}, "cannot play the song"},
  };
  for (const auto& c : cases) {
    const Finished run = runRender(c.arguments);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(names().size() == 1) << c.message;  // the song alone
  }

  // A picture larger than the encoder takes, in one line of zarno-render's own; FFmpeg's lines
  // follow it only with --verbose.
  for (const char* name : {"big.mp4", "big.webm", "big.mkv"}) {
    const Finished run = runRender({"--out", path(name), "--video-size", "16384x16384"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("zarno-render: Pictures of 16384x16384 are larger than the ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  if (!zarno::testing::kAddressSanitizer && !zarno::testing::kThreadSanitizer) {
    // A picture the encoder has not the memory for is refused before the first frame, in one
    // line. The memory is limited for the purpose: how much x264 takes at the start depends on
    // the processor count (its threads), so without a limit 8192 x 8192 pictures fit a 32-bit
    // process on one processor, fail halfway on two and fail at the start on many.
    // (The sanitizers reserve far more address space than any such limit.)
    RunOptions little;
    little.addressSpaceLimit = rlim_t{1} << 30;
    const Finished run = runRender({"--out", path("big.mp4"), "--video-size", "8192x8192"}, little);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("zarno-render: The H.264 (libx264) encoder cannot make pictures of 8192x8192 on "
                                    "this machine (")) << run.err;
    EXPECT_TRUE(run.err.ends_with("): choose a smaller picture\n")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    const Finished verbose = runRender({"--out", path("big.mp4"), "--video-size", "8192x8192", "--verbose"}, little);
    EXPECT_TRUE(verbose.err.starts_with(run.err)) << verbose.err;
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"song.wav"}));

  // Killed halfway, a video leaves the earlier file and no half video.
  write("take.mkv", "precious");
  RunOptions interrupted;
  interrupted.whileRunning = [&](pid_t child) {
    for (const std::string& name : names()) {
      if (name.starts_with(".take.mkv.~") && fs::file_size(dir_ / name) > 4096) {
        kill(child, SIGTERM);
        return true;
      }
    }
    return false;
  };
  const Finished run = runRender({"--bene", "x*y+t", "--size", "256x256", "--frames", "1000000", "--out", path("take.mkv")},
                                 interrupted);
  EXPECT_EQ(run.signal, SIGTERM) << run.err;
  EXPECT_EQ(readFile(path("take.mkv")), "precious");
  EXPECT_EQ(names(), (std::vector<std::string>{"song.wav", "take.mkv"}));
}
