/*
 * Holds the table that describes the built-ins to its readers, and the arithmetic that gives each
 * one its value. A name becomes a row index through findBuiltin; that index is also the Builtin
 * value, and static assertions stop the build when the two orders drift apart. The value functions
 * keep no state of their own: they read the shared lookup tables, which are filled on first use,
 * and the sound, palette or generator passed in. Angles run 256 to a turn, and arithmetic that may
 * overflow goes through unsigned operands so that it wraps.
 */
#include "language/builtin_functions.h"

#include "language/lookup_tables.h"
#include "language/random_generator.h"
#include "signals/builtin_palettes.h"
#include "signals/sound_arrays.h"

namespace zarno::language {

namespace {
// Marks the rows without a node kind of their own: rand, sqrt, vol, bass and lopass. Each of them
// takes its arguments in registers.
constexpr NodeKind kEvaluator = NodeKind::None;
// The spectrum and volume readers carry the waveform bit as well (the volume envelope is derived
// from the waveform).
constexpr int32_t kSpectrumReader = kBuiltinReadsWaveform | kBuiltinReadsSpectrum;
constexpr int32_t kVolumeReader = kBuiltinReadsWaveform | kBuiltinReadsVolume;
}  // namespace

// Row order must follow the Builtin enumeration. Only pal accepts two argument counts, so only its
// two kinds differ; xrot and yrot share one kind, which therefore cannot tell them apart.
constexpr std::array<BuiltinFunction, kBuiltinCount> kBuiltinFunctions = {{
    // name, signature, max, min, register arguments, kind at max, kind at min, flags
    {"sin", "(angle)", 1, 1, 0, NodeKind::CallSin, NodeKind::CallSin, kBuiltinSinCos},
    {"cos", "(angle)", 1, 1, 0, NodeKind::CallCos, NodeKind::CallCos, kBuiltinSinCos},
    {"tan", "(angle)", 1, 1, 0, NodeKind::CallTan, NodeKind::CallTan, 0},
    {"asin", "(value)", 1, 1, 0, NodeKind::CallAsin, NodeKind::CallAsin, 0},
    {"acos", "(value)", 1, 1, 0, NodeKind::CallAcos, NodeKind::CallAcos, 0},
    {"atan", "(value)", 1, 1, 0, NodeKind::CallAtan, NodeKind::CallAtan, 0},
    {"dsin", "(value)", 1, 1, 0, NodeKind::CallDsin, NodeKind::CallDsin, 0},
    {"decay", "(value)", 1, 1, 0, NodeKind::CallDecay, NodeKind::CallDecay, 0},
    {"decay2", "(value)", 1, 1, 0, NodeKind::CallDecay2, NodeKind::CallDecay2, 0},
    {"decay3", "(value)", 1, 1, 0, NodeKind::CallDecay3, NodeKind::CallDecay3, 0},
    {"abs", "(value)", 1, 1, 0, NodeKind::CallAbs, NodeKind::CallAbs, 0},
    {"exp", "(value)", 1, 1, 0, NodeKind::CallExp, NodeKind::CallExp, 0},
    {"rand", "(value)", 1, 1, 1, kEvaluator, kEvaluator, 0},
    {"peg", "(value)", 1, 1, 0, NodeKind::CallPeg, NodeKind::CallPeg, 0},
    {"theta", "(x,y)", 2, 2, 1, NodeKind::CallTheta, NodeKind::CallTheta, 0},
    {"rad", "(x,y)", 2, 2, 1, NodeKind::CallRad, NodeKind::CallRad, 0},
    {"sqrt", "(value)", 1, 1, 1, kEvaluator, kEvaluator, 0},
    {"snd", "(value)", 1, 1, 0, NodeKind::CallSnd, NodeKind::CallSnd, kBuiltinReadsWaveform},
    {"sndl", "(value)", 1, 1, 0, NodeKind::CallSndl, NodeKind::CallSndl, kBuiltinReadsWaveform},
    {"sndr", "(value)", 1, 1, 0, NodeKind::CallSndr, NodeKind::CallSndr, kBuiltinReadsWaveform},
    {"fft", "(value)", 1, 1, 0, NodeKind::CallFft, NodeKind::CallFft, kSpectrumReader},
    {"vol", "(value)", 1, 1, 1, kEvaluator, kEvaluator, kVolumeReader},
    {"saw", "(value)", 1, 1, 0, NodeKind::CallSaw, NodeKind::CallSaw, 0},
    {"tri", "(value)", 1, 1, 0, NodeKind::CallTri, NodeKind::CallTri, 0},
    {"pal", "(palnumber,offset)", 2, 1, 1, NodeKind::CallPal2, NodeKind::CallPal1, kBuiltinNotMutable},
    {"bass", "(value)", 1, 1, 1, kEvaluator, kEvaluator, kSpectrumReader},
    {"lopass", "(value,order)", 2, 2, 1, kEvaluator, kEvaluator, kSpectrumReader},
    {"xrot", "(x,y,angle)", 3, 3, 1, NodeKind::CallRotate, NodeKind::CallRotate, kBuiltinNotMutable},
    {"yrot", "(x,y,angle)", 3, 3, 1, NodeKind::CallRotate, NodeKind::CallRotate, kBuiltinNotMutable},
}};

namespace {

// The string_view operand makes this compare characters, not pointers.
constexpr bool rowIs(Builtin row, std::string_view name) {
  return kBuiltinFunctions[static_cast<int>(row)].name == name;
}

// Counts the commas of the displayed signature: "(palnumber,offset)" has one, so maxArgs must be
// 2. The last condition keeps rows with several arguments on the register convention, since the
// in-place form carries just one.
constexpr bool signatureMatchesArity(const BuiltinFunction& f) {
  int commas = 0;
  for (const char* c = f.signature; *c != '\0'; ++c) commas += *c == ',';
  return commas + 1 == f.maxArgs && f.minArgs >= 1 && f.minArgs <= f.maxArgs &&
         (f.registerArgs == 1 || f.maxArgs == 1);
}

constexpr bool allRowsConsistent() {
  for (const BuiltinFunction& f : kBuiltinFunctions) {
    if (!signatureMatchesArity(f)) return false;
  }
  return true;
}

// A row added, removed or moved without the same change in Builtin fails here, before a wrong
// index can reach a caller.
static_assert(static_cast<int>(Builtin::Yrot) + 1 == kBuiltinCount);
static_assert(rowIs(Builtin::Sin, "sin") && rowIs(Builtin::Cos, "cos") && rowIs(Builtin::Tan, "tan") &&
              rowIs(Builtin::Asin, "asin") && rowIs(Builtin::Acos, "acos") && rowIs(Builtin::Atan, "atan") &&
              rowIs(Builtin::Dsin, "dsin") && rowIs(Builtin::Decay, "decay") &&
              rowIs(Builtin::Decay2, "decay2") && rowIs(Builtin::Decay3, "decay3") &&
              rowIs(Builtin::Abs, "abs") && rowIs(Builtin::Exp, "exp") && rowIs(Builtin::Rand, "rand") &&
              rowIs(Builtin::Peg, "peg") && rowIs(Builtin::Theta, "theta") && rowIs(Builtin::Rad, "rad") &&
              rowIs(Builtin::Sqrt, "sqrt") && rowIs(Builtin::Snd, "snd") && rowIs(Builtin::Sndl, "sndl") &&
              rowIs(Builtin::Sndr, "sndr") && rowIs(Builtin::Fft, "fft") && rowIs(Builtin::Vol, "vol") &&
              rowIs(Builtin::Saw, "saw") && rowIs(Builtin::Tri, "tri") && rowIs(Builtin::Pal, "pal") &&
              rowIs(Builtin::Bass, "bass") && rowIs(Builtin::Lopass, "lopass") &&
              rowIs(Builtin::Xrot, "xrot") && rowIs(Builtin::Yrot, "yrot"));
static_assert(allRowsConsistent());

}  // namespace

// The match is exact and case-sensitive.
int findBuiltin(std::string_view name) {
  for (int i = 0; i < kBuiltinCount; ++i) {
    if (name == kBuiltinFunctions[i].name) return i;
  }
  return -1;
}

namespace builtins {
namespace {

// Bene arithmetic wraps; unsigned operands keep it defined.
constexpr uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }
constexpr int32_t s(uint32_t v) { return static_cast<int32_t>(v); }

int32_t clampByte(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The bene language's own division: a zero divisor yields the dividend, and the one quotient
// that does not fit wraps.
int32_t divide(int32_t dividend, int32_t divisor) {
  if (divisor == 0) return dividend;
  if (divisor == -1) return s(0u - u(dividend));
  return dividend / divisor;
}

const std::array<uint8_t, 256>& sine() { return lookupTables().sine; }
const std::array<uint8_t, 256>& cosine() { return lookupTables().cosine; }

// Raw table entries from 0 to 255 with the zero level at about 128; the rotations subtract them
// from 128 to get signed weights.
struct SineCosine {
  int32_t s;
  int32_t c;
};

// The rotations read a negative angle through its mirror image.
SineCosine rotationSineCosine(int32_t a) {
  if (a >= 0) return {sine()[a & 255], cosine()[a & 255]};
  // The mirror image is not the same as masking: -128 gives a sine of 255 - 127 = 128, while entry
  // 128 itself is 127.
  const uint32_t mirrored = (0u - u(a)) & 255;
  return {255 - sine()[mirrored], cosine()[mirrored]};
}

}  // namespace

// Masking also folds negative angles into the turn: -64 reads entry 192, which is 0.
int32_t sin(int32_t a) { return sine()[a & 255]; }
int32_t cos(int32_t a) { return cosine()[a & 255]; }

int32_t tan(int32_t a) {
  const int32_t i = a & 255;
  // The cosine entry is at least 0, so the divisor runs from 1 to 256 and is never zero. Angle 64
  // gives (256 * 255 + 64) / 128 = 510.
  return (256 * sine()[i] + i) / (cosine()[i] + 1);
}

int32_t asin(int32_t v) { return lookupTables().asin[v & 255]; }
int32_t acos(int32_t v) { return lookupTables().acos[v & 255]; }
// Clamps where its neighbours wrap: 300 reads entry 255 here, but asin(300) reads entry 44.
int32_t atan(int32_t v) { return lookupTables().atan[clampByte(v)]; }
int32_t dsin(int32_t v) { return lookupTables().dsin[v & 255]; }
int32_t decay(int32_t v) { return lookupTables().decay[v & 255]; }
int32_t decay2(int32_t v) { return lookupTables().decay2[v & 255]; }
int32_t decay3(int32_t v) { return lookupTables().decay3[v & 255]; }

// The most negative value has no positive counterpart and comes back unchanged.
int32_t abs(int32_t v) { return v < 0 ? s(0u - u(v)) : v; }

int32_t exp(int32_t v) { return lookupTables().exp[clampByte(v)]; }

int32_t rand(int32_t v, RandomGenerator& generator) {
  if (v == 0) return 0;
  // The remainder is unsigned, so a negative v acts as a large divisor, not as a negative range.
  return s(u(generator.next()) % u(v));
}

int32_t peg(int32_t v) { return clampByte(v); }

// The lookup tables call this while they are being filled, so it must not call lookupTables()
// itself: that would re-enter the initialisation of a static. The angle is a ratio of differences,
// not an arctangent, and runs from 0 to 255.
int32_t theta(int32_t x, int32_t y, int32_t cx, int32_t cy) {
  const int32_t dx = s(u(x) - u(cx));
  const int32_t dy = s(u(y) - u(cy));
  if (dx == 0 && dy == 0) return 0;
  // Zero only when both differences are -2^31; the bene's division rule keeps that harmless.
  const int32_t extent = s(u(abs(dx)) + u(abs(dy)));
  // Within a quadrant e goes from 0 to 64 in size. Differences (10, 10) give 640 / 20 = 32; (-10,
  // 10) then gives 128 - 32 = 96, and (10, -10) gives 255 - 32 = 223.
  const int32_t e = divide(s(64u * u(dy)), extent);
  // Tested before dy because it covers both quadrants on the left.
  if (dx < 0) return s(128u - u(e));
  if (dy < 0) return s(255u + u(e));
  return e;
}

// Unsigned squares come out right for negative differences as well: -3 and 4 give 9 + 16 = 25 and
// a radius of 5. Very large distances wrap before the root is taken.
int32_t rad(int32_t x, int32_t y, int32_t cx, int32_t cy) {
  const uint32_t dx = u(x) - u(cx);
  const uint32_t dy = u(y) - u(cy);
  return shiftedSquareRoot(lookupTables().squareRoot, dx * dx + dy * dy);
}

// A negative argument is read as unsigned, so -1 yields 65535.
int32_t sqrt(int32_t v) { return shiftedSquareRoot(lookupTables().squareRoot, u(v)); }

// Reads the same channel as sndl; only sndr reads the other one.
int32_t snd(int32_t v, const signals::SoundArrays& sound) { return sound.waveform[v & 255][0]; }
int32_t sndl(int32_t v, const signals::SoundArrays& sound) { return sound.waveform[v & 255][0]; }
int32_t sndr(int32_t v, const signals::SoundArrays& sound) { return sound.waveform[v & 255][1]; }
int32_t fft(int32_t v, const signals::SoundArrays& sound) { return sound.spectrum[v & 255]; }
int32_t vol(int32_t v, const signals::SoundArrays& sound) { return sound.volume[v & 255]; }

int32_t saw(int32_t v) { return s((2u * u(v)) & 255); }

int32_t tri(int32_t v) {
  const int32_t i = v & 255;
  const int32_t rising = (2 * i) & 255;
  // The falling half mirrors the doubled index: 127 gives 254, 128 gives 255, 200 gives 255 - 144
  // = 111.
  return i >= 128 ? 255 - rising : rising;
}

int32_t pal(int32_t n, int32_t offset, int32_t x, int32_t channel, const signals::PaletteSource* source) {
  // The index wraps around the 256 palette entries, so an offset of -1 at x = 0 reads entry 255.
  const int k = static_cast<int>((u(x) + u(offset)) & 255);
  if (n == 0) return signals::sourcePaletteComponent(source, k, channel);
  return signals::builtinPaletteComponent(n, k, channel);
}

int32_t bass(int32_t v, const signals::SoundArrays& sound) { return lopass(v, 4, sound); }

// Adds sines of doubling frequency, each weighted by every second spectrum entry, and centres the
// result on 128. An order of zero or less leaves just the 128.
int32_t lopass(int32_t v, int32_t order, const signals::SoundArrays& sound) {
  const int32_t terms = order < 32 ? order : 32;
  int32_t sum = 0;  // at most 32 terms of 128 * 255: no overflow
  for (int32_t k = 0; k < terms; ++k) {
    // The unsigned shift discards high bits without overflow. From k = 8 on the masked index is 0,
    // whose sine entry is 128, so those terms add nothing.
    sum += (sine()[(u(v) << k) & 255] - 128) * sound.spectrum[2 * k];
  }
  return sum / 256 + 128;
}

int32_t xrot(int32_t x, int32_t y, int32_t a, int32_t cx, int32_t cy) {
  // The row adjustment compares with 128 itself, not with the centre.
  const uint32_t shiftedY = y < 128 ? u(y) - 1 : u(y);
  const SineCosine sc = rotationSineCosine(a);
  // With x 100 right of the centre and angle 0 the weights are -127 and 0: -12700 / 128 = -99, so
  // the result is cx - 99. The sum must turn signed before the division, or negative sums would
  // become huge.
  const uint32_t sum = (u(x) - u(cx)) * u(128 - sc.c) - (shiftedY - u(cy)) * u(128 - sc.s);
  return s(u(s(sum) / 128) + u(cx));
}

int32_t yrot(int32_t x, int32_t y, int32_t a, int32_t cx, int32_t cy) {
  // The half turn is added before the sign test, so angles from -128 to -1 take the direct path.
  // Angle 0 reads entry 128, giving y the weight 128 and x the weight 1.
  const SineCosine sc = rotationSineCosine(s(u(a) + 128));
  const uint32_t sum = (u(y) - u(cy)) * u(128 - sc.c) + (u(x) - u(cx)) * u(128 - sc.s);
  return s(u(s(sum) / 128) + u(cy));
}

}  // namespace builtins

}  // namespace zarno::language
