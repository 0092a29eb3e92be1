/*
 * Runs the dialogs behind the menu commands and carries their results back to the core. The
 * functions that edit settings share one path: current values are read from the core or the
 * window, a dialog on the stack shows them, and only an accepted dialog has its choice written
 * back through changeSettings. The functions returning bool give false both when the user cancels
 * and when there is nothing live to work on. Nothing is kept here between calls, so the core and
 * window must outlive each dialog.
 */
#include "ui/dialog_commands.h"

#include <memory>

#include "library/library_files.h"
#include "net/link_wire.h"
#include "settings/settings.h"
#include "ui/about_dialog.h"
#include "ui/auto_mutate_dialog.h"
#include "ui/bene_mailer.h"
#include "ui/dialog_helpers.h"
#include "ui/direct_draw_dialog.h"
#include "ui/image_settings_dialog.h"
#include "ui/master_slave_dialog.h"
#include "ui/recording_dialogs.h"
#include "ui/save_bene_dialog.h"
#include "ui/window_control.h"
#include "visual/product.h"
#include "visual/visual_core.h"

namespace zarno::ui {

// The two constants come from separate headers; changing one alone stops the build here.
static_assert(net::kDefaultLinkPort == settings::kDefaultLinkPort, "the link and the settings start on one port");

void showAbout(visual::VisualCore& core, DialogHelpers& dialogs) {
  AboutDialog about(visual::kProductName, visual::kProductVersion, QString::fromStdString(core.settings().collectionAddress),
                    dialogs.owner());
  dialogs.showDialog(about);
}

// Without a live bene no dialog appears. The preview source holds a reference to the core and a
// pointer to its source image, not copies, and `name` is used only after a successful save.
bool saveBene(visual::VisualCore& core, DialogHelpers& dialogs) {
  std::unique_ptr<library::BeneRecord> record = core.liveRecord();
  if (record == nullptr) return false;
  PreviewSource source{[&core] { core.copySoundForPreview(); }, &core.sourceImage()};
  std::string name;
  if (!runSaveDialog(dialogs, core.library(), record, std::move(source), core.settings().collectionAddress, &name)) {
    return false;
  }
  // The live bene is now the saved one: its plain name, not the old one or a mutant's.
  core.renameLive(name);
  return true;
}

bool mailLiveBene(visual::VisualCore& core, DialogHelpers& dialogs) {
  std::unique_ptr<library::BeneRecord> record = core.liveRecord();
  // The null test comes first because the record is dereferenced for the mailer.
  return record != nullptr && mailBene(dialogs, *record, core.settings().collectionAddress);
}

void setUpMasterSlave(visual::VisualCore& core, DialogHelpers& dialogs) {
  MasterSlaveDialog dialog(dialogs, core.masterLink(), core.slaveLink(), dialogs.owner());
  dialogs.showDialog(dialog);
}

bool sendToSlave(visual::VisualCore& core) { return core.sendToSlave(); }

void setUpAutoMutate(visual::VisualCore& core, DialogHelpers& dialogs) {
  const settings::Settings& settings = core.settings();
  // The song-change reset is read from and written to the core itself, apart from the two
  // intervals held in Settings.
  AutoMutateDialog dialog({settings.autoMutateSeconds, settings.autoRestartSeconds, core.resetOnSongChange()},
                          core.hostSupportsPlaylist(), dialogs.owner());
  if (dialogs.showDialog(dialog) == QDialog::Accepted) {
    const AutoMutateChoice choice = dialog.choice();
    core.changeSettings([&](settings::Settings& s) {
      s.autoMutateSeconds = choice.autoMutateSeconds;
      s.autoRestartSeconds = choice.autoRestartSeconds;
    });
    core.setResetOnSongChange(choice.resetOnSongChange);
    core.restartTimers();
    core.saveSettings();
  }
  // Reached after Cancel as well, so the timers restart however the dialog ended.
  core.restartTimers();
}

void setUpDirectDraw(visual::VisualCore& core, WindowControl& window) {
  const settings::Settings& settings = core.settings();
  const std::vector<visual::DisplayMode> modes = window.displayModes();
  DirectDrawDialog dialog(modes, {window.directDrawMode(), settings.bootDirectDraw != 0, settings.blendInDirectDraw != 0},
                          window.dialogs().owner());
  if (window.dialogs().showDialog(dialog) != QDialog::Accepted) return;
  const DirectDrawChoice choice = dialog.choice();
  // With no display modes there is no list for the index to point into, so the window's mode stays
  // as it was while the two flags are still taken.
  if (!modes.empty()) window.setDirectDrawMode(choice.modeIndex);
  core.changeSettings([&](settings::Settings& s) {
    s.bootDirectDraw = choice.bootDirectDraw ? 1 : 0;
    s.blendInDirectDraw = choice.blendInDirectDraw ? 1 : 0;
  });
}

void setUpImages(visual::VisualCore& core, WindowControl& window) {
  // The folder of the picture opened last is the image folder now, before it is next saved.
  const std::string folder = core.imageDirectory();
  // Done before the dialog is built so that it shows this folder; the change stays in memory even
  // on Cancel.
  core.changeSettings([&](settings::Settings& s) { s.imageDirectory = folder; });
  ImageSettingsDialog dialog(
      core.settings(), [&window](QString& path) { return window.dialogs().chooseFolder(window.ownerWindow(), path); },
      window.dialogs().owner());
  if (window.dialogs().showDialog(dialog) != QDialog::Accepted) return;
  // The picture's scaling and folder follow the settings (VisualCore::changeSettings).
  core.changeSettings([&](settings::Settings& s) { dialog.apply(s); });
  core.saveSettings();
}

bool saveImage(visual::VisualCore& core, DialogHelpers& dialogs) {
  if (!core.live()) return false;
  const std::optional<QString> path = chooseStillImagePath(dialogs);
  if (!path) return false;
  surface::ImageSurface picture;
  // The picture is copied after the chooser closes, so the file holds what is live then, not when
  // the command began. A failed copy writes no file.
  return core.copyLivePicture(picture) && writeStillImage(picture, *path);
}

}  // namespace zarno::ui
