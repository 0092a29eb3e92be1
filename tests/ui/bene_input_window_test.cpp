/*
 * Shows a real input window and drives it with key events, list activations and setText, then
 * reads the results back from the edit, its text layout and the commands recorded by the fake
 * host. The fixture builds a fresh data directory, host and window for each test, so nothing
 * carries over between them. The compile check runs on a delay after typing, so a test that
 * expects its result either waits the delay out or calls checkNow. Lists are operated through
 * choose and selections through select, which stand in for the mouse.
 */
#include "ui/bene_input_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "fake_tool_window_host.h"

namespace zarno::ui {
namespace {

class BeneInputWindowTest : public ::testing::Test {
 protected:
  // Key events and focus checks need a window that is really on screen, so the edit gets the focus
  // only after the exposure. A failed ASSERT here makes the test fail without running its body.
  void SetUp() override {
    window.showWindow();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.focusEdit();
  }
  QPlainTextEdit* edit() { return window.edit(); }
  // The anchor goes to start and the caret to end, so the caret ends up behind the selected text.
  // With start equal to end this only places the caret.
  void select(int start, int end) {
    QTextCursor cursor = edit()->textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    edit()->setTextCursor(cursor);
  }
  // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the signal
  // is sent by hand. A missing item leaves this helper alone; the calling test carries on with the
  // failure recorded.
  void choose(QComboBox* list, const QString& item) {
    const int index = list->findText(item);
    ASSERT_GE(index, 0) << item.toStdString();
    list->setCurrentIndex(index);
    Q_EMIT list->activated(index);
  }
  std::string selection() { return edit()->textCursor().selectedText().toStdString(); }
  // The colour the edit shows the character at `position` of the first line in.
  QColor colourAt(int position) {
    // The colours are looked up among the layout's extra formats, because colouring that is only
    // laid over the text does not show in the document's own character formats. A position outside
    // every range gives an invalid QColor, which is what uncoloured text is compared with.
    const QTextBlock block = edit()->document()->firstBlock();
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
      if (position >= range.start && position < range.start + range.length) return range.format.foreground().color();
    }
    return {};
  }

  // Order matters: the host's settings path comes from home and the window is built on the host.
  // Destruction runs the other way, so the window goes first and the directory last.
  TemporaryHome home;
  FakeToolWindowHost host{home.file("plugin.ini")};
  BeneInputWindow window{host, nullptr, QRect(50, 400, BeneInputWindow::kDefaultWidth, BeneInputWindow::kDefaultHeight)};
};

TEST_F(BeneInputWindowTest, IsTheZarnoToolWindowWithItsListsFilledInOrder) {
  EXPECT_EQ(window.objectName(), "ZarnoTool");
  EXPECT_EQ(window.windowTitle(), "Zarno Bene Expression");
  auto items = [](QComboBox* list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i) texts.push_back(list->itemText(i).toStdString());
    return texts;
  };
  EXPECT_EQ(items(window.variableList()),
            (std::vector<std::string>{"x", "y", "t", "xm", "ym", "X", "Y", "T", "r", "g", "b", "h", "s", "l", "p"}));
  EXPECT_EQ(items(window.operatorList()),
            (std::vector<std::string>{"+", "-", "*", "/", "%", "<", ">", "==", "<=", ">=", "<>", "=", "&&", "||", "&",
                                      "|", "^", "!", "~", "<<", ">>", "[,]"}));
  EXPECT_EQ(items(window.functionList()), functionItems());
  for (QComboBox* list : {window.variableList(), window.operatorList(), window.functionList()}) {
    EXPECT_EQ(list->currentIndex(), 0);
  }
}

TEST_F(BeneInputWindowTest, LayoutPutsTheRowAlongTheBottomAndTheEditAboveIt) {
  const QRect ok = window.okButton()->geometry();
  // QRect::right() and bottom() are the last pixel inside the rectangle, hence the - 1 for a
  // button flush with the window's corner.
  EXPECT_EQ(ok.right(), window.width() - 1);
  EXPECT_EQ(ok.bottom(), window.height() - 1);
  // The lists stand side by side, 40, 40 and 150 pixels wide, so they start at 0, 40 and 80.
  EXPECT_EQ(window.variableList()->geometry(), QRect(0, ok.top(), 40, ok.height()));
  EXPECT_EQ(window.operatorList()->geometry(), QRect(40, ok.top(), 40, ok.height()));
  EXPECT_EQ(window.functionList()->geometry(), QRect(80, ok.top(), 150, ok.height()));
  // The edit starts at 0 and is ok.top() high, so its last pixel row lies directly above the
  // button row with no gap.
  EXPECT_EQ(edit()->geometry(), QRect(0, 0, window.width(), ok.top()));
  window.resize(700, 160);
  EXPECT_EQ(window.okButton()->geometry().bottomRight(), QPoint(699, 159));
  EXPECT_EQ(edit()->width(), 700);
}

TEST_F(BeneInputWindowTest, FunctionsWrapTheSelectionOrArriveWithTheirArgumentSelected) {
  window.setText("1+a+b");
  // Characters 2 to 5 are "a+b". The caret is then expected behind "abs(", at 2 + 4 = 6.
  select(2, 5);
  choose(window.functionList(), "abs(value)");
  EXPECT_EQ(edit()->toPlainText(), "1+abs(a+b)");
  EXPECT_EQ(edit()->textCursor().position(), 6);
  edit()->undo();  // one step takes the whole insertion back
  EXPECT_EQ(edit()->toPlainText(), "1+a+b");

  window.setText("x*");
  // Nothing is selected, so the item arrives whole and its argument "angle" is left selected for
  // typing over.
  select(2, 2);
  choose(window.functionList(), "sin(angle)");
  EXPECT_EQ(edit()->toPlainText(), "x*sin(angle)");
  EXPECT_EQ(selection(), "angle");
  QTest::keyClicks(edit(), "y");  // typed over
  EXPECT_EQ(edit()->toPlainText(), "x*sin(y)");

  // Typing "y" left the caret between it and the closing parenthesis, so the operator lands inside
  // the call.
  choose(window.operatorList(), "[,]");
  EXPECT_EQ(edit()->toPlainText(), "x*sin(y[,])");
  select(0, 1);
  choose(window.variableList(), "xm");
  EXPECT_EQ(edit()->toPlainText(), "xm*sin(y[,])");
  // Choosing from a list must leave the keyboard in the edit, or the next key typed would go to
  // the list.
  EXPECT_TRUE(edit()->hasFocus());
}

TEST_F(BeneInputWindowTest, ParenthesesTakeTheColourOfTheirDepthWithoutTouchingTheEdit) {
  // The outer pair sits at positions 0 and 8, the inner pairs at 1, 3 and at 5, 7. The caret must
  // still be at 9, behind the last character typed, after the colouring.
  QTest::keyClicks(edit(), "((x)+(y))");
  EXPECT_EQ(colourAt(0), QColor(0, 0, 255));
  EXPECT_EQ(colourAt(8), QColor(0, 0, 255));
  for (int position : {1, 3, 5, 7}) EXPECT_EQ(colourAt(position), QColor(0, 128, 0)) << position;
  EXPECT_EQ(colourAt(2), QColor());  // other characters keep the edit's own colour
  EXPECT_EQ(edit()->textCursor().position(), 9);
  // Colouring left no step in the undo history: text set from outside has none to undo.
  window.setText("((((x))))");
  EXPECT_FALSE(edit()->document()->isUndoAvailable());
  // The fourth opening parenthesis is at depth 3 and takes the fourth colour.
  EXPECT_EQ(colourAt(3), QColor(0, 128, 128));
  // A line below continues at the depth the line above left.
  window.setText("sin((x\n))");
  // "sin((x" leaves the depth at 2, so the first parenthesis of the second line closes the inner
  // pair and is green, not blue.
  const QTextBlock second = edit()->document()->lastBlock();
  ASSERT_FALSE(second.layout()->formats().isEmpty());
  EXPECT_EQ(second.layout()->formats().front().format.foreground().color(), QColor(0, 128, 0));
}

TEST_F(BeneInputWindowTest, KeysApplyHideAndMoveBetweenEditAndButton) {
  QTest::keyClicks(edit(), "x*y");
  QTest::keyClick(edit(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(host.commands, (std::vector<int>{command::kApplyInputText}));
  EXPECT_EQ(window.text(), "x*y");  // no line break from Ctrl+Enter
  QTest::keyClick(edit(), Qt::Key_Return);
  EXPECT_EQ(window.text(), "x*y\n");  // Enter alone starts a new line
  EXPECT_TRUE(window.hasFocus());

  QTest::keyClick(edit(), Qt::Key_Tab);
  EXPECT_TRUE(window.okButton()->hasFocus());
  EXPECT_EQ(window.text(), "x*y\n");
  // The window counts as focused while one of its children has the keyboard: the edit before, the
  // button now.
  EXPECT_TRUE(window.hasFocus());
  QTest::keyClick(window.okButton(), Qt::Key_Return);
  // Enter on the button sends the second command; the plain Enter in the edit before it sent none.
  EXPECT_EQ(host.commands.size(), 2u);
  QTest::keyClick(window.okButton(), Qt::Key_Tab);
  EXPECT_TRUE(edit()->hasFocus());

  // Ctrl+F hides the window from within the edit, and the text must outlive the hiding.
  QTest::keyClick(edit(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_FALSE(window.isShown());
  EXPECT_EQ(window.text(), "x*y\n");
  window.showWindow();
  window.close();  // the close box hides
  EXPECT_FALSE(window.isShown());
}

TEST_F(BeneInputWindowTest, CompileErrorsShowUnderTheEditAfterAPauseInTyping) {
  QTest::keyClicks(edit(), "x*(y+");
  EXPECT_FALSE(window.errorLine()->isVisible());  // not while typing
  // This waits for the real timer, with 200 ms to spare for a slow machine.
  QTest::qWait(BeneInputWindow::kCheckDelayMilliseconds + 200);
  ASSERT_TRUE(window.errorLine()->isVisible());
  EXPECT_TRUE(window.errorLine()->text().startsWith("Expression not complete"));
  const QList<QTextEdit::ExtraSelection> marks = edit()->extraSelections();
  ASSERT_EQ(marks.size(), 1);
  // The error lies at position 5, the end of "x*(y+", with length 0. An empty range would show
  // nothing, so the mark covers 4 to 5 instead.
  EXPECT_EQ(marks[0].cursor.selectionStart(), 4);  // the character before the end of the text
  EXPECT_EQ(marks[0].cursor.selectionEnd(), 5);
  EXPECT_LT(edit()->geometry().bottom(), window.errorLine()->geometry().top());
  saveGrab(window, "input_error");
  EXPECT_TRUE(host.commands.empty());  // checking never applies

  QTest::keyClicks(edit(), "1)");
  // The text is now "x*(y+1)". checkNow runs the check without the pause, so the test need not
  // wait again.
  window.checkNow();
  EXPECT_FALSE(window.errorLine()->isVisible());
  EXPECT_TRUE(edit()->extraSelections().isEmpty());
  // With the error line gone the edit takes its room back; bottom() is inclusive, so one more is
  // the top of the button row.
  EXPECT_EQ(edit()->geometry().bottom() + 1, window.okButton()->geometry().top());

  QTest::keyClicks(edit(), "+foo");
  window.checkNow();
  EXPECT_EQ(window.errorLine()->text().toStdString(), "Unknown identifier: foo");
  EXPECT_EQ(edit()->extraSelections()[0].cursor.selectedText(), "foo");
  window.setText("x");  // the live bene changed: the old error goes
  EXPECT_FALSE(window.errorLine()->isVisible());
}

TEST_F(BeneInputWindowTest, TextIsEightBitAndCutWhereTheMainWindowCutsIt) {
  window.setText(std::string(3000, 'x'));
  EXPECT_EQ(window.text().size(), kMaxAppliedText);
  // U+00E9 fits one byte and stays 0xE9. The arrow U+2192 has no single byte and becomes 0x7F, so
  // the text keeps one byte for each of these characters.
  edit()->setPlainText(QString::fromUtf8("x\u00e9\u2192"));
  EXPECT_EQ(window.text(), std::string("x\xe9\x7f"));
}

}  // namespace
}  // namespace zarno::ui
