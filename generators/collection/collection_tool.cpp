// collection_tool: grows, checks and shows the built-in bene collection.
//
//   collection_tool generate --core core_benes.txt --out builtin_benes.zar [--source pic.bmp]
//                            [--seed N] [--count N] [--report report.tsv] [--reject rejected_benes.txt]
//   collection_tool check FILE.zar [--source pic.bmp] [--report report.tsv]
//   collection_tool measure --core core_benes.txt [--source pic.bmp]
//   collection_tool thumbs (FILE.zar | --core core_benes.txt) --dir DIR [--frame N] [--block B]
//                          [--source pic.bmp]
//
// Without --source the benes sample a dusk landscape drawn in code.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bene_breeding.h"
#include "bene_measures.h"
#include "bene_names.h"
#include "collection_file.h"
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
  int spare = 150;
  int frame = 24;
  int block = 2;
};

// What a grown bene must show to be kept. The core is held to the softer check only (a picture
// that is not uniform); these were set by measuring the hand-written core, which a viewer
// judged, and taking limits most of it passes.
struct Thresholds {
  int minDistinctColours = 12;
  double minEntropy = 3.5;
  double minLumaSpread = 10;
  double maxFlicker = 0.18;
  double maxRoughness = 0.11;
  double minFlatness = 0.35;        // stripes that vary along one axis only
  double minMeanLuma = 50;
  double minMotion = 0.03;         // or sound or mouse response as large
  double minThumbnailDistance = 14;  // mean colour difference of two thumbnails, 0 … 255
  double minShapeDistance = 0.30;    // palette-blind difference of brightness thumbnails
  size_t maxTextLength = 240;
};

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr,
               "collection_tool: %s\n"
               "usage: collection_tool generate --core FILE --out FILE.zar [--source BMP] [--seed N] [--count N] "
               "[--report FILE] [--reject FILE]\n"
               "       collection_tool check FILE.zar [--source BMP] [--report FILE]\n"
               "       collection_tool measure --core FILE [--source BMP]\n"
               "       collection_tool thumbs (FILE.zar | --core FILE) --dir DIR [--frame N] [--block B] "
               "[--source BMP]\n",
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

// Why a grown bene is refused, or empty when it is good enough to keep.
std::string quality(const Measures& m, const Thresholds& limits) {
  if (!m.compiles) return "does not compile";
  if (m.canonical.size() > limits.maxTextLength) return "text too long";
  if (m.minDistinctColours < limits.minDistinctColours) return "too few colours";
  if (m.entropy < limits.minEntropy) return "low entropy";
  if (m.minLumaSpread < limits.minLumaSpread) return "near uniform";
  if (m.flicker > limits.maxFlicker) return "flickers";
  if (m.roughness > limits.maxRoughness) return "noisy";
  if (m.flatness < limits.minFlatness) return "stripes";
  if (m.meanLuma < limits.minMeanLuma) return "too dark";
  if (m.motion < limits.minMotion && m.soundResponse < limits.minMotion && m.mouseResponse < limits.minMotion) {
    return "still";
  }
  return {};
}

// Scopes, trails and sparks draw on black: they are held to a sparser picture.
Thresholds thresholdsFor(const std::string& family) {
  Thresholds limits;
  if (family == "sound" || family == "spectrum" || family == "feedback" || family == "zoom" || family == "fire" ||
      family == "mouse") {
    limits.minDistinctColours = 8;
    limits.minEntropy = 2.0;
    limits.minMeanLuma = 14;
    limits.minFlatness = 0.2;
  }
  return limits;
}

std::string reportLine(const CollectionBene& bene, const std::string& origin, const Measures& m) {
  char numbers[256];
  std::snprintf(numbers, sizeof numbers, "%d\t%.2f\t%.1f\t%.3f\t%.3f\t%.3f\t%.2f\t%.0f\t%.3f\t%.3f\t%.0f", m.minDistinctColours,
                m.entropy, m.minLumaSpread, m.motion, m.flicker, m.roughness, m.flatness, m.meanLuma, m.soundResponse,
                m.mouseResponse, m.colourfulness);
  return bene.family + "\t" + origin + "\t" + bene.name + "\t" + numbers + "\t" + m.canonical + "\n";
}

const char* kReportHeading =
    "family\torigin\tname\tcolours\tentropy\tspread\tmotion\tflicker\troughness\tflatness\tbrightness\tsound\tmouse\t"
    "colourful\tbene\n";

// Counts of what the collection uses, for the report and the check.
void printFeatureCounts(const std::vector<Measures>& all, const std::vector<CollectionBene>& benes) {
  int builtin[kBuiltinCount] = {};
  int palette = 0, offset = 0, rgb = 0, hsl = 0, source = 0, previous = 0, mouse = 0, sound = 0, variables = 0,
      conditional = 0;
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
    if (!benes[i].family.empty()) families[benes[i].family]++;
  }
  std::printf("benes %zu\n", all.size());
  std::printf("p=pal %d, pal offset %d, rgb %d, hsl %d, [x,y] %d, {x,y} %d, xm/ym %d, sound %d, variables %d, "
              "conditionals %d\n",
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

bool isDuplicate(const Measures& m, const std::vector<Measures>& kept, const Thresholds& limits) {
  for (const Measures& other : kept) {
    if (other.canonical == m.canonical) return true;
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

  std::vector<CollectionBene> kept;
  std::vector<Measures> keptMeasures;
  std::vector<std::string> origins;
  std::set<std::string> names;
  for (const CollectionBene& bene : core) {
    Measures m = measureBene(bene.text, &source, 2);
    if (!m.compiles || m.minDistinctColours < 2) {
      std::fprintf(stderr, "collection_tool: core bene '%s' fails: %s\n", bene.name.c_str(),
                   m.compiles ? "uniform" : m.error.c_str());
      return 1;
    }
    if (!names.insert(bene.name).second) {
      std::fprintf(stderr, "collection_tool: core name '%s' twice\n", bene.name.c_str());
      return 1;
    }
    kept.push_back({bene.family, bene.name, m.canonical});
    keptMeasures.push_back(std::move(m));
    origins.push_back("core");
  }
  const size_t coreCount = kept.size();
  // Each core bene's grown descendants, so that a parent's line can be continued.
  std::vector<std::vector<size_t>> lineage(coreCount);
  std::vector<size_t> rootOf(coreCount);
  for (size_t i = 0; i < coreCount; ++i) rootOf[i] = i;

  language::RandomGenerator random(o.seed);
  language::RandomGenerator naming(o.seed + 1);
  std::map<std::string, int> refusals;
  int tries = 0;
  // Round robin over the core, so that every family grows in proportion to its hand-written size.
  // The pool grows past the count by the spares that stand in for benes turned down on review;
  // it never looks at the turned-down list, so turning one down leaves every other bene as it was.
  const size_t poolSize = size_t(o.count + o.spare);
  for (size_t round = 0; kept.size() < poolSize && round < 60; ++round) {
    for (size_t root = 0; root < coreCount && kept.size() < poolSize; ++root) {
      for (int attempt = 0; attempt < 10; ++attempt) {
        ++tries;
        size_t parent = root;
        if (!lineage[root].empty() && random.next() % 3 == 0) {
          parent = lineage[root][size_t(random.next()) % lineage[root].size()];
        }
        const std::string& text = kept[parent].text;
        const size_t mate = size_t(random.next()) % kept.size();
        std::optional<std::string> child;
        std::string origin;
        int op = random.next() % 10;
        if (op < 6) {
          child = text;
          int times = 1 + random.next() % 2;
          for (int k = 0; k < times && child; ++k) {
            child = mutateBene(*child, random, language::kMutationRateNormal, random.next() % 4 == 0);
          }
          origin = "mutant";
        } else if (op < 8) {
          child = crossStatements(text, kept[mate].text);
          if (random.next() % 2 == 0) child = mutateBene(*child, random, language::kMutationRateLow, false);
          origin = "cross";
        } else {
          child = crossSubexpression(text, kept[mate].text, random);
          origin = "graft";
        }
        if (!child || child->find("rand(") != std::string::npos) {
          refusals["unusable"]++;
          continue;
        }
        Measures m = measureBene(*child, &source, 2);
        std::string why = quality(m, thresholdsFor(kept[root].family));
        if (why.empty() && isDuplicate(m, keptMeasures, limits)) why = "near duplicate";
        if (!why.empty()) {
          refusals[why]++;
          continue;
        }
        std::string family = kept[root].family;
        std::string name = nameFor(family, m, names, naming);
        names.insert(name);
        lineage[root].push_back(kept.size());
        rootOf.push_back(root);
        kept.push_back({family, name, m.canonical});
        keptMeasures.push_back(std::move(m));
        origins.push_back(origin);
        break;
      }
    }
  }
  std::fprintf(stderr, "collection_tool: %zu benes (%zu core) after %d tries; refused:", kept.size(), coreCount,
               tries);
  for (const auto& [why, n] : refusals) std::fprintf(stderr, " %s %d,", why.c_str(), n);
  std::fprintf(stderr, "\n");
  {
    std::vector<CollectionBene> chosen;
    std::vector<Measures> chosenMeasures;
    std::vector<std::string> chosenOrigins;
    int turnedDown = 0;
    for (size_t i = 0; i < kept.size() && chosen.size() < size_t(o.count); ++i) {
      if (i >= coreCount && rejected.contains(kept[i].text)) {
        ++turnedDown;
        continue;
      }
      chosen.push_back(std::move(kept[i]));
      chosenMeasures.push_back(std::move(keptMeasures[i]));
      chosenOrigins.push_back(std::move(origins[i]));
    }
    std::fprintf(stderr, "collection_tool: %d grown benes turned down on review\n", turnedDown);
    kept = std::move(chosen);
    keptMeasures = std::move(chosenMeasures);
    origins = std::move(chosenOrigins);
  }
  if (kept.size() != size_t(o.count)) {
    std::fprintf(stderr, "collection_tool: could not grow %d benes\n", o.count);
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

// Every record compiles, has a unique name and shows a picture that is not uniform at block
// sizes 1, 2 and 3, and the collection as a whole uses every built-in.
int check(const Options& o) {
  std::string text;
  if (o.file.empty() || !readWholeFile(o.file, text)) usage("check needs a readable library file");
  surface::ImageSurface source;
  if (!loadSource(o, source)) return 2;
  std::vector<CollectionBene> benes = readLibraryFileText(text);
  std::vector<Measures> all;
  std::set<std::string> names;
  int failures = 0;
  std::string report = kReportHeading;
  for (const CollectionBene& bene : benes) {
    if (!names.insert(bene.name).second) {
      std::printf("FAIL %s: name used twice\n", bene.name.c_str());
      ++failures;
    }
    Measures m = measureBene(bene.text, &source, 2);
    if (!m.compiles) {
      std::printf("FAIL %s: %s\n", bene.name.c_str(), m.error.c_str());
      ++failures;
      all.push_back(std::move(m));
      continue;
    }
    for (int block : {1, 3}) {
      RenderRequest request;
      request.source = &source;
      request.blockSize = block;
      request.frames = 30;
      request.sound = Sound::TestSound;
      std::vector<RgbFrame> frames;
      std::string error;
      renderFrames(bene.text, request, frames, error);
      const RgbFrame& last = frames.back();
      bool uniform = true;
      for (size_t i = 3; i < last.rgb.size() && uniform; ++i) uniform = last.rgb[i] == last.rgb[i % 3];
      if (uniform) {
        std::printf("FAIL %s: uniform at block size %d\n", bene.name.c_str(), block);
        ++failures;
      }
    }
    if (m.minDistinctColours < 2) {
      std::printf("FAIL %s: uniform\n", bene.name.c_str());
      ++failures;
    }
    if (!m.moves()) std::printf("note %s: hardly moves\n", bene.name.c_str());
    report += reportLine(bene, "", m);
    all.push_back(std::move(m));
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
  std::vector<CollectionBene> core;
  std::string error;
  if (o.core.empty() || !readCoreFile(o.core, core, error)) usage(error.empty() ? "measure needs --core" : error.c_str());
  surface::ImageSurface source;
  if (!loadSource(o, source)) return 2;
  Thresholds limits;
  std::printf("%s", kReportHeading);
  std::vector<Measures> all;
  std::vector<Measures> seen;
  for (const CollectionBene& bene : core) {
    Measures m = measureBene(bene.text, &source, 2);
    std::string why = m.compiles ? quality(m, limits) : m.error;
    for (size_t i = 0; i < seen.size(); ++i) {
      if (thumbnailDistance(m, seen[i]) < limits.minThumbnailDistance || shapeDistance(m, seen[i]) < limits.minShapeDistance) {
        why += (why.empty() ? "" : ", ") + std::string("close to ") + core[i].name;
        break;
      }
    }
    std::string line = reportLine(bene, why.empty() ? "ok" : why, m);
    std::fputs(line.c_str(), stdout);
    seen.push_back(m);
    all.push_back(std::move(m));
  }
  printFeatureCounts(all, core);
  return 0;
}

bool writePpm(const std::string& path, const RgbFrame& frame) {
  std::string bytes = "P6\n" + std::to_string(frame.width) + " " + std::to_string(frame.height) + "\n255\n";
  bytes.append(reinterpret_cast<const char*>(frame.rgb.data()), frame.rgb.size());
  return writeWholeFile(path, bytes);
}

int thumbs(const Options& o) {
  std::vector<CollectionBene> benes;
  std::string error;
  if (!o.core.empty()) {
    if (!readCoreFile(o.core, benes, error)) usage(error.c_str());
  } else {
    std::string text;
    if (o.file.empty() || !readWholeFile(o.file, text)) usage("thumbs needs a library file or --core");
    benes = readLibraryFileText(text);
  }
  if (o.dir.empty()) usage("thumbs needs --dir");
  surface::ImageSurface source;
  if (!loadSource(o, source)) return 2;
  std::string index;
  for (size_t i = 0; i < benes.size(); ++i) {
    RenderRequest request;
    request.source = &source;
    request.blockSize = o.block;
    request.frames = o.frame + 1;
    request.sound = Sound::TestSound;
    std::vector<RgbFrame> frames;
    if (!renderFrames(benes[i].text, request, frames, error)) {
      std::fprintf(stderr, "%s: %s\n", benes[i].name.c_str(), error.c_str());
      continue;
    }
    char file[32];
    std::snprintf(file, sizeof file, "%04zu.ppm", i);
    writePpm(o.dir + "/" + file, frames.back());
    index += std::string(file) + "\t" + benes[i].name + "\n";
  }
  writeWholeFile(o.dir + "/index.txt", index);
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
  if (o.mode == "thumbs") return thumbs(o);
  usage("unknown mode");
}
