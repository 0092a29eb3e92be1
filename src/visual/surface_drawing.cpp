#include "visual/surface_drawing.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "codegen/band_pool.h"

namespace zarno::visual {
namespace {

int32_t floorDiv(int32_t a, int32_t b) {
  const int32_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The rows and columns of the canvas that show the target, with the picture position each shows.
struct Span {
  int32_t first = 0;  // canvas coordinate
  std::vector<int32_t> source;  // picture coordinate per canvas coordinate from `first`, -1 outside
};

Span mapAxis(int32_t outputStart, int32_t outputEnd, int32_t frameStart, int32_t frameEnd, int32_t frameSize,
             int32_t outputSize, int32_t origin, int32_t tile, int32_t pictureSize, bool mirror) {
  Span span;
  span.first = outputStart;
  span.source.resize(static_cast<size_t>(std::max(0, outputEnd - outputStart)), -1);
  // 32-bit products where they fit: 64-bit division is a library call on i386.
  const auto scaled = [](int32_t value, int32_t num, int32_t den) {
    if (num == den) return value;
    const int64_t product = static_cast<int64_t>(value) * num;
    return product <= INT32_MAX ? static_cast<int32_t>(product) / den : static_cast<int32_t>(product / den);
  };
  // The tile and the place in it follow the frame position along: one division to start with,
  // not one per canvas position.
  int32_t index = 0, local = 0, at = INT32_MIN;
  for (int32_t o = outputStart; o < outputEnd; ++o) {
    const int32_t f = scaled(o - outputStart, frameSize, outputSize);
    if (f < frameStart || f >= frameEnd) continue;
    if (at == INT32_MIN) {
      index = floorDiv(f - origin, tile);
      local = f - origin - index * tile;
    } else {
      for (local += f - at; local >= tile; local -= tile) ++index;
    }
    at = f;
    const int32_t place = mirror && (index & 1) != 0 ? tile - 1 - local : local;
    span.source[static_cast<size_t>(o - outputStart)] = scaled(place, pictureSize, tile);
  }
  return span;
}

// The canvas positions of a span that show the target: one run, since the mapping is monotonic.
std::pair<int32_t, int32_t> shownRange(const Span& span) {
  const auto& s = span.source;
  size_t first = 0;
  while (first < s.size() && s[first] < 0) ++first;
  size_t end = s.size();
  while (end > first && s[end - 1] < 0) --end;
  return {static_cast<int32_t>(first), static_cast<int32_t>(end)};
}

// Canvas columns that show picture columns in a pattern a row loop follows without a lookup per
// pixel: `repeat` canvas columns for each picture column, the picture column moving by `step`
// (+1 or -1) from one to the next. A run of a single picture column has step 0.
struct ColumnRun {
  int32_t length = 0;
  int32_t source = 0;
  int32_t step = 0;
  int32_t repeat = 0;
};

// Cuts the picture columns of consecutive canvas columns into runs. Zoomed tiles become one run
// each (a clipped first or last column its own), stretched pictures one run per picture column.
std::vector<ColumnRun> columnRuns(const int32_t* source, int32_t count) {
  std::vector<ColumnRun> runs;
  const auto groupLength = [&](int32_t at) {
    int32_t end = at + 1;
    while (end < count && source[end] == source[at]) ++end;
    return end - at;
  };
  int32_t at = 0;
  while (at < count) {
    ColumnRun run{groupLength(at), source[at], 0, 0};
    run.repeat = run.length;
    for (int32_t next = at + run.length; next < count;) {
      const int32_t step = source[next] - source[next - 1];
      if ((step != 1 && step != -1) || (run.step != 0 && step != run.step)) break;
      const int32_t length = groupLength(next);
      if (length != run.repeat) break;
      run.step = step;
      run.length += length;
      next += length;
    }
    runs.push_back(run);
    at += run.length;
  }
  return runs;
}

// Below this many canvas columns per run on average, runs cost more than they save (measured:
// a 1536-column picture stretched to 1920 columns takes half again as long in runs).
constexpr int64_t kShortRunColumns = 3;

// One canvas row from one picture row: `fetch(x)` is the 32-bit colour of picture column x.
template <typename Fetch>
void drawRuns(uint32_t* out, const std::vector<ColumnRun>& runs, Fetch fetch) {
  for (const ColumnRun& run : runs) {
    const int32_t n = run.length;
    int32_t s = run.source;
    if (run.step == 0) {
      std::fill(out, out + n, fetch(s));
    } else if (run.repeat == 1) {
      // Four loads before four stores: the lookups of one group do not wait for each other.
      const int32_t d = run.step;
      int32_t i = 0;
      for (; i + 4 <= n; i += 4, s += 4 * d) {
        const uint32_t a = fetch(s), b = fetch(s + d), c = fetch(s + 2 * d), e = fetch(s + 3 * d);
        out[i] = a;
        out[i + 1] = b;
        out[i + 2] = c;
        out[i + 3] = e;
      }
      for (; i < n; ++i, s += d) out[i] = fetch(s);
    } else if (run.repeat == 2) {
      for (int32_t i = 0; i < n; i += 2, s += run.step) {
        const uint32_t c = fetch(s);
        out[i] = c;
        out[i + 1] = c;
      }
    } else {
      for (int32_t i = 0; i < n; i += run.repeat, s += run.step) std::fill(out + i, out + i + run.repeat, fetch(s));
    }
    out += n;
  }
}

inline uint32_t fromRgb565(uint16_t v) {
  const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
  return kOpaqueBlack | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

// Everything the bands of one drawing share, read-only while they run.
struct Composition {
  const surface::ImageSurface* surface = nullptr;
  int bitsPerPixel = 0;
  std::array<uint32_t, 256> palette{};
  uint32_t* pixels = nullptr;  // canvas pixel of the first drawn column of canvas row 0
  int32_t stride = 0;
  int32_t columns = 0;  // drawn per row
  // The first `period` columns are drawn from the picture; every later one repeats the column
  // `period` before it (tiles side by side show the same columns again).
  int32_t period = 0;
  std::vector<ColumnRun> runs;  // the first `period` columns
  // Or, when the runs are short (a picture stretched by a little), the picture column of each
  // of them: a lookup per pixel is cheaper than a run of one or two.
  std::vector<int32_t> perPixel;
  int32_t firstRow = 0;         // canvas row of rowSource[0]
  std::vector<int32_t> rowSource;
  // The latest earlier entry of rowSource showing the same picture row, or -1: that canvas row
  // is copied instead of drawn (zoomed rows, tiles above and below).
  std::vector<int32_t> sameRowBefore;
  int bands = 1;
};

// One canvas row from one picture row through a lookup per canvas column.
template <typename Fetch>
void drawPerPixel(uint32_t* out, const std::vector<int32_t>& source, Fetch fetch) {
  const int32_t* sx = source.data();
  const auto n = static_cast<int32_t>(source.size());
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint32_t a = fetch(sx[i]), b = fetch(sx[i + 1]), c = fetch(sx[i + 2]), d = fetch(sx[i + 3]);
    out[i] = a;
    out[i + 1] = b;
    out[i + 2] = c;
    out[i + 3] = d;
  }
  for (; i < n; ++i) out[i] = fetch(sx[i]);
}

template <typename Fetch>
void drawColumns(const Composition& c, uint32_t* out, Fetch fetch) {
  if (c.perPixel.empty()) {
    drawRuns(out, c.runs, fetch);
  } else {
    drawPerPixel(out, c.perPixel, fetch);
  }
}

void drawRow(const Composition& c, uint32_t* out, int32_t pictureRow) {
  const uint8_t* line = c.surface->line(pictureRow);
  switch (c.bitsPerPixel) {
    case 8: {
      const uint32_t* palette = c.palette.data();
      drawColumns(c, out, [palette, line](int32_t x) { return palette[line[x]]; });
      break;
    }
    case 24:
      drawColumns(c, out, [line](int32_t x) {
        const uint8_t* p = line + 3 * x;
        return kOpaqueBlack | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
      });
      break;
    default:
      drawColumns(c, out, [line](int32_t x) {
        const uint8_t* p = line + 2 * x;
        return fromRgb565(static_cast<uint16_t>(p[0] | p[1] << 8));
      });
      break;
  }
  // Repeating tiles: doubling copies, each from columns already final.
  for (int32_t done = c.period; done < c.columns;) {
    const int32_t length = std::min(done, c.columns - done);
    std::memcpy(out + done, out, static_cast<size_t>(length) * sizeof(uint32_t));
    done += length;
  }
}

// Band `band` of the composition's rows (the bands split them evenly, the last takes the rest).
void drawBand(const void* context, int band) {
  const auto& c = *static_cast<const Composition*>(context);
  const auto rows = static_cast<int32_t>(c.rowSource.size());
  const int32_t perBand = rows / c.bands;
  const int32_t begin = band * perBand;
  const int32_t end = band == c.bands - 1 ? rows : begin + perBand;
  const size_t rowBytes = static_cast<size_t>(c.columns) * sizeof(uint32_t);
  for (int32_t i = begin; i < end; ++i) {
    uint32_t* out = c.pixels + static_cast<size_t>(c.firstRow + i) * c.stride;
    const int32_t same = c.sameRowBefore[static_cast<size_t>(i)];
    // A row drawn by another band may not be finished yet: only this band's own are copied.
    if (same >= begin) {
      std::memcpy(out, c.pixels + static_cast<size_t>(c.firstRow + same) * c.stride, rowBytes);
    } else {
      drawRow(c, out, c.rowSource[static_cast<size_t>(i)]);
    }
  }
}

}  // namespace

int compositionBands(int64_t work) {
  const int64_t worthwhile = std::max<int64_t>(work / kMinCompositionBandWork, 1);
  return static_cast<int>(std::min<int64_t>({codegen::processorCount(), kMaxCompositionBands, worthwhile}));
}

int32_t Tiling::columnOf(int32_t x) const { return floorDiv(x - originX, tileWidth); }
int32_t Tiling::rowOf(int32_t y) const { return floorDiv(y - originY, tileHeight); }

Tiling tileLayout(Rect target, int32_t tileWidth, int32_t tileHeight, bool stretch, bool kaleidoscope,
                  bool centred) {
  Tiling tiling;
  tiling.target = target;
  tiling.kaleidoscope = kaleidoscope;
  tiling.originX = target.left;
  tiling.originY = target.top;
  if (stretch) {
    tileWidth = target.width();
    tileHeight = target.height();
  } else if (centred) {
    // Half of what is left over beside the whole tiles, towards zero; the tiling then begins a
    // tile less that much before the edge, so the picture sits in the middle.
    const auto shift = [](int32_t size, int32_t tile) {
      if (tile <= 0 || size < tile) return 0;
      const int32_t r = (size - size / tile * tile) / 2;
      return r > 0 ? tile - r : 0;
    };
    tiling.originX -= shift(target.width(), tileWidth);
    tiling.originY -= shift(target.height(), tileHeight);
  }
  tiling.tileWidth = std::max(tileWidth, 0);
  tiling.tileHeight = std::max(tileHeight, 0);
  return tiling;
}

int32_t frameColumn(const FrameTarget& target, int32_t outputX) {
  return static_cast<int32_t>(static_cast<int64_t>(outputX - target.output.left) * target.frameWidth /
                              target.output.width());
}
int32_t frameRow(const FrameTarget& target, int32_t outputY) {
  return static_cast<int32_t>(static_cast<int64_t>(outputY - target.output.top) * target.frameHeight /
                              target.output.height());
}

namespace {

// The colour of each palette index, cut to 5-6-5 for a 16-bit screen.
void choosePalette(Composition& c, const surface::ImageSurface& surface, bool as565) {
  for (int i = 0; i < 256; ++i) c.palette[i] = kOpaqueBlack | surface.getPaletteEntry(i).value_or(0);
  if (!as565) return;
  for (uint32_t& p : c.palette) {
    const uint32_t red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
    p = fromRgb565(static_cast<uint16_t>((red / 8) << 11 | (green / 4) << 5 | blue / 8));
  }
}

// The columns drawn, `sx` their picture columns: the first period drawn from the picture, as
// runs or column by column, the rest copied.
void chooseColumns(Composition& c, const int32_t* sx, const Tiling& tiling, const FrameTarget& target) {
  // Unscaled, the tiles repeat every tile (every two with the mirroring); checked, not assumed.
  c.period = c.columns;
  if (target.output.width() == target.frameWidth) {
    const int64_t period = int64_t{tiling.tileWidth} * (tiling.kaleidoscope ? 2 : 1);
    if (period < c.columns) {
      const auto p = static_cast<int32_t>(period);
      bool repeats = true;
      for (int32_t x = p; x < c.columns && repeats; ++x) repeats = sx[x] == sx[x - p];
      if (repeats) c.period = p;
    }
  }
  c.runs = columnRuns(sx, c.period);
  if (int64_t{c.period} < kShortRunColumns * static_cast<int64_t>(c.runs.size())) {
    c.perPixel.assign(sx, sx + c.period);
    c.runs.clear();
  }
}

// The rows drawn, from `first` to `end` of `rows`: each row's picture row, and the row before it
// that showed the same one (copied instead of drawn).
void chooseRows(Composition& c, const Span& rows, int32_t first, int32_t end, int32_t pictureHeight) {
  c.firstRow = rows.first + first;
  c.rowSource.assign(rows.source.begin() + first, rows.source.begin() + end);
  c.sameRowBefore.resize(c.rowSource.size());
  std::vector<int32_t> latest(static_cast<size_t>(pictureHeight), -1);
  for (size_t i = 0; i < c.rowSource.size(); ++i) {
    int32_t& seen = latest[static_cast<size_t>(c.rowSource[i])];
    c.sameRowBefore[i] = seen;
    seen = static_cast<int32_t>(i);
  }
}

// The bands of rows for the work of the composition (compositionBands), or those asked for.
int chooseBands(const Composition& c, int bands) {
  const auto rowCount = static_cast<int32_t>(c.rowSource.size());
  int64_t drawnRows = 0;
  for (const int32_t same : c.sameRowBefore) drawnRows += same < 0 ? 1 : 0;
  const int64_t looked = drawnRows * c.period;
  const int chosen = bands > 0 ? bands : compositionBands(looked + (int64_t{c.columns} * rowCount - looked) / 4);
  return std::clamp(chosen, 1, std::min<int32_t>(kMaxCompositionBands, rowCount));
}

}  // namespace

bool drawSurface(const surface::ImageSurface& surface, const Tiling& tiling, const FrameTarget& target, bool as565,
                 int bands) {
  if (surface.isEmpty() || tiling.tileWidth <= 0 || tiling.tileHeight <= 0 || tiling.target.empty() ||
      target.output.empty() || target.frameWidth <= 0 || target.frameHeight <= 0)
    return false;
  const Rect& r = tiling.target;
  const Span columns = mapAxis(target.output.left, target.output.right, r.left, r.right, target.frameWidth,
                               target.output.width(), tiling.originX, tiling.tileWidth, surface.width(),
                               tiling.kaleidoscope);
  const Span rows = mapAxis(target.output.top, target.output.bottom, r.top, r.bottom, target.frameHeight,
                            target.output.height(), tiling.originY, tiling.tileHeight, surface.height(),
                            tiling.kaleidoscope);
  const auto [firstColumn, endColumn] = shownRange(columns);
  const auto [firstRow, endRow] = shownRange(rows);
  if (firstColumn == endColumn || firstRow == endRow) return true;

  Composition c;
  c.surface = &surface;
  c.bitsPerPixel = surface.bitsPerPixel();
  if (c.bitsPerPixel == 8) choosePalette(c, surface, as565);
  c.stride = target.stride;
  c.pixels = target.pixels + columns.first + firstColumn;
  c.columns = endColumn - firstColumn;
  chooseColumns(c, columns.source.data() + firstColumn, tiling, target);
  chooseRows(c, rows, firstRow, endRow, surface.height());
  c.bands = chooseBands(c, bands);
  if (c.bands == 1) {
    drawBand(&c, 0);
  } else {
    codegen::runInParallel(drawBand, &c, c.bands, c.bands);
  }
  return true;
}

void fillFrameRect(const FrameTarget& target, Rect area, uint32_t colour) {
  if (target.output.empty() || area.empty()) return;
  // Frame positions grow with canvas positions: the canvas shows the area on one block.
  const auto inside = [](int32_t f, int32_t low, int32_t high) { return f >= low && f < high; };
  int32_t left = target.output.left;
  while (left < target.output.right && !inside(frameColumn(target, left), area.left, area.right)) ++left;
  int32_t right = left;
  while (right < target.output.right && inside(frameColumn(target, right), area.left, area.right)) ++right;
  if (left == right) return;
  for (int32_t oy = target.output.top; oy < target.output.bottom; ++oy) {
    const int32_t fy = frameRow(target, oy);
    if (fy < area.top || fy >= area.bottom) continue;
    uint32_t* row = target.pixels + static_cast<size_t>(oy) * target.stride;
    std::fill(row + left, row + right, colour);
  }
}

void fillOutsideOutput(const FrameTarget& target, int32_t canvasWidth, int32_t canvasHeight, uint32_t colour) {
  if (canvasWidth <= 0) return;
  const Rect& o = target.output;
  const int32_t left = std::clamp(o.left, 0, canvasWidth);
  const int32_t right = std::clamp(o.right, left, canvasWidth);
  // One row of the colour, copied: block copies are several times faster than storing pixel by
  // pixel into memory that is not in the cache.
  std::vector<uint32_t> filled(static_cast<size_t>(canvasWidth), colour);
  for (int32_t y = 0; y < canvasHeight; ++y) {
    uint32_t* row = target.pixels + static_cast<size_t>(y) * target.stride;
    if (y < o.top || y >= o.bottom) {
      std::memcpy(row, filled.data(), static_cast<size_t>(canvasWidth) * sizeof(uint32_t));
    } else {
      std::memcpy(row, filled.data(), static_cast<size_t>(left) * sizeof(uint32_t));
      std::memcpy(row + right, filled.data(), static_cast<size_t>(canvasWidth - right) * sizeof(uint32_t));
    }
  }
}

}  // namespace zarno::visual
