// When a page takes the whole screen: for a few seconds, over the page, how to leave it.
#include "backend.h"

namespace shell::gtk {
namespace {

// The hint hangs on the GtkWindow under this key, so storing and finding it must use the same one.
constexpr const char* hint_key = "kw-fullscreen-hint";
constexpr const char* hint_style =
    "box { background-color: rgba(20, 20, 20, 0.85); color: #ffffff; border-radius: 8px;"
    " padding: 12px 24px; font-size: 120%; }";

// Owned by the window's object data. The box belongs to the widget tree, and timer is 0 whenever
// no timeout is pending.
struct FullscreenHint {
  GtkWidget* box = nullptr;
  unsigned timer = 0;
};

// Gives null once the window is gone, or when add_fullscreen_hint found no overlay and attached
// nothing, so callers must check.
FullscreenHint* hint_of(WindowState& window) {
  if (window.window == nullptr) return nullptr;
  return static_cast<FullscreenHint*>(g_object_get_data(G_OBJECT(window.window), hint_key));
}

void hide(FullscreenHint& hint) {
  if (hint.timer != 0) g_source_remove(hint.timer);
  hint.timer = 0;
  if (hint.box != nullptr) gtk_widget_hide(hint.box);
}

gboolean expired(gpointer data) {
  auto& hint = *static_cast<FullscreenHint*>(data);
  // The source now running ends through the return value; clearing its id first keeps hide from
  // removing it as well.
  hint.timer = 0;
  hide(hint);
  return G_SOURCE_REMOVE;
}

gboolean left_fullscreen(WebKitWebView*, gpointer data) {
  if (FullscreenHint* hint = hint_of(window_of(data))) hide(*hint);
  return FALSE;  // the engine's default brings the window back
}

// GLib calls this when the window drops its data. A timeout left running would later call expired
// with a freed pointer.
void delete_hint(gpointer data) {
  auto* hint = static_cast<FullscreenHint*>(data);
  if (hint->timer != 0) g_source_remove(hint->timer);
  delete hint;  // the box went with the window
}

}  // namespace

void add_fullscreen_hint(const std::shared_ptr<WindowState>& window) {
  // The view must already sit in its overlay; otherwise no hint is attached and
  // show_fullscreen_hint does nothing.
  GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(window->view));
  if (!GTK_IS_OVERLAY(overlay)) return;
  auto* hint = new FullscreenHint;
  GtkWidget* label = gtk_label_new(std::string(fullscreen_exit_hint).c_str());
  // Showing the box later does not show its child, so the label is made visible here.
  gtk_widget_show(label);
  hint->box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(hint->box), label);
  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, hint_style, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(hint->box), GTK_STYLE_PROVIDER(style),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider.
  g_object_unref(style);
  gtk_widget_set_halign(hint->box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(hint->box, GTK_ALIGN_START);
  gtk_widget_set_margin_top(hint->box, 32);
  gtk_widget_set_no_show_all(hint->box, TRUE);  // shown only on entering fullscreen
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), hint->box);
  // Clicks through it reach the page.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), hint->box, TRUE);
  g_object_set_data_full(G_OBJECT(window->window), hint_key, hint, delete_hint);
  connect_window(window->view, "leave-fullscreen", left_fullscreen, window);
}

void show_fullscreen_hint(WindowState& window) {
  FullscreenHint* hint = hint_of(window);
  if (hint == nullptr) return;
  // Entering again restarts the full time. Without this the older timeout would hide the hint
  // early, and its id would be lost.
  if (hint->timer != 0) g_source_remove(hint->timer);
  gtk_widget_show(hint->box);
  hint->timer = g_timeout_add_seconds(fullscreen_exit_hint_seconds, expired, hint);
}

}  // namespace shell::gtk
