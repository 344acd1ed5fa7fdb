// The offline page and the view's top-level loads, for the window's core: the engine shows the
// offline page at the failed address (alternate HTML) and reports each load's commit and network
// failure, and the system's network monitor its changes (the navigation hook's admissions are
// reported where it is asked, navigation.cpp). What to show, what to retry and
// when is the core's.
#include <gio/gio.h>

#include "backend.h"
#include "guard_protocol.h"

namespace shell::gtk {
namespace {

constexpr std::string_view offline_page = "/index.html";

LoadErrorDomain domain_of(const GError& error) {
  if (error.domain == G_IO_ERROR) return LoadErrorDomain::io;
  if (error.domain == G_TLS_ERROR) return LoadErrorDomain::tls;
  if (error.domain == G_RESOLVER_ERROR) return LoadErrorDomain::resolver;
  if (error.domain == WEBKIT_NETWORK_ERROR) return LoadErrorDomain::webkit_network;
  if (error.domain == WEBKIT_POLICY_ERROR) return LoadErrorDomain::webkit_policy;
  return LoadErrorDomain::other;
}

bool show_page(const std::weak_ptr<WindowState>& weak, const std::string& address) {
  const auto window = weak.lock();
  const auto app = window ? window->app.lock() : nullptr;
  if (!app || !window->open || window->view == nullptr) return false;
  std::optional<std::string> html;
  try {
    html = app->context.pages.get(offline_page);
  } catch (...) {
    return false;
  }
  if (!html) return false;
  // No base address: the page needs none, and its document stays about:blank, which the
  // navigation hook admits.
  webkit_web_view_load_alternate_html(window->view, html->c_str(), address.c_str(), nullptr);
  return true;
}

gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                     gpointer data) {
  WindowState& window = window_of(data);
  const std::string_view uri = failing_uri != nullptr ? failing_uri : "";
  // The guard refused it: the engine's error page would replace the page, which must stay.
  if (uri.starts_with(guard::refused_scheme)) return TRUE;
  if (error == nullptr || !window.open || uri.empty() ||
      !is_network_failure(domain_of(*error), error->code)) {
    return FALSE;
  }
  core::load_failed(*window.core, uri);
  // The offline page in place of the engine's error page, when it could be shown.
  return window.core->recovery.offline == core::OfflinePage::requested ? TRUE : FALSE;
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  WindowState& window = window_of(data);
  // The engine commits loads in the order they were asked for.
  if (window.open && event == WEBKIT_LOAD_COMMITTED) core::load_committed(*window.core);
}

void network_changed(GNetworkMonitor*, gboolean, gpointer data) {
  WindowState& window = window_of(data);
  if (window.open) core::network_changed(*window.core);
}

}  // namespace

void stop_core(WindowState& window) {
  if (window.core && window.core->platform.stop_timer) {
    for (const core::Timer timer :
         {core::Timer::recovery_retry, core::Timer::network_check, core::Timer::creation,
          core::Timer::hang_check}) {
      window.core->platform.stop_timer(timer);
    }
  }
  if (window.network_handler != 0) {
    g_signal_handler_disconnect(g_network_monitor_get_default(), window.network_handler);
    window.network_handler = 0;
  }
}

void connect_offline_page(const std::shared_ptr<WindowState>& window) {
  core::Platform& platform = window->core->platform;
  const std::weak_ptr<WindowState> weak = window;
  platform.show_offline_page = [weak](const std::string& address) {
    return show_page(weak, address);
  };
  // The monitor may never speak (no NetworkManager, a private network namespace): the core
  // looks at it again while a retry waits, and its retry comes without it.
  platform.network_online = []() -> std::optional<bool> {
    return g_network_monitor_get_network_available(g_network_monitor_get_default()) != FALSE;
  };
  core::start_recovery(*window->core, window->start_uri,
                       [&] {
                         const auto app = window->app.lock();
                         return app ? app->context.config.product_name : std::string();
                       }());
  window->network_handler = g_signal_connect_data(
      g_network_monitor_get_default(), "network-changed", G_CALLBACK(network_changed),
      new std::shared_ptr<WindowState>(window),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<WindowState>*>(data); },
      GConnectFlags{});
  connect_window(window->view, "load-failed", load_failed, window);
  connect_window(window->view, "load-changed", load_changed, window);
}

}  // namespace shell::gtk
