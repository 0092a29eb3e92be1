#include "ui/help_file.h"

#include <sys/stat.h>

#include <array>

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "platform/data_directory.h"
#include "ui/dialog_helpers.h"

namespace zarno::ui {
namespace {

// stat() follows symbolic links, so a link to a file counts, while a directory of that name does
// not.
bool isRegularFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::optional<std::string> findHelpFile(const std::string& dataDirectory, const std::string& programDirectory) {
  const std::string name = kHelpFileName;
  // Order is precedence: a copy in the data directory hides an installed one. With the program in
  // /usr/lib the last entry resolves to /usr/share/zarno.
  const std::array candidates = {
      dataDirectory + "/" + name,
      dataDirectory + "/help/" + name,
      programDirectory + "/" + name,
      // An installed plug-in lives in <prefix>/lib; the manual in <prefix>/share/zarno.
      programDirectory + "/../share/zarno/" + name,
  };
  for (const std::string& path : candidates) {
    if (isRegularFile(path)) return path;
  }
  return std::nullopt;
}

void openHelpFile(DialogHelpers& dialogs, const std::string& pluginDirectory) {
  const std::optional<std::string> path = findHelpFile(platform::dataDirectory(), pluginDirectory);
  if (path && QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(*path)))) return;
  // The address on a line of its own: the box would break it at its slashes.
  dialogs.showMessage(QString("Unable to open help file.  Install zarnohelp.htm or get it from\n") + kProductWebSite);
}

}  // namespace zarno::ui
