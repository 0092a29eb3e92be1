// display_benchmarks: the display path of the visualiser. Composing and painting one frame
// (zoom 2, stretch, kaleidoscope, 16-bit full screen scaled to the screen), the host's Render
// against renderBene alone, and frames per second in a real window. Offscreen unless
// QT_QPA_PLATFORM says otherwise (run it under Xvfb with QT_QPA_PLATFORM=xcb for the X11 path).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "plugin_api/winamp_vis.h"
#include "render/bene_renderer.h"
#include "shell/main_window.h"
#include "visual/surface_drawing.h"
#include "shell/visualizer.h"
#include "media/bitmap_reader.h"
#include "surface/image_surface.h"

namespace {

using zarno::visual::FrameTarget;
using zarno::surface::ImageSurface;

constexpr const char* kDefaultBene = "p=pal(22); (sin(x*2+t*3)+sin(y*2-t*2)+sin(rad(x,y)*3-t*5)+cos(x+y+t))/2";

// A picture with every index and a full palette.
void fillPicture(ImageSurface& s, int32_t w, int32_t h) {
  s.create(w, h, 8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) s.line(y)[x] = static_cast<uint8_t>(x * 3 + y * 5);
  for (int i = 0; i < 256; ++i) s.setPaletteEntry(i, static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7));
}

// The window's backing store: frames are composed straight into it. The paint=1 variants copy
// the composed canvas once more with QPainter, as a window without a raster backing store does.
struct Screen {
  Screen(int w, int h) : canvas(w, h, QImage::Format_RGB32), backingStore(w, h, QImage::Format_RGB32) {}
  FrameTarget target(int frameWidth, int frameHeight, zarno::visual::Rect output) {
    return {reinterpret_cast<uint32_t*>(canvas.bits()), static_cast<int32_t>(canvas.bytesPerLine() / 4), frameWidth,
            frameHeight, output};
  }
  void paint() {
    QPainter painter(&backingStore);
    painter.drawImage(0, 0, canvas);
  }
  QImage canvas;
  QImage backingStore;
};

// Zoom1 (a picture of the window's size, as a divisor-1 bene at zoom 1 gives) only in the bands table.
enum class Mode { Zoom2, Stretch, Kaleidoscope, FullScreen16, Zoom1 };

// One frame of `mode` composed into `screen` (w × h), in `bands` bands of rows (0: by size).
struct Composer {
  Composer(int w, int h, Mode mode) : w(w), h(h), mode(mode), screen(w, h) {
    switch (mode) {
      case Mode::Zoom2: fillPicture(picture, w / 2, h / 2); break;  // a divisor-1 bene at zoom 2
      case Mode::Stretch: fillPicture(picture, 256, 256); break;
      case Mode::Kaleidoscope: fillPicture(picture, 256, 256); break;
      case Mode::FullScreen16: fillPicture(picture, 320, 240); break;
      case Mode::Zoom1: fillPicture(picture, w, h); break;
    }
  }
  void compose(int bands) {
    const zarno::visual::Rect window{0, 0, w, h};
    using zarno::visual::drawSurface;
    using zarno::visual::tileLayout;
    switch (mode) {
      case Mode::Zoom2:
      case Mode::Zoom1: {
        const int zoom = mode == Mode::Zoom2 ? 2 : 1;
        drawSurface(picture, tileLayout(window, zoom * picture.width(), zoom * picture.height(), false, true, false),
                    screen.target(w, h, window), false, bands);
        break;
      }
      case Mode::Stretch:
        drawSurface(picture, tileLayout(window, 256, 256, true, true, false), screen.target(w, h, window), false, bands);
        break;
      case Mode::Kaleidoscope:
        drawSurface(picture, tileLayout(window, 256, 256, false, true, false), screen.target(w, h, window), false, bands);
        break;
      case Mode::FullScreen16: {
        // The 320 × 240 mode in 5-6-5 colour, scaled to the screen keeping 4:3.
        const int32_t ow = h * 4 / 3;
        const zarno::visual::Rect out{(w - ow) / 2, 0, (w - ow) / 2 + ow, h};
        const FrameTarget target = screen.target(320, 240, out);
        zarno::visual::fillOutsideOutput(target, w, h, zarno::visual::kOpaqueBlack);
        drawSurface(picture, tileLayout({0, 0, 320, 240}, 320, 240, false, true, true), target, true, bands);
        break;
      }
    }
  }
  int w, h;
  Mode mode;
  Screen screen;
  ImageSurface picture;
};

void BM_ComposeAndPaint(benchmark::State& state) {
  Composer composer(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<Mode>(state.range(2)));
  for (auto _ : state) {
    composer.compose(0);
    if (state.range(3) != 0) composer.screen.paint();
    benchmark::DoNotOptimize(composer.screen.backingStore.constBits());
  }
}
BENCHMARK(BM_ComposeAndPaint)
    ->ArgNames({"w", "h", "mode", "paint"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int mode = 0; mode < 4; ++mode)
        for (int paint = 0; paint < 2; ++paint) b->Args({1920, 1080, mode, paint})->Args({640, 480, mode, paint});
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The composition alone in 1 to 16 bands of rows: where splitting a frame over threads pays
// (kMinCompositionBandWork, kMaxCompositionBands). Wall-clock time.
void BM_ComposeBands(benchmark::State& state) {
  Composer composer(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<Mode>(state.range(2)));
  for (auto _ : state) {
    composer.compose(static_cast<int>(state.range(3)));
    benchmark::DoNotOptimize(composer.screen.canvas.constBits());
  }
}
BENCHMARK(BM_ComposeBands)
    ->ArgNames({"w", "h", "mode", "bands"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{640, 480}, std::pair{320, 240}})
        for (int mode = 0; mode < 5; ++mode)
          for (int bands : {1, 2, 3, 4, 6, 8, 12, 16}) b->Args({w, h, mode, bands});
    })
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A visualiser with its window open on `text` at w × h (the source picture's size), zoom 1.
struct OpenVisualizer {
  OpenVisualizer(int w, int h, const char* text) {
    module.nCh = 2;
    visualizer.bind(&module);
    zarno::visual::VisualCore& core = visualizer.core();
    core.changeSettings([](zarno::settings::Settings& s) {
      s = zarno::settings::Settings{};
      s.inputWindowShown = 0;
      s.browserShown = 0;
    });
    visualizer.createMainWindow("Zarno");
    // A black picture of w × h as the source, unscaled.
    core.changeSettings([](zarno::settings::Settings& s) { s.scaleImage256 = 0; });
    if (const std::optional<zarno::media::PackedBitmap> picture = zarno::media::PackedBitmap::create(w, h, 8, 256)) {
      core.showPicture(*picture);
    }
    core.setBene(text, "bench", false);
    visualizer.fitWindow(true, true);
    for (int i = 0; i < 40; ++i) render();  // past the cross-fade
  }
  ~OpenVisualizer() { visualizer.shutdown(); }
  // What the plug-in's Render does for a host without Qt.
  void render() {
    QCoreApplication::processEvents();
    visualizer.renderFrame();
  }
  winampVisModule module{};
  zarno::shell::Visualizer visualizer;
};

void BM_RenderEntryPoint(benchmark::State& state) {
  OpenVisualizer open(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), "x*y");
  for (auto _ : state) open.render();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The real paint of a window (offscreen), composing from a bene's picture: zoom 2, stretch,
// kaleidoscope. No rendering, only the paint.
void BM_PaintWindow(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto mode = static_cast<Mode>(state.range(2));
  const bool zoomed = mode == Mode::Zoom2;
  OpenVisualizer open(zoomed ? w / 2 : 256, zoomed ? h / 2 : 256, "x*y");
  zarno::shell::Visualizer& v = open.visualizer;
  v.core().changeSettings([mode](zarno::settings::Settings& s) {
    s.stretchToWindow = mode == Mode::Stretch;
    s.kaleidoscope = 1;
  });
  zarno::shell::FrameView* view = v.mainWindow()->view();
  if (zoomed) {
    v.core().changeScale(true);
  } else {
    // The client area takes w × h: the window is larger by its menu bar.
    zarno::shell::MainWindow* window = v.mainWindow();
    window->resize(QSize(w, h) + (window->size() - view->size()));
  }
  open.render();
  if (view->size() != QSize(w, h)) state.SkipWithError("the window did not take the size");
  for (auto _ : state) view->paintFrame();
}
BENCHMARK(BM_PaintWindow)
    ->ArgNames({"w", "h", "mode"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int mode = 0; mode < 3; ++mode) b->Args({1920, 1080, mode})->Args({640, 480, mode});
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_RenderEntryPoint)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderBeneAlone(benchmark::State& state) {
  zarno::render::BeneRenderer renderer;
  zarno::language::ParseError error;
  std::string text = "x*y";
  renderer.loadBene("bench", text, error);
  renderer.initRenderer(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), 1, 256, nullptr);
  for (auto _ : state) renderer.renderBene(0, 0, false);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderBeneAlone)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// The default bene in a 640 × 480 window at zoom 1, unpaced: the frames a display can take.
void BM_DefaultBeneInAWindow(benchmark::State& state) {
  OpenVisualizer open(640, 480, kDefaultBene);
  for (auto _ : state) open.render();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DefaultBeneInAWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Settings and library of a data directory of its own.
  if (qEnvironmentVariableIsEmpty("ZARNO_HOME")) {
    const std::string home = std::filesystem::temp_directory_path().string() + "/zarno-display-benchmarks";
    std::filesystem::create_directories(home);
    setenv("ZARNO_HOME", home.c_str(), 1);
  }
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
