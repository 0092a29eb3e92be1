/*
 * Drives the save dialog against a small library that is rebuilt for each test. Tests that only
 * look at widgets or click Send build the dialog themselves; those about the outcome call
 * runSaveDialog, which blocks in a modal loop, so their input is queued with whenModalOpens first.
 * A completed save moves the record from the caller's pointer into the library, while a cancel
 * leaves it where it was.
 */
#include "ui/save_bene_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QComboBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "library/bene_library.h"
#include "ui/dialog_helpers.h"
#include "ui_test_support.h"

namespace zarno::ui {
namespace {

namespace fs = std::filesystem;

// Returns a unique_ptr because addRecord and runSaveDialog take the pointer by reference and may
// empty it. A record made with `deleted` is a tombstone: the library holds it, but the dialog does
// not list its name.
std::unique_ptr<library::BeneRecord> record(std::string_view name, std::string_view bene, bool deleted = false) {
  auto made = std::make_unique<library::BeneRecord>();
  made->setName(name);
  made->setBene(bene);
  if (deleted) made->setDeleted(1);
  return made;
}

// Starts each test with three visible records and the tombstone "gone". GoogleTest makes a new
// fixture object per test, so the library in memory is never carried over, but the file path is
// the same each time.
class SaveBeneDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("ZARNO_HOME");
    directory_ = fs::path(home != nullptr ? home : "/tmp") / "save-dialog";
    fs::create_directories(directory_);
    libraryPath_ = (directory_ / "zarno.zar").string();
    // A file left by an earlier test must go before the library is pointed at this path. It is no
    // error if there is none.
    fs::remove(libraryPath_);
    library_.setUserPath(libraryPath_);
    for (auto* name : {"beta", "Alpha", "gamma"}) {
      auto saved = record(name, "x");
      // Passing false adds the record in memory without writing the file; the cancel test depends
      // on that when it expects no file at all.
      library_.addRecord(saved, false);
    }
    auto tombstone = record("gone", "y", true);
    library_.addRecord(tombstone, false);
  }

  std::string libraryFile() const {
    std::ifstream in(libraryPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The negative index for an unknown name is caught before the cast, which would turn -1 into a
  // huge size_t.
  const library::BeneRecord* saved(std::string_view name) const {
    const int32_t index = library_.findRecord(name, std::nullopt);
    return index < 0 ? nullptr : library_.record(static_cast<size_t>(index));
  }

  testing::MailCatcher catcher_;
  fs::path directory_;
  std::string libraryPath_;
  DialogHelpers dialogs_;
  library::BeneLibrary library_;
};

TEST_F(SaveBeneDialogTest, ListsTheVisibleNamesInNameOrderAndFillsTheFields) {
  auto live = record("live one", "x*y");
  live->setCreator("maker");
  SaveBeneDialog dialog(dialogs_, library_, *live, {}, "benes@zarno.org");
  QStringList names;
  for (int i = 0; i < dialog.nameBox()->count(); ++i) names << dialog.nameBox()->itemText(i);
  // The records were added as beta, Alpha, gamma, so this order comes from sorting, and "gone" is
  // left out.
  EXPECT_EQ(names, (QStringList{"Alpha", "beta", "gamma"}));
  EXPECT_EQ(dialog.nameBox()->currentText(), "live one");
  EXPECT_EQ(dialog.creatorEdit()->text(), "maker");
  EXPECT_TRUE(dialog.hasPreview());

  // Without a creator the logged-on user is the creator.
  auto anonymous = record("n", "x");
  SaveBeneDialog second(dialogs_, library_, *anonymous, {}, "benes@zarno.org");
  EXPECT_EQ(second.creatorEdit()->text().toStdString(), loggedOnUserName());
  // Without this check, two empty strings would satisfy the comparison above.
  EXPECT_FALSE(loggedOnUserName().empty());
}

// The suggested name is selected when the dialog opens: what the user types replaces it.
TEST_F(SaveBeneDialogTest, TypingANameReplacesTheSuggestedOne) {
  auto live = record("Unknown", "x*y");
  SaveBeneDialog dialog(dialogs_, library_, *live, {}, "benes@zarno.org");
  dialog.show();
  // focusWidget() reports a widget only while one of the application's windows is active.
  QApplication::setActiveWindow(&dialog);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QWidget* focus = QApplication::focusWidget();
  // An editable combo box can hand its focus to the inner line edit, so either one is accepted.
  ASSERT_TRUE(focus == dialog.nameBox() || focus == dialog.nameBox()->lineEdit());
  // The keys are sent without clearing the field, so the exact match below holds only if "Unknown"
  // was selected and got overwritten.
  QTest::keyClicks(focus, "My First Bene");
  EXPECT_EQ(dialog.typedName(), "My First Bene");
}

TEST_F(SaveBeneDialogTest, SavingUnderATombstonesNameAsksNothingAndReplacesIt) {
  auto live = record("live", "x^y");
  testing::whenModalOpens([](QWidget* modal) {
    auto* dialog = dynamic_cast<SaveBeneDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->nameBox()->setEditText("");
    QTest::keyClicks(dialog->nameBox(), "gone");
    dialog->creatorEdit()->setText("me");
    // No message box answer is queued, because a tombstone's name must go through without a
    // question.
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
  });
  ASSERT_TRUE(runSaveDialog(dialogs_, library_, live, {}, "benes@zarno.org"));
  // The library owns the record now, so the test has to look it up again by name.
  EXPECT_EQ(live, nullptr);
  const library::BeneRecord* replaced = saved("gone");
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced->deleted(), 0);
  EXPECT_EQ(replaced->beneTextOrEmpty(), "x^y");
  EXPECT_EQ(replaced->creatorText(), "me");
  // Lines end in CR LF and the fields follow each other in this order; searching for a substring
  // leaves room for the other records around them.
  EXPECT_NE(libraryFile().find("name=gone\r\nbene=x^y\r\ncreator=me\r\n"), std::string::npos) << libraryFile();
}

TEST_F(SaveBeneDialogTest, AVisibleNameAsksAndNoKeepsTheDialogOpenWithTheTypedName) {
  auto live = record("live", "x|y");
  std::string question;
  bool stayedOpen = false;
  testing::whenModalOpens([&](QWidget* modal) {
    auto* dialog = dynamic_cast<SaveBeneDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->nameBox()->setEditText("beta");
    // Queued before the click, which returns only after the box is answered. The save dialog is
    // itself the active modal widget until then, so it is passed as the exception; otherwise it
    // could use up the answer meant for the box.
    testing::answerMessageBox(QMessageBox::No, nullptr, &question, dialog);
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    stayedOpen = dialog->isVisible() && dialog->nameBox()->currentText() == "beta";
    // Then Yes replaces it.
    testing::answerMessageBox(QMessageBox::Yes, nullptr, nullptr, dialog);
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
  });
  ASSERT_TRUE(runSaveDialog(dialogs_, library_, live, {}, "benes@zarno.org"));
  EXPECT_EQ(question, "Replace Existing Bene?");
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(saved("beta")->beneTextOrEmpty(), "x|y");
}

TEST_F(SaveBeneDialogTest, SendMailsTheBeneUnderTheTypedNameAndStaysOpen) {
  // The handler is application-wide and calls the slot "open" by name. It is removed right after
  // the click, before an ASSERT can end the test early.
  QDesktopServices::setUrlHandler("mailto", &catcher_, "open");
  auto live = record("live", "x&y");
  SaveBeneDialog dialog(dialogs_, library_, *live, {}, "other@example.org");
  dialog.show();
  dialog.nameBox()->setEditText("typed name");
  QTest::mouseClick(dialog.sendButton(), Qt::LeftButton);
  QDesktopServices::unsetUrlHandler("mailto");
  ASSERT_EQ(catcher_.opened.size(), 1u);
  // The ampersand in "x&y" has to become %26, or it would end the body field and start another.
  EXPECT_EQ(catcher_.opened[0].toEncoded().toStdString(),
            "mailto:other@example.org?subject=Bene:%20typed%20name&body=x%26y");
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(saved("typed name"), nullptr);
}

TEST_F(SaveBeneDialogTest, CancelLeavesTheRecordWithTheCallerAndTheLibraryAlone) {
  auto live = record("live", "x");
  testing::whenModalOpens([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
  EXPECT_FALSE(runSaveDialog(dialogs_, library_, live, {}, "benes@zarno.org"));
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(saved("live"), nullptr);
  // SetUp wrote no file, so one found here could only come from the cancelled dialog.
  EXPECT_FALSE(fs::exists(libraryPath_));
}

TEST_F(SaveBeneDialogTest, ThePreviewMovesAndTakesSoundForEveryFrame) {
  // The t term makes the picture change with time, so two grabs taken 100 ms apart must differ.
  auto live = record("moving", "x+y+t*16");
  int soundCopies = 0;
  SaveBeneDialog dialog(dialogs_, library_, *live, {[&] { ++soundCopies; }, nullptr}, "benes@zarno.org");
  dialog.show();
  testing::processEventsFor(60);
  const QImage first = dialog.previewControl()->grab().toImage();
  testing::processEventsFor(100);
  const QImage second = dialog.previewControl()->grab().toImage();
  EXPECT_NE(first, second);
  EXPECT_GT(dialog.previewFrames(), 2);
  // The first callback must run exactly once per preview frame, neither skipped nor repeated.
  EXPECT_EQ(soundCopies, dialog.previewFrames());
  first.save(QString::fromStdString((directory_ / "preview.png").string()));
  dialog.grab().save(QString::fromStdString((directory_ / "save_dialog.png").string()));

  // A bene that does not compile has no preview: the area stays black.
  auto broken = record("broken", "x+");
  SaveBeneDialog none(dialogs_, library_, *broken, {}, "benes@zarno.org");
  EXPECT_FALSE(none.hasPreview());
  none.show();
  testing::processEventsFor(30);
  const QImage black = none.previewControl()->grab().toImage();
  EXPECT_EQ(black.pixel(black.width() / 2, black.height() / 2), qRgb(0, 0, 0));
}

}  // namespace
}  // namespace zarno::ui
