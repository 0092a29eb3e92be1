#pragma once
// The 29 built-in functions: the table read by the parser, the code generator, mutation and the
// input window, and the value of each one as a plain function of its arguments and of the frame
// values it reads. The code generator wraps these for its calling convention.

#include <array>
#include <cstdint>
#include <string_view>

#include "language/node_kind.h"

namespace zarno::signals {
struct SoundArrays;
class PaletteSource;
}  // namespace zarno::signals

namespace zarno::language {

class RandomGenerator;

// Bits of BuiltinFunction::flags.
inline constexpr int32_t kBuiltinSinCos = 0x01;
inline constexpr int32_t kBuiltinReadsWaveform = 0x02;
inline constexpr int32_t kBuiltinReadsSpectrum = 0x04;
inline constexpr int32_t kBuiltinNotMutable = 0x10;  // never chosen by mutation
inline constexpr int32_t kBuiltinReadsVolume = 0x20;

struct BuiltinFunction {
  const char* name;
  const char* signature;  // argument text shown to the user
  int32_t maxArgs;
  int32_t minArgs;
  int32_t registerArgs;  // 1: arguments in ECX, EDX, then the stack; 0: one argument in place
  NodeKind kindAtMax;    // NodeKind::None: the call stays a call of the evaluator
  NodeKind kindAtMin;
  int32_t flags;
  // The evaluator routine belongs to the code generator (its calling convention); it keeps a
  // table of its own indexed like this one.
};

inline constexpr int kBuiltinCount = 29;
extern const std::array<BuiltinFunction, kBuiltinCount> kBuiltinFunctions;

// Row index of a built-in name, or -1.
int findBuiltin(std::string_view name);

// Row numbers, for the code that names a particular built-in.
enum class Builtin : int32_t {
  Sin, Cos, Tan, Asin, Acos, Atan, Dsin, Decay, Decay2, Decay3, Abs, Exp, Rand, Peg, Theta, Rad,
  Sqrt, Snd, Sndl, Sndr, Fft, Vol, Saw, Tri, Pal, Bass, Lopass, Xrot, Yrot,
};

// What every built-in yields. cx and cy are the centre of the coordinate space (X/2, Y/2).
namespace builtins {
int32_t sin(int32_t a);
int32_t cos(int32_t a);
int32_t tan(int32_t a);
int32_t asin(int32_t v);
int32_t acos(int32_t v);
int32_t atan(int32_t v);
int32_t dsin(int32_t v);
int32_t decay(int32_t v);
int32_t decay2(int32_t v);
int32_t decay3(int32_t v);
int32_t abs(int32_t v);
int32_t exp(int32_t v);
int32_t rand(int32_t v, RandomGenerator& generator);
int32_t peg(int32_t v);
int32_t theta(int32_t x, int32_t y, int32_t cx, int32_t cy);
int32_t rad(int32_t x, int32_t y, int32_t cx, int32_t cy);
int32_t sqrt(int32_t v);
int32_t snd(int32_t v, const signals::SoundArrays& sound);
int32_t sndl(int32_t v, const signals::SoundArrays& sound);
int32_t sndr(int32_t v, const signals::SoundArrays& sound);
int32_t fft(int32_t v, const signals::SoundArrays& sound);
int32_t vol(int32_t v, const signals::SoundArrays& sound);
int32_t saw(int32_t v);
int32_t tri(int32_t v);
// x is the current x coordinate; channel 0, 1, 2 (0 in the image statement); source is the
// source picture's palette, or nullptr when there is no source picture.
int32_t pal(int32_t n, int32_t offset, int32_t x, int32_t channel, const signals::PaletteSource* source);
int32_t bass(int32_t v, const signals::SoundArrays& sound);
int32_t lopass(int32_t v, int32_t order, const signals::SoundArrays& sound);
int32_t xrot(int32_t x, int32_t y, int32_t a, int32_t cx, int32_t cy);
int32_t yrot(int32_t x, int32_t y, int32_t a, int32_t cx, int32_t cy);
}  // namespace builtins

}  // namespace zarno::language
