#pragma once
// Growing new benes from old ones: mutation as the product mutates (through the language's own
// mutateTree, with a generator of our own so a run repeats exactly), and crossing two parents,
// either whole statements (one parent's colours on the other's picture) or a parenthesised
// subexpression of one grafted into the other.

#include <optional>
#include <string>
#include <vector>

#include "language/random_generator.h"

namespace zarno::collection {

// The statements of a bene text, split at ';' and trimmed (canonical texts never hold a ';'
// inside a statement).
std::vector<std::string> splitStatements(const std::string& text);
std::string joinStatements(const std::vector<std::string>& statements);
// True when the statement sets the palette or a colour channel (p=, r=, g=, b=, h=, s=, l=).
bool isColourStatement(const std::string& statement);

// The image statement mutated once (and the colour statements too when `colours` is set),
// printed back. Nothing when a statement does not parse.
std::optional<std::string> mutateBene(const std::string& text, language::RandomGenerator& random, int rate,
                                      bool colours);

// The colour statements of `colours` with the image statement of `picture`.
std::string crossStatements(const std::string& picture, const std::string& colours);

// The image statement of `host` with one of its parenthesised groups (a subexpression or the
// argument of a one-argument call) replaced by a group of `donor`'s image statement.
std::optional<std::string> crossSubexpression(const std::string& host, const std::string& donor,
                                              language::RandomGenerator& random);

// Makes a bene answer the music: one of a few musical gestures grafted into it (the picture
// shaken by the waveform, a zoom that pulses with the bass, rings lit by the spectrum, colours
// that brighten with the volume, ...). Nothing when the text has no place for the chosen one.
std::optional<std::string> graftSound(const std::string& text, language::RandomGenerator& random);

}  // namespace zarno::collection
