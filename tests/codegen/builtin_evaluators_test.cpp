// The evaluators that generated code calls, called the same way (i386: fastcall, the frame on
// the stack; x86-64: the platform's convention), against the built-ins' own definitions.

#include "codegen/builtin_evaluators.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codegen/eval_frame.h"
#include "language/builtin_functions.h"
#include "signals/sound_arrays.h"

namespace zarno::codegen {
namespace {

#if defined(__x86_64__)
#define EVALUATOR_CALL
#else
#define EVALUATOR_CALL __attribute__((fastcall))
#endif

using language::Builtin;
using PairEvaluator = int32_t(EVALUATOR_CALL*)(int32_t, int32_t, const EvalFrame*);

template <typename Function>
Function evaluator(Builtin builtin) {
  return reinterpret_cast<Function>(const_cast<void*>(nativeEvaluator(static_cast<int>(builtin))));
}

PairEvaluator pairEvaluator(Builtin builtin) { return evaluator<PairEvaluator>(builtin); }

// theta and rad compute in place; every corner of their arithmetic must give the built-ins'
// values: the centre, the axes, differences that wrap, |dx| + |dy| wrapping to 0 or -1, squares
// beyond each step of the square-root shift rule.
TEST(BuiltinEvaluators, ThetaAndRadGiveTheBuiltinsValues) {
  const PairEvaluator theta = pairEvaluator(Builtin::Theta);
  const PairEvaluator rad = pairEvaluator(Builtin::Rad);
  std::vector<int32_t> values = {0,     1,     -1,    2,          -2,         63,        64,        127,
                                 128,   255,   256,   1919,       1080,       181,       4095,      4096,
                                 65535, 65536, 1 << 24, (1 << 24) + 1, 1 << 28, 1 << 30, INT32_MAX, INT32_MIN,
                                 INT32_MIN + 1, INT32_MAX - 1, 1 << 25, -(1 << 25), 46340, 46341};
  std::mt19937 random(2024);
  for (int i = 0; i < 40; ++i) values.push_back(static_cast<int32_t>(random()));
  const std::pair<int32_t, int32_t> centres[] = {{0, 0}, {128, 128}, {960, 540}, {INT32_MIN, 0}, {-1, INT32_MAX}};
  for (const auto& [cx, cy] : centres) {
    EvalFrame frame{};
    frame.halfWidth = cx;
    frame.halfHeight = cy;
    int wrong = 0;
    for (int32_t x : values) {
      for (int32_t y : values) {
        const int32_t expectedTheta = language::builtins::theta(x, y, cx, cy);
        const int32_t expectedRad = language::builtins::rad(x, y, cx, cy);
        if (theta(x, y, &frame) != expectedTheta && ++wrong <= 5) {
          ADD_FAILURE() << "theta(" << x << "," << y << ") around " << cx << "," << cy << ": " << theta(x, y, &frame)
                        << " instead of " << expectedTheta;
        }
        if (rad(x, y, &frame) != expectedRad && ++wrong <= 5) {
          ADD_FAILURE() << "rad(" << x << "," << y << ") around " << cx << "," << cy << ": " << rad(x, y, &frame)
                        << " instead of " << expectedRad;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  // The differences whose |dx| + |dy| wraps: -2^31 on both axes (0) and -2^31 beside 2^31 - 1 (-1).
  EvalFrame frame{};
  EXPECT_EQ(theta(INT32_MIN, INT32_MIN, &frame), language::builtins::theta(INT32_MIN, INT32_MIN, 0, 0));
  EXPECT_EQ(theta(INT32_MIN, INT32_MAX, &frame), language::builtins::theta(INT32_MIN, INT32_MAX, 0, 0));
}

// lopass and bass sum over the sine table themselves: the built-ins' values for every order
// (negative, 0 to 32, beyond), shifts that leave no bits, and any spectrum.
TEST(BuiltinEvaluators, LopassAndBassGiveTheBuiltinsValues) {
  using OneArgument = int32_t(EVALUATOR_CALL*)(int32_t);
  using TwoArguments = int32_t(EVALUATOR_CALL*)(int32_t, int32_t);
  const auto lopass = evaluator<TwoArguments>(Builtin::Lopass);
  const auto bass = evaluator<OneArgument>(Builtin::Bass);
  signals::SoundArrays& sound = signals::soundArrays();
  const signals::SoundArrays saved = sound;
  std::mt19937 random(7);
  const int32_t values[] = {0, 1, -1, 5, 64, 127, 128, 255, 256, 1000, INT32_MAX, INT32_MIN};
  int wrong = 0;
  for (int round = 0; round < 4; ++round) {
    for (uint8_t& band : sound.spectrum) band = round == 0 ? 255 : static_cast<uint8_t>(random());
    for (int32_t v : values) {
      wrong += bass(v) != language::builtins::bass(v, sound);
      for (int32_t order : {-5, 0, 1, 2, 4, 17, 31, 32, 33, 1000, INT32_MIN}) {
        wrong += lopass(v, order) != language::builtins::lopass(v, order, sound);
      }
    }
  }
  sound = saved;
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace zarno::codegen
