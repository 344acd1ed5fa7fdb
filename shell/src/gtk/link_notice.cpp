// The notice bar at the top of the window ("Deze koppeling kan niet worden geopend."), made when
// first needed; how long it stays is the core's timer.
#include <string>

#include "backend.h"

namespace shell::gtk {
namespace {

NoticeBar& notice_for(WindowState& window) {
  NoticeBar& notice = window.notice_bar;
  if (notice.bar != nullptr) return notice;
  notice.bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(notice.bar), GTK_MESSAGE_INFO);
  notice.label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(notice.label), 0.0F);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(notice.bar))),
                    notice.label);
  gtk_widget_show(notice.label);
  gtk_widget_set_no_show_all(notice.bar, TRUE);
  GtkWidget* column = gtk_bin_get_child(GTK_BIN(window.window));
  gtk_box_pack_start(GTK_BOX(column), notice.bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(column), notice.bar, 0);
  return notice;
}

}  // namespace

void show_notice_bar(WindowState& window, std::string_view text) {
  if (window.window == nullptr) return;
  NoticeBar& notice = notice_for(window);
  gtk_label_set_text(GTK_LABEL(notice.label), std::string(text).c_str());
  gtk_widget_show(notice.bar);
}

void hide_notice_bar(WindowState& window) {
  if (window.notice_bar.bar != nullptr) gtk_widget_hide(window.notice_bar.bar);
}

}  // namespace shell::gtk
