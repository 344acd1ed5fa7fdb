// The offline page: shown in place of a top-level load that the network failed, with a watch on
// the system's connectivity that loads the failed address again once the connection is back.
#include <netlistmgr.h>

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

// How often the system's connectivity is looked at while the offline page is shown.
constexpr UINT offline_check_interval_ms = 3000;
// How long an aborted navigation waits for what explains it: DownloadStarting, which the runtime
// raises after NavigationCompleted, or the same navigation's success.
constexpr UINT abort_check_delay_ms = 1000;

// Whether the system says it reaches the internet; nothing when it cannot say.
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

void check_aborted_navigation(const std::shared_ptr<WindowState>& window, WebView& view) {
  const auto uri = view.navigation.take_unexplained_abort();
  // Neither a download nor a later success: an abort is the network's only when the system
  // says it is offline; otherwise the runtime's own page stays.
  if (uri && internet_connected() == false) show_offline_page(window, *uri);
}

}  // namespace

// The failed load of `uri` is replaced by the offline page. WebView2 cannot show other content at
// the failed address, so the page comes as a document of its own (NavigateToString, at
// about:blank); its link leads back to the site, and the connectivity watch loads `uri` again.
void show_offline_page(const std::shared_ptr<WindowState>& window, const std::string& uri) {
  WebView* view = open_web_view(window);
  const auto app = window ? window->app.lock() : nullptr;
  if (view == nullptr || !app) return;
  const auto page = app->context.pages.get("/index.html");
  if (!page) return;  // no offline page: the runtime's error page stays
  const auto html = to_utf16(*page);
  if (!html) return;
  view->offline.showing(uri, internet_connected());
  if (FAILED(view->core->NavigateToString(html->c_str()))) {
    view->offline = OfflineWatch();
    return;
  }
  if (const HWND hwnd = window->hwnd.load()) {
    SetTimer(hwnd, offline_timer, offline_check_interval_ms, nullptr);
  }
}

void navigation_ended(const std::shared_ptr<WindowState>& window, WebView& view, std::uint64_t id,
                      bool success, std::int32_t status) {
  if (auto failed = view.navigation.completed(id, success, status)) {
    // Loading inside the runtime's event is not supported: after it has returned.
    (void)post_to_loop([weak = std::weak_ptr<WindowState>(window), uri = std::move(*failed)] {
      show_offline_page(weak.lock(), uri);
    });
    return;
  }
  if (view.navigation.abort_unexplained()) {
    if (const HWND hwnd = window->hwnd.load()) {
      SetTimer(hwnd, abort_check_timer, abort_check_delay_ms, nullptr);
    }
  }
}

void web_view_timer(WindowState& window, UINT_PTR timer) {
  if (timer != offline_timer && timer != abort_check_timer) return;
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
  const auto again = view->offline.connectivity(internet_connected());
  if (again || !view->offline.active()) KillTimer(hwnd, offline_timer);
  if (again) (void)navigate_now(*view, *again);
}

}  // namespace shell::win32
