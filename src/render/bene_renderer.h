#pragma once
// One live bene: its compiled statements, the two image surfaces it draws into, its size, block
// size, frame counter and lock. Once per frame it computes the palette with the palette or
// channel programs and then the image with the image program, in bands on every core.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "codegen/frame_runner.h"
#include "codegen/statement_program.h"
#include "language/parse_error.h"
#include "surface/image_surface.h"

namespace zarno::render {

// Bits of BeneRenderer::flags beyond the programs' input flags (codegen::kInputFlagBits, bits 0
// to 5): what the image program alone contains.
inline constexpr uint32_t kImageSamplesSource = 1u << 7;
inline constexpr uint32_t kImageReadsPreviousFrame = 1u << 8;
static_assert((codegen::kInputFlagBits & (kImageSamplesSource | kImageReadsPreviousFrame)) == 0);

enum class ColourModel : int32_t { Rgb = 0, Hsl = 1 };

class BeneRenderer {
 public:
  BeneRenderer() = default;
  BeneRenderer(const BeneRenderer&) = delete;
  BeneRenderer& operator=(const BeneRenderer&) = delete;
  ~BeneRenderer();

  // Splits `text` into statements, compiles and classifies them and fills in the defaults. The
  // text may lose line breaks (a statement that fails is retried without them). On failure the
  // renderer is left empty and `error` holds the first message met; loadFailure() says why when
  // `error` holds none; when memory ran out, error.outOfMemory() is set and the text is as it was
  // when that happened.
  bool loadBene(const char* name, std::string& text, language::ParseError& error);
  enum class LoadFailure { None, Busy, MixedColourModels, CompileError, NoDefault };
  LoadFailure loadFailure() const { return loadFailure_; }
  bool initRenderer(int32_t width, int32_t height, int32_t blockSize, int32_t T, const surface::ImageSurface* source);
  bool renderBene(int32_t xm, int32_t ym, bool forceThreads);
  bool mutateRenderer(int rate, bool includePalette);
  std::unique_ptr<BeneRenderer> cloneRenderer();
  void clear();
  bool setName(std::string_view name);
  void setGeneration(int32_t n) { generation_ = n; }
  // The value of `t` for the next frame (the Bene Browser gives every preview a new one).
  void setFrameCount(int32_t n) { frameCount_ = n; }
  // One extra step of t: the visualiser's cross-fade runs both of its benes a frame ahead.
  void advanceFrameCount() { ++frameCount_; }
  // At most this many bands per frame (the browser's 64 × 64 previews draw in one).
  void setMaxBands(int bands) { maxBands_ = bands; }
  void computeFlags();

  // The canonical text: palette or channel programs each followed by `separator`, then the image
  // program. -1 when it does not fit `capacity` or memory runs out.
  int beneText(char* output, int capacity, std::string_view separator = "; ") const;
  // The strings have no failure value: these two throw std::bad_alloc when memory runs out.
  std::string beneText(std::string_view separator = "; ") const;
  // The name, followed by "+generation" when the generation is not 0.
  std::string displayName() const;

  bool ready() const { return ready_.load(); }
  uint32_t flags() const { return flags_; }
  ColourModel colourModel() const { return colourModel_; }
  int32_t generation() const { return generation_; }
  const std::string* name() const { return hasName_ ? &name_ : nullptr; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t blockSize() const { return blockSize_; }
  int32_t frameCount() const { return frameCount_; }
  // The surface drawn by the latest frame.
  const surface::ImageSurface& currentSurface() const { return *current_; }

  const codegen::StatementProgram* imageProgram() const { return imageProgram_.get(); }
  const codegen::StatementProgram* paletteProgram() const { return paletteProgram_.get(); }
  const codegen::StatementProgram* channelProgram(int channel) const { return channelPrograms_[channel].get(); }

 private:
  using Program = std::unique_ptr<codegen::StatementProgram>;

  void clearPrograms();
  bool loadStatements(const char* name, std::string& text, language::ParseError& error);
  bool renderPalette(int32_t xm, int32_t ym, bool forceThreads, uint8_t (&palette)[3][256]);

  std::string name_;
  bool hasName_ = false;
  Program imageProgram_;
  Program paletteProgram_;
  std::array<Program, 3> channelPrograms_;
  uint32_t flags_ = 0;
  ColourModel colourModel_ = ColourModel::Rgb;
  std::atomic<bool> ready_{false};
  LoadFailure loadFailure_ = LoadFailure::None;
  surface::ImageSurface surfaceA_;
  surface::ImageSurface surfaceB_;
  surface::ImageSurface* current_ = &surfaceA_;
  surface::ImageSurface* previous_ = &surfaceB_;
  const surface::ImageSurface* source_ = nullptr;
  bool firstFrame_ = true;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t frameCount_ = 0;
  int32_t T_ = 1;
  int32_t blockSize_ = 1;
  int32_t generation_ = 0;
  bool hasTables_ = false;
  int maxBands_ = codegen::kMaxBands;
  // Rendering waits at most 100 ms for it, loading and mutating at most 500 ms.
  std::recursive_timed_mutex lock_;
};

}  // namespace zarno::render
