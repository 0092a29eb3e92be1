/*
 * Turns a renderer's compiled programs, together with the bene's own text, into one listing and
 * saves it to disk. Each function builds on the one before it, and the text is complete in memory
 * before any byte is written.
 */
#include "render/bene_listing.h"

#include <cstdio>

#include "codegen/code_listing.h"
#include "platform/data_directory.h"
#include "platform/message_sink.h"

namespace zarno::render {

// The renderer keeps ownership of the programs, so the list must not be used after clear() or
// another loadBene(), which can free them.
std::vector<std::pair<const char*, const codegen::StatementProgram*>> programsForListing(const BeneRenderer& renderer) {
  std::vector<std::pair<const char*, const codegen::StatementProgram*>> programs;
  if (renderer.imageProgram() != nullptr) programs.emplace_back("Image", renderer.imageProgram());
  if (renderer.paletteProgram() != nullptr) programs.emplace_back("Pal", renderer.paletteProgram());
  static constexpr const char* kChannelHeadings[] = {"r", "g", "b"};
  // A bene may set channels beside a palette program, so these slots are checked even when "Pal"
  // is listed.
  for (int channel = 0; channel < 3; ++channel) {
    if (renderer.channelProgram(channel) != nullptr) {
      programs.emplace_back(kChannelHeadings[channel], renderer.channelProgram(channel));
    }
  }
  return programs;
}

std::string disassemblyText(const BeneRenderer& renderer) {
  std::string text = renderer.beneText("\r\n");
  text += "\r\n\r\nx == SI\r\n\r\n";
  for (const auto& [heading, program] : programsForListing(renderer)) {
    text += heading;
    text += "\r\n";
    // A program lacking code or symbols still shows its heading, with nothing under it.
    if (program->code && program->symbols) text += codegen::listCode(*program->code, *program->symbols);
  }
  return text;
}

bool writeListingFile(const BeneRenderer& renderer, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const std::string text = disassemblyText(renderer);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose comes first so that the file is closed even after a short write; its result also
  // reports errors that surface only when buffered bytes are flushed.
  return std::fclose(file) == 0 && written;
}

bool writeDisassembly(const BeneRenderer& renderer) {
  const std::string path = platform::dataFilePath("zarno.asm");
  if (!writeListingFile(renderer, path)) return false;
  platform::showNotice(path + " written.");
  return true;
}

}  // namespace zarno::render
