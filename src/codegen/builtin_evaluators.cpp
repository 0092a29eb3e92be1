#include "codegen/builtin_evaluators.h"

#include <array>
#include <span>
#include <stdexcept>

#include "codegen/eval_frame.h"
#include "codegen/runtime_tables.h"
#include "language/builtin_functions.h"
#include "language/lookup_tables.h"
#include "language/random_generator.h"
#include "signals/palette_source.h"
#include "signals/sound_arrays.h"

namespace zarno::codegen {
namespace {

namespace b = language::builtins;
using signals::soundArrays;

#if defined(__x86_64__)
// The x86-64 code calls with the platform's convention and an aligned stack.
#define ZARNO_FASTCALL
#define ZARNO_LEAF_FASTCALL
#else
// IA-32 code calls with whatever stack alignment its pushes left, while the compiler assumes
// the ABI's 16 bytes (for its spills, and AddressSanitizer for the redzones of the frame), so
// every evaluator that calls out realigns its stack on entry.
#define ZARNO_FASTCALL __attribute__((fastcall, force_align_arg_pointer))
// For the evaluators that run per pixel outside the 256 × 256 grids: self-contained register
// arithmetic, no calls, no stack frame, so nothing needs an aligned stack.
#define ZARNO_LEAF_FASTCALL __attribute__((fastcall))
#endif

uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }
int32_t s(uint32_t v) { return static_cast<int32_t>(v); }

// Taken when the module loads, which also builds the tables before any bene runs; evalRad then
// reads the table without asking for it.
const uint16_t* const squareRootTable = language::lookupTables().squareRoot.data();
const uint8_t* const sineTable = language::lookupTables().sine.data();

// language::builtins::lopass's sum written out over the sine table taken at load: the built-in
// asks for the tables once per term, up to 32 times a pixel.
int32_t lowPass(int32_t v, int32_t order, const signals::SoundArrays& sound) {
  const int32_t terms = order < 32 ? order : 32;
  int32_t sum = 0;  // at most 32 terms of 128 * 255: no overflow
  for (int32_t k = 0; k < terms; ++k) sum += (sineTable[(u(v) << k) & 255] - 128) * sound.spectrum[2 * k];
  return sum / 256 + 128;
}

// The source picture's palette as the frame's copy of its surface record gives it: the palette
// object when there is one, else the colour table behind the bitmap header.
std::optional<signals::RgbColor> sourceEntry(const SourceImageRecord& source, int k) {
  if (source.palette != nullptr) {
    return signals::LogicalPaletteEntries(std::span(source.palette + 4, 1024)).paletteEntry(k);
  }
  if (source.header != nullptr) return signals::ColorTablePalette(std::span(source.header + 40, 1024)).paletteEntry(k);
  return std::nullopt;
}

class FramePalette final : public signals::PaletteSource {
 public:
  explicit FramePalette(const SourceImageRecord& source) : source_(source) {}
  std::optional<signals::RgbColor> paletteEntry(int k) const override { return sourceEntry(source_, k); }

 private:
  const SourceImageRecord& source_;
};

// One argument in ECX.
int32_t ZARNO_FASTCALL evalSin(int32_t a) { return b::sin(a); }
int32_t ZARNO_FASTCALL evalCos(int32_t a) { return b::cos(a); }
int32_t ZARNO_FASTCALL evalTan(int32_t a) { return b::tan(a); }
int32_t ZARNO_FASTCALL evalAsin(int32_t v) { return b::asin(v); }
int32_t ZARNO_FASTCALL evalAcos(int32_t v) { return b::acos(v); }
int32_t ZARNO_FASTCALL evalAtan(int32_t v) { return b::atan(v); }
int32_t ZARNO_FASTCALL evalDsin(int32_t v) { return b::dsin(v); }
int32_t ZARNO_FASTCALL evalDecay(int32_t v) { return b::decay(v); }
int32_t ZARNO_FASTCALL evalDecay2(int32_t v) { return b::decay2(v); }
int32_t ZARNO_FASTCALL evalDecay3(int32_t v) { return b::decay3(v); }
int32_t ZARNO_FASTCALL evalAbs(int32_t v) { return b::abs(v); }
int32_t ZARNO_FASTCALL evalExp(int32_t v) { return b::exp(v); }
int32_t ZARNO_FASTCALL evalRand(int32_t v) { return b::rand(v, language::pixelRandom()); }
int32_t ZARNO_FASTCALL evalPeg(int32_t v) { return b::peg(v); }
int32_t ZARNO_FASTCALL evalSqrt(int32_t v) { return b::sqrt(v); }
int32_t ZARNO_FASTCALL evalSnd(int32_t v) { return b::snd(v, soundArrays()); }
int32_t ZARNO_FASTCALL evalSndl(int32_t v) { return b::sndl(v, soundArrays()); }
int32_t ZARNO_FASTCALL evalSndr(int32_t v) { return b::sndr(v, soundArrays()); }
int32_t ZARNO_FASTCALL evalFft(int32_t v) { return b::fft(v, soundArrays()); }
int32_t ZARNO_FASTCALL evalVol(int32_t v) { return b::vol(v, soundArrays()); }
int32_t ZARNO_FASTCALL evalSaw(int32_t v) { return b::saw(v); }
int32_t ZARNO_FASTCALL evalTri(int32_t v) { return b::tri(v); }
int32_t ZARNO_FASTCALL evalBass(int32_t v) { return lowPass(v, 4, soundArrays()); }
// Two arguments in ECX and EDX.
int32_t ZARNO_FASTCALL evalLopass(int32_t v, int32_t order) { return lowPass(v, order, soundArrays()); }
// The frame as the last stack argument. theta and rad are the built-ins' own arithmetic written
// out here (their values are checked against language::builtins), so that a pixel costs no
// further call.
int32_t ZARNO_LEAF_FASTCALL evalTheta(int32_t x, int32_t y, const EvalFrame* f) {
  const uint32_t dx = u(x) - u(f->halfWidth);
  const uint32_t dy = u(y) - u(f->halfHeight);
  if ((dx | dy) == 0) return 0;
  const uint32_t extent = (s(dx) < 0 ? 0u - dx : dx) + (s(dy) < 0 ? 0u - dy : dy);
  const uint32_t numerator = 64u * dy;
  // The bene's division: the extent wraps to 0 or -1 only for differences of -2^31.
  uint32_t e = numerator;
  if (extent == ~0u) {
    e = 0u - numerator;
  } else if (extent != 0) {
    e = u(s(numerator) / s(extent));
  }
  if (s(dx) < 0) return s(128u - e);
  if (s(dy) < 0) return s(255u + e);
  return s(e);
}
int32_t ZARNO_LEAF_FASTCALL evalRad(int32_t x, int32_t y, const EvalFrame* f) {
  const uint32_t dx = u(x) - u(f->halfWidth);
  const uint32_t dy = u(y) - u(f->halfHeight);
  const uint32_t v = dx * dx + dy * dy;
  // language::shiftedSquareRoot's shift rule.
  if (v < (1u << 16)) return squareRootTable[v] >> 8;
  if (v < (1u << 24)) return squareRootTable[v >> 8] >> 4;
  if (v < (1u << 28)) return squareRootTable[v >> 12] >> 2;
  if (v < (1u << 30)) return squareRootTable[v >> 14] >> 1;
  return squareRootTable[v >> 16];
}
int32_t ZARNO_FASTCALL evalPal(int32_t n, int32_t offset, int32_t x, const EvalFrame* f) {
  FramePalette source(f->sourceImage);
  return b::pal(n, offset, x, f->channel, &source);
}
int32_t ZARNO_FASTCALL evalXrot(int32_t x, int32_t y, int32_t a, const EvalFrame* f) {
  return b::xrot(x, y, a, f->halfWidth, f->halfHeight);
}
int32_t ZARNO_FASTCALL evalYrot(int32_t x, int32_t y, int32_t a, const EvalFrame* f) {
  return b::yrot(x, y, a, f->halfWidth, f->halfHeight);
}

template <typename F>
const void* address(F* function) {
  return reinterpret_cast<const void*>(function);
}

// In the order of the built-in table.
const std::array<const void*, language::kBuiltinCount>& evaluatorTable() {
  static const std::array<const void*, language::kBuiltinCount> table = {
      address(evalSin),   address(evalCos),    address(evalTan),   address(evalAsin),   address(evalAcos),
      address(evalAtan),  address(evalDsin),   address(evalDecay), address(evalDecay2), address(evalDecay3),
      address(evalAbs),   address(evalExp),    address(evalRand),  address(evalPeg),    address(evalTheta),
      address(evalRad),   address(evalSqrt),   address(evalSnd),   address(evalSndl),   address(evalSndr),
      address(evalFft),   address(evalVol),    address(evalSaw),   address(evalTri),    address(evalPal),
      address(evalBass),  address(evalLopass), address(evalXrot),  address(evalYrot),
  };
  return table;
}

}  // namespace

const void* nativeEvaluator(int builtin) { return evaluatorTable().at(static_cast<size_t>(builtin)); }

uint32_t evaluatorAddress(int builtin) {
  if (!kIa32CodeRuns) {
    if (builtin < 0 || builtin >= language::kBuiltinCount) throw std::out_of_range("built-in row");
    return kReferenceEvaluatorBase + kReferenceEvaluatorSpacing * static_cast<uint32_t>(builtin);
  }
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(nativeEvaluator(builtin)));
}

int evaluatorAt(uint32_t address) {
  for (int i = 0; i < language::kBuiltinCount; ++i) {
    if (evaluatorAddress(i) == address) return i;
  }
  return -1;
}

}  // namespace zarno::codegen
