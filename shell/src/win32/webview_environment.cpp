// The life of a window's web view: its environment (started as early as the application is built,
// shared by the windows that agree on its options), its controller, settings and page scripts,
// the first load, its end, and its re-creation when the browser process has gone.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "webview.h"
#include "webview2_target_version.h"
#include "webview_permission_rules.h"

namespace shell::win32 {
namespace {

// ICoreWebView2EnvironmentOptions, which the runtime reads while it creates the environment.
KW_COM_CLASS_BEGIN
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
 public:
  explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}
  EnvironmentOptions(const EnvironmentOptions&) = delete;
  EnvironmentOptions& operator=(const EnvironmentOptions&) = delete;

  // The later option interfaces are not offered: they keep their defaults.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return query_interface<ICoreWebView2EnvironmentOptions>(
        this, IID_ICoreWebView2EnvironmentOptions, iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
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
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, text.c_str(), bytes);
    *value = copy;
    return S_OK;
  }
  static HRESULT copy_in(LPCWSTR value, std::wstring& text) {
    try {
      text = value == nullptr ? std::wstring() : std::wstring(value);
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  std::wstring arguments_;
  std::wstring language_;  // empty: the system's language
  std::wstring target_version_ = CORE_WEBVIEW_TARGET_PRODUCT_VERSION;
  BOOL single_sign_on_ = FALSE;
  std::atomic<ULONG> references_{1};
};
KW_COM_CLASS_END

// The profile folder and browser arguments of a window's environment. The profile folder is the
// window's own, or the shell's web profile folder; the runtime's documented overrides
// (WEBVIEW2_USER_DATA_FOLDER, the UserDataFolder policy) still replace it, inside
// CreateCoreWebView2EnvironmentWithOptions.
std::expected<EnvironmentRequest, Error> environment_request(const AppState& app,
                                                             const WindowDescription& description) {
  EnvironmentRequest request;
  if (description.dataDirectory) {
    std::error_code error;
    request.folder = std::filesystem::absolute(*description.dataDirectory, error);
    if (!error) std::filesystem::create_directories(*request.folder, error);
    if (error) {
      return std::unexpected(Error{"cannot create the web profile folder " +
                                   to_utf8(request.folder->native()).value_or("?") + ": " +
                                   error.message()});
    }
  } else {
    auto prepared = prepare_web_profile_folder(app.context.config.identifier);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    request.folder = std::move(*prepared);
  }
  auto arguments = browser_arguments(description.additionalBrowserArgs, description.proxyUrl);
  if (!arguments) return std::unexpected(std::move(arguments.error()));
  const auto wide_arguments = to_utf16(*arguments);
  if (!wide_arguments) return std::unexpected(Error{"additionalBrowserArgs is not valid UTF-8"});
  request.arguments = *wide_arguments;
  request.key = (request.folder ? to_utf8(request.folder->native()).value_or("?") : std::string()) +
                '\n' + *arguments;
  return request;
}

void environment_created(const std::weak_ptr<WebViewHost>& weak_host, const std::string& key,
                         HRESULT result, ICoreWebView2Environment* environment) {
  const auto host = weak_host.lock();
  if (!host) return;
  const auto found = host->environments.find(key);
  if (found == host->environments.end()) return;
  const std::vector<std::weak_ptr<WindowState>> waiting = std::move(found->second.waiting);
  found->second.waiting.clear();
  found->second.creating = false;
  if (FAILED(result) || environment == nullptr) {
    host->environments.erase(found);  // a later window tries again
    for (const auto& weak : waiting) {
      if (const auto window = weak.lock()) {
        fail_web_view(*window,
                      "the WebView2 environment could not be created: " + describe_hresult(result),
                      CreationFailure::environment, result);
      }
    }
    return;
  }
  found->second.environment = ComPtr<ICoreWebView2Environment>::retain(environment);
  const ComPtr<ICoreWebView2Environment> shared = found->second.environment;
  for (const auto& weak : waiting) {
    if (const auto window = weak.lock()) create_controller(*window, shared);
  }
}

// The page scripts, in the order they run: the backend's permission script (first, so that no
// other script sees the engine's functions), the facilities' scripts, then the window's own, each
// passed unchanged. Pages reach the command bridge through the runtime's own channel
// (chrome.webview.postMessage): the shell puts no global of its own into them.
std::vector<std::string> page_scripts(const AppState& app, const WindowDescription& description) {
  std::vector<std::string> scripts{std::string(page_permission_script)};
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

// The scripts are in place: the web view answers its page's request or loads its first address.
void start(const std::shared_ptr<WindowState>& window) {
  WebView& view = *window->web_view;
  view.ready = true;
  const bool first_page_given = core::web_view_ready(*window->core);  // a web view made again
  if (first_page_given) {
    view.pending_navigation.reset();
  } else if (view.new_window_request) {
    // Handled as well: without it some runtimes open a window of their own beside this one.
    (void)view.new_window_request->put_NewWindow(view.core.get());
    (void)view.new_window_request->put_Handled(TRUE);
    (void)view.new_window_deferral->Complete();
    view.new_window_request.reset();
    view.new_window_deferral.reset();
  } else {
    std::string address =
        view.pending_navigation ? std::move(*view.pending_navigation) : start_address(*window);
    view.pending_navigation.reset();
    // The first load passes the navigation hook like any other.
    (void)navigate_now(view, address);
  }
  const HWND hwnd = window->hwnd.load();
  if (hwnd != nullptr && GetForegroundWindow() == hwnd) {
    (void)view.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

void apply_settings(const WindowDescription& description, WebView& view) {
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view.core->get_Settings(settings.put())) && settings) {
    (void)settings->put_IsWebMessageEnabled(TRUE);  // the command bridge
    (void)settings->put_AreHostObjectsAllowed(FALSE);
    (void)settings->put_AreDevToolsEnabled(description.devtools ? TRUE : FALSE);
    // Kept to a text field's items by ContextMenuRequested (webview_context_menu.cpp).
    (void)settings->put_AreDefaultContextMenusEnabled(TRUE);
    (void)settings->put_IsZoomControlEnabled(description.zoomHotkeysEnabled ? TRUE : FALSE);
    if (description.userAgent) {
      auto settings2 = settings.query<ICoreWebView2Settings2>(IID_ICoreWebView2Settings2);
      const auto agent = to_utf16(*description.userAgent);
      if (settings2 && agent) (void)settings2->put_UserAgent(agent->c_str());
    }
  }
  if (description.backgroundColor) {
    if (auto controller2 =
            view.controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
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

// While the window is minimized the page asks for less memory: the runtime drops what it can
// rebuild, the site's scripts (and so its notifications) keep running, which TrySuspend would stop.
void lower_memory_target(WebView& view) {
  const auto core19 = view.core ? view.core.query<ICoreWebView2_19>(IID_ICoreWebView2_19) : nullptr;
  if (core19 &&
      SUCCEEDED(core19->put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW))) {
    view.memory_low = true;
  }
}

void controller_created(const std::shared_ptr<WindowState>& window,
                        const ComPtr<ICoreWebView2Controller>& controller) {
  WebView& view = *window->web_view;
  const auto app = window->app.lock();
  view.controller = controller;
  if (!app || FAILED(controller->get_CoreWebView2(view.core.put())) || !view.core) {
    view.core.reset();
    return fail_web_view(*window, "the controller has no web view");
  }
  const HWND hwnd = window->hwnd.load();
  RECT client{};
  GetClientRect(hwnd, &client);
  (void)controller->put_Bounds(client);
  const bool minimized = IsIconic(hwnd) != FALSE;
  (void)controller->put_IsVisible(minimized ? FALSE : TRUE);
  // Minimized before its web view existed: no WM_SIZE will come for it.
  if (minimized) lower_memory_target(view);
  apply_settings(window->description, view);
  if (const HRESULT result = subscribe_events(window, view); FAILED(result)) {
    return fail_web_view(*window, "cannot follow its events: " + describe_hresult(result));
  }
  subscribe_context_menu_event(view);
  const std::vector<std::string> scripts = page_scripts(*app, window->description);
  if (scripts.empty()) return start(window);
  view.scripts_pending = scripts.size();
  const std::weak_ptr<WindowState> weak = window;
  const std::weak_ptr<WebView> weak_view = window->web_view;
  for (const std::string& script : scripts) {
    const auto wide = to_utf16(script);
    if (!wide) return fail_web_view(*window, "a page script is not valid UTF-8");
    // The first load waits until every script is in place, so that none misses a document.
    auto added = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [weak, weak_view](HRESULT result, LPCWSTR) -> HRESULT {
          const auto alive = weak.lock();
          // A web view that has been replaced meanwhile is not this one.
          if (open_web_view(alive) == nullptr || alive->web_view != weak_view.lock() ||
              alive->web_view->ready) {
            return S_OK;
          }
          if (FAILED(result)) {
            fail_web_view(*alive, "a page script was refused: " + describe_hresult(result));
            return S_OK;
          }
          if (--alive->web_view->scripts_pending == 0) start(alive);
          return S_OK;
        });
    if (const HRESULT result =
            view.core->AddScriptToExecuteOnDocumentCreated(wide->c_str(), added.get());
        FAILED(result)) {
      return fail_web_view(*window, "a page script was refused: " + describe_hresult(result));
    }
  }
}

// Removes the event registrations, answers what is still open and closes the controller.
void release_web_view(WindowState& window, WebView& view) {
  view.closed = true;
  if (const HWND hwnd = window.hwnd.load()) KillTimer(hwnd, abort_check_timer);
  refuse_new_window_request(view);
  drop_permission_requests(window, view);
  forget_downloads(window, view);
  for (const auto& remove : view.registrations) remove();
  view.registrations.clear();
  if (view.controller) (void)view.controller->Close();
  view.core.reset();
  view.controller.reset();
  view.environment.reset();
}

}  // namespace

std::optional<std::string> text_of(const TaskString& text) { return to_utf8(text.view()); }

WebView* open_web_view(const std::shared_ptr<WindowState>& window) {
  if (!window || !window->web_view || window->web_view->closed || !window->web_view->core) {
    return nullptr;
  }
  return window->web_view.get();
}

HRESULT navigate_now(WebView& view, std::string_view uri) {
  const auto wide = to_utf16(uri);
  if (!wide) return E_INVALIDARG;
  return view.core->Navigate(wide->c_str());
}

std::string start_address(const WindowState& window) {
  if (const auto* external = std::get_if<ExternalUrl>(&window.description.url)) {
    return std::string(external->url.href());
  }
  return local_address(std::get<AppUrl>(window.description.url).path);
}

void refuse_new_window_request(WebView& view) {
  if (view.new_window_request) (void)view.new_window_request->put_Handled(TRUE);
  if (view.new_window_deferral) (void)view.new_window_deferral->Complete();
  view.new_window_request.reset();
  view.new_window_deferral.reset();
}

namespace {

// The user is told in a dialog of the shell's own (`message`, owned by the window while it is
// there) why the application ends; it then ends as after a failed start, `report` on the standard
// error.
void end_with_dialog(const std::weak_ptr<AppState>& weak_app,
                     const std::weak_ptr<WindowState>& weak_window, const std::string& report,
                     const std::string& message) {
  const auto app = weak_app.lock();
  if (!app) return;
  report_fatal(report);
  const auto window = weak_window.lock();
  const auto text = to_utf16(message);
  const auto title = to_utf16(app->context.config.product_name);
  if (text && title) show_error_dialog(window ? window->hwnd.load() : nullptr, *title, *text);
  if (!app->callback_failure) app->callback_failure = std::make_exception_ptr(FatalFailure{report});
  PostQuitMessage(101);
}

std::string hresult_phrase(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
  return code;
}

}  // namespace

void give_up_web_view(const std::shared_ptr<WindowState>& window, const std::string& message,
                      const std::string& report) {
  const auto app = window->app.lock();
  const HWND hwnd = window->hwnd.load();
  if (!app || hwnd == nullptr) return;
  if (!window->created_by_setup) {
    DestroyWindow(hwnd);
    return;
  }
  const auto text = to_utf16(message);
  const auto title = to_utf16(app->context.config.product_name);
  if (text && title) show_error_dialog(hwnd, *title, *text);
  report_fatal(report);
  if (!app->callback_failure) app->callback_failure = std::make_exception_ptr(FatalFailure{report});
  PostQuitMessage(101);
}

void fail_web_view(WindowState& window, const std::string& why, CreationFailure failure,
                   HRESULT result) {
  if (window.web_view) refuse_new_window_request(*window.web_view);
  const auto app = window.app.lock();
  const HWND hwnd = window.hwnd.load();
  if (window.web_view && window.web_view->recreated && app && hwnd != nullptr) {
    // Created again after start-up (the browser process had gone): the core has it tried again
    // as the documentation says, then the user told.
    std::fprintf(stderr, "kringwijzer: the web view could not be created again: %s\n", why.c_str());
    const std::string what =
        (failure == CreationFailure::environment
             ? "de WebView2-omgeving kon niet opnieuw worden gestart (foutcode "
             : "de webweergave kon niet opnieuw worden gemaakt (foutcode ") +
        hresult_phrase(result) + ")";
    const std::string report =
        "the web view of the window \"" + window.label + "\" could not be created again: " + why;
    return core::creation_failed(*window.core, failure, what, report);
  }
  if (window.created_by_setup && app) {
    const std::string report = "the setup step failed: the web view of the window \"" +
                               window.label + "\" could not be created: " + why;
    if (failure == CreationFailure::environment) {
      // The runtime is installed but does not start (no Edge installation found, uninstalled,
      // access refused, a full disk): said in a dialog of the shell's own, from the loop.
      const std::string message = app->context.config.product_name +
                                  " kon niet starten: de WebView2-omgeving kon niet worden "
                                  "gemaakt (foutcode " +
                                  hresult_phrase(result) + ").";
      (void)post_to_loop([weak_app = window.app, weak = window.self, report, message] {
        end_with_dialog(weak_app, weak, report, message);
      });
      return;
    }
    report_fatal(report);
    if (!app->callback_failure)
      app->callback_failure = std::make_exception_ptr(FatalFailure{report});
    PostQuitMessage(101);
    return;
  }
  if (hwnd != nullptr) DestroyWindow(hwnd);
}

void create_controller(WindowState& window, const ComPtr<ICoreWebView2Environment>& environment) {
  const HWND hwnd = window.hwnd.load();
  if (hwnd == nullptr || !window.web_view || window.web_view->closed) return;
  if (!environment) return fail_web_view(window, "no WebView2 environment");
  window.web_view->environment = environment;
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [weak = window.self, weak_view = std::weak_ptr<WebView>(window.web_view)](
          HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        const auto alive = weak.lock();
        if (!alive || !alive->web_view || alive->web_view->closed ||
            alive->web_view != weak_view.lock() || alive->hwnd.load() == nullptr) {
          if (controller != nullptr) (void)controller->Close();  // the window went meanwhile
          return S_OK;
        }
        if (FAILED(result) || controller == nullptr) {
          // The environment is no longer usable: a new one, as the documentation says.
          const auto failure = result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
                                   ? CreationFailure::environment
                                   : CreationFailure::controller;
          fail_web_view(*alive, "the controller could not be created: " + describe_hresult(result),
                        failure, FAILED(result) ? result : E_POINTER);
          return S_OK;
        }
        controller_created(alive, ComPtr<ICoreWebView2Controller>::retain(controller));
        return S_OK;
      });
  HRESULT result = S_OK;
  if (window.description.incognito) {
    auto environment10 =
        environment.query<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10);
    if (!environment10) return fail_web_view(window, "this WebView2 runtime has no private mode");
    ComPtr<ICoreWebView2ControllerOptions> options;
    result = environment10->CreateCoreWebView2ControllerOptions(options.put());
    if (SUCCEEDED(result)) result = options->put_IsInPrivateModeEnabled(TRUE);
    if (SUCCEEDED(result)) {
      result = environment10->CreateCoreWebView2ControllerWithOptions(hwnd, options.get(),
                                                                      handler.get());
    }
  } else {
    result = environment->CreateCoreWebView2Controller(hwnd, handler.get());
  }
  if (FAILED(result)) {
    fail_web_view(window, "the controller could not be created: " + describe_hresult(result),
                  result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE) ? CreationFailure::environment
                                                                    : CreationFailure::controller,
                  result);
  }
}

std::expected<void, Error> request_environment(AppState& app, const EnvironmentRequest& request,
                                               const std::weak_ptr<WindowState>& window) {
  if (!app.web_views) app.web_views = std::make_shared<WebViewHost>();
  const std::shared_ptr<WebViewHost> host = app.web_views;
  EnvironmentSlot& slot = host->environments[request.key];
  if (slot.environment) {
    // Asynchronous like a new environment, so that the window is complete first.
    if (!window.expired()) {
      (void)post_to_loop([window, environment = slot.environment] {
        if (const auto alive = window.lock()) create_controller(*alive, environment);
      });
    }
    return {};
  }
  if (!window.expired()) slot.waiting.push_back(window);
  if (slot.creating) return {};  // being created already, early or for another window

  const auto& loader = webview2_loader();
  if (!loader) {
    host->environments.erase(request.key);
    return std::unexpected(Error{"Could not find the WebView2 Runtime."});
  }
  auto options =
      ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(request.arguments));
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [weak_host = std::weak_ptr<WebViewHost>(host), key = request.key](
          HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        environment_created(weak_host, key, result, environment);
        return S_OK;
      });
  slot.creating = true;
  const HRESULT result = loader->create_environment(
      nullptr, request.folder ? request.folder->c_str() : nullptr, options.get(), handler.get());
  if (FAILED(result)) {
    host->environments.erase(request.key);
    return std::unexpected(
        Error{"the WebView2 environment could not be created: " + describe_hresult(result)});
  }
  return {};
}

void start_environment_early(AppState& app) {
  // The runtime's start is the slowest step; it runs while the setup step builds the window. The
  // window that asks for the same options joins it; one with other options makes its own.
  const WindowDescription description =
      app.context.config.windows.empty() ? WindowDescription{} : app.context.config.windows.front();
  if (!webview2_runtime_version()) return;  // the first window shows the missing-runtime dialog
  auto request = environment_request(app, description);
  if (!request) return;  // the window that needs it reports the error
  (void)request_environment(app, *request, {});
}

std::expected<void, Error> attach_web_view(WindowState& window) {
  const auto app = window.app.lock();
  if (!app) return std::unexpected(Error{"no application"});
  auto request = environment_request(*app, window.description);
  if (!request) return std::unexpected(std::move(request.error()));
  window.web_view = std::make_shared<WebView>();
  window.web_view->request = std::move(*request);
  if (const auto self = window.self.lock()) connect_core(self);
  return request_environment(*app, window.web_view->request, window.self);
}

void recreate_web_view(const std::shared_ptr<WindowState>& window) {
  const auto app = window->app.lock();
  const std::shared_ptr<WebView> old = window->web_view;
  if (!app || !old || old->closed || window->hwnd.load() == nullptr) return;
  auto fresh = std::make_shared<WebView>();
  fresh->request = old->request;
  fresh->opened_by_page = old->opened_by_page;
  fresh->recreated = true;
  // The environment went with its browser process: the next window needs a new one too.
  if (app->web_views) {
    auto& environments = app->web_views->environments;
    const auto found = environments.find(old->request.key);
    if (found != environments.end() && found->second.environment.get() == old->environment.get()) {
      environments.erase(found);
    }
  }
  leave_page_fullscreen(*window, *old);  // the new page is not fullscreen
  release_web_view(*window, *old);
  window->web_view = fresh;
  if (auto requested = request_environment(*app, fresh->request, window->self); !requested) {
    fail_web_view(*window, std::string(requested.error().describe()), CreationFailure::environment);
  }
}

std::expected<void, Error> navigate_web_view(WindowState& window, std::string uri) {
  if (window.hwnd.load() == nullptr) return std::unexpected(Error{"the window has been closed"});
  if (!window.web_view || window.web_view->closed) {
    return std::unexpected(Error{"the window has no web view"});
  }
  WebView& view = *window.web_view;
  if (!view.ready) {
    view.pending_navigation = std::move(uri);  // loaded once the web view exists
    return {};
  }
  if (const HRESULT result = navigate_now(view, uri); FAILED(result)) {
    return std::unexpected(Error{"the web view refused to navigate: " + describe_hresult(result)});
  }
  return {};
}

void web_view_resized(WindowState& window, WPARAM kind) {
  if (!window.web_view || !window.web_view->controller) return;
  WebView& view = *window.web_view;
  const auto& controller = view.controller;
  if (kind == SIZE_MINIMIZED) {
    (void)controller->put_IsVisible(FALSE);
    lower_memory_target(view);
    return;
  }
  const auto core19 = view.core ? view.core.query<ICoreWebView2_19>(IID_ICoreWebView2_19) : nullptr;
  if (view.memory_low && core19) {
    (void)core19->put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL);
  }
  view.memory_low = false;
  RECT client{};
  GetClientRect(window.hwnd.load(), &client);
  (void)controller->put_Bounds(client);
  (void)controller->put_IsVisible(TRUE);
}

void web_view_moved(WindowState& window) {
  if (window.web_view && window.web_view->controller) {
    (void)window.web_view->controller->NotifyParentWindowPositionChanged();
  }
}

void web_view_focused(WindowState& window) {
  if (window.web_view && window.web_view->controller) {
    (void)window.web_view->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

void close_web_view(WindowState& window) {
  const std::shared_ptr<WebView> view = window.web_view;
  if (!view || view->closed) return;
  stop_core_timers(window);
  release_web_view(window, *view);
}

}  // namespace shell::win32
