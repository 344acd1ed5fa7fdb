// The offline page: shown in place of a page that could not be reached, at the failed address,
// until the start address loads again (the user's retry, a network change, or a timer). When to
// retry is the window's recovery entry's; this file carries its decisions out.
#include <gio/gio.h>

#include "backend.h"
#include "guard_protocol.h"

namespace shell::gtk {
namespace {

constexpr std::string_view offline_page = "/index.html";

std::shared_ptr<WindowState>& shared_window(gpointer data) {
  return *static_cast<std::shared_ptr<WindowState>*>(data);
}

void release_window(gpointer data) { delete static_cast<std::shared_ptr<WindowState>*>(data); }

LoadErrorDomain domain_of(const GError& error) {
  if (error.domain == G_IO_ERROR) return LoadErrorDomain::io;
  if (error.domain == G_TLS_ERROR) return LoadErrorDomain::tls;
  if (error.domain == G_RESOLVER_ERROR) return LoadErrorDomain::resolver;
  if (error.domain == WEBKIT_NETWORK_ERROR) return LoadErrorDomain::webkit_network;
  if (error.domain == WEBKIT_POLICY_ERROR) return LoadErrorDomain::webkit_policy;
  return LoadErrorDomain::other;
}

gboolean retry_now(gpointer data) {
  const std::shared_ptr<WindowState>& window = shared_window(data);
  window->offline.timer = 0;
  if (!window->open || window->view == nullptr) return G_SOURCE_REMOVE;
  // A real page meanwhile ends the wait.
  if (window->recovery.retry_due().action == RecoveryAction::reload) {
    // Goes through the navigation hook like any load.
    webkit_web_view_load_uri(window->view, window->start_uri.c_str());
  }
  return G_SOURCE_REMOVE;
}

void schedule_retry(const std::shared_ptr<WindowState>& window, std::chrono::milliseconds wait) {
  if (window->offline.timer != 0) g_source_remove(window->offline.timer);
  window->offline.timer =
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), retry_now,
                         new std::shared_ptr<WindowState>(window), release_window);
}

void network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  const auto& window = shared_window(data);
  if (!window->open) return;
  carry_out_recovery(window, window->view, window->recovery.network_state(available != FALSE),
                     window->start_uri.c_str());
}

// The monitor may never speak (no NetworkManager, a private network namespace): the entry's timer
// backs it up.
void watch_network(const std::shared_ptr<WindowState>& window) {
  OfflineState& offline = window->offline;
  if (offline.monitor_handler != 0) return;
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  offline.monitor_handler = g_signal_connect_data(
      monitor, "network-changed", G_CALLBACK(network_changed),
      new std::shared_ptr<WindowState>(window),
      [](gpointer data, GClosure*) { release_window(data); }, GConnectFlags{});
  // What it says now, so that a later change back to online is known as one.
  (void)window->recovery.network_state(g_network_monitor_get_network_available(monitor) != FALSE);
}

bool show_page(const std::shared_ptr<WindowState>& window, WebKitWebView* view,
               const char* address) {
  const auto app = window->app.lock();
  if (!app) return false;
  std::optional<std::string> html;
  try {
    html = app->context.pages.get(offline_page);
  } catch (...) {
    return false;
  }
  if (!html) return false;
  window->offline.pending = true;
  // No base address: the page needs none, and its document stays about:blank, which the
  // navigation hook admits.
  webkit_web_view_load_alternate_html(view, html->c_str(), address, nullptr);
  return true;
}

gboolean load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                     gpointer data) {
  const std::shared_ptr<WindowState>& window = shared_window(data);
  const std::string_view uri = failing_uri != nullptr ? failing_uri : "";
  // The guard refused it: the engine's error page would replace the page, which must stay.
  if (uri.starts_with(guard::refused_scheme)) return TRUE;
  if (error == nullptr || !window->open || uri.empty() ||
      !is_network_failure(domain_of(*error), error->code)) {
    return FALSE;
  }
  return carry_out_recovery(window, view, window->recovery.load_failed(), failing_uri) ? TRUE
                                                                                       : FALSE;
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  WindowState& window = window_of(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (window.offline.pending) {
    window.offline.pending = false;
    window.offline.shown = true;
    window.recovery.offline_page_shown();
    return;
  }
  // A real page: the site is back.
  window.offline.shown = false;
  window.recovery.page_loaded();
  stop_offline_watch(window);
}

}  // namespace

bool carry_out_recovery(const std::shared_ptr<WindowState>& window, WebKitWebView* view,
                        const RecoveryDecision& decision, const char* address) {
  switch (decision.action) {
    case RecoveryAction::reload:
      // Through the navigation hook like any load.
      webkit_web_view_load_uri(view, address);
      return true;
    case RecoveryAction::show_offline:
      if (!show_page(window, view, address)) return false;
      watch_network(window);
      schedule_retry(window, decision.delay);
      return true;
    case RecoveryAction::retry_later:
      // Nothing shown meanwhile: a web process that cannot start would only die again.
      watch_network(window);
      schedule_retry(window, decision.delay);
      return true;
    case RecoveryAction::none:
    case RecoveryAction::recreate:  // a web view of this engine is never created again
    case RecoveryAction::retry_creation:
    case RecoveryAction::give_up:
      return false;
  }
  return false;
}

void stop_offline_watch(WindowState& window) {
  if (window.offline.timer != 0) {
    g_source_remove(window.offline.timer);
    window.offline.timer = 0;
  }
  if (window.offline.monitor_handler != 0) {
    g_signal_handler_disconnect(g_network_monitor_get_default(), window.offline.monitor_handler);
    window.offline.monitor_handler = 0;
  }
}

void connect_offline_page(const std::shared_ptr<WindowState>& window) {
  connect_window(window->view, "load-failed", load_failed, window);
  connect_window(window->view, "load-changed", load_changed, window);
}

}  // namespace shell::gtk
