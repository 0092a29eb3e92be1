#pragma once
// The bene text on the clipboard. Copy writes one statement a line (the printed statements
// joined by a line feed); Paste reads such a text back as the same statements.

#include <string>
#include <string_view>

namespace zarno::library {

// `text` with every line that holds a statement ended by the statement separator: "p=pal(4)\nx*y"
// becomes "p=pal(4); x*y". Blank lines and a separator the line already has add nothing, so a
// one-line text comes back as it was.
std::string linesAsStatements(std::string_view text);

}  // namespace zarno::library
