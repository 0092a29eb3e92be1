#include "bene_measures.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "language/parse_error.h"
#include "media/bitmap_reader.h"
#include "media/source_picture.h"
#include "render/bene_renderer.h"
#include "signals/sound_arrays.h"
#include "signals/test_sound.h"

namespace zarno::collection {

namespace {

constexpr std::array<const char*, kBuiltinCount> kBuiltinNames = {
    "sin",  "cos", "tan",  "asin", "acos",  "atan", "dsin", "decay", "decay2", "decay3",
    "abs",  "exp", "rand", "peg",  "theta", "rad",  "sqrt", "snd",   "sndl",   "sndr",
    "fft",  "vol", "saw",  "tri",  "pal",   "bass", "lopass", "xrot", "yrot"};

constexpr std::array<const char*, 15> kPredefined = {"x", "y", "t", "xm", "ym", "X", "Y", "T",
                                                     "r", "g", "b", "h", "s", "l", "p"};

// The frames the measures look at: late enough for feedback benes to have built up a picture.
constexpr std::array<int, 3> kSampled = {12, 22, 32};
constexpr int kFrames = 40;
constexpr int kThumb = 12;

// The recording frame rate the test sound is timed for.
constexpr int kSoundFps = 10;

void setSilence() {
  static const uint8_t zeros[2][signals::kHostSamples] = {};
  signals::copySoundData(signals::soundArrays(), {zeros, zeros, 2}, true, true);
}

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

double jumpShare(const RgbFrame& a, const RgbFrame& b) {
  size_t jumps = 0;
  for (int32_t y = 0; y < a.height; ++y) {
    for (int32_t x = 0; x < a.width; ++x) {
      if (std::abs(a.luma(x, y) - b.luma(x, y)) > 64) ++jumps;
    }
  }
  return double(jumps) / double(std::max<size_t>(1, size_t(a.width) * a.height));
}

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
  for (double v : luma) shape.push_back(float(spread > 1 ? (v - mean) / spread : 0));
}

bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

}  // namespace

int RgbFrame::luma(int32_t x, int32_t y) const {
  const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
  return (p[0] * 2 + p[1] * 5 + p[2]) / 8;
}

const char* builtinName(int row) { return kBuiltinNames[size_t(row)]; }

bool renderFrames(const std::string& text, const RenderRequest& request, std::vector<RgbFrame>& frames,
                  std::string& error) {
  render::BeneRenderer renderer;
  language::ParseError parseError;
  std::string copy = text;
  if (!renderer.loadBene(nullptr, copy, parseError)) {
    error = parseError.hasMessage() ? std::string(parseError.message()) : "does not compile";
    return false;
  }
  if (!renderer.initRenderer(request.size, request.size, request.blockSize, 256, request.source)) {
    error = "cannot set up the renderer";
    return false;
  }
  signals::TestSound sound;
  frames.clear();
  for (int32_t frame = 0; frame < request.frames; ++frame) {
    if (request.sound == Sound::TestSound) {
      sound.generate(frame, kSoundFps);
      signals::copySoundData(signals::soundArrays(), sound.host(), true, true);
    } else {
      setSilence();
    }
    renderer.renderBene(request.mouseX, request.mouseY, false);
    frames.push_back(toRgb(renderer.currentSurface()));
  }
  return true;
}

Features featuresOf(const std::string& text) {
  Features f;
  size_t statementStart = 0;
  while (statementStart <= text.size()) {
    size_t end = text.find(';', statementStart);
    if (end == std::string::npos) end = text.size();
    std::string statement = text.substr(statementStart, end - statementStart);
    size_t lead = statement.find_first_not_of(' ');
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
    if (!known) f.variables = true;
  }
  // pal with a second argument: find each "pal(" and look for a comma at its own depth.
  for (size_t at = text.find("pal("); at != std::string::npos; at = text.find("pal(", at + 1)) {
    if (at > 0 && isIdentChar(text[at - 1])) continue;
    int depth = 0;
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
  f.sound = (f.builtins & soundRows) != 0;
  return f;
}

bool Measures::moves() const { return motion >= 0.02 || soundResponse >= 0.02 || mouseResponse >= 0.02; }

Measures measureBene(const std::string& text, const surface::ImageSurface* source, int32_t blockSize) {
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
    if (!again.loadBene(nullptr, copy, error) || again.beneText() != m.canonical) {
      m.error = "its printed text does not read back";
      return m;
    }
  }
  m.compiles = true;
  m.features = featuresOf(m.canonical);

  RenderRequest request;
  request.source = source;
  request.blockSize = blockSize;
  request.frames = kFrames;
  std::vector<RgbFrame> silent, sounding, mouseA, mouseB;
  std::string error;
  request.sound = Sound::TestSound;
  if (!renderFrames(text, request, sounding, error)) {
    m.compiles = false;
    m.error = error;
    return m;
  }
  request.sound = Sound::Silence;
  renderFrames(text, request, silent, error);
  if (m.features.mouse) {
    request.frames = kSampled[1] + 1;
    request.mouseX = 48;
    request.mouseY = 64;
    renderFrames(text, request, mouseA, error);
    request.mouseX = 200;
    request.mouseY = 180;
    renderFrames(text, request, mouseB, error);
  }

  m.minDistinctColours = 1 << 30;
  m.minLumaSpread = 1e9;
  double rgbSum[3] = {0, 0, 0};
  double colourVar = 0;
  for (int f : kSampled) {
    const RgbFrame& frame = sounding[size_t(f)];
    std::unordered_set<uint32_t> colours;
    std::vector<uint32_t> histogram(1 << 15, 0);
    double lumaSum = 0, lumaSq = 0, rough = 0, across = 0, down = 0;
    const size_t pixels = size_t(frame.width) * frame.height;
    double frameRgb[3] = {0, 0, 0};
    for (int32_t y = 0; y < frame.height; ++y) {
      for (int32_t x = 0; x < frame.width; ++x) {
        const uint8_t* p = &frame.rgb[(size_t(y) * frame.width + x) * 3];
        colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        histogram[(p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3)]++;
        int l = frame.luma(x, y);
        lumaSum += l;
        lumaSq += double(l) * l;
        if (x + 1 < frame.width) across += std::abs(l - frame.luma(x + 1, y));
        if (y + 1 < frame.height) down += std::abs(l - frame.luma(x, y + 1));
        for (int c = 0; c < 3; ++c) frameRgb[c] += p[c];
      }
    }
    double entropy = 0;
    for (uint32_t count : histogram) {
      if (count == 0) continue;
      double q = double(count) / double(pixels);
      entropy -= q * std::log2(q);
    }
    m.entropy += entropy / kSampled.size();
    m.minDistinctColours = std::min<int>(m.minDistinctColours, int(colours.size()));
    double mean = lumaSum / pixels;
    m.minLumaSpread = std::min(m.minLumaSpread, std::sqrt(std::max(0.0, lumaSq / pixels - mean * mean)));
    rough = across + down;
    m.roughness += rough / (2.0 * pixels * 255.0) / kSampled.size();
    m.flatness += (std::max(across, down) > 0 ? std::min(across, down) / std::max(across, down) : 0) / kSampled.size();
    m.meanLuma += mean / kSampled.size();
    for (int c = 0; c < 3; ++c) frameRgb[c] /= double(pixels);
    for (int c = 0; c < 3; ++c) rgbSum[c] += frameRgb[c] / kSampled.size();
    // Colourfulness: mean distance of a pixel's colour from its own grey.
    double chroma = 0;
    for (size_t i = 0; i < pixels; i += 7) {
      const uint8_t* p = &frame.rgb[i * 3];
      int mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
      chroma += mx - mn;
    }
    colourVar += chroma / (double(pixels) / 7.0) / kSampled.size();
    m.motion += changedShare(silent[size_t(f)], silent[size_t(f) + 5], 12) / kSampled.size();
    m.flicker += jumpShare(sounding[size_t(f)], sounding[size_t(f) + 1]) / kSampled.size();
    m.soundResponse += changedShare(silent[size_t(f)], sounding[size_t(f)], 24) / kSampled.size();
  }
  for (int c = 0; c < 3; ++c) m.meanRgb[c] = rgbSum[c];
  m.colourfulness = colourVar;
  if (m.features.mouse) m.mouseResponse = changedShare(mouseA.back(), mouseB.back(), 24);
  thumbnailOf(sounding[size_t(kSampled[0])], m.thumbnail, m.shape);
  thumbnailOf(sounding[size_t(kSampled[2])], m.thumbnail, m.shape);
  return m;
}

double thumbnailDistance(const Measures& a, const Measures& b) {
  if (a.thumbnail.size() != b.thumbnail.size() || a.thumbnail.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.thumbnail.size(); ++i) sum += std::abs(int(a.thumbnail[i]) - int(b.thumbnail[i]));
  return sum / double(a.thumbnail.size());
}

double shapeDistance(const Measures& a, const Measures& b) {
  if (a.shape.size() != b.shape.size() || a.shape.empty()) return 2;
  double sum = 0;
  for (size_t i = 0; i < a.shape.size(); ++i) sum += std::abs(a.shape[i] - b.shape[i]);
  return sum / double(a.shape.size());
}

bool makeStandInPicture(surface::ImageSurface& surface) {
  std::optional<media::PackedBitmap> bitmap = media::PackedBitmap::create(256, 256, 24, 0);
  if (!bitmap) return false;
  std::span<uint8_t> pixels = bitmap->pixels();
  const int32_t stride = bitmap->stride();
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      double r, g, b;
      double hill = 150 + 18 * std::sin(x * 0.045) + 9 * std::sin(x * 0.13 + 1.0);
      if (y < hill) {
        // Dusk sky: violet above, orange at the horizon, a sun low on the right.
        double k = y / hill;
        r = 60 + 190 * k;
        g = 30 + 110 * k * k;
        b = 120 - 40 * k;
        double d = std::hypot(x - 170.0, y - 120.0);
        if (d < 18) r = 255, g = 240, b = 190;
        else if (d < 40) r = std::min(255.0, r + 60), g = std::min(255.0, g + 50);
      } else if (y < 190) {
        r = 70, g = 60 + 0.3 * (y - hill), b = 110;
      } else if (y < 215) {
        // Water with the sun's reflection.
        double glint = std::abs(x - 170) < 20 && (y + x / 7) % 5 < 2 ? 120 : 0;
        r = 40 + glint, g = 70 + glint, b = 110 + glint / 2;
      } else {
        double blade = ((x * 7 + y * 3) % 11) * 6;
        r = 30 + blade / 2, g = 90 + blade, b = 30;
      }
      // A dark tree on the left.
      if ((std::abs(x - 40) < 4 && y > 80) || std::hypot(x - 40.0, y - 70.0) < 30) r = g = b = 12;
      uint8_t* p = &pixels[size_t(255 - y) * stride + size_t(x) * 3];
      p[0] = uint8_t(std::clamp(b, 0.0, 255.0));
      p[1] = uint8_t(std::clamp(g, 0.0, 255.0));
      p[2] = uint8_t(std::clamp(r, 0.0, 255.0));
    }
  }
  return media::surfaceFromBitmap(surface, *bitmap);
}

bool loadSourcePicture(const std::string& path, surface::ImageSurface& surface) {
  std::optional<media::PackedBitmap> bitmap = media::readBitmapFile(path);
  return bitmap && media::surfaceFromBitmap(surface, *bitmap, 256, 256);
}

}  // namespace zarno::collection
