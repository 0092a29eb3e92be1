// collection_tool: grows, checks and shows the built-in bene collection.
//
//   collection_tool generate --core core_benes.txt --out builtin_benes.zar [--source pic.bmp]
//                            [--seed N] [--count N] [--report report.tsv] [--reject rejected_benes.txt]
//   collection_tool check FILE.zar [--source pic.bmp] [--report report.tsv]
//   collection_tool measure --core core_benes.txt [--source pic.bmp]
//   collection_tool montage (FILE.zar | --core FILE) --out sheet.ppm [--first N] [--count N] [--source pic]
//   collection_tool check-format FILE.zar
//
// Every mode takes --jobs N (measuring processes, default 8). The source picture is a JPEG or BMP
// file (the default picture, resources/default_picture.jpg, for the product's collection);
// without --source the benes sample a dusk landscape drawn in code.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bene_breeding.h"
#include "bene_measures.h"
#include "bene_names.h"
#include "collection_file.h"
#include "codegen/frame_runner.h"
#include "language/mutation.h"
#include "language/random_generator.h"

namespace zarno::collection {
namespace {

struct Options {
  std::string mode;
  std::string core;
  std::string file;
  std::string out;
  std::string source;
  std::string report;
  std::string dir;
  std::string reject;
  uint32_t seed = 34;
  int count = 545;
  int spare = 130;
  int frame = 24;
  int block = 2;
  int jobs = 8;
  std::string cache;
  std::string song;
  int first = 0;
};

// At least these shares of the collection answer the music, and strongly, and at least these
// sample the picture and the previous frame (the shares of the collection before it was chosen
// for the music).
constexpr double kReactingPart = 0.88;
constexpr double kStronglyReactingPart = 0.62;
constexpr double kSourceShare = 0.21;
constexpr double kPreviousShare = 0.08;

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr,
               "collection_tool: %s\n"
               "usage: collection_tool generate --core FILE --out FILE.zar [--source PICTURE] [--seed N] [--count N] "
               "[--report FILE] [--reject FILE]\n"
               "       collection_tool check FILE.zar [--source PICTURE] [--report FILE]\n"
               "       collection_tool measure (FILE.zar | --core FILE) [--source PICTURE]\n"
               "       collection_tool montage (FILE.zar | --core FILE) --out SHEET.ppm [--first N] [--count N]\n"
               "       collection_tool check-format FILE.zar\n"
               "       collection_tool check-shortcut --core FILE [--source PICTURE]\n"
               "       collection_tool calibrate calibration_benes.txt [--source PICTURE]\n"
               "       collection_tool sheet (FILE.zar | --core FILE) --song SONG --out SHEET.ppm [--first N] [--count N]\n"
               "       every mode: [--jobs N] (measuring processes, default 8); generate: [--cache FILE]\n",
               message);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  if (argc < 2) usage("no mode");
  Options o;
  o.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("an option needs a value");
      return argv[++i];
    };
    if (arg == "--core") o.core = value();
    else if (arg == "--out") o.out = value();
    else if (arg == "--source") o.source = value();
    else if (arg == "--report") o.report = value();
    else if (arg == "--dir") o.dir = value();
    else if (arg == "--reject") o.reject = value();
    else if (arg == "--seed") o.seed = uint32_t(std::strtoul(value().c_str(), nullptr, 10));
    else if (arg == "--count") o.count = std::atoi(value().c_str());
    else if (arg == "--spare") o.spare = std::atoi(value().c_str());
    else if (arg == "--frame") o.frame = std::atoi(value().c_str());
    else if (arg == "--block") o.block = std::atoi(value().c_str());
    else if (arg == "--cache") o.cache = value();
    else if (arg == "--song") o.song = value();
    else if (arg == "--jobs") o.jobs = std::max(1, std::atoi(value().c_str()));
    else if (arg == "--first") o.first = std::max(0, std::atoi(value().c_str()));
    else if (!arg.empty() && arg[0] != '-' && o.file.empty()) o.file = arg;
    else usage(("unknown argument " + arg).c_str());
  }
  return o;
}

bool loadSource(const Options& o, surface::ImageSurface& source) {
  if (o.source.empty()) return makeStandInPicture(source);
  if (loadSourcePicture(o.source, source)) return true;
  std::fprintf(stderr, "collection_tool: cannot read the source picture %s\n", o.source.c_str());
  return false;
}

// What a bene must show to be kept. Set by measuring the hand-written core, which a viewer
// judged, with the music playing and in silence over the whole run.
struct Thresholds {
  double maxFlicker = 0.10;       // mean share of pixels flashing from one frame to the next
  double maxWorstFlicker = 0.30;  // the same at the worst sampled frame
  double maxSpeedUp = 2.5;        // brightness change per frame at the end over the start
  double minMotion = 0.02;        // share of pixels changed in five frames
  double maxRoughness = 0.2;       // at 64 × 64
  double minThumbnailDistance = 20;  // mean colour difference of the thumbnails, 0 … 255
  double minShapeDistance = 0.40;    // palette-blind difference of brightness thumbnails
  size_t maxTextLength = 240;
  // In full resolution at every view size (calibration_benes.txt holds the benes these were
  // set on, judged by eye).
  double maxViewRoughness = 0.12;  // fine stripes, speckle and moiré at the real size
  double minViewLuma = 40;         // murky or black
  double minViewContrast = 24;     // a flat wash: brightness and colours both spread little
  double minViewColourContrast = 40;
  double maxBands = 0.7;           // stripes along one axis: a one-dimensional picture
  double minGreyChroma = 70;       // a bene that samples no picture yet shows grey
  double maxDarkening = 0.2;       // the share of dark pixels a view adds to the 256 × 256 one
  // Noise at the real size: what block size 2 loses, alone or with dense fine edges.
  double maxAliasing = 0.35;
  double maxAliasingWithEdges = 0.25;
  double denseEdges = 0.6;
};

// Why a bene is refused, or empty when it is good enough to keep.
std::string quality(const Measures& m, const Thresholds& limits) {
  if (!m.compiles) return "does not compile";
  if (m.canonical.size() > limits.maxTextLength) return "text too long";
  if (m.dullFrame[0] >= 0) return std::string("dull with music: ") + dullnessName(m.dullWhy[0]);
  if (m.dullFrame[1] >= 0) return std::string("dull in silence: ") + dullnessName(m.dullWhy[1]);
  if (m.flicker > limits.maxFlicker || m.worstFlicker > limits.maxWorstFlicker) return "flashes";
  if (m.speedUp > limits.maxSpeedUp) return "speeds up";
  if (m.roughness > limits.maxRoughness) return "noisy";
  if (std::max(m.earlyMotion[0], m.earlyMotion[1]) < limits.minMotion && m.mouseResponse < limits.minMotion) {
    return "still";
  }
  if (std::min(m.lateMotion[0], m.lateMotion[1]) < limits.minMotion) return "frozen by frame 2000";
  if (namesFixedCentre(m.canonical)) return "centred on 128";
  for (int v = 0; v < 3; ++v) {
    const Measures::View& look = m.views[v];
    const std::string at = " at " + std::to_string(kViewSizes[v].width) + "x" + std::to_string(kViewSizes[v].height);
    if (look.dullFrame >= 0) return std::string("dull") + at + ": " + dullnessName(look.dullWhy);
    if (look.meanLuma < limits.minViewLuma) return "murky" + at;
    if (look.contrast < limits.minViewContrast && look.colourContrast < limits.minViewColourContrast) return "flat" + at;
    if (look.roughness > limits.maxViewRoughness) return "noisy" + at;
    if (look.dark - m.views[0].dark > limits.maxDarkening) return "goes dark" + at;
  }
  const Measures::View& real = m.views[0];
  if (real.bands > limits.maxBands) return "stripes along one axis";
  if (!m.features.source && real.chroma < limits.minGreyChroma) return "grey";
  if (real.aliasing > limits.maxAliasing || (real.aliasing > limits.maxAliasingWithEdges && real.edges > limits.denseEdges)) {
    return "fine stripes or moire";
  }
  return {};
}

std::string reportLine(const CollectionBene& bene, const std::string& origin, const Measures& m) {
  char numbers[640];
  std::snprintf(numbers, sizeof numbers,
                "%d\t%.3f\t%.3f\t%.2f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f/%.3f\t%.3f/%.3f\t%.2f\t%.3f\t%.0f\t%.0f\t%.3f"
                "\t%.0f/%.0f/%.0f\t%.0f/%.0f/%.0f\t%.3f/%.3f/%.3f\t%.3f/%.3f/%.3f\t%.2f/%.2f/%.2f\t%.0f/%.0f/%.0f\t%.2f/%.2f/%.2f"
                "\t%.3f/%.3f/%.3f\t%.0f/%.0f/%.0f",
                m.reactsStrongly() ? 2 : m.reacts() ? 1 : 0, m.musicShare, m.musicShape, m.beatLock, m.reactLoud, m.reactQuiet,
                m.activityGain, m.flicker, m.worstFlicker, m.earlyMotion[0], m.earlyMotion[1], m.lateMotion[0],
                m.lateMotion[1], m.speedUp, m.roughness, m.meanLuma, m.colourfulness, m.mouseResponse,
                m.views[0].meanLuma, m.views[1].meanLuma, m.views[2].meanLuma, m.views[0].contrast,
                m.views[1].contrast, m.views[2].contrast, m.views[0].roughness, m.views[1].roughness,
                m.views[2].roughness, m.views[0].edges, m.views[1].edges, m.views[2].edges, m.views[0].dark,
                m.views[1].dark, m.views[2].dark, m.views[0].chroma, m.views[1].chroma, m.views[2].chroma,
                m.views[0].bands, m.views[1].bands, m.views[2].bands, m.views[0].aliasing, m.views[1].aliasing,
                m.views[2].aliasing, m.views[0].colourContrast, m.views[1].colourContrast, m.views[2].colourContrast);
  return bene.family + "\t" + origin + "\t" + bene.name + "\t" + numbers + "\t" + m.canonical + "\n";
}

const char* kReportHeading =
    "family\torigin\tname\treacts\tmusic\tshape\tbeat\tloud\tquiet\tactivity\tflicker\tworst\tearly(m/s)\tlate(m/s)\tspeedup\t"
    "rough\tbrightness\tcolourful\tmouse\tluma(views)\tcontrast(views)\trough(views)\tedges(views)\tdark(views)\tchroma(views)\tbands(views)\taliasing(views)\tcolour contrast(views)\tbene\n";

// Counts of what the collection uses, for the report and the check.
void printFeatureCounts(const std::vector<Measures>& all, const std::vector<CollectionBene>& benes) {
  int builtin[kBuiltinCount] = {};
  int palette = 0, offset = 0, rgb = 0, hsl = 0, source = 0, previous = 0, mouse = 0, sound = 0, variables = 0,
      conditional = 0, reacting = 0;
  std::map<std::string, int> families;
  for (size_t i = 0; i < all.size(); ++i) {
    const Features& f = all[i].features;
    for (int row = 0; row < kBuiltinCount; ++row) builtin[row] += (f.builtins >> row) & 1;
    palette += f.palette;
    offset += f.paletteOffset;
    rgb += f.rgb;
    hsl += f.hsl;
    source += f.source;
    previous += f.previous;
    mouse += f.mouse;
    sound += f.sound;
    variables += f.variables;
    conditional += f.conditional;
    reacting += all[i].reacts();
    if (!benes[i].family.empty()) families[benes[i].family]++;
  }
  int strongly = 0;
  for (const Measures& m : all) strongly += m.reactsStrongly();
  std::printf("benes %zu, reacting to the music %d (%.1f %%), strongly %d (%.1f %%)\n", all.size(), reacting,
              all.empty() ? 0.0 : 100.0 * reacting / double(all.size()), strongly,
              all.empty() ? 0.0 : 100.0 * strongly / double(all.size()));
  std::printf("p=pal %d, pal offset %d, rgb %d, hsl %d, [x,y] %d, {x,y} %d, xm/ym %d, sound functions %d, "
              "variables %d, conditionals %d\n",
              palette, offset, rgb, hsl, source, previous, mouse, sound, variables, conditional);
  std::printf("built-ins:");
  for (int row = 0; row < kBuiltinCount; ++row) std::printf(" %s %d", builtinName(row), builtin[row]);
  std::printf("\n");
  if (!families.empty()) {
    std::printf("families:");
    for (const auto& [family, n] : families) std::printf(" %s %d", family.c_str(), n);
    std::printf("\n");
  }
}

// Close to a kept bene: the same text but for its numbers, or animations that stay close.
bool isDuplicate(const Measures& m, const std::vector<Measures>& kept, const Thresholds& limits) {
  const std::string skeleton = skeletonOf(m.canonical);
  for (const Measures& other : kept) {
    if (other.canonical == m.canonical || skeletonOf(other.canonical) == skeleton) return true;
    if (thumbnailDistance(m, other) < limits.minThumbnailDistance) return true;
    if (shapeDistance(m, other) < limits.minShapeDistance) return true;
  }
  return false;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

struct Candidate {
  size_t root;
  std::string text;
  std::string origin;
};

// One seeded child of `parent`: mutated, given a musical gesture, crossed or grafted with `mate`.
std::optional<Candidate> breed(size_t root, const std::string& parent, const std::string& mate,
                               language::RandomGenerator& random) {
  std::optional<std::string> child;
  std::string origin;
  // Mostly a musical gesture on the parent as it is: mutation and crossing grow far more noise
  // and dull pictures than keepers (the review by eye turned down three in four of them).
  const int op = random.next() % 10;
  if (op < 1) {
    child = mutateBene(parent, random, language::kMutationRateLow, random.next() % 4 == 0);
    origin = "mutant";
  } else if (op < 7) {
    child = graftSound(parent, random);
    origin = "music";
  } else if (op < 8) {
    child = crossStatements(parent, mate);
    if (random.next() % 2 == 0) child = mutateBene(*child, random, language::kMutationRateLow, false);
    origin = "cross";
  } else {
    child = crossSubexpression(parent, mate, random);
    origin = "graft";
  }
  // Half of the children that do not hear the music yet are given a musical gesture too.
  if (child && origin != "music" && random.next() % 2 == 0) {
    if (std::optional<std::string> musical = graftSound(*child, random)) {
      child = musical;
      origin += "+music";
    }
  }
  if (!child || child->find("rand(") != std::string::npos) return std::nullopt;
  return Candidate{root, *child, origin};
}

int generate(const Options& o) {
  if (o.core.empty() || o.out.empty()) usage("generate needs --core and --out");
  std::vector<CollectionBene> core;
  std::string error;
  if (!readCoreFile(o.core, core, error)) {
    std::fprintf(stderr, "collection_tool: %s\n", error.c_str());
    return 2;
  }
  surface::ImageSurface source;
  if (!loadSource(o, source)) return 2;
  const SoundTrack music(kMeasureFrames, kMeasureFps);
  Thresholds limits;
  // Grown benes a viewer looked at and turned down, by their canonical text.
  std::set<std::string> rejected;
  if (!o.reject.empty()) {
    std::string text;
    if (!readWholeFile(o.reject, text)) {
      std::fprintf(stderr, "collection_tool: cannot read %s\n", o.reject.c_str());
      return 2;
    }
    for (const std::string& line : splitLines(text)) {
      if (!line.empty() && line[0] != '#') rejected.insert(line);
    }
  }

  std::vector<std::string> coreTexts;
  for (const CollectionBene& bene : core) coreTexts.push_back(bene.text);
  MeasureCache cache;
  if (!o.cache.empty() && !cache.load(o.cache)) {
    std::fprintf(stderr, "collection_tool: the cache %s is damaged\n", o.cache.c_str());
    return 2;
  }
  MeasureCache* cached = o.cache.empty() ? nullptr : &cache;
  std::vector<Measures> coreMeasures = measureAll(coreTexts, &source, music, o.jobs, cached);

  // The pool: every bene good enough to keep, core first, in the order found.
  std::vector<CollectionBene> kept;
  std::vector<Measures> keptMeasures;
  std::vector<std::string> origins;
  std::vector<bool> isCore;
  std::set<std::string> names;
  std::map<std::string, int> refusals;
  // Every core bene is a parent; only the good ones are kept.
  std::vector<std::string> parents;
  std::vector<bool> goodRoot;
  std::vector<std::vector<std::string>> lineage(core.size());
  bool asWritten = false;
  for (size_t i = 0; i < core.size(); ++i) {
    Measures& m = coreMeasures[i];
    if (!m.compiles) {
      std::fprintf(stderr, "collection_tool: core bene '%s' fails: %s\n", core[i].name.c_str(), m.error.c_str());
      return 1;
    }
    if (!names.insert(core[i].name).second) {
      std::fprintf(stderr, "collection_tool: core name '%s' twice\n", core[i].name.c_str());
      return 1;
    }
    // "=family": kept as written and never grown from (benes that draw rand, whose children
    // could not use it); they close the core file, so the roots keep their numbers.
    bool thisAsWritten = false;
    if (core[i].family[0] == '=') {
      core[i].family.erase(0, 1);
      asWritten = thisAsWritten = true;
    } else if (asWritten) {
      std::fprintf(stderr, "collection_tool: core bene '%s' follows a bene kept as written\n", core[i].name.c_str());
      return 1;
    } else {
      parents.push_back(m.canonical);
      // Only roots good enough to keep are grown from: children of a dull or noisy root are
      // dull or noisy too.
      goodRoot.push_back(quality(m, limits).empty() && !rejected.contains(m.canonical));
    }
    std::string why = quality(m, limits);
    // Benes kept as written were judged distinct by eye.
    if (why.empty() && !thisAsWritten && isDuplicate(m, keptMeasures, limits)) why = "near duplicate";
    if (!why.empty()) {
      std::fprintf(stderr, "collection_tool: core bene '%s' left out: %s\n", core[i].name.c_str(), why.c_str());
      refusals["core: " + why]++;
      continue;
    }
    kept.push_back({core[i].family, core[i].name, m.canonical});
    keptMeasures.push_back(std::move(m));
    origins.push_back("core");
    isCore.push_back(true);
  }
  const size_t coreKept = kept.size();

  language::RandomGenerator random(o.seed);
  language::RandomGenerator naming(o.seed + 1);
  int tries = 0;
  // Rounds over the core, so that every family grows in proportion to its hand-written size; each
  // round's children are measured together, then taken in order. The pool grows past the count by
  // spares that stand in for benes turned down on review; growing never looks at the turned-down
  // list, so turning one down leaves every other bene as it was.
  const size_t poolSize = size_t(o.count + o.spare);
  // The pool also grows until it holds enough benes that answer the music, and strongly, to
  // fill the collection's shares with spares to stand in for turned-down ones.
  auto poolIsFull = [&] {
    size_t reacting = 0, strongly = 0;
    for (const Measures& m : keptMeasures) reacting += m.reacts(), strongly += m.reactsStrongly();
    const double spares = 1.0 + double(o.spare) / double(std::max(1, o.count));
    return kept.size() >= poolSize && double(reacting) >= kReactingPart * o.count * spares &&
           double(strongly) >= kStronglyReactingPart * o.count * spares;
  };
  // Grown benes that answer the music weakly or not at all are taken only up to the share the
  // collection leaves them, spares included.
  auto weakInPool = [&] {
    size_t weak = 0;
    for (const Measures& m : keptMeasures) weak += !m.reactsStrongly();
    return weak;
  };
  const size_t mostWeakInPool =
      size_t((1.0 - kStronglyReactingPart) * double(o.count + o.spare));
  for (int round = 0; !poolIsFull() && round < 60; ++round) {
    std::vector<Candidate> batch;
    std::vector<size_t> goodRoots;
    for (size_t root = 0; root < parents.size(); ++root) {
      if (goodRoot[root]) goodRoots.push_back(root);
    }
    for (size_t root = 0; root < parents.size(); ++root) {
      if (!goodRoot[root]) continue;
      for (int k = 0; k < 3; ++k) {
        const std::vector<std::string>& line = lineage[root];
        // Mostly the hand-written root: children of children drift into noise.
        const std::string& parent = !line.empty() && random.next() % 4 == 0
                                        ? line[size_t(random.next()) % line.size()]
                                        : parents[root];
        const std::string& mate = parents[goodRoots[size_t(random.next()) % goodRoots.size()]];
        if (std::optional<Candidate> c = breed(root, parent, mate, random)) batch.push_back(std::move(*c));
      }
    }
    std::vector<std::string> texts;
    for (const Candidate& c : batch) texts.push_back(c.text);
    std::vector<Measures> measured = measureAll(texts, &source, music, o.jobs, cached);
    if (cached && !cache.save(o.cache)) std::fprintf(stderr, "collection_tool: cannot write the cache %s\n", o.cache.c_str());
    tries += int(batch.size());
    std::vector<int> takenThisRound(core.size(), 0);
    for (size_t i = 0; i < batch.size() && !poolIsFull(); ++i) {
      const Candidate& c = batch[i];
      Measures& m = measured[i];
      if (takenThisRound[c.root] >= 2) continue;
      std::string why = quality(m, limits);
      if (why.empty() && !m.reactsStrongly() && weakInPool() >= mostWeakInPool) why = "enough that answer weakly";
      if (why.empty() && isDuplicate(m, keptMeasures, limits)) why = "near duplicate";
      if (!why.empty()) {
        refusals[why]++;
        continue;
      }
      takenThisRound[c.root]++;
      const std::string& family = core[c.root].family;
      std::string name = nameFor(family, m, names, naming);
      names.insert(name);
      lineage[c.root].push_back(m.canonical);
      kept.push_back({family, name, m.canonical});
      keptMeasures.push_back(std::move(m));
      origins.push_back(c.origin);
      isCore.push_back(false);
    }
    std::fprintf(stderr, "collection_tool: round %d: %zu in the pool after %d tries\n", round, kept.size(), tries);
  }
  std::fprintf(stderr, "collection_tool: %zu benes (%zu core) after %d tries; refused:", kept.size(), coreKept, tries);
  for (const auto& [why, n] : refusals) std::fprintf(stderr, " %s %d,", why.c_str(), n);
  std::fprintf(stderr, "\n");

  // The collection: the pool in order without the turned-down benes, with at most the share of
  // benes that do not answer the music that the count allows. Picture-sampling and feedback
  // benes are taken first up to their shares, so the collection keeps them.
  const size_t mostDeaf = size_t(o.count) - size_t(std::ceil(kReactingPart * o.count));
  const size_t mostWeak = size_t(o.count) - size_t(std::ceil(kStronglyReactingPart * o.count));
  const size_t leastSource = size_t(std::ceil(kSourceShare * o.count));
  const size_t leastPrevious = size_t(std::ceil(kPreviousShare * o.count));
  {
    std::vector<bool> take(kept.size(), false);
    size_t taken = 0, deaf = 0, weak = 0, source = 0, previous = 0;
    int turnedDown = 0;
    for (size_t i = 0; i < kept.size(); ++i) turnedDown += rejected.contains(kept[i].text);
    auto offer = [&](size_t i) {
      if (take[i] || taken >= size_t(o.count) || rejected.contains(kept[i].text)) return;
      const Measures& m = keptMeasures[i];
      if (!m.reacts() && deaf >= mostDeaf) return;
      if (!m.reactsStrongly() && weak >= mostWeak) return;
      take[i] = true;
      ++taken;
      deaf += !m.reacts();
      weak += !m.reactsStrongly();
      source += m.features.source;
      previous += m.features.previous;
    };
    for (size_t i = 0; i < kept.size() && previous < leastPrevious; ++i) {
      if (keptMeasures[i].features.previous) offer(i);
    }
    for (size_t i = 0; i < kept.size() && source < leastSource; ++i) {
      if (keptMeasures[i].features.source) offer(i);
    }
    for (size_t i = 0; i < kept.size(); ++i) offer(i);
    std::vector<CollectionBene> chosen;
    std::vector<Measures> chosenMeasures;
    std::vector<std::string> chosenOrigins;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (!take[i]) continue;
      chosen.push_back(std::move(kept[i]));
      chosenMeasures.push_back(std::move(keptMeasures[i]));
      chosenOrigins.push_back(std::move(origins[i]));
    }
    std::fprintf(stderr, "collection_tool: %d benes turned down on review\n", turnedDown);
    kept = std::move(chosen);
    keptMeasures = std::move(chosenMeasures);
    origins = std::move(chosenOrigins);
  }
  if (kept.size() != size_t(o.count)) {
    std::fprintf(stderr, "collection_tool: could not grow %d benes (%zu)\n", o.count, kept.size());
    if (!o.report.empty()) {
      std::string report = kReportHeading;
      for (size_t i = 0; i < kept.size(); ++i) report += reportLine(kept[i], origins[i], keptMeasures[i]);
      writeWholeFile(o.report, report);
    }
    return 1;
  }
  if (!writeWholeFile(o.out, libraryFileText(kept))) {
    std::fprintf(stderr, "collection_tool: cannot write %s\n", o.out.c_str());
    return 2;
  }
  if (!o.report.empty()) {
    std::string report = kReportHeading;
    for (size_t i = 0; i < kept.size(); ++i) report += reportLine(kept[i], origins[i], keptMeasures[i]);
    writeWholeFile(o.report, report);
  }
  printFeatureCounts(keptMeasures, kept);
  return 0;
}

// Every record compiles, has a unique name and passes the measures, and the collection as a
// whole uses every built-in.
int check(const Options& o) {
  std::string text;
  if (o.file.empty() || !readWholeFile(o.file, text)) usage("check needs a readable library file");
  surface::ImageSurface source;
  if (!loadSource(o, source)) return 2;
  const SoundTrack music(kMeasureFrames, kMeasureFps);
  std::vector<CollectionBene> benes = readLibraryFileText(text);
  std::vector<std::string> texts;
  for (const CollectionBene& bene : benes) texts.push_back(bene.text);
  std::vector<Measures> all = measureAll(texts, &source, music, o.jobs);
  std::set<std::string> names;
  int failures = 0;
  Thresholds limits;
  std::string report = kReportHeading;
  for (size_t i = 0; i < benes.size(); ++i) {
    if (!names.insert(benes[i].name).second) {
      std::printf("FAIL %s: name used twice\n", benes[i].name.c_str());
      ++failures;
    }
    std::string why = quality(all[i], limits);
    if (!why.empty()) {
      std::printf("FAIL %s: %s\n", benes[i].name.c_str(), why.c_str());
      ++failures;
    }
    for (size_t j = 0; j < i; ++j) {
      if (isDuplicate(all[i], {all[j]}, limits)) {
        std::printf("note %s: close to %s\n", benes[i].name.c_str(), benes[j].name.c_str());
        break;
      }
    }
    report += reportLine(benes[i], "", all[i]);
  }
  Features any;
  for (const Measures& m : all) any.builtins |= m.features.builtins;
  for (int row = 0; row < kBuiltinCount; ++row) {
    if (!((any.builtins >> row) & 1)) {
      std::printf("FAIL built-in %s is used nowhere\n", builtinName(row));
      ++failures;
    }
  }
  printFeatureCounts(all, benes);
  if (!o.report.empty()) writeWholeFile(o.report, report);
  std::printf("%d failure%s\n", failures, failures == 1 ? "" : "s");
  return failures == 0 ? 0 : 1;
}

int measure(const Options& o) {
  std::vector<CollectionBene> benes;
  std::string error;
  if (!o.core.empty()) {
    if (!readCoreFile(o.core, benes, error)) usage(error.c_str());
  } else {
    std::string text;
    if (o.file.empty() || !readWholeFile(o.file, text)) usage("measure needs --core or a library file");
    benes = readLibraryFileText(text);
  }
  surface::ImageSurface source;
  if (!loadSource(o, source)) return 2;
  const SoundTrack music(kMeasureFrames, kMeasureFps);
  Thresholds limits;
  std::vector<std::string> texts;
  for (const CollectionBene& bene : benes) texts.push_back(bene.text);
  std::vector<Measures> all = measureAll(texts, &source, music, o.jobs);
  std::printf("%s", kReportHeading);
  for (size_t i = 0; i < benes.size(); ++i) {
    std::string why = all[i].compiles ? quality(all[i], limits) : all[i].error;
    for (size_t j = 0; j < i && why.empty(); ++j) {
      if (isDuplicate(all[i], {all[j]}, limits)) why = "close to " + benes[j].name;
    }
    std::fputs(reportLine(benes[i], why.empty() ? "ok" : why, all[i]).c_str(), stdout);
  }
  printFeatureCounts(all, benes);
  return 0;
}

// A 3 × 5 pixel font for the digits that number the montage rows.
constexpr uint16_t kDigits[10] = {0x7B6F, 0x2492, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};

void drawNumber(std::vector<uint8_t>& rgb, int width, int x0, int y0, int number) {
  const std::string digits = std::to_string(number);
  for (size_t k = 0; k < digits.size(); ++k) {
    const uint16_t glyph = kDigits[digits[k] - '0'];
    for (int row = 0; row < 5; ++row) {
      for (int col = 0; col < 3; ++col) {
        if (!((glyph >> (14 - row * 3 - col)) & 1)) continue;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            const size_t at = (size_t(y0 + row * 2 + dy) * width + size_t(x0 + int(k) * 8 + col * 2 + dx)) * 3;
            rgb[at] = rgb[at + 1] = rgb[at + 2] = 255;
          }
        }
      }
    }
  }
}

// A sheet for judging benes by eye: one row per bene, frames across the song with the music
// (intro, verse, chorus, breakdown, drop, frame 2000), then three in silence.
// The benes judged by eye that the measures were set on (calibration_benes.txt): every bene
// judged worth keeping must pass and every off-centre one be refused; dull and noisy pictures are
// harder to see in numbers, so nine in ten verdicts must agree with them counted; nine in ten on
// whether a bene answers the music, and more than four in five on whether strongly.
int calibrate(const Options& o) {
  struct Judged {
    std::string verdict;  // keep, dull, noise, off-centre
    int reacts;           // 0 none, 1 visibly, 2 strongly
    std::string name, text;
  };
  std::string text;
  if (o.file.empty() || !readWholeFile(o.file, text)) usage("calibrate needs the file of judged benes");
  std::vector<Judged> judged;
  for (const std::string& line : splitLines(text)) {
    if (line.empty() || line[0] == '#') continue;
    size_t a = line.find('|'), b = a == std::string::npos ? a : line.find('|', a + 1);
    size_t c = b == std::string::npos ? b : line.find('|', b + 1);
    if (c == std::string::npos) usage(("not verdict|reacts|name|bene: " + line).c_str());
    const std::string reacts = line.substr(a + 1, b - a - 1);
    judged.push_back({line.substr(0, a), reacts == "strongly" ? 2 : reacts == "visibly" ? 1 : 0,
                      line.substr(b + 1, c - b - 1), line.substr(c + 1)});
  }
  surface::ImageSurface source;
  if (!loadSource(o, source)) return 2;
  const SoundTrack music(kMeasureFrames, kMeasureFps);
  std::vector<std::string> texts;
  for (const Judged& j : judged) texts.push_back(j.text);
  std::vector<Measures> all = measureAll(texts, &source, music, o.jobs);
  const Thresholds limits;
  int firm = 0, noiseMissed = 0, noiseCount = 0, reactAgree = 0, strongAgree = 0;
  for (size_t i = 0; i < judged.size(); ++i) {
    const Judged& j = judged[i];
    const std::string why = quality(all[i], limits);
    const bool refused = !why.empty();
    const bool fixedCentre = why == "centred on 128";
    bool agrees = true;
    if (j.verdict == "keep") agrees = !refused;
    else if (j.verdict == "off-centre") agrees = fixedCentre;
    else if (j.verdict == "dull" || j.verdict == "noise") {
      ++noiseCount;
      noiseMissed += !refused;
    } else {
      usage(("unknown verdict " + j.verdict).c_str());
    }
    if (!agrees) {
      std::printf("DISAGREES %s: judged %s, measured %s\n", j.name.c_str(), j.verdict.c_str(), refused ? why.c_str() : "good");
      ++firm;
    }
    const int measured = all[i].reactsStrongly() ? 2 : all[i].reacts() ? 1 : 0;
    reactAgree += (measured > 0) == (j.reacts > 0);
    strongAgree += (measured == 2) == (j.reacts == 2);
    if ((measured > 0) != (j.reacts > 0) || (measured == 2) != (j.reacts == 2)) {
      std::printf("note %s: reacts %d by eye, %d measured (music %.3f, shape %.3f, beat %.2f)\n", j.name.c_str(), j.reacts,
                  measured, all[i].musicShare, all[i].musicShape, all[i].beatLock);
    }
    if ((j.verdict == "noise" || j.verdict == "dull") && !refused) {
      std::printf("note %s: %s by eye, measured good\n", j.name.c_str(), j.verdict.c_str());
    }
  }
  const double n = double(judged.size());
  std::printf("%zu benes: %d firm verdicts disagree; dull and noise caught %d of %d; reacting agrees %.0f %%, strongly %.0f %%\n",
              judged.size(), firm, noiseCount - noiseMissed, noiseCount, 100 * reactAgree / n, 100 * strongAgree / n);
  const bool ok = firm == 0 && (firm + noiseMissed) * 10 <= int(n) && reactAgree * 10 >= 9 * int(n) &&
                  strongAgree * 20 >= 17 * int(n);
  return ok ? 0 : 1;
}

// Rendering only the sampled frames of a bene without memory gives the frames a full run gives.
int checkShortcut(const Options& o) {
  std::vector<CollectionBene> benes;
  std::string error;
  if (o.core.empty() || !readCoreFile(o.core, benes, error)) usage("check-shortcut needs --core");
  surface::ImageSurface source;
  if (!loadSource(o, source)) return 2;
  const SoundTrack music(kMeasureFrames, kMeasureFps);
  std::vector<std::string> verdicts = inProcesses(benes.size(), o.jobs, [&](size_t i) -> std::string {
    RenderRequest request;
    request.source = &source;
    request.blockSize = kMeasureBlock;
    request.frames = 1206;
    request.sound = &music;
    request.keep = {3, 4, 8, 600, 601, 605, 1200, 1201, 1205};
    std::vector<RgbFrame> quick, full;
    std::string why;
    renderFrames(benes[i].text, request, quick, why);
    renderFramesInFull(benes[i].text, request, full, why);
    if (quick.size() != full.size()) return "count";
    for (size_t k = 0; k < quick.size(); ++k) {
      if (quick[k].rgb != full[k].rgb) return "frame " + std::to_string(request.keep[k]);
    }
    return {};
  });
  int failures = 0;
  for (size_t i = 0; i < benes.size(); ++i) {
    if (verdicts[i].empty()) continue;
    std::printf("DIFFERS %s: %s\n", benes[i].name.c_str(), verdicts[i].c_str());
    ++failures;
  }
  std::printf("%zu benes, %d differ\n", benes.size(), failures);
  return failures == 0 ? 0 : 1;
}

// The file is exactly what the tool writes for its own records: nobody edited it by hand.
int checkFormat(const Options& o) {
  std::string text;
  if (o.file.empty() || !readWholeFile(o.file, text)) usage("check-format needs a readable library file");
  const std::string written = libraryFileText(readLibraryFileText(text));
  if (written == text) {
    std::printf("%s: as the tool writes it\n", o.file.c_str());
    return 0;
  }
  size_t at = 0;
  while (at < written.size() && at < text.size() && written[at] == text[at]) ++at;
  std::printf("%s: differs from the tool's writing at byte %zu\n", o.file.c_str(), at);
  return 1;
}

// A contact sheet for reviewing by eye with a song (any file FFmpeg decodes, heard at 10 frames
// per second as a live visualiser hears it), one row per bene: the default picture's 256 × 256 at
// four moments of the song and in silence, then a 320 × 240 and a 160 × 120 cover picture with the
// song and the 160 × 120 one in silence. The 256 × 256 and 320 × 240 frames are shown at half
// size by taking every other pixel, so fine stripes still show as the noise they are.
int sheet(const Options& o) {
  std::vector<CollectionBene> benes;
  std::string text, error;
  if (!o.core.empty()) {
    if (!readCoreFile(o.core, benes, error)) usage(error.c_str());
  } else if (o.file.empty() || !readWholeFile(o.file, text)) {
    usage("sheet needs a library file or --core");
  } else {
    benes = readLibraryFileText(text);
  }
  if (o.out.empty() || o.song.empty()) usage("sheet needs --song and --out");
  surface::ImageSurface source;
  if (!loadSource(o, source)) return 2;
  constexpr int32_t kFps = 10;
  std::optional<SoundTrack> song = SoundTrack::fromSong(o.song, kFps, error);
  if (!song) {
    std::fprintf(stderr, "collection_tool: %s: %s\n", o.song.c_str(), error.c_str());
    return 2;
  }
  // Four moments spread over the song, and the middle one in silence.
  const int32_t last = std::max(4, song->frames() - 1);
  const std::vector<int32_t> moments = {last / 6, last * 2 / 5, last * 5 / 8, last * 7 / 8};
  const int32_t middle = moments[1];
  struct Cell {
    int32_t width, height;
    bool music;
    int32_t frame;
  };
  std::vector<Cell> cells;
  for (int32_t f : moments) cells.push_back({256, 256, true, f});
  cells.push_back({256, 256, false, middle});
  cells.push_back({320, 240, true, middle});
  cells.push_back({160, 120, true, middle});
  cells.push_back({160, 120, false, middle});
  auto shown = [](const Cell& c) { return c.width > 160 ? 2 : 1; };  // every other pixel
  constexpr int kGap = 4, kMargin = 34, kRow = 128;
  int width = kMargin;
  for (const Cell& c : cells) width += c.width / shown(c) + kGap;
  const size_t first = std::min(size_t(o.first), benes.size());
  const size_t count = std::min(benes.size() - first, size_t(o.count == 545 ? 15 : o.count));
  const int height = int(count) * (kRow + kGap) + kGap;
  std::vector<std::string> rows = inProcesses(count, o.jobs, [&](size_t i) {
    std::string out;
    for (const Cell& c : cells) {
      RenderRequest request;
      request.source = pictureAt(&source, c.width, c.height);
      request.width = c.width;
      request.height = c.height;
      request.blockSize = 1;
      request.frames = c.frame + 1;
      request.sound = c.music ? &*song : nullptr;
      request.keep = {c.frame};
      std::vector<RgbFrame> frames;
      std::string why;
      const int step = shown(c);
      std::string pixels(size_t(c.width / step) * size_t(c.height / step) * 3, '\0');
      if (renderFrames(benes[first + i].text, request, frames, why) && !frames.empty()) {
        const RgbFrame& f = frames.back();
        for (int y = 0; y < c.height / step; ++y) {
          for (int x = 0; x < c.width / step; ++x) {
            std::memcpy(&pixels[(size_t(y) * size_t(c.width / step) + size_t(x)) * 3],
                        &f.rgb[(size_t(y * step) * size_t(f.width) + size_t(x * step)) * 3], 3);
          }
        }
      }
      out += pixels;
    }
    const SongResponse r = songResponse(benes[first + i].text, &source, *song, 200);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%.3f\t%.2f\t%.3f\t", r.musicShare, r.beatLock, r.worstFlash);
    return numbers + out;
  });
  std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3, 40);
  std::string index;
  for (size_t i = 0; i < count; ++i) {
    const int y0 = kGap + int(i) * (kRow + kGap);
    drawNumber(rgb, width, 2, y0 + 2, int(first + i));
    const size_t tab = rows[i].find('\t', rows[i].find('\t', rows[i].find('\t') + 1) + 1);
    const std::string response = rows[i].substr(0, tab + 1);
    size_t at = tab + 1;
    int x0 = kMargin;
    for (const Cell& c : cells) {
      const int w = c.width / shown(c), h = c.height / shown(c);
      for (int y = 0; y < h; ++y) {
        std::memcpy(&rgb[(size_t(y0 + y) * size_t(width) + size_t(x0)) * 3], &rows[i][at + size_t(y) * size_t(w) * 3],
                    size_t(w) * 3);
      }
      at += size_t(w) * size_t(h) * 3;
      x0 += w + kGap;
    }
    index += std::to_string(first + i) + "\t" + response + benes[first + i].name + "\t" + benes[first + i].text + "\n";
  }
  std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  bytes.append(reinterpret_cast<const char*>(rgb.data()), rgb.size());
  if (!writeWholeFile(o.out, bytes)) return 2;
  std::printf("row\tmusic\tbeat\tflash\tname\tbene\n");
  std::fputs(index.c_str(), stdout);
  return 0;
}

int montage(const Options& o) {
  std::vector<CollectionBene> benes;
  std::string text, error;
  if (!o.core.empty()) {
    if (!readCoreFile(o.core, benes, error)) usage(error.c_str());
  } else if (o.file.empty() || !readWholeFile(o.file, text)) {
    usage("montage needs a library file or --core");
  } else {
    benes = readLibraryFileText(text);
  }
  if (o.out.empty()) usage("montage needs --out");
  surface::ImageSurface source;
  if (!loadSource(o, source)) return 2;
  const SoundTrack music(kMeasureFrames, kMeasureFps);
  const std::vector<int32_t> musicFrames = {150, 450, 800, 1100, 1500, 2000};
  const std::vector<int32_t> silentFrames = {150, 1100, 2000};
  const size_t first = std::min(size_t(o.first), benes.size());
  const size_t count = std::min(benes.size() - first, size_t(o.count == 545 ? 16 : o.count));
  constexpr int kCell = 64, kGap = 3, kMargin = 30;
  const int columns = int(musicFrames.size() + silentFrames.size());
  const int width = kMargin + columns * (kCell + kGap) + kGap * 3;
  const int height = int(count) * (kCell + kGap) + kGap;
  std::vector<std::string> cells = inProcesses(count, o.jobs, [&](size_t i) {
    std::string out;
    for (int run = 0; run < 2; ++run) {
      RenderRequest request;
      request.source = &source;
      request.blockSize = kMeasureBlock;
      request.frames = 2001;
      request.sound = run == 0 ? &music : nullptr;
      request.keep = run == 0 ? musicFrames : silentFrames;
      std::vector<RgbFrame> frames;
      std::string error;
      renderFrames(benes[first + i].text, request, frames, error);
      for (const RgbFrame& f : frames) out.append(reinterpret_cast<const char*>(f.rgb.data()), f.rgb.size());
    }
    return out;
  });
  std::vector<uint8_t> rgb(size_t(width) * height * 3, 40);
  std::string index;
  for (size_t i = 0; i < count; ++i) {
    const int y0 = kGap + int(i) * (kCell + kGap);
    drawNumber(rgb, width, 2, y0 + 2, int(first + i));
    const std::string& cell = cells[i];
    for (int k = 0; k < columns && size_t(k + 1) * kCell * kCell * 3 <= cell.size(); ++k) {
      const int x0 = kMargin + k * (kCell + kGap) + (k >= int(musicFrames.size()) ? kGap * 3 : 0);
      for (int y = 0; y < kCell; ++y) {
        std::memcpy(&rgb[(size_t(y0 + y) * width + size_t(x0)) * 3], &cell[(size_t(k) * kCell * kCell + size_t(y) * kCell) * 3],
                    kCell * 3);
      }
    }
    index += std::to_string(first + i) + "\t" + benes[first + i].name + "\t" + benes[first + i].text + "\n";
  }
  std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  bytes.append(reinterpret_cast<const char*>(rgb.data()), rgb.size());
  if (!writeWholeFile(o.out, bytes)) return 2;
  std::fputs(index.c_str(), stdout);
  return 0;
}

}  // namespace
}  // namespace zarno::collection

int main(int argc, char** argv) {
  using namespace zarno::collection;
  Options o = parse(argc, argv);
  if (o.mode == "generate") return generate(o);
  if (o.mode == "check") return check(o);
  if (o.mode == "measure") return measure(o);
  if (o.mode == "montage") return montage(o);
  if (o.mode == "sheet") return sheet(o);
  if (o.mode == "calibrate") return calibrate(o);
  if (o.mode == "check-format") return checkFormat(o);
  if (o.mode == "check-shortcut") return checkShortcut(o);
  usage("unknown mode");
}
