#pragma once
// Why a bene did not load, in words for its user: the same text wherever a bene is refused (the
// visualiser's message box, the input window's error line, zarno-render's standard error).

#include <string>

#include "language/parse_error.h"
#include "render/bene_renderer.h"

namespace zarno::render {

// The first compile message when there is one, otherwise what the renderer and `error` say.
// Never empty.
std::string loadFailureText(const BeneRenderer& renderer, const language::ParseError& error);

}  // namespace zarno::render
