// The runtime's context menu, kept to a text field's spelling and editing items
// (webview_context_menu_rules.cpp decides which): the page guard lets a right click on any input
// through, and on a check box or a button the runtime would offer its whole page menu, with
// "Print" and "Save as".
#include "webview.h"
#include "webview_context_menu_rules.h"

namespace shell::win32 {
namespace {

static_assert(same_value(MenuItemKind::command, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND));
static_assert(same_value(MenuItemKind::check_box, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_CHECK_BOX));
static_assert(same_value(MenuItemKind::radio, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_RADIO));
static_assert(same_value(MenuItemKind::separator, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR));
static_assert(same_value(MenuItemKind::submenu, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU));
static_assert(same_value(MenuTargetKind::page, COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE));
static_assert(same_value(MenuTargetKind::image, COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_IMAGE));
static_assert(same_value(MenuTargetKind::selected_text,
                         COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_SELECTED_TEXT));
static_assert(same_value(MenuTargetKind::audio, COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_AUDIO));
static_assert(same_value(MenuTargetKind::video, COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_VIDEO));

// Where the menu was asked for; nothing when the runtime cannot say.
std::optional<MenuTarget> menu_target(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  ComPtr<ICoreWebView2ContextMenuTarget> target;
  if (FAILED(args->get_ContextMenuTarget(target.put())) || !target) return std::nullopt;
  COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND kind{};
  BOOL editable = FALSE;
  if (FAILED(target->get_Kind(&kind)) || FAILED(target->get_IsEditable(&editable))) {
    return std::nullopt;
  }
  return MenuTarget{static_cast<MenuTargetKind>(kind), editable != FALSE};
}

// The menu's items by name and kind; an item that cannot be read keeps an empty name, which the
// rule drops.
std::vector<MenuItem> menu_items(ICoreWebView2ContextMenuItemCollection* collection) {
  std::vector<MenuItem> items;
  UINT32 count = 0;
  if (FAILED(collection->get_Count(&count))) return items;
  for (UINT32 i = 0; i < count; ++i) {
    MenuItem item{{}, MenuItemKind::command};
    ComPtr<ICoreWebView2ContextMenuItem> entry;
    if (SUCCEEDED(collection->GetValueAtIndex(i, entry.put())) && entry) {
      TaskString name;
      COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind{};
      if (SUCCEEDED(entry->get_Name(name.put())) && SUCCEEDED(entry->get_Kind(&kind))) {
        item.name = text_of(name).value_or(std::string());
        item.kind = static_cast<MenuItemKind>(kind);
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

HRESULT context_menu_requested(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  EventScope scope;
  if (args == nullptr) return S_OK;
  ComPtr<ICoreWebView2ContextMenuItemCollection> collection;
  const std::optional<MenuTarget> target = menu_target(args);
  std::vector<std::size_t> kept;
  std::vector<MenuItem> items;
  if (target && SUCCEEDED(args->get_MenuItems(collection.put())) && collection) {
    items = menu_items(collection.get());
    kept = kept_menu_items(*target, items);
  }
  if (kept.empty()) {
    // Handled with no command chosen: the runtime shows no menu and runs nothing.
    return args->put_Handled(TRUE);
  }
  // From the end, so that the positions of the items still to look at stay as they were.
  std::size_t next_kept = kept.size();
  for (std::size_t i = items.size(); i-- > 0;) {
    if (next_kept > 0 && kept[next_kept - 1] == i) {
      --next_kept;
      continue;
    }
    if (FAILED(collection->RemoveValueAtIndex(static_cast<UINT32>(i)))) {
      return args->put_Handled(TRUE);  // an item that would not go: no menu rather than it
    }
  }
  return S_OK;
}

void turn_default_menus_off(WebView& view) {
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view.core->get_Settings(settings.put())) && settings) {
    (void)settings->put_AreDefaultContextMenusEnabled(FALSE);
  }
}

}  // namespace

void subscribe_context_menu_event(WebView& view) {
  const auto core11 = view.core.query<ICoreWebView2_11>(IID_ICoreWebView2_11);
  const HRESULT result =
      core11 ? subscribe(view, core11, &ICoreWebView2_11::add_ContextMenuRequested,
                         &ICoreWebView2_11::remove_ContextMenuRequested,
                         make_handler<ICoreWebView2ContextMenuRequestedEventHandler>(
                             IID_ICoreWebView2ContextMenuRequestedEventHandler,
                             [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                               return context_menu_requested(args);
                             }))
             : E_NOINTERFACE;
  // An older runtime, whose menu cannot be trimmed: none at all, not its whole page menu.
  if (FAILED(result)) turn_default_menus_off(view);
}

}  // namespace shell::win32
