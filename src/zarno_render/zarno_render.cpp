// zarno-render: the headless renderer, for scripts, CI and people without a display. A bene in;
// an animated GIF, an AVI recording, a BMP, raw frames, its canonical text or its machine code out.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/statement_compiler.h"
#include "language/mutation.h"
#include "language/random_generator.h"
#include "library/record_text.h"
#include "media/avi_writer.h"
#include "platform/embedded_resources.h"
#include "media/source_images.h"
#include "render/bene_listing.h"
#include "render/bene_renderer.h"
#include "render/frame_output.h"
#include "signals/sound_arrays.h"
#include "signals/test_sound.h"
#include "surface/image_surface.h"

namespace {

using zarno::render::BeneRenderer;

constexpr const char* kDefaultBene = "p=pal(22); (sin(x*2+t*3)+sin(y*2-t*2)+sin(rad(x,y)*3-t*5)+cos(x+y+t))/2";

constexpr const char* kUsage =
    "usage: zarno-render [options]\n"
    "\n"
    "Renders a bene without a display.\n"
    "\n"
    "  --bene TEXT       the bene: statements separated by ';' (default: a sample bene)\n"
    "  --name NAME       the bene of that name from the built-in collection\n"
    "  --list            list the names of the built-in collection and exit\n"
    "  --size WxH        size of the coordinate space (default 256x256)\n"
    "  --scale S         block size: each image pixel stands for S x S coordinates (default 1)\n"
    "  --frames N        frames to render (default 100 for GIF and AVI output, 1 otherwise)\n"
    "  --mouse X,Y       pointer position the bene reads as xm, ym (default 0,0)\n"
    "  --source FILE     source picture (JPEG or BMP) that [x,y] samples, or 'none'\n"
    "                    (default: the default picture, zarno.jpg in the data directory)\n"
    "  --threads         force four bands, as the visualiser's thread option does\n"
    "  --test-sound[=KIND]  play a synthetic sound instead of silence: music (the default: a\n"
    "                    seeded song with drums, bass, chords, loud and quiet passages) or tone\n"
    "                    (a gliding tone and a beat)\n"
    "  --no-cse          compile without common subexpressions\n"
    "  --seed N          seed of the random generators (rand and mutation)\n"
    "  --mutate N        mutate N times (normal rate, palette included) and print the text\n"
    "  --out FILE.gif    write an animated GIF\n"
    "  --out FILE.avi    write an AVI recording\n"
    "  --out FILE.bmp    write the last frame as a BMP file\n"
    "  --fps N           frames per second of GIF and AVI recordings (default 10)\n"
    "  --encoder NAME    AVI encoder: raw (uncompressed palettised, the default), zmbv (lossless,\n"
    "                    palettised), ffv1 (lossless, true colour) or mjpeg (Motion JPEG), as\n"
    "                    this machine's FFmpeg has them\n"
    "  --raw FILE        write every frame: 768 bytes of palette, then the index image top down\n"
    "  --print           print the canonical bene text, or the first compile message\n"
    "  --code            print each program's row function as hex bytes\n"
    "  --listing FILE    write the disassembly of every program to FILE\n"
    "  --help            this text\n"
    "\n"
    "Exit status: 0 success, 1 the bene does not compile, 2 bad arguments or files.\n";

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
  std::string name;
  bool code = false;
};

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "zarno-render: %s\n\n%s", message.c_str(), kUsage);
  std::exit(2);
}

int32_t parseInt(std::string_view text, const char* what, int32_t min, int32_t max) {
  char* end = nullptr;
  std::string copy(text);
  long value = std::strtol(copy.c_str(), &end, 10);
  if (copy.empty() || *end != '\0' || value < min || value > max) {
    usageError(std::string("bad ") + what + " '" + copy + "'");
  }
  return static_cast<int32_t>(value);
}

std::pair<int32_t, int32_t> parsePair(std::string_view text, char separator, const char* what, int32_t min,
                                      int32_t max) {
  size_t at = text.find(separator);
  if (at == std::string_view::npos) usageError(std::string("bad ") + what + " '" + std::string(text) + "'");
  return {parseInt(text.substr(0, at), what, min, max), parseInt(text.substr(at + 1), what, min, max)};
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
  if (!encoder || std::none_of(available.begin(), available.end(),
                               [&](const zarno::media::AviEncoderInfo& e) { return e.encoder == *encoder; })) {
    usageError("unknown AVI encoder '" + std::string(text) + "' (this machine has " + encoderNames() + ")");
  }
  return *encoder;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) usageError(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--bene") {
      o.bene = value();
    } else if (arg == "--name") {
      o.name = value();
    } else if (arg == "--list") {
      o.list = true;
    } else if (arg == "--size") {
      std::tie(o.width, o.height) = parsePair(value(), 'x', "size", 1, 16384);
    } else if (arg == "--scale") {
      o.scale = parseInt(value(), "scale", 1, 256);
    } else if (arg == "--frames") {
      o.frames = parseInt(value(), "frame count", 0, 1000000);
    } else if (arg == "--mouse") {
      std::tie(o.mouseX, o.mouseY) = parsePair(value(), ',', "mouse position", INT32_MIN, INT32_MAX);
    } else if (arg == "--source") {
      o.source = value();
    } else if (arg == "--threads") {
      o.threads = true;
    } else if (arg == "--test-sound") {
      o.testSound = zarno::signals::TestSoundKind::Music;
    } else if (arg.starts_with("--test-sound=")) {
      o.testSound = zarno::signals::testSoundKindNamed(arg.substr(arg.find('=') + 1));
      if (!o.testSound) usageError("unknown test sound '" + std::string(arg.substr(arg.find('=') + 1)) + "' (music or tone)");
    } else if (arg == "--no-cse") {
      o.cse = false;
    } else if (arg == "--seed") {
      o.seed = static_cast<uint32_t>(parseInt(value(), "seed", INT32_MIN, INT32_MAX));
    } else if (arg == "--mutate") {
      o.mutations = parseInt(value(), "mutation count", 0, 100000);
    } else if (arg == "--out") {
      o.out = value();
    } else if (arg == "--fps") {
      o.fps = parseInt(value(), "frame rate", 1, 1000);
    } else if (arg == "--encoder") {
      o.encoder = parseEncoder(value());
    } else if (arg == "--raw") {
      o.raw = value();
    } else if (arg == "--listing") {
      o.listing = value();
    } else if (arg == "--print") {
      o.print = true;
    } else if (arg == "--code") {
      o.code = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      usageError("unknown argument '" + std::string(arg) + "'");
    }
  }
  if (!o.out.empty() && !o.out.ends_with(".gif") && !o.out.ends_with(".avi") && !o.out.ends_with(".bmp")) {
    usageError("--out takes a .gif, .avi or .bmp file");
  }
  return o;
}

// The built-in collection's records, in file order.
std::vector<std::unique_ptr<zarno::library::BeneRecord>> builtinCollection() {
  std::vector<std::unique_ptr<zarno::library::BeneRecord>> records;
  std::span<const uint8_t> bytes = zarno::platform::findResource("TEXT", 118);
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  zarno::library::RecordParser parser;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    parser.parseRecordLine(line);
    if (auto record = parser.takeFinishedRecord()) records.push_back(std::move(record));
  }
  return records;
}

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
    std::printf("%s: %s\n", heading, program->code ? hexBytes(*program->code).c_str() : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parseOptions(argc, argv);
  if (o.list || !o.name.empty()) {
    bool found = false;
    for (const auto& record : builtinCollection()) {
      if (o.list) std::printf("%.*s\n", static_cast<int>(record->nameText().size()), record->nameText().data());
      if (!found && !o.name.empty() && record->nameText() == o.name) {
        o.bene = std::string(record->beneTextOrEmpty());
        found = true;
      }
    }
    if (o.list) return 0;
    if (!found) {
      std::fprintf(stderr, "zarno-render: the built-in collection has no bene named '%s' (see --list)\n", o.name.c_str());
      return 2;
    }
  }
  // Printing only shows the text; everything else renders.
  const bool renders = !o.out.empty() || !o.raw.empty() || (!o.print && !o.code && o.listing.empty() && o.mutations == 0);
  if (renders && o.out.empty() && o.raw.empty()) o.out = "zarno.gif";
  zarno::codegen::commonSubexpressions = o.cse;
  if (o.seed) zarno::language::seedAllThreads(*o.seed);

  zarno::surface::ImageSurface source;
  const bool hasSource = o.source != "none";
  if (o.source.empty()) {
    if (!zarno::media::loadDefaultPicture(source)) {
      std::fprintf(stderr, "zarno-render: the default picture could not be read; using a black one\n");
    }
  } else if (hasSource && !zarno::media::loadSourceFile(source, o.source)) {
    std::fprintf(stderr, "zarno-render: cannot read the source picture '%s'\n", o.source.c_str());
    return 2;
  }

  BeneRenderer renderer;
  zarno::language::ParseError error;
  std::string text = o.bene;
  if (!renderer.loadBene(nullptr, text, error)) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(error.message().size()), error.message().data());
    return 1;
  }
  for (int32_t i = 0; i < o.mutations; ++i) renderer.mutateRenderer(zarno::language::kMutationRateNormal, true);
  if (o.print || o.mutations > 0) std::printf("%s\n", renderer.beneText().c_str());
  if (o.code) printCode(renderer);
  if (!o.listing.empty() && !zarno::render::writeListingFile(renderer, o.listing)) {
    std::fprintf(stderr, "zarno-render: cannot write '%s'\n", o.listing.c_str());
    return 2;
  }
  if (!renders) return 0;

  const bool animated = o.out.ends_with(".gif") || o.out.ends_with(".avi");
  const int32_t frames = o.frames.value_or(animated ? 100 : 1);
  if (!renderer.initRenderer(o.width, o.height, o.scale, 256, hasSource ? &source : nullptr)) {
    std::fprintf(stderr, "zarno-render: cannot make a %dx%d image at scale %d\n", o.width, o.height, o.scale);
    return 2;
  }
  zarno::render::FrameOutput output;
  if (!output.open(o.out, o.raw, renderer.currentSurface(), frames, o.fps, o.encoder)) {
    std::fprintf(stderr, "zarno-render: cannot write '%s': %s\n", (o.out.empty() ? o.raw : o.out).c_str(),
                 output.error().c_str());
    return 2;
  }
  zarno::signals::TestSound sound(o.testSound.value_or(zarno::signals::TestSoundKind::Music));
  for (int32_t frame = 0; frame < frames; ++frame) {
    if (o.testSound) {
      sound.generate(frame, o.fps);
      zarno::signals::copySoundData(zarno::signals::soundArrays(), sound.host(), true, true);
    }
    renderer.renderBene(o.mouseX, o.mouseY, o.threads);
    if (!output.add(renderer.currentSurface())) {
      std::fprintf(stderr, "zarno-render: writing the output failed: %s\n", output.error().c_str());
      return 2;
    }
  }
  if (!output.close(renderer.currentSurface())) {
    std::fprintf(stderr, "zarno-render: writing the output failed: %s\n", output.error().c_str());
    return 2;
  }
  if (!o.out.empty()) {
    std::fprintf(stderr, "zarno-render: wrote %s (%d frame%s, %dx%d)\n", o.out.c_str(), animated ? frames : 1,
                 (animated ? frames : 1) == 1 ? "" : "s", renderer.currentSurface().width(),
                 renderer.currentSurface().height());
  }
  return 0;
}
