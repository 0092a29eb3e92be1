// The built-in collection as the product embeds it: every record reads back, compiles and shows a
// moving picture, and together the records use the whole language.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "language/builtin_functions.h"
#include "language/parse_error.h"
#include "library/bene_record.h"
#include "library/library_files.h"
#include "library/record_text.h"
#include "media/bitmap_reader.h"
#include "media/source_picture.h"
#include "platform/embedded_resources.h"
#include "render/bene_renderer.h"
#include "signals/sound_arrays.h"
#include "signals/test_sound.h"
#include "surface/image_surface.h"

namespace zarno::library {
namespace {

// Compared exactly, so adding a bene to the embedded collection or dropping one means changing
// this number too.
constexpr size_t kCollectionSize = 545;

std::vector<std::unique_ptr<BeneRecord>> embeddedRecords() { return builtinCollection(); }

// A picture with the default picture's traits (a brightness-sorted palette, shapes and
// gradients) for the benes that sample [x,y]; the test must not depend on a JPEG decoder.
bool makeSource(surface::ImageSurface& source) {
  std::optional<media::PackedBitmap> bitmap = media::PackedBitmap::create(256, 256, 8, 256);
  if (!bitmap) return false;
  std::span<uint8_t> table = bitmap->colourTable();
  // Each colour table entry takes four bytes, and the fourth is not set here. Entry 200 becomes
  // 55, 140, 200. The second byte peaks at 255 / 2 + 40 = 167, so nothing wraps.
  for (int i = 0; i < 256; ++i) {
    table[size_t(i) * 4 + 0] = uint8_t(255 - i);
    table[size_t(i) * 4 + 1] = uint8_t(i / 2 + 40);
    table[size_t(i) * 4 + 2] = uint8_t(i);
  }
  std::span<uint8_t> pixels = bitmap->pixels();
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      int dx = x - 170, dy = y - 110;
      // The background climbs from 40 at the top to 189 at y = 149, jumps to 200 and falls to 95
      // at y = 255. The disc and the bar drawn next overwrite it, so their order decides what
      // shows where shapes meet.
      int value = y < 150 ? 40 + y : 200 - (y - 150);
      if (dx * dx + dy * dy < 400) value = 250;
      // A bar seven pixels wide, x from 37 to 43, starting at y = 81.
      if ((x - 40) * (x - 40) < 16 && y > 80) value = 5;
      // Rows are stored bottom-up, so y = 0 lands in the last row, at 255 * stride. The stride is
      // used rather than the width because a bitmap row may be padded.
      pixels[size_t(255 - y) * size_t(bitmap->stride()) + size_t(x)] = uint8_t(value);
    }
  }
  return media::surfaceFromBitmap(source, *bitmap);
}

// Distinct colours of the renderer's latest frame.
size_t colourCount(const surface::ImageSurface& surface) {
  std::set<uint32_t> colours;
  for (int32_t y = 0; y < surface.height(); ++y) {
    const uint8_t* line = surface.line(y);
    // Colours are collected rather than palette indices, so two indices with the same colour count
    // once. An index without a palette entry counts as colour 0.
    for (int32_t x = 0; x < surface.width(); ++x) colours.insert(surface.getPaletteEntry(line[x]).value_or(0));
  }
  return colours.size();
}

// Finds a name only where a call could start: no letter or digit before it and an opening
// parenthesis directly after it. Looking for "sin" in "asin(x)+sin(y)", the first hit is refused
// because of the "a" and the search goes on one character later. The cast matters because isalnum
// is undefined for negative values.
bool callsFunction(std::string_view text, std::string_view name) {
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    bool startsWord = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
    size_t after = at + name.size();
    if (startsWord && after < text.size() && text[after] == '(') return true;
  }
  return false;
}

TEST(BuiltinCollectionTest, RecordsAreTheProductsOwnAndNamedOnce) {
  std::vector<std::unique_ptr<BeneRecord>> records = embeddedRecords();
  ASSERT_EQ(records.size(), kCollectionSize);
  std::set<std::string> names;
  for (const auto& record : records) {
    ASSERT_NE(record->name(), nullptr);
    EXPECT_TRUE(names.insert(*record->name()).second) << "name used twice: " << *record->name();
    EXPECT_FALSE(record->name()->empty());
    EXPECT_EQ(record->creatorText(), "Zarno") << *record->name();
    EXPECT_EQ(record->fileVersion(), kFileVersion) << *record->name();
    EXPECT_EQ(record->deleted(), 0) << *record->name();
    EXPECT_TRUE(record->songAssociations().empty()) << *record->name();
  }
}

TEST(BuiltinCollectionTest, EveryBeneCompilesAndShowsAPicture) {
  surface::ImageSurface source;
  ASSERT_TRUE(makeSource(source));
  // The music's first frames once: making them costs more than rendering a bene.
  constexpr int32_t kFrames = 8;
  struct HostFrame {
    uint8_t waveform[2][signals::kHostSamples];
    uint8_t spectrum[2][signals::kHostSamples];
  };
  std::vector<HostFrame> music(kFrames);
  signals::TestSound sound;
  for (int32_t frame = 0; frame < kFrames; ++frame) {
    // A chorus at 25 frames per second.
    sound.generate(750 + frame, 25);
    std::memcpy(music[size_t(frame)].waveform, sound.host().waveformData, sizeof music[0].waveform);
    std::memcpy(music[size_t(frame)].spectrum, sound.host().spectrumData, sizeof music[0].spectrum);
  }
  for (const auto& record : embeddedRecords()) {
    const std::string name(record->nameText());
    render::BeneRenderer renderer;
    language::ParseError error;
    std::string text(record->beneTextOrEmpty());
    ASSERT_TRUE(renderer.loadBene(name.c_str(), text, error)) << name << ": " << error.message();
    // Block size 4 on the 256 × 256 coordinate space: the benes' own coordinates at 64 × 64 pixels.
    ASSERT_TRUE(renderer.initRenderer(256, 256, 4, 256, &source)) << name;
    for (int32_t frame = 0; frame < kFrames; ++frame) {
      const HostFrame& host = music[size_t(frame)];
      signals::copySoundData(signals::soundArrays(), {host.waveform, host.spectrum, 2}, true, true);
      ASSERT_TRUE(renderer.renderBene(128, 128, false)) << name;
    }
    EXPECT_GE(colourCount(renderer.currentSurface()), 2u) << name << " is uniform: " << record->beneTextOrEmpty();
  }
}

// The language's features over the collection, and the music: the measured reaction needs the
// collection tool's long runs (collection_tool check), but a bene that reads no sound cannot react.
TEST(BuiltinCollectionTest, TogetherTheBenesUseTheWholeLanguageAndMostReadTheMusic) {
  std::vector<std::unique_ptr<BeneRecord>> records = embeddedRecords();
  std::vector<bool> used(language::kBuiltinCount, false);
  bool mouse = false, hsl = false, rgb = false, paletteOffset = false;
  size_t source = 0, previous = 0, hearing = 0;
  for (const auto& record : records) {
    std::string_view text = record->beneTextOrEmpty();
    bool hears = false;
    for (int row = 0; row < language::kBuiltinCount; ++row) {
      const language::BuiltinFunction& f = language::kBuiltinFunctions[size_t(row)];
      if (!callsFunction(text, f.name)) continue;
      used[size_t(row)] = true;
      hears = hears || (f.flags & (language::kBuiltinReadsWaveform | language::kBuiltinReadsSpectrum |
                                    language::kBuiltinReadsVolume)) != 0;
    }
    hearing += hears;
    source += text.find('[') != std::string_view::npos;
    previous += text.find('{') != std::string_view::npos;
    mouse = mouse || text.find("xm") != std::string_view::npos || text.find("ym") != std::string_view::npos;
    hsl = hsl || text.starts_with("h=");
    rgb = rgb || text.starts_with("r=");
    if (text.starts_with("p=pal(")) {
      std::string_view palette = text.substr(0, text.find(';'));
      paletteOffset = paletteOffset || palette.find(',') != std::string_view::npos;
    }
  }
  for (int row = 0; row < language::kBuiltinCount; ++row) {
    EXPECT_TRUE(used[size_t(row)]) << language::kBuiltinFunctions[size_t(row)].name << " is used nowhere";
  }
  // Picture-sampling and feedback benes stay a real part of the collection (87 and 24 when it was
  // last reviewed by eye; many of the earlier ones only wobbled the picture, ignoring the music, or
  // speckled it).
  EXPECT_GE(source, 80u);
  EXPECT_GE(previous, 22u);
  EXPECT_GE(hearing * 2, records.size());
  EXPECT_TRUE(mouse);
  EXPECT_TRUE(hsl);
  EXPECT_TRUE(rgb);
  EXPECT_TRUE(paletteOffset);
}

}  // namespace
}  // namespace zarno::library
