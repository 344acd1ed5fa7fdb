// The WebView2 backend's context menu, without the runtime: which of the runtime's items stay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webview_context_menu_rules.h"

namespace {

using shell::win32::MenuItem;
using shell::win32::MenuItemKind;
using shell::win32::MenuTarget;
using shell::win32::MenuTargetKind;

MenuItem command(const char* name) { return {name, MenuItemKind::command}; }
MenuItem separator() { return {"separator", MenuItemKind::separator}; }
MenuItem submenu(const char* name) { return {name, MenuItemKind::submenu}; }

// The kept items as the menu would read: names, "-" for a separator.
std::string kept_menu(const MenuTarget& target, const std::vector<MenuItem>& items) {
  std::string menu;
  for (const std::size_t i : shell::win32::kept_menu_items(target, items)) {
    if (i >= items.size()) return "position " + std::to_string(i) + " past the menu";
    if (!menu.empty()) menu += ' ';
    menu += items[i].kind == MenuItemKind::separator ? "-" : items[i].name;
  }
  return menu;
}

// What the runtime offers on a page (a check box, a button, a radio button, plain text).
const std::vector<MenuItem> page_menu = {
    command("back"),   command("forward"),       command("reload"), separator(),
    command("saveAs"), command("print"),         separator(),       command("createQrCode"),
    separator(),       command("inspectElement")};

// In a text field, with a misspelled word under the pointer.
const std::vector<MenuItem> misspelled_field_menu = {
    command("spellCheck"), command("spellCheck"),
    separator(),           command("spellCheck"),
    separator(),           command("emoji"),
    separator(),           command("undo"),
    command("redo"),       separator(),
    command("cut"),        command("copy"),
    command("paste"),      command("pasteAndMatchStyle"),
    command("selectAll"),  separator(),
    submenu("spellCheck"), submenu("writingDirection"),
    separator(),           command("inspectElement")};

TEST(ContextMenu, ATextFieldKeepsItsSpellingAndEditingItemsAndNothingElseHasAMenu) {
  struct Case {
    const char* what;
    MenuTarget target;
    const std::vector<MenuItem>& items;
    const char* kept;  // "": no menu
  };
  const std::vector<MenuItem> selection_menu = {command("copy"), command("copyLinkToHighlight"),
                                                separator(),     command("print"),
                                                separator(),     command("inspectElement")};
  const std::vector<MenuItem> field_selection_menu = {command("emoji"),
                                                      separator(),
                                                      command("undo"),
                                                      command("redo"),
                                                      separator(),
                                                      command("cut"),
                                                      command("copy"),
                                                      command("paste"),
                                                      command("pasteAndMatchStyle"),
                                                      command("selectAll"),
                                                      separator(),
                                                      command("print"),
                                                      separator(),
                                                      command("inspectElement")};
  const std::vector<MenuItem> image_menu = {command("copyImage"), command("saveImageAs"),
                                            separator(), command("cut"), command("copy")};
  const Case cases[] = {
      {"a page, a check box or a button", {MenuTargetKind::page, false}, page_menu, ""},
      {"a misspelled word in a text field",
       {MenuTargetKind::page, true},
       misspelled_field_menu,
       "spellCheck spellCheck - spellCheck - emoji - undo redo - cut copy paste "
       "pasteAndMatchStyle selectAll"},
      {"selected text in a text field",
       {MenuTargetKind::selected_text, true},
       field_selection_menu,
       "emoji - undo redo - cut copy paste pasteAndMatchStyle selectAll"},
      {"selected text of the page", {MenuTargetKind::selected_text, false}, selection_menu, ""},
      {"an image in an editable area", {MenuTargetKind::image, true}, image_menu, ""},
      {"a video", {MenuTargetKind::video, true}, image_menu, ""},
      {"a page offering editing items it says are not editable",
       {MenuTargetKind::page, false},
       field_selection_menu,
       ""},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(kept_menu(each.target, each.items), each.kept) << each.what;
  }
}

TEST(ContextMenu, OnlyKnownNamesOfPlainItemsStayAndSeparatorsOnlyBetweenThem) {
  const MenuTarget field{MenuTargetKind::page, true};
  struct Case {
    const char* what;
    std::vector<MenuItem> items;
    const char* kept;
  };
  const Case cases[] = {
      {"unknown, unreadable, differently written and the runtime's own names",
       {command("cut"), command(""), command("Cut"), command("custom"), command("extension"),
        command("other"), command("saveAs"), command("print"), command("openLinkInNewWindow"),
        command("copyLinkLocation"), command("paste")},
       "cut paste"},
      {"submenus, whatever their name",
       {submenu("spellCheck"), submenu("copy"), command("copy")},
       "copy"},
      {"check box and radio items by their name",
       {{"spellCheck", MenuItemKind::check_box},
        {"print", MenuItemKind::radio},
        {"selectAll", MenuItemKind::radio}},
       "spellCheck selectAll"},
      {"a kind of a later runtime",
       {{"copy", static_cast<MenuItemKind>(7)}, command("cut")},
       "cut"},
      {"separators at the ends, in runs and around dropped items",
       {separator(), separator(), command("cut"), separator(), separator(), command("print"),
        separator(), command("copy"), separator()},
       "cut - copy"},
      {"only separators and dropped items", {separator(), command("print"), separator()}, ""},
      {"an empty menu", {}, ""},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(kept_menu(field, each.items), each.kept) << each.what;
  }
}

}  // namespace
