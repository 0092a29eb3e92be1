#include "ui/dialog_commands.h"

#include <memory>

#include "library/library_files.h"
#include "net/link_wire.h"
#include "settings/settings.h"
#include "shell/visualizer.h"
#include "ui/about_dialog.h"
#include "ui/auto_mutate_dialog.h"
#include "ui/bene_mailer.h"
#include "ui/dialog_helpers.h"
#include "ui/direct_draw_dialog.h"
#include "ui/image_settings_dialog.h"
#include "ui/master_slave_dialog.h"
#include "ui/recording_dialogs.h"
#include "ui/save_bene_dialog.h"

namespace zarno::ui {

static_assert(net::kDefaultLinkPort == settings::kDefaultLinkPort, "the link and the settings start on one port");

namespace {

// The live bene as a record, or null without one.
std::unique_ptr<library::BeneRecord> liveRecord(shell::Visualizer& visualizer) {
  std::lock_guard guard(visualizer.lock());
  const render::BeneRenderer* parent = visualizer.parent();
  if (parent == nullptr) return nullptr;
  return library::toBeneRecord(*parent, visualizer.liveSongs());
}

}  // namespace

void showAbout(shell::Visualizer& visualizer) {
  AboutDialog about(visual::kProductName, visual::kProductVersion,
                    QString::fromStdString(visualizer.settings().collectionAddress), dialogOwner());
  showDialog(about);
}

bool saveBene(shell::Visualizer& visualizer) {
  std::unique_ptr<library::BeneRecord> record = liveRecord(visualizer);
  if (record == nullptr) return false;
  PreviewSource source{[&visualizer] { visualizer.copySoundDataForPreview(true, true); }, &visualizer.sourceImage()};
  std::string name;
  if (!runSaveDialog(visualizer.library(), record, std::move(source), visualizer.settings().collectionAddress, &name)) {
    return false;
  }
  // The live bene is now the saved one: its plain name, not the old one or a mutant's.
  std::lock_guard guard(visualizer.lock());
  if (render::BeneRenderer* live = visualizer.parent()) {
    live->setName(name);
    live->setGeneration(0);
  }
  return true;
}

bool mailLiveBene(shell::Visualizer& visualizer) {
  std::unique_ptr<library::BeneRecord> record = liveRecord(visualizer);
  return record != nullptr && mailBene(*record, visualizer.settings().collectionAddress);
}

void setUpMasterSlave(shell::Visualizer& visualizer) {
  MasterSlaveDialog dialog(visualizer.masterLink(), visualizer.slaveLink(), dialogOwner());
  showDialog(dialog);
}

bool sendToSlave(shell::Visualizer& visualizer) {
  if (!visualizer.masterLink().enabled()) return false;
  std::unique_ptr<library::BeneRecord> record = liveRecord(visualizer);
  return record != nullptr && visualizer.masterLink().sendBene(*record);
}

void setUpAutoMutate(shell::Visualizer& visualizer) {
  settings::Settings& settings = visualizer.settings();
  AutoMutateDialog dialog({settings.autoMutateSeconds, settings.autoRestartSeconds, visualizer.resetOnSongChange()},
                          visualizer.hostSupportsPlaylist(), dialogOwner());
  if (showDialog(dialog) == QDialog::Accepted) {
    const AutoMutateChoice choice = dialog.choice();
    settings.autoMutateSeconds = choice.autoMutateSeconds;
    settings.autoRestartSeconds = choice.autoRestartSeconds;
    visualizer.setResetOnSongChange(choice.resetOnSongChange);
    visualizer.restartTimers();
    visualizer.saveSettings();
  }
  visualizer.restartTimers();
}

void setUpDirectDraw(shell::Visualizer& visualizer) {
  settings::Settings& settings = visualizer.settings();
  DirectDrawDialog dialog(visualizer.display().modes(),
                          {visualizer.directDrawMode(), settings.bootDirectDraw != 0, settings.blendInDirectDraw != 0},
                          dialogOwner());
  if (showDialog(dialog) != QDialog::Accepted) return;
  const DirectDrawChoice choice = dialog.choice();
  if (!visualizer.display().modes().empty()) visualizer.setDirectDrawMode(choice.modeIndex);
  settings.bootDirectDraw = choice.bootDirectDraw ? 1 : 0;
  settings.blendInDirectDraw = choice.blendInDirectDraw ? 1 : 0;
}

void setUpImages(shell::Visualizer& visualizer) {
  // The folder of the picture opened last is the image folder now, before it is next saved.
  visualizer.settings().imageDirectory = visualizer.sourceImages().imageDirectory();
  ImageSettingsDialog dialog(
      visualizer.settings(),
      [&visualizer](QString& path) { return chooseFolder(visualizer.mainWindow(), path); }, dialogOwner());
  if (showDialog(dialog) != QDialog::Accepted) return;
  settings::Settings& settings = visualizer.settings();
  dialog.apply(settings);
  visualizer.sourceImages().setScaleImage256(settings.scaleImage256 != 0);
  visualizer.sourceImages().setImageDirectory(settings.imageDirectory);
  visualizer.saveSettings();
}

bool saveImage(shell::Visualizer& visualizer) {
  if (visualizer.parent() == nullptr) return false;
  const std::optional<QString> path = chooseStillImagePath();
  if (!path) return false;
  std::lock_guard guard(visualizer.lock());
  const render::BeneRenderer* parent = visualizer.parent();
  return parent != nullptr && writeStillImage(parent->currentSurface(), *path);
}

}  // namespace zarno::ui
