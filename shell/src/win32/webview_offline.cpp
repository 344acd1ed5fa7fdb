// The offline page: shown in place of a top-level load that the network failed, with a watch on
// the system's connectivity that loads the failed address again once the connection is back.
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

// How often the system's connectivity is looked at while a retry waits.
constexpr UINT network_check_interval_ms = 3000;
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

UINT timer_wait(std::chrono::milliseconds wait) {
  return static_cast<UINT>(std::max<std::chrono::milliseconds::rep>(
      USER_TIMER_MINIMUM, std::min<std::chrono::milliseconds::rep>(wait.count(), 0x7fffffff)));
}

void schedule_retry(WindowState& window, WebView& view, std::chrono::milliseconds wait) {
  const HWND hwnd = window.hwnd.load();
  if (hwnd == nullptr) return;
  SetTimer(hwnd, retry_timer, timer_wait(wait), nullptr);
  // What the system says now, so that its change back to online is known as one.
  if (const auto online = internet_connected()) {
    const RecoveryDecision now = view.recovery.network_state(*online);
    if (now.action == RecoveryAction::retry_later) {
      SetTimer(hwnd, retry_timer, timer_wait(now.delay), nullptr);
    }
  }
  SetTimer(hwnd, network_timer, network_check_interval_ms, nullptr);
}

void check_aborted_navigation(const std::shared_ptr<WindowState>& window, WebView& view) {
  // Neither a download nor a later success: a page already shown stays (a 204 answer, Esc,
  // window.stop()); with nothing shown yet the offline page comes. What the system says about
  // the network does not decide it.
  if (const auto uri = view.navigation.take_unexplained_abort()) {
    carry_out_recovery(window, view.recovery.load_aborted(view.page_shown), *uri);
  }
}

}  // namespace

// The failed load of `uri` is replaced by the offline page. WebView2 cannot show other content at
// the failed address, so the page comes as a document of its own (NavigateToString); its link
// leads back to the site.
void show_offline_page(const std::shared_ptr<WindowState>& window, const std::string& uri) {
  WebView* view = open_web_view(window);
  const auto app = window ? window->app.lock() : nullptr;
  if (view == nullptr || !app) return;
  const auto page = app->context.pages.get("/index.html");
  if (!page) return;  // no offline page: the runtime's error page stays
  const auto html = to_utf16(*page);
  if (!html) return;
  view->retry_address = uri;
  view->own_page.requested(*page);
  if (FAILED(view->core->NavigateToString(html->c_str()))) view->own_page = OwnPageNavigation();
}

void carry_out_recovery(const std::shared_ptr<WindowState>& window,
                        const RecoveryDecision& decision, const std::string& uri) {
  WebView* view = open_web_view(window);
  if (view == nullptr) return;
  switch (decision.action) {
    case RecoveryAction::none:
      return;
    case RecoveryAction::reload:
      (void)view->core->Reload();
      return;
    case RecoveryAction::show_offline:
      show_offline_page(window, uri);
      return schedule_retry(*window, *view, decision.delay);
    case RecoveryAction::retry_later:
      view->retry_address = uri;
      return schedule_retry(*window, *view, decision.delay);
    case RecoveryAction::recreate:
      return recreate_web_view(window, decision.offline);
    case RecoveryAction::retry_creation:
    case RecoveryAction::give_up:
      return;  // decided while the web view is being created (webview_environment.cpp)
  }
}

void navigation_ended(const std::shared_ptr<WindowState>& window, WebView& view, std::uint64_t id,
                      bool success, std::int32_t status) {
  const HWND hwnd = window->hwnd.load();
  if (success) updates_page_shown(window, view.own_page.is_own(id));
  if (success && view.own_page.is_own(id)) {
    view.recovery.offline_page_shown();
  } else if (success) {
    view.page_shown = true;
    view.recovery.page_loaded();
    if (hwnd != nullptr) {
      KillTimer(hwnd, retry_timer);
      KillTimer(hwnd, network_timer);
    }
  }
  if (auto failed = view.navigation.completed(id, success, status)) {
    // Loading inside the runtime's event is not supported: after it has returned.
    (void)post_to_loop([weak = std::weak_ptr<WindowState>(window), uri = std::move(*failed)] {
      const auto alive = weak.lock();
      if (WebView* current = open_web_view(alive)) {
        carry_out_recovery(alive, current->recovery.load_failed(), uri);
      }
    });
    return;
  }
  if (view.navigation.abort_unexplained() && hwnd != nullptr) {
    SetTimer(hwnd, abort_check_timer, abort_check_delay_ms, nullptr);
  }
}

void web_view_timer(WindowState& window, UINT_PTR timer) {
  if (timer == creation_timer) return web_view_creation_timer(window);
  if (timer != retry_timer && timer != abort_check_timer && timer != network_timer) return;
  const HWND hwnd = window.hwnd.load();
  const std::shared_ptr<WindowState> self = window.self.lock();
  WebView* view = open_web_view(self);
  if (view == nullptr) {
    if (hwnd != nullptr) KillTimer(hwnd, timer);
    return;
  }
  if (timer == abort_check_timer) {
    KillTimer(hwnd, abort_check_timer);
    return check_aborted_navigation(self, *view);
  }
  if (timer == network_timer) {
    const auto online = internet_connected();
    if (!online) return;
    const RecoveryDecision decision = view->recovery.network_state(*online);
    if (decision.action == RecoveryAction::retry_later) {
      SetTimer(hwnd, retry_timer, timer_wait(decision.delay), nullptr);
    }
    return;
  }
  KillTimer(hwnd, retry_timer);
  KillTimer(hwnd, network_timer);
  if (view->recovery.retry_due().action == RecoveryAction::reload) {
    // Through the navigation hook like any load.
    (void)navigate_now(*view,
                       view->retry_address.empty() ? start_address(window) : view->retry_address);
  }
}

}  // namespace shell::win32
