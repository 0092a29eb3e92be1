// Bene texts as the keyboard, the clipboard, library files and the network deliver them: every
// input either fails to load with a message or loads, renders a few small frames without a
// fault in its code, and prints a canonical text that loads again to the same text, each of
// whose statements parses back to the tree it was printed from.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codegen/frame_runner.h"
#include "codegen/statement_program.h"
#include "fuzz_support.h"
#include "language/node_kind_info.h"
#include "language/parser.h"
#include "language/printer.h"
#include "render/bene_renderer.h"
#include "signals/sound_arrays.h"
#include "support/tree_dump.h"
#include "surface/image_surface.h"

namespace zarno::fuzz {
namespace {

using codegen::StatementProgram;
using language::ExprNode;
using language::NodeKind;
using language::SymbolTable;

// Texts that cloning, saving and sending carry are at most this long.
constexpr size_t kMaxInput = 4095;

// Whether `reparsed`, parsed from the printed text of `original`, is the same tree. The text
// shows exchanged operands in their written order, and a negative number with its sign, which
// reads back as the negation of its magnitude (or, for -2^31, whose magnitude wraps to itself,
// as the number itself).
bool sameTree(const ExprNode* original, const SymbolTable& originalSymbols, const ExprNode* reparsed,
              const SymbolTable& reparsedSymbols) {
  if (original == nullptr || reparsed == nullptr) return original == reparsed;
  if (original->kind == NodeKind::Number) {
    if (reparsed->kind == NodeKind::Number) return reparsed->value() == original->value();
    const int32_t magnitude = static_cast<int32_t>(0u - static_cast<uint32_t>(original->value()));
    return original->value() < 0 && reparsed->kind == NodeKind::Negate && reparsed->child[0] != nullptr &&
           reparsed->child[0]->kind == NodeKind::Number && reparsed->child[0]->value() == magnitude;
  }
  if (original->kind != reparsed->kind || language::toInt(original->kind) >= language::toInt(NodeKind::FoldedConstant)) {
    return false;
  }
  if ((original->symbol >= 0) != (reparsed->symbol >= 0)) return false;
  if (original->symbol >= 0 &&
      std::strcmp(originalSymbols.entry(original->symbol).name, reparsedSymbols.entry(reparsed->symbol).name) != 0) {
    return false;
  }
  const int arity = language::kindInfo(original->kind).arity;
  for (int i = 0; i < arity && i < 3; ++i) {
    const int stored = original->swapped != 0 && i < 2 ? i ^ 1 : i;
    if (!sameTree(original->child[stored], originalSymbols, reparsed->child[i], reparsedSymbols)) return false;
  }
  return true;
}

std::vector<const StatementProgram*> programsOf(const render::BeneRenderer& renderer) {
  std::vector<const StatementProgram*> programs;
  if (renderer.paletteProgram() != nullptr) programs.push_back(renderer.paletteProgram());
  for (int channel = 0; channel < 3; ++channel) {
    if (renderer.channelProgram(channel) != nullptr) programs.push_back(renderer.channelProgram(channel));
  }
  if (renderer.imageProgram() != nullptr) programs.push_back(renderer.imageProgram());
  return programs;
}

// A failure without a message is the one of a bene that mixes RGB and HSL channels: every
// statement of the (re-joined) text compiles, and both models are assigned to.
bool mixesColourModels(const std::string& text) {
  bool rgb = false, hsl = false;
  const char* cursor = text.c_str();
  while (*cursor != '\0') {
    StatementProgram program;
    language::ParseError error;
    if (!program.compileText(cursor, error)) return false;
    for (const char* name : {"r", "g", "b"}) rgb = rgb || program.assignsTo(name);
    for (const char* name : {"h", "s", "l"}) hsl = hsl || program.assignsTo(name);
  }
  return rgb && hsl;
}

// Each statement's printed text parses back, whole, into the tree it was printed from.
void checkStatementsReparse(const render::BeneRenderer& renderer, const std::string& input) {
  for (const StatementProgram* program : programsOf(renderer)) {
    const std::string text = language::printToString(program->tree.root(), *program->symbols);
    SymbolTable symbols;
    language::ParseError error;
    const char* cursor = text.c_str();
    language::ExprTree tree = language::parseStatement(cursor, symbols, error);
    ZARNO_FUZZ_EXPECT(tree, "statement " + quoted(text) + " does not parse: " + std::string(error.message()) +
                                "\ninput " + quoted(input));
    ZARNO_FUZZ_EXPECT(*cursor == '\0', "statement " + quoted(text) + " parses only up to " + quoted(cursor));
    ZARNO_FUZZ_EXPECT(sameTree(program->tree.root(), *program->symbols, tree.root(), symbols),
                      "statement " + quoted(text) + " parses to another tree\nloaded   " +
                          testing::dumpTree(program->tree.root(), *program->symbols) + "\nreparsed " +
                          testing::dumpTree(tree.root(), symbols) + "\ninput " + quoted(input));
  }
}

// A small picture to sample, so that [x,y] and pal(0, …) read real pixels.
const surface::ImageSurface& sourcePicture() {
  static const surface::ImageSurface* picture = [] {
    auto* s = new surface::ImageSurface;
    if (!s->create(5, 3, 8)) fail("cannot make the source picture");
    for (int32_t y = 0; y < 3; ++y) {
      for (int32_t x = 0; x < 5; ++x) s->line(y)[x] = static_cast<uint8_t>(37 * x + 101 * y + 3);
    }
    for (int i = 0; i < 256; ++i) s->setPaletteEntry(i, static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7));
    return s;
  }();
  return *picture;
}

void renderFrames(render::BeneRenderer& renderer, const std::string& text) {
  struct Pass {
    int32_t blockSize;
    bool withSource;
    bool forceThreads;
  };
  static constexpr Pass kPasses[] = {{1, true, false}, {2, false, false}, {3, true, true}};
  for (const Pass& pass : kPasses) {
    ZARNO_FUZZ_EXPECT(renderer.initRenderer(16, 8, pass.blockSize, 256, pass.withSource ? &sourcePicture() : nullptr),
                      "initRenderer fails for " + quoted(text));
    for (int frame = 0; frame < 2; ++frame) {
      ZARNO_FUZZ_EXPECT(renderer.renderBene(3 * frame - 1, 5 - 9 * frame, pass.forceThreads),
                        "renderBene fails for " + quoted(text));
    }
    for (const StatementProgram* program : programsOf(renderer)) {
      ZARNO_FUZZ_EXPECT(program->faultCode == 0,
                        "generated code faulted (code " + std::to_string(program->faultCode) + ") in " +
                            quoted(language::printToString(program->tree.root(), *program->symbols)) + " of " +
                            quoted(text) + ", block size " + std::to_string(pass.blockSize));
    }
  }
}

}  // namespace
}  // namespace zarno::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zarno::fuzz::privateDirectory();  // a faulting statement writes its diagnosis file there
  zarno::signals::SoundArrays& sound = zarno::signals::soundArrays();
  for (int i = 0; i < 256; ++i) {
    sound.waveform[i][0] = static_cast<uint8_t>(i * 29 + 7);
    sound.waveform[i][1] = static_cast<uint8_t>(255 - i * 13);
    sound.spectrum[i] = static_cast<uint8_t>(i * i);
    sound.volume[i] = static_cast<uint8_t>(i / 2 + 40);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarno;
  using namespace zarno::fuzz;
  if (size > kMaxInput) return -1;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string text = input;

  render::BeneRenderer renderer;
  language::ParseError error;
  if (!renderer.loadBene("Fuzzed+2", text, error)) {
    ZARNO_FUZZ_EXPECT(!error.message().empty() || mixesColourModels(text),
                      "load fails without a message: " + quoted(input));
    ZARNO_FUZZ_EXPECT(!renderer.ready() && renderer.imageProgram() == nullptr, "a failed load leaves programs behind");
    return 0;
  }
  ZARNO_FUZZ_EXPECT(renderer.ready(), "a loaded bene is not ready: " + quoted(input));

  const std::string canonical = renderer.beneText();
  checkStatementsReparse(renderer, input);

  render::BeneRenderer again;
  std::string copy = canonical;
  language::ParseError againError;
  ZARNO_FUZZ_EXPECT(again.loadBene(nullptr, copy, againError),
                    "canonical text " + quoted(canonical) + " does not load: " + std::string(againError.message()) +
                        "\ninput " + quoted(input));
  ZARNO_FUZZ_EXPECT(again.beneText() == canonical, "canonical text " + quoted(canonical) + " prints as " +
                                                       quoted(again.beneText()) + "\ninput " + quoted(input));
  ZARNO_FUZZ_EXPECT(again.flags() == renderer.flags() && again.colourModel() == renderer.colourModel(),
                    "canonical text " + quoted(canonical) + " loads with other flags or colour model");

  renderFrames(renderer, input);
  return 0;
}
