#pragma once
// What the Bene Browser and the bene input window ask of the visualiser, answered by it.

#include <optional>
#include <string>

#include "platform/ini_store.h"
#include "ui/tool_window_host.h"

namespace zarno::shell {

class Visualizer;

class ToolWindowLink final : public ui::ToolWindowHost {
 public:
  explicit ToolWindowLink(Visualizer& visualizer) : visualizer_(visualizer) {}

  void runCommand(int id) override;
  bool selectBene(const std::string& text, const std::string& name) override;
  const surface::ImageSurface* sourceImage() const override;
  std::optional<std::string> currentPlaylistFile() override;
  // Read afresh each time: the visualiser writes the same file through stores of its own.
  platform::IniStore& settingsStore() override;
  void libraryChanged() override;
  // Owned by the main window and kept in the visualiser's settings file, as the menu's tips.
  void showTip(int id) override;

 private:
  Visualizer& visualizer_;
  std::optional<platform::IniStore> store_;
};

}  // namespace zarno::shell
