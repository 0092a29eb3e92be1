/*
 * Renders bene texts and measures how their pictures look, move and answer sound. measureBene
 * compiles a text, turns down dull or flashing ones after a short screening run, then compares a
 * run with music against the same run in silence and fills a Measures. Frames come from
 * renderFrames as plain RGB and are found again through the sorted keep list of the request, so
 * the list and the frames must stay in step. The sound arrays belong to the whole process, so
 * measureAll spreads its texts over forked processes with inProcesses. The results come back as
 * bytes, and the same bytes fill the MeasureCache, so serialise and deserialise must agree in
 * order and layout.
 */
#include "bene_measures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "codegen/frame_runner.h"
#include "collection_file.h"
#include "language/parse_error.h"
#include "media/bitmap_reader.h"
#include "media/source_images.h"
#include "media/source_picture.h"
#include "render/bene_renderer.h"
#include "signals/test_sound.h"
#include "sound/audio_file.h"
#include "sound/sample_ring.h"
#include "sound/sound_record.h"

namespace zarno::collection {

namespace {

// The position of a name is its bit in Features::builtins, and featuresOf picks out the sound
// functions by position (snd is row 17, vol is row 21). Moving or inserting a name means changing
// those numbers too, and it changes the meaning of the bits in measures already cached.
constexpr std::array<const char*, kBuiltinCount> kBuiltinNames = {
    "sin",  "cos", "tan",  "asin", "acos",  "atan", "dsin", "decay", "decay2", "decay3",
    "abs",  "exp", "rand", "peg",  "theta", "rad",  "sqrt", "snd",   "sndl",   "sndr",
    "fft",  "vol", "saw",  "tri",  "pal",   "bass", "lopass", "xrot", "yrot"};

// Names that do not count as a bene's own variables in featuresOf.
constexpr std::array<const char*, 15> kPredefined = {"x", "y", "t", "xm", "ym", "X", "Y", "T",
                                                     "r", "g", "b", "h", "s", "l", "p"};

// Cells along each side of a thumbnail: 12 × 12 cells give 432 colour bytes and 144 shape values
// per frame. Thumbnails of another size do not compare, and the two distance functions then return
// their largest value.
constexpr int kThumb = 12;

// The song at 25 frames per second (signals/test_sound): intro to frame 200, verse to 600, chorus
// to 1000, breakdown to 1175, a silent second, the drop swelling to 1400 and loud to 1600, then the
// next intro and verse.
std::vector<int32_t> everySample() {
  // Forty samples, two seconds apart: 50, 100, … 2000. measureBene also asks for f + 5, so a bene
  // with a memory needs a run reaching frame 2005.
  std::vector<int32_t> samples;
  for (int32_t f = 50; f <= 2000; f += 50) samples.push_back(f);
  return samples;
}
const std::vector<int32_t> kSamples = everySample();
// Seven frames of the chorus and three of the loud drop. measureBene keeps the twelve frames on
// both sides of each, for the search over shifted silent frames.
const std::vector<int32_t> kLoud = {650, 700, 750, 800, 850, 900, 950, 1450, 1500, 1550};
// Intro, breakdown and second intro. These must also be in kSamples, since that is what puts f and
// f + 1 into the keep list.
const std::vector<int32_t> kQuiet = {50, 100, 1050, 1100, 1150, 1650, 1700};
// One frame each from the verse, the chorus, the swelling drop and the second intro. They too must
// be in kSamples to be found again.
const std::vector<int32_t> kThumbFrames = {500, 900, 1300, 1700};
// Samples 50 to 400, eight of them, count as early; those from kLateStart on, 1800 to 2000, as
// late.
constexpr int32_t kEarlyEnd = 400;
// Beat-locked motion is looked for over eight seconds of the chorus, sixteen kicks.
constexpr int32_t kBeatFirst = 700;
// Both ends are included, so the range gives 201 frame-to-frame changes.
constexpr int32_t kBeatLast = 900;
// The full-resolution views: in the first 16 seconds for benes with a memory (their whole run from
// frame 0 is rendered), and in the chorus and the drop as well for the others.
const std::vector<int32_t> kViewFrames = {150, 300, 400};
// Appended behind kViewFrames, so these must be larger than its last entry to keep the list
// ascending.
const std::vector<int32_t> kLaterViewFrames = {800, 1500};
// The music's change is looked for against silent frames this many frames earlier or later.
constexpr int32_t kMostShift = 12;
// A tenth of the colour range (the sum of the three channels' differences): a change a viewer sees.
constexpr int kVisibleChange = 76;
constexpr int32_t kLateStart = 1800;
// The pointer benes: a shorter run at two positions.
constexpr int32_t kMouseFrames = 101;
// The screening run: the first eight samples, and the flashes it turns down at once (the tool
// refuses far less).
constexpr int32_t kScreenFrames = 402;
// Share of the pixels that jump in brightness between two neighbouring frames, from 0 to 1.
constexpr double kScreenFlicker = 0.5;

// Puts the sound of one frame into the process-wide arrays that the bene reads, so it has to run
// before the frame is rendered. Without a track, or past the end of it, the bene hears zeros;
// otherwise the sound of an earlier run would linger in the arrays.
void setSound(const RenderRequest& request, int32_t frame) {
  static const uint8_t zeros[2][signals::kHostSamples] = {};
  if (request.sound && frame < request.sound->frames()) {
    signals::copySoundData(signals::soundArrays(), request.sound->frame(frame), true, true);
  } else {
    signals::copySoundData(signals::soundArrays(), {zeros, zeros, 2}, true, true);
  }
}

// Turns the 8-bit indexed surface into three bytes per pixel, so that frames can be compared by
// colour whatever their palettes. The palette is read once per frame, and an entry that gives no
// value counts as black.
RgbFrame toRgb(const surface::ImageSurface& surface) {
  RgbFrame frame;
  frame.width = surface.width();
  frame.height = surface.height();
  frame.rgb.resize(size_t(frame.width) * frame.height * 3);
  uint8_t palette[256][3] = {};
  for (int i = 0; i < 256; ++i) {
    uint32_t entry = surface.getPaletteEntry(i).value_or(0);
    palette[i][0] = uint8_t(entry >> 16);
    palette[i][1] = uint8_t(entry >> 8);
    palette[i][2] = uint8_t(entry);
  }
  for (int32_t y = 0; y < frame.height; ++y) {
    const uint8_t* line = surface.line(y);
    for (int32_t x = 0; x < frame.width; ++x) {
      std::memcpy(&frame.rgb[(size_t(y) * frame.width + x) * 3], palette[line[x]], 3);
    }
  }
  return frame;
}

// The three channel differences are added up, 0 to 765, and must be above the threshold, not equal
// to it. Against (10,10,10) with threshold 24, (18,18,18) is 24 and unchanged, while (18,18,19) is
// 25 and changed. Both frames must have the same size, since the length is taken from the first.
double changedShare(const RgbFrame& a, const RgbFrame& b, int threshold) {
  size_t changed = 0;
  const size_t pixels = a.rgb.size() / 3;
  for (size_t i = 0; i < pixels; ++i) {
    int d = std::abs(a.rgb[i * 3] - b.rgb[i * 3]) + std::abs(a.rgb[i * 3 + 1] - b.rgb[i * 3 + 1]) +
            std::abs(a.rgb[i * 3 + 2] - b.rgb[i * 3 + 2]);
    if (d > threshold) ++changed;
  }
  return pixels ? double(changed) / double(pixels) : 0;
}

// Share of pixels whose brightness jumps by over 64, and the mean brightness change.
void jumps(const RgbFrame& a, const RgbFrame& b, double& share, double& meanChange) {
  size_t count = 0;
  double sum = 0;
  for (int32_t y = 0; y < a.height; ++y) {
    for (int32_t x = 0; x < a.width; ++x) {
      int d = std::abs(a.luma(x, y) - b.luma(x, y));
      sum += d;
      if (d > 64) ++count;
    }
  }
  // At least 1, so that an empty frame divides by one instead of zero.
  const double pixels = double(std::max<size_t>(1, size_t(a.width) * a.height));
  share = double(count) / pixels;
  meanChange = sum / pixels;
}

// The tests run from the plainest picture to the subtler ones and the first hit is reported, so an
// all-black frame comes out as Uniform and not as MostlyBlack.
Dullness dullnessOf(const RgbFrame& frame) {
  const size_t pixels = size_t(frame.width) * frame.height;
  std::vector<uint32_t> histogram(1 << 15, 0);
  double lumaSum = 0, lumaSq = 0;
  size_t black = 0, chromatic = 0;
  std::array<size_t, 12> hues{};
  for (int32_t y = 0; y < frame.height; ++y) {
    for (int32_t x = 0; x < frame.width; ++x) {
      const uint8_t* p = &frame.rgb[(size_t(y) * frame.width + x) * 3];
      // The top five bits of each channel make a 15-bit bin, so small shades of one colour fall
      // together: (255,128,0) goes to 31 << 10 | 16 << 5 | 0 = 32256.
      histogram[(p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3)]++;
      const int l = frame.luma(x, y);
      lumaSum += l;
      lumaSq += double(l) * l;
      if (l < 24) ++black;
      const int mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
      // Below a channel spread of 32 the pixel counts as grey, because its hue would hang on a few
      // steps of rounding.
      if (mx - mn >= 32) {
        ++chromatic;
        const double d = mx - mn;
        double hue;
        // The hue runs from 0 to 6, one unit per 60 degrees. Adding 6 before fmod keeps reds that
        // lean to blue positive: (255,0,128) gives -0.502 + 6 = 5.498, which lands in sector 10 of
        // the twelve below.
        if (mx == p[0]) hue = std::fmod((p[1] - p[2]) / d + 6, 6);
        else if (mx == p[1]) hue = (p[2] - p[0]) / d + 2;
        else hue = (p[0] - p[1]) / d + 4;
        hues[size_t(int(hue * 2) % 12)]++;
      }
    }
  }
  const double mean = lumaSum / double(pixels);
  // Standard deviation of the brightness, as the mean of squares less the square of the mean.
  // Rounding can push that difference slightly below zero, hence the max before the root.
  if (std::sqrt(std::max(0.0, lumaSq / double(pixels) - mean * mean)) < 14) return Dullness::Uniform;
  if (double(black) > 0.7 * double(pixels)) return Dullness::MostlyBlack;
  // The two largest bins are all that is needed, so the rest of the 32768 stay unsorted.
  std::partial_sort(histogram.begin(), histogram.begin() + 2, histogram.end(), std::greater<>());
  if (double(histogram[0] + histogram[1]) > 0.85 * double(pixels)) return Dullness::TwoTone;
  // Grey, or one hue (two neighbouring 30-degree sectors) for nearly every coloured pixel.
  if (double(chromatic) < 0.2 * double(pixels)) return Dullness::OneHue;
  // The largest sum of two neighbouring sectors. The index wraps from 11 to 0, so a red lying on
  // both sides of zero degrees still counts as one hue.
  size_t best = 0;
  for (size_t h = 0; h < 12; ++h) best = std::max(best, hues[h] + hues[(h + 1) % 12]);
  if (double(best) > 0.9 * double(chromatic)) return Dullness::OneHue;
  return Dullness::None;
}

// The same measure as in changedShare, but between two pixels of one frame: 0 for equal colours,
// 765 from black to white. The positions are not checked.
int colourDistance(const RgbFrame& frame, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const uint8_t* a = &frame.rgb[(size_t(y0) * size_t(frame.width) + size_t(x0)) * 3];
  const uint8_t* b = &frame.rgb[(size_t(y1) * size_t(frame.width) + size_t(x1)) * 3];
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// The share of 2 × 2 blocks of `full` whose mean colour differs visibly from the pixel `half`
// (the same frame at block size 2) gives them.
double aliasingOf(const RgbFrame& full, const RgbFrame& half) {
  // A fine pattern vanishes or changes colour at block size 2, and that is what is counted. In a
  // checkerboard of single black and white pixels a block averages 127 per channel; a half pixel
  // of 255 differs by 3 × 128 = 384, so the block is lost. An odd last row or column is left out.
  size_t lost = 0, blocks = 0;
  for (int32_t y = 0; y + 1 < full.height && y / 2 < half.height; y += 2) {
    for (int32_t x = 0; x + 1 < full.width && x / 2 < half.width; x += 2) {
      int d = 0;
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        // k walks the four pixels of the block: k / 2 is the row and k % 2 the column.
        for (int k = 0; k < 4; ++k) sum += full.rgb[(size_t(y + k / 2) * size_t(full.width) + size_t(x + k % 2)) * 3 + size_t(c)];
        d += std::abs(sum / 4 - half.rgb[(size_t(y / 2) * size_t(half.width) + size_t(x / 2)) * 3 + size_t(c)]);
      }
      lost += d > kVisibleChange;
      ++blocks;
    }
  }
  return blocks ? double(lost) / double(blocks) : 0;
}

// How one frame looks: brightness, its spread, the steps between neighbours, the fine edges and
// the dark share; each frame adds its share (1 / frames) of the mean.
void addLookOf(const RgbFrame& frame, double frames, Measures::View& look) {
  // Everything is gathered in one pass over the pixels and added to `look` divided by `frames`, so
  // the caller must start from zero and call this once for each of the `frames` frames.
  double sum = 0, squares = 0, across = 0, edges = 0, dark = 0, chroma = 0;
  double channelSum[3] = {0, 0, 0}, channelSquares[3] = {0, 0, 0};
  std::vector<double> rows(size_t(frame.height), 0.0), columns(size_t(frame.width), 0.0);
  for (int32_t y = 0; y < frame.height; ++y) {
    for (int32_t x = 0; x < frame.width; ++x) {
      const int l = frame.luma(x, y);
      const uint8_t* p = &frame.rgb[(size_t(y) * size_t(frame.width) + size_t(x)) * 3];
      chroma += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
      for (int c = 0; c < 3; ++c) channelSum[c] += p[c], channelSquares[c] += double(p[c]) * p[c];
      rows[size_t(y)] += l;
      columns[size_t(x)] += l;
      sum += l;
      squares += double(l) * l;
      dark += l < 40;
      bool edge = false;
      // The last column has no right neighbour and the last row none below, so each pair of
      // neighbours is looked at once.
      if (x + 1 < frame.width) {
        across += std::abs(l - frame.luma(x + 1, y));
        edge = colourDistance(frame, x, y, x + 1, y) > kVisibleChange;
      }
      if (y + 1 < frame.height) {
        across += std::abs(l - frame.luma(x, y + 1));
        edge = edge || colourDistance(frame, x, y, x, y + 1) > kVisibleChange;
      }
      // Counts the pixel once even when both its neighbours differ, so the share stays between 0
      // and 1.
      edges += edge;
    }
  }
  const double pixels = double(std::max(1, frame.width * frame.height));
  const double mean = sum / pixels;
  const double variance = std::max(0.0, squares / pixels - mean * mean);
  // The variance of the line means around the mean of the frame, which is the part of the
  // brightness variance that depends on the row or the column alone. Here `across` is the number
  // of pixels in a line and hides the sum of the same name outside.
  auto explained = [&](const std::vector<double>& sums, int32_t across) {
    double v = 0;
    for (double s : sums) v += (s / across - mean) * (s / across - mean);
    return v / double(sums.size());
  };
  // Horizontal stripes with rows of 0 and 200 in turn have mean 100 and variance 10000. The row
  // means explain all 10000 and the column means nothing, so the ratio below is 1.
  const double banded = std::max(explained(rows, frame.width), explained(columns, frame.height));
  // A frame with next to no variance counts as fully banded, which also avoids dividing by zero.
  look.bands += (variance > 1 ? banded / variance : 1.0) / frames;
  look.chroma += chroma / pixels / frames;
  look.meanLuma += mean / frames;
  // The spread of the colours as well as of the brightness: stripes of equally bright colours
  // are no flat wash.
  double colourVariance = 0;
  // The mean of the variances of the three channels; the root taken below brings it back to colour
  // steps.
  for (int c = 0; c < 3; ++c) {
    const double m = channelSum[c] / pixels;
    colourVariance += std::max(0.0, channelSquares[c] / pixels - m * m) / 3;
  }
  look.contrast += std::sqrt(variance) / frames;
  look.colourContrast += std::sqrt(colourVariance) / frames;
  // A pixel has at most two steps, right and down, of at most 255 each, so the divisor brings the
  // result to between 0 and 1.
  look.roughness += across / (2.0 * pixels * 255.0) / frames;
  look.edges += edges / pixels / frames;
  look.dark += dark / pixels / frames;
}

// Pearson's correlation, from -1 to 1. A series that does not change has no correlation and gives
// 0, as do empty ones. The second series must be at least as long as the first.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const double n = double(a.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i] / n, mb += b[i] / n;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// Letters only, no underscore. The cast is needed because isalpha is undefined for the negative
// values a plain char can hold.
bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Averages the frame over 12 × 12 cells and appends the cells to both vectors, so several frames
// lie one after the other. Cell edges are rounded down from the same formula, which leaves no gap
// or overlap: at width 128 the first cell covers columns 0 to 9 and the second 10 to 20.
void thumbnailOf(const RgbFrame& frame, std::vector<uint8_t>& colour, std::vector<float>& shape) {
  std::array<double, kThumb * kThumb> luma{};
  for (int ty = 0; ty < kThumb; ++ty) {
    for (int tx = 0; tx < kThumb; ++tx) {
      int x0 = tx * frame.width / kThumb, x1 = (tx + 1) * frame.width / kThumb;
      int y0 = ty * frame.height / kThumb, y1 = (ty + 1) * frame.height / kThumb;
      double sum[3] = {0, 0, 0};
      double lumaSum = 0;
      int n = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const uint8_t* p = &frame.rgb[(size_t(y) * frame.width + x) * 3];
          for (int c = 0; c < 3; ++c) sum[c] += p[c];
          lumaSum += frame.luma(x, y);
          ++n;
        }
      }
      // A frame narrower or lower than twelve pixels has cells with no pixel in them; these come
      // out black.
      n = std::max(n, 1);
      for (int c = 0; c < 3; ++c) colour.push_back(uint8_t(sum[c] / n));
      luma[size_t(ty) * kThumb + tx] = lumaSum / n;
    }
  }
  double mean = 0;
  for (double v : luma) mean += v;
  mean /= luma.size();
  double var = 0;
  for (double v : luma) var += (v - mean) * (v - mean);
  double spread = std::sqrt(var / luma.size());
  // Brightness less its mean, in units of its spread, so a brighter or more contrasty copy of a
  // picture has nearly the same shape. A nearly flat frame gives zeros instead of blown-up noise.
  for (double v : luma) shape.push_back(float(spread > 1 ? (v - mean) / spread : 0));
}

// Helpers for passing measures from a measuring process back to the tool.
class Writer {
 public:
  // Copies the bytes as they lie in memory, so T must be plain data without pointers, and the
  // reader must be built with the same layout. Strings and vectors go to the overloads below,
  // which are the better match.
  template <typename T>
  void put(const T& value) {
    const char* p = reinterpret_cast<const char*>(&value);
    bytes.append(p, sizeof(T));
  }
  // The length goes first as 32 bits, which is how the reader knows where the string ends.
  void put(const std::string& s) {
    put(uint32_t(s.size()));
    bytes += s;
  }
  template <typename T>
  void put(const std::vector<T>& v) {
    put(uint32_t(v.size()));
    if (!v.empty()) bytes.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
  }
  std::string bytes;
};

// Reads back what Writer wrote, in the same order and with the same types; the bytes carry no type
// marks. It only views the bytes, so their string must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  template <typename T>
  bool get(T& value) {
    // Checked before copying, so a file that was cut short gives false instead of a read past its
    // end.
    if (at_ + sizeof(T) > bytes_.size()) return false;
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool get(std::string& s) {
    uint32_t n = 0;
    if (!get(n) || at_ + n > bytes_.size()) return false;
    s.assign(bytes_.data() + at_, n);
    at_ += n;
    return true;
  }
  template <typename T>
  bool get(std::vector<T>& v) {
    uint32_t n = 0;
    // The count is widened to size_t before multiplying, so a large count from a damaged file does
    // not wrap in 32 bits and slip past the check.
    if (!get(n) || at_ + size_t(n) * sizeof(T) > bytes_.size()) return false;
    v.resize(n);
    // An empty vector may have no storage at all, and memcpy is not given a null pointer.
    if (n != 0) std::memcpy(v.data(), bytes_.data() + at_, size_t(n) * sizeof(T));
    at_ += size_t(n) * sizeof(T);
    return true;
  }
  // True when nothing is left over; bytes remaining after the last value mean that writer and
  // reader disagree.
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

// The plain numbers of a Measures, in one block.
struct MeasureNumbers {
  // A new plain measure has to be added here, in serialise and in deserialise; left out of one of
  // them it comes back as zero or as its default. Changing this layout also makes blobs from an
  // existing cache file unfit to read.
  bool compiles;
  Features features;
  int32_t dullFrame[2];
  Dullness dullWhy[2];
  double flicker, worstFlicker, earlyMotion[2], lateMotion[2], speedUp, reactLoud, reactQuiet, activityGain,
      mouseResponse, roughness, meanLuma, colourfulness, meanRgb[3], musicShare, musicShape, beatLock;
  Measures::View views[3];
};

void serialise(const Measures& m, Writer& w) {
  MeasureNumbers n{};
  n.compiles = m.compiles;
  n.features = m.features;
  // Index 0 is the run with music and index 1 the silent one.
  for (int r = 0; r < 2; ++r) {
    n.dullFrame[r] = m.dullFrame[r];
    n.dullWhy[r] = m.dullWhy[r];
    n.earlyMotion[r] = m.earlyMotion[r];
    n.lateMotion[r] = m.lateMotion[r];
  }
  n.flicker = m.flicker;
  n.worstFlicker = m.worstFlicker;
  n.speedUp = m.speedUp;
  n.reactLoud = m.reactLoud;
  n.reactQuiet = m.reactQuiet;
  n.activityGain = m.activityGain;
  n.mouseResponse = m.mouseResponse;
  n.roughness = m.roughness;
  n.meanLuma = m.meanLuma;
  n.colourfulness = m.colourfulness;
  for (int c = 0; c < 3; ++c) n.meanRgb[c] = m.meanRgb[c];
  n.musicShare = m.musicShare;
  n.musicShape = m.musicShape;
  n.beatLock = m.beatLock;
  for (int v = 0; v < 3; ++v) n.views[v] = m.views[v];
  // The numbers first, then the four parts of variable length, in the order in which deserialise
  // asks for them.
  w.put(n);
  w.put(m.error);
  w.put(m.canonical);
  w.put(m.thumbnail);
  w.put(m.shape);
}

// Stops at the first part that is too short and returns false. The text and thumbnail parts are
// read straight into `m`, so after a failure it may be half filled and must not be used.
bool deserialise(Reader& r, Measures& m) {
  MeasureNumbers n{};
  if (!r.get(n) || !r.get(m.error) || !r.get(m.canonical) || !r.get(m.thumbnail) || !r.get(m.shape)) return false;
  m.compiles = n.compiles;
  m.features = n.features;
  for (int k = 0; k < 2; ++k) {
    m.dullFrame[k] = n.dullFrame[k];
    m.dullWhy[k] = n.dullWhy[k];
    m.earlyMotion[k] = n.earlyMotion[k];
    m.lateMotion[k] = n.lateMotion[k];
  }
  m.flicker = n.flicker;
  m.worstFlicker = n.worstFlicker;
  m.speedUp = n.speedUp;
  m.reactLoud = n.reactLoud;
  m.reactQuiet = n.reactQuiet;
  m.activityGain = n.activityGain;
  m.mouseResponse = n.mouseResponse;
  m.roughness = n.roughness;
  m.meanLuma = n.meanLuma;
  m.colourfulness = n.colourfulness;
  for (int c = 0; c < 3; ++c) m.meanRgb[c] = n.meanRgb[c];
  m.musicShare = n.musicShare;
  m.musicShape = n.musicShape;
  m.beatLock = n.beatLock;
  for (int v = 0; v < 3; ++v) m.views[v] = n.views[v];
  return true;
}

}  // namespace

// The visualiser's coordinate space is its source picture's size, so a bene sampling [x,y] at
// 320 × 240 sees a picture of that size. Kept for the life of the measuring process.
const surface::ImageSurface* pictureAt(const surface::ImageSurface* source, int32_t width, int32_t height) {
  // With no picture, an empty one or one that already has the size there is nothing to scale, and
  // the caller gets its own pointer back.
  if (!source || source->isEmpty() || (source->width() == width && source->height() == height)) return source;
  // Keyed by the address of the source and the size, so the source must stay alive and unchanged
  // while its scaled copies are in use.
  static std::map<std::pair<const surface::ImageSurface*, int64_t>, std::unique_ptr<surface::ImageSurface>> made;
  // Width in the high 32 bits and height in the low ones, so that 320 × 240 and 240 × 320 are
  // different keys.
  std::unique_ptr<surface::ImageSurface>& picture = made[{source, int64_t(width) << 32 | height}];
  if (!picture) {
    picture = std::make_unique<surface::ImageSurface>();
    if (!picture->create(width, height, 8)) return source;
    for (int i = 0; i < 256; ++i) {
      const uint32_t entry = source->getPaletteEntry(i).value_or(0);
      picture->setPaletteEntry(i, uint8_t(entry >> 16), uint8_t(entry >> 8), uint8_t(entry));
    }
    for (int32_t y = 0; y < height; ++y) {
      // The nearest lower source row, with no blending, because palette indices cannot be
      // averaged. From 256 rows to 240, row 120 takes source row 120 × 256 / 240 = 128.
      const uint8_t* from = source->line(y * source->height() / height);
      uint8_t* to = picture->line(y);
      for (int32_t x = 0; x < width; ++x) to[x] = from[x * source->width() / width];
    }
  }
  return picture.get();
}

// Weights 2, 5 and 1 out of 8 for red, green and blue, in whole numbers. They add up to 8, so
// white stays 255; pure green gives 1275 / 8 = 159.
int RgbFrame::luma(int32_t x, int32_t y) const {
  const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
  return (p[0] * 2 + p[1] * 5 + p[2]) / 8;
}

// The row is the bit number in Features::builtins and is not checked, so it must lie between 0 and
// kBuiltinCount - 1.
const char* builtinName(int row) { return kBuiltinNames[size_t(row)]; }

const char* dullnessName(Dullness d) {
  switch (d) {
    case Dullness::None: return "none";
    case Dullness::Uniform: return "near uniform";
    case Dullness::TwoTone: return "two-tone";
    case Dullness::MostlyBlack: return "mostly black";
    case Dullness::OneHue: return "one hue";
  }
  return "?";
}

// Generates the test music once, frame by frame from 0, and stores it, so that every bene is
// measured against the same sound. One frame takes 2 × kHostSamples bytes in each of the two
// vectors, both channels in a row.
SoundTrack::SoundTrack(int32_t frames, int32_t fps) : frames_(frames) {
  const size_t bytes = size_t(2 * signals::kHostSamples);
  waveform_.resize(size_t(frames) * bytes);
  spectrum_.resize(size_t(frames) * bytes);
  signals::TestSound music;
  for (int32_t f = 0; f < frames; ++f) {
    music.generate(f, fps);
    const signals::HostSound host = music.host();
    std::memcpy(&waveform_[size_t(f) * bytes], host.waveformData, bytes);
    std::memcpy(&spectrum_[size_t(f) * bytes], host.spectrumData, bytes);
  }
}

// Decodes the whole song into memory, then computes for each video frame the waveform and spectrum
// that belong to its moment. On failure it returns nothing and leaves the reason in `error`.
std::optional<SoundTrack> SoundTrack::fromSong(const std::string& path, int32_t fps, std::string& error) {
  std::unique_ptr<sound::AudioFile> file = sound::AudioFile::open(path, &error);
  if (!file) return std::nullopt;
  const sound::SampleFormat format = file->format();
  std::vector<float> samples;
  // The call in the condition does the work; the loop ends when decode returns false.
  while (file->decode(samples)) {
  }
  // The samples of the channels are interleaved, so dividing by the channel count gives the length
  // in sample times.
  const int64_t frames = int64_t(samples.size()) / format.channels;
  if (frames == 0) {
    error = "the song decodes to no sound";
    return std::nullopt;
  }
  // As long as the whole song, so a single write is enough and each video frame can be filled from
  // its own position.
  sound::SampleRing ring{int32_t(frames)};
  ring.reset(format);
  ring.write(samples);
  SoundTrack track;
  // Ten seconds at 44100 Hz are 441000 × 25 / 44100 = 250 video frames at 25 per second. A
  // remainder is dropped, so a song shorter than one video frame gives a track with no frames.
  track.frames_ = int32_t(frames * fps / format.sampleRate);
  const size_t bytes = size_t(2 * signals::kHostSamples);
  track.waveform_.resize(size_t(track.frames_) * bytes);
  track.spectrum_.resize(size_t(track.frames_) * bytes);
  sound::RecordFiller filler;
  int32_t nCh = 0, rate = 0;
  for (int32_t f = 0; f < track.frames_; ++f) {
    // Frame f hears the song at f / fps seconds, as a live visualiser does.
    using Channels = uint8_t(*)[signals::kHostSamples];
    const sound::RecordBuffers record{reinterpret_cast<Channels>(&track.waveform_[size_t(f) * bytes]),
                                      reinterpret_cast<Channels>(&track.spectrum_[size_t(f) * bytes]), &nCh, &rate};
    // At 25 frames per second and 44100 Hz, frame 100 stands at sample 100 × 44100 / 25 = 176400.
    // The product is formed in 64 bits, because a long song would overflow 32.
    filler.fill(ring, int64_t(f) * format.sampleRate / fps, record);
  }
  return track;
}

// The mean of the four lowest bands of the first channel, from 0 to 255. The index is not checked.
double SoundTrack::bass(int32_t index) const {
  // At 44.1 kHz bands 0 to 3 are centred on 38 to 153 Hz: the kick and the bass line.
  const uint8_t* bands = &spectrum_[size_t(index) * size_t(2 * signals::kHostSamples)];
  return (bands[0] + bands[1] + bands[2] + bands[3]) / 4.0;
}

signals::HostSound SoundTrack::frame(int32_t index) const {
  // Returns pointers into the vectors of the track without copying, so the result is valid only as
  // long as the track itself. The 2 is the number of channels.
  const size_t bytes = size_t(2 * signals::kHostSamples);
  using Channels = const uint8_t(*)[signals::kHostSamples];
  return {reinterpret_cast<Channels>(&waveform_[size_t(index) * bytes]),
          reinterpret_cast<Channels>(&spectrum_[size_t(index) * bytes]), 2};
}

namespace {

// Every whole-word `t` of the text as `(t+offset)`.
std::string shiftedTime(const std::string& text, int32_t offset) {
  // Copies the text in one pass, so the `t` it inserts is not replaced again. With offset 500,
  // sin(t*2) becomes sin((t+500)*2), while the t of tri( stays, because a letter follows it. The
  // brackets keep the sum together next to a stronger operator.
  std::string out;
  const std::string with = "(t+" + std::to_string(offset) + ")";
  for (size_t i = 0; i < text.size(); ++i) {
    const bool word = text[i] == 't' && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))) &&
                      (i + 1 >= text.size() || !std::isalnum(static_cast<unsigned char>(text[i + 1])));
    if (word) out += with;
    else out += text[i];
  }
  return out;
}

// Renders frames first … last of the request (t = first … last), keeping those it asks for.
bool renderSpan(const std::string& text, const RenderRequest& request, int32_t first, int32_t last,
                std::vector<RgbFrame>& frames, std::string& error) {
  // `frames` is added to and not cleared, so that renderFrames can gather several spans in one
  // vector. A span that does not start at 0 is right only for a bene without a memory, as the
  // renderer starts afresh at its first frame.
  render::BeneRenderer renderer;
  language::ParseError parseError;
  // The new renderer counts from 0, so the text itself is moved on by `first` to show the later
  // frame.
  std::string copy = first == 0 ? text : shiftedTime(text, first);
  if (!renderer.loadBene(nullptr, copy, parseError)) {
    error = parseError.hasMessage() ? std::string(parseError.message()) : "does not compile";
    return false;
  }
  if (!renderer.initRenderer(request.width, request.height, request.blockSize, 256, request.source)) {
    error = "cannot set up the renderer";
    return false;
  }
  for (int32_t frame = first; frame <= last; ++frame) {
    // The sound is looked up by the true frame number, not by the renderer's own count, or a
    // shifted span would hear the start of the music.
    setSound(request, frame);
    renderer.renderBene(request.mouseX, request.mouseY, false);
    // An empty keep list keeps every frame. The binary search needs the list in ascending order.
    if (request.keep.empty() || std::binary_search(request.keep.begin(), request.keep.end(), frame)) {
      frames.push_back(toRgb(renderer.currentSurface()));
    }
  }
  return true;
}

}  // namespace

bool renderFrames(const std::string& text, const RenderRequest& request, std::vector<RgbFrame>& frames,
                  std::string& error) {
  frames.clear();
  // A bene that does not read its previous frame (nor draws random numbers) shows at frame f
  // exactly what the same bene with t + f shows at frame 0, so only the kept frames and their
  // close neighbours are rendered: a tenth of the work over 2000 frames.
  const bool memoryless = text.find('{') == std::string::npos && text.find("rand") == std::string::npos;
  if (memoryless && !request.keep.empty()) {
    size_t k = 0;
    // Kept frames within eight of the first one in a group share a renderer. Of 50, 51, 55 and 100
    // the first three are one span, 50 to 55, whose in-between frames are rendered but not kept,
    // and 100 is a span of its own. This needs an ascending list.
    while (k < request.keep.size()) {
      const int32_t first = request.keep[k];
      size_t end = k;
      while (end + 1 < request.keep.size() && request.keep[end + 1] - first <= 8) ++end;
      if (!renderSpan(text, request, first, request.keep[end], frames, error)) return false;
      k = end + 1;
    }
    return true;
  }
  // With a memory each frame depends on those before it, so the run starts at 0 and stops before
  // request.frames. A kept frame at or beyond that number is not delivered, and the positions in
  // `frames` would no longer match the keep list.
  return renderSpan(text, request, 0, request.frames - 1, frames, error);
}

// Renders each frame from 0 on with a single renderer and the text as it stands, without the
// shortcut that renderFrames takes for benes without a memory. It costs the full run whatever is
// kept.
bool renderFramesInFull(const std::string& text, const RenderRequest& request, std::vector<RgbFrame>& frames,
                        std::string& error) {
  render::BeneRenderer renderer;
  language::ParseError parseError;
  std::string copy = text;
  if (!renderer.loadBene(nullptr, copy, parseError)) {
    error = parseError.hasMessage() ? std::string(parseError.message()) : "does not compile";
    return false;
  }
  if (!renderer.initRenderer(request.width, request.height, request.blockSize, 256, request.source)) {
    error = "cannot set up the renderer";
    return false;
  }
  frames.clear();
  // Position in the keep list, which must be ascending and free of duplicates: with 5, 5, 9 the
  // second 5 would wait for a frame that is past, and 9 would not be kept.
  size_t next = 0;
  for (int32_t frame = 0; frame < request.frames; ++frame) {
    setSound(request, frame);
    renderer.renderBene(request.mouseX, request.mouseY, false);
    if (request.keep.empty()) {
      frames.push_back(toRgb(renderer.currentSurface()));
    } else if (next < request.keep.size() && request.keep[next] == frame) {
      frames.push_back(toRgb(renderer.currentSurface()));
      ++next;
    }
  }
  return true;
}

// Finds what a bene uses by scanning its characters, without parsing. It expects the canonical
// text, where blanks and statements have a known form.
Features featuresOf(const std::string& text) {
  Features f;
  size_t statementStart = 0;
  while (statementStart <= text.size()) {
    size_t end = text.find(';', statementStart);
    if (end == std::string::npos) end = text.size();
    std::string statement = text.substr(statementStart, end - statementStart);
    size_t lead = statement.find_first_not_of(' ');
    // A colour statement starts with a single letter and one equals sign: r=x counts, the
    // comparison r==x does not.
    if (lead != std::string::npos && lead + 1 < statement.size() && statement[lead + 1] == '=' &&
        (lead + 2 >= statement.size() || statement[lead + 2] != '=')) {
      switch (statement[lead]) {
        case 'p': f.palette = true; break;
        case 'r': case 'g': case 'b': f.rgb = true; break;
        case 'h': case 's': case 'l': f.hsl = true; break;
        default: break;
      }
    }
    statementStart = end + 1;
  }
  // A square bracket reads the source picture and a brace the previous frame.
  f.source = text.find('[') != std::string::npos;
  f.previous = text.find('{') != std::string::npos;
  f.conditional = text.find('?') != std::string::npos;
  for (size_t i = 0; i < text.size();) {
    if (!isIdentStart(text[i])) {
      // Skip numbers whole, so that 2x reads as a number and a variable like the lexer does.
      if (std::isdigit(static_cast<unsigned char>(text[i]))) {
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
      } else {
        ++i;
      }
      continue;
    }
    size_t start = i;
    while (i < text.size() && isIdentChar(text[i])) ++i;
    std::string name = text.substr(start, i - start);
    size_t next = text.find_first_not_of(' ', i);
    // A builtin counts as used only when a bracket follows its name. The bare name is still known,
    // so it does not pass for a variable either.
    bool call = next != std::string::npos && text[next] == '(';
    bool known = false;
    for (int row = 0; row < kBuiltinCount; ++row) {
      if (name == kBuiltinNames[size_t(row)]) {
        known = true;
        if (call) f.builtins |= 1u << row;
      }
    }
    for (const char* p : kPredefined) known = known || name == p;
    if (name == "xm" || name == "ym") f.mouse = true;
    // Any name that is neither a builtin nor predefined must be one the bene made up.
    if (!known) f.variables = true;
  }
  // pal with a second argument: find each "pal(" and look for a comma at its own depth.
  for (size_t at = text.find("pal("); at != std::string::npos; at = text.find("pal(", at + 1)) {
    // Skips a place where pal( is merely the end of a longer name.
    if (at > 0 && isIdentChar(text[at - 1])) continue;
    int depth = 0;
    // Starts on the bracket itself, which brings the depth to 1. In pal(x,5) the comma is at depth
    // 1 and counts; in pal([x,y]) it is at depth 2 and belongs to the picture lookup.
    for (size_t i = at + 3; i < text.size(); ++i) {
      char c = text[i];
      if (c == '(' || c == '[' || c == '{') ++depth;
      if (c == ')' || c == ']' || c == '}') {
        if (--depth == 0) break;
      }
      if (c == ',' && depth == 1) f.paletteOffset = true;
    }
  }
  constexpr uint32_t soundRows = (1u << 17) | (1u << 18) | (1u << 19) | (1u << 20) | (1u << 21) | (1u << 25) | (1u << 26);
  // The rows are those of snd, sndl, sndr, fft, vol, bass and lopass in kBuiltinNames.
  f.sound = (f.builtins & soundRows) != 0;
  return f;
}

// Texts that differ only in their numbers get the same skeleton: x*12+y*7 becomes x*#+y*#. Digits
// inside a name stay, so decay2(x*12) becomes decay2(x*#) and is still told apart from decay3.
std::string skeletonOf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) && (i == 0 || !isIdentChar(text[i - 1]))) {
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
      out += '#';
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Either a change of the picture that no shift in time explains, or a large enough difference from
// the silent frame at the same moment.
bool Measures::reacts() const { return musicShape >= kReactingShape || musicShare >= kReactingShare; }

bool Measures::reactsStrongly() const {
  // A large share alone may come from music that merely moves the bene's clock, so it counts here
  // only when the changes also follow the beat.
  return musicShape >= kStronglyReactingShape || (musicShare >= kStronglyReactingShare && beatLock >= kBeatLocked);
}

bool namesFixedCentre(const std::string& text) {
  // A coordinate measured from 128: the picture's centre only when the picture is 256 wide.
  for (const char* fixed : {"x-128", "y-128", "128-x", "128-y"}) {
    // Goes on one character after each hit, because a hit that fails the whole-word test may be
    // followed by a real one. x-1280 fails on the digit behind it, and a longer name ending in x
    // on the letter before it.
    for (size_t at = text.find(fixed); at != std::string::npos; at = text.find(fixed, at + 1)) {
      const size_t end = at + std::strlen(fixed);
      const bool before = at == 0 || !isIdentChar(text[at - 1]);
      const bool after = end >= text.size() || !isIdentChar(text[end]);
      if (before && after) return true;
    }
  }
  return false;
}

// Works in stages from cheap to costly and returns at the first that turns the bene down; the
// measures of later stages then keep their defaults. A text that does not compile leaves
// `compiles` false and a reason in `error`. It writes the process-wide sound arrays, so two calls
// must not run at once in one process.
Measures measureBene(const std::string& text, const surface::ImageSurface* source, const SoundTrack& music) {
  Measures m;
  {
    render::BeneRenderer renderer;
    language::ParseError error;
    std::string copy = text;
    if (!renderer.loadBene(nullptr, copy, error)) {
      m.error = error.hasMessage() ? std::string(error.message()) : "does not compile";
      return m;
    }
    m.canonical = renderer.beneText();
  }
  {
    // The collection stores the printed text, so it must read back as the same bene: a name
    // first met inside parentheses is declared there, and once printed without them it no
    // longer parses.
    render::BeneRenderer again;
    language::ParseError error;
    std::string copy = m.canonical;
    // Loading is not enough: the text must also print the same again, or the stored text would not
    // be a fixed form of the bene.
    if (!again.loadBene(nullptr, copy, error) || again.beneText() != m.canonical) {
      m.error = "its printed text does not read back";
      return m;
    }
  }
  m.compiles = true;
  m.features = featuresOf(m.canonical);

  // A short run first: most benes that are turned down are dull or flash within the first 16
  // seconds, and the long run costs five times as much.
  {
    RenderRequest screen;
    screen.source = source;
    screen.blockSize = kMeasureBlock;
    screen.frames = kScreenFrames;
    for (int32_t f : kSamples) {
      // Pairs of f and f + 1 for samples 50 to 400, sixteen frames. The loop below steps by two
      // and relies on this pairing.
      if (f + 1 < kScreenFrames) screen.keep.insert(screen.keep.end(), {f, f + 1});
    }
    for (int run = 0; run < 2; ++run) {
      screen.sound = run == 0 ? &music : nullptr;
      std::vector<RgbFrame> frames;
      std::string error;
      if (!renderFrames(text, screen, frames, error)) {
        m.compiles = false;
        m.error = error;
        return m;
      }
      int dullSeen = 0;
      for (size_t k = 0; k + 1 < frames.size(); k += 2) {
        const Dullness d = dullnessOf(frames[k]);
        // The second dull sample decides and its frame is recorded. A single dull moment, such as
        // a fade through black, is let pass.
        if (d != Dullness::None && ++dullSeen == 2) {
          m.dullFrame[run] = screen.keep[k];
          m.dullWhy[run] = d;
        }
        double share = 0, change = 0;
        jumps(frames[k], frames[k + 1], share, change);
        m.worstFlicker = std::max(m.worstFlicker, share);
      }
    }
    // A bene turned down here keeps the flicker that condemned it. For the others it is reset, so
    // that the long run alone sets the value.
    if (m.dull() || m.worstFlicker > kScreenFlicker) return m;
    m.worstFlicker = 0;
  }

  // In full resolution at the sizes a visualiser shows, with the music.
  const bool memoryless = text.find('{') == std::string::npos && text.find("rand") == std::string::npos;
  for (int v = 0; v < 3; ++v) {
    RenderRequest view;
    // Scaled to the size of the view, so that reading the source picture at x and y covers the
    // whole view.
    view.source = pictureAt(source, kViewSizes[v].width, kViewSizes[v].height);
    view.width = kViewSizes[v].width;
    view.height = kViewSizes[v].height;
    view.blockSize = 1;
    view.sound = &music;
    view.keep = kViewFrames;
    if (memoryless) view.keep.insert(view.keep.end(), kLaterViewFrames.begin(), kLaterViewFrames.end());
    // One past the last kept frame: 401 for a bene with a memory and 1501 for the others.
    view.frames = view.keep.back() + 1;
    std::vector<RgbFrame> frames, halved;
    std::string error;
    renderFrames(text, view, frames, error);
    // A bene with a memory grows another picture at another block size: not comparable.
    if (memoryless) {
      view.blockSize = 2;
      renderFrames(text, view, halved, error);
    }
    Measures::View& look = m.views[v];
    // `halved` is empty for a bene with a memory, so nothing is added to its aliasing.
    for (size_t k = 0; k < frames.size() && k < halved.size(); ++k) {
      look.aliasing += aliasingOf(frames[k], halved[k]) / double(frames.size());
    }
    int dullSeen = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
      const Dullness d = dullnessOf(frames[k]);
      if (d != Dullness::None && ++dullSeen == 2 && look.dullFrame < 0) {
        look.dullFrame = view.keep[k];
        look.dullWhy = d;
      }
      addLookOf(frames[k], double(frames.size()), look);
    }
  }

  // Each sample with the next frame (flashes) and the frame five later (motion), and eight
  // seconds of the chorus frame by frame (beat-locked motion).
  RenderRequest request;
  request.source = source;
  request.blockSize = kMeasureBlock;
  request.frames = kMeasureFrames;
  for (int32_t f : kSamples) {
    // Samples 50 frames apart leave f, f + 1 and f + 5 clear of those of the next sample.
    for (int32_t d : {0, 1, 5}) request.keep.push_back(f + d);
  }
  // Begins one frame early, because the change at kBeatFirst is measured against the frame before
  // it.
  for (int32_t f = kBeatFirst - 1; f <= kBeatLast; ++f) request.keep.push_back(f);
  for (int32_t f : kLoud) {
    for (int32_t d = -kMostShift; d <= kMostShift; ++d) request.keep.push_back(f + d);
  }
  // Frame 700, for one, is asked for as a sample, as a beat frame and as a loud frame. The
  // renderer delivers it once, so duplicates must go or every later frame would be found at the
  // wrong position.
  std::sort(request.keep.begin(), request.keep.end());
  request.keep.erase(std::unique(request.keep.begin(), request.keep.end()), request.keep.end());
  // Turns a frame number into its position in a run through the keep list. It does not notice a
  // number that was not kept, and would return the next larger one.
  auto at = [&](const std::vector<RgbFrame>& run, int32_t frame) -> const RgbFrame& {
    return run[size_t(std::lower_bound(request.keep.begin(), request.keep.end(), frame) - request.keep.begin())];
  };
  std::vector<RgbFrame> runs[2];
  std::string error;
  // Run 0 hears the music and run 1 silence; everything below relies on this order.
  request.sound = &music;
  if (!renderFrames(text, request, runs[0], error)) {
    m.compiles = false;
    m.error = error;
    return m;
  }
  request.sound = nullptr;
  renderFrames(text, request, runs[1], error);

  double flickerSum = 0, earlySpeed = 0, lateSpeed = 0;
  int flickerCount = 0, earlyCount = 0, lateCount = 0;
  for (int run = 0; run < 2; ++run) {
    int early = 0, late = 0, dullSeen = 0;
    for (int32_t f : kSamples) {
      const RgbFrame& frame = at(runs[run], f);
      // Dull for more than a second: two sampled frames.
      if (m.dullFrame[run] < 0) {
        // Looked at only until the first dull stretch has been recorded, since dullFrame is
        // negative until then.
        Dullness d = dullnessOf(frame);
        if (d != Dullness::None && ++dullSeen == 2) {
          m.dullFrame[run] = f;
          m.dullWhy[run] = d;
        }
      }
      double share = 0, change = 0;
      jumps(frame, at(runs[run], f + 1), share, change);
      flickerSum += share;
      ++flickerCount;
      m.worstFlicker = std::max(m.worstFlicker, share);
      // Over five frames, a fifth of a second, so that slow drifts show as well. The low threshold
      // of 12 counts faint changes too.
      const double motion = changedShare(frame, at(runs[run], f + 5), 12);
      if (f <= kEarlyEnd) {
        m.earlyMotion[run] += motion;
        ++early;
        // Speed is taken from the silent run alone, so that louder passages of the music do not
        // pass for a bene that speeds up by itself.
        if (run == 1) earlySpeed += change, ++earlyCount;
      }
      if (f >= kLateStart) {
        m.lateMotion[run] += motion;
        ++late;
        if (run == 1) lateSpeed += change, ++lateCount;
      }
    }
    m.earlyMotion[run] /= std::max(early, 1);
    m.lateMotion[run] /= std::max(late, 1);
  }
  // The mean over both runs, eighty pairs of frames.
  m.flicker = flickerSum / std::max(flickerCount, 1);
  // How many times faster the picture changes late than early. The early value is raised to at
  // least 1, so a nearly still start does not blow up the ratio: early 0.2 and late 3 give 3, not
  // 15.
  m.speedUp = (lateSpeed / std::max(lateCount, 1)) / std::max(1.0, earlySpeed / std::max(earlyCount, 1));

  auto meanOver = [&](const std::vector<int32_t>& frames, auto&& value) {
    double sum = 0;
    for (int32_t f : frames) sum += value(f);
    return sum / double(frames.size());
  };
  // The same moment with music and in silence; whatever differs was caused by the sound.
  m.reactLoud = meanOver(kLoud, [&](int32_t f) { return changedShare(at(runs[0], f), at(runs[1], f), 24); });
  m.reactQuiet = meanOver(kQuiet, [&](int32_t f) { return changedShare(at(runs[0], f), at(runs[1], f), 24); });
  auto activity = [&](int run, const std::vector<int32_t>& frames) {
    return meanOver(frames, [&](int32_t f) { return changedShare(at(runs[run], f), at(runs[run], f + 1), 24); });
  };
  // What the loud passages add to the movement, less what the same frames add in silence. With 0.5
  // loud and 0.2 quiet under music, and 0.3 and 0.25 without, the gain is 0.3 - 0.05 = 0.25, so
  // changes that come with time alone cancel out.
  m.activityGain = (activity(0, kLoud) - activity(0, kQuiet)) - (activity(1, kLoud) - activity(1, kQuiet));
  m.musicShare =
      meanOver(kLoud, [&](int32_t f) { return changedShare(at(runs[0], f), at(runs[1], f), kVisibleChange); });
  // Against the silent frame nearest in look within half a second: music that only moves the
  // picture's clock (t plus the volume) changes the timing, not the picture's shape.
  m.musicShape = meanOver(kLoud, [&](int32_t f) {
    // Starts at the largest possible share and takes the best match of the 25 shifts. A bene whose
    // music merely sets its clock three frames ahead finds its twin at d = 3 and gets nearly 0.
    double least = 1;
    for (int32_t d = -kMostShift; d <= kMostShift; ++d) {
      least = std::min(least, changedShare(at(runs[0], f), at(runs[1], f + d), kVisibleChange));
    }
    return least;
  });
  {
    std::vector<double> change, beat;
    for (int32_t f = kBeatFirst; f <= kBeatLast; ++f) {
      double share = 0, meanChange = 0;
      jumps(at(runs[0], f - 1), at(runs[0], f), share, meanChange);
      change.push_back(meanChange);
      // The size of the step in the bass, up or down, because the other series also has no sign.
      // Both series must have one entry per frame for the correlation.
      beat.push_back(std::abs(music.bass(f) - music.bass(f - 1)));
    }
    m.beatLock = correlation(change, beat);
  }

  // Averages over the forty samples of the run with music.
  double rgbSum[3] = {0, 0, 0};
  for (int32_t f : kSamples) {
    const RgbFrame& frame = at(runs[0], f);
    const size_t pixels = size_t(frame.width) * frame.height;
    double across = 0, luma = 0, chroma = 0;
    for (int32_t y = 0; y < frame.height; ++y) {
      for (int32_t x = 0; x < frame.width; ++x) {
        const int l = frame.luma(x, y);
        luma += l;
        if (x + 1 < frame.width) across += std::abs(l - frame.luma(x + 1, y));
        if (y + 1 < frame.height) across += std::abs(l - frame.luma(x, y + 1));
        const uint8_t* p = &frame.rgb[(size_t(y) * frame.width + x) * 3];
        chroma += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
        for (int c = 0; c < 3; ++c) rgbSum[c] += p[c];
      }
    }
    m.roughness += across / (2.0 * double(pixels) * 255.0) / double(kSamples.size());
    m.meanLuma += luma / double(pixels) / double(kSamples.size());
    m.colourfulness += chroma / double(pixels) / double(kSamples.size());
  }
  // Frames of one run share a size, so the first stands for all.
  const double allPixels = double(kSamples.size()) * double(runs[0][0].width) * double(runs[0][0].height);
  for (int c = 0; c < 3; ++c) m.meanRgb[c] = rgbSum[c] / allPixels;
  for (int run = 0; run < 2; ++run) {
    // The four frames with music first and then the four silent ones, 8 × 432 = 3456 colour bytes.
    // The distances compare byte by byte, so this order has to be the same for every bene.
    for (int32_t f : kThumbFrames) thumbnailOf(at(runs[run], f), m.thumbnail, m.shape);
  }

  // The same frame, 100, with the pointer near the upper left and then at the lower right. Both
  // hear the same music, so the pointer is what makes the difference.
  if (m.features.mouse) {
    RenderRequest pointer;
    pointer.source = source;
    pointer.blockSize = kMeasureBlock;
    pointer.frames = kMouseFrames;
    pointer.sound = &music;
    pointer.keep = {kMouseFrames - 1};
    std::vector<RgbFrame> a, b;
    pointer.mouseX = 48;
    pointer.mouseY = 64;
    renderFrames(text, pointer, a, error);
    pointer.mouseX = 200;
    pointer.mouseY = 180;
    renderFrames(text, pointer, b, error);
    // Either run may have failed and left nothing, and then the response keeps its default.
    if (!a.empty() && !b.empty()) m.mouseResponse = changedShare(a.back(), b.back(), 24);
  }
  return m;
}

// Compares a run with the song and a silent one, frame by frame. No keep list is set, so all
// frames of both runs are held in memory at once and `frames` decides how much that takes.
SongResponse songResponse(const std::string& text, const surface::ImageSurface* source, const SoundTrack& song,
                          int32_t frames) {
  SongResponse response;
  frames = std::min(frames, song.frames());
  // Fewer than three frames give fewer than two changes, too few for a correlation, so the default
  // response is returned.
  if (frames < 3) return response;
  RenderRequest request;
  request.source = source;
  request.frames = frames;
  std::vector<RgbFrame> runs[2];
  std::string error;
  request.sound = &song;
  if (!renderFrames(text, request, runs[0], error)) return response;
  request.sound = nullptr;
  renderFrames(text, request, runs[1], error);
  std::vector<double> change, beat;
  double heard = 0;
  for (int32_t f = 1; f < frames; ++f) {
    double share = 0, meanChange = 0;
    jumps(runs[0][size_t(f - 1)], runs[0][size_t(f)], share, meanChange);
    response.worstFlash = std::max(response.worstFlash, share);
    change.push_back(meanChange);
    beat.push_back(std::abs(song.bass(f) - song.bass(f - 1)));
    // Frames without bass are left out of the share, so silent passages do not dilute the answer
    // to the song.
    if (song.bass(f) > 0) {
      response.musicShare += changedShare(runs[0][size_t(f)], runs[1][size_t(f)], kVisibleChange);
      heard += 1;
    }
  }
  // At least 1, so that a song without any bass gives 0 and not a division by zero.
  response.musicShare /= std::max(1.0, heard);
  response.beatLock = correlation(change, beat);
  return response;
}

// Calls work(i) for each i below `count` and returns the results in order of i, whatever number of
// processes did them. With several jobs, what `work` changes in memory stays in the child; its
// returned string alone comes back. If a process fails, the whole program ends.
std::vector<std::string> inProcesses(size_t count, int jobs, const std::function<std::string(size_t)>& work) {
  // No more jobs than items and at least one, so an empty count takes the simple path below and
  // returns an empty list.
  jobs = std::max(1, std::min<int>(jobs, int(count)));
  std::vector<std::string> out(count);
  if (jobs <= 1) {
    codegen::setProcessorCountForTesting(1);
    for (size_t i = 0; i < count; ++i) out[i] = work(i);
    return out;
  }
  // Each job is a process of its own (the sound arrays are one per process), rendering on one
  // thread; it writes its share to a file read back here in order.
  std::vector<std::string> paths;
  std::vector<pid_t> children;
  for (int job = 0; job < jobs; ++job) {
    char path[] = "/tmp/collection_tool_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
      std::perror("collection_tool: mkstemp");
      std::exit(2);
    }
    // The file now exists under a name of its own, and that name is all the child needs to write
    // it.
    close(fd);
    paths.push_back(path);
    // Empties the output buffers before forking; otherwise the child would inherit unwritten text
    // and it could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
      std::perror("collection_tool: fork");
      std::exit(2);
    }
    if (child == 0) {
      codegen::setProcessorCountForTesting(1);
      Writer w;
      // The items are dealt out in turn: of seven items and three jobs, job 0 does 0, 3 and 6, job
      // 1 does 1 and 4, job 2 does 2 and 5. The loop that reads them back must take the same
      // steps.
      for (size_t i = size_t(job); i < count; i += size_t(jobs)) w.put(work(i));
      // _exit leaves without running the exit handlers inherited from the parent. Code 3 reports
      // that the file could not be written.
      _exit(writeWholeFile(paths.back(), w.bytes) ? 0 : 3);
    }
    children.push_back(child);
  }
  bool ok = true;
  for (pid_t child : children) {
    int status = 0;
    // Waits for each child even after one has failed, so that none is left running or unreaped.
    waitpid(child, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  for (int job = 0; job < jobs && ok; ++job) {
    std::string bytes;
    ok = readWholeFile(paths[size_t(job)], bytes);
    Reader r(bytes);
    for (size_t i = size_t(job); i < count && ok; i += size_t(jobs)) ok = r.get(out[i]);
    // Leftover bytes mean that the dealing and the reading disagree.
    ok = ok && r.done();
  }
  // Done before the result is judged, so the files go away after a failure as well.
  for (const std::string& path : paths) std::remove(path.c_str());
  if (!ok) {
    std::fprintf(stderr, "collection_tool: a worker process failed\n");
    std::exit(2);
  }
  return out;
}

// Returns one Measures per text, in the same order. Fresh results and cached ones both pass
// through the same bytes, so they cannot differ by where they came from.
std::vector<Measures> measureAll(const std::vector<std::string>& texts, const surface::ImageSurface* source,
                                 const SoundTrack& music, int jobs, MeasureCache* cache) {
  // Only the texts not measured before are rendered; the cache holds exactly what measuring
  // would give, so it changes nothing but the time.
  std::vector<size_t> missing;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!cache || !cache->entries.contains(texts[i])) missing.push_back(i);
  }
  std::vector<std::string> fresh = inProcesses(missing.size(), jobs, [&](size_t k) {
    Writer w;
    serialise(measureBene(texts[missing[k]], source, music), w);
    return w.bytes;
  });
  // From the index of a text to its new result. The pointers lead into `fresh`, which must not
  // change its size while they are used.
  std::map<size_t, std::string*> freshOf;
  for (size_t k = 0; k < missing.size(); ++k) freshOf[missing[k]] = &fresh[k];
  if (cache) {
    for (size_t k = 0; k < missing.size(); ++k) {
      cache->entries[texts[missing[k]]] = fresh[k];
      Writer w;
      // Text and result as two strings with their lengths, the record that MeasureCache::load
      // reads.
      w.put(texts[missing[k]]);
      w.put(fresh[k]);
      cache->unsaved += w.bytes;
    }
  }
  std::vector<Measures> out(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    auto f = freshOf.find(i);
    // Without a cache every text was listed as missing and is found in freshOf, so `cache` is
    // followed only when there is one.
    Reader r(f != freshOf.end() ? *f->second : cache->entries.at(texts[i]));
    if (!deserialise(r, out[i])) {
      std::fprintf(stderr, "collection_tool: measures of '%s' did not come back\n", texts[i].c_str());
      std::exit(2);
    }
  }
  return out;
}

bool MeasureCache::load(const std::string& path) {
  std::string bytes;
  if (!readWholeFile(path, bytes)) return true;  // no cache yet
  Reader r(bytes);
  while (!r.done()) {
    std::string text, blob;
    // A record that breaks off makes the load fail; the entries read before it stay in the map.
    if (!r.get(text) || !r.get(blob)) return false;
    // save appends, so a text can occur more than once in the file, and its last record wins.
    entries[text] = blob;
  }
  return true;
}

// Appends what measureAll has added since the last save instead of writing the whole map again.
// Without new results the file is not touched.
bool MeasureCache::save(const std::string& path) {
  if (unsaved.empty()) return true;
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (!file) return false;
  const bool ok = std::fwrite(unsaved.data(), 1, unsaved.size(), file) == unsaved.size();
  // Closing writes out the last buffered bytes and can fail, for instance on a full disk, so its
  // result counts as well.
  const bool closed = std::fclose(file) == 0;
  unsaved.clear();
  return ok && closed;
}

// Mean difference per colour byte, from 0 to 255. Thumbnails that cannot be compared, such as
// those of a bene turned down early, count as the farthest apart.
double thumbnailDistance(const Measures& a, const Measures& b) {
  if (a.thumbnail.size() != b.thumbnail.size() || a.thumbnail.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.thumbnail.size(); ++i) sum += std::abs(int(a.thumbnail[i]) - int(b.thumbnail[i]));
  return sum / double(a.thumbnail.size());
}

double shapeDistance(const Measures& a, const Measures& b) {
  // Shapes have mean 0 and spread 1 or are all zeros, so their mean difference does not exceed 2
  // beyond rounding; 2 therefore stands for shapes that cannot be compared.
  if (a.shape.size() != b.shape.size() || a.shape.empty()) return 2;
  double sum = 0;
  for (size_t i = 0; i < a.shape.size(); ++i) sum += std::abs(a.shape[i] - b.shape[i]);
  return sum / double(a.shape.size());
}

// Paints a landscape by formula, so that benes reading the source have a picture with several
// hues, smooth slopes and hard edges, and the same one each time.
bool makeStandInPicture(surface::ImageSurface& surface) {
  std::optional<media::PackedBitmap> bitmap = media::PackedBitmap::create(256, 256, 24, 0);
  if (!bitmap) return false;
  std::span<uint8_t> pixels = bitmap->pixels();
  const int32_t stride = bitmap->stride();
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      double r, g, b;
      // The skyline lies between 150 - 27 and 150 + 27, so it stays above the water line at 190.
      double hill = 150 + 18 * std::sin(x * 0.045) + 9 * std::sin(x * 0.13 + 1.0);
      if (y < hill) {
        // Dusk sky: violet above, orange at the horizon, a sun low on the right.
        double k = y / hill;
        // k runs from 0 at the top to just under 1 at the skyline and blends each channel on its
        // way.
        r = 60 + 190 * k;
        g = 30 + 110 * k * k;
        b = 120 - 40 * k;
        double d = std::hypot(x - 170.0, y - 120.0);
        // A disc of radius 18 for the sun and a paler glow out to 40, held to 255.
        if (d < 18) r = 255, g = 240, b = 190;
        else if (d < 40) r = std::min(255.0, r + 60), g = std::min(255.0, g + 50);
      } else if (y < 190) {
        r = 70, g = 60 + 0.3 * (y - hill), b = 110;
      } else if (y < 215) {
        // Water with the sun's reflection.
        double glint = std::abs(x - 170) < 20 && (y + x / 7) % 5 < 2 ? 120 : 0;
        r = 40 + glint, g = 70 + glint, b = 110 + glint / 2;
      } else {
        // A pattern that repeats every eleven steps, 0 to 60, roughens the green like blades of
        // grass.
        double blade = ((x * 7 + y * 3) % 11) * 6;
        r = 30 + blade / 2, g = 90 + blade, b = 30;
      }
      // A dark tree on the left.
      if ((std::abs(x - 40) < 4 && y > 80) || std::hypot(x - 40.0, y - 70.0) < 30) r = g = b = 12;
      // The rows of the bitmap are stored from the bottom up, so row 0 of the drawing is the last
      // in memory. The stride is used instead of 768 as a row may be padded, and the bytes of a
      // pixel are blue, green, red.
      uint8_t* p = &pixels[size_t(255 - y) * stride + size_t(x) * 3];
      p[0] = uint8_t(std::clamp(b, 0.0, 255.0));
      p[1] = uint8_t(std::clamp(g, 0.0, 255.0));
      p[2] = uint8_t(std::clamp(r, 0.0, 255.0));
    }
  }
  return media::surfaceFromBitmap(surface, *bitmap);
}

bool loadSourcePicture(const std::string& path, surface::ImageSurface& surface) {
  return media::loadSourceFile(surface, path, 256);
}

}  // namespace zarno::collection
