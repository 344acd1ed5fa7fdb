// The offline page: shown in place of a page that could not be reached, at the failed address,
// until the start address loads again (the user's retry, a network change, or a timer).
#include <gio/gio.h>

#include "backend.h"
#include "guard_protocol.h"

namespace shell::gtk {
namespace {

constexpr std::string_view offline_page = "/index.html";
constexpr guint network_settle_ms = 1000;  // a returning network often needs a moment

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
  WindowState& window = *shared_window(data);
  window.offline.timer = 0;
  // Set only while the window waits for the site to come back: a real page ends the watch.
  if (window.open && window.view != nullptr) {
    // Goes through the navigation hook like any load.
    webkit_web_view_load_uri(window.view, window.start_uri.c_str());
  }
  return G_SOURCE_REMOVE;
}

void schedule_retry(const std::shared_ptr<WindowState>& window, guint milliseconds) {
  if (window->offline.timer != 0) g_source_remove(window->offline.timer);
  window->offline.timer =
      g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, retry_now,
                         new std::shared_ptr<WindowState>(window), release_window);
}

void network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  const auto& window = shared_window(data);
  if (available && window->open && window->offline.shown) {
    schedule_retry(window, network_settle_ms);
  }
}

// The monitor may never speak (no NetworkManager, a private network namespace), so a timer with
// a growing wait backs it up.
void watch_network(const std::shared_ptr<WindowState>& window) {
  OfflineState& offline = window->offline;
  if (offline.monitor_handler == 0) {
    offline.monitor_handler = g_signal_connect_data(
        g_network_monitor_get_default(), "network-changed", G_CALLBACK(network_changed),
        new std::shared_ptr<WindowState>(window),
        [](gpointer data, GClosure*) { release_window(data); }, GConnectFlags{});
  }
  offline.delay = next_retry_delay(offline.delay);
  schedule_retry(window, offline.delay * 1000);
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
  return show_offline_page(window, view, failing_uri) ? TRUE : FALSE;
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  WindowState& window = window_of(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (window.offline.pending) {
    window.offline.pending = false;
    window.offline.shown = true;
    return;
  }
  // A real page: the site is back.
  window.offline.shown = false;
  window.offline.delay = 0;
  stop_offline_watch(window);
}

}  // namespace

bool show_offline_page(const std::shared_ptr<WindowState>& window, WebKitWebView* view,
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
  watch_network(window);
  return true;
}

void retry_after_wait(const std::shared_ptr<WindowState>& window) {
  window->offline.delay = next_retry_delay(window->offline.delay);
  schedule_retry(window, window->offline.delay * 1000);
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
