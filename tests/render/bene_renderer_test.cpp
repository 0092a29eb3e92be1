/*
 * Loads benes from text and checks what the renderer then reports and draws. The LoadBene tests
 * stop after loading: they look at the canonical text, the error, the name and the flags, and at
 * the caller's text, from which the loader removes line breaks when a statement fails. The
 * RenderedBene tests go on through initRenderer and renderBene, in that order, and read pixels or
 * palette entries from the current surface. Expected values are literals, simple formulas, an
 * earlier frame or the language's own built-ins.
 */
#include "render/bene_renderer.h"
#include "render/load_failure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codegen/statement_program.h"
#include "language/builtin_functions.h"
#include "language/random_generator.h"

namespace zarno::render {
namespace {

struct Loaded {
  bool ok;
  std::string text;     // canonical text, "; " separators
  std::string message;  // the first error
};

// The message is returned on success too, because a load that succeeds on a retry still holds the
// error of its first attempt.
Loaded load(const char* bene, const char* name = nullptr) {
  BeneRenderer renderer;
  std::string text = bene;
  language::ParseError error;
  bool ok = renderer.loadBene(name, text, error);
  return {ok, ok ? renderer.beneText() : "", std::string(error.message())};
}

// The table shows the defaults: missing colour channels and a missing image become `x`, but an
// image that samples the source picture gets `p=pal(0)` when no colour statement is given. A `p=`
// statement displaces `r=`, and of two image statements the later one stays.
TEST(LoadBene, ClassifiesStatementsAndFillsInDefaults) {
  struct Case {
    const char* bene;
    const char* canonical;
  } cases[] = {
      {"x*y", "r=x; g=x; b=x; x*y"},
      {"[x,y]", "p=pal(0); [x,y]"},
      {"r=x; [x,y]", "r=x; g=x; b=x; [x,y]"},
      {"p = pal(16) ; x * y", "p=pal(16); x*y"},
      {"h=x+4; s=25; l=cos(x); snd(x)", "h=x+4; s=25; l=cos(x); snd(x)"},
      {"p=pal(3); r=255-x; x", "p=pal(3); x"},
      {"x; y", "r=x; g=x; b=x; y"},
      {"r=x; g=y; b=t; x*y", "r=x; g=y; b=t; x*y"},
      {"x;", "r=x; g=x; b=x; x"},
      {"a=x,a", "r=x; g=x; b=x; a=x,a"},
      {"sin(x\r\n+y)", "r=x; g=x; b=x; sin(x+y)"},
      {"sn\r\nd(x)", "r=x; g=x; b=x; x"},  // `sn` declared, `d` ends it, `(x)` replaces it
      {"h=x", "h=x; s=x; l=x; x"},
      {"p=pal(9); h=s; x", "p=pal(9); h=s; x"},  // the HSL model stays with the text
  };
  for (const Case& c : cases) {
    Loaded l = load(c.bene);
    EXPECT_TRUE(l.ok) << c.bene << ": " << l.message;
    EXPECT_EQ(l.text, c.canonical) << c.bene;
  }
}

TEST(LoadBene, FailuresKeepTheFirstMessage) {
  struct Case {
    const char* bene;
    const char* message;
  } cases[] = {
      {"r=x; h=x; x", ""},  // RGB and HSL channels in one bene: loadFailure() names it
      {"x; ", "Expression not complete "},
      {"x; 1+foo", "Unknown identifier: foo"},
  };
  for (const Case& c : cases) {
    Loaded l = load(c.bene);
    EXPECT_FALSE(l.ok) << c.bene;
    EXPECT_EQ(l.message, c.message) << c.bene;
  }
  // One renderer takes both failures in turn, so the second load must replace the recorded kind of
  // the first.
  BeneRenderer renderer;
  std::string text = "r=x; h=x; x";
  language::ParseError error;
  ASSERT_FALSE(renderer.loadBene(nullptr, text, error));
  EXPECT_EQ(renderer.loadFailure(), BeneRenderer::LoadFailure::MixedColourModels);
  text = "x; 1+foo";
  ASSERT_FALSE(renderer.loadBene(nullptr, text, error));
  EXPECT_EQ(renderer.loadFailure(), BeneRenderer::LoadFailure::CompileError);
}

// The message a user reads keeps the table text and sets the statement text apart from it.
TEST(LoadBene, TheUsersMessageSeparatesTheReasonFromTheStatement) {
  // Only the failing statement is quoted, not those before it, and an unknown identifier is named
  // without its statement. The trailing space of the raw `Expression not complete ` must not show
  // before the colon.
  struct Case {
    const char* bene;
    const char* shown;
  } cases[] = {
      {"x*(y+", "Expression not complete: x*(y+"},
      {"x; sin(y", "Right parenthesis expected: sin(y"},
      {"x; 1+foo", "Unknown identifier: foo"},
      {"r=x; h=x; x", "The bene mixes RGB channels (r=, g=, b=) with HSL channels (h=, s=, l=); use one colour model."},
  };
  for (const Case& c : cases) {
    BeneRenderer renderer;
    std::string text = c.bene;
    language::ParseError error;
    ASSERT_FALSE(renderer.loadBene(nullptr, text, error)) << c.bene;
    EXPECT_EQ(loadFailureText(renderer, error), c.shown) << c.bene;
  }
}

TEST(LoadBene, RejoinsAStatementBrokenAcrossLines) {
  BeneRenderer renderer;
  // `x+sn` fails on the unknown name, so the break goes and `snd(x)` appears. The caller's string
  // is edited in place.
  std::string text = "x+sn\r\nd(x)";
  language::ParseError error;
  ASSERT_TRUE(renderer.loadBene(nullptr, text, error));
  EXPECT_EQ(renderer.beneText(), "r=x; g=x; b=x; x+snd(x)");
  EXPECT_EQ(error.message(), "Unknown identifier: sn");  // from the first attempt
  EXPECT_EQ(text, "x+snd(x)");
}

// The retry rule as written: after each failure remove the next line break and compile the
// statement again from its start, until it compiles or no break is left.
bool loadOneBreakAtATime(std::string& text) {
  size_t position = 0;
  while (position < text.size()) {
    const size_t start = position;
    for (;;) {
      codegen::StatementProgram program;
      language::ParseError error;
      // Taken anew on each attempt, since the erase below invalidates pointers into the text.
      const char* cursor = text.c_str() + start;
      if (program.compileText(cursor, error)) {
        position = static_cast<size_t>(cursor - text.c_str());
        break;
      }
      // The search begins at the failing statement, so breaks in finished statements stay, but it
      // runs to the end of the text: a statement that never compiles loses the breaks of later
      // statements too.
      const size_t at = text.find_first_of("\r\n", start);
      if (at == std::string::npos) return false;
      // Two adjacent break characters go in one step, whether `\r\n` or `\n\n`: `x<\n\n=y` becomes
      // `x<=y` after one removal.
      const bool pair = at + 1 < text.size() && (text[at + 1] == '\r' || text[at + 1] == '\n');
      text.erase(at, pair ? 2 : 1);
    }
  }
  return true;
}

// The loader skips compiles that cannot change the outcome; it must end exactly where the rule
// as written ends, with the same text left, on broken words, numbers, operators and strings.
TEST(LoadBene, LineBreaksGoAsTheOneAtATimeRuleRemovesThem) {
  const std::vector<std::string> texts = {
      "x+sn\r\nd(x)", "x+\nx+\nx+foo", "1\n2+x", "x<\n=y", "x<\n\n=y", "a=1,a\n\r\nb", "\"a\nb\"+x",
      "sin(x\r\n+y)", "x;\ny+\nfo\no", "x\n\n\n", "x+s\ni\nn(y)", "x+\r\r\r\ny", "x; y\n; sq\nrt(x)",
  };
  std::vector<std::string> all = texts;
  // A fixed seed gives the same 300 texts on each run.
  language::RandomGenerator random(11);
  const char* pieces[] = {"x", "y", "+", "*", "sin(", ")", "snd(", "12", "<", "=", ">", ";", "a=", ","};
  const char* gaps[] = {"", "", "\n", "\r\n", " \n", "\n\n"};
  for (int n = 0; n < 300; ++n) {
    std::string text;
    const int count = 1 + static_cast<int>(random.next() % 12);
    for (int i = 0; i < count; ++i) {
      std::string piece = pieces[random.next() % std::size(pieces)];
      // Splits a longer piece after its first character, for example `12` into `1\n2`, to put
      // breaks inside words and numbers.
      if (piece.size() > 1 && random.next() % 3 == 0) piece.insert(1, "\n");
      text += piece + gaps[random.next() % std::size(gaps)];
    }
    all.push_back(text);
  }
  for (const std::string& original : all) {
    std::string expected = original;
    const bool expectedOk = loadOneBreakAtATime(expected);
    std::string text = original;
    BeneRenderer renderer;
    language::ParseError error;
    EXPECT_EQ(renderer.loadBene(nullptr, text, error), expectedOk) << original;
    // Holds for failed loads as well: the text left behind is part of the rule.
    EXPECT_EQ(text, expected) << original;
  }
}

TEST(LoadBene, NameCarriesTheGeneration) {
  BeneRenderer renderer;
  std::string text = "x";
  language::ParseError error;
  ASSERT_TRUE(renderer.loadBene("Swirl+3", text, error));
  EXPECT_EQ(*renderer.name(), "Swirl");
  EXPECT_EQ(renderer.generation(), 3);
  EXPECT_EQ(renderer.displayName(), "Swirl+3");
  text = "x";
  ASSERT_TRUE(renderer.loadBene("Swirl", text, error));
  EXPECT_EQ(renderer.displayName(), "Swirl+3");  // the generation is kept without a '+'

  BeneRenderer fresh;
  text = "x";
  // A negative generation is accepted; the space before the plus sign stays in the name, the one
  // after it goes.
  ASSERT_TRUE(fresh.loadBene(" Spin + -2", text, error));
  EXPECT_EQ(fresh.displayName(), " Spin +-2");
}

TEST(LoadBene, FlagsFollowWhatTheProgramsRead) {
  BeneRenderer renderer;
  std::string text = "r=fft(x); g=vol(x); b=xm; {x,y}+[x,y]";
  language::ParseError error;
  ASSERT_TRUE(renderer.loadBene(nullptr, text, error));
  // Compared for equality, so a flag too many fails as well. The statements for the palette and
  // for the image both contribute.
  EXPECT_EQ(renderer.flags(), codegen::kReadsSpectrum | codegen::kReadsVolume | codegen::kReadsMouse |
                                  codegen::kReadsWaveform | codegen::kReadsPreviousFrame | kImageSamplesSource |
                                  kImageReadsPreviousFrame);
}

class RenderedBene : public ::testing::Test {
 protected:
  // A failed ASSERT here ends this helper but not the test that called it.
  void loadAndInit(const char* bene, int32_t w = 16, int32_t h = 8, int32_t block = 1) {
    std::string text = bene;
    language::ParseError error;
    ASSERT_TRUE(renderer.loadBene("test", text, error)) << error.message();
    ASSERT_TRUE(renderer.initRenderer(w, h, block, 256, nullptr));
  }
  // Pixel (column, row from the top) of the latest frame.
  uint8_t pixel(int column, int row) {
    const surface::ImageSurface& s = renderer.currentSurface();
    return s.bits()[(s.height() - 1 - row) * s.stride() + column];
  }
  uint32_t paletteEntry(int i) { return renderer.currentSurface().getPaletteEntry(i).value(); }

  BeneRenderer renderer;
};

TEST_F(RenderedBene, ImageAndPaletteFollowTheStatements) {
  loadAndInit("r=300; g=x; b=255-x; x+y*16");
  ASSERT_TRUE(renderer.renderBene(0, 0, false));
  for (int row = 0; row < 8; ++row) {
    // The largest value is 15 + 7 * 16 = 127, so no pixel wraps.
    for (int column = 0; column < 16; ++column) EXPECT_EQ(pixel(column, row), column + row * 16);
  }
  // Blue in the low byte; a channel value of 300 wraps to 44.
  EXPECT_EQ(paletteEntry(10), (44u << 16) | (10u << 8) | 245u);
}

TEST_F(RenderedBene, HslChannelsAreConvertedRgbChannelsAreNot) {
  loadAndInit("h=0; s=255; l=128; x");
  ASSERT_TRUE(renderer.renderBene(0, 0, false));
  // Lightness 128 of 255 lies just above the middle, so at full saturation the smallest components
  // are 2 * 128 - 255 = 1, not 0.
  EXPECT_EQ(paletteEntry(7), (255u << 16) | (1u << 8) | 1u);
  BeneRenderer rgb;
  // The same three numbers as above, now as RGB: a conversion by mistake would change them.
  std::string text = "r=0; g=255; b=128; x";
  language::ParseError error;
  ASSERT_TRUE(rgb.loadBene(nullptr, text, error));
  ASSERT_TRUE(rgb.initRenderer(4, 4, 1, 256, nullptr));
  ASSERT_TRUE(rgb.renderBene(0, 0, false));
  EXPECT_EQ(rgb.currentSurface().getPaletteEntry(7).value(), (0u << 16) | (255u << 8) | 128u);
}

TEST_F(RenderedBene, FeedbackAddsOneEveryFrame) {
  loadAndInit("{x,y}+1", 12, 6);
  // Frame 1 must give 1, so the image before the first frame has to read as 0. Pixel (11, 5) is
  // the last of the 12 x 6 image.
  for (int frame = 1; frame <= 5; ++frame) {
    ASSERT_TRUE(renderer.renderBene(0, 0, false));
    EXPECT_EQ(pixel(3, 2), frame);
    EXPECT_EQ(pixel(11, 5), frame);
  }
  EXPECT_EQ(renderer.frameCount(), 5);
}

// The picture without the fill bytes at the row ends, top line first.
std::vector<uint8_t> picture(const surface::ImageSurface& s) {
  std::vector<uint8_t> out;
  // Fill bytes carry no picture: 40 rounded up for block size 3 is 42, or 14 pixels per row.
  for (int32_t y = 0; y < s.height(); ++y) out.insert(out.end(), s.line(y), s.line(y) + s.width());
  return out;
}

TEST_F(RenderedBene, FeedbackAtBlockSizesAboveOneReadsTheSamePixel) {
  for (int block = 2; block <= 4; ++block) {
    BeneRenderer r;
    // Frame 0 draws a pattern and the later frames copy their predecessor, so a sample one cell
    // off would shift the picture.
    std::string text = "t==0?x/4+y:{x,y}";
    language::ParseError error;
    ASSERT_TRUE(r.loadBene(nullptr, text, error));
    ASSERT_TRUE(r.initRenderer(40, 24, block, 256, nullptr));
    ASSERT_TRUE(r.renderBene(0, 0, false));
    const std::vector<uint8_t> first = picture(r.currentSurface());
    for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(r.renderBene(0, 0, false));
    EXPECT_EQ(picture(r.currentSurface()), first) << "block " << block;
  }
}

TEST_F(RenderedBene, SizesRoundUpToTheBlockSize) {
  // 85 blocks of 3 cover only 255, so 86 are needed: 258 coordinates, 86 pixels, and a stride
  // rounded up to the next multiple of four, 88.
  loadAndInit("x", 256, 256, 3);
  EXPECT_EQ(renderer.width(), 258);
  EXPECT_EQ(renderer.currentSurface().width(), 86);
  EXPECT_EQ(renderer.currentSurface().stride(), 88);
}

TEST_F(RenderedBene, ThetaAndRadFromTheGridsAndFromTheEvaluatorsAgree) {
  // 256 x 256 reads the grids; any other size calls the evaluators.
  for (auto [w, h] : {std::pair{256, 256}, std::pair{320, 240}}) {
    BeneRenderer r;
    std::string text = "theta(x,y)+rad(x,y)*3";
    language::ParseError error;
    ASSERT_TRUE(r.loadBene(nullptr, text, error));
    ASSERT_TRUE(r.initRenderer(w, h, 1, 256, nullptr));
    ASSERT_TRUE(r.renderBene(0, 0, false));
    const surface::ImageSurface& s = r.currentSurface();
    for (int y = 0; y < h; y += 7) {
      for (int x = 0; x < w; x += 5) {
        // The centre is half of each size, and the sum is cut to its low byte as the pixel is.
        int expected = language::builtins::theta(x, y, w / 2, h / 2) + 3 * language::builtins::rad(x, y, w / 2, h / 2);
        ASSERT_EQ(s.bits()[(h - 1 - y) * s.stride() + x], expected & 255) << w << "x" << h << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(RenderedBene, MutationCountsGenerationsAndAClonePicksThemUp) {
  loadAndInit("sin(x*y+t)");
  // Seeded so that the mutations do not vary between runs.
  language::seedAllThreads(5);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(renderer.mutateRenderer(2, true));
  EXPECT_EQ(renderer.displayName(), "test+3");
  std::unique_ptr<BeneRenderer> clone = renderer.cloneRenderer();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->displayName(), "test+3");
  EXPECT_EQ(clone->beneText(), renderer.beneText());
  // The clone draws without an initRenderer call of its own.
  EXPECT_TRUE(clone->renderBene(0, 0, false));
}

}  // namespace
}  // namespace zarno::render
