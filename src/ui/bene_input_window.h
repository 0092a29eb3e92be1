#pragma once
// The bene input window: a small tool window below the main window in which the user reads and
// types the live bene, with parentheses coloured by nesting depth, the first compile error shown
// under the edit while typing, an OK button that applies the text, and three lists that insert
// variables, operators and functions at the caret.

#include <QRect>
#include <QTimer>
#include <QWidget>
#include <string>
#include <string_view>

#include "ui/bene_input_text.h"
#include "ui/tool_window_host.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zarno::ui {

class ParenthesisHighlighter;

class BeneInputWindow final : public QWidget {
 public:
  static constexpr const char* kTitle = "Zarno Bene Expression";
  // Width and height of the window the main object asks for, below its own bottom-left corner.
  static constexpr int kDefaultWidth = 544;
  static constexpr int kDefaultHeight = 100;
  // Typing pauses this long before the text is checked.
  static constexpr int kCheckDelayMilliseconds = 300;
  static constexpr int kVariablesWidth = 40;
  static constexpr int kOperatorsWidth = 40;
  static constexpr int kFunctionsWidth = 150;
  static constexpr int kDropDownHeight = 250;
  static constexpr int kFramingCheckMilliseconds = 50;
  static constexpr int kFramingChecks = 60;

  // A hidden tool window of `owner` at `rectangle`; the OK button and Ctrl+Enter send
  // `applyCommand` to the host.
  BeneInputWindow(ToolWindowHost& host, QWidget* owner, const QRect& rectangle, int applyCommand = command::kApplyInputText);
  ~BeneInputWindow() override;

  // Shown without taking the activation from the main window.
  void showWindow();
  void hideWindow() { hide(); }
  bool isShown() const { return isVisible(); }
  // Replaces the edit's text (the live bene changed); the same text leaves the edit alone.
  void setText(std::string_view text);
  // The edit's text as 8-bit characters, at most `capacity` of them.
  std::string text(size_t capacity = kMaxAppliedText) const;
  void focusEdit();
  // The keyboard focus is in the edit or on the OK button: automatic bene changes wait.
  bool hasFocus() const;

  // The check of the typed text, run now instead of after the pause.
  void checkNow();
  const BeneCheck& lastCheck() const { return lastCheck_; }

  QPlainTextEdit* edit() const { return edit_; }
  QPushButton* okButton() const { return okButton_; }
  QComboBox* functionList() const { return functionList_; }
  QComboBox* operatorList() const { return operatorList_; }
  QComboBox* variableList() const { return variableList_; }
  QLabel* errorLine() const { return errorLine_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layOut();
  void followOwner();
  // Moves the window below the owner once the window manager has framed both, until its frame
  // stands there (checked every kFramingCheckMilliseconds, at most `checksLeft` more times).
  void placeWhenFramed(int checksLeft);
  void insertFunction(const QString& item);
  void replaceSelection(const QString& item);
  void showCheck(const BeneCheck& check);

  ToolWindowHost& host_;
  int applyCommand_;
  QPlainTextEdit* edit_;
  QPushButton* okButton_;
  QComboBox* functionList_;
  QComboBox* operatorList_;
  QComboBox* variableList_;
  QLabel* errorLine_;
  ParenthesisHighlighter* highlighter_;
  QTimer checkTimer_;
  QWidget* owner_;
  // Where the window stands relative to the owner's bottom-left corner. The owner is often
  // not framed yet when the window is made; the first show puts the window back there.
  QPoint offsetFromOwner_;
  bool placed_ = false;
  BeneCheck lastCheck_;
};

}  // namespace zarno::ui
