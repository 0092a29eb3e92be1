#include "render/load_failure.h"

#include <cctype>
#include <string>
#include <string_view>

namespace zarno::render {

namespace {

// The compile message as the user reads it. The table texts that end in a word ("Expression
// not complete") run straight into the statement text they are followed by; they keep their
// wording and get a separator.
std::string readableMessage(const language::ParseError& error) {
  const std::string_view table = error.messageTableText();
  std::string_view detail = error.messageDetail();
  while (!detail.empty() && std::isspace(static_cast<unsigned char>(detail.front()))) detail.remove_prefix(1);
  std::string text(error.message());
  if (!table.empty() && !detail.empty() && std::isalnum(static_cast<unsigned char>(table.back()))) {
    text = std::string(table) + ": " + std::string(detail);
  }
  return text;
}

}  // namespace

std::string loadFailureText(const BeneRenderer& renderer, const language::ParseError& error) {
  if (error.hasMessage() && !error.message().empty()) return readableMessage(error);
  // Running out of memory says nothing about the text, so it comes before what the renderer
  // concluded from the statements it could not finish.
  if (error.outOfMemory()) return "Not enough memory to compile the bene.";
  switch (renderer.loadFailure()) {
    case BeneRenderer::LoadFailure::MixedColourModels:
      return "The bene mixes RGB channels (r=, g=, b=) with HSL channels (h=, s=, l=); use one colour model.";
    case BeneRenderer::LoadFailure::NoDefault:
      return "A default statement could not be compiled (not enough memory).";
    case BeneRenderer::LoadFailure::Busy:
      return "The renderer was busy.";
    default:
      return "The bene does not compile.";
  }
}

}  // namespace zarno::render
