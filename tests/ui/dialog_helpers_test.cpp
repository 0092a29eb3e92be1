/*
 * Opens dialogs, message boxes and the file chooser through DialogHelpers and closes them from a
 * hook that runs while they are open. Only inside that hook can anyModalOpen be seen as true;
 * after each dialog or message box it must be false again.
 */
#include "ui/dialog_helpers.h"

#include <gtest/gtest.h>

#include <QMainWindow>

#include "ui_test_support.h"

namespace zarno::ui {
namespace {

TEST(DialogHelpersTest, TheModalCounterCoversDialogsAndMessageBoxes) {
  DialogHelpers dialogs;
  EXPECT_FALSE(dialogs.anyModalOpen());
  bool openInDialog = false;
  QDialog dialog;
  testing::whenModalOpens([&](QWidget* modal) {
    openInDialog = dialogs.anyModalOpen();
    // 7 is neither Accepted nor Rejected, so getting it back shows that the dialog's own result is
    // passed through.
    static_cast<QDialog*>(modal)->done(7);
  });
  EXPECT_EQ(dialogs.showDialog(dialog), 7);
  EXPECT_TRUE(openInDialog);
  EXPECT_FALSE(dialogs.anyModalOpen());

  QMainWindow owner;
  dialogs.setOwner(&owner);
  bool openInMessage = false;
  QWidget* parent = nullptr;
  std::string title;
  testing::whenModalOpens([&](QWidget* modal) {
    openInMessage = dialogs.anyModalOpen();
    parent = modal->parentWidget();
    title = modal->windowTitle().toStdString();
    static_cast<QMessageBox*>(modal)->done(QMessageBox::No);
  });
  // The call blocks until the hook answers No, and that answer is its result.
  EXPECT_EQ(dialogs.showMessage("Question?", QMessageBox::Yes | QMessageBox::No), QMessageBox::No);
  EXPECT_TRUE(openInMessage);
  EXPECT_EQ(parent, &owner);
  EXPECT_EQ(title, "Zarno");
  EXPECT_FALSE(dialogs.anyModalOpen());
  // The owner is declared after dialogs and destroyed before it, so the pointer is cleared while
  // it is still valid.
  dialogs.setOwner(nullptr);
}

TEST(DialogHelpersTest, ACancelledChooserGivesNoPathAndCountsAsModal) {
  DialogHelpers dialogs;
  bool open = false;
  testing::whenModalOpens([&](QWidget* modal) {
    open = dialogs.anyModalOpen();
    static_cast<QDialog*>(modal)->reject();
  });
  const FileFilter filters[] = {{"BMP - Bitmaps", "*.BMP"}};
  EXPECT_EQ(dialogs.chooseFile("Open", filters, "bmp", FileChooserMode::Open), std::nullopt);
  EXPECT_TRUE(open);
}

}  // namespace
}  // namespace zarno::ui
