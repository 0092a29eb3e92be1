/*
 * Joins the lines of a text into one line in a single pass, putting a separator only between two
 * kept lines, so the last gets none.
 */
#include "library/clipboard_text.h"

namespace zarno::library {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  return line;
}

}  // namespace

std::string linesAsStatements(std::string_view text) {
  std::string joined;
  joined.reserve(text.size() + 16);
  bool open = false;  // the last line kept does not end in a separator yet
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Also drops the empty line found between the CR and LF of one line end.
    if (line.empty()) continue;
    if (open) joined += "; ";
    if (!joined.empty() && !open) joined += ' ';
    joined += line;
    // Trimming took trailing blanks off, so "a; " counts as ended: "a; \nb" gives "a; b", not "a;;
    // b".
    open = line.back() != ';';
  }
  return joined;
}

}  // namespace zarno::library
