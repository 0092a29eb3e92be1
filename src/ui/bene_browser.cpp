/*
 * Shows a library's benes as a scrolling grid of captioned previews and turns clicks, keys and
 * menu choices into selection, sorting and library edits. The grid is drawn into canvas_, an image
 * of the window without its scroll bar; stale_ is the part of it that is out of date, which
 * paintEvent redraws before copying the canvas to the window. cache_ keeps renderers by cell
 * position, so it must be cleared whenever positions come to mean other records. A timer animates
 * the hovered cell, or all visible ones when animateAll_ is on. create() loads the settings and
 * must run before the first show; closing undoes it, and showBrowser() then runs it again.
 */
#include "ui/bene_browser.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "library/library_files.h"
#include "render/bene_preview.h"
#include "ui/browser_menu.h"
#include "ui/locale_date_formatter.h"
#include "ui/owner_resize_follower.h"
#include "ui/surface_image.h"

namespace zarno::ui {
namespace {

using namespace browser_menu;

constexpr QRgb kCaptionColour = qRgb(0, 255, 0);

// Win32's MulDiv: the product over the divisor, rounded half away from zero.
int mulDiv(int number, int numerator, int denominator) {
  // The product is formed in 64 bits so that it cannot overflow an int. Half the divisor is then
  // added away from zero because the division truncates: 8 × 96 / 72 becomes (768 + 36) / 72 = 11,
  // and −8 gives −11. The divisor must be positive.
  const long long product = static_cast<long long>(number) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

QRect toQRect(const CellRect& cell) { return QRect(cell.x, cell.y, cell.width, cell.height); }

}  // namespace

BeneBrowser::BeneBrowser(ToolWindowHost& host, library::BeneLibrary& library, QWidget* owner)
    : QWidget(owner, Qt::Tool), host_(host), owner_(owner), scrollBar_(new QScrollBar(Qt::Vertical, this)) {
  if (owner_ != nullptr) {
    new OwnerResizeFollower(*this, *owner_, OwnerResizeFollower::Anchor::BottomRight);
  }
  setObjectName("BeneBrowser");
  setWindowTitle(kInitialTitle);
  // Qt does not clear the background before a paint with this attribute, so the canvas has to
  // supply the pixels of the whole grid area, black ones included.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  // The bar must not take the focus, or the arrow and letter keys would go to it and not to
  // keyPressEvent.
  scrollBar_->setFocusPolicy(Qt::NoFocus);
  connect(scrollBar_, &QScrollBar::actionTriggered, this, [this](int action) { onScrollBarAction(action); });

  installLocaleDateFormatter();
  // "Arial" at 8 points, its height as the system's multiply-divide rounds it.
  font_ = QFont("Arial");
  font_.setStyleHint(QFont::SansSerif);
  font_.setPixelSize(std::max(1, mulDiv(8, logicalDpiY(), 72)));
  font_.setWeight(QFont::Normal);
  // The font's height is stored in the grid here; later calls to setCaptions pass grid_.lineHeight
  // back and change just the number of lines.
  grid_.setCaptions(captionLines(), QFontMetrics(font_).height());

  view_.attach(&library);
  timer_.setInterval(kTickMilliseconds);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

// Closing has already written the keys and cleared created_, so they are written here only for a
// browser that was created and not closed since.
BeneBrowser::~BeneBrowser() {
  if (created_) writeKeys();
}

int BeneBrowser::clientWidth() const { return std::max(0, width() - scrollBar_->sizeHint().width()); }

QSize BeneBrowser::windowSizeForGrid() const {
  return QSize(grid_.columns * grid_.cellWidth + scrollBar_->sizeHint().width(), grid_.rows * grid_.cellHeight);
}

// Sets the state without redrawing or measuring anew. The caller has to recompute the cell size
// and refresh afterwards, as create does.
void BeneBrowser::applyKeys(const settings::BrowserSettings& keys) {
  grid_.columns = keys.columns;
  grid_.rows = keys.rows;
  showName_ = keys.displayName != 0;
  showAuthor_ = keys.displayAuthor != 0;
  showDate_ = keys.displayDateTime != 0;
  view_.setSort(keys.sortKey, keys.sortAscending != 0);
  setAnimateAll(keys.animateAll != 0);
}

settings::BrowserSettings BeneBrowser::currentKeys() const {
  settings::BrowserSettings keys;
  keys.columns = grid_.columns;
  keys.rows = grid_.rows;
  keys.displayName = showName_;
  keys.displayAuthor = showAuthor_;
  keys.displayDateTime = showDate_;
  keys.sortKey = static_cast<int>(view_.sortKey());
  keys.sortAscending = view_.ascending();
  keys.animateAll = animateAll_;
  return keys;
}

void BeneBrowser::writeKeys() { settings::saveBrowserSettings(currentKeys(), host_.settingsStore()); }

void BeneBrowser::create() {
  // The structure starts from the present values, so whatever the load leaves alone comes back
  // unchanged through applyKeys.
  settings::BrowserSettings keys = currentKeys();
  settings::loadBrowserSettings(keys, host_.settingsStore());
  applyKeys(keys);
  // The caption flags just applied decide the cell height, so this has to precede the increments,
  // the minimum and the window size, which are all derived from the cell.
  grid_.setCaptions(captionLines(), grid_.lineHeight);
  setSizeIncrement(grid_.cellWidth, grid_.cellHeight);
  setBaseSize(scrollBar_->sizeHint().width(), 0);
  setMinimumSize(grid_.cellWidth + scrollBar_->sizeHint().width(), grid_.cellHeight);
  resize(windowSizeForGrid());
  placed_ = false;
  created_ = true;
  grid_.first = 0;
  refresh(0);
  timer_.start();
}

void BeneBrowser::placeBesideOwner() {
  // Beside the owner's right edge, its bottom level with the owner's bottom, never above the
  // screen. Done when first shown: before that the owner's frame is not known yet.
  if (owner_ == nullptr || placed_) return;
  // Both showBrowser and showEvent come here; the flag lets the first call place the window and
  // keeps later shows from undoing a move by the user. create() clears it, so a reopened browser
  // is placed again.
  placed_ = true;
  const QRect ownerFrame = owner_->frameGeometry();
  int frameHeight = frameGeometry().height() - geometry().height();
  const bool framed = frameHeight != 0;
  // Until the window manager has framed the window its title bar is a guess; once it has, the
  // window is moved once more to where it belongs.
  if (!framed) frameHeight = style()->pixelMetric(QStyle::PM_TitleBarHeight);
  // QRect's right() and bottom() name the last pixel inside, hence the + 1. With an owner frame
  // from y = 100, 400 high, bottom() + 1 is 500; a window 300 high with a 30-pixel title bar goes
  // to y = 170.
  move(ownerFrame.right() + 1, std::max(0, ownerFrame.bottom() + 1 - (height() + frameHeight)));
  if (!framed) {
    QTimer::singleShot(250, this, [this] {
      // Equal heights mean that there is still no frame to measure, so the guessed place stands.
      if (frameGeometry().height() == geometry().height() || owner_ == nullptr) return;
      const QRect owner = owner_->frameGeometry();
      move(owner.right() + 1, std::max(0, owner.bottom() + 1 - frameGeometry().height()));
    });
  }
}

// A hidden browser keeps its scroll position and settings, while a closed one is set up again
// first. Either way the whole grid is marked stale, so it is redrawn on showing.
void BeneBrowser::showBrowser() {
  if (!created_) create();
  placeBesideOwner();
  show();
  invalidateAll();
}

void BeneBrowser::showEvent(QShowEvent* event) {
  placeBesideOwner();
  QWidget::showEvent(event);
}

// Hiding is not closing: created_ and the scroll position stay, and the timer runs on while tick
// returns early.
void BeneBrowser::hideForFullScreen() { hide(); }

void BeneBrowser::focusBrowser() {
  activateWindow();
  setFocus(Qt::OtherFocusReason);
}

void BeneBrowser::refresh(int keep) {
  // `keep` is the cell position that should stay in view. One above the first shown cell sends the
  // grid to the top, so refresh(0) goes to the start while refresh(grid_.first) leaves the scroll
  // position alone.
  if (keep < grid_.first) grid_.first = 0;
  const int oldWidth = grid_.cellWidth;
  const int oldHeight = grid_.cellHeight;
  grid_.setCaptions(captionLines(), grid_.lineHeight);
  // The window is resized only when the cell size has changed, for example when a caption line is
  // switched on; the grid then keeps its columns and rows and the window grows or shrinks around
  // them.
  if (grid_.cellWidth != oldWidth || grid_.cellHeight != oldHeight) {
    setSizeIncrement(grid_.cellWidth, grid_.cellHeight);
    setMinimumSize(grid_.cellWidth + scrollBar_->sizeHint().width(), grid_.cellHeight);
    resize(windowSizeForGrid());
  }
  view_.rebuild();
  // After the rebuild a position may stand for another record, so a renderer kept under it could
  // show the wrong bene.
  cache_.clear();
  updateScrollBar();
  updateTitle();
  invalidateAll();
}

void BeneBrowser::updateTitle() { setWindowTitle(QString::fromStdString("Bene Browser - by " + view_.sortLabel())); }

// The bar counts in rows of cells, not in pixels or benes; a page is the number of rows in the
// grid.
void BeneBrowser::updateScrollBar() {
  const int count = static_cast<int>(view_.count());
  scrollBar_->setRange(0, grid_.scrollMaximum(count));
  scrollBar_->setPageStep(grid_.rows);
  scrollBar_->setSliderPosition(grid_.scrollPosition());
  scrollBar_->setGeometry(clientWidth(), 0, width() - clientWidth(), height());
}

void BeneBrowser::invalidate(const QRegion& region) {
  // Both steps are needed: stale_ makes paintStale redraw the region in the canvas, and update
  // makes Qt copy it to the window. With update alone the old picture would be copied again.
  stale_ += region;
  update(region);
}

void BeneBrowser::scroll(ScrollRequest request, int thumb) {
  const int count = static_cast<int>(view_.count());
  const std::optional<int> target = grid_.scrollTarget(request, count, thumb);
  if (!target) return;
  // The distance is measured from the present first cell, so it has to be taken before grid_.first
  // is overwritten. It is positive when the picture moves down, which is scrolling towards the
  // top.
  const int dy = grid_.scrollPixels(*target);
  grid_.first = *target;
  // Move what stays visible and repaint only what is uncovered.
  const QRect client(0, 0, clientWidth(), clientHeight());
  if (!canvas_.isNull() && std::abs(dy) < client.height()) {
    // The shift goes through a second image because source and target overlap.
    QImage moved(canvas_.size(), canvas_.format());
    moved.fill(Qt::black);
    QPainter painter(&moved);
    painter.drawImage(0, dy, canvas_);
    painter.end();
    canvas_ = moved;
    // Parts still waiting to be redrawn move along with the picture, and what leaves the client
    // area is cut off, before the uncovered strip is added.
    stale_.translate(0, dy);
    stale_ &= QRegion(client);
    // In a client area 400 high, dy = 100 uncovers the rows from 0 to 99, and dy = −100 uncovers
    // the 100 rows from y = 300.
    const QRect uncovered = dy > 0 ? QRect(0, 0, client.width(), dy) : QRect(0, client.height() + dy, client.width(), -dy);
    stale_ += uncovered;
    update(client);
  } else {
    invalidateAll();
  }
  dropHiddenRenderers();
  updateScrollBar();
}

// Qt sends actionTriggered after it has moved the slider position but before it takes that
// position over as the value. The handler can therefore read the wanted place for a drag and put
// the grid's real one in its stead.
void BeneBrowser::onScrollBarAction(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: scroll(ScrollRequest::LineUp); break;
    case QAbstractSlider::SliderSingleStepAdd: scroll(ScrollRequest::LineDown); break;
    case QAbstractSlider::SliderPageStepSub: scroll(ScrollRequest::PageUp); break;
    case QAbstractSlider::SliderPageStepAdd: scroll(ScrollRequest::PageDown); break;
    case QAbstractSlider::SliderToMinimum: scroll(ScrollRequest::Top); break;
    case QAbstractSlider::SliderToMaximum: scroll(ScrollRequest::Bottom); break;
    case QAbstractSlider::SliderMove: scroll(ScrollRequest::Thumb, scrollBar_->sliderPosition()); break;
    default: break;
  }
  // The bar shows where the grid is, whether the request moved it or not.
  scrollBar_->setSliderPosition(grid_.scrollPosition());
}

void BeneBrowser::typeToFind(char typed) {
  const std::optional<int> position = findByFirstCharacter(view_, typed);
  // Thumb requests are in rows, so the position is divided by the columns: with 5 columns,
  // position 17 scrolls to row 3.
  if (position) scroll(ScrollRequest::Thumb, *position / grid_.columns);
}

void BeneBrowser::selectCell(int position) {
  const library::BeneRecord* record = view_.record(static_cast<size_t>(position));
  if (record == nullptr || !isVisible()) return;
  host_.selectBene(std::string(record->beneTextOrEmpty()), std::string(record->nameText()));
}

void BeneBrowser::clearCell(int position) {
  // What filling the cell with black gives, without a painter per cell.
  const QRect cell = toQRect(grid_.cellRect(position)).intersected(canvas_.rect());
  // The clipping leaves nothing for a cell outside the canvas or while the canvas is still null,
  // and cuts a cell that is partly visible. Without it the row pointers below could run past the
  // image.
  if (cell.isEmpty()) return;
  uchar* bits = canvas_.bits();
  const qsizetype bytesPerLine = canvas_.bytesPerLine();
  for (int y = cell.top(); y <= cell.bottom(); ++y) {
    // The cast relies on the canvas being Format_RGB32, with four bytes to a pixel.
    QRgb* row = reinterpret_cast<QRgb*>(bits + y * bytesPerLine) + cell.left();
    std::fill(row, row + cell.width(), qRgb(0, 0, 0));
  }
}

render::PreviewRequest BeneBrowser::previewRequest(const library::BeneRecord& record, int mx, int my) const {
  return {record.nameText(), record.beneTextOrEmpty(), mx, my};
}

// Clears, draws the preview and then the captions, in that order. Captions appear even when no
// renderer could be made; the result tells whether there was one.
bool BeneBrowser::renderCell(int position, int mx, int my) {
  clearCell(position);
  const library::BeneRecord* record = view_.record(static_cast<size_t>(position));
  if (record == nullptr) return false;
  const std::unique_ptr<render::BeneRenderer> renderer =
      render::renderPreview(previewRequest(*record, mx, my), host_.sourceImage(), previewCounter_);
  if (renderer) drawPreview(position, *renderer);
  drawCaptions(position, *record);
  return renderer != nullptr;
}

void BeneBrowser::drawPreview(int position, const render::BeneRenderer& renderer) {
  const surface::ImageSurface& surface = renderer.currentSurface();
  if (surface.isEmpty() || surface.bitsPerPixel() != 8) return;
  // The pixels the surface's image (surfaceImage) gives drawn over the canvas, looked up in its
  // colours straight into the canvas: without an image and a painter per cell.
  const CellRect area = grid_.imageArea(position);
  // Clipping to the cell's image area, the surface and the canvas at once keeps both the source
  // and the target indices in range in the loops below, whichever of the three is smallest.
  const QRect target =
      toQRect(area).intersected(QRect(area.x, area.y, surface.width(), surface.height())).intersected(canvas_.rect());
  if (target.isEmpty()) return;
  std::array<QRgb, 256> colours;
  // The palette value already has red, green and blue where QRgb has them, so only the opaque
  // alpha is added: pure red, 0x00FF0000, becomes 0xFFFF0000.
  for (int i = 0; i < 256; ++i) colours[static_cast<size_t>(i)] = 0xFF000000u | surface.getPaletteEntry(i).value_or(0);
  uchar* bits = canvas_.bits();
  const qsizetype bytesPerLine = canvas_.bytesPerLine();
  for (int y = target.top(); y <= target.bottom(); ++y) {
    // line() counts from the top whatever the storage order, so bottom-up surfaces need no case of
    // their own here.
    const uint8_t* source = surface.line(y - area.y) + (target.left() - area.x);
    QRgb* out = reinterpret_cast<QRgb*>(bits + y * bytesPerLine) + target.left();
    for (int x = 0; x < target.width(); ++x) out[x] = colours[source[x]];
  }
}

// The map holds texts for one width at a time and is emptied when the width changes or the limit
// is reached. The returned reference therefore lasts only until a later call empties the map; use
// it at once or copy it.
const QString& BeneBrowser::elidedCaption(std::string_view text, int width) {
  // Eliding lays the text out, which costs as much as drawing it: each text is elided once.
  if (width != elidedWidth_ || elided_.size() >= kMaxElidedCaptions) {
    elided_.clear();
    elidedWidth_ = width;
  }
  auto found = elided_.find(text);
  if (found != elided_.end()) return found->second;
  const QString elided = QFontMetrics(font_).elidedText(
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), Qt::ElideRight, width);
  return elided_.emplace(std::string(text), elided).first->second;
}

void BeneBrowser::drawCaptions(int position, const library::BeneRecord& record) {
  if (captionLines() == 0) return;
  const CellRect area = grid_.imageArea(position);
  QPainter painter(&canvas_);
  painter.setFont(font_);
  painter.setPen(QColor(kCaptionColour));
  // The text keeps one pixel clear at both sides: an area at x = 10, 100 wide, gives a line at 11,
  // 98 wide.
  QRect line(area.x + 1, area.y + area.height, area.width - 2, grid_.lineHeight);
  auto drawLine = [&](std::string_view text) {
    // The background is painted anew each time, or a redrawn caption would blend with the old
    // text. The rectangle moves down only after a line that is drawn, so a caption switched off
    // leaves no gap.
    painter.fillRect(line, Qt::black);
    painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, elidedCaption(text, line.width()));
    line.translate(0, grid_.lineHeight);
  };
  if (showName_) drawLine(record.nameText());
  if (showAuthor_) drawLine(record.creatorText());
  if (showDate_) drawLine(library::formatRecordDate(record, true, false, true));
}

// Cells with a kept renderer show its next frame rather than compiling again; the others are
// compiled and drawn afresh; all of them side by side.
struct BeneBrowser::StaleCells {
  // Both pointers are borrowed, from the view and from cache_, and hold only while neither
  // changes, which is for the length of one paintStale. A non-null `kept` decides that the cell
  // goes to `frames`; otherwise a non-null `record` sends it to `requests`.
  struct Cell {
    int position;
    const library::BeneRecord* record;
    render::BeneRenderer* kept;
  };
  std::vector<Cell> cells;
  std::vector<render::PreviewFrame> frames;      // of the kept renderers, in cell order
  std::vector<render::PreviewRequest> requests;  // of the others that have a record
};

// Runs from paintEvent and from the timer. stale_ is emptied only once the cells are drawn; with
// no client area it stays as it is for a later call.
void BeneBrowser::paintStale() {
  if (!prepareStaleCanvas()) return;
  StaleCells stale = collectStaleCells();
  renderAndDrawCells(stale);
  stale_ = QRegion();
}

bool BeneBrowser::prepareStaleCanvas() {
  const QSize client(clientWidth(), clientHeight());
  if (client.isEmpty()) return false;
  // Covers the first paint, when the canvas is null, and any size that does not match; the new
  // canvas has no picture to keep, so all of it is stale.
  if (canvas_.size() != client) {
    canvas_ = QImage(client, QImage::Format_RGB32);
    canvas_.fill(Qt::black);
    stale_ = QRegion(0, 0, client.width(), client.height());
  }
  if (stale_.isEmpty()) return false;
  // Stale space that no record covers (past the last bene, the strip right of the grid) is black.
  QPainter painter(&canvas_);
  // The painter ends with this function, before the cells are written straight into the canvas
  // bits.
  for (const QRect& rect : stale_) painter.fillRect(rect, Qt::black);
  return true;
}

BeneBrowser::StaleCells BeneBrowser::collectStaleCells() {
  StaleCells stale;
  const int count = static_cast<int>(view_.count());
  const int last = std::min(count, grid_.first + grid_.visibleCells(clientHeight()));
  for (int position = grid_.first; position < last; ++position) {
    const QRect cell = toQRect(grid_.cellRect(position));
    if (!stale_.intersects(cell)) continue;
    const library::BeneRecord* record = view_.record(static_cast<size_t>(position));
    auto cached = cache_.find(position);
    // A position cached with a null renderer counts as not kept, so its record is compiled again
    // here.
    render::BeneRenderer* kept = animateAll_ && cached != cache_.end() ? cached->second.get() : nullptr;
    stale.cells.push_back({position, record, kept});
    if (kept != nullptr) {
      stale.frames.push_back({kept});
    } else if (record != nullptr) {
      stale.requests.push_back(previewRequest(*record, 0, 0));
    }
  }
  return stale;
}

void BeneBrowser::renderAndDrawCells(StaleCells& stale) {
  render::renderPreviewFrames(stale.frames);
  std::vector<std::unique_ptr<render::BeneRenderer>> fresh(stale.requests.size());
  render::renderPreviews(stale.requests, host_.sourceImage(), previewCounter_, fresh);
  // Drawn one cell after the other, as renderCell draws them: the edge of a caption's text may
  // reach into the next cell, whose clearing then covers it.
  size_t nextFrame = 0;
  // The two counters pair results with cells and must follow the same tests as collectStaleCells.
  // For the cells kept, fresh, no record, fresh they take frames[0], fresh[0], nothing and
  // fresh[1]; a cell without a record has to leave before nextFresh moves.
  size_t nextFresh = 0;
  for (const StaleCells::Cell& cell : stale.cells) {
    if (cell.kept != nullptr) {
      const render::PreviewFrame& frame = stale.frames[nextFrame++];
      if (frame.drawn) drawPreview(cell.position, *frame.renderer);
    } else {
      clearCell(cell.position);
      if (cell.record == nullptr) continue;
      const std::unique_ptr<render::BeneRenderer>& renderer = fresh[nextFresh++];
      if (renderer) drawPreview(cell.position, *renderer);
    }
    if (cell.record != nullptr) drawCaptions(cell.position, *cell.record);
  }
}

void BeneBrowser::paintEvent(QPaintEvent* event) {
  paintStale();
  QPainter painter(this);
  // Canvas and window share their origin, so one rectangle serves as source and target.
  painter.drawImage(event->rect(), canvas_, event->rect());
}

void BeneBrowser::resizeEvent(QResizeEvent* event) {
  // A new width can change the number of columns and so put cells elsewhere, which makes the old
  // picture useless. With only the height changed, the cells already drawn stay where they are.
  const bool widthChanged = event->oldSize().width() != event->size().width();
  grid_.fitClient(clientWidth(), clientHeight());
  if (!canvas_.isNull()) {
    // Keep the picture of cells that stay; new space is painted fresh.
    QImage resized(QSize(std::max(1, clientWidth()), std::max(1, clientHeight())), QImage::Format_RGB32);
    resized.fill(Qt::black);
    if (!widthChanged) {
      QPainter painter(&resized);
      painter.drawImage(0, 0, canvas_);
    }
    const QRegion kept = widthChanged ? QRegion() : QRegion(0, 0, canvas_.width(), canvas_.height());
    canvas_ = resized;
    stale_ = QRegion(0, 0, canvas_.width(), canvas_.height()) - kept;
  }
  dropHiddenRenderers();
  updateScrollBar();
  update();
}

std::optional<int> BeneBrowser::hoveredCell(QPoint* offset) const {
  // The pointer is asked for rather than remembered from mouse events, so the answer is right even
  // when the grid has scrolled under a mouse at rest. Without a hit, `offset` is left untouched.
  const QPoint pointer = mapFromGlobal(QCursor::pos());
  const std::optional<int> position =
      grid_.hitTest(pointer.x(), pointer.y(), clientWidth(), clientHeight(), static_cast<int>(view_.count()));
  if (position && offset != nullptr) {
    const CellRect cell = grid_.cellRect(*position);
    *offset = QPoint(pointer.x() - cell.x, pointer.y() - cell.y);
  }
  return position;
}

void BeneBrowser::tick() {
  if (!isVisible()) return;
  // Pending parts are drawn first, so that the animation goes on top of a canvas that is up to
  // date.
  paintStale();
  QPoint offset;
  const std::optional<int> hovered = hoveredCell(&offset);
  if (animateAll_) {
    animateVisibleCells(hovered, offset);
    return;
  }
  if (!hovered) return;
  // Without animate-all no renderer is kept: the hovered cell is compiled anew on each tick, with
  // the pointer's place inside the cell as its mouse position.
  renderCell(*hovered, offset.x(), offset.y());
  update(toQRect(grid_.cellRect(*hovered)));
}

void BeneBrowser::animateVisibleCells(std::optional<int> hovered, QPoint offset) {
  const int count = static_cast<int>(view_.count());
  const int last = std::min(count, grid_.first + grid_.visibleCells(clientHeight()));
  // Cells new to the cache are compiled first, all side by side, then every kept renderer draws
  // its next frame.
  std::vector<int> added;
  std::vector<render::PreviewRequest> requests;
  for (int position = grid_.first; position < last; ++position) {
    // Creates an empty entry for a new position and skips those already present. A bene that gave
    // no renderer keeps its null entry and is not tried here again until the entry is dropped or
    // the cache cleared.
    if (!cache_.try_emplace(position).second) continue;
    if (const library::BeneRecord* record = view_.record(static_cast<size_t>(position))) {
      added.push_back(position);
      requests.push_back(previewRequest(*record, 0, 0));
    }
  }
  std::vector<std::unique_ptr<render::BeneRenderer>> prepared(requests.size());
  render::preparePreviews(requests, host_.sourceImage(), previewCounter_, prepared);
  // `added`, `requests` and `prepared` run in step: index i means the same cell in all three.
  for (size_t i = 0; i < added.size(); ++i) cache_[added[i]] = std::move(prepared[i]);

  std::vector<int> positions;
  std::vector<render::PreviewFrame> frames;
  for (int position = grid_.first; position < last; ++position) {
    render::BeneRenderer* renderer = cache_[position].get();
    if (renderer == nullptr) continue;
    // The comparison is false for every cell when nothing is hovered, so the others get 0, 0 as
    // their mouse position.
    const QPoint at = hovered == position ? offset : QPoint(0, 0);
    positions.push_back(position);
    frames.push_back({renderer, at.x(), at.y()});
  }
  render::renderPreviewFrames(frames);
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!frames[i].drawn) continue;
    drawPreview(positions[i], *frames[i].renderer);
    // The captions have not changed, so only the picture area is copied to the window.
    update(toQRect(grid_.imageArea(positions[i])));
  }
}

// Relies on grid_.first and the client height being current, so scroll and resizeEvent call it
// after changing them. It bounds the cache to about one window of renderers.
void BeneBrowser::dropHiddenRenderers() {
  const int last = grid_.first + grid_.visibleCells(clientHeight());
  for (auto it = cache_.begin(); it != cache_.end();) {
    it = (it->first < grid_.first || it->first >= last) ? cache_.erase(it) : std::next(it);
  }
}

// Kept renderers serve only while all previews animate, so switching off frees them. Nothing is
// redrawn here; the menu command marks the grid stale itself.
void BeneBrowser::setAnimateAll(bool on) {
  animateAll_ = on;
  timer_.setInterval(on ? kAnimateAllTickMilliseconds : kTickMilliseconds);
  if (!on) cache_.clear();
}

void BeneBrowser::mousePressEvent(QMouseEvent* event) {
  if (!isVisible()) return;
  const QPoint at = event->position().toPoint();
  const std::optional<int> position =
      grid_.hitTest(at.x(), at.y(), clientWidth(), clientHeight(), static_cast<int>(view_.count()));
  if (!position) return;
  if (event->button() == Qt::LeftButton) {
    selectCell(*position);
  } else if (event->button() == Qt::RightButton) {
    std::unique_ptr<QMenu> menu = contextMenu(*position);
    const QAction* chosen = menu->exec(event->globalPosition().toPoint());
    // The chosen action belongs to the menu, so its number is read before the menu is destroyed. 0
    // stands for a menu closed without a choice, so no item may use it as its id.
    const int id = chosen != nullptr ? chosen->data().toInt() : 0;
    menu.reset();
    if (id != 0) runMenuCommand(id, *position);
  }
}

// The second click of a double click does nothing, as the window class asks for double clicks
// and then does not answer them.
void BeneBrowser::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void BeneBrowser::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta == 0) return;
  // Only the direction counts: a full wheel notch and a small touchpad step both move by one line.
  scroll(delta > 0 ? ScrollRequest::LineUp : ScrollRequest::LineDown);
  scrollBar_->setSliderPosition(grid_.scrollPosition());
}

void BeneBrowser::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up: scroll(ScrollRequest::LineUp); return;
    case Qt::Key_Down: scroll(ScrollRequest::LineDown); return;
    case Qt::Key_PageUp: scroll(ScrollRequest::PageUp); return;
    case Qt::Key_PageDown: scroll(ScrollRequest::PageDown); return;
    case Qt::Key_Home: scroll(ScrollRequest::Top); return;
    case Qt::Key_End: scroll(ScrollRequest::Bottom); return;
    default: break;
  }
  const QString text = event->text();
  // Takes printable ASCII from the space to the tilde, which also makes the cast to char lossless.
  // Shift is allowed; combinations with Ctrl or Alt go on to the base class.
  if (text.size() == 1 && text[0].unicode() >= 0x20 && text[0].unicode() < 0x7F &&
      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    typeToFind(static_cast<char>(text[0].unicode()));
    return;
  }
  QWidget::keyPressEvent(event);
}

void BeneBrowser::closeEvent(QCloseEvent* event) {
  // The close box ends this window; showing the browser again makes it anew from the keys.
  writeKeys();
  // Keeps the destructor from writing the keys a second time and makes the next showBrowser call
  // create.
  created_ = false;
  timer_.stop();
  cache_.clear();
  event->accept();
}

bool BeneBrowser::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const std::optional<int> position = grid_.hitTest(help->pos().x(), help->pos().y(), clientWidth(), clientHeight(),
                                                      static_cast<int>(view_.count()));
    const library::BeneRecord* record = position ? view_.record(static_cast<size_t>(*position)) : nullptr;
    if (record == nullptr) {
      QToolTip::hideText();
      event->ignore();
      return true;
    }
    // The cell's rectangle makes Qt hide the tip as soon as the pointer leaves the cell, so it
    // cannot linger over a neighbour.
    QToolTip::showText(help->globalPos(), QString::fromStdString(cellTooltip(*record)), this,
                       toQRect(grid_.cellRect(*position)));
    return true;
  }
  return QWidget::event(event);
}

std::unique_ptr<QMenu> BeneBrowser::contextMenu(int position) {
  auto menu = std::make_unique<QMenu>(this);
  QMenu* associations = nullptr;
  QMenu* display = nullptr;
  QMenu* ascending = nullptr;
  QMenu* descending = nullptr;
  auto addItem = [](QMenu* to, const BrowserMenuItem& item) {
    QAction* action = to->addAction(QString::fromUtf8(item.label.data(), static_cast<int>(item.label.size())));
    action->setData(item.id);
    return action;
  };
  auto popup = [&](QMenu*& slot, std::string_view label) {
    // A submenu is made when its first item turns up, so the order of the item table also sets the
    // order of the submenus.
    if (slot == nullptr) slot = menu->addMenu(QString::fromUtf8(label.data(), static_cast<int>(label.size())));
    return slot;
  };
  for (const BrowserMenuItem& item : kBrowserMenuItems) {
    switch (item.group) {
      case MenuGroup::Top: addItem(menu.get(), item); break;
      case MenuGroup::Associations: addItem(popup(associations, kAssociationsPopup), item); break;
      case MenuGroup::Display: {
        QAction* action = addItem(popup(display, kDisplayPopup), item);
        action->setCheckable(true);
        action->setChecked(item.id == kShowName     ? showName_
                           : item.id == kShowAuthor ? showAuthor_
                           : item.id == kShowDate   ? showDate_
                                                    : animateAll_);
        break;
      }
      case MenuGroup::SortAscending: addItem(popup(ascending, kSortAscendingPopup), item); break;
      case MenuGroup::SortDescending: addItem(popup(descending, kSortDescendingPopup), item); break;
    }
  }
  // The cell's songs: a separator, then one checked item per association.
  if (const library::BeneRecord* record = view_.record(static_cast<size_t>(position))) {
    const library::SongAssociations& songs = record->songAssociations();
    // `associations` is set only once the loop above has met an item of that group, so the table
    // must keep at least one.
    if (!songs.empty()) associations->addSeparator();
    for (size_t n = 0; n < songs.count() && n < static_cast<size_t>(kMaxAssociations); ++n) {
      QAction* action = associations->addAction(QString::fromStdString(songs.at(n)));
      // The id carries the song's index, which runMenuCommand gets back by subtraction: the third
      // song has n = 2 and id kFirstAssociation + 2. The cap on n keeps the ids inside the range
      // tested there.
      action->setData(kFirstAssociation + static_cast<int>(n));
      action->setCheckable(true);
      action->setChecked(true);
    }
  }
  return menu;
}

// A recognised command ends in writeKeys, even if it changed no setting; an unknown id returns
// before that.
void BeneBrowser::runMenuCommand(int id, int position) {
  host_.showTip(id);
  library::BeneRecord* record = view_.record(static_cast<size_t>(position));
  library::BeneLibrary& library = *view_.library();
  if (id == kSelect) {
    selectCell(position);
  } else if (id == kDelete) {
    if (record != nullptr) {
      view_.deleteAt(static_cast<size_t>(position));
      // The rebuild gives later records new positions, and `record` must not be used after the
      // deletion. The deleted cell was in view, so its position is not above the first cell and
      // the grid does not jump to the top.
      refresh(position);
      host_.libraryChanged();
    }
  } else if (id == kSaveCurrentAs) {
    host_.runCommand(command::kSaveBene);  // the live bene, whichever cell the menu was opened on
  } else if (id == kAssociate) {
    const std::optional<std::string> file = host_.currentPlaylistFile();
    // The record loses its built-in mark and the library is saved only when add reports success;
    // without a playlist file nothing happens.
    if (record != nullptr && file && record->songAssociations().add(*file)) {
      record->setBuiltIn(false);
      library::saveBeneLibrary(library);
    }
  } else if (id >= kFirstAssociation && id < kFirstAssociation + kMaxAssociations) {
    if (record != nullptr && record->songAssociations().deleteWithConfirmation(static_cast<size_t>(id - kFirstAssociation))) {
      record->setBuiltIn(false);
      library::saveBeneLibrary(library);
    }
  } else if (id == kShowName || id == kShowAuthor || id == kShowDate) {
    bool& flag = id == kShowName ? showName_ : id == kShowAuthor ? showAuthor_ : showDate_;
    flag = !flag;
    // Passing the first cell keeps the scroll position, while the changed number of caption lines
    // gives the cells and the window a new height.
    refresh(grid_.first);
  } else if (id == kAnimateAllPreviews) {
    setAnimateAll(!animateAll_);
    invalidateAll();
  } else if (const BrowserMenuItem* item = findBrowserMenuItem(id); item != nullptr && item->sortKey) {
    view_.setSort(*item->sortKey, item->group == MenuGroup::SortAscending);
    // A new order puts other benes in the cells, so the grid starts again from the top.
    refresh(0);
  } else {
    return;
  }
  writeKeys();
}

}  // namespace zarno::ui
