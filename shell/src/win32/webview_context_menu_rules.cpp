// The context menu's rule: a text field's spelling and editing items, nothing elsewhere (as the
// GTK backend's text field menu).
#include "webview_context_menu_rules.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace shell::win32 {
namespace {

// The runtime's item names (the English label in lower camel case) that a text field keeps.
constexpr auto text_field_items = std::to_array<std::string_view>({
    // Spelling: every suggestion and the spelling commands are named so.
    "spellCheck",
    // Editing.
    "undo",
    "redo",
    "cut",
    "copy",
    "paste",
    "pasteAndMatchStyle",
    "selectAll",
    "emoji",
});

bool is_text_field(const MenuTarget& target) {
  // An editable image or medium is no text field: no menu there.
  return target.editable &&
         (target.kind == MenuTargetKind::page || target.kind == MenuTargetKind::selected_text);
}

bool is_kept(const MenuItem& item) {
  switch (item.kind) {
    case MenuItemKind::command:
    case MenuItemKind::check_box:
    case MenuItemKind::radio:
      return std::ranges::find(text_field_items, item.name) != text_field_items.end();
    case MenuItemKind::separator:
    case MenuItemKind::submenu:
      return false;
  }
  return false;  // a kind of a later runtime
}

}  // namespace

std::vector<std::size_t> kept_menu_items(const MenuTarget& target,
                                         std::span<const MenuItem> items) {
  std::vector<std::size_t> kept;
  if (!is_text_field(target)) return kept;
  // A separator stays only between two kept items, one for any run of them.
  bool separator_pending = false;
  std::size_t separator = 0;  // the first of the run, while one is pending
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind == MenuItemKind::separator) {
      if (!kept.empty() && !separator_pending) {
        separator_pending = true;
        separator = i;
      }
    } else if (is_kept(items[i])) {
      if (separator_pending) kept.push_back(separator);
      separator_pending = false;
      kept.push_back(i);
    }
  }
  return kept;
}

}  // namespace shell::win32
