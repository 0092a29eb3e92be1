#include "ui/bene_input_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "ui/owner_resize_follower.h"

namespace zarno::ui {

// Colours the parentheses of each line from the depth the lines above left, through the
// highlighter's formats: the text, the caret and the undo history of the edit stay untouched.
class ParenthesisHighlighter final : public QSyntaxHighlighter {
 public:
  explicit ParenthesisHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
    for (size_t i = 0; i < kParenthesisColours.size(); ++i) {
      const Rgb colour = kParenthesisColours[i];
      formats_[i].setForeground(QColor(colour.red, colour.green, colour.blue));
    }
  }

 protected:
  void highlightBlock(const QString& text) override {
    // A block state of -1 means "not known yet"; depths are kept shifted so that negative ones
    // (more closed than opened) are states too.
    const int previous = previousBlockState();
    const int depth = previous < 0 ? 0 : previous - kDepthBias;
    const int start = currentBlock().position();
    const int limit = std::clamp(static_cast<int>(kMaxColouredText) - start, 0, static_cast<int>(text.size()));
    const std::string latin = text.left(limit).toLatin1().toStdString();
    marks_.clear();
    const int after = colourParentheses(latin, depth, marks_);
    for (const ParenthesisMark& mark : marks_) setFormat(static_cast<int>(mark.offset), 1, formats_[mark.colour]);
    setCurrentBlockState(after + kDepthBias);
  }

 private:
  static constexpr int kDepthBias = 1 << 24;
  std::array<QTextCharFormat, kParenthesisColours.size()> formats_;
  std::vector<ParenthesisMark> marks_;
};

namespace {

bool isFramed(const QWidget& window) {
  const QWindow* handle = window.windowHandle();
  return handle != nullptr && !handle->frameMargins().isNull();
}

// The owner's bottom-left corner, just below its frame.
QPoint ownerCorner(const QWidget& owner) {
  const QRect frame = currentFrame(owner);
  return QPoint(frame.left(), frame.bottom() + 1);
}

QString fromView(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

void fillList(QComboBox* list, const auto& items) {
  for (const auto& item : items) list->addItem(fromView(item));
  list->setCurrentIndex(0);
  list->setMaxVisibleItems(std::max(1, BeneInputWindow::kDropDownHeight / std::max(1, list->fontMetrics().height() + 4)));
  // The list narrower than its items opens wide enough to read them.
  list->view()->setMinimumWidth(list->view()->sizeHintForColumn(0) + 24);
  list->setFocusPolicy(Qt::NoFocus);
}

}  // namespace

BeneInputWindow::BeneInputWindow(ToolWindowHost& host, QWidget* owner, const QRect& rectangle, int applyCommand)
    : QWidget(owner, Qt::Tool),
      host_(host),
      applyCommand_(applyCommand),
      edit_(new QPlainTextEdit(this)),
      okButton_(new QPushButton("OK", this)),
      functionList_(new QComboBox(this)),
      operatorList_(new QComboBox(this)),
      variableList_(new QComboBox(this)),
      errorLine_(new QLabel(this)),
      highlighter_(new ParenthesisHighlighter(edit_->document())),
      owner_(owner) {
  setObjectName("ZarnoTool");
  setWindowTitle(kTitle);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setGeometry(rectangle);
  if (owner_ != nullptr) {
    offsetFromOwner_ = rectangle.topLeft() - ownerCorner(*owner_);
    new OwnerResizeFollower(*this, *owner_, OwnerResizeFollower::Anchor::BottomLeft);
  }

  edit_->setObjectName("edit");
  edit_->setTabChangesFocus(false);
  edit_->installEventFilter(this);
  okButton_->setObjectName("okButton");
  okButton_->setAutoDefault(false);
  okButton_->installEventFilter(this);
  connect(okButton_, &QPushButton::clicked, this, [this] { host_.runCommand(applyCommand_); });

  variableList_->setObjectName("variableList");
  operatorList_->setObjectName("operatorList");
  functionList_->setObjectName("functionList");
  fillList(variableList_, kVariableItems);
  fillList(operatorList_, kOperatorItems);
  fillList(functionList_, functionItems());
  connect(functionList_, &QComboBox::activated, this, [this](int index) { insertFunction(functionList_->itemText(index)); });
  connect(operatorList_, &QComboBox::activated, this, [this](int index) { replaceSelection(operatorList_->itemText(index)); });
  connect(variableList_, &QComboBox::activated, this, [this](int index) { replaceSelection(variableList_->itemText(index)); });

  errorLine_->setObjectName("errorLine");
  errorLine_->setTextFormat(Qt::PlainText);
  QPalette red = errorLine_->palette();
  red.setColor(QPalette::WindowText, QColor(192, 0, 0));
  errorLine_->setPalette(red);
  errorLine_->hide();

  checkTimer_.setSingleShot(true);
  checkTimer_.setInterval(kCheckDelayMilliseconds);
  connect(&checkTimer_, &QTimer::timeout, this, [this] { checkNow(); });
  // Only what the user types is checked; a text set by the visualiser has compiled already.
  connect(edit_->document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
    if (removed != 0 || added != 0) checkTimer_.start();
  });
  layOut();
}

BeneInputWindow::~BeneInputWindow() = default;

void BeneInputWindow::showWindow() { show(); }

void BeneInputWindow::setText(std::string_view text) {
  const QString wanted = fromView(text);
  if (edit_->toPlainText() == wanted) return;
  edit_->setPlainText(wanted);
  checkTimer_.stop();
  showCheck(BeneCheck{});
}

std::string BeneInputWindow::text(size_t capacity) const {
  const QString plain = edit_->toPlainText();
  std::string bytes;
  bytes.reserve(std::min(static_cast<size_t>(plain.size()), capacity));
  for (qsizetype i = 0; i < plain.size() && bytes.size() < capacity; ++i) {
    const char16_t c = plain[i].unicode();
    // A character 8-bit text cannot hold becomes DEL, which no bene accepts, rather than a
    // look-alike that might compile.
    bytes.push_back(c < 0x100 ? static_cast<char>(c) : '\x7F');
  }
  return bytes;
}

void BeneInputWindow::focusEdit() {
  activateWindow();
  edit_->setFocus(Qt::OtherFocusReason);
}

bool BeneInputWindow::hasFocus() const {
  const QWidget* focus = QApplication::focusWidget();
  return focus != nullptr && (focus == edit_ || focus == okButton_);
}

void BeneInputWindow::checkNow() {
  checkTimer_.stop();
  showCheck(checkBene(text()));
}

void BeneInputWindow::showCheck(const BeneCheck& check) {
  lastCheck_ = check;
  QList<QTextEdit::ExtraSelection> marks;
  if (check.compiles) {
    errorLine_->clear();
    errorLine_->setToolTip({});
    errorLine_->hide();
  } else {
    const QString message = QString::fromLatin1(check.message.data(), static_cast<qsizetype>(check.message.size()))
                                .simplified();
    errorLine_->setText(message);
    errorLine_->setToolTip(message);
    errorLine_->show();
    if (check.errorBegin) {
      // An error at the end of the text marks the character before it.
      int begin = static_cast<int>(*check.errorBegin);
      int length = static_cast<int>(check.errorLength);
      if (length == 0) {
        begin = std::max(0, begin - 1);
        length = 1;
      }
      QTextEdit::ExtraSelection mark;
      mark.cursor = QTextCursor(edit_->document());
      mark.cursor.setPosition(std::min(begin, edit_->document()->characterCount() - 1));
      mark.cursor.setPosition(std::min(begin + length, edit_->document()->characterCount() - 1), QTextCursor::KeepAnchor);
      mark.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
      mark.format.setUnderlineColor(QColor(255, 0, 0));
      mark.format.setBackground(QColor(255, 220, 220));
      marks.push_back(mark);
    }
  }
  edit_->setExtraSelections(marks);
  layOut();
}

void BeneInputWindow::layOut() {
  const int width = this->width();
  const int height = this->height();
  const QFontMetrics button(okButton_->font());
  const int buttonWidth = button.horizontalAdvance("OK") + 10;
  // The row is as high as the button's text needs, or as the lists need when they are higher,
  // so that none of them is cut off at the bottom.
  const int rowHeight = std::max(button.height() + 4, variableList_->sizeHint().height());
  const int rowTop = height - rowHeight;
  okButton_->setGeometry(width - buttonWidth, rowTop, buttonWidth, rowHeight);
  variableList_->setGeometry(0, rowTop, kVariablesWidth, rowHeight);
  operatorList_->setGeometry(kVariablesWidth, rowTop, kOperatorsWidth, rowHeight);
  functionList_->setGeometry(kVariablesWidth + kOperatorsWidth, rowTop, kFunctionsWidth, rowHeight);
  int editBottom = rowTop;
  if (errorLine_->isVisibleTo(this)) {
    const int lineHeight = errorLine_->fontMetrics().height() + 2;
    editBottom = std::max(0, rowTop - lineHeight);
    errorLine_->setGeometry(2, editBottom, std::max(0, width - 4), lineHeight);
  }
  edit_->setGeometry(0, 0, width, editBottom);
}

void BeneInputWindow::resizeEvent(QResizeEvent*) { layOut(); }

void BeneInputWindow::followOwner() {
  if (owner_ == nullptr) return;
  const QPoint corner = ownerCorner(*owner_) + offsetFromOwner_;
  // Once framed, the client area goes where the frame's margins put it.
  if (windowHandle() != nullptr && isFramed(*this)) {
    const QMargins margins = windowHandle()->frameMargins();
    windowHandle()->setPosition(corner + QPoint(margins.left(), margins.top()));
  } else {
    move(corner);
  }
}

void BeneInputWindow::showEvent(QShowEvent* event) {
  if (!placed_ && owner_ != nullptr) {
    placed_ = true;
    followOwner();
    placeWhenFramed(kFramingChecks);
  }
  QWidget::showEvent(event);
}

void BeneInputWindow::placeWhenFramed(int checksLeft) {
  // Until the window manager has framed this window, a move places its client area, and the
  // frame then grows around it: the title bar lands on the owner's picture. A busy window
  // manager takes its time and may still be framing when told to move, so the window is placed
  // again until its frame stands at the owner's corner. Without a window manager nothing is
  // ever framed, and the first move stands.
  if (owner_ == nullptr || checksLeft <= 0) return;
  if (isFramed(*owner_) && isFramed(*this)) {
    if (windowHandle()->framePosition() == ownerCorner(*owner_) + offsetFromOwner_) return;
    followOwner();
  }
  QTimer::singleShot(kFramingCheckMilliseconds, this, [this, checksLeft] { placeWhenFramed(checksLeft - 1); });
}

// The close box hides the window; the View menu shows it again.
void BeneInputWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
}

bool BeneInputWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const bool ctrl = (key->modifiers() & Qt::ControlModifier) != 0;
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
  if (watched == edit_) {
    if (ctrl && key->key() == Qt::Key_F) {
      hide();
      return true;
    }
    if (ctrl && enter) {
      host_.runCommand(applyCommand_);
      return true;
    }
    if (tab) {
      okButton_->setFocus(Qt::TabFocusReason);
      return true;
    }
  } else if (watched == okButton_) {
    if (tab) {
      edit_->setFocus(Qt::TabFocusReason);
      return true;
    }
    if (enter) {
      okButton_->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void BeneInputWindow::insertFunction(const QString& item) {
  QTextCursor cursor = edit_->textCursor();
  const FunctionInsertion insertion = ui::insertFunction(static_cast<size_t>(cursor.selectionStart()),
                                                         static_cast<size_t>(cursor.selectionEnd()), item.toStdString());
  // One step of the edit's undo history.
  cursor.beginEditBlock();
  if (insertion.closeAt) {
    cursor.setPosition(static_cast<int>(*insertion.closeAt));
    cursor.insertText(")");
  }
  cursor.setPosition(static_cast<int>(insertion.insertAt));
  cursor.insertText(QString::fromStdString(insertion.inserted));
  cursor.endEditBlock();
  cursor.setPosition(static_cast<int>(insertion.selectionStart));
  cursor.setPosition(static_cast<int>(insertion.selectionEnd), QTextCursor::KeepAnchor);
  edit_->setTextCursor(cursor);
  edit_->setFocus(Qt::OtherFocusReason);
}

void BeneInputWindow::replaceSelection(const QString& item) {
  edit_->textCursor().insertText(item);
  edit_->setFocus(Qt::OtherFocusReason);
}

}  // namespace zarno::ui
