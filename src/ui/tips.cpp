/*
 * Shows a short help text for a command id and stores the user's wish not to see it again.
 * showTip() looks the text up in a fixed table through tipText(), asks the settings whether the
 * tip is still wanted, runs a modal dialog and writes the choice back. The dialog's result number
 * carries the two check boxes as bits, so nothing else has to be read from it afterwards.
 */
#include "ui/tips.h"

#include <array>

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/ini_store.h"
#include "settings/settings.h"
#include "ui/browser_menu.h"
#include "ui/command_ids.h"
#include "ui/dialog_helpers.h"

namespace zarno::ui {
namespace {

// The ids of menu commands, browser menu entries and the tips without a command share one number
// range here, so they must not collide. The text has to be a string literal or live as long,
// because tipText() returns a view of it.
struct Tip {
  int id;
  const char* text;
};

constexpr const char* kSongAssociationsTip =
    "This command lets you associate benes with songs in WinAmp playlists.  If multiple benes are associated with a "
    "particular song Zarno randomly chooses one of those benes when the song beings.  To delete song associations "
    "select them from this dropdown menu.";

// The array takes its length from the entries, so a new tip needs no count changed. If two entries
// had the same id, the first would win. The texts must stay within Latin-1, as showTip() decodes
// them that way.
constexpr std::array kTips = {
    Tip{kBootFullScreenTip,
        "Zarno has been set to startup directly in Direct Draw full screen mode.  You can get out of DirectDraw mode "
        "by pressing Esc.  Turn this feature off by using the Direct Draw Settings... command."},
    Tip{kFullScreenTip,
        "You can exit direct draw by either Esc, Ctrl-D or clicking the middle mouse button on a 3 button mouse."},
    Tip{command::kShowInputWindow,
        "This command brings up the Bene Input Window.  Here you can enter mathematical expressions which define a "
        "bene.  See the help file for more details."},
    Tip{command::kOpenSourceImage,
        "This command loads a source bitmap.  Your bene expression must use the [,] operators to use the source "
        "bitmap.  For starters, try the simple bene expression:\r\np=pal(0)\r\n[x,y]"},
    Tip{command::kMasterSlaveSetup,
        "Master mode allows you to control another copy of Zarno (running on another machine) running in Slave mode.  "
        "Pressing Ctrl-Enter will send the current expression to the slave. Master slave mode is great for "
        "performances because it allows you to compose a cool image while the slave is displaying the last cool "
        "image you have created."},
    Tip{command::kSendToSlave,
        "Zarno is a program which takes a mathematical expression (bene) and evaluates it for each pixel of the "
        "image. \r\n  o Click on the image to mutate the expression\r\n  o Choose File/Open Bene Expression to try "
        "some built-in benes.\r\n Zarno works best  with a sound card playing a  CD or with wave input."},
    Tip{command::kSaveAnimation,
        "This will save the sequence of images as an animated GIF or as an AVI file.    Beware:  These files can be "
        "huge!"},
    Tip{command::kBreedMode,
        "Breed mode generates 12 \"children\" from the parent bene.  Click on a child to make it the new parent.  If "
        "you choose an unfit parent, you can back up with Edit/Undo.  If you have a fast machine, choose "
        "Options/Animate All in Breed Mode to animate all children.  You may also want to play with various mutation "
        "rates settable from the Options menu."},
    Tip{command::kMailBene,
        "This command starts your mail program with a new message that carries the current bene to the Zarno bene "
        "collection.  Some mail programs may not handle this; the bene is also copied to the clipboard, so you can "
        "paste it into a message by hand."},
    Tip{browser_menu::kAssociate, kSongAssociationsTip},
    Tip{command::kAssociateSong,
        "This command lets you associate benes with songs in WinAmp playlists.  If multiple benes are associated with a "
        "particular song Zarno randomly chooses one of those benes when the song beings.  Note that you have to save "
        "this bene for the song association to \"stick\".  To delete song associations select them from this dropdown "
        "menu."},
};

}  // namespace

std::string_view tipText(int id) {
  for (const Tip& tip : kTips) {
    if (tip.id == id) return tip.text;
  }
  // An empty view means "no tip", which showTip() takes as a reason to do nothing.
  return {};
}

void showTip(DialogHelpers& dialogs, int id, const std::string& settingsPath) {
  // The text is looked up before the settings are touched, so an id without a tip ends here at no
  // further cost.
  const std::string_view text = tipText(id);
  if (text.empty()) return;
  // The same store answers whether the tip is wanted and later takes the choice.
  platform::IniStore store(settingsPath);
  if (!settings::tipWanted(store, id)) return;

  QDialog dialog(dialogs.owner());
  dialog.setWindowTitle("Zarno Tip");
  // The widgets below are made without a parent; adding them to this layout gives them to the
  // dialog, which deletes them when it goes out of scope.
  auto* layout = new QVBoxLayout(&dialog);
  auto* textBox = new QPlainTextEdit(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
  textBox->setReadOnly(true);
  textBox->setMinimumSize(360, 120);
  layout->addWidget(textBox);
  auto* notAgain = new QCheckBox("Don't show this tip again");
  auto* never = new QCheckBox("&I Hate Tips, get out of my face and never show any again");
  layout->addWidget(notAgain);
  layout->addWidget(never);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  layout->addWidget(buttons);
  // Capturing by reference works because the dialog is modal: the check box pointers are still in
  // scope whenever OK can be pressed.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    // The first box gives 1, the second 2, both 3. With neither ticked the result is 0, the same
    // as QDialog::Rejected, so a plain OK records nothing, just like Esc.
    dialog.done((notAgain->isChecked() ? kTipNotAgain : 0) + (never->isChecked() ? kTipsNever : 0));
  });
  // Esc or the close box only dismisses this showing: it must not turn every tip off for good.
  const int result = dialogs.showDialog(dialog);
  // Only a ticked box gets this far; the tip otherwise comes back the next time.
  if (result > 0) settings::recordTipChoice(store, id, result);
}

}  // namespace zarno::ui
