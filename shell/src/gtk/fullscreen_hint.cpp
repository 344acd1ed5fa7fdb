// When a page takes the whole screen: for a few seconds, over the page, how to leave it.
#include "backend.h"
#include "gobject_ref.h"

namespace shell::gtk {
namespace {

constexpr const char* hint_style =
    "box { background-color: rgba(20, 20, 20, 0.85); color: #ffffff; border-radius: 8px;"
    " padding: 12px 24px; font-size: 120%; }";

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
  hide(window_of(data).fullscreen_hint);
  return FALSE;  // the engine's default brings the window back
}

}  // namespace

void add_fullscreen_hint(const std::shared_ptr<WindowState>& window) {
  GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(window->view));
  if (!GTK_IS_OVERLAY(overlay)) return;
  FullscreenHint& hint = window->fullscreen_hint;
  GtkWidget* label = gtk_label_new(std::string(fullscreen_exit_hint).c_str());
  gtk_widget_show(label);
  hint.box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(hint.box), label);
  const auto style = adopt_ref(gtk_css_provider_new());
  gtk_css_provider_load_from_data(style.get(), hint_style, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(hint.box),
                                 GTK_STYLE_PROVIDER(style.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_set_halign(hint.box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(hint.box, GTK_ALIGN_START);
  gtk_widget_set_margin_top(hint.box, 32);
  gtk_widget_set_no_show_all(hint.box, TRUE);  // shown only on entering fullscreen
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), hint.box);
  // Clicks through it reach the page.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), hint.box, TRUE);
  connect_window(window->view, "leave-fullscreen", left_fullscreen, window);
}

void show_fullscreen_hint(WindowState& window) {
  FullscreenHint& hint = window.fullscreen_hint;
  if (hint.box == nullptr) return;
  if (hint.timer != 0) g_source_remove(hint.timer);
  gtk_widget_show(hint.box);
  hint.timer = g_timeout_add_seconds(fullscreen_exit_hint_seconds, expired, &hint);
}

}  // namespace shell::gtk
