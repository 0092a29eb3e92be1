#pragma once
// Mails a bene to the collection address: the link goes to the desktop's mail program and the
// bene's text to the clipboard, every time, so it can be pasted when the link cannot carry it.

#include <string_view>

#include "library/bene_record.h"

namespace zarno::ui {

// Always true: a missing mail program or clipboard is not reported; only a link too long to
// carry the text shows its message.
class DialogHelpers;

bool mailBene(DialogHelpers& dialogs, const library::BeneRecord& record, std::string_view address);

}  // namespace zarno::ui
