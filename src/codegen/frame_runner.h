#pragma once
// Runs a compiled statement over an image: fills the evaluation frame, runs the rows of one
// band under the fault guard, and runs a whole image in bands (band_pool.h).

#include <cstdint>
#include <string_view>

#include "codegen/band_pool.h"
#include "codegen/eval_frame.h"
#include "codegen/statement_program.h"

namespace zarno::codegen {

// The `rad` and `theta` tables of a 256 × 256 image, which generated code reads instead of
// calling the evaluators.
struct LookupTablePair {
  const uint8_t* rad;
  const uint8_t* theta;
};

// Sets up `frame` to run `program` over the whole image. The output image has height ÷ step
// rows of stride bytes, stored bottom-up when `bottomUp` is set. `source`, `tables` and
// `previousPixels` may be null; the fields of a missing source or table pair keep what the
// frame held (frames start zeroed and are refilled for each pass of one render).
void fillFrame(EvalFrame& frame, StatementProgram& program, uint8_t* image, int32_t width, int32_t height,
               int32_t step, bool bottomUp, int32_t t, int32_t T, int32_t xm, int32_t ym, int32_t channel,
               const SourceImageRecord* source, const LookupTablePair* tables, const uint8_t* previousPixels);

// Limits the frame to the rows start to end - 1 and points its output at the first of them in
// memory.
void setBand(EvalFrame& frame, int32_t start, int32_t end);

// Stores `value` in the slot of the frame program's variable `name`. False, and the frame
// unchanged, when there is no such variable, it has no slot, or its slot lies outside the
// frame (slots 15 and up live in the scratch area in front of a running copy).
bool setVariable(EvalFrame& frame, std::string_view name, int32_t value);
bool setVariable(EvalFrame& frame, language::PredefinedVariable variable, int32_t value);

// Runs the rows of the frame's band on the calling thread, on a private copy of the frame with
// a zeroed scratch area. A fault stops the band where it happened; any fault but an integer
// division fault is recorded in the program. Nothing runs for a program without code or a
// frame with a step below 1 or a width below the step. `rand` draws from numbers set at every
// row from the seed, the program's pass number, the channel, the height and the row.
void runRows(const EvalFrame& frame);

// Runs the whole image of `frame`, which was filled for `program`, in bands (bandCount) on the
// calling thread and the band workers, as the program's next pass. False, with nothing drawn,
// once the program has faulted. When the program faults in this frame, the diagnosis file is
// written after the frame. `maxBands` caps the split further (the browser's previews draw in
// one band each, side by side).
bool runImage(StatementProgram& program, const EvalFrame& frame, bool forceThreads, int maxBands = kMaxBands);

}  // namespace zarno::codegen
