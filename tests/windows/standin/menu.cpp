// The menus the runtime builds for a right click, by target. The item names are the runtime's
// unlocalized lower-camel-case names: those the SDK's IDL names on ICoreWebView2ContextMenuItem
// ("saveAs", "copyImage", "openLinkInNewWindow", "cut", "copy", "paste", "spellCheck" for every
// spelling item, "custom", "extension") and the others of REF's list of context menu item names.
#include "menu.h"

namespace standin {
namespace {

struct Entry {
  const wchar_t* name;  // nullptr: a separator
  const wchar_t* label;
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
  std::vector<Entry> children = {};
};

const Entry separator{nullptr, nullptr, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR};

// The page's own menu, on the page and on whatever of it is no text field (a check box, a radio
// button, a button: the page guard lets a right click on any input through).
const std::vector<Entry> page_entries = {
    {L"back", L"&Back"},
    {L"forward", L"&Forward"},
    {L"reload", L"&Refresh"},
    separator,
    {L"saveAs", L"Save &as"},
    {L"print", L"&Print"},
    separator,
    {L"createQrCode", L"Create QR code for this page"},
    separator,
    {L"inspectElement", L"&Inspect"},
};

const std::vector<Entry> editing_entries = {
    {L"emoji", L"E&moji"},
    separator,
    {L"undo", L"&Undo"},
    {L"redo", L"&Redo"},
    separator,
    {L"cut", L"Cu&t"},
    {L"copy", L"&Copy"},
    {L"paste", L"&Paste"},
    {L"pasteAndMatchStyle", L"Paste as plain te&xt"},
    {L"selectAll", L"Select &all"},
    separator,
    {L"spellCheck",
     L"&Spelling and grammar",
     COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU,
     {{L"spellCheck", L"Use &basic spell check", COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_CHECK_BOX},
      {L"other", L"&Language settings"}}},
    {L"writingDirection",
     L"&Writing direction",
     COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU,
     {{L"other", L"&Default"}, {L"other", L"&Left to right"}, {L"other", L"&Right to left"}}},
    separator,
    {L"print", L"&Print"},
    separator,
    {L"inspectElement", L"&Inspect"},
};

// The spelling suggestions for a misspelled word, before the editing items.
const std::vector<Entry> spelling_entries = {
    {L"spellCheck", L"kringwijzer"},
    {L"spellCheck", L"kringwijzers"},
    separator,
    {L"spellCheck", L"&Add to dictionary"},
    separator,
};

const std::vector<Entry> selection_entries = {
    {L"copy", L"&Copy"}, {L"copyLinkToHighlight", L"Copy lin&k to highlight"},
    separator,           {L"print", L"&Print"},
    separator,           {L"inspectElement", L"&Inspect"},
};

INT32 next_command = 50000;

MenuItems* make_items(const std::vector<Entry>& entries) {
  std::vector<MenuItem*> items;
  for (const Entry& entry : entries) {
    MenuItems* children = entry.children.empty() ? nullptr : make_items(entry.children);
    items.push_back(new MenuItem(entry.name == nullptr ? L"separator" : entry.name,
                                 entry.label == nullptr ? L"" : entry.label, entry.kind,
                                 next_command++, children));
  }
  return new MenuItems(std::move(items));
}

}  // namespace

ContextMenuRequestedArgs* context_menu_for(const std::string& target, const std::wstring& page,
                                           std::function<void()> done) {
  std::vector<Entry> entries;
  auto kind = COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE;
  bool editable = false;
  std::wstring selection;
  if (target == "page" || target == "check-box") {
    entries = page_entries;
  } else if (target == "text-field" || target == "misspelled-field") {
    editable = true;
    if (target == "misspelled-field") entries = spelling_entries;
    entries.insert(entries.end(), editing_entries.begin(), editing_entries.end());
  } else if (target == "selected-field") {
    kind = COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_SELECTED_TEXT;
    editable = true;
    selection = L"Kringwijzer";
    entries = editing_entries;
  } else if (target == "selected-text") {
    kind = COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_SELECTED_TEXT;
    selection = L"Kringwijzer";
    entries = selection_entries;
  } else {
    return nullptr;
  }
  return new ContextMenuRequestedArgs(target, make_items(entries),
                                      new MenuTarget(kind, editable, page, selection),
                                      std::move(done));
}

}  // namespace standin
