#pragma once
// What the Bene Browser and the bene input window need from the visualiser that owns them. The
// visualiser implements it; tests implement it with a fake.

#include <optional>
#include <string>

#include "platform/ini_store.h"
#include "surface/image_surface.h"
#include "ui/command_ids.h"

namespace zarno::ui {

class ToolWindowHost {
 public:
  virtual ~ToolWindowHost() = default;

  // Runs a command of the main window as if it came from its menu.
  virtual void runCommand(int id) = 0;
  // `setBene` of a saved bene, error messages off.
  virtual bool selectBene(const std::string& text, const std::string& name) = 0;
  // The picture benes sample with [x,y]; null when there is none.
  virtual const surface::ImageSurface* sourceImage() const = 0;
  // The file of the host's current playlist entry; none without a host that knows one.
  virtual std::optional<std::string> currentPlaylistFile() = 0;
  // The settings file, for the browser's own keys.
  virtual platform::IniStore& settingsStore() = 0;
  // The tip for a command id, when it has one and the user still wants it.
  virtual void showTip(int id) { (void)id; }
  // The library changed under a view the visualiser keeps (a bene was deleted).
  virtual void libraryChanged() {}
};

}  // namespace zarno::ui
