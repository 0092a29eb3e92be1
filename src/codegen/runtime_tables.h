#pragma once
// Where the run-time tables named by template items live. Generated code embeds these addresses,
// so the tables stay put for the life of the process.

#include <cstdint>

#include "codegen/code_template.h"

namespace zarno::codegen {

// The absolute address of `table` in this process (the lookup tables are built on first use).
uint32_t runtimeTableAddress(RuntimeTable table);

}  // namespace zarno::codegen
