#pragma once
// The Bene Browser: a tool window beside the main window that shows the saved benes as a grid
// of small live previews, each compiled and rendered from the bene itself, with optional
// captions. A click loads a bene, the hovered cell animates, a context menu deletes benes,
// associates them with the playing song, sorts and chooses the captions.

#include <QFont>
#include <QImage>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "library/bene_library.h"
#include "render/bene_preview.h"
#include "render/bene_renderer.h"
#include "settings/settings.h"
#include "ui/browser_grid.h"
#include "ui/tool_window_host.h"

class QMenu;
class QScrollBar;

namespace zarno::ui {

class BeneBrowser final : public QWidget {
 public:
  // Window title until the first refresh gives the sort order.
  static constexpr const char* kInitialTitle = "Zarno Bene Browser";
  static constexpr int kTickMilliseconds = 50;
  // While every preview animates the cells move at 33 frames a second, smoother than the
  // hovered cell's 20 (which recompiles every tick).
  static constexpr int kAnimateAllTickMilliseconds = 30;

  // A tool window of `owner` (which may be null in tests) over `library`, not yet shown.
  BeneBrowser(ToolWindowHost& host, library::BeneLibrary& library, QWidget* owner);
  ~BeneBrowser() override;

  // Reads the browser keys, sizes the window for columns × rows cells beside the owner and
  // refreshes from the top. Runs again when the browser is shown after its close box.
  void create();
  // Creates the window when needed, shows it and repaints.
  void showBrowser();
  // Full screen: hidden until the user shows the browser again.
  void hideForFullScreen();
  bool isShown() const { return isVisible(); }
  void focusBrowser();
  // After the library changed: rebuilds the view and repaints; a position to keep below first
  // scrolls back to the top.
  void refresh(int keep);

  // Operations behind the input, callable from tests.
  void scroll(ScrollRequest request, int thumb = 0);
  void typeToFind(char typed);
  void selectCell(int position);
  // Builds the context menu of a cell as the right button shows it.
  std::unique_ptr<QMenu> contextMenu(int position);
  // The chosen item's tip, its effect, then the browser keys are written.
  void runMenuCommand(int id, int position);
  // One tick of the 50 ms timer.
  void tick();
  // The animation of every visible cell; off by default.
  void setAnimateAll(bool on);
  bool animateAll() const { return animateAll_; }

  const BrowserGrid& grid() const { return grid_; }
  library::BeneView& view() { return view_; }
  int clientWidth() const;
  int clientHeight() const { return height(); }
  int lineHeight() const { return grid_.lineHeight; }
  bool showName() const { return showName_; }
  bool showAuthor() const { return showAuthor_; }
  bool showDate() const { return showDate_; }
  // Renderers kept for the cells while every preview animates.
  size_t cachedRenderers() const { return cache_.size(); }
  // The grid as last painted.
  const QImage& canvas() const { return canvas_; }
  // Paints every stale cell now (what a paint event does), for benchmarks and tests.
  void paintStale();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int captionLines() const { return int{showName_} + int{showAuthor_} + int{showDate_}; }
  QSize windowSizeForGrid() const;
  void placeBesideOwner();
  void applyKeys(const settings::BrowserSettings& keys);
  settings::BrowserSettings currentKeys() const;
  void writeKeys();
  void updateScrollBar();
  void updateTitle();
  void invalidate(const QRegion& region);
  void invalidateAll() { invalidate(QRegion(0, 0, clientWidth(), clientHeight())); }
  // Compiles and renders the cell of `position` into the canvas with the pointer at (mx, my)
  // within it; false when the cell stays black.
  bool renderCell(int position, int mx, int my);
  render::PreviewRequest previewRequest(const library::BeneRecord& record, int mx, int my) const;
  void drawPreview(int position, const render::BeneRenderer& renderer);
  void drawCaptions(int position, const library::BeneRecord& record);
  // `text` elided to `width` in the caption font, as drawn before.
  const QString& elidedCaption(std::string_view text, int width);
  void clearCell(int position);
  // paintStale's steps: the canvas at the client's size (stale where new) and its stale space
  // black, false when nothing is stale; the stale cells with what each one needs; those cells
  // rendered side by side and drawn in order.
  struct StaleCells;
  bool prepareStaleCanvas();
  StaleCells collectStaleCells();
  void renderAndDrawCells(StaleCells& stale);
  void animateVisibleCells(std::optional<int> hovered, QPoint offset);
  void dropHiddenRenderers();
  std::optional<int> hoveredCell(QPoint* offset) const;
  void onScrollBarAction(int action);

  ToolWindowHost& host_;
  library::BeneView view_;
  QWidget* owner_;
  QScrollBar* scrollBar_;
  QTimer timer_;
  QFont font_;
  BrowserGrid grid_;
  bool showName_ = true;
  bool showAuthor_ = false;
  bool showDate_ = false;
  bool animateAll_ = false;
  bool created_ = false;
  bool placed_ = false;
  int32_t previewCounter_ = 0;
  QImage canvas_;
  QRegion stale_;
  // While every preview animates: view position -> its compiled renderer (null when the bene
  // does not compile, so it is not tried again every tick).
  std::map<int, std::unique_ptr<render::BeneRenderer>> cache_;
  // Caption texts elided to elidedWidth_, by text; emptied when the width changes or it fills.
  static constexpr size_t kMaxElidedCaptions = 4096;
  std::map<std::string, QString, std::less<>> elided_;
  int elidedWidth_ = -1;
};

}  // namespace zarno::ui
