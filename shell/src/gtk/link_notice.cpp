// The notice bar at the top of the window ("Deze koppeling kan niet worden geopend."), made when
// first needed; how long it stays is the core's timer.
#include <string>

#include "backend.h"

namespace shell::gtk {
namespace {

constexpr const char* notice_key = "kw-link-notice";

struct NoticeBar {
  GtkWidget* bar = nullptr;
  GtkWidget* label = nullptr;
};

NoticeBar* existing_notice(const WindowState& window) {
  if (window.window == nullptr) return nullptr;
  return static_cast<NoticeBar*>(g_object_get_data(G_OBJECT(window.window), notice_key));
}

NoticeBar* notice_for(WindowState& window) {
  if (NoticeBar* notice = existing_notice(window)) return notice;
  auto* notice = new NoticeBar;
  notice->bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(notice->bar), GTK_MESSAGE_INFO);
  notice->label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(notice->label), 0.0F);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(notice->bar))),
                    notice->label);
  gtk_widget_show(notice->label);
  gtk_widget_set_no_show_all(notice->bar, TRUE);
  GtkWidget* column = gtk_bin_get_child(GTK_BIN(window.window));
  gtk_box_pack_start(GTK_BOX(column), notice->bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(column), notice->bar, 0);
  g_object_set_data_full(G_OBJECT(window.window), notice_key, notice,
                         [](gpointer data) { delete static_cast<NoticeBar*>(data); });
  return notice;
}

}  // namespace

void show_notice_bar(WindowState& window, std::string_view text) {
  if (window.window == nullptr) return;
  NoticeBar* notice = notice_for(window);
  gtk_label_set_text(GTK_LABEL(notice->label), std::string(text).c_str());
  gtk_widget_show(notice->bar);
}

void hide_notice_bar(WindowState& window) {
  if (NoticeBar* notice = existing_notice(window)) gtk_widget_hide(notice->bar);
}

}  // namespace shell::gtk
