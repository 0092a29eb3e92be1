// zarno-render: the headless renderer, for scripts, CI and people without a display. A bene in;
// an animated GIF, an AVI recording, a BMP, raw frames, its canonical text or its machine code out.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <array>
#include <chrono>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/statement_compiler.h"
#include "language/mutation.h"
#include "language/random_generator.h"
#include "library/library_files.h"
#include "media/avi_writer.h"
#include "media/source_images.h"
#include "media/video_writer.h"
#include "platform/atomic_file.h"
#include "render/bene_listing.h"
#include "render/bene_renderer.h"
#include "render/frame_output.h"
#include "render/load_failure.h"
#include "signals/sound_arrays.h"
#include "signals/test_sound.h"
#include "surface/image_surface.h"
#include "zarno_render/song_sound.h"

namespace {

namespace fs = std::filesystem;

using zarno::render::BeneRenderer;

constexpr const char* kDefaultBene = "p=pal(22); (sin(x*2+t*3)+sin(y*2-t*2)+sin(rad(x,y)*3-t*5)+cos(x+y+t))/2+fft(rad(x,y)/2)/2";

// Written when no output is named and nothing but rendering is asked for.
constexpr const char* kDefaultOutput = "./zarno.gif";

// Coordinate sizes the renderer's pictures can hold (each side of the image, too).
constexpr int64_t kMaxSide = zarno::surface::ImageSurface::kMaxDimension;

constexpr const char* kUsage =
    "usage: zarno-render [options]\n"
    "\n"
    "Renders a bene without a display. With no --out, --raw, --print, --code, --listing or\n"
    "--mutate it writes ./zarno.gif in the current directory, replacing a file of that name.\n"
    "\n"
    "  --bene TEXT       the bene: statements separated by ';' (default: a sample bene)\n"
    "  --name NAME       the bene of that name from the built-in collection\n"
    "  --list            list the names of the built-in collection and exit\n"
    "  --size WxH        size of the coordinate space, each side 1 to 16384 (default 256x256);\n"
    "                    the image (the size divided by --scale) may take at most 256 MiB\n"
    "  --scale S         block size 1 to 256: each image pixel stands for S x S coordinates\n"
    "                    (default 1)\n"
    "  --frames N        frames to render, 1 to 1000000 (default: the song's length with --sound,\n"
    "                    else 100 for GIF and AVI output and 1 otherwise)\n"
    "  --mouse X,Y       pointer position the bene reads as xm, ym (default 0,0)\n"
    "  --source FILE     source picture (JPEG or BMP, told apart by their first bytes) that\n"
    "                    [x,y] samples, or 'none' (default: the default picture, zarno.jpg in\n"
    "                    the data directory)\n"
    "  --threads         force four bands, as the visualiser's thread option does\n"
    "  --test-sound[=KIND]  play a synthetic sound instead of silence: music (the default: a\n"
    "                    seeded song with drums, bass, chords, loud and quiet passages) or tone\n"
    "                    (a gliding tone and a beat)\n"
    "  --sound FILE      a song (any format FFmpeg decodes): before frame k the bene hears the\n"
    "                    song at k / fps seconds, as the visualiser would play it live\n"
    "  --start SECONDS   with --sound, the part of the song that starts there (default 0)\n"
    "  --duration SECONDS  with --sound, the length of that part (default: to the song's end)\n"
    "  --no-cse          compile without common subexpressions\n"
    "  --seed N          seed 0 to 4294967295 of the random generators (rand and mutation)\n"
    "  --mutate N        mutate N times, 0 to 100000 (normal rate, palette included) and print\n"
    "                    the text\n"
    "  --out FILE.gif    write an animated GIF (default ./zarno.gif, see above)\n"
    "  --out FILE.avi    write an AVI recording\n"
    "  --out FILE.bmp    write the last frame as a BMP file\n"
    "  --out FILE.mp4    write a video (H.264, with the --sound song as AAC); FILE.webm is VP9\n"
    "                    and Opus, FILE.mkv lossless FFV1 and FLAC\n"
    "  --video-size WxH  picture size of a video, each side 2 to 16384, even for .mp4 and .webm\n"
    "                    (default: the image's size), scaled by nearest neighbour; a size the\n"
    "                    encoder cannot make on this machine is refused before any frame\n"
    "  --fps N           frames per second of recordings and videos, 1 to 1000 (default 10)\n"
    "  --encoder NAME    AVI encoder: raw (uncompressed palettised, the default), zmbv (lossless,\n"
    "                    palettised), ffv1 (lossless, true colour) or mjpeg (Motion JPEG), as\n"
    "                    this machine's FFmpeg has them\n"
    "  --raw FILE        write every frame: 768 bytes of palette, then the index image top down\n"
    "  --print           print the canonical bene text, or the first compile message\n"
    "  --code            print each program's row function as hex bytes\n"
    "  --listing FILE    write the disassembly of every program to FILE\n"
    "  --quiet           no progress line on a terminal and no line saying what was written\n"
    "  --timings         say where the time of a render went (a video converts and encodes\n"
    "                    while the next frame renders, so the shares overlap)\n"
    "  --verbose         show FFmpeg's own messages below zarno-render's\n"
    "  --help            this text\n"
    "\n"
    "Files are written beside their final name and put in place only when complete: a run\n"
    "that fails or is interrupted leaves the earlier files as they were.\n"
    "\n"
    "Exit status: 0 success, 1 the bene does not compile, 2 bad arguments or files.\n";

// Longest detail printed in a message; the rest is counted, not shown.
constexpr size_t kMaxPrintedDetail = 240;

// `text` made safe for a terminal: control bytes, C1 controls and bytes that are not UTF-8 are
// escaped (\n, \x1B, \u009B), and anything past `limit` bytes is cut at a character boundary and
// counted. Messages keep their own form; only their printing changes.
std::string printable(std::string_view text, size_t limit = kMaxPrintedDetail) {
  std::string out;
  size_t i = 0;
  auto hex = [&out](const char* prefix, unsigned value, int digits) {
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, "%s%0*X", prefix, digits, value);
    out += buffer;
  };
  // The limit counts input bytes and is tested where a character starts, so one that begins at
  // byte 239 is still printed whole. This is how the cut stays on a character boundary.
  while (i < text.size() && i < limit) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') { out += "\\n"; ++i; continue; }
    if (c == '\r') { out += "\\r"; ++i; continue; }
    if (c == '\t') { out += "\\t"; ++i; continue; }
    if (c < 0x20 || c == 0x7F) { hex("\\x", c, 2); ++i; continue; }
    if (c < 0x80) { out += static_cast<char>(c); ++i; continue; }
    // A UTF-8 sequence: its length from the lead byte, every further byte 10xxxxxx, no
    // over-long forms, no surrogates, nothing past U+10FFFF.
    const int length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? (c <= 0xEF ? 3 : 0) : c >= 0xC2 ? 2 : 0;
    // Keeps the payload bits of the lead byte: five for a two-byte sequence, four for three bytes,
    // three for four. With length 0 the value is not used, since `valid` is false.
    uint32_t point = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    // A sequence that runs past the end of the text is invalid, and the loop below then reads none
    // of its bytes.
    bool valid = length > 0 && i + static_cast<size_t>(length) <= text.size();
    // Each further byte adds six bits. E2 82 AC starts as 2, becomes 0x82 and then 0x20AC, the
    // euro sign.
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      valid = (next & 0xC0) == 0x80;
      point = point << 6 | (next & 0x3F);
    }
    // E0 80 AF would decode to 0x2F, a slash in disguise, and ED A0 80 to the surrogate 0xD800;
    // both are refused here. Over-long two-byte forms cannot get this far, because the lead byte
    // must be at least 0xC2.
    valid = valid && !(length == 3 && point < 0x800) && !(length == 4 && (point < 0x10000 || point > 0x10FFFF)) &&
            !(point >= 0xD800 && point <= 0xDFFF);
    // One byte is escaped and the next is judged afresh, so a broken sequence does not swallow the
    // good character after it: C3 41 prints as \xC3A.
    if (!valid) { hex("\\x", c, 2); ++i; continue; }
    // Code points 0x80 to 0x9F take two bytes in UTF-8, hence the fixed step of 2.
    if (point < 0xA0) { hex("\\u", point, 4); i += 2; continue; }  // C1 controls
    out.append(text.substr(i, static_cast<size_t>(length)));
    i += static_cast<size_t>(length);
  }
  // Counts what is left from where the loop stopped: 300 plain letters print 240 of them and "...
  // (60 more bytes)".
  if (i < text.size()) out += "... (" + std::to_string(text.size() - i) + " more bytes)";
  return out;
}

// A quoted path or name for a message.
std::string inQuotes(std::string_view text) { return "'" + printable(text) + "'"; }

// FFmpeg's own lines (an encoder's complaint, x264's "malloc failed"), kept rather than
// printed: zarno-render says what failed in a line of its own, and --verbose shows them below it.
class FfmpegLog {
 public:
  static constexpr size_t kMaxLines = 200;

  static void install() { av_log_set_callback(&FfmpegLog::capture); }
  static void setVerbose(bool verbose) { verbose_ = verbose; }
  static void add(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (lines_.size() < kMaxLines) lines_.push_back(printable(line));
  }
  // With --verbose, the lines kept so far; they are shown once.
  static void show() {
    if (!verbose_) return;
    std::lock_guard lock(mutex_);
    for (const std::string& line : lines_) std::fprintf(stderr, "zarno-render: FFmpeg: %s\n", line.c_str());
    lines_.clear();
  }

 private:
  static void capture(void* context, int level, const char* format, va_list arguments) {
    if (level > av_log_get_level()) return;
    char text[1024];
    std::lock_guard lock(mutex_);
    av_log_format_line2(context, level, format, arguments, text, sizeof text, &printPrefix_);
    partial_ += text;
    for (size_t end; (end = partial_.find('\n')) != std::string::npos; partial_.erase(0, end + 1)) {
      if (lines_.size() < kMaxLines) lines_.push_back(printable(std::string_view(partial_).substr(0, end)));
    }
  }

  static inline std::mutex mutex_;
  static inline std::vector<std::string> lines_;
  static inline std::string partial_;
  static inline int printPrefix_ = 1;
  static inline bool verbose_ = false;
};

// x264 writes some complaints (a failed allocation) straight to standard error, past FFmpeg's
// log: while the encoders start, what reaches standard error goes to FfmpegLog instead.
class StandardErrorCapture {
 public:
  StandardErrorCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = file_ != nullptr ? ::dup(2) : -1;
    if (saved_ >= 0 && ::dup2(::fileno(file_), 2) < 0) {
      ::close(saved_);
      saved_ = -1;
    }
  }
  ~StandardErrorCapture() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
    if (file_ == nullptr) return;
    std::rewind(file_);
    char line[1024];
    while (std::fgets(line, sizeof line, file_) != nullptr) {
      std::string_view text(line);
      if (text.ends_with('\n')) text.remove_suffix(1);
      FfmpegLog::add(text);
    }
    std::fclose(file_);
  }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// Prints the message and gives the exit status, for main to return: the files it has open are
// then abandoned by their destructors.
int failWith(int status, const std::string& message) {
  std::fprintf(stderr, "zarno-render: %s\n", message.c_str());
  FfmpegLog::show();
  return status;
}

struct Options {
  std::string bene = kDefaultBene;
  int32_t width = 256;
  int32_t height = 256;
  int32_t scale = 1;
  std::optional<int32_t> frames;
  int32_t mouseX = 0;
  int32_t mouseY = 0;
  std::string source;  // empty: the default picture
  bool threads = false;
  std::optional<zarno::signals::TestSoundKind> testSound;
  std::string sound;
  std::optional<double> start;
  std::optional<double> duration;
  bool cse = true;
  std::optional<uint32_t> seed;
  int32_t mutations = 0;
  std::string out;
  int32_t fps = zarno::render::kRecordingFps;
  zarno::media::AviEncoder encoder = zarno::media::AviEncoder::Uncompressed;
  std::string raw;
  std::string listing;
  bool print = false;
  bool list = false;
  std::optional<std::string> name;  // given, even when empty
  bool code = false;
  int32_t videoWidth = 0;  // 0: the image's size
  int32_t videoHeight = 0;
  bool quiet = false;
  bool timings = false;
  bool verbose = false;
};

// std::exit does not run the destructors of local objects, so this is for the checks made before
// any output is open. Later failures return through failWith.
[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "zarno-render: %s\nTry 'zarno-render --help'.\n", message.c_str());
  std::exit(2);
}

// A whole decimal number of `option` from low to high; anything else, a number out of range
// included, is refused with the range.
int64_t parseNumber(std::string_view option, std::string_view text, int64_t low, int64_t high,
                    std::string_view shape = "a whole number") {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so "12x" leaves stop short of the end
  // and is refused, as are a leading space or plus sign. A number too big for 64 bits comes back
  // as an error and gets the same message.
  if (text.empty() || error != std::errc() || stop != end || value < low || value > high) {
    usageError(std::string(option) + " takes " + std::string(shape) + " from " + std::to_string(low) + " to " +
               std::to_string(high) + ", not " + inQuotes(text));
  }
  return value;
}

// Seconds of `option`: a decimal number from 0 (or just above it when `positive`) to an hour.
double parseSeconds(std::string_view option, std::string_view text, bool positive) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  const double high = zarno::zarno_render::SongSound::kMaxSeconds;
  // from_chars also reads "inf" and "nan". A NaN would pass every comparison here, so it takes
  // isfinite to refuse it.
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value) || value < 0 ||
      (positive && value == 0) || value > high) {
    usageError(std::string(option) + " takes seconds " + (positive ? "above 0" : "from 0") + " to " +
               std::to_string(int(high)) + ", not " + inQuotes(text));
  }
  return value;
}

// Splits at the first separator and leaves the rest to parseNumber: "1x2x3" becomes "1" and "2x3",
// and the second half is refused. The word "each" joins the shape, so a bad half reads "--size
// takes WIDTHxHEIGHT, each from 1 to 16384, not '0'".
std::pair<int64_t, int64_t> parsePair(std::string_view option, std::string_view text, char separator,
                                      std::string_view shape, int64_t low, int64_t high) {
  const size_t at = text.find(separator);
  const std::string each = std::string(shape) + ", each";
  if (at == std::string_view::npos) {
    usageError(std::string(option) + " takes " + each + " from " + std::to_string(low) + " to " +
               std::to_string(high) + ", not " + inQuotes(text));
  }
  // Braces evaluate from left to right, so when both halves are wrong the first one is reported.
  return {parseNumber(option, text.substr(0, at), low, high, each),
          parseNumber(option, text.substr(at + 1), low, high, each)};
}

// The AVI encoders this machine can write, by the names --encoder takes.
std::string encoderNames() {
  std::string names;
  for (const zarno::media::AviEncoderInfo& e : zarno::media::availableEncoders())
    names += (names.empty() ? "" : ", ") + std::string(e.key);
  return names;
}

zarno::media::AviEncoder parseEncoder(std::string_view text) {
  const std::optional<zarno::media::AviEncoder> encoder = zarno::media::aviEncoderByKey(text);
  const std::vector<zarno::media::AviEncoderInfo> available = zarno::media::availableEncoders();
  // A name can be known and still be missing from this machine's FFmpeg. Both cases end in the
  // same message, which lists what can be used.
  if (!encoder || std::none_of(available.begin(), available.end(),
                               [&](const zarno::media::AviEncoderInfo& e) { return e.encoder == *encoder; })) {
    usageError("unknown AVI encoder " + inQuotes(text) + " (this machine has " + encoderNames() + ")");
  }
  return *encoder;
}

// Whether two names lead to one file: the same file when both exist, else the same absolute
// path once the links of the part that exists are followed.
bool samePath(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
    // Device and inode together identify a file, so hard links and symbolic links to it are caught
    // even when the names differ.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  std::error_code error;
  // The path is made absolute first, since weakly_canonical can leave a relative path relative
  // when nothing of it exists. "a.gif" and "./a.gif" then compare equal before either file is
  // there.
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, error), error);
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, error), error);
  return !error && pa == pb;
}

// Two outputs to one file would leave only the one written last.
void refuseOnePathTwice(const Options& o) {
  const std::pair<const char*, const std::string*> outputs[] = {{"--out", &o.out}, {"--raw", &o.raw},
                                                                {"--listing", &o.listing}};
  for (size_t i = 0; i < std::size(outputs); ++i) {
    // Starting at i + 1 compares each pair once and no output with itself.
    for (size_t j = i + 1; j < std::size(outputs); ++j) {
      if (outputs[i].second->empty() || outputs[j].second->empty()) continue;
      if (samePath(*outputs[i].second, *outputs[j].second)) {
        usageError(std::string(outputs[i].first) + " and " + outputs[j].first + " name the same file " +
                   inQuotes(*outputs[i].second) + "; give each output a file of its own");
      }
    }
  }
}

// The arguments one after the other, each option's value taken as it asks for one.
class Arguments {
 public:
  Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}
  bool next() {
    if (++at_ >= argc_) return false;
    arg_ = argv_[at_];
    return true;
  }
  std::string_view arg() const { return arg_; }
  std::string_view value() {
    if (at_ + 1 >= argc_) usageError(printable(arg_) + " needs a value");
    return argv_[++at_];
  }
  // A value that names a file: not empty.
  std::string fileValue() {
    std::string file(value());
    if (file.empty()) usageError(std::string(arg_) + " needs a file name");
    return file;
  }

 private:
  int argc_;
  char** argv_;
  int at_ = 0;
  std::string_view arg_;
};

// The options of the bene and what is done with its text; false for an argument of another group.
bool parseBeneOption(Arguments& args, Options& o) {
  const std::string_view arg = args.arg();
  if (arg == "--bene") {
    o.bene = args.value();
  } else if (arg == "--name") {
    o.name = args.value();
  } else if (arg == "--list") {
    o.list = true;
  } else if (arg == "--no-cse") {
    o.cse = false;
  } else if (arg == "--seed") {
    o.seed = static_cast<uint32_t>(parseNumber(arg, args.value(), 0, UINT32_MAX));
  } else if (arg == "--mutate") {
    o.mutations = static_cast<int32_t>(parseNumber(arg, args.value(), 0, 100000));
  } else if (arg == "--print") {
    o.print = true;
  } else if (arg == "--code") {
    o.code = true;
  } else {
    return false;
  }
  return true;
}

// The options of the picture: its size, scale, frames, pointer and source.
bool parsePictureOption(Arguments& args, Options& o) {
  const std::string_view arg = args.arg();
  if (arg == "--size") {
    const auto [w, h] = parsePair(arg, args.value(), 'x', "WIDTHxHEIGHT", 1, kMaxSide);
    o.width = static_cast<int32_t>(w);
    o.height = static_cast<int32_t>(h);
  } else if (arg == "--scale") {
    o.scale = static_cast<int32_t>(parseNumber(arg, args.value(), 1, 256));
  } else if (arg == "--frames") {
    o.frames = static_cast<int32_t>(parseNumber(arg, args.value(), 1, 1000000));
  } else if (arg == "--mouse") {
    const auto [x, y] = parsePair(arg, args.value(), ',', "X,Y", INT32_MIN, INT32_MAX);
    o.mouseX = static_cast<int32_t>(x);
    o.mouseY = static_cast<int32_t>(y);
  } else if (arg == "--source") {
    o.source = args.value();
  } else if (arg == "--threads") {
    o.threads = true;
  } else {
    return false;
  }
  return true;
}

// The options of the sound: a synthetic one, or a song and the part of it.
bool parseSoundOption(Arguments& args, Options& o) {
  const std::string_view arg = args.arg();
  if (arg == "--test-sound") {
    o.testSound = zarno::signals::TestSoundKind::Music;
  } else if (arg.starts_with("--test-sound=")) {
    const std::string_view kind = arg.substr(arg.find('=') + 1);
    o.testSound = zarno::signals::testSoundKindNamed(kind);
    if (!o.testSound) usageError("unknown test sound '" + std::string(kind) + "' (music or tone)");
  } else if (arg == "--sound") {
    o.sound = args.fileValue();
  } else if (arg == "--start") {
    o.start = parseSeconds(arg, args.value(), false);
  } else if (arg == "--duration") {
    o.duration = parseSeconds(arg, args.value(), true);
  } else {
    return false;
  }
  return true;
}

// The options of what is written and said.
bool parseOutputOption(Arguments& args, Options& o) {
  const std::string_view arg = args.arg();
  if (arg == "--out") {
    o.out = args.fileValue();
  } else if (arg == "--fps") {
    o.fps = static_cast<int32_t>(parseNumber(arg, args.value(), 1, 1000));
  } else if (arg == "--encoder") {
    o.encoder = parseEncoder(args.value());
  } else if (arg == "--raw") {
    o.raw = args.fileValue();
  } else if (arg == "--listing") {
    o.listing = args.fileValue();
  } else if (arg == "--video-size") {
    const auto [w, h] = parsePair(arg, args.value(), 'x', "WIDTHxHEIGHT", 2, kMaxSide);
    o.videoWidth = static_cast<int32_t>(w);
    o.videoHeight = static_cast<int32_t>(h);
  } else if (arg == "--quiet") {
    o.quiet = true;
  } else if (arg == "--timings") {
    o.timings = true;
  } else if (arg == "--verbose") {
    o.verbose = true;
  } else {
    return false;
  }
  return true;
}

// What the options ask for together: an output this program writes, a video size for a video
// that the machine can encode, a sound that is one sound, outputs to files of their own.
void checkOptions(const Options& o) {
  const std::optional<zarno::media::VideoContainer> video = zarno::media::videoContainerOf(o.out);
  if (!o.out.empty() && zarno::render::outputKind(o.out) == 0 && !video) {
    usageError("--out takes a .gif, .avi, .bmp, .mp4, .webm or .mkv file, not " + inQuotes(o.out));
  }
  if (o.videoWidth != 0 && !video) usageError("--video-size sets the picture of an .mp4, .webm or .mkv video");
  if (video && *video != zarno::media::VideoContainer::Mkv && (o.videoWidth % 2 != 0 || o.videoHeight % 2 != 0)) {
    usageError("--video-size of an .mp4 or .webm video takes even sides, not " + std::to_string(o.videoWidth) + "x" +
               std::to_string(o.videoHeight));
  }
  // Refused before anything is rendered, with what this machine has.
  if (video) {
    if (const std::string missing = zarno::media::missingVideoEncoders(*video); !missing.empty()) usageError(missing);
  }
  if (o.sound.empty() && (o.start || o.duration)) usageError("--start and --duration pick a part of a --sound song");
  if (!o.sound.empty() && o.testSound) usageError("--sound and --test-sound are two sounds; give one");
  refuseOnePathTwice(o);
}

Options parseOptions(int argc, char** argv) {
  Options o;
  Arguments args(argc, argv);
  while (args.next()) {
    if (args.arg() == "--help" || args.arg() == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (!parseBeneOption(args, o) && !parsePictureOption(args, o) && !parseSoundOption(args, o) &&
        !parseOutputOption(args, o)) {
      usageError("unknown argument " + inQuotes(args.arg()));
    }
  }
  checkOptions(o);
  return o;
}

// Two hex digits a byte with a space between them: 0x0F and 0xA0 give "0F A0". Four chars hold the
// space, the two digits and the closing zero.
std::string hexBytes(const zarno::codegen::CompiledCode& code) {
  std::string out;
  char byte[4];
  for (int32_t i = 0; i < code.size(); ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", code.base()[i]);
    out += byte;
  }
  return out;
}

void printCode(const BeneRenderer& renderer) {
  for (const auto& [heading, program] : zarno::render::programsForListing(renderer)) {
    // A program without compiled code still prints its heading, followed by nothing.
    std::printf("%s: %s\n", heading, program->code ? hexBytes(*program->code).c_str() : "");
  }
}

// The image a size and scale give must fit one picture of the renderer; said before anything
// is rendered, with the limits.
void checkImageSize(const Options& o) {
  // Rounds up, so a partly filled last block still gets its pixel: 257 coordinates at scale 2 give
  // 129 columns.
  const int64_t columns = (o.width + o.scale - 1) / o.scale;
  const int64_t rows = (o.height + o.scale - 1) / o.scale;
  // Worked out in 64 bits because the sides may be large: 16384 by 16384 pixels are 268435456
  // bytes, the full 256 MiB, before the offset of the pixels is added.
  const int64_t bytes = zarno::surface::ImageSurface::kPixelOffset8 +
                        int64_t{zarno::surface::ImageSurface::strideFor(static_cast<int32_t>(columns), 8)} * rows;
  if (bytes > static_cast<int64_t>(zarno::surface::ImageSurface::kMaxBlockBytes)) {
    usageError("--size " + std::to_string(o.width) + "x" + std::to_string(o.height) + " at --scale " +
               std::to_string(o.scale) + " makes an image of " + std::to_string(columns) + "x" + std::to_string(rows) +
               " pixels, " + std::to_string(bytes) + " bytes; an image may take at most " +
               std::to_string(zarno::surface::ImageSurface::kMaxBlockBytes) +
               " bytes (256 MiB): choose a smaller --size or a larger --scale");
  }
}

bool writeListing(const BeneRenderer& renderer, const std::string& path) {
  zarno::platform::AtomicFile file;
  // Each step runs if the one before it succeeded, and commit comes last, so the file appears
  // under its final name when all of its text is written. The message below takes its reason from
  // the file object, whichever step failed.
  if (file.open(path) && file.write(zarno::render::disassemblyText(renderer)) && file.commit()) return true;
  std::fprintf(stderr, "zarno-render: %s.\n", printable(file.error()).c_str());
  return false;
}

// The one updating line of a long render, on a terminal only: how far, how fast, how long still.
class Progress {
 public:
  // Asks about descriptor 2 because the line goes to stderr: with stderr sent to a log file
  // nothing is drawn, even if stdout is a terminal.
  Progress(int32_t frames, bool quiet) : frames_(frames), shown_(!quiet && ::isatty(2) == 1) {}
  void frameDone(int32_t done) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // Draws at most about four times a second, so that fast renders do not spend their time on the
    // terminal. The last frame gets past this test, so the line ends at 100%.
    if (done < frames_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? done / seconds : 0;
    // Assumes the remaining frames take as long as the average so far: 25 of 100 frames in 5
    // seconds is 5 frames a second, so 75 frames need 15 seconds, shown as 0:15.
    const double left = rate > 0 ? (frames_ - done) / rate : 0;
    // The carriage return goes back to the start of the line, so each update overwrites the one
    // before.
    std::fprintf(stderr, "\rzarno-render: %3d%%  frame %d of %d  %.1f frames/s  %d:%02d left ",
                 int(int64_t{done} * 100 / frames_), done, frames_, rate, int(left) / 60, int(left) % 60);
    std::fflush(stderr);
    drawn_ = true;
  }
  void finish() {
    // Ends the open line so that the next message starts on its own. Nothing is printed when no
    // progress was drawn, or on a second call.
    if (drawn_) std::fputs("\n", stderr);
    drawn_ = false;
  }

 private:
  int32_t frames_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

// A file past the size limit is a write that fails, reported like a full disk; Ctrl-C or a
// kill halfway through a recording leaves the earlier file and no temporary one; FFmpeg's lines
// are kept for --verbose.
void prepareProcess() {
  struct sigaction sizeLimit {};
  if (::sigaction(SIGXFSZ, nullptr, &sizeLimit) == 0 && sizeLimit.sa_handler == SIG_DFL) ::signal(SIGXFSZ, SIG_IGN);
  zarno::platform::removeTemporaryFilesOnInterrupt();
  FfmpegLog::install();
}

// --list prints the names of the built-in collection, --name takes the bene of that name: the
// exit status when the run ends here.
std::optional<int> useCollection(Options& o) {
  if (!o.list && !o.name) return std::nullopt;
  bool found = false;
  for (const auto& record : zarno::library::builtinCollection()) {
    if (o.list) std::printf("%.*s\n", static_cast<int>(record->nameText().size()), record->nameText().data());
    if (!found && o.name && record->nameText() == *o.name) {
      o.bene = std::string(record->beneTextOrEmpty());
      found = true;
    }
  }
  if (o.list) return 0;
  if (!found) return failWith(2, "the built-in collection has no bene named " + inQuotes(*o.name) + " (see --list)");
  return std::nullopt;
}

// The source picture: the default one, none, or the file named; the exit status when it cannot
// be read.
std::optional<int> loadSource(const Options& o, zarno::surface::ImageSurface& source) {
  if (o.source.empty()) {
    if (!zarno::media::loadDefaultPicture(source)) {
      std::fprintf(stderr, "zarno-render: the default picture could not be read; using a black one\n");
    }
  } else if (o.source != "none") {
    std::string problem;
    if (!zarno::media::loadSourceFile(source, o.source, zarno::media::kUnlimited, &problem)) {
      return failWith(2, "cannot read the source picture " + inQuotes(o.source) + ": " + printable(problem));
    }
  }
  return std::nullopt;
}

// Compiles the bene and mutates it; prints its text, its code and writes its listing as asked.
// The exit status when it does not compile or the listing cannot be written.
std::optional<int> prepareBene(const Options& o, BeneRenderer& renderer) {
  zarno::language::ParseError error;
  std::string text = o.bene;
  if (!renderer.loadBene(nullptr, text, error)) {
    std::fprintf(stderr, "zarno-render: %s\n", printable(zarno::render::loadFailureText(renderer, error)).c_str());
    return 1;
  }
  for (int32_t i = 0; i < o.mutations; ++i) renderer.mutateRenderer(zarno::language::kMutationRateNormal, true);
  if (o.print || o.mutations > 0) std::printf("%s\n", renderer.beneText().c_str());
  if (o.code) printCode(renderer);
  if (!o.listing.empty() && !writeListing(renderer, o.listing)) return 2;
  return std::nullopt;
}

// The --sound song, decoded before anything is rendered or written: a file that does not
// decode, or a part that is not in it, is refused with nothing on disk.
struct Song {
  std::unique_ptr<zarno::zarno_render::SongSound> sound;
  double start = 0;
  std::optional<int32_t> frames;  // of the part played, at --fps
};

std::optional<int> decodeSong(const Options& o, Song& song) {
  if (o.sound.empty()) return std::nullopt;
  std::string problem;
  song.sound = zarno::zarno_render::SongSound::decode(o.sound, &problem);
  if (!song.sound) return failWith(2, "cannot play the song " + inQuotes(o.sound) + ": " + printable(problem));
  song.start = o.start.value_or(0);
  if (song.start >= song.sound->seconds()) {
    return failWith(2, "--start " + printable(std::to_string(song.start)) + " is past the end of " + inQuotes(o.sound) +
                    " (" + std::to_string(song.sound->seconds()) + " seconds)");
  }
  const double part = std::min(o.duration.value_or(song.sound->seconds()), song.sound->seconds() - song.start);
  song.frames = static_cast<int32_t>(std::clamp<double>(std::llround(part * o.fps), 1, 1000000));
  return std::nullopt;
}

// Where the frames go: GIF, AVI, BMP and raw frames through the frame output, a video through
// the video writer.
struct Outputs {
  std::optional<zarno::media::VideoContainer> container;  // a video
  bool animated = false;
  int32_t frames = 0;
  zarno::render::FrameOutput output;
  zarno::media::VideoWriter video;
  zarno::media::VideoSettings settings;
};

// The video writer for a picture of `image`'s size, with the song's sound track from the time
// of frame 0 to the end of the last frame.
std::optional<int> openVideo(const Options& o, const zarno::surface::ImageSurface& image, const Song& song,
                             Outputs& out) {
  // The encoders' banners are not for users; their complaints go below ours with --verbose.
  av_log_set_level(o.verbose ? AV_LOG_WARNING : AV_LOG_ERROR);
  zarno::media::VideoSettings& settings = out.settings;
  settings.width = image.width();
  settings.height = image.height();
  // H.264 and VP9 pictures have even sides: an odd image gets one more row or column.
  const bool even = *out.container != zarno::media::VideoContainer::Mkv;
  settings.outputWidth = o.videoWidth != 0 ? o.videoWidth : even ? (image.width() + 1) / 2 * 2 : image.width();
  settings.outputHeight = o.videoHeight != 0 ? o.videoHeight : even ? (image.height() + 1) / 2 * 2 : image.height();
  settings.fps = o.fps;
  if (song.sound) {
    settings.audioChannels = song.sound->format().channels;
    settings.audioRate = song.sound->format().sampleRate;
  }
  bool opened;
  {
    const StandardErrorCapture capture;
    opened = out.video.open(o.out, *out.container, settings);
  }
  if (!opened) return failWith(2, printable(out.video.error()));
  if (!song.sound) return std::nullopt;
  const int rate = song.sound->format().sampleRate;
  const int64_t first = std::llround(song.start * rate);
  const int64_t length = std::llround((song.start + double(out.frames) / o.fps) * rate) - first;
  const zarno::zarno_render::SongSound& track = *song.sound;
  if (!out.video.writeSound([&track, first](int64_t from, int64_t to, std::vector<float>& samples) {
        track.copyFrames(first + from, first + to, samples);
      }, length)) {
    return failWith(2, printable(out.video.error()));
  }
  return std::nullopt;
}

// Sets the renderer up for the picture and opens the outputs for the frames to come.
std::optional<int> openOutputs(const Options& o, BeneRenderer& renderer, const zarno::surface::ImageSurface* source,
                               const Song& song, Outputs& out) {
  out.container = zarno::media::videoContainerOf(o.out);
  const int kind = zarno::render::outputKind(o.out);
  out.animated = kind == zarno::media::kGifAnimation || kind == zarno::media::kAviAnimation || out.container;
  out.frames = o.frames.value_or(song.frames.value_or(out.animated ? 100 : 1));
  if (!renderer.initRenderer(o.width, o.height, o.scale, 256, source)) {
    return failWith(2, "cannot make a " + std::to_string(o.width) + "x" + std::to_string(o.height) + " image at scale " +
                    std::to_string(o.scale) + ": not enough memory");
  }
  if (!out.output.open(out.container ? std::string() : o.out, o.raw, renderer.currentSurface(), out.frames, o.fps,
                       o.encoder)) {
    return failWith(2, printable(out.output.error()));
  }
  if (out.container) return openVideo(o, renderer.currentSurface(), song, out);
  return std::nullopt;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Where the time of a render went (--timings).
struct RenderTimes {
  Clock::time_point began = Clock::now();
  double rendering = 0;
  double soundAnalysis = 0;
};

// The sound frame `frame` hears: the test sound, the song at frame / fps seconds, or silence
// (a player's zero buffers, copied once as every frame of the visualiser copies them).
class FrameSound {
 public:
  FrameSound(const Options& o, const Song& song) : o_(o), song_(song), test_(o.testSound.value_or(zarno::signals::TestSoundKind::Music)) {
    static const uint8_t kSilence[2][zarno::signals::kHostSamples] = {};
    if (!o.testSound && !song.sound) {
      zarno::signals::copySoundData(zarno::signals::soundArrays(), {kSilence, kSilence, 2}, true, true);
    }
  }
  void hear(int32_t frame, RenderTimes& times) {
    if (o_.testSound) {
      test_.generate(frame, o_.fps);
      zarno::signals::copySoundData(zarno::signals::soundArrays(), test_.host(), true, true);
    } else if (song_.sound) {
      const auto start = Clock::now();
      song_.sound->fillSoundArrays(song_.start + double(frame) / o_.fps);
      times.soundAnalysis += secondsSince(start);
    }
  }

 private:
  const Options& o_;
  const Song& song_;
  zarno::signals::TestSound test_;
};

// The frame's palette and its indices top down, as the video writer takes them.
bool writeVideoFrame(const zarno::surface::ImageSurface& shown, std::vector<uint8_t>& pixels,
                     zarno::media::VideoWriter& video) {
  std::array<uint32_t, 256> palette;
  for (int i = 0; i < 256; ++i) palette[size_t(i)] = shown.getPaletteEntry(i).value_or(0) & 0xFFFFFF;
  const size_t width = size_t(shown.width());
  pixels.resize(width * size_t(shown.height()));
  for (int32_t y = 0; y < shown.height(); ++y) std::memcpy(pixels.data() + size_t(y) * width, shown.line(y), width);
  return video.writeFrame(palette, pixels);
}

// Renders every frame into the outputs and closes them.
std::optional<int> renderFrames(const Options& o, BeneRenderer& renderer, const Song& song, Outputs& out,
                                RenderTimes& times) {
  FrameSound sound(o, song);
  std::vector<uint8_t> pixels;
  Progress progress(out.frames, o.quiet);
  for (int32_t frame = 0; frame < out.frames; ++frame) {
    sound.hear(frame, times);
    const auto start = Clock::now();
    renderer.renderBene(o.mouseX, o.mouseY, o.threads);
    times.rendering += secondsSince(start);
    if (!out.output.add(renderer.currentSurface())) return failWith(2, printable(out.output.error()));
    if (out.container && !writeVideoFrame(renderer.currentSurface(), pixels, out.video)) {
      return failWith(2, printable(out.video.error()));
    }
    progress.frameDone(frame + 1);
  }
  progress.finish();
  if (!out.output.close(renderer.currentSurface())) return failWith(2, printable(out.output.error()));
  if (out.container && !out.video.close()) return failWith(2, printable(out.video.error()));
  return std::nullopt;
}

void printTimings(const Outputs& out, const RenderTimes& times) {
  const double total = secondsSince(times.began);
  auto part = [total](const char* name, double seconds) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %.2f s (%ld%%)", name, seconds, std::lround(100 * seconds / std::max(total, 1e-9)));
    return std::string(text);
  };
  std::string line = part("rendering", times.rendering) + ", " + part("sound analysis", times.soundAnalysis);
  if (out.container) {
    char waits[160];
    std::snprintf(waits, sizeof waits, "; rendering waited %.2f s for the picture encoder, %.2f s for the sound encoder",
                  out.video.pictureWaitSeconds(), out.video.soundWaitSeconds());
    line += ", " + part("conversion", out.video.conversionSeconds()) + ", " +
            part("picture encoding", out.video.videoEncodingSeconds()) + ", " +
            part("sound encoding", out.video.audioEncodingSeconds()) + waits;
  }
  std::fprintf(stderr, "zarno-render: %.2f s for %d frames: %s\n", total, out.frames, line.c_str());
}

// The last line: what was written, and a song the decoder had to patch up (said with --quiet too).
int reportWritten(const Options& o, const zarno::surface::ImageSurface& image, const Song& song, const Outputs& out,
                  bool defaultOutput) {
  FfmpegLog::show();
  const std::string damage = song.sound ? zarno::sound::damageText(song.sound->damage()) : std::string();
  const std::string songDamage = damage.empty() ? std::string() : "the song " + inQuotes(o.sound) + " " + printable(damage);
  if (o.quiet) {
    if (!songDamage.empty()) std::fprintf(stderr, "zarno-render: %s\n", songDamage.c_str());
    return 0;
  }
  const std::string size = std::to_string(image.width()) + "x" + std::to_string(image.height());
  if (!o.raw.empty()) {
    std::fprintf(stderr, "zarno-render: wrote %s (%d raw frame%s, %s)\n", printable(o.raw).c_str(), out.frames,
                 out.frames == 1 ? "" : "s", size.c_str());
  }
  std::string line;
  if (out.container) {
    char length[32];
    std::snprintf(length, sizeof length, "%.2f s", double(out.frames) / o.fps);
    line = "wrote " + printable(o.out) + " (" + std::to_string(out.frames) + " frames, " +
           std::to_string(out.settings.outputWidth) + "x" + std::to_string(out.settings.outputHeight) + ", " + length +
           (song.sound ? ", with the sound of " + inQuotes(o.sound) : std::string(", without sound")) + ")";
  } else if (!o.out.empty()) {
    const int32_t shown = out.animated ? out.frames : 1;
    line = "wrote " + printable(o.out) + " (" + std::to_string(shown) + (shown == 1 ? " frame, " : " frames, ") + size +
           ")" + (defaultOutput ? ", the default output; --out names another file" : "");
  }
  if (!songDamage.empty()) line += (line.empty() ? "" : "; ") + songDamage;
  if (!line.empty()) std::fprintf(stderr, "zarno-render: %s\n", line.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  prepareProcess();
  Options o = parseOptions(argc, argv);
  FfmpegLog::setVerbose(o.verbose);
  if (const std::optional<int> done = useCollection(o)) return *done;
  // Printing only shows the text; everything else renders.
  const bool renders = !o.out.empty() || !o.raw.empty() || (!o.print && !o.code && o.listing.empty() && o.mutations == 0);
  const bool defaultOutput = renders && o.out.empty() && o.raw.empty();
  if (defaultOutput) o.out = kDefaultOutput;
  if (renders) checkImageSize(o);
  zarno::codegen::commonSubexpressions = o.cse;
  if (o.seed) zarno::language::seedAllThreads(*o.seed);

  zarno::surface::ImageSurface source;
  if (const std::optional<int> failed = loadSource(o, source)) return *failed;
  BeneRenderer renderer;
  if (const std::optional<int> failed = prepareBene(o, renderer)) return *failed;
  if (!renders) return 0;
  Song song;
  if (const std::optional<int> failed = decodeSong(o, song)) return *failed;
  Outputs out;
  if (const std::optional<int> failed = openOutputs(o, renderer, o.source != "none" ? &source : nullptr, song, out)) {
    return *failed;
  }
  RenderTimes times;
  if (const std::optional<int> failed = renderFrames(o, renderer, song, out, times)) return *failed;
  if (o.timings) printTimings(out, times);
  return reportWritten(o, renderer.currentSurface(), song, out, defaultOutput);
}
