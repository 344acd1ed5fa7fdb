// The WebView2 web view of a window: its environment and controller, created asynchronously with
// the completion handlers on the event-loop thread while the window already shows; its settings,
// page scripts and events. What an event means for the hooks is decided in webview_rules.cpp.
#include "backend.h"
// After backend.h, which brings windows.h.
#include <netlistmgr.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "WebView2.h"
#include "bridge_script.h"
#include "com.h"
#include "webview2_target_version.h"
#include "webview_rules.h"

namespace shell::win32 {

// The rules mirror the SDK's enumerations; they must agree value for value.
#define KW_SAME_VALUE(ours, sdk) static_assert(static_cast<int>(ours) == static_cast<int>(sdk))
// The event handlers below pass the SDK's status and state to the rules as plain 32-bit numbers,
// so a value that differed would be judged as some other error without any sign. These checks turn
// that into a build failure.
KW_SAME_VALUE(WebErrorStatus::unknown, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
KW_SAME_VALUE(WebErrorStatus::certificate_common_name_is_incorrect,
              COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT);
KW_SAME_VALUE(WebErrorStatus::certificate_expired,
              COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED);
KW_SAME_VALUE(WebErrorStatus::client_certificate_contains_errors,
              COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS);
KW_SAME_VALUE(WebErrorStatus::certificate_revoked,
              COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED);
KW_SAME_VALUE(WebErrorStatus::certificate_is_invalid,
              COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID);
KW_SAME_VALUE(WebErrorStatus::server_unreachable, COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE);
KW_SAME_VALUE(WebErrorStatus::timeout, COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT);
KW_SAME_VALUE(WebErrorStatus::error_http_invalid_server_response,
              COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE);
KW_SAME_VALUE(WebErrorStatus::connection_aborted, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
KW_SAME_VALUE(WebErrorStatus::connection_reset, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET);
KW_SAME_VALUE(WebErrorStatus::disconnected, COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED);
KW_SAME_VALUE(WebErrorStatus::cannot_connect, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
KW_SAME_VALUE(WebErrorStatus::host_name_not_resolved,
              COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED);
KW_SAME_VALUE(WebErrorStatus::operation_canceled, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
KW_SAME_VALUE(WebErrorStatus::redirect_failed, COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED);
KW_SAME_VALUE(WebErrorStatus::unexpected_error, COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR);
KW_SAME_VALUE(WebErrorStatus::valid_authentication_credentials_required,
              COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED);
KW_SAME_VALUE(WebErrorStatus::valid_proxy_authentication_required,
              COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED);
// download_state_changed passes the download state on as a number in the same way.
KW_SAME_VALUE(DownloadState::in_progress, COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS);
KW_SAME_VALUE(DownloadState::interrupted, COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
KW_SAME_VALUE(DownloadState::completed, COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
#undef KW_SAME_VALUE

namespace {

// The id is scoped to the window that owns the timer, so windows can share it. Calling SetTimer
// again with the same id restarts the running timer instead of adding a second one.
constexpr UINT_PTR offline_timer = 1;
// How often the system's connectivity is looked at while the offline page is shown.
constexpr UINT offline_check_interval_ms = 3000;

}  // namespace

// One download that the hook has let go on, until its end has been reported.
struct Download {
  // Held together with the token because removing the StateChanged handler needs both: the object
  // it was added to and the registration it got there.
  ComPtr<ICoreWebView2DownloadOperation> operation;
  EventRegistrationToken token{};
  DownloadWatch watch;
};

// A window's web view from the request for it until the window closes. It starts out empty; the
// completions fill in environment, then controller and core, and start sets ready. close_web_view
// sets closed and releases the COM objects but leaves this object in place, so a handler still
// running can go on reading it.
struct WebView {
  // Profile folder, newline, browser arguments, as attach_web_view builds it. A window opened by a
  // page copies the key of its opener.
  std::string environment_key;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> core;
  std::vector<std::function<void()>> registrations;  // each removes one event handler
  // Page scripts whose registration has not completed yet. A plain counter is enough because the
  // completions arrive on the event-loop thread.
  std::size_t scripts_pending = 0;
  bool ready = false;   // the page scripts are in place and the first load has started
  bool closed = false;  // the window is gone; late completions find nothing to do
  std::optional<std::string> pending_navigation;  // asked for before the web view was ready
  // A page's NewWindowRequested that this window answers: its web view becomes the NewWindow.
  ComPtr<ICoreWebView2NewWindowRequestedEventArgs> new_window_request;
  // Set and reset together with new_window_request. While it is held the page's request stays
  // open, so each way out of creation has to complete it: start, fail_web_view or close_web_view.
  ComPtr<ICoreWebView2Deferral> new_window_deferral;
  NavigationTracker navigation;
  OfflineWatch offline;
  // Keyed by a serial from next_download. The event handlers hold the serial, not a reference, and
  // so find nothing once the entry is gone.
  std::map<std::uint64_t, Download> downloads;
  std::uint64_t next_download = 1;
};

// One environment per user data folder and browser arguments, shared by the windows that agree
// on both (the runtime refuses a second environment with other options on the same folder).
struct EnvironmentSlot {
  // Null while the creation is still under way; a slot that exists without an environment means
  // that some window has already asked for it.
  ComPtr<ICoreWebView2Environment> environment;
  std::vector<std::weak_ptr<WindowState>> waiting;  // windows whose controller waits for it
};
// Owned by the application state. The environment's completion handler holds it weakly, so a
// completion that arrives after the application is gone does nothing.
struct WebViewHost {
  std::map<std::string, EnvironmentSlot> environments;
};

// Creates the controller for `window` in `environment`; the rest follows in its completion.
void create_controller(WindowState& window, const ComPtr<ICoreWebView2Environment>& environment);

namespace {

// ICoreWebView2EnvironmentOptions, which the runtime reads while it creates the environment.
KW_COM_CLASS_BEGIN
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
 public:
  // The reference count starts at 1 and belongs to whoever calls new, which is why attach_web_view
  // adopts the pointer instead of retaining it.
  explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}
  EnvironmentOptions(const EnvironmentOptions&) = delete;
  EnvironmentOptions& operator=(const EnvironmentOptions&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // The class has one interface base, so the same pointer serves as IUnknown and as the options
    // interface. A successful query hands out a reference, hence the AddRef.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;  // the later option interfaces keep their defaults
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    // The decremented value is kept in a local because the member no longer exists after the
    // delete.
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return copy_in(value, arguments_);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return copy_out(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    return copy_in(value, language_);
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return copy_in(value, target_version_);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  ~EnvironmentOptions() = default;  // only Release deletes

  // A copy the caller frees with CoTaskMemFree; null for an unset value.
  static HRESULT copy_out(const std::wstring& text, LPWSTR* value) {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    if (text.empty()) return S_OK;
    // One extra character for the terminator: "en" takes (2 + 1) * 2 = 6 bytes with the two-byte
    // wchar_t of Windows.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, text.c_str(), bytes);
    *value = copy;
    return S_OK;
  }
  static HRESULT copy_in(LPCWSTR value, std::wstring& text) {
    // Assigning a string can throw when memory runs out, and a C++ exception must not cross a COM
    // method, so it leaves as an HRESULT.
    try {
      text = value == nullptr ? std::wstring() : std::wstring(value);
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  std::wstring arguments_;
  std::wstring language_;  // empty: the system's language
  // Taken from the SDK's version header, so that the options name the runtime version this SDK was
  // made for. The runtime reads it through the getter when it creates the environment.
  std::wstring target_version_ = CORE_WEBVIEW_TARGET_PRODUCT_VERSION;
  BOOL single_sign_on_ = FALSE;
  std::atomic<ULONG> references_{1};
};
KW_COM_CLASS_END

std::optional<std::string> text_of(const TaskString& text) { return to_utf8(text.view()); }

// Adds an event handler and remembers how to remove it again.
template <typename Source, typename HandlerInterface>
HRESULT subscribe(WebView& view, const ComPtr<Source>& source,
                  HRESULT (Source::*add)(HandlerInterface*, EventRegistrationToken*),
                  HRESULT (Source::*remove)(EventRegistrationToken),
                  const ComPtr<HandlerInterface>& handler) {
  EventRegistrationToken token{};
  const HRESULT result = (source.get()->*add)(handler.get(), &token);
  if (SUCCEEDED(result)) {
    // The closure holds its own reference to the source, so the object outlives the registration.
    // close_web_view runs these closures and then clears the list, which drops those references.
    view.registrations.push_back([source, remove, token] { (void)(source.get()->*remove)(token); });
  }
  return result;
}

// Answers a page's new-window request that this window was to take, when it no longer can.
void refuse_new_window_request(WebView& view) {
  // Handled has to be set before the deferral completes, because completing gives the request back
  // to the runtime, which would otherwise open a window of its own. Resetting both pointers makes
  // a second call harmless, as when fail_web_view is followed by close_web_view.
  if (view.new_window_request) (void)view.new_window_request->put_Handled(TRUE);
  if (view.new_window_deferral) (void)view.new_window_deferral->Complete();
  view.new_window_request.reset();
  view.new_window_deferral.reset();
}

// The web view of `window` cannot be created. For a window of the setup step that is the setup
// step's failure, which ends the application; any other window just closes.
void fail_web_view(WindowState& window, const std::string& why) {
  // The page that asked for this window gets its answer before the window goes, on the setup path
  // as well, where the window is not destroyed here.
  if (window.web_view) refuse_new_window_request(*window.web_view);
  const auto app = window.app.lock();
  if (window.created_by_setup && app) {
    const std::string report = "the setup step failed: the web view of the window \"" +
                               window.label + "\" could not be created: " + why;
    std::fprintf(stderr, "thread 'main' failed: %s\n", report.c_str());
    // The first failure is kept: if several setup windows fail, or a callback has failed before,
    // the later report is printed but does not replace the stored one.
    if (!app->callback_failure)
      app->callback_failure = std::make_exception_ptr(FatalFailure{report});
    PostQuitMessage(101);
    return;
  }
  // DestroyWindow runs the window procedure before it returns, so the window's state may be torn
  // down by now. The callers in this code do nothing further with that window after a failure.
  if (const HWND hwnd = window.hwnd.load()) DestroyWindow(hwnd);
}

// The common guard of the event handlers: null when the window is gone, has no web view, has
// closed it or has no core yet. The pointer does not own anything; it stays valid because the
// caller holds `window` for as long as it uses the result.
WebView* open_web_view(const std::shared_ptr<WindowState>& window) {
  if (!window || !window->web_view || window->web_view->closed || !window->web_view->core) {
    return nullptr;
  }
  return window->web_view.get();
}

// Whether the system says it reaches the internet; nothing when it cannot say.
std::optional<bool> internet_connected() {
  ComPtr<INetworkListManager> manager;
  // The network list manager is a COM object and needs COM initialised on the calling thread. A
  // failure means "unknown", which the offline watch receives as an empty optional and not as
  // "disconnected".
  if (FAILED(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL,
                              IID_INetworkListManager, reinterpret_cast<void**>(manager.put())))) {
    return std::nullopt;
  }
  NLM_CONNECTIVITY connectivity = NLM_CONNECTIVITY_DISCONNECTED;
  if (FAILED(manager->GetConnectivity(&connectivity))) return std::nullopt;
  // The answer is a set of flags, one group for each IP version. Internet access over either
  // version is enough; a machine with just the IPv4 local-network flag set counts as not
  // connected.
  const auto bits = static_cast<unsigned>(connectivity);
  return (bits & (static_cast<unsigned>(NLM_CONNECTIVITY_IPV4_INTERNET) |
                  static_cast<unsigned>(NLM_CONNECTIVITY_IPV6_INTERNET))) != 0;
}

// Needs a core, which the callers have checked. Success means that the navigation was accepted,
// not that the page loaded: the address still passes through navigation_starting, where the hook
// can refuse it.
HRESULT navigate_now(WebView& view, std::string_view uri) {
  const auto wide = to_utf16(uri);
  if (!wide) return E_INVALIDARG;
  return view.core->Navigate(wide->c_str());
}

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
  // The watch is told before the load, because NavigateToString is itself a navigation and comes
  // back through navigation_starting, which consults this same watch.
  view->offline.showing(uri, internet_connected());
  if (FAILED(view->core->NavigateToString(html->c_str()))) {
    // The page was not shown, so the watch goes back to its initial state and no timer is started
    // for it.
    view->offline = OfflineWatch();
    return;
  }
  if (const HWND hwnd = window->hwnd.load()) {
    SetTimer(hwnd, offline_timer, offline_check_interval_ms, nullptr);
  }
}

void report_download_end(const std::shared_ptr<WindowState>& window, DownloadFinished end) {
  const DownloadHook& hook = window->description.on_download;
  if (!hook) return;
  DownloadEvent event = std::move(end);
  // The callers are handlers that the WebView2 runtime calls through COM, and an exception must
  // not unwind through its frames. The download is over in any case, so a failing hook has nothing
  // left to change.
  try {
    (void)hook(Window(window), event);  // the answer to a finished event changes nothing
  } catch (...) {
  }
}

// ---- Event handlers ---------------------------------------------------------------------------

HRESULT navigation_starting(const std::weak_ptr<WindowState>& weak,
                            ICoreWebView2NavigationStartingEventArgs* args) {
  EventScope scope;
  // Handlers hold the window weakly, and the lock keeps its state alive until this one returns,
  // even if the hook closes the window in the middle of it.
  const auto window = weak.lock();
  WebView* view = open_web_view(window);
  if (view == nullptr) return S_OK;
  TaskString uri;
  UINT64 id = 0;
  (void)args->get_Uri(uri.put());
  (void)args->get_NavigationId(&id);
  const auto text = text_of(uri);
  // The watch hears of each top-level navigation. If it is not active afterwards, the timer has no
  // reason to run and is stopped; otherwise polling goes on.
  view->offline.navigation_started();
  if (!view->offline.active()) {
    if (const HWND hwnd = window->hwnd.load()) KillTimer(hwnd, offline_timer);
  }
  // Recorded before the hook is asked, so that the tracker already knows the id when the
  // navigation is cancelled or completed. An address that cannot be converted is recorded as empty
  // and then refused without asking the hook.
  view->navigation.started(id, text.value_or(std::string()));
  // A first request and each redirect step alike; frames raise FrameNavigationStarting instead,
  // which is not subscribed.
  if (!text || !allow_navigation(window->description.on_navigation, *text)) {
    (void)args->put_Cancel(TRUE);
    // navigation_completed later asks the same tracker about the same id, so the tracker has to
    // know that this load was stopped by the shell.
    view->navigation.cancelled(id);
  }
  return S_OK;
}

HRESULT navigation_completed(const std::weak_ptr<WindowState>& weak,
                             ICoreWebView2NavigationCompletedEventArgs* args) {
  EventScope scope;
  const auto window = weak.lock();
  WebView* view = open_web_view(window);
  if (view == nullptr) return S_OK;
  BOOL success = FALSE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  UINT64 id = 0;
  (void)args->get_IsSuccess(&success);
  (void)args->get_WebErrorStatus(&status);
  (void)args->get_NavigationId(&id);
  // The tracker returns an address just when this failure calls for the offline page. That page is
  // a new navigation, so it is posted to the loop and starts after this event has returned; by
  // then the window may be gone, which show_offline_page checks for.
  if (auto failed =
          view->navigation.completed(id, success != FALSE, static_cast<std::int32_t>(status))) {
    (void)post_to_loop([weak, uri = std::move(*failed)] { show_offline_page(weak.lock(), uri); });
  }
  return S_OK;
}

// Runs the new-window hook on the event loop, after the runtime's event has returned; the
// deferral keeps the page's request open until the answer is given here.
void answer_new_window(const std::weak_ptr<WindowState>& weak,
                       const ComPtr<ICoreWebView2NewWindowRequestedEventArgs>& request,
                       const ComPtr<ICoreWebView2Deferral>& deferral, const std::string& uri,
                       const WindowFeatures& features) {
  // Answers the request and releases the page. With handled true nothing opens; with false the
  // runtime goes on to open its default window. Each path must either call this once or hand the
  // deferral to a new window, or the page's request stays open.
  const auto finish = [&](bool handled) {
    if (handled) (void)request->put_Handled(TRUE);
    (void)deferral->Complete();
  };
  const auto window = weak.lock();
  // The opener may have closed between the event and this call; its request is then refused.
  if (open_web_view(window) == nullptr) return finish(true);
  NewWindowPlan plan;
  {
    EventScope scope;  // a navigate request of the hook waits until the request is answered
    plan = plan_new_window(window->description.on_new_window, uri, features);
  }
  switch (plan.action) {
    case NewWindowAction::deny:
      return finish(true);
    case NewWindowAction::allow:
      return finish(false);
    case NewWindowAction::create:
      break;
  }
  const auto app = window->app.lock();
  if (!app) return finish(true);
  // The create action comes with a window description. It is copied here and later moved into
  // open_window.
  WindowDescription description = *plan.window;
  {
    // An empty label or one already in use refuses the request before any window is made. The lock
    // covers this lookup alone and is released before open_window runs.
    std::lock_guard lock(app->windows_mutex);
    if (description.label.empty() || app->windows.contains(description.label)) return finish(true);
  }
  // The new window's web view comes from the opener's environment, as the runtime requires, and
  // takes the request over: it sets the NewWindow once its page scripts are in place.
  auto taken = std::make_shared<bool>(false);
  // Copied out of the opener's web view, because close_web_view resets the environment there. The
  // posted closure below carries its own reference, so the new window can still be built if the
  // opener closes first.
  const ComPtr<ICoreWebView2Environment> environment = window->web_view->environment;
  const std::string key = window->web_view->environment_key;
  auto opened = open_window(AppHandle(app), std::move(description),
                            [&, taken](WindowState& created) -> std::expected<void, Error> {
                              // Runs inside open_window, so capturing the locals by reference
                              // holds here. The closure posted from it runs later and for that
                              // reason copies what it needs. From here on the new window's web
                              // view owes the page its answer.
                              created.web_view = std::make_shared<WebView>();
                              created.web_view->environment_key = key;
                              created.web_view->new_window_request = request;
                              created.web_view->new_window_deferral = deferral;
                              *taken = true;
                              (void)post_to_loop([weak_created = created.self, environment] {
                                if (auto alive = weak_created.lock())
                                  create_controller(*alive, environment);
                              });
                              return {};
                            });
  // If open_window failed before the callback ran, nobody else holds the request and it is refused
  // here. If it failed afterwards, the new web view already has the deferral, and completing it
  // here as well would answer the request twice.
  if (!opened && !*taken) finish(true);
}

HRESULT new_window_requested(const std::weak_ptr<WindowState>& weak,
                             ICoreWebView2NewWindowRequestedEventArgs* args) {
  EventScope scope;
  const auto window = weak.lock();
  if (open_web_view(window) == nullptr) {
    (void)args->put_Handled(TRUE);
    return S_OK;
  }
  TaskString uri;
  (void)args->get_Uri(uri.put());
  const auto text = text_of(uri);
  // The address has to convert to UTF-8 and, after requested_window_uri, parse as a URL.
  if (!text || !Url::parse(requested_window_uri(*text))) {
    (void)args->put_Handled(TRUE);  // refused without asking the hook: nothing opens
    return S_OK;
  }
  // Each getter that fails leaves the default of its field, so a runtime that reports just some of
  // the features still gives a usable set. The shared flag is read after a successful call and not
  // otherwise.
  RawWindowFeatures raw;
  ComPtr<ICoreWebView2WindowFeatures> features;
  if (SUCCEEDED(args->get_WindowFeatures(features.put())) && features) {
    BOOL flag = FALSE;
    if (SUCCEEDED(features->get_HasPosition(&flag))) raw.has_position = flag != FALSE;
    if (SUCCEEDED(features->get_HasSize(&flag))) raw.has_size = flag != FALSE;
    (void)features->get_Left(&raw.left);
    (void)features->get_Top(&raw.top);
    (void)features->get_Width(&raw.width);
    (void)features->get_Height(&raw.height);
    if (SUCCEEDED(features->get_ShouldDisplayMenuBar(&flag))) raw.menu_bar = flag != FALSE;
    if (SUCCEEDED(features->get_ShouldDisplayStatus(&flag))) raw.status = flag != FALSE;
    if (SUCCEEDED(features->get_ShouldDisplayToolbar(&flag))) raw.toolbar = flag != FALSE;
    if (SUCCEEDED(features->get_ShouldDisplayScrollBars(&flag))) raw.scroll_bars = flag != FALSE;
  }
  ComPtr<ICoreWebView2Deferral> deferral;
  // Without a deferral the request is decided as soon as this handler returns, too early for the
  // posted hook, so it is refused on the spot.
  if (FAILED(args->GetDeferral(deferral.put())) || !deferral) {
    (void)args->put_Handled(TRUE);
    return S_OK;
  }
  // The runtime lends args for the length of the call. The extra reference keeps the request
  // usable until answer_new_window or the new window has answered it.
  auto request = ComPtr<ICoreWebView2NewWindowRequestedEventArgs>::retain(args);
  const bool posted =
      post_to_loop([weak, request, deferral, uri = *text, requested = window_features(raw)] {
        answer_new_window(weak, request, deferral, uri, requested);
      });
  // The loop did not take the work, so answer_new_window will not run; the request is refused and
  // completed here to release the page.
  if (!posted) {
    (void)args->put_Handled(TRUE);
    (void)deferral->Complete();
  }
  return S_OK;
}

HRESULT web_message_received(const std::weak_ptr<WindowState>& weak,
                             ICoreWebView2WebMessageReceivedEventArgs* args) {
  EventScope scope;
  const auto window = weak.lock();
  WebView* view = open_web_view(window);
  const auto app = window ? window->app.lock() : nullptr;
  if (view == nullptr || !app) return S_OK;
  // The source address is reported by the runtime with the event and not taken from the message
  // text. bridge_reply gets it together with the window's label and the permissions.
  TaskString source;
  TaskString message;
  (void)args->get_Source(source.put());
  std::optional<std::string> text;
  // Fails for a message that is not a string, for example a posted object. The bridge is then
  // called with no text and still produces a reply.
  if (SUCCEEDED(args->TryGetWebMessageAsString(message.put()))) text = text_of(message);
  const std::string reply =
      bridge_reply(text ? std::optional<std::string_view>(*text) : std::nullopt,
                   text_of(source).value_or(std::string()), window->label, app->context.permissions,
                   app->facilities);
  if (const auto wide = to_utf16(reply)) (void)view->core->PostWebMessageAsJson(wide->c_str());
  return S_OK;
}

HRESULT web_resource_requested(const std::weak_ptr<WindowState>& weak,
                               ICoreWebView2WebResourceRequestedEventArgs* args) {
  EventScope scope;
  const auto window = weak.lock();
  WebView* view = open_web_view(window);
  const auto app = window ? window->app.lock() : nullptr;
  // Leaving without a response is not an error to the runtime: the request goes on as if this
  // handler had not been there. The environment is needed further down because it makes the
  // response object.
  if (view == nullptr || !app || !view->environment) return S_OK;
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  TaskString uri;
  (void)request->get_Uri(uri.put());
  const LocalReply reply = local_reply(app->context.pages, text_of(uri).value_or(std::string()));
  // The stream's length is a 32-bit UINT. A larger body would be cut by the cast below, so the
  // request is left without a local response.
  if (reply.body.size() > UINT_MAX) return S_OK;
  // SHCreateMemStream copies the bytes.
  auto stream = ComPtr<IStream>::adopt(SHCreateMemStream(
      reply.body.empty() ? nullptr : reinterpret_cast<const BYTE*>(reply.body.data()),
      static_cast<UINT>(reply.body.size())));
  // The response takes its reason and headers as UTF-16. The body is passed on as bytes and is not
  // converted.
  const auto reason = to_utf16(reply.reason);
  const auto headers = to_utf16(reply.headers);
  if (!stream || !reason || !headers) return S_OK;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(view->environment->CreateWebResourceResponse(
          stream.get(), reply.status, reason->c_str(), headers->c_str(), response.put()))) {
    (void)args->put_Response(response.get());
  }
  return S_OK;
}

HRESULT download_state_changed(const std::weak_ptr<WindowState>& weak, std::uint64_t serial,
                               ICoreWebView2DownloadOperation* operation) {
  EventScope scope;
  const auto window = weak.lock();
  if (!window || !window->web_view) return S_OK;
  auto& downloads = window->web_view->downloads;
  const auto found = downloads.find(serial);
  // The entry may already have been removed, by the posted clean-up or by close_web_view; a late
  // event for it is ignored.
  if (found == downloads.end()) return S_OK;
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  TaskString path;
  (void)operation->get_State(&state);
  (void)operation->get_ResultFilePath(path.put());
  // The watch turns a state change into an end to report, or into nothing while there is none.
  // `found` is not used after this, because the hook called below may close the window and so
  // clear the map.
  auto end = found->second.watch.state_changed(static_cast<std::int32_t>(state),
                                               std::filesystem::path(std::wstring(path.view())));
  if (!end) return S_OK;
  // The registration goes once this handler has returned.
  (void)post_to_loop([weak, serial] {
    const auto alive = weak.lock();
    if (!alive || !alive->web_view) return;
    // Looked up again by serial, since the window may have closed between posting and running.
    auto& list = alive->web_view->downloads;
    if (auto done = list.find(serial); done != list.end()) {
      (void)done->second.operation->remove_StateChanged(done->second.token);
      list.erase(done);
    }
  });
  // The end was moved out of the watch's result and `window` is held by the lock above, so the
  // report does not depend on the map entry still being there.
  report_download_end(window, std::move(*end));
  return S_OK;
}

HRESULT download_starting(const std::weak_ptr<WindowState>& weak,
                          ICoreWebView2DownloadStartingEventArgs* args) {
  EventScope scope;
  const auto window = weak.lock();
  WebView* view = open_web_view(window);
  if (view == nullptr) return S_OK;
  // A download often begins as a navigation that then never shows a page. The tracker has to know
  // about it before navigation_completed asks how that navigation ended.
  view->navigation.download_started();
  ComPtr<ICoreWebView2DownloadOperation> operation;
  (void)args->get_DownloadOperation(operation.put());
  TaskString uri;
  TaskString proposed;
  if (operation) (void)operation->get_Uri(uri.put());
  (void)args->get_ResultFilePath(proposed.put());
  const std::string url = text_of(uri).value_or(std::string());
  // Stays local until the StateChanged handler is in place. Just then does it move into the map,
  // so each entry there has a registration to remove.
  DownloadWatch watch(url);
  // The hook is asked during the event itself and not through the loop, because the target path
  // and the cancel flag have to be set on args before this handler returns.
  const auto answer = answer_download_start(window->description.on_download, Window(window), url,
                                            std::filesystem::path(std::wstring(proposed.view())));
  bool cancel = answer.cancel;
  if (!cancel && answer.result_file_path &&
      FAILED(args->put_ResultFilePath(answer.result_file_path->c_str()))) {
    cancel = true;  // never save where the hook did not choose
  }
  if (cancel) {
    (void)args->put_Cancel(TRUE);
    // A cancelled download gets no StateChanged handler, so its end has to be reported from here.
    if (auto end = watch.refused()) report_download_end(window, std::move(*end));
    return S_OK;
  }
  // The runtime's own download flyout stays: it is the user's only sign that a file arrived and
  // where, and its "show in folder" needs nothing of ours.
  if (!operation) return S_OK;
  // Serials count up from 1 and are not used again: if download 1 has ended and been erased, the
  // next one is 2, and a late event for 1 cannot reach it.
  const std::uint64_t serial = view->next_download++;
  auto handler = make_handler<ICoreWebView2StateChangedEventHandler>(
      IID_ICoreWebView2StateChangedEventHandler,
      [weak, serial](ICoreWebView2DownloadOperation* sender, IUnknown*) {
        return download_state_changed(weak, serial, sender);
      });
  EventRegistrationToken token{};
  if (SUCCEEDED(operation->add_StateChanged(handler.get(), &token))) {
    view->downloads.emplace(serial, Download{operation, token, std::move(watch)});
  }
  return S_OK;
}

// The window is destroyed from the loop and not from here, so that the web view's own event has
// returned by the time the window takes the web view down.
HRESULT window_close_requested(const std::weak_ptr<WindowState>& weak) {
  // A page's window.close(), for a window that a page opened.
  (void)post_to_loop([weak] {
    const auto window = weak.lock();
    // The closable setting holds for the page's own wish to close as well.
    if (!window || !window->description.closable) return;
    if (const HWND hwnd = window->hwnd.load()) DestroyWindow(hwnd);
  });
  return S_OK;
}

// ---- Creation ---------------------------------------------------------------------------------

// The scripts are in place: the web view answers its page's request or loads its first address.
void start(WindowState& window) {
  WebView& view = *window.web_view;
  // From now on navigate_web_view loads at once instead of storing the address, and script
  // completions that still arrive are ignored.
  view.ready = true;
  if (view.new_window_request) {
    // Must come before Complete, which makes the runtime act on the request. The runtime then
    // loads the page's address into this web view itself, so no navigation is started here. If it
    // refuses the web view, Handled keeps it from opening a default window instead.
    if (FAILED(view.new_window_request->put_NewWindow(view.core.get()))) {
      (void)view.new_window_request->put_Handled(TRUE);
    }
    (void)view.new_window_deferral->Complete();
    view.new_window_request.reset();
    view.new_window_deferral.reset();
  } else {
    std::string address;
    // An address asked for while the web view was being built wins over the one in the window's
    // description. Without it, an external URL is used as it stands and an application path
    // becomes a local address.
    if (view.pending_navigation) {
      address = std::move(*view.pending_navigation);
    } else if (const auto* external = std::get_if<ExternalUrl>(&window.description.url)) {
      address = std::string(external->url.href());
    } else {
      address = local_address(std::get<AppUrl>(window.description.url).path);
    }
    view.pending_navigation.reset();
    // The first load passes the navigation hook like any other.
    (void)navigate_now(view, address);
  }
  const HWND hwnd = window.hwnd.load();
  // The window may have been activated before there was a controller, when web_view_focused had
  // nothing to pass the focus to. That is made up for here, but not for a window in the
  // background, which must not take the focus.
  if (hwnd != nullptr && GetForegroundWindow() == hwnd) {
    (void)view.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

// Called before the first load, so that the first page already runs with these settings. Each one
// is best effort: an interface that an older runtime lacks leaves that setting at its default.
void apply_settings(const WindowDescription& description, WebView& view) {
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view.core->get_Settings(settings.put())) && settings) {
    (void)settings->put_IsWebMessageEnabled(TRUE);  // the command bridge
    (void)settings->put_AreHostObjectsAllowed(FALSE);
    (void)settings->put_AreDevToolsEnabled(description.devtools ? TRUE : FALSE);
    // The page guard script decides where the menu is shown.
    (void)settings->put_AreDefaultContextMenusEnabled(TRUE);
    (void)settings->put_IsZoomControlEnabled(description.zoomHotkeysEnabled ? TRUE : FALSE);
    // The user agent belongs to a later settings interface and so needs a query of its own. If the
    // interface is missing or the text is not valid UTF-8, the runtime's user agent stays.
    if (description.userAgent) {
      auto settings2 = settings.query<ICoreWebView2Settings2>(IID_ICoreWebView2Settings2);
      const auto agent = to_utf16(*description.userAgent);
      if (settings2 && agent) (void)settings2->put_UserAgent(agent->c_str());
    }
  }
  if (description.backgroundColor) {
    if (auto controller2 =
            view.controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      // The SDK's structure starts with alpha: an opaque red with r 255, g 0, b 0, a 255 is passed
      // as {255, 255, 0, 0}.
      const Color color = web_view_background(*description.backgroundColor);
      (void)controller2->put_DefaultBackgroundColor(
          COREWEBVIEW2_COLOR{color.a, color.r, color.g, color.b});
    }
  }
  if (auto controller4 =
          view.controller.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
    (void)controller4->put_AllowExternalDrop(description.dragDropEnabled ? TRUE : FALSE);
  }
}

HRESULT subscribe_events(const std::shared_ptr<WindowState>& window, WebView& view) {
  // The handlers must not own the window. The window owns the web view, the web view the core, and
  // the core its handlers, so a shared pointer here would close a cycle and keep all of them
  // alive.
  const std::weak_ptr<WindowState> weak = window;
  const ComPtr<ICoreWebView2>& core = view.core;
  HRESULT result = subscribe(
      view, core, &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return navigation_starting(weak, args);
          }));
  // Handlers added before a failure need no clean-up here; they are in view.registrations, which
  // close_web_view works through. The subscriptions whose result is dropped cost a feature when
  // they fail, not the web view.
  if (FAILED(result)) return result;  // without it nothing may load
  (void)subscribe(view, core, &ICoreWebView2::add_NavigationCompleted,
                  &ICoreWebView2::remove_NavigationCompleted,
                  make_handler<ICoreWebView2NavigationCompletedEventHandler>(
                      IID_ICoreWebView2NavigationCompletedEventHandler,
                      [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                        return navigation_completed(weak, args);
                      }));
  result = subscribe(view, core, &ICoreWebView2::add_NewWindowRequested,
                     &ICoreWebView2::remove_NewWindowRequested,
                     make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                         IID_ICoreWebView2NewWindowRequestedEventHandler,
                         [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                           return new_window_requested(weak, args);
                         }));
  if (FAILED(result)) return result;  // else windows would open unasked
  (void)subscribe(view, core, &ICoreWebView2::add_WebMessageReceived,
                  &ICoreWebView2::remove_WebMessageReceived,
                  make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
                      IID_ICoreWebView2WebMessageReceivedEventHandler,
                      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                        return web_message_received(weak, args);
                      }));
  (void)subscribe(view, core, &ICoreWebView2::add_WindowCloseRequested,
                  &ICoreWebView2::remove_WindowCloseRequested,
                  make_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
                      IID_ICoreWebView2WindowCloseRequestedEventHandler,
                      [weak](ICoreWebView2*, IUnknown*) { return window_close_requested(weak); }));
  if (const auto filter = to_utf16(local_origin_filter)) {
    // The runtime raises WebResourceRequested just for addresses that match a filter, so without
    // this one the handler would not be called. Requests outside the local origin do not pass
    // through the shell.
    if (SUCCEEDED(core->AddWebResourceRequestedFilter(filter->c_str(),
                                                      COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL))) {
      (void)subscribe(view, core, &ICoreWebView2::add_WebResourceRequested,
                      &ICoreWebView2::remove_WebResourceRequested,
                      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                          IID_ICoreWebView2WebResourceRequestedEventHandler,
                          [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                            return web_resource_requested(weak, args);
                          }));
    }
  }
  // Older runtimes than ICoreWebView2_4 download with their defaults only.
  if (auto core4 = core.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
    (void)subscribe(view, core4, &ICoreWebView2_4::add_DownloadStarting,
                    &ICoreWebView2_4::remove_DownloadStarting,
                    make_handler<ICoreWebView2DownloadStartingEventHandler>(
                        IID_ICoreWebView2DownloadStartingEventHandler,
                        [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                          return download_starting(weak, args);
                        }));
  }
  return S_OK;
}

// The page scripts, in the order they run: the shell's bridge, the facilities' scripts, then
// the window's own, each passed unchanged.
std::vector<std::string> page_scripts(const AppState& app, const WindowDescription& description) {
  // The result has at least this one element, and that matters: start is called from the
  // completion of the last script, so an empty list would leave the window without a first load.
  // Two facilities with one script each and one script of the window's own give four.
  std::vector<std::string> scripts{std::string(bridge_page_script)};
  for (const Facility& facility : app.facilities) {
    for (const InitialisationScript& script : facility.page_scripts)
      scripts.push_back(script.source);
  }
  // WebView2 has no main-frame-only form of AddScriptToExecuteOnDocumentCreated: a script meant
  // for the main frame runs in frames too.
  for (const InitialisationScript& script : description.initialisation_scripts) {
    scripts.push_back(script.source);
  }
  return scripts;
}

// Second stage of creation, once the controller exists. The order counts: settings and event
// handlers come before the page scripts, and the first load comes last, from the completion of the
// last script. No page can therefore run without the navigation hook or with other settings.
void controller_created(const std::shared_ptr<WindowState>& window,
                        const ComPtr<ICoreWebView2Controller>& controller) {
  WebView& view = *window->web_view;
  const auto app = window->app.lock();
  // Stored before the checks, so that close_web_view finds the controller and closes it even if
  // one of the steps below fails.
  view.controller = controller;
  if (!app || FAILED(controller->get_CoreWebView2(view.core.put())) || !view.core) {
    view.core.reset();
    return fail_web_view(*window, "the controller has no web view");
  }
  const HWND hwnd = window->hwnd.load();
  // Sizes and visibility changes before this point found no controller in web_view_resized, so the
  // current state of the window is read here. A minimised window starts with a hidden web view.
  RECT client{};
  GetClientRect(hwnd, &client);
  (void)controller->put_Bounds(client);
  (void)controller->put_IsVisible(IsIconic(hwnd) ? FALSE : TRUE);
  apply_settings(window->description, view);
  if (const HRESULT result = subscribe_events(window, view); FAILED(result)) {
    return fail_web_view(*window, "cannot follow its events: " + describe_hresult(result));
  }
  const std::vector<std::string> scripts = page_scripts(*app, window->description);
  // Set to the full count before the first script is added, so that no completion can bring it to
  // zero early. With three scripts it goes 3, 2, 1, 0.
  view.scripts_pending = scripts.size();
  const std::weak_ptr<WindowState> weak = window;
  for (const std::string& script : scripts) {
    const auto wide = to_utf16(script);
    if (!wide) return fail_web_view(*window, "a page script is not valid UTF-8");
    // The first load waits until every script is in place, so that none misses a document.
    auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [weak](HRESULT result, LPCWSTR) -> HRESULT {
          const auto alive = weak.lock();
          // Completions can arrive after the window has closed or after the web view has started.
          // Neither may count down any further or call start a second time.
          if (open_web_view(alive) == nullptr || alive->web_view->ready) return S_OK;
          if (FAILED(result)) {
            fail_web_view(*alive, "a page script was refused: " + describe_hresult(result));
            return S_OK;
          }
          if (--alive->web_view->scripts_pending == 0) start(*alive);
          return S_OK;
        });
    // Adding a script can fail twice over: at once, with this result, or later, in the completion
    // above. Both end in fail_web_view.
    if (const HRESULT result =
            view.core->AddScriptToExecuteOnDocumentCreated(wide->c_str(), added.get());
        FAILED(result)) {
      return fail_web_view(*window, "a page script was refused: " + describe_hresult(result));
    }
  }
}

}  // namespace

void create_controller(WindowState& window, const ComPtr<ICoreWebView2Environment>& environment) {
  const HWND hwnd = window.hwnd.load();
  // Often called from a posted closure or a completion, so the window may have closed since it was
  // asked for. There is then nothing left to build or to report.
  if (hwnd == nullptr || !window.web_view || window.web_view->closed) return;
  if (!environment) return fail_web_view(window, "no WebView2 environment");
  // Kept for later use: web_resource_requested makes its responses from it, and a window that a
  // page of this one opens is created in it.
  window.web_view->environment = environment;
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [weak = window.self](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        const auto alive = weak.lock();
        // open_web_view cannot be used for this check, because it demands a core and that does not
        // exist before controller_created. A controller that arrives too late has no owner and is
        // closed at once.
        if (!alive || !alive->web_view || alive->web_view->closed ||
            alive->hwnd.load() == nullptr) {
          if (controller != nullptr) (void)controller->Close();  // the window went meanwhile
          return S_OK;
        }
        if (FAILED(result) || controller == nullptr) {
          fail_web_view(*alive, "the controller could not be created: " + describe_hresult(result));
          return S_OK;
        }
        // The controller is lent for the length of the callback; retain takes the reference that
        // the web view keeps.
        controller_created(alive, ComPtr<ICoreWebView2Controller>::retain(controller));
        return S_OK;
      });
  HRESULT result = S_OK;
  if (window.description.incognito) {
    auto environment10 =
        environment.query<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10);
    // A private window is not created in the ordinary profile instead: if the runtime lacks the
    // interface, the window fails.
    if (!environment10) return fail_web_view(window, "this WebView2 runtime has no private mode");
    ComPtr<ICoreWebView2ControllerOptions> options;
    result = environment10->CreateCoreWebView2ControllerOptions(options.put());
    // Each step runs if the one before it succeeded, so `result` ends up as the first failure and
    // is reported once below.
    if (SUCCEEDED(result)) result = options->put_IsInPrivateModeEnabled(TRUE);
    if (SUCCEEDED(result)) {
      result = environment10->CreateCoreWebView2ControllerWithOptions(hwnd, options.get(),
                                                                      handler.get());
    }
  } else {
    result = environment->CreateCoreWebView2Controller(hwnd, handler.get());
  }
  // A failure here means that the request was not accepted. If it was, the outcome comes through
  // the handler, after this function has returned.
  if (FAILED(result)) {
    fail_web_view(window, "the controller could not be created: " + describe_hresult(result));
  }
}

namespace {

void environment_created(const std::weak_ptr<WebViewHost>& weak_host, const std::string& key,
                         HRESULT result, ICoreWebView2Environment* environment) {
  const auto host = weak_host.lock();
  if (!host) return;
  const auto found = host->environments.find(key);
  if (found == host->environments.end()) return;
  // The list is taken out of the slot before any window is touched. Failing a window can destroy
  // it, and what runs then must not find a list that is being walked.
  const std::vector<std::weak_ptr<WindowState>> waiting = std::move(found->second.waiting);
  found->second.waiting.clear();
  if (FAILED(result) || environment == nullptr) {
    // Removed before the windows are told, so that a window opened in response finds no slot and
    // starts a creation of its own.
    host->environments.erase(found);  // a later window tries again
    for (const auto& weak : waiting) {
      if (const auto window = weak.lock()) {
        fail_web_view(*window,
                      "the WebView2 environment could not be created: " + describe_hresult(result));
      }
    }
    return;
  }
  found->second.environment = ComPtr<ICoreWebView2Environment>::retain(environment);
  // The loop uses its own reference, so it does not depend on the slot staying in the map while
  // controllers are being created.
  const ComPtr<ICoreWebView2Environment> shared = found->second.environment;
  for (const auto& weak : waiting) {
    // Windows that closed while they waited have expired and are skipped.
    if (const auto window = weak.lock()) create_controller(*window, shared);
  }
}

}  // namespace

// First stage: finds the profile folder and arguments, then shares, awaits or starts the
// environment for them. Success means that the creation is under way, not that a web view exists.
// Later failures go to fail_web_view, while those found here are returned to the caller.
std::expected<void, Error> attach_web_view(WindowState& window) {
  const auto app = window.app.lock();
  if (!app) return std::unexpected(Error{"no application"});
  const WindowDescription& description = window.description;

  // The profile folder: the window's own, or the shell's web profile folder. The runtime's
  // documented overrides (WEBVIEW2_USER_DATA_FOLDER, the UserDataFolder policy) still replace
  // it, inside CreateCoreWebView2EnvironmentWithOptions.
  std::optional<std::filesystem::path> folder;
  if (description.dataDirectory) {
    std::error_code error;
    // A relative folder is resolved against the current directory here, so the key and the runtime
    // both get the full path. One error code serves both calls, and the folder is not created if
    // the first has failed.
    folder = std::filesystem::absolute(*description.dataDirectory, error);
    if (!error) std::filesystem::create_directories(*folder, error);
    if (error) {
      return std::unexpected(Error{"cannot create the web profile folder " +
                                   to_utf8(folder->native()).value_or("?") + ": " +
                                   error.message()});
    }
  } else {
    auto prepared = prepare_web_profile_folder(app->context.config.identifier);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    folder = std::move(*prepared);
  }
  // Combines the window's extra arguments with its proxy. Both end up in the key, so two windows
  // with different proxies do not share an environment.
  auto arguments = browser_arguments(description.additionalBrowserArgs, description.proxyUrl);
  if (!arguments) return std::unexpected(std::move(arguments.error()));
  const auto wide_arguments = to_utf16(*arguments);
  if (!wide_arguments) return std::unexpected(Error{"additionalBrowserArgs is not valid UTF-8"});

  // For the folder C:\p and the argument --a the key is "C:\p", a newline, "--a". Windows allows
  // no newline in a path, so the two parts cannot run into each other.
  const std::string key =
      (folder ? to_utf8(folder->native()).value_or("?") : std::string()) + '\n' + *arguments;
  window.web_view = std::make_shared<WebView>();
  window.web_view->environment_key = key;

  if (!app->web_views) app->web_views = std::make_shared<WebViewHost>();
  const std::shared_ptr<WebViewHost> host = app->web_views;
  // Creates an empty slot for a new key. References into a std::map survive other insertions, but
  // not the erasure of their own entry, so `slot` is not used once a failure below has removed it.
  EnvironmentSlot& slot = host->environments[key];
  if (slot.environment) {
    // Asynchronous like a new environment, so that the window is complete first.
    (void)post_to_loop([weak = window.self, environment = slot.environment] {
      if (const auto alive = weak.lock()) create_controller(*alive, environment);
    });
    return {};
  }
  slot.waiting.push_back(window.self);
  // The first window makes the size 1 and goes on to start the creation. A second makes it 2 and
  // returns; the same completion serves both.
  if (slot.waiting.size() > 1) return {};  // being created for another window

  const auto& loader = webview2_loader();
  if (!loader) {
    // Without this the slot would stay behind with a waiting window and no creation running, and
    // later windows with the same key would wait for good.
    host->environments.erase(key);
    return std::unexpected(Error{"Could not find the WebView2 Runtime."});
  }
  auto options =
      ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(*wide_arguments));
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [weak_host = std::weak_ptr<WebViewHost>(host), key](
          HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        environment_created(weak_host, key, result, environment);
        return S_OK;
      });
  const HRESULT result = loader->create_environment(nullptr, folder ? folder->c_str() : nullptr,
                                                    options.get(), handler.get());
  if (FAILED(result)) {
    // The creation did not start, so the slot goes as it does for a missing loader, and the next
    // window can try again.
    host->environments.erase(key);
    return std::unexpected(
        Error{"the WebView2 environment could not be created: " + describe_hresult(result)});
  }
  return {};
}

std::expected<void, Error> navigate_web_view(WindowState& window, std::string uri) {
  if (window.hwnd.load() == nullptr) return std::unexpected(Error{"the window has been closed"});
  if (!window.web_view || window.web_view->closed) {
    return std::unexpected(Error{"the window has no web view"});
  }
  WebView& view = *window.web_view;
  if (!view.ready) {
    // There is room for one address: a second request before the web view is ready replaces the
    // first.
    view.pending_navigation = std::move(uri);  // loaded once the web view exists
    return {};
  }
  if (const HRESULT result = navigate_now(view, uri); FAILED(result)) {
    return std::unexpected(Error{"the web view refused to navigate: " + describe_hresult(result)});
  }
  return {};
}

// `kind` is the wParam of WM_SIZE. Before the controller exists nothing is done, as
// controller_created reads the size itself.
void web_view_resized(WindowState& window, WPARAM kind) {
  if (!window.web_view || !window.web_view->controller) return;
  const auto& controller = window.web_view->controller;
  // The bounds are left alone when the window is minimised, because its client area is then empty.
  // Restoring it sends another size message, which sets the bounds and shows the web view again.
  if (kind == SIZE_MINIMIZED) {
    (void)controller->put_IsVisible(FALSE);
    return;
  }
  RECT client{};
  GetClientRect(window.hwnd.load(), &client);
  (void)controller->put_Bounds(client);
  (void)controller->put_IsVisible(TRUE);
}

// The controller does not notice by itself that its parent has moved, and the runtime needs to
// know in order to place its own popups, such as the list of a select element.
void web_view_moved(WindowState& window) {
  if (window.web_view && window.web_view->controller) {
    (void)window.web_view->controller->NotifyParentWindowPositionChanged();
  }
}

// Passes the keyboard focus on from the window to the page. Before there is a controller this does
// nothing, and start makes up for it.
void web_view_focused(WindowState& window) {
  if (window.web_view && window.web_view->controller) {
    (void)window.web_view->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

void web_view_timer(WindowState& window, UINT_PTR timer) {
  if (timer != offline_timer) return;
  const HWND hwnd = window.hwnd.load();
  // The same conditions as in open_web_view, tested on a reference. If they do not hold, the timer
  // stops itself, since nothing is left for it to watch.
  WebView* view = window.web_view && window.web_view->core && !window.web_view->closed
                      ? window.web_view.get()
                      : nullptr;
  if (view == nullptr) {
    if (hwnd != nullptr) KillTimer(hwnd, offline_timer);
    return;
  }
  // The watch gets the current connectivity, possibly unknown, and returns the failed address once
  // it is time to load it again.
  const auto again = view->offline.connectivity(internet_connected());
  // Stopped before the reload, which would otherwise be started again on the next tick. If that
  // load fails too, show_offline_page sets the timer anew.
  if (again || !view->offline.active()) KillTimer(hwnd, offline_timer);
  if (again) (void)navigate_now(*view, *again);
}

void close_web_view(WindowState& window) {
  // Holds the web view for the whole of the teardown, during which calls into the runtime may lead
  // back into this code.
  const std::shared_ptr<WebView> view = window.web_view;
  if (!view || view->closed) return;
  // Set first, so that a nested call returns at once and events raised during the teardown find no
  // open web view.
  view->closed = true;
  if (const HWND hwnd = window.hwnd.load()) KillTimer(hwnd, offline_timer);
  refuse_new_window_request(*view);
  // The download handlers are not in view.registrations, so they are removed separately, while the
  // operations are still held by the map.
  for (auto& [serial, download] : view->downloads) {
    (void)download.operation->remove_StateChanged(download.token);
  }
  view->downloads.clear();
  // Handlers are removed while the core is still alive and before Close, so that closing raises no
  // events into a window that is going away.
  for (const auto& remove : view->registrations) remove();
  view->registrations.clear();
  // Dropping the references alone would not be enough: Close is what shuts the web view down. The
  // COM objects are released after it.
  if (view->controller) (void)view->controller->Close();
  view->core.reset();
  view->controller.reset();
  view->environment.reset();
}

}  // namespace shell::win32
