#pragma once
// The Disassemble command's listing: the bene's text and the machine code of every program.

#include <string>
#include <utility>
#include <vector>

#include "render/bene_renderer.h"

namespace zarno::render {

// The renderer's programs with their listing headings: "Image", "Pal", then "r", "g", "b" for
// the channel programs (also under the HSL model).
std::vector<std::pair<const char*, const codegen::StatementProgram*>> programsForListing(const BeneRenderer& renderer);

// The whole listing text, CR LF line ends.
std::string disassemblyText(const BeneRenderer& renderer);
// Writes the listing to `path`; false when the file cannot be written.
bool writeListingFile(const BeneRenderer& renderer, const std::string& path);
// The Disassemble command: "zarno.asm" in the data directory, then a message naming it. Nothing
// (and no message) when the file cannot be created.
bool writeDisassembly(const BeneRenderer& renderer);

}  // namespace zarno::render
