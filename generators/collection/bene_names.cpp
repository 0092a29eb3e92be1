/*
 * Joins a noun of the bene's family to either an adjective for its behaviour or an "of" phrase.
 * nameFor picks the lists, leastUsed draws the words, and one table of use counts steers the draws
 * towards words that have appeared least. The table lives as long as the process, so a name
 * depends on the calls made before it as well as on the measures, the taken names and the random
 * generator.
 */
#include "bene_names.h"

#include <algorithm>
#include <map>
#include <vector>

namespace zarno::collection {

namespace {

using Words = std::vector<std::string>;

// Nouns by family: what the picture looks like.
const std::map<std::string, Words> kNouns = {
    {"plasma", {"Nebula", "Lagoon", "Aurora", "Marsh Light", "Tide Pool", "Swell", "Vapour", "Cloudburst", "Lava Lamp",
                "Oil Film", "Monsoon", "Fog Bank", "Morning", "Dream", "Weather", "Gulf Stream"}},
    {"interference", {"Ripples", "Rings", "Wavefront", "Echoes", "Overtones", "Raindrops", "Pond", "Chimes", "Bells",
                      "Resonance", "Sonar", "Harmonics", "Wake", "Breakers"}},
    {"spiral", {"Vortex", "Whorl", "Pinwheel", "Maelstrom", "Coil", "Helix", "Eddy", "Galaxy", "Nautilus", "Cyclone",
                "Fern", "Shell", "Catherine Wheel", "Whirligig"}},
    {"tunnel", {"Tunnel", "Burrow", "Corridor", "Wormhole", "Passage", "Mineshaft", "Funnel", "Subway", "Well",
                "Catacomb", "Chute", "Culvert", "Throat", "Hyperspace"}},
    {"kaleidoscope", {"Mandala", "Rosette", "Facets", "Snowflake", "Medallion", "Emblem", "Rose Window", "Prism",
                      "Talisman", "Compass Rose", "Star Chart", "Mosaic", "Lotus"}},
    {"moire", {"Moire", "Weave", "Mesh", "Silk", "Grating", "Lace", "Gauze", "Tartan", "Netting", "Corduroy",
               "Chiffon", "Radio Static", "Sieve"}},
    {"cellular", {"Circuit", "Switchboard", "Mosaic", "Tiles", "Maze", "Checkers", "Quilt", "Glyphs", "Masonry",
                  "Motherboard", "Abacus", "Ledger", "Microchip", "Cipher"}},
    {"feedback", {"Trails", "Afterglow", "Smear", "Ghosts", "Melt", "Wake", "Bleed", "Residue", "Memory", "Smoke",
                  "Comet", "Drift", "Contrail", "Hangover"}},
    {"zoom", {"Plunge", "Descent", "Dive", "Infinity", "Abyss", "Freefall", "Warp", "Zoom", "Vanishing Point",
              "Rabbit Hole", "Spiral Stair", "Telescope"}},
    {"picture", {"Vista", "Postcard", "Mirage", "Reflection", "Landscape", "Lake", "Lens", "Window", "Horizon",
                 "Evening", "Shore", "Harbour", "Daydream", "Snapshot", "Souvenir", "Album"}},
    {"sound", {"Scope", "Oscillograph", "Voice", "Signal", "Hum", "Chorus", "Waveform", "Trace", "Ribbon", "Loudspeaker",
               "Drumskin", "Heartbeat", "Tuning Fork", "Gramophone", "Metronome", "Megaphone", "Choir", "Jukebox"}},
    {"spectrum", {"Equaliser", "Skyline", "Organ", "Meter", "Bass Line", "Bar Graph", "Pipe Organ", "Fountain",
                  "Amplifier", "Mixing Desk", "Stage Lights", "Footlights", "Disco Floor"}},
    {"mouse", {"Beacon", "Lantern", "Compass", "Magnet", "Torch", "Spotlight", "Lure", "Firefly", "Pendulum",
               "Divining Rod", "Searchlight"}},
    {"hsl", {"Chroma", "Iris", "Rainbow", "Veil", "Sheen", "Opal", "Petrol Slick", "Soap Bubble", "Peacock",
             "Stained Glass", "Carnival", "Parade"}},
    {"cycle", {"Carousel", "Tide", "Shimmer", "Glimmer", "Current", "Procession", "Merry-go-round", "Conveyor",
               "Lighthouse", "Neon Sign", "Fairground"}},
    {"rotation", {"Turntable", "Orbit", "Gyre", "Rotor", "Revolution", "Wheel", "Axis", "Propeller", "Spinning Top",
                  "Windmill", "Vinyl", "Roulette"}},
    {"fire", {"Flames", "Embers", "Blaze", "Inferno", "Lava", "Magma", "Furnace", "Kindling", "Bonfire", "Forge",
              "Wildfire", "Cinders"}},
    {"water", {"Shallows", "Surf", "Reef", "Current", "Pool", "Undertow", "Rain", "Riverbed", "Estuary", "Fountain",
               "Cascade", "Deep"}},
    {"organic", {"Cells", "Scales", "Petals", "Coral", "Lichen", "Pollen", "Roots", "Spores", "Jellyfish", "Plankton",
                 "Hive", "Seedpods", "Tendrils"}},
    {"geometry", {"Polygon", "Facet", "Diamond", "Shards", "Crystal", "Lozenge", "Pyramid", "Origami", "Tessellation",
                  "Blueprint", "Obelisk", "Sextant"}},
};

// Adjectives by what the bene does; none of them a colour.
const Words kMusicWords = {"Dancing", "Drumming", "Singing", "Throbbing", "Chanting", "Swinging", "Thumping",
                           "Pounding", "Humming", "Syncopated", "Strutting", "Jiving", "Booming", "Stomping",
                           "Rocking", "Grooving", "Clapping", "Jangling", "Bouncing", "Pulsing", "Beating",
                           "Rattling", "Hopping", "Shimmying", "Ringing"};
const Words kEchoWords = {"Echoing", "Trailing", "Lingering", "Melting", "Smouldering", "Haunted", "Dripping",
                          "Fading", "Remembered", "Smudged"};
const Words kMouseWords = {"Following", "Seeking", "Curious", "Watchful", "Tame", "Obedient", "Wandering"};
const Words kPictureWords = {"Dreaming", "Distant", "Faded", "Wistful", "Sunken", "Drowsy", "Borrowed", "Rippled"};
// Judged by the silent run: more than 0.6 of the pixels changing within five frames counts as
// fast, and the rest fall to kSlowWords.
const Words kFastWords = {"Racing", "Whirling", "Rushing", "Tumbling", "Restless", "Bustling", "Frantic", "Hurtling"};
const Words kSlowWords = {"Drifting", "Slow", "Lazy", "Quiet", "Gentle", "Sleepy", "Calm", "Idle", "Patient",
                          "Hushed", "Meandering"};
const Words kOfWords = {"Midnight", "the Deep", "Glass", "Thunder", "Summer", "Static", "the Tropics", "Dusk",
                        "the North", "Neon", "Paper", "Velvet", "Brass", "Jazz", "Smoke", "the Harbour", "Ice",
                        "Silk", "Rust", "Clockwork", "the Carnival", "Dawn", "Storms", "Mirrors", "Lanterns"};

// The first match wins, so the order ranks the traits: a bene that reacts to the music and also
// reads the previous frame gets a music word, not an echo word.
const Words& behaviourWords(const Measures& m) {
  const Features& f = m.features;
  if (m.reacts()) return kMusicWords;
  if (f.previous) return kEchoWords;
  // Reading the pointer is not enough: with a mouseResponse of 0.03 the bene falls through to the
  // tests below.
  if (f.mouse && m.mouseResponse > 0.05) return kMouseWords;
  if (f.source) return kPictureWords;
  if (m.earlyMotion[1] > 0.6) return kFastWords;
  return kSlowWords;
}

// The least used word of the list (first drawn among equals), so names do not lean on a few.
const std::string& leastUsed(const Words& words, std::map<std::string, int>& uses, language::RandomGenerator& random) {
  // A random start spreads the ties: with 8 words and a start of 6 the scan visits 6, 7, 0 and on
  // to 5. The list must not be empty, because its size is the divisor.
  const size_t start = size_t(random.next()) % words.size();
  const std::string* best = &words[start];
  for (size_t k = 0; k < words.size(); ++k) {
    const std::string& w = words[(start + k) % words.size()];
    // Strictly less, so among equal counts the word met first stays. A word not seen before enters
    // the map with a count of 0 and so beats one already used.
    if (uses[w] < uses[*best]) best = &w;
  }
  // Counted when drawn, not when the name is accepted, so a retry after a taken name leans towards
  // other words.
  uses[*best]++;
  return *best;
}

// One table for all lists, keyed by the word alone: "Mosaic" stands under both kaleidoscope and
// cellular, so using it for one makes it less likely for the other.
std::map<std::string, int>& wordUses() {
  static std::map<std::string, int> uses;
  return uses;
}

}  // namespace

// The returned name is not added to `taken`; the caller must insert it before asking for the next
// one, as generate does, or a later call may return it again.
std::string nameFor(const std::string& family, const Measures& m, const std::set<std::string>& taken,
                    language::RandomGenerator& random) {
  auto nouns = kNouns.find(family);
  // An unknown or empty family borrows the geometry nouns. at() throws when the key is absent, so
  // that entry must stay in the table.
  const Words& nounWords = nouns != kNouns.end() ? nouns->second : kNouns.at("geometry");
  std::map<std::string, int>& uses = wordUses();
  for (int attempt = 0; attempt < 40; ++attempt) {
    const std::string& noun = leastUsed(nounWords, uses, random);
    // About one draw in four gives the form "Vortex of Glass", the others "Dancing Vortex".
    std::string name = random.next() % 4 == 0 ? noun + " of " + leastUsed(kOfWords, uses, random)
                                               : leastUsed(behaviourWords(m), uses, random) + " " + noun;
    if (!taken.contains(name)) return name;
  }
  // After 40 clashes a number makes the name unique, as in "Vortex 2". n grows on every pass and
  // `taken` is finite, so the loop ends.
  for (int n = 2;; ++n) {
    std::string name = leastUsed(nounWords, uses, random) + " " + std::to_string(n);
    if (!taken.contains(name)) return name;
  }
}

}  // namespace zarno::collection
