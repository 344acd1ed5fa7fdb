// A page's Web Notifications as desktop notifications, through the session's notification
// service. A click on one reaches the page's handler and raises the window; the page closing its
// notification closes the desktop one; one of the same tag takes the place of the earlier one.
#include <libnotify/notify.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backend.h"
#include "gobject_ref.h"
#include "notices.h"

namespace shell::gtk {

struct PageNotice {
  std::weak_ptr<WindowState> window;  // the window whose page showed it; it may be gone
  GObjectRef<WebKitNotification> page;
  GObjectRef<NotifyNotification> desktop;
  gulong page_closed = 0;
  guint close_source = 0;  // the desktop one closes once the engine has shown what replaces it
  std::string tag;
  bool page_closing = false;  // the page closed it: nothing to tell the page
};

namespace {

void let_go_of_page(PageNotice& notice) {
  if (!notice.page) return;
  g_signal_handler_disconnect(notice.page.get(), notice.page_closed);
  notice.page.reset();
}

gboolean close_desktop(gpointer data) {
  auto& notice = *static_cast<PageNotice*>(data);
  notice.close_source = 0;
  notice.page_closing = true;
  notify_notification_close(notice.desktop.get(), nullptr);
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
  notice.page = new_ref(page);
  notice.page_closed = g_signal_connect(page, "closed", G_CALLBACK(page_closed), &notice);
}

// The service closed it (dismissed, expired, or at the page's word): the page learns unless it
// asked itself, and the notice goes.
void desktop_closed(NotifyNotification*, gpointer data) {
  auto* notice = static_cast<PageNotice*>(data);
  if (notice->page && !notice->page_closing) {
    const auto page = new_ref(notice->page.get());
    let_go_of_page(*notice);
    webkit_notification_close(page.get());
  }
  let_go_of_page(*notice);
  if (notice->close_source != 0) g_source_remove(notice->close_source);
  if (const auto window = notice->window.lock()) std::erase(window->page_notices.shown, notice);
  delete notice;
}

void clicked(NotifyNotification*, char*, gpointer data) {
  auto& notice = *static_cast<PageNotice*>(data);
  if (notice.page) webkit_notification_clicked(notice.page.get());
  if (const auto window = notice.window.lock(); window && window->open && window->window) {
    gtk_window_present(window->window);
  }
}

bool show(PageNotice& notice) {
  GError* error = nullptr;
  if (notify_notification_show(notice.desktop.get(), &error)) return true;
  g_clear_error(&error);
  return false;
}

gboolean show_notification(WebKitWebView* view, WebKitNotification* page, gpointer data) {
  const std::shared_ptr<WindowState>& shared = *static_cast<std::shared_ptr<WindowState>*>(data);
  WindowState& window = *shared;
  const auto app = window.app.lock();
  const auto origin = shown_document(view);
  // The engine shows only an allowed origin's; not while the window shows another page.
  PageNotices& notices = window.page_notices;
  if (!app || !origin || !notices.connected || !desktop_notices_available() ||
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
    auto same = std::ranges::find_if(notices.shown,
                                     [&](const PageNotice* n) { return n->tag == tag_text; });
    if (same != notices.shown.end()) {
      PageNotice& notice = **same;
      let_go_of_page(notice);
      if (notice.close_source != 0) g_source_remove(notice.close_source);
      notice.close_source = 0;
      notice.page_closing = false;
      follow_page(notice, page);
      notify_notification_update(notice.desktop.get(), title.c_str(), body.c_str(), nullptr);
      show(notice);
      return TRUE;
    }
  }
  auto* notice = new PageNotice;
  notice->window = shared;
  notice->tag = tag_text;
  notice->desktop = adopt_ref(notify_notification_new(title.c_str(), body.c_str(), nullptr));
  if (const char* identifier = g_get_prgname()) {
    notify_notification_set_hint(notice->desktop.get(), "desktop-entry",
                                 g_variant_new_string(identifier));
  }
  notify_notification_add_action(notice->desktop.get(), "default", "Openen", clicked, notice,
                                 nullptr);
  g_signal_connect(notice->desktop.get(), "closed", G_CALLBACK(desktop_closed), notice);
  follow_page(*notice, page);
  if (!show(*notice)) {
    let_go_of_page(*notice);
    delete notice;
    return TRUE;
  }
  notices.shown.push_back(notice);
  return TRUE;
}

}  // namespace

void connect_page_notifications(const std::shared_ptr<WindowState>& window) {
  window->page_notices.connected = true;
  connect_window(window->view, "show-notification", show_notification, window);
}

}  // namespace shell::gtk
