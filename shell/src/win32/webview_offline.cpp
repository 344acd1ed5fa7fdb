// The window core's recovery primitives on this backend: the system's network hint (the Network
// List Manager), the offline page as a document of its own, reload, re-creation and the dialog
// before the end; and the reports of top-level navigations' ends.
#include <netlistmgr.h>

#include <algorithm>

#include "webview.h"

namespace shell::win32 {

// The rules mirror the SDK's enumerations; they must agree value for value.
static_assert(same_value(WebErrorStatus::unknown, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN));
static_assert(same_value(WebErrorStatus::certificate_common_name_is_incorrect,
                         COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT));
static_assert(same_value(WebErrorStatus::certificate_expired,
                         COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED));
static_assert(same_value(WebErrorStatus::client_certificate_contains_errors,
                         COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS));
static_assert(same_value(WebErrorStatus::certificate_revoked,
                         COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED));
static_assert(same_value(WebErrorStatus::certificate_is_invalid,
                         COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID));
static_assert(same_value(WebErrorStatus::server_unreachable,
                         COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE));
static_assert(same_value(WebErrorStatus::timeout, COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT));
static_assert(same_value(WebErrorStatus::error_http_invalid_server_response,
                         COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE));
static_assert(same_value(WebErrorStatus::connection_aborted,
                         COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED));
static_assert(same_value(WebErrorStatus::connection_reset,
                         COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET));
static_assert(same_value(WebErrorStatus::disconnected, COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED));
static_assert(same_value(WebErrorStatus::cannot_connect,
                         COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT));
static_assert(same_value(WebErrorStatus::host_name_not_resolved,
                         COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED));
static_assert(same_value(WebErrorStatus::operation_canceled,
                         COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED));
static_assert(same_value(WebErrorStatus::redirect_failed,
                         COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED));
static_assert(same_value(WebErrorStatus::unexpected_error,
                         COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR));
static_assert(same_value(WebErrorStatus::valid_authentication_credentials_required,
                         COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED));
static_assert(same_value(WebErrorStatus::valid_proxy_authentication_required,
                         COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED));

namespace {

// How long an aborted navigation waits for what explains it: DownloadStarting, which the runtime
// raises after NavigationCompleted, or the same navigation's success.
constexpr UINT abort_check_delay_ms = 1000;

// Whether the system says it reaches the internet; nothing when it cannot say. Only a hint: it
// often says "no internet" while the network works.
std::optional<bool> internet_connected() {
  ComPtr<INetworkListManager> manager;
  if (FAILED(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL,
                              IID_INetworkListManager, reinterpret_cast<void**>(manager.put())))) {
    return std::nullopt;
  }
  NLM_CONNECTIVITY connectivity = NLM_CONNECTIVITY_DISCONNECTED;
  if (FAILED(manager->GetConnectivity(&connectivity))) return std::nullopt;
  const auto bits = static_cast<unsigned>(connectivity);
  return (bits & (static_cast<unsigned>(NLM_CONNECTIVITY_IPV4_INTERNET) |
                  static_cast<unsigned>(NLM_CONNECTIVITY_IPV6_INTERNET))) != 0;
}

// The failed load is replaced by the offline page. WebView2 cannot show other content at the
// failed address, so the page comes as a document of its own (NavigateToString); its link leads
// back to the site.
bool show_offline_page(const std::shared_ptr<WindowState>& window) {
  WebView* view = open_web_view(window);
  const auto app = window ? window->app.lock() : nullptr;
  if (view == nullptr || !app) return false;
  const auto page = app->context.pages.get("/index.html");
  if (!page) return false;  // no offline page: the runtime's error page stays
  const auto html = to_utf16(*page);
  if (!html) return false;
  view->own_page.requested(*page);
  if (FAILED(view->core->NavigateToString(html->c_str()))) {
    view->own_page = OwnPageNavigation();
    return false;
  }
  return true;
}

}  // namespace

// The primitives hold the window plainly: the core that calls them is the window's own and goes
// with it. What runs later from the loop holds it weakly.
void connect_core(const std::shared_ptr<WindowState>& window) {
  WindowState* const state = window.get();
  core::Platform& primitives = window_core(window)->platform;
  primitives.network_online = [] { return internet_connected(); };
  primitives.load = [state](const std::string& address) {
    // Through the navigation hook like any load.
    if (WebView* view = open_web_view(state->self.lock())) (void)navigate_now(*view, address);
  };
  primitives.show_offline_page = [state](const std::string&) {
    return show_offline_page(state->self.lock());
  };
  primitives.reload = [state] {
    if (WebView* view = open_web_view(state->self.lock())) (void)view->core->Reload();
  };
  primitives.recreate_web_view = [state] {
    if (const auto self = state->self.lock()) recreate_web_view(self);
  };
  primitives.retry_web_view_creation = [state] {
    if (state->web_view && !state->web_view->closed) {
      create_controller(*state, state->web_view->environment);
    }
  };
  primitives.give_up = [state](const std::string& message, const std::string& report) {
    // Not inside the runtime's completion: from the loop.
    (void)post_to_loop([weak = state->self, message, report] {
      if (const auto alive = weak.lock()) give_up_web_view(alive, message, report);
    });
  };
  const auto app = state->app.lock();
  core::start_recovery(*state->core, start_address(*state),
                       app ? app->context.config.product_name : std::string());
}

void stop_core_timers(WindowState& window) {
  if (!window.core || !window.core->platform.stop_timer) return;
  for (const core::Timer timer : {core::Timer::recovery_retry, core::Timer::network_check,
                                  core::Timer::creation, core::Timer::hang_check}) {
    window.core->platform.stop_timer(timer);
  }
}

void navigation_ended(const std::shared_ptr<WindowState>& window, WebView& view, std::uint64_t id,
                      bool success, std::int32_t status) {
  if (success) updates_page_shown(window, view.own_page.is_own(id));
  if (success && view.own_page.is_own(id)) {
    core::offline_page_committed(*window->core);
  } else if (success) {
    core::page_loaded(*window->core);
  }
  if (auto failed = view.navigation.completed(id, success, status)) {
    // Loading inside the runtime's event is not supported: after it has returned.
    (void)post_to_loop([weak = std::weak_ptr<WindowState>(window), uri = std::move(*failed)] {
      const auto alive = weak.lock();
      if (open_web_view(alive) != nullptr) core::load_failed(*alive->core, uri);
    });
    return;
  }
  const HWND hwnd = window->hwnd.load();
  if (view.navigation.abort_unexplained() && hwnd != nullptr) {
    SetTimer(hwnd, abort_check_timer, abort_check_delay_ms, nullptr);
  }
}

void web_view_timer(WindowState& window, UINT_PTR timer) {
  const HWND hwnd = window.hwnd.load();
  if (hwnd == nullptr) return;
  if (timer != abort_check_timer) return;
  KillTimer(hwnd, abort_check_timer);
  // Neither a download nor a later success explained it: the core decides.
  const std::shared_ptr<WindowState> self = window.self.lock();
  WebView* view = open_web_view(self);
  if (view == nullptr) return;
  if (const auto uri = view->navigation.take_unexplained_abort()) {
    core::load_aborted(*self->core, *uri);
  }
}

}  // namespace shell::win32
