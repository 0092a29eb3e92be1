// zarno-render: the headless renderer, for scripts, CI and people without a display.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "language/parser.h"
#include "language/printer.h"

namespace {

using namespace zarno::language;

constexpr const char* kUsage =
    "usage: zarno-render --bene TEXT --print\n"
    "\n"
    "  --bene TEXT   the bene: statements separated by ';'\n"
    "  --print       print the statements back as bene text, joined by \"; \",\n"
    "                or the first compile message (exit status 1)\n"
    "  --help        this text\n";

// Parses the statements of `text` one after the other, each from where the previous one ended.
int printBene(const char* text) {
  // The error object is shared by the whole run, which ends at the first statement that fails.
  ParseError error;
  std::string out;
  const char* position = text;
  while (*position != '\0') {
    // Each statement gets a fresh symbol table, and the table has to live until printToString has
    // run, because the tree is printed with it.
    SymbolTable symbols;
    ExprTree tree = parseStatement(position, symbols, error);
    if (!tree) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(error.message().size()), error.message().data());
      return 1;
    }
    // Text is gathered here and printed after the loop, so when a later statement fails, stdout
    // stays empty and only stderr has the message.
    if (!out.empty()) out += "; ";
    out += printToString(tree.root(), symbols);
  }
  std::printf("%s\n", out.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* bene = nullptr;
  bool printMode = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // An option that ends the command line without its value fails this test and falls to the last
    // branch. Exit status 2 stands for wrong usage, 1 for a bene that does not parse.
    if (arg == "--bene" && i + 1 < argc) {
      bene = argv[++i];
    } else if (arg == "--print") {
      printMode = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "zarno-render: unknown or incomplete argument '%s'\n\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (!printMode || bene == nullptr) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return printBene(bene);
}
