#pragma once
// The Bene Browser's context menu (menu 126): its items and ids, in menu order, and what the
// display and sort items mean.

#include <array>
#include <optional>
#include <string_view>

#include "library/bene_library.h"
#include "ui/command_ids.h"

namespace zarno::ui {

namespace browser_menu {
inline constexpr int kSelect = 1433;
inline constexpr int kDelete = 1432;
// "Save Current As..." runs the main window's Save Bene, under its id.
inline constexpr int kSaveCurrentAs = command::kSaveBene;
inline constexpr int kAssociate = 1434;
// Ids 10000 to 10099 are reserved, so a handler has to test for this range separately from the
// table lookup.
inline constexpr int kFirstAssociation = 10000;  // + the association's position, 0..99
inline constexpr int kMaxAssociations = 100;
inline constexpr int kShowName = 1449;
inline constexpr int kShowAuthor = 1448;
inline constexpr int kShowDate = 1446;
// Not in the resource: the preview animation of every visible cell.
inline constexpr int kAnimateAllPreviews = 1460;
}  // namespace browser_menu

// The two sort groups repeat the same labels and keys, so the group alone carries the direction:
// 1443 and 1439 both sort by Name, the first ascending, the second descending.
enum class MenuGroup { Top, Associations, Display, SortAscending, SortDescending };

struct BrowserMenuItem {
  int id;
  MenuGroup group;
  // Views a string literal, so the text outlives every use; "&" marks the letter that serves as
  // the keyboard mnemonic.
  std::string_view label;
  std::optional<library::SortKey> sortKey;  // the sort items' key
};

// Popup titles have no id of their own and so no table entry.
inline constexpr std::string_view kAssociationsPopup = "So&ng Associations...";
inline constexpr std::string_view kDisplayPopup = "Display";
inline constexpr std::string_view kSortAscendingPopup = "Sort Ascending";
inline constexpr std::string_view kSortDescendingPopup = "Sort Descending";

// The array's size is deduced from the initialisers, so adding an entry needs no count changed.
inline constexpr std::array kBrowserMenuItems = {
    BrowserMenuItem{browser_menu::kSelect, MenuGroup::Top, "&Select", {}},
    BrowserMenuItem{browser_menu::kDelete, MenuGroup::Top, "&Delete", {}},
    BrowserMenuItem{browser_menu::kSaveCurrentAs, MenuGroup::Top, "Save Current Bene &As...", {}},
    BrowserMenuItem{browser_menu::kAssociate, MenuGroup::Associations, "&Associate Bene with Current Song", {}},
    BrowserMenuItem{browser_menu::kShowName, MenuGroup::Display, "&Bene Name", {}},
    BrowserMenuItem{browser_menu::kShowAuthor, MenuGroup::Display, "&Author", {}},
    BrowserMenuItem{browser_menu::kShowDate, MenuGroup::Display, "&Date/Time", {}},
    BrowserMenuItem{browser_menu::kAnimateAllPreviews, MenuGroup::Display, "Animate All &Previews", {}},
    BrowserMenuItem{1443, MenuGroup::SortAscending, "&Bene Name", library::SortKey::Name},
    BrowserMenuItem{1444, MenuGroup::SortAscending, "&Author", library::SortKey::Author},
    BrowserMenuItem{1445, MenuGroup::SortAscending, "&Date/Time", library::SortKey::Date},
    BrowserMenuItem{1451, MenuGroup::SortAscending, "Bene &Type", library::SortKey::Type},
    BrowserMenuItem{1439, MenuGroup::SortDescending, "&Bene Name", library::SortKey::Name},
    BrowserMenuItem{1440, MenuGroup::SortDescending, "&Author", library::SortKey::Author},
    BrowserMenuItem{1441, MenuGroup::SortDescending, "&Date/Time", library::SortKey::Date},
    BrowserMenuItem{1452, MenuGroup::SortDescending, "Bene &Type", library::SortKey::Type},
};

// The item of an id; null for association items and unknown ids.
constexpr const BrowserMenuItem* findBrowserMenuItem(int id) {
  // Iterates by reference because the address is returned: it must point into the static table,
  // not at a loop copy.
  for (const BrowserMenuItem& item : kBrowserMenuItems) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

namespace detail {
constexpr bool distinctMenuIds() {
  for (size_t i = 0; i < kBrowserMenuItems.size(); ++i) {
    // Starting at i + 1 compares each pair once and never an entry with itself.
    for (size_t j = i + 1; j < kBrowserMenuItems.size(); ++j) {
      if (kBrowserMenuItems[i].id == kBrowserMenuItems[j].id) return false;
    }
    const int id = kBrowserMenuItems[i].id;
    // The upper bound is exclusive: 10099 is refused, 10100 is allowed.
    if (id >= browser_menu::kFirstAssociation && id < browser_menu::kFirstAssociation + browser_menu::kMaxAssociations) {
      return false;
    }
  }
  return true;
}
}  // namespace detail
// A clashing id stops the build here; otherwise the lookup would return the earlier entry and the
// later one could never be reached.
static_assert(detail::distinctMenuIds());

}  // namespace zarno::ui
