#pragma once
// The user's manual, "zarnohelp.htm": looked up in the data directory first, then in its "help"
// folder, then beside the installed program, and opened with the desktop's browser.

#include <optional>
#include <string>

namespace zarno::ui {

inline constexpr const char* kHelpFileName = "zarnohelp.htm";
// Where the manual can be had when no copy is installed.
inline constexpr const char* kProductWebSite = "https://zarno.org/";

// The places looked at, in order: the data directory, its "help" folder, the plug-in's own
// directory and the share/zarno folder of the prefix it is installed under.
std::optional<std::string> findHelpFile(const std::string& dataDirectory, const std::string& programDirectory);

// Opens the manual found for the plug-in in `pluginDirectory`; when no copy can be opened, a
// message says so.
class DialogHelpers;

void openHelpFile(DialogHelpers& dialogs, const std::string& pluginDirectory);

}  // namespace zarno::ui
