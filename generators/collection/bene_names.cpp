#include "bene_names.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace zarno::collection {

namespace {

using Words = std::vector<std::string>;

// Colour words by hue sector (30 degrees from red on) and lightness: dark, middle, light.
const Words kHueWords[12][3] = {
    {{"Oxblood", "Garnet"}, {"Crimson", "Scarlet"}, {"Coral", "Salmon"}},
    {{"Rust", "Copper"}, {"Amber", "Tangerine"}, {"Apricot", "Peach"}},
    {{"Bronze", "Umber"}, {"Golden", "Saffron"}, {"Honey", "Lemon"}},
    {{"Olive", "Moss"}, {"Lime", "Chartreuse"}, {"Pistachio", "Celery"}},
    {{"Forest", "Ivy"}, {"Emerald", "Clover"}, {"Mint", "Spring"}},
    {{"Pine", "Malachite"}, {"Jade", "Verdigris"}, {"Seafoam", "Celadon"}},
    {{"Petrol", "Deep Teal"}, {"Teal", "Cyan"}, {"Aqua", "Glacier"}},
    {{"Navy", "Marine"}, {"Azure", "Cerulean"}, {"Sky", "Ice"}},
    {{"Midnight", "Sapphire"}, {"Cobalt", "Ultramarine"}, {"Cornflower", "Periwinkle"}},
    {{"Indigo", "Aubergine"}, {"Violet", "Amethyst"}, {"Lavender", "Lilac"}},
    {{"Plum", "Mulberry"}, {"Magenta", "Fuchsia"}, {"Orchid", "Heather"}},
    {{"Wine", "Claret"}, {"Rose", "Cerise"}, {"Blush", "Petal"}},
};
const Words kGreyWords[3] = {{"Ink", "Charcoal", "Soot"}, {"Slate", "Pewter", "Ash"}, {"Silver", "Pearl", "Ivory"}};
const Words kManyColours = {"Prismatic", "Iridescent", "Opaline", "Motley", "Chromatic", "Vivid", "Festive", "Jewelled"};

const std::map<std::string, Words> kNouns = {
    {"plasma", {"Plasma", "Haze", "Bloom", "Nebula", "Swell", "Flux", "Aurora", "Mist", "Glow", "Lagoon", "Cloud"}},
    {"interference", {"Ripples", "Interference", "Rings", "Waves", "Beats", "Echoes", "Chord", "Overtones", "Wavefront"}},
    {"spiral", {"Spiral", "Vortex", "Whorl", "Pinwheel", "Maelstrom", "Coil", "Helix", "Eddy", "Galaxy", "Nautilus"}},
    {"tunnel", {"Tunnel", "Burrow", "Corridor", "Wormhole", "Passage", "Shaft", "Funnel", "Tube", "Well"}},
    {"kaleidoscope", {"Kaleidoscope", "Mandala", "Rosette", "Facets", "Star", "Snowflake", "Medallion", "Emblem"}},
    {"moire", {"Moire", "Weave", "Mesh", "Silk", "Grating", "Lace", "Gauze", "Fabric", "Netting"}},
    {"cellular", {"Lattice", "Circuit", "Grid", "Mosaic", "Tiles", "Maze", "Checker", "Quilt", "Glyphs", "Masonry"}},
    {"feedback", {"Trails", "Afterglow", "Smear", "Ghosts", "Melt", "Wake", "Bleed", "Residue", "Memory"}},
    {"zoom", {"Zoom", "Plunge", "Descent", "Dive", "Bloom", "Infinity", "Abyss", "Fall"}},
    {"picture", {"View", "Vista", "Postcard", "Mirage", "Reflection", "Landscape", "Dusk", "Lens", "Window", "Horizon"}},
    {"sound", {"Scope", "Oscillograph", "Voice", "Signal", "Hum", "Chorus", "Waveform", "Trace", "Ribbon"}},
    {"spectrum", {"Spectrum", "Equaliser", "Pulse", "Beat", "Bars", "Skyline", "Organ", "Meter", "Bass Line"}},
    {"mouse", {"Beacon", "Lantern", "Compass", "Magnet", "Torch", "Spotlight", "Lure", "Firefly"}},
    {"hsl", {"Prism", "Chroma", "Hue Wheel", "Iris", "Rainbow", "Veil", "Spectrum", "Sheen"}},
    {"cycle", {"Cycle", "Carousel", "Tide", "Shimmer", "Glimmer", "Flow", "Current", "Procession"}},
    {"rotation", {"Turntable", "Orbit", "Gyre", "Rotor", "Spin", "Revolution", "Wheel", "Axis"}},
    {"fire", {"Flames", "Embers", "Blaze", "Inferno", "Lava", "Magma", "Furnace", "Kindling"}},
    {"water", {"Tide", "Shallows", "Surf", "Reef", "Current", "Pool", "Undertow", "Rain"}},
    {"organic", {"Cells", "Scales", "Petals", "Coral", "Lichen", "Pollen", "Roots", "Spores"}},
    {"geometry", {"Polygon", "Prism", "Facet", "Diamond", "Shards", "Crystal", "Lozenge", "Pyramid"}},
};

const Words kSoundWords = {"Singing", "Humming", "Drumming", "Listening", "Dancing", "Throbbing", "Chanting"};
const Words kEchoWords = {"Echoing", "Trailing", "Lingering", "Melting", "Smouldering", "Haunted"};
const Words kMouseWords = {"Following", "Seeking", "Curious", "Watchful", "Tame"};
const Words kPictureWords = {"Dreaming", "Distant", "Faded", "Remembered", "Sunset", "Evening"};
const Words kFastWords = {"Racing", "Whirling", "Rushing", "Tumbling", "Restless", "Bustling"};
const Words kSlowWords = {"Drifting", "Slow", "Lazy", "Quiet", "Gentle", "Sleepy", "Calm"};
const Words kNoisyWords = {"Crackling", "Sparkling", "Fizzing", "Grainy"};

const std::string& pick(const Words& words, language::RandomGenerator& random) {
  return words[size_t(random.next()) % words.size()];
}

const Words& colourWords(const Measures& m) {
  if (m.colourfulness > 150) return kManyColours;
  double r = m.meanRgb[0] / 255, g = m.meanRgb[1] / 255, b = m.meanRgb[2] / 255;
  double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  double lightness = (mx + mn) / 2;
  int level = lightness < 0.25 ? 0 : lightness < 0.55 ? 1 : 2;
  // Grey means little colour in the mean and little in the pixels themselves.
  if (mx - mn < 0.06 && m.colourfulness < 40) return kGreyWords[level];
  if (mx - mn < 0.04) return kManyColours;
  double hue;
  double d = mx - mn;
  if (mx == r) hue = std::fmod((g - b) / d + 6, 6);
  else if (mx == g) hue = (b - r) / d + 2;
  else hue = (r - g) / d + 4;
  int sector = int(hue * 2 + 0.5) % 12;  // 30-degree sectors centred on red, orange, …
  return kHueWords[sector][level];
}

const Words& behaviourWords(const Measures& m) {
  const Features& f = m.features;
  if (f.sound && m.soundResponse > 0.05) return kSoundWords;
  if (f.previous) return kEchoWords;
  if (f.mouse && m.mouseResponse > 0.05) return kMouseWords;
  if (m.roughness > 0.12) return kNoisyWords;
  if (f.source) return kPictureWords;
  if (m.motion > 0.6) return kFastWords;
  return kSlowWords;
}

}  // namespace

std::string nameFor(const std::string& family, const Measures& m, const std::set<std::string>& taken,
                    language::RandomGenerator& random) {
  auto nouns = kNouns.find(family);
  const Words& nounWords = nouns != kNouns.end() ? nouns->second : kNouns.at("geometry");
  const Words& colours = colourWords(m);
  const Words& behaviour = behaviourWords(m);
  for (int attempt = 0; attempt < 60; ++attempt) {
    std::string noun = pick(nounWords, random);
    std::string name;
    if (attempt < 20) {
      name = pick(colours, random) + " " + noun;
    } else if (attempt < 35) {
      name = pick(behaviour, random) + " " + noun;
    } else {
      name = pick(behaviour, random) + " " + pick(colours, random) + " " + noun;
    }
    if (!taken.contains(name)) return name;
  }
  static const char* const kNumerals[] = {"II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X"};
  std::string base = pick(colours, random) + " " + pick(nounWords, random);
  for (const char* numeral : kNumerals) {
    std::string name = base + " " + numeral;
    if (!taken.contains(name)) return name;
  }
  for (int n = 11;; ++n) {
    std::string name = base + " " + std::to_string(n);
    if (!taken.contains(name)) return name;
  }
}

}  // namespace zarno::collection
