// "Deze koppeling kan niet worden geopend.": a short notice at the top of the window when the
// user's click opens nothing, gone after a few seconds. Made when first needed.
#include <string>

#include "backend.h"

namespace shell::gtk {
namespace {

constexpr const char* notice_key = "kw-link-notice";
constexpr unsigned shown_seconds = 4;

struct LinkNotice {
  GtkWidget* bar = nullptr;
  unsigned timer = 0;
};

gboolean hide_notice(gpointer data) {
  auto& notice = *static_cast<LinkNotice*>(data);
  notice.timer = 0;
  if (notice.bar != nullptr) gtk_widget_hide(notice.bar);
  return G_SOURCE_REMOVE;
}

void delete_notice(gpointer data) {
  auto* notice = static_cast<LinkNotice*>(data);
  if (notice->timer != 0) g_source_remove(notice->timer);
  delete notice;
}

LinkNotice* notice_for(WindowState& window) {
  if (auto* notice =
          static_cast<LinkNotice*>(g_object_get_data(G_OBJECT(window.window), notice_key))) {
    return notice;
  }
  auto* notice = new LinkNotice;
  notice->bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(notice->bar), GTK_MESSAGE_INFO);
  GtkWidget* label = gtk_label_new(std::string(link_notice_text).c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(notice->bar))), label);
  gtk_widget_show(label);
  gtk_widget_set_no_show_all(notice->bar, TRUE);
  GtkWidget* column = gtk_bin_get_child(GTK_BIN(window.window));
  gtk_box_pack_start(GTK_BOX(column), notice->bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(column), notice->bar, 0);
  g_object_set_data_full(G_OBJECT(window.window), notice_key, notice, delete_notice);
  return notice;
}

}  // namespace

void show_link_notice(const std::shared_ptr<WindowState>& window) {
  if (!window || window->window == nullptr) return;
  LinkNotice* notice = notice_for(*window);
  // Another click that opens nothing shows it for the full time again.
  if (notice->timer != 0) g_source_remove(notice->timer);
  gtk_widget_show(notice->bar);
  notice->timer = g_timeout_add_seconds(shown_seconds, hide_notice, notice);
}

}  // namespace shell::gtk
