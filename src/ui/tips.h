#pragma once
// Tips: a short explanation shown before a command runs for the first time from the menu, until
// the user asks for it not to come again (one tip, or all of them).

#include <string>
#include <string_view>

namespace zarno::ui {

// Tips that belong to no menu command: starting straight into full screen, and entering it.
inline constexpr int kBootFullScreenTip = 28;
inline constexpr int kFullScreenTip = 29;

// The text of tip `id`, or empty when the id has none.
std::string_view tipText(int id);

// The tip dialog's result: bit 0 "Don't show this tip again", bit 1 "never show any again".
inline constexpr int kTipNotAgain = 1;
inline constexpr int kTipsNever = 2;

class DialogHelpers;

// Shows tip `id` modally, owned by the main window, unless it has no text or the settings file
// at `settingsPath` turned it (or all tips) off; records the user's choice there.
void showTip(DialogHelpers& dialogs, int id, const std::string& settingsPath);

}  // namespace zarno::ui
