// Which items of the runtime's context menu the WebView2 backend keeps: plain code, free of Win32
// and of the SDK header, so that it is tested on every platform; webview_context_menu.cpp feeds
// it the menu's item names and kinds and removes what it does not keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace shell::win32 {

// COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND, with the SDK's values (webview_context_menu.cpp checks
// them against the header at compile time).
enum class MenuItemKind : std::int32_t {
  command = 0,
  check_box = 1,
  radio = 2,
  separator = 3,
  submenu = 4
};

// COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND, with the SDK's values.
enum class MenuTargetKind : std::int32_t {
  page = 0,
  image = 1,
  selected_text = 2,
  audio = 3,
  video = 4
};

struct MenuItem {
  std::string name;  // the item's unlocalized Name ("cut", "spellCheck"); empty when unreadable
  MenuItemKind kind = MenuItemKind::command;
};

struct MenuTarget {
  MenuTargetKind kind = MenuTargetKind::page;
  bool editable = false;  // IsEditable
};

// The positions (into `items`, in order) of the items the menu keeps: in a text field (an
// editable target, with or without a selection) the runtime's spelling and editing items, each
// known by name, with separators only between kept items; elsewhere nothing, which means no menu
// at all. An unknown name, an unreadable one and every submenu are dropped: what the runtime adds
// later stays out.
std::vector<std::size_t> kept_menu_items(const MenuTarget& target, std::span<const MenuItem> items);

}  // namespace shell::win32
