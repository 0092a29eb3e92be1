// How fast the Bene Browser and the bene input window are: a full repaint of the browser grid
// (every visible bene compiled and rendered once at 64 × 64), the hovered cell's tick, every
// preview animating beside a 640 × 480 main frame, colouring the parentheses of a long bene and
// the live compile check. The benes are the first ones of the built-in collection by name, over
// the default picture, as a user sees them on opening the browser.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM names another. Figures are reported,
// never checked against goals here; the goals are in the summary lines.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/library_files.h"
#include "media/source_images.h"
#include "platform/data_directory.h"
#include "platform/ini_store.h"
#include "render/bene_renderer.h"
#include "settings/settings.h"
#include "ui/bene_browser.h"
#include "ui/bene_input_text.h"
#include "ui/bene_input_window.h"
#include "ui/surface_image.h"
#include "ui/tool_window_host.h"

namespace zarno::benchmarks {
namespace {

class BenchmarkHost final : public ui::ToolWindowHost {
 public:
  BenchmarkHost() : store(platform::dataFilePath(settings::kSettingsFileName)) {
    media::loadDefaultPicture(picture);
  }
  void runCommand(int) override {}
  bool selectBene(const std::string&, const std::string&) override { return true; }
  const surface::ImageSurface* sourceImage() const override { return &picture; }
  std::optional<std::string> currentPlaylistFile() override { return std::nullopt; }
  platform::IniStore& settingsStore() override { return store; }

  platform::IniStore store;
  surface::ImageSurface picture;
};

struct World {
  BenchmarkHost host;
  library::BeneLibrary library;
  World() { library::loadBeneLibrary(library, platform::dataFilePath(settings::kUserLibraryFileName)); }
};

World& world() {
  static World instance;
  return instance;
}

// A shown browser of columns × rows cells with names under the previews.
std::unique_ptr<ui::BeneBrowser> makeBrowser(int columns, int rows, bool animateAll = false) {
  World& w = world();
  w.host.store.setInt(settings::kSection, "BeneBrowserWidth", columns);
  w.host.store.setInt(settings::kSection, "BeneBrowserHeight", rows);
  w.host.store.setInt(settings::kSection, "BeneBrowserAnimateAll", animateAll ? 1 : 0);
  auto browser = std::make_unique<ui::BeneBrowser>(w.host, w.library, nullptr);
  browser->showBrowser();
  QApplication::processEvents();
  browser->paintStale();
  return browser;
}

// Every visible cell compiled and rendered once, captions drawn, as a paint of the whole window.
void BM_BrowserFullRepaint(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  auto browser = makeBrowser(side, side);
  for (auto _ : state) {
    browser->refresh(browser->grid().first);
    browser->paintStale();
  }
  // Seconds per cell.
  state.counters["per_cell"] = benchmark::Counter(side * side, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_BrowserFullRepaint)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);

// The same work without Qt: compile, set up and render one 64 × 64 frame per bene.
void BM_PreviewCoreOnly(benchmark::State& state) {
  const int cells = static_cast<int>(state.range(0));
  // Second argument: the most bands a preview is split into (16: one per processor, as the
  // main window's frames; 1: the calling thread alone, as the browser draws them).
  const int bands = static_cast<int>(state.range(1));
  World& w = world();
  library::BeneView view;
  view.attach(&w.library);
  for (auto _ : state) {
    for (int i = 0; i < cells; ++i) {
      const library::BeneRecord* record = view.record(static_cast<size_t>(i));
      render::BeneRenderer renderer;
      std::string text(record->beneTextOrEmpty());
      language::ParseError error;
      renderer.setMaxBands(bands);
      if (renderer.loadBene("x", text, error) && renderer.initRenderer(256, 256, 4, 256, &w.host.picture)) {
        benchmark::DoNotOptimize(renderer.renderBene(0, 0, false));
      }
    }
  }
}
BENCHMARK(BM_PreviewCoreOnly)->Args({16, 16})->Args({16, 1})->Args({400, 16})->Args({400, 1})->Unit(benchmark::kMillisecond);

// Compiling alone: the 16 benes of the first page.
void BM_PreviewCompileOnly(benchmark::State& state) {
  World& w = world();
  library::BeneView view;
  view.attach(&w.library);
  for (auto _ : state) {
    for (int i = 0; i < 16; ++i) {
      render::BeneRenderer renderer;
      std::string text(view.record(static_cast<size_t>(i))->beneTextOrEmpty());
      language::ParseError error;
      benchmark::DoNotOptimize(renderer.loadBene("x", text, error));
    }
  }
}
BENCHMARK(BM_PreviewCompileOnly)->Unit(benchmark::kMillisecond);

// One cell: what the hovered cell costs every 50 ms.
void BM_OneCellRepaint(benchmark::State& state) {
  World& w = world();
  library::BeneView view;
  view.attach(&w.library);
  int position = 0;
  for (auto _ : state) {
    const library::BeneRecord* record = view.record(static_cast<size_t>(position++ % 16));
    render::BeneRenderer renderer;
    std::string text(record->beneTextOrEmpty());
    language::ParseError error;
    renderer.setMaxBands(1);  // as the browser draws its previews
    if (renderer.loadBene("x", text, error) && renderer.initRenderer(256, 256, 4, 256, &w.host.picture) &&
        renderer.renderBene(32, 32, false)) {
      benchmark::DoNotOptimize(ui::surfaceImage(renderer.currentSurface()));
    }
  }
}
BENCHMARK(BM_OneCellRepaint)->Unit(benchmark::kMicrosecond);

// One tick with every preview animating: kept renderers, one frame each.
void BM_AnimateAllTick(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  auto browser = makeBrowser(side, side, true);
  browser->tick();  // compiles the cells once
  for (auto _ : state) browser->tick();
  state.counters["cells"] = static_cast<double>(browser->cachedRenderers());
}
BENCHMARK(BM_AnimateAllTick)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);

std::string longBene(size_t length) {
  std::string text;
  while (text.size() + 12 < length) text += "sin((x+y)*t)+";
  text += "x";
  text.resize(length, ' ');
  return text;
}

// The colouring walk over a 2047-character bene, as the pure function.
void BM_ParenthesisColouring(benchmark::State& state) {
  const std::string text = longBene(ui::kMaxAppliedText);
  std::vector<ui::ParenthesisMark> marks;
  for (auto _ : state) {
    marks.clear();
    benchmark::DoNotOptimize(ui::colourParentheses(text, 0, marks));
  }
  state.counters["marks"] = static_cast<double>(marks.size());
}
BENCHMARK(BM_ParenthesisColouring)->Unit(benchmark::kMicrosecond);

// Two keystrokes (a "(" typed and taken back) into an edit holding a bene of 200 or 2047
// characters on one line: the edit's own work plus the colouring of the line it changes, twice.
void BM_KeystrokeWithColouring(benchmark::State& state) {
  World& w = world();
  ui::BeneInputWindow window(w.host, nullptr, QRect(0, 0, 544, 100));
  window.showWindow();
  const size_t length = static_cast<size_t>(state.range(0));
  window.setText(longBene(length));
  QTextCursor cursor = window.edit()->textCursor();
  cursor.setPosition(static_cast<int>(length / 2));
  for (auto _ : state) {
    cursor.insertText("(");
    cursor.deletePreviousChar();
  }
}
BENCHMARK(BM_KeystrokeWithColouring)->Arg(200)->Arg(2047)->Unit(benchmark::kMicrosecond);

// The same two keystrokes into a plain edit without colouring: the edit's own share.
void BM_KeystrokePlainEdit(benchmark::State& state) {
  QPlainTextEdit edit;
  edit.resize(544, 70);
  edit.show();
  const size_t length = static_cast<size_t>(state.range(0));
  edit.setPlainText(QString::fromStdString(longBene(length)));
  QTextCursor cursor = edit.textCursor();
  cursor.setPosition(static_cast<int>(length / 2));
  for (auto _ : state) {
    cursor.insertText("(");
    cursor.deletePreviousChar();
  }
}
BENCHMARK(BM_KeystrokePlainEdit)->Arg(200)->Arg(2047)->Unit(benchmark::kMicrosecond);

// The live compile check of a 2047-character bene after a pause in typing.
void BM_LiveCheck(benchmark::State& state) {
  const std::string good = longBene(ui::kMaxAppliedText);
  const std::string bad = good.substr(0, 1500) + "+(";
  const std::string& text = state.range(0) == 0 ? good : bad;
  for (auto _ : state) benchmark::DoNotOptimize(ui::checkBene(text));
}
BENCHMARK(BM_LiveCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Animate All Previews on a 6 × 6 grid beside a 640 × 480 main window on the same thread, as
// the standalone host runs them: the main frame renders and is drawn as fast as it can; the
// browser ticks every 30 ms. Reports both rates over three seconds.
void animateBesideMainWindow() {
  World& w = world();
  auto browser = makeBrowser(6, 6, true);
  render::BeneRenderer main;
  std::string text = "p=pal(15); sin(rad(x,y)*4-t*4)+theta(x,y)";
  language::ParseError error;
  if (!main.loadBene("main", text, error) || !main.initRenderer(640, 480, 1, 256, &w.host.picture)) {
    std::printf("main bene did not compile\n");
    return;
  }
  QImage window(640, 480, QImage::Format_RGB32);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto nextTick = start;
  int mainFrames = 0;
  int ticks = 0;
  for (;;) {
    const auto now = Clock::now();
    if (now - start > std::chrono::seconds(3)) break;
    if (now >= nextTick) {
      browser->tick();
      ++ticks;
      nextTick += std::chrono::milliseconds(ui::BeneBrowser::kAnimateAllTickMilliseconds);
    }
    main.renderBene(0, 0, false);
    QPainter painter(&window);
    painter.drawImage(0, 0, ui::surfaceImage(main.currentSurface()));
    ++mainFrames;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("Animate All 6x6 beside 640x480: main window %.1f fps (goal >= 55), every preview %.1f fps (goal >= 30), %zu cells\n",
              mainFrames / seconds, ticks / seconds, browser->cachedRenderers());
}

}  // namespace
}  // namespace zarno::benchmarks

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Settings and the user library go to a directory of their own, removed at the end.
  std::string home = std::filesystem::temp_directory_path().string() + "/zarno-ui-bench.XXXXXX";
  if (mkdtemp(home.data()) == nullptr) return 1;
  setenv("ZARNO_HOME", home.c_str(), 1);
  QApplication application(argc, argv);
  // The side-by-side run takes three seconds; a filter that does not name it leaves it out.
  bool sideBySide = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--benchmark_filter=", 0) == 0) sideBySide = argument.find("Beside") != std::string::npos;
  }
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  if (sideBySide) zarno::benchmarks::animateBesideMainWindow();
  std::printf("Goals: full repaint 4x4 <= 2 ms, 20x20 <= 40 ms; colouring a 2047-character text <= 1 ms per keystroke.\n");
  ::benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return 0;
}
