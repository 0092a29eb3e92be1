#pragma once
// Yes/no questions the core must put to the user (deleting a song association) leave it through
// this sink; the user interface installs one that shows a message box with Yes and No buttons.
// Without one installed nobody can answer, so the default answers no: every question asked is
// about something destructive, and doing nothing is the safe choice.

#include <functional>
#include <string_view>

namespace zarno::platform {

// Returns true for Yes.
using ConfirmationSink = std::function<bool(std::string_view text, std::string_view caption)>;

// Asks `text` under `caption` through the installed sink; false (No) when none is installed.
bool askYesNo(std::string_view text, std::string_view caption);
// Installs `sink` (an empty one restores the default) and returns the previous one.
ConfirmationSink setConfirmationSink(ConfirmationSink sink);

}  // namespace zarno::platform
