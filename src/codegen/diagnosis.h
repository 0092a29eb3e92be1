#pragma once
// The diagnosis file left behind when a statement's code faults: the exception code, the
// registers at the fault, the statement's text and the listing of its code.

#include <string_view>

#include "codegen/statement_program.h"

namespace zarno::codegen {

// The file in the data directory that holds the latest diagnosis or code listing.
inline constexpr std::string_view kListingFileName = "zarno.asm";

// Where users send diagnosis files; a setting of the build (ZARNO_BUG_REPORT_ADDRESS).
std::string_view bugReportAddress();

// Writes the diagnosis of the program's recorded fault, replacing any earlier file, and tells
// the user where it is. When the file cannot be created nothing is written and nothing shown.
void writeDiagnosis(const StatementProgram& program);

}  // namespace zarno::codegen
