#include "render/bene_renderer.h"

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codegen/frame_runner.h"
#include "codegen/statement_compiler.h"
#include "language/lookup_tables.h"
#include "language/mutation.h"
#include "language/printer.h"
#include "signals/hsl.h"

namespace zarno::render {
namespace {

using namespace std::chrono_literals;
using codegen::StatementProgram;

constexpr auto kRenderWait = 100ms;
constexpr auto kChangeWait = 500ms;

// "rgbhsl": position i selects channel i mod 3; positions 3 to 5 mean the HSL model.
using language::PredefinedVariable;
constexpr PredefinedVariable kChannelLetters[] = {PredefinedVariable::R, PredefinedVariable::G, PredefinedVariable::B,
                                                  PredefinedVariable::H, PredefinedVariable::S, PredefinedVariable::L};

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || isLineBreak(c); }
bool isWordCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isOperatorCharacter(char c) { return c == '<' || c == '>' || c == '=' || c == '&' || c == '|'; }

// Removes line breaks (each a CR or LF with an immediately following CR or LF) one after the
// other from `from` on, up to and including the first whose removal may change the tokens of
// the text; false when none is left. A line break between two characters that no token spans
// is whitespace either way, so removing it alone cannot change whether the statement compiles:
// the statement need not be compiled again until a break inside a would-be word, number,
// two-character operator or string is gone; when only such breaks are left, all go and the
// answer is false. One pass over the text, so a failing text of many lines fails in linear time.
bool removeLineBreaksUntilOneMatters(std::string& text, size_t from) {
  size_t write = from;
  bool inString = false;
  for (size_t read = from; read < text.size();) {
    const char c = text[read];
    if (!isLineBreak(c)) {
      if (c == '"') inString = !inString;
      text[write++] = c;
      ++read;
      continue;
    }
    const size_t length = read + 1 < text.size() && isLineBreak(text[read + 1]) ? 2 : 1;
    const char before = write > from ? text[write - 1] : ' ';
    const char after = read + length < text.size() ? text[read + length] : ' ';
    read += length;
    const bool matters = inString || (!isBlank(before) && !isBlank(after) &&
                                      ((isWordCharacter(before) && isWordCharacter(after)) ||
                                       (isOperatorCharacter(before) && isOperatorCharacter(after))));
    if (matters) {
      text.erase(write, read - write);
      return true;
    }
  }
  // What was left changes no token: compiling again would fail the same way.
  text.resize(write);
  return false;
}

// The generation after a '+' in a name: leading blanks, one sign, then decimal digits.
int32_t parseGeneration(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint32_t value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + static_cast<uint32_t>(*text++ - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

bool isSet(uint32_t flags, uint32_t bit) { return (flags & bit) != 0; }

// The frame keeps a copy of the source surface's record; both layouts are the same 32 bytes.
static_assert(sizeof(surface::SurfaceRecord) == sizeof(codegen::SourceImageRecord));
static_assert(offsetof(surface::SurfaceRecord, bits) == offsetof(codegen::SourceImageRecord, bits));
static_assert(offsetof(surface::SurfaceRecord, palette) == offsetof(codegen::SourceImageRecord, palette));
static_assert(offsetof(surface::SurfaceRecord, header) == offsetof(codegen::SourceImageRecord, header));
static_assert(offsetof(surface::SurfaceRecord, stride) == offsetof(codegen::SourceImageRecord, stride));

codegen::SourceImageRecord frameRecord(const surface::ImageSurface& surface) {
  const surface::SurfaceRecord record = surface.record();
  codegen::SourceImageRecord copy;
  std::memcpy(&copy, &record, sizeof copy);
  return copy;
}

// Longest statement text a mutation may leave: a bene must still fit the 4095-character texts
// that cloning, saving and sending use.
constexpr size_t kMaxMutatedStatement = 2047;

// Mutates and recompiles one statement. A mutation whose text grows too long, or that does not
// compile, is taken back: the statement is compiled again from its text before the mutation.
// The mutation works on a copy, so a statement that memory is short for keeps its tree and code.
bool mutateProgram(StatementProgram& program, int rate) {
  try {
    const std::string before = language::printToString(program.tree.root(), *program.symbols);
    StatementProgram mutated;
    mutated.symbols = std::make_unique<language::SymbolTable>(*program.symbols);
    mutated.tree = language::ExprTree(language::copyTree(program.tree.root()));
    if (!mutated.tree) return false;
    language::mutateTree(mutated.tree, *mutated.symbols, rate);
    const std::string after = language::printToString(mutated.tree.root(), *mutated.symbols);
    language::ParseError error;
    if (after.size() > kMaxMutatedStatement || !codegen::compileStatement(mutated, &error)) {
      if (error.outOfMemory()) return false;
      const char* text = before.c_str();
      if (!mutated.compileText(text, error)) return false;
    }
    // A faulted statement stays disabled.
    mutated.faultCode = program.faultCode;
    mutated.faultContext = program.faultContext;
    program.tree = std::move(mutated.tree);
    program.symbols = std::move(mutated.symbols);
    program.takeCode(mutated);
    program.inputFlags = mutated.inputFlags;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

BeneRenderer::~BeneRenderer() { clear(); }

void BeneRenderer::clearPrograms() {
  imageProgram_.reset();
  paletteProgram_.reset();
  for (Program& p : channelPrograms_) p.reset();
}

void BeneRenderer::clear() {
  std::lock_guard guard(lock_);
  ready_ = false;
  clearPrograms();
  surfaceA_.destroy();
  surfaceB_.destroy();
  name_.clear();
  hasName_ = false;
}

bool BeneRenderer::setName(std::string_view name) {
  try {
    name_ = std::string(name);
  } catch (const std::bad_alloc&) {
    return false;
  }
  hasName_ = true;
  return true;
}

void BeneRenderer::computeFlags() {
  flags_ &= ~codegen::kInputFlagBits;
  if (paletteProgram_) {
    flags_ |= paletteProgram_->inputFlags & codegen::kInputFlagBits;
  } else {
    for (const Program& p : channelPrograms_) {
      if (p) flags_ |= p->inputFlags & codegen::kInputFlagBits;
    }
  }
  if (imageProgram_) flags_ |= imageProgram_->inputFlags & codegen::kInputFlagBits;
}

bool BeneRenderer::loadBene(const char* name, std::string& text, language::ParseError& error) {
  std::unique_lock guard(lock_, kChangeWait);
  if (!guard.owns_lock()) {
    loadFailure_ = LoadFailure::Busy;
    return false;
  }
  ready_ = false;
  loadFailure_ = LoadFailure::None;
  try {
    return loadStatements(name, text, error);
  } catch (const std::bad_alloc&) {
    error.recordOutOfMemory();
    clearPrograms();
    name_.clear();
    hasName_ = false;
    return false;
  }
}

bool BeneRenderer::loadStatements(const char* name, std::string& text, language::ParseError& error) {
  if (name == nullptr) {
    name_.clear();
    hasName_ = false;
  } else if (const char* plus = std::strchr(name, '+')) {
    if (!setName(std::string_view(name, static_cast<size_t>(plus - name)))) throw std::bad_alloc();
    generation_ = parseGeneration(plus + 1);
  } else if (!setName(name)) {
    throw std::bad_alloc();
  }
  colourModel_ = ColourModel::Rgb;
  bool rgbSeen = false;
  bool hslSeen = false;
  auto fail = [this] {
    clearPrograms();
    name_.clear();
    hasName_ = false;
    return false;
  };

  size_t position = 0;
  while (position < text.size() && text[position] != '\0') {
    auto program = std::make_unique<StatementProgram>();
    const size_t start = position;
    for (;;) {
      const char* cursor = text.c_str() + start;
      if (program->compileText(cursor, error)) {
        position = static_cast<size_t>(cursor - text.c_str());
        break;
      }
      // Identifiers and numbers broken across lines by a mail program or a text box; a text
      // that failed for lack of memory is not changed.
      if (error.outOfMemory() || !removeLineBreaksUntilOneMatters(text, start)) {
        loadFailure_ = LoadFailure::CompileError;
        return fail();
      }
    }
    if (program->assignsTo(PredefinedVariable::P)) {
      paletteProgram_ = std::move(program);
      continue;
    }
    bool channel = false;
    for (int i = 0; i < 6 && !channel; ++i) {
      if (!program->assignsTo(kChannelLetters[i])) continue;
      channelPrograms_[i % 3] = std::move(program);
      (i < 3 ? rgbSeen : hslSeen) = true;
      channel = true;
    }
    if (!channel) imageProgram_ = std::move(program);
  }
  if (rgbSeen && hslSeen) {
    loadFailure_ = LoadFailure::MixedColourModels;
    return fail();
  }
  if (hslSeen) colourModel_ = ColourModel::Hsl;

  // A default only fails for lack of memory.
  auto compileDefault = [this, &error](Program& slot, const char* defaultText) {
    slot = std::make_unique<StatementProgram>();
    if (slot->compileDefault(defaultText)) return true;
    error.recordOutOfMemory();
    loadFailure_ = LoadFailure::NoDefault;
    return false;
  };
  // A renderer never runs with a missing program: a default that cannot be compiled fails.
  if (!imageProgram_ && !compileDefault(imageProgram_, "x")) return fail();
  flags_ &= ~(kImageSamplesSource | kImageReadsPreviousFrame);
  if (language::containsKind(imageProgram_->tree.root(), language::NodeKind::SourcePixel)) flags_ |= kImageSamplesSource;
  if (language::containsKind(imageProgram_->tree.root(), language::NodeKind::PreviousPixel)) {
    flags_ |= kImageReadsPreviousFrame;
  }
  if (!paletteProgram_) {
    const bool anyChannel = channelPrograms_[0] || channelPrograms_[1] || channelPrograms_[2];
    if (anyChannel || !isSet(flags_, kImageSamplesSource)) {
      static constexpr const char* kRgbDefaults[] = {"r=x", "g=x", "b=x"};
      static constexpr const char* kHslDefaults[] = {"h=x", "s=x", "l=x"};
      for (int i = 0; i < 3; ++i) {
        const char* text = colourModel_ == ColourModel::Hsl ? kHslDefaults[i] : kRgbDefaults[i];
        if (!channelPrograms_[i] && !compileDefault(channelPrograms_[i], text)) return fail();
      }
    } else if (!compileDefault(paletteProgram_, "p=pal(0)")) {
      // The source picture in its own colours.
      return fail();
    }
  }
  computeFlags();
  ready_ = true;
  return true;
}

int BeneRenderer::beneText(char* output, int capacity, std::string_view separator) const {
  std::string text;
  try {
    text = beneText(separator);
  } catch (const std::bad_alloc&) {
    if (capacity > 0) output[0] = '\0';
    return -1;
  }
  if (capacity <= 0 || text.size() + 1 > static_cast<size_t>(capacity)) {
    if (capacity > 0) output[0] = '\0';
    return -1;
  }
  std::memcpy(output, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

std::string BeneRenderer::beneText(std::string_view separator) const {
  std::string out;
  auto append = [&out](const Program& program, std::string_view suffix) {
    if (!program || !program->symbols) return;
    std::string text = language::printToString(program->tree.root(), *program->symbols, suffix);
    out += text;
  };
  if (paletteProgram_) append(paletteProgram_, separator);
  // The palette program colours every channel, but HSL channel statements beside it still make
  // the bene convert from HSL: without them the text would load as another picture.
  if (!paletteProgram_ || colourModel_ == ColourModel::Hsl) {
    for (const Program& p : channelPrograms_) append(p, separator);
  }
  append(imageProgram_, {});
  return out;
}

std::string BeneRenderer::displayName() const {
  std::string out = name_;
  if (generation_ != 0) out += "+" + std::to_string(generation_);
  return out;
}

bool BeneRenderer::initRenderer(int32_t width, int32_t height, int32_t blockSize, int32_t T,
                                const surface::ImageSurface* source) {
  std::lock_guard guard(lock_);
  surfaceA_.destroy();
  surfaceB_.destroy();
  if (blockSize < 1 || width < 1 || height < 1) return false;
  frameCount_ = 0;
  T_ = T;
  blockSize_ = blockSize;
  const int32_t columns = (width + blockSize - 1) / blockSize;
  const int32_t rows = (height + blockSize - 1) / blockSize;
  width_ = columns * blockSize;
  height_ = rows * blockSize;
  firstFrame_ = true;
  source_ = source;
  hasTables_ = width_ == 256 && height_ == 256;
  current_ = &surfaceA_;
  previous_ = &surfaceB_;
  if (!surfaceA_.create(columns, rows, 8)) return false;
  if (isSet(flags_, kImageReadsPreviousFrame) && !surfaceB_.create(columns, rows, 8)) {
    surfaceA_.destroy();
    return false;
  }
  return true;
}

bool BeneRenderer::renderPalette(int32_t xm, int32_t ym, bool forceThreads, uint8_t (&palette)[3][256]) {
  codegen::EvalFrame frame{};
  codegen::SourceImageRecord sourceRecord{};
  if (source_ != nullptr) sourceRecord = frameRecord(*source_);
  for (int channel = 0; channel < 3; ++channel) {
    StatementProgram* program = paletteProgram_ ? paletteProgram_.get() : channelPrograms_[channel].get();
    if (program == nullptr) continue;
    codegen::fillFrame(frame, *program, palette[channel], 256, 1, 1, false, frameCount_, T_, xm, ym, channel,
                       source_ != nullptr ? &sourceRecord : nullptr, nullptr, nullptr);
    codegen::runImage(*program, frame, forceThreads, maxBands_);
  }
  return true;
}

bool BeneRenderer::renderBene(int32_t xm, int32_t ym, bool forceThreads) {
  if (!ready_) return false;
  std::unique_lock guard(lock_, kRenderWait);
  if (!guard.owns_lock() || current_->isEmpty()) return false;
  const bool feedback = isSet(flags_, kImageReadsPreviousFrame);
  if (!firstFrame_ && feedback) std::swap(current_, previous_);

  uint8_t palette[3][256] = {};
  renderPalette(xm, ym, forceThreads, palette);
  std::array<uint8_t, 256 * 4> entries{};
  for (int i = 0; i < 256; ++i) {
    signals::RgbColor colour{palette[0][i], palette[1][i], palette[2][i]};
    if (colourModel_ == ColourModel::Hsl) colour = signals::hslToRgb(palette[0][i], palette[1][i], palette[2][i]);
    entries[4 * i] = colour.red;
    entries[4 * i + 1] = colour.green;
    entries[4 * i + 2] = colour.blue;
  }
  current_->setPalette(entries);

  if (current_->lock()) {
    if (!feedback || previous_->lock()) {
      codegen::EvalFrame frame{};
      codegen::SourceImageRecord sourceRecord{};
      if (source_ != nullptr) sourceRecord = frameRecord(*source_);
      const language::LookupTables& tables = language::lookupTables();
      const codegen::LookupTablePair pair{tables.radGrid.data(), tables.thetaGrid.data()};
      codegen::fillFrame(frame, *imageProgram_, current_->bits(), width_, height_, blockSize_,
                         !current_->isDirectDraw(), frameCount_, T_, xm, ym, 0,
                         source_ != nullptr ? &sourceRecord : nullptr, hasTables_ ? &pair : nullptr,
                         feedback ? previous_->bits() : nullptr);
      codegen::runImage(*imageProgram_, frame, forceThreads, maxBands_);
      if (feedback) previous_->unlock();
    }
    current_->unlock();
  }
  ++frameCount_;
  firstFrame_ = false;
  return true;
}

bool BeneRenderer::mutateRenderer(int rate, bool includePalette) {
  ready_ = false;
  std::unique_lock guard(lock_, kChangeWait);
  if (!guard.owns_lock()) {
    ready_ = true;
    return false;
  }
  auto mutate = [rate](StatementProgram& program) { return mutateProgram(program, rate); };
  if (includePalette) {
    if (paletteProgram_) {
      mutate(*paletteProgram_);
    } else {
      for (Program& p : channelPrograms_) {
        if (p) mutate(*p);
      }
    }
  }
  ++generation_;
  bool result = !imageProgram_ || mutate(*imageProgram_);
  computeFlags();
  ready_ = true;
  return result;
}

std::unique_ptr<BeneRenderer> BeneRenderer::cloneRenderer() {
  try {
    auto clone = std::make_unique<BeneRenderer>();
    std::string text = beneText("; ");
    if (text.size() > 4094) return nullptr;
    language::ParseError error;
    if (!clone->loadBene(hasName_ ? name_.c_str() : nullptr, text, error)) return nullptr;
    if (!clone->initRenderer(width_, height_, blockSize_, T_, source_)) return nullptr;
    clone->generation_ = generation_;
    clone->ready_ = true;
    return clone;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace zarno::render
