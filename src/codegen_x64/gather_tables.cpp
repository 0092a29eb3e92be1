/*
 * Copies the language's 256-entry tables element by element into wider arrays and calls the tan
 * built-in once per index, so its results can be looked up too.
 */
#include "codegen_x64/gather_tables.h"

#include "language/builtin_functions.h"
#include "language/lookup_tables.h"

namespace zarno::codegen_x64 {
namespace {

GatherTables build() {
  const language::LookupTables& t = language::lookupTables();
  GatherTables g{};
  for (int i = 0; i < 256; ++i) {
    g.sine[i] = t.sine[i];
    g.cosine[i] = t.cosine[i];
    g.asin[i] = t.asin[i];
    g.acos[i] = t.acos[i];
    g.atan[i] = t.atan[i];
    g.dsin[i] = t.dsin[i];
    g.decay[i] = t.decay[i];
    g.decay2[i] = t.decay2[i];
    g.decay3[i] = t.decay3[i];
    g.tan[i] = language::builtins::tan(i);
  }
  return g;
}

}  // namespace

const GatherTables& gatherTables() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const GatherTables tables = build();
  return tables;
}

}  // namespace zarno::codegen_x64
