/*
 * Works on bene text as plain strings and byte offsets, without touching a widget. One part marks
 * parentheses by nesting depth, another lists the built-in functions and inserts a chosen one, and
 * the last test-compiles the text. Insertion takes two steps: insertFunction only plans the edit
 * from offsets in the unedited text, and applyInsertion then carries it out.
 */
#include "ui/bene_input_text.h"

#include <algorithm>

#include "language/builtin_functions.h"
#include "language/parse_error.h"
#include "library/bene_library.h"
#include "render/bene_renderer.h"
#include "render/load_failure.h"

namespace zarno::ui {
namespace {

int colourAt(int depth) {
  // Surplus closing parentheses make the depth negative, and % keeps the sign, so count is added
  // back: depth -1 gives the last colour.
  const int count = static_cast<int>(kParenthesisColours.size());
  return ((depth % count) + count) % count;
}

}  // namespace

int colourParentheses(std::string_view text, int depth, std::vector<ParenthesisMark>& marks) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') {
      marks.push_back({i, colourAt(depth)});
      ++depth;
    } else if (text[i] == ')') {
      // Stepping down before the lookup gives a closing parenthesis its partner's colour. The
      // returned depth lets a caller continue in a following stretch.
      --depth;
      marks.push_back({i, colourAt(depth)});
    }
  }
  return depth;
}

std::vector<std::string> functionItems() {
  std::vector<std::string> items;
  items.reserve(language::kBuiltinFunctions.size());
  for (const language::BuiltinFunction& function : language::kBuiltinFunctions) {
    items.push_back(std::string(function.name) + function.signature);
  }
  std::sort(items.begin(), items.end(),
            [](const std::string& a, const std::string& b) { return library::compareFolded(a, b) < 0; });
  return items;
}

FunctionInsertion insertFunction(size_t start, size_t end, std::string_view item) {
  FunctionInsertion result;
  const bool selected = start != end;
  if (end < start) std::swap(start, end);
  if (selected) result.closeAt = end;
  result.insertAt = start;
  const size_t open = item.find('(');
  // A selection becomes the argument: with "f(a, b)" over 2 to 5, "f(" goes in at 2 and ")" at 5.
  if (selected && open != std::string_view::npos) item = item.substr(0, open + 1);
  result.inserted = std::string(item);
  const size_t caret = start + result.inserted.size();
  result.selectionStart = result.selectionEnd = caret;
  if (!selected && open != std::string_view::npos) {
    // Without a selection the first argument is selected for overtyping: "f(a, b)" inserted at 5
    // selects 7 to 8.
    size_t stop = item.find(',', open + 1);
    if (stop == std::string_view::npos) stop = item.find(')', open + 1);
    if (stop == std::string_view::npos) stop = item.size();
    result.selectionStart = start + open + 1;
    result.selectionEnd = start + stop;
  }
  return result;
}

std::string applyInsertion(std::string text, const FunctionInsertion& insertion) {
  // The later offset goes first, since inserting at the front would shift closeAt.
  if (insertion.closeAt) text.insert(std::min(*insertion.closeAt, text.size()), ")");
  text.insert(std::min(insertion.insertAt, text.size()), insertion.inserted);
  return text;
}

BeneCheck checkBene(std::string_view text) {
  std::string buffer(text.substr(0, kMaxAppliedText));
  render::BeneRenderer scratch;
  language::ParseError error;
  BeneCheck check;
  // Line breaks the compiler removes on a retry come after the first error, so the recorded
  // stretch still points into the text as typed.
  const char* base = buffer.data();
  const size_t typedLength = buffer.size();
  check.compiles = scratch.loadBene("Unknown", buffer, error);
  if (check.compiles) return check;
  check.message = render::loadFailureText(scratch, error);
  const std::string_view where = error.where();
  // Only a stretch that starts inside the buffer becomes an offset; otherwise just the message is
  // set.
  if (where.data() != nullptr && where.data() >= base && where.data() <= base + typedLength) {
    check.errorBegin = static_cast<size_t>(where.data() - base);
    check.errorLength = std::min(where.size(), typedLength - *check.errorBegin);
  }
  return check;
}

}  // namespace zarno::ui
