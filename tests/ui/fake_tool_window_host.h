#pragma once
// A visualiser for the tool windows: it records what they ask for and keeps its settings in a
// fresh data directory of its own.

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "platform/ini_store.h"
#include "support/temporary_directory.h"
#include "ui/tool_window_host.h"

namespace zarno::ui {

// Saves a picture of `widget` as NAME.png in $ZARNO_UI_GRAB_DIR, when that is set, for a person
// to look at.
inline void saveGrab(QWidget& widget, const char* name) {
  if (const char* directory = std::getenv("ZARNO_UI_GRAB_DIR")) {
    widget.grab().save(QString::fromStdString(std::string(directory) + "/" + name + ".png"));
  }
}

// ZARNO_HOME points into a new temporary directory while the object lives.
class TemporaryHome {
 public:
  TemporaryHome() : zarnoHome_("ZARNO_HOME", directory_.path()) {}
  std::string file(const char* name) const { return directory_ / name; }

 private:
  testing::TemporaryDirectory directory_{"zarno-ui"};
  testing::EnvironmentVariable zarnoHome_;
};

class FakeToolWindowHost final : public ToolWindowHost {
 public:
  explicit FakeToolWindowHost(std::string settingsPath) : store(std::move(settingsPath)) {}

  void runCommand(int id) override { commands.push_back(id); }
  bool selectBene(const std::string& text, const std::string& name) override {
    selected.emplace_back(text, name);
    return true;
  }
  const surface::ImageSurface* sourceImage() const override { return source; }
  std::optional<std::string> currentPlaylistFile() override { return playlistFile; }
  platform::IniStore& settingsStore() override { return store; }
  void showTip(int id) override { tips.push_back(id); }
  void libraryChanged() override { ++libraryChanges; }

  platform::IniStore store;
  const surface::ImageSurface* source = nullptr;
  std::optional<std::string> playlistFile;
  std::vector<int> commands;
  std::vector<std::pair<std::string, std::string>> selected;
  std::vector<int> tips;
  int libraryChanges = 0;
};

}  // namespace zarno::ui
