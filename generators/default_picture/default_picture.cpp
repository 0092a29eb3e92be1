// default_picture: renders the default source picture, an evening lake among hills, and writes it
// as a 256 x 256 baseline JPEG.
//
// Benes read the picture's palette indices as grey levels (the colour table is sorted by brightness),
// so the scene spans the whole range from the black tree to the white sun smoothly and has structure
// at several scales: the sky gradient and the land, hills and clouds, the glitter on the water,
// grass and flowers.
//
// To regenerate resources/default_picture.jpg, from the repository root:
//
//   g++ -std=c++20 -O2 -o /tmp/default_picture generators/default_picture/default_picture.cpp -ljpeg
//   /tmp/default_picture resources/default_picture.jpg
//
// Only integer hashing feeds the noise, so the picture is the same on every machine up to the
// last-bit rounding of the floating-point functions.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kSize = 256;
constexpr int kSupersample = 4;  // per axis
constexpr int kQuality = 92;

struct Colour {
  double r, g, b;
};

Colour operator+(Colour a, Colour b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Colour operator*(Colour a, double k) { return {a.r * k, a.g * k, a.b * k}; }
Colour mix(Colour a, Colour b, double t) { return a * (1 - t) + b * t; }

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double smoothstep(double edge0, double edge1, double v) {
  const double t = clamp01((v - edge0) / (edge1 - edge0));
  return t * t * (3 - 2 * t);
}

uint32_t hash(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = seed * 0x9E3779B9u ^ static_cast<uint32_t>(x) * 0x85EBCA6Bu ^ static_cast<uint32_t>(y) * 0xC2B2AE35u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

double unit(uint32_t h) { return (h & 0xFFFFFF) / double(0xFFFFFF); }

// Value noise in 0..1 with smooth interpolation between lattice points.
double noise(double x, double y, uint32_t seed) {
  const double fx = std::floor(x), fy = std::floor(y);
  const auto ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
  const double tx = x - fx, ty = y - fy;
  const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const double a = unit(hash(ix, iy, seed)), b = unit(hash(ix + 1, iy, seed));
  const double c = unit(hash(ix, iy + 1, seed)), d = unit(hash(ix + 1, iy + 1, seed));
  return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}

// Fractal sum of `octaves` noise layers, each twice as fine and half as strong; 0..1.
double fbm(double x, double y, uint32_t seed, int octaves = 5) {
  double sum = 0, amplitude = 0.5, total = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amplitude * noise(x, y, seed + 17 * i);
    total += amplitude;
    x = x * 2.03 + 11.7;
    y = y * 2.03 + 3.1;
    amplitude *= 0.5;
  }
  return sum / total;
}

// The scene, y growing downwards.
constexpr double kSunX = 170, kSunY = 112, kSunRadius = 15;
constexpr double kWaterLine = 166;

double farRidge(double x) { return 118 + 40 * (fbm(x / 70, 0.5, 1) - 0.5) + 10 * std::sin(x / 37); }
double nearRidge(double x) { return 146 + 34 * (fbm(x / 45, 4.5, 2) - 0.5) - 12 * std::exp(-std::pow((x - 60) / 40, 2)); }
double shore(double x) { return 196 + 14 * (fbm(x / 35, 9.5, 3) - 0.5) + 0.06 * (x - 128); }

Colour skyColour(double x, double y) {
  const Colour zenith{22, 30, 84}, middle{120, 104, 176}, low{248, 156, 100}, horizon{255, 214, 150};
  const double t = clamp01(y / kWaterLine);
  Colour sky = t < 0.45 ? mix(zenith, middle, smoothstep(0, 0.45, t))
               : t < 0.8 ? mix(middle, low, smoothstep(0.45, 0.8, t))
                         : mix(low, horizon, smoothstep(0.8, 1, t));
  // Glow around the sun, wide and faint, then tight and bright.
  const double d = std::hypot(x - kSunX, (y - kSunY) * 1.2);
  sky = sky + Colour{255, 160, 80} * (0.6 * std::exp(-d / 55)) + Colour{255, 220, 160} * (0.4 * std::exp(-d / 9));
  // Streaks of cloud, lit warm on the sun's side and violet away from it.
  const double density = smoothstep(0.5, 0.72, fbm(x / 55, y / 14, 4)) * smoothstep(20, 60, y) * (1 - smoothstep(95, 130, y));
  if (density > 0) {
    const double light = std::exp(-std::abs(x - kSunX) / 70) * (0.6 + 0.6 * fbm(x / 9, y / 5, 5, 3));
    const Colour cloud = mix(Colour{70, 48, 96}, Colour{255, 168, 118}, clamp01(light));
    sky = mix(sky, cloud, density * 0.9);
  }
  // A few faint stars where the sky is darkest.
  const int32_t cx = static_cast<int32_t>(std::floor(x / 6)), cy = static_cast<int32_t>(std::floor(y / 6));
  const uint32_t h = hash(cx, cy, 6);
  if (y < 60 && (h & 63) < 4) {
    const double sx = cx * 6 + 1 + unit(h >> 8) * 4, sy = cy * 6 + 1 + unit(h >> 16) * 4;
    const double twinkle = std::exp(-std::pow(std::hypot(x - sx, y - sy) / 0.7, 2));
    sky = sky + Colour{210, 215, 255} * (twinkle * (1 - y / 60) * (0.4 + 0.6 * unit(h >> 4)));
  }
  const double sun = 1 - smoothstep(kSunRadius - 1, kSunRadius + 0.5, std::hypot(x - kSunX, y - kSunY));
  return mix(sky, Colour{255, 250, 226}, sun);
}

// Everything above the water line: sky, far mountains in the haze, wooded near hills.
Colour upperScene(double x, double y) {
  const double far = farRidge(x);
  if (y < far) return skyColour(x, y);
  if (y < nearRidge(x)) {
    // Ridged noise makes gullies; their faces turned to the sun are lit, the others in shadow.
    auto rock = [](double u, double v) { return 1 - std::abs(2 * fbm(u / 16, v / 9, 7, 4) - 1); };
    const double facing = (rock(x + 1, y) - rock(x - 1, y)) * std::tanh((kSunX - x) / 25) * 6;
    const double lit = clamp01(0.55 + facing - 0.3 * clamp01((y - far) / 30));
    Colour stone = mix(Colour{52, 50, 100}, Colour{156, 104, 124}, lit) * (0.9 + 0.2 * rock(x * 2, y * 2));
    // The haze thickens towards the foot of the mountains.
    const Colour haze = mix(Colour{118, 92, 140}, Colour{236, 150, 110}, std::exp(-std::abs(x - kSunX) / 50));
    return mix(stone, haze, 0.3 + 0.4 * clamp01((y - far) / 45));
  }
  const double depth = clamp01((y - nearRidge(x)) / 30);
  const double trees = fbm(x / 3.5, y / 2.5, 8, 3);
  Colour wood = mix(Colour{60, 100, 70}, Colour{32, 60, 48}, depth) * (0.75 + 0.5 * trees);
  // The rim of the hills catches the evening light.
  const double rim = std::exp(-(y - nearRidge(x)) / 2.5) * std::exp(-std::abs(x - kSunX) / 90);
  return wood + Colour{230, 140, 70} * (0.5 * rim);
}

Colour waterColour(double x, double y) {
  const double below = y - kWaterLine;
  const double ripple = 1.8 * std::sin(y * 1.3 + 6 * fbm(x / 20, y / 3, 9, 3)) * clamp01(below / 12);
  Colour reflected = upperScene(x + ripple, kWaterLine - below * 1.1 - 1) * 0.8 + Colour{10, 20, 40};
  // The glitter path under the sun widens towards the viewer.
  const double width = 6 + below * 0.7;
  const double path = std::exp(-std::pow((x - kSunX) / width, 2));
  const double sparkle = smoothstep(0.55, 0.8, fbm(x / 3, y / 0.9, 10, 2));
  reflected = reflected + Colour{255, 210, 150} * (path * (0.25 + 0.9 * sparkle));
  // Dark bands between the ripples.
  const double band = 0.9 + 0.1 * std::sin(y * 2.1 + 4 * noise(x / 15, y / 2, 11));
  return reflected * band;
}

struct Flower {
  bool present;
  Colour colour;
  double x, y, radius;
};

Flower flowerIn(int32_t cx, int32_t cy) {
  static const Colour kPetals[] = {{236, 40, 48}, {250, 214, 60}, {245, 245, 250}, {160, 90, 220}, {250, 130, 40}};
  const uint32_t h = hash(cx, cy, 12);
  if ((h & 7) >= 3) return {false, {}, 0, 0, 0};
  return {true, kPetals[(h >> 3) % 5], cx * 7 + 1.5 + unit(h >> 6) * 4, cy * 7 + 1.5 + unit(h >> 14) * 4, 0.9 + 0.9 * unit(h >> 22)};
}

Colour meadowColour(double x, double y) {
  const double depth = clamp01((y - shore(x)) / (kSize - shore(x)));
  const double blades = fbm(x / 1.3, y / 6, 13, 3);
  Colour grass = mix(Colour{132, 150, 60}, Colour{44, 70, 28}, depth) * (0.55 + 0.8 * blades);
  grass = grass + Colour{200, 110, 40} * (0.35 * std::exp(-(y - shore(x)) / 6) * blades);
  // Flowers grow larger towards the viewer; only the nearer half of the meadow has them.
  if (y > shore(x) + 14) {
    const auto cx = static_cast<int32_t>(std::floor(x / 7)), cy = static_cast<int32_t>(std::floor(y / 7));
    const Flower f = flowerIn(cx, cy);
    if (f.present) {
      const double d = std::hypot(x - f.x, y - f.y) / (f.radius * (0.6 + depth));
      grass = mix(grass, f.colour * (0.7 + 0.3 * (1 - depth)), 1 - smoothstep(0.8, 1.2, d));
    }
  }
  return grass;
}

// The tree on the left, nearly black against the sky; leaves on its sunny side have a faint rim.
constexpr double kTrunkX = 40;

double trunkCentre(double y) { return kTrunkX + 0.03 * (256 - y) + 2 * std::sin(y / 30); }

bool treeCover(double x, double y, double& rim) {
  const double trunkWidth = 2.4 + (y - 100) * 0.028;
  if (y > 100 && std::abs(x - trunkCentre(y)) < trunkWidth) {
    rim = clamp01(1 - std::abs(x - trunkCentre(y) - trunkWidth + 0.5)) * 0.25;
    return true;
  }
  // Two boughs from the top of the trunk into the crown.
  for (const double side : {-1.0, 1.0}) {
    const double t = (118 - y) / 40;
    if (t > 0 && t < 1 && std::abs(x - (trunkCentre(118) + side * 26 * t * t)) < 1.6 - t) {
      rim = 0;
      return true;
    }
  }
  // The crown: many leafy lobes scattered over an ellipse, each with a ragged edge.
  constexpr int kLobes = 70;
  double nearest = 1e9;
  for (int i = 0; i < kLobes; ++i) {
    const uint32_t h = hash(i, 0, 14);
    const double angle = unit(h) * 6.2832, reach = std::sqrt(unit(h >> 8));
    const double lx = 36 + std::cos(angle) * reach * 44, ly = 82 + std::sin(angle) * reach * 34;
    nearest = std::min(nearest, std::hypot(x - lx, y - ly) / (8 + 8 * unit(h >> 16)));
  }
  const double edge = 1 + 0.55 * (fbm(x / 3, y / 3, 15, 4) - 0.5);
  if (nearest > edge) return false;
  rim = clamp01((x - 40) / 35) * smoothstep(edge - 0.3, edge, nearest) * fbm(x / 1.5, y / 1.5, 16, 2);
  return true;
}

Colour scene(double x, double y) {
  Colour c = y < kWaterLine ? upperScene(x, y) : y < shore(x) ? waterColour(x, y) : meadowColour(x, y);
  double rim = 0;
  if (treeCover(x, y, rim)) c = Colour{10, 20, 14} * (0.7 + 0.6 * fbm(x / 2, y / 2, 16, 2)) + Colour{210, 120, 60} * rim;
  return c;
}

// A gentle tone curve lifts the middle tones, so the grey levels spread over the whole range.
uint8_t channel(double v) {
  return static_cast<uint8_t>(std::lround(255 * std::pow(std::clamp(v, 0.0, 255.0) / 255, 0.8)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: default_picture OUTPUT.jpg\n");
    return 2;
  }
  std::vector<uint8_t> rgb(kSize * kSize * 3);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      Colour sum{0, 0, 0};
      for (int sy = 0; sy < kSupersample; ++sy) {
        for (int sx = 0; sx < kSupersample; ++sx) {
          sum = sum + scene(x + (sx + 0.5) / kSupersample, y + (sy + 0.5) / kSupersample);
        }
      }
      sum = sum * (1.0 / (kSupersample * kSupersample));
      uint8_t* p = &rgb[(y * kSize + x) * 3];
      p[0] = channel(sum.r);
      p[1] = channel(sum.g);
      p[2] = channel(sum.b);
    }
  }

  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);  // the library's own exit is fine for a build tool
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = kSize;
  cinfo.image_height = kSize;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = &rgb[cinfo.next_scanline * kSize * 3];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  if (std::fclose(file) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
