#include "render/load_failure.h"

namespace zarno::render {

std::string loadFailureText(const BeneRenderer& renderer, const language::ParseError& error) {
  if (error.hasMessage() && !error.message().empty()) return std::string(error.message());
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
