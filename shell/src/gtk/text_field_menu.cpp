// The engine's context menu, kept to a text field's spelling and editing items. The page guard
// already keeps it out of the rest of the page; this holds in frames too, where the guard does not
// run, and drops every item it does not know (inspect, links, downloads, items added later).
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>

#include "backend.h"

namespace shell::gtk {
namespace {

constexpr auto text_field_actions = std::to_array<WebKitContextMenuAction>({
    // Spelling, as the engine offers it.
    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
    WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
    // Editing.
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
    WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
    WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
    WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU,
    WEBKIT_CONTEXT_MENU_ACTION_BOLD,
    WEBKIT_CONTEXT_MENU_ACTION_ITALIC,
    WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE,
    WEBKIT_CONTEXT_MENU_ACTION_OUTLINE,
});

bool is_text_field_item(WebKitContextMenuItem* item) {
  return std::ranges::find(text_field_actions, webkit_context_menu_item_get_stock_action(item)) !=
         text_field_actions.end();
}

gboolean show_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                           WebKitHitTestResult* hit, gpointer) {
  // Outside a text field there is no menu, whatever the page did with its event.
  if (webkit_hit_test_result_context_is_editable(hit) == FALSE) return TRUE;
  keep_text_field_items(menu);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void keep_text_field_items(WebKitContextMenu* menu) {
  // Separators stay only between items that stay.
  bool separator_pending = false;
  bool any_kept = false;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* each = items; each != nullptr; each = each->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(each->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (any_kept) separator_pending = true;
      webkit_context_menu_remove(menu, item);
    } else if (!is_text_field_item(item)) {
      webkit_context_menu_remove(menu, item);
    } else {
      if (separator_pending) {
        const gint position = g_list_index(webkit_context_menu_get_items(menu), item);
        webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), position);
        separator_pending = false;
      }
      any_kept = true;
    }
  }
  g_list_free(items);
}

void connect_text_field_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(show_context_menu), nullptr);
}

}  // namespace shell::gtk
