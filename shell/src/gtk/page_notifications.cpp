// A page's Web Notifications as desktop notifications, through the session's notification
// service. A click on one reaches the page's handler and raises the window; the page closing its
// notification closes the desktop one; one of the same tag takes the place of the earlier one.
#include <libnotify/notify.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backend.h"
#include "notices.h"

namespace shell::gtk {
namespace {

constexpr const char* notices_key = "kw-page-notices";

struct PageNotice;

// The desktop notices of one window's pages that are still shown.
struct PageNotices {
  std::weak_ptr<WindowState> window;
  std::vector<PageNotice*> shown;
};

struct PageNotice {
  PageNotices* owner = nullptr;  // null once the window has gone
  WebKitNotification* page = nullptr;
  NotifyNotification* desktop = nullptr;
  gulong page_closed = 0;
  guint close_source = 0;  // the desktop one closes once the engine has shown what replaces it
  std::string tag;
  bool page_closing = false;  // the page closed it: nothing to tell the page
};

void let_go_of_page(PageNotice& notice) {
  if (notice.page == nullptr) return;
  g_signal_handler_disconnect(notice.page, notice.page_closed);
  g_object_unref(notice.page);
  notice.page = nullptr;
}

gboolean close_desktop(gpointer data) {
  auto& notice = *static_cast<PageNotice*>(data);
  notice.close_source = 0;
  notice.page_closing = true;
  notify_notification_close(notice.desktop, nullptr);
  return G_SOURCE_REMOVE;
}

// The engine closes a notification that one of the same tag replaces just before it shows the
// new one: the desktop one waits for that, so it is replaced in place rather than closed.
void page_closed(WebKitNotification*, gpointer data) {
  auto& notice = *static_cast<PageNotice*>(data);
  let_go_of_page(notice);
  if (notice.close_source == 0) notice.close_source = g_idle_add(close_desktop, &notice);
}

void follow_page(PageNotice& notice, WebKitNotification* page) {
  notice.page = WEBKIT_NOTIFICATION(g_object_ref(page));
  notice.page_closed = g_signal_connect(page, "closed", G_CALLBACK(page_closed), &notice);
}

// The service closed it (dismissed, expired, or at the page's word): the page learns unless it
// asked itself, and the notice goes.
void desktop_closed(NotifyNotification*, gpointer data) {
  auto* notice = static_cast<PageNotice*>(data);
  if (notice->page != nullptr && !notice->page_closing) {
    WebKitNotification* page = notice->page;
    g_object_ref(page);
    let_go_of_page(*notice);
    webkit_notification_close(page);
    g_object_unref(page);
  }
  let_go_of_page(*notice);
  if (notice->close_source != 0) g_source_remove(notice->close_source);
  if (notice->owner != nullptr) std::erase(notice->owner->shown, notice);
  g_object_unref(notice->desktop);
  delete notice;
}

void clicked(NotifyNotification*, char*, gpointer data) {
  auto& notice = *static_cast<PageNotice*>(data);
  if (notice.page != nullptr) webkit_notification_clicked(notice.page);
  if (notice.owner == nullptr) return;
  if (const auto window = notice.owner->window.lock(); window && window->window != nullptr) {
    gtk_window_present(window->window);
  }
}

bool show(PageNotice& notice) {
  GError* error = nullptr;
  if (notify_notification_show(notice.desktop, &error)) return true;
  g_clear_error(&error);
  return false;
}

gboolean show_notification(WebKitWebView* view, WebKitNotification* page, gpointer data) {
  WindowState& window = window_of(data);
  const auto app = window.app.lock();
  const auto origin = shown_document(view);
  // The engine shows only an allowed origin's; not while the window shows another page.
  auto* notices =
      window.window != nullptr
          ? static_cast<PageNotices*>(g_object_get_data(G_OBJECT(window.window), notices_key))
          : nullptr;
  if (!app || !origin || notices == nullptr || !desktop_notices_available() ||
      ask_web_permission_hook(*app, window, WebPermissionKind::notifications, *origin) ==
          WebPermissionAnswer::deny) {
    return TRUE;  // handled: the engine's own notifications stay out
  }
  // The page's words go out as text, whatever markup the service would read in them.
  const char* page_title = webkit_notification_get_title(page);
  const char* page_body = webkit_notification_get_body(page);
  const std::string title = notice_summary(page_title != nullptr ? page_title : "");
  const std::string body =
      notice_body(page_body != nullptr ? page_body : "", notice_service_reads_markup());
  const char* tag = webkit_notification_get_tag(page);
  const std::string tag_text = tag != nullptr ? tag : "";
  if (!tag_text.empty()) {
    auto same = std::ranges::find_if(notices->shown,
                                     [&](const PageNotice* n) { return n->tag == tag_text; });
    if (same != notices->shown.end()) {
      PageNotice& notice = **same;
      let_go_of_page(notice);
      if (notice.close_source != 0) g_source_remove(notice.close_source);
      notice.close_source = 0;
      notice.page_closing = false;
      follow_page(notice, page);
      notify_notification_update(notice.desktop, title.c_str(), body.c_str(), nullptr);
      show(notice);
      return TRUE;
    }
  }
  auto* notice = new PageNotice;
  notice->owner = notices;
  notice->tag = tag_text;
  notice->desktop = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  if (const char* identifier = g_get_prgname()) {
    notify_notification_set_hint(notice->desktop, "desktop-entry",
                                 g_variant_new_string(identifier));
  }
  notify_notification_add_action(notice->desktop, "default", "Openen", clicked, notice, nullptr);
  g_signal_connect(notice->desktop, "closed", G_CALLBACK(desktop_closed), notice);
  follow_page(*notice, page);
  if (!show(*notice)) {
    let_go_of_page(*notice);
    g_object_unref(notice->desktop);
    delete notice;
    return TRUE;
  }
  notices->shown.push_back(notice);
  return TRUE;
}

// The notices outlive the window on the desktop; a click then has no window to raise.
void delete_notices(gpointer data) {
  auto* notices = static_cast<PageNotices*>(data);
  for (PageNotice* notice : notices->shown) notice->owner = nullptr;
  delete notices;
}

}  // namespace

void connect_page_notifications(const std::shared_ptr<WindowState>& window) {
  auto* notices = new PageNotices{window, {}};
  g_object_set_data_full(G_OBJECT(window->window), notices_key, notices, delete_notices);
  connect_window(window->view, "show-notification", show_notification, window);
}

}  // namespace shell::gtk
