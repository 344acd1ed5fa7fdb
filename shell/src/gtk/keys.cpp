// The browser keys a bare WebKitGTK view lacks: history, reload and find. They act only on keys
// the page left alone: the view hands a key the page did not consume back to GTK, which then
// propagates it to the toplevel, where these handlers run after the default one. Alt+Left and
// Alt+Right never come back that way (the engine's arrow-key scrolling counts them as handled),
// so a script of our own, in a world of its own that pages cannot reach, reports them once the
// page has seen them and not prevented them.
#include <cstdint>
#include <string>
#include <string_view>

#include "backend.h"

namespace shell::gtk {
namespace {

enum class BrowserKey : std::uint8_t {
  none,
  back,
  forward,
  reload,
  reload_bypassing_cache,
  find,
  find_next,
  find_previous,
  close_find,
};

BrowserKey browser_key(guint keyval, GdkModifierType state) {
  const guint modifiers =
      static_cast<guint>(state) & static_cast<guint>(gtk_accelerator_get_default_mod_mask());
  const guint key = gdk_keyval_to_lower(keyval);
  constexpr guint none = 0;
  constexpr guint ctrl = GDK_CONTROL_MASK;
  constexpr guint shift = GDK_SHIFT_MASK;
  struct Binding {
    guint key;
    guint modifiers;
    BrowserKey action;
  };
  // Zoom keys are left out on purpose: the window offers no zoom.
  static constexpr Binding bindings[] = {
      // Alt+Left and Alt+Right come from history_key_script.
      {GDK_KEY_Back, none, BrowserKey::back},
      {GDK_KEY_Forward, none, BrowserKey::forward},
      {GDK_KEY_F5, none, BrowserKey::reload},
      {GDK_KEY_r, ctrl, BrowserKey::reload},
      {GDK_KEY_Reload, none, BrowserKey::reload},
      {GDK_KEY_F5, shift, BrowserKey::reload_bypassing_cache},
      {GDK_KEY_F5, ctrl, BrowserKey::reload_bypassing_cache},
      {GDK_KEY_r, ctrl | shift, BrowserKey::reload_bypassing_cache},
      {GDK_KEY_f, ctrl, BrowserKey::find},
      {GDK_KEY_F3, none, BrowserKey::find_next},
      {GDK_KEY_g, ctrl, BrowserKey::find_next},
      {GDK_KEY_F3, shift, BrowserKey::find_previous},
      {GDK_KEY_g, ctrl | shift, BrowserKey::find_previous},
      {GDK_KEY_Escape, none, BrowserKey::close_find},
  };
  for (const Binding& binding : bindings) {
    if (binding.key == key && binding.modifiers == modifiers) return binding.action;
  }
  return BrowserKey::none;
}

bool act(WindowState& window, BrowserKey action) {
  WebKitWebView* view = window.view;
  if (view == nullptr) return false;
  switch (action) {
    case BrowserKey::none:
      return false;
    case BrowserKey::back:
      // Back and forward are navigations like any other: the guard and the hooks decide them.
      if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
      return true;
    case BrowserKey::forward:
      if (webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
      return true;
    case BrowserKey::reload:
      // On the offline page the core retries the page asked for.
      if (!core::reload_requested(*window.core)) webkit_web_view_reload(view);
      return true;
    case BrowserKey::reload_bypassing_cache:
      if (!core::reload_requested(*window.core)) webkit_web_view_reload_bypass_cache(view);
      return true;
    case BrowserKey::find:
      open_find_bar(window);
      return true;
    case BrowserKey::find_next:
      find_again(window, false);
      return true;
    case BrowserKey::find_previous:
      find_again(window, true);
      return true;
    case BrowserKey::close_find:
      // The find bar first, then a question waiting above the page (refused this once), then
      // the question before another program opens.
      return close_find_bar(window) || dismiss_permission_prompt(window) ||
             dismiss_program_prompt(window);
  }
  return false;
}

// Runs after the window's default handler, so only for keys that neither the page nor a widget
// of the window (the find bar's entry) consumed.
gboolean key_left_over(GtkWidget*, GdkEventKey* event, gpointer data) {
  WindowState& window = window_of(data);
  if (!window.open) return FALSE;
  return act(window, browser_key(event->keyval, static_cast<GdkModifierType>(event->state)))
             ? TRUE
             : FALSE;
}

// The mouse's back and forward buttons (8 and 9 in X11 and GDK numbering). They are taken before
// the engine: it would hand them to the page as presses of the left button, which a page cannot
// tell from a real left click, let alone prevent on purpose.
gboolean back_forward_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  WindowState& window = window_of(data);
  if (!window.open || event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == 8) return act(window, BrowserKey::back) ? TRUE : FALSE;
  if (event->button == 9) return act(window, BrowserKey::forward) ? TRUE : FALSE;
  return FALSE;
}

constexpr const char* history_key_world = "kringwijzer-keys";
constexpr const char* history_key_channel = "kringwijzerHistoryKeys";
// Capture on the window comes first of all listeners; the check waits until the page's own
// listeners have run.
constexpr const char* history_key_script = R"(
addEventListener('keydown', (e) => {
  if (!e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
  const direction = e.key === 'ArrowLeft' ? 'back' : 'forward';
  setTimeout(() => {
    if (e.defaultPrevented) return;
    window.webkit.messageHandlers.kringwijzerHistoryKeys.postMessage(direction);
  });
}, true);
)";

void history_key(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  WindowState& window = window_of(data);
  if (!window.open) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string_view direction(text);
  if (direction == "back") act(window, BrowserKey::back);
  if (direction == "forward") act(window, BrowserKey::forward);
  g_free(text);
}

}  // namespace

void connect_browser_keys(const std::shared_ptr<WindowState>& window) {
  connect_window(window->window, "key-press-event", key_left_over, window, G_CONNECT_AFTER);
  connect_window(window->view, "button-press-event", back_forward_button, window);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window->view);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      history_key_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, history_key_world, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_in_world(content, history_key_channel,
                                                                       history_key_world);
  const std::string signal = std::string("script-message-received::") + history_key_channel;
  connect_window(content, signal.c_str(), history_key, window);
}

}  // namespace shell::gtk
