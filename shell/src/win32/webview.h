// The state of a window's WebView2 web view and what its source files share: the environment and
// controller (webview_environment.cpp), the events (webview_events.cpp), the offline page
// (webview_offline.cpp), downloads (webview_downloads.cpp), web permissions
// (webview_permissions.cpp), a page's fullscreen (webview_fullscreen.cpp) and the context menu
// (webview_context_menu.cpp). What an event means for the hooks is decided in webview_rules.cpp,
// webview_permission_rules.cpp and webview_context_menu_rules.cpp.
#pragma once

#include "backend.h"
#include "core/window_core.h"
// After backend.h, which brings windows.h.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WebView2.h"
#include "com.h"
#include "shell/web_permission_store.h"
#include "webview_rules.h"

namespace shell::win32 {

// Our copy of an SDK enumeration's value equals the header's: checked where the value is used,
// so that plain code tested on every platform can name it without the header.
template <typename Ours, typename Sdk>
constexpr bool same_value(Ours ours, Sdk sdk) noexcept {
  return static_cast<long long>(ours) == static_cast<long long>(sdk);
}

// A timer of the window procedure that belongs to the web view (the core's have ids of their
// own): the wait for what explains an aborted navigation.
constexpr UINT_PTR abort_check_timer = 2;

// What an environment is created with: kept so that it can be created again.
struct EnvironmentRequest {
  std::optional<std::filesystem::path> folder;  // nothing: the runtime's default
  std::wstring arguments;
  std::string key;  // folder and arguments: windows that agree on both share an environment
};

// The window as it was before a page's element took it fullscreen.
struct WindowBeforeFullscreen {
  LONG_PTR style = 0;
  WINDOWPLACEMENT placement{};
};

// A page's permission request held for the core's question: its deferral taken.
struct HeldPermission {
  ComPtr<ICoreWebView2PermissionRequestedEventArgs> request;
  ComPtr<ICoreWebView2Deferral> deferral;
};

// The state-change registration of a download that the hook has let go on, until it ends.
struct Download {
  ComPtr<ICoreWebView2DownloadOperation> operation;
  EventRegistrationToken token{};
};

struct WebView {
  EnvironmentRequest request;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> core;
  std::vector<std::function<void()>> registrations;  // each removes one event handler
  std::size_t scripts_pending = 0;
  bool ready = false;           // the page scripts are in place and the first load has started
  bool closed = false;          // the window is gone; late completions find nothing to do
  bool opened_by_page = false;  // the window answers a page's new-window request
  std::optional<std::string> pending_navigation;  // asked for before the web view was ready
  // A page's NewWindowRequested that this window answers: its web view becomes the NewWindow.
  ComPtr<ICoreWebView2NewWindowRequestedEventArgs> new_window_request;
  ComPtr<ICoreWebView2Deferral> new_window_deferral;
  NavigationTracker navigation;
  OwnPageNavigation own_page;  // the offline page's own document
  bool recreated = false;      // made after start-up: a failure is reported to the core
  bool memory_low = false;     // asked for less memory while the window is minimized
  bool launch_event = false;   // LaunchingExternalUriScheme is raised (ICoreWebView2_18)
  std::map<std::uint64_t, Download> downloads;  // by the core's download id
  std::optional<WindowBeforeFullscreen> page_fullscreen;  // the page made the window fullscreen
  std::map<std::uint64_t, HeldPermission> permission_requests;  // by the core's request id
};

// One environment per user data folder and browser arguments, shared by the windows that agree
// on both (the runtime refuses a second environment with other options on the same folder).
struct EnvironmentSlot {
  ComPtr<ICoreWebView2Environment> environment;
  bool creating = false;
  std::vector<std::weak_ptr<WindowState>> waiting;  // windows whose controller waits for it
};
struct WebViewHost {
  std::map<std::string, EnvironmentSlot> environments;
  // The remembered answers of each profile folder in use, shared by its windows.
  std::map<std::filesystem::path, std::shared_ptr<core::ProfileAnswers>> profile_answers;
};

std::optional<std::string> text_of(const TaskString& text);

// Adds an event handler and remembers how to remove it again.
template <typename Source, typename HandlerInterface>
HRESULT subscribe(WebView& view, const ComPtr<Source>& source,
                  HRESULT (Source::*add)(HandlerInterface*, EventRegistrationToken*),
                  HRESULT (Source::*remove)(EventRegistrationToken),
                  const ComPtr<HandlerInterface>& handler) {
  EventRegistrationToken token{};
  const HRESULT result = (source.get()->*add)(handler.get(), &token);
  if (SUCCEEDED(result)) {
    view.registrations.push_back([source, remove, token] { (void)(source.get()->*remove)(token); });
  }
  return result;
}

// The window's web view while it can be used; null before it exists and after it closed.
WebView* open_web_view(const std::shared_ptr<WindowState>& window);

HRESULT navigate_now(WebView& view, std::string_view uri);

// The address a window starts at: its description's.
std::string start_address(const WindowState& window);

// ---- webview_environment.cpp --------------------------------------------------------------------

// Creates the environment of `request`, or joins its creation; `window`, when given, gets its
// controller created in it. An error when the creation cannot start.
std::expected<void, Error> request_environment(AppState& app, const EnvironmentRequest& request,
                                               const std::weak_ptr<WindowState>& window);

// Creates the controller for `window` in `environment`; the rest follows in its completion.
void create_controller(WindowState& window, const ComPtr<ICoreWebView2Environment>& environment);

// The web view of `window` cannot be created. For a window of the setup step that is the setup
// step's failure, which ends the application; any other window just closes. A web view created
// again after start-up is reported to the core (`failure` says what failed), which has it tried
// again or gives up.
void fail_web_view(WindowState& window, const std::string& why,
                   CreationFailure failure = CreationFailure::controller, HRESULT result = E_FAIL);

// Answers a page's new-window request that this window was to take, when it no longer can.
void refuse_new_window_request(WebView& view);

// The user is told `message` in a dialog of the shell's own, that the web view cannot be brought
// back; the application then ends as after a failed start. Any other window just closes.
void give_up_web_view(const std::shared_ptr<WindowState>& window, const std::string& message,
                      const std::string& report);

// The browser process has gone and the web view with it: a new environment and controller; its
// first page is the core's (`core::web_view_ready`).
void recreate_web_view(const std::shared_ptr<WindowState>& window);

// ---- webview_events.cpp ---------------------------------------------------------------------

// Subscribes the window's handlers to the web view's events. Fails when an event without which
// the window would be unguarded cannot be followed.
HRESULT subscribe_events(const std::shared_ptr<WindowState>& window, WebView& view);

// ---- webview_permissions.cpp ----------------------------------------------------------------

// Subscribes PermissionRequested. Fails when it cannot be followed: the runtime would then prompt
// for every origin.
HRESULT subscribe_permission_events(const std::shared_ptr<WindowState>& window, WebView& view);

// Answers the requests still waiting for the shell's prompt: left ungranted.
void drop_permission_requests(WindowState& window, WebView& view);
// Answers a held request (the core's primitive): allowed, refused, or refused once unkept.
void settle_permission(WebView& view, std::uint64_t id, std::optional<bool> allowed);

// ---- webview_fullscreen.cpp -------------------------------------------------------------------

// Subscribes ContainsFullScreenElementChanged.
void subscribe_fullscreen_event(const std::shared_ptr<WindowState>& window, WebView& view);

// Puts the window back as it was before the page took it fullscreen; nothing when it did not.
void leave_page_fullscreen(WindowState& window, WebView& view);

// ---- webview_context_menu.cpp ---------------------------------------------------------------

// Subscribes ContextMenuRequested, which keeps the runtime's menu to a text field's spelling and
// editing items; on a runtime without it the runtime's menus are turned off.
void subscribe_context_menu_event(WebView& view);

// ---- webview_offline.cpp --------------------------------------------------------------------

// Fills the window core's primitives and sets its recovery up, once per window; the core's
// timers end with the window's web view.
void connect_core(const std::shared_ptr<WindowState>& window);
void stop_core_timers(WindowState& window);

// NavigationCompleted of the top-level document, reported to the core.
void navigation_ended(const std::shared_ptr<WindowState>& window, WebView& view, std::uint64_t id,
                      bool success, std::int32_t status);

// ---- webview_downloads.cpp ------------------------------------------------------------------

HRESULT download_starting(const std::weak_ptr<WindowState>& weak,
                          ICoreWebView2DownloadStartingEventArgs* args);

// Drops the state-change registrations of the downloads still running; the runtime ends them with
// the web view.
void forget_downloads(WindowState& window, WebView& view);

// ---- The window's core (window_core.cpp, opener.cpp, program_handover.cpp) ------------------

// The window's core, made with this backend's primitives the first time it is asked for.
std::shared_ptr<core::WindowCore> window_core(const std::shared_ptr<WindowState>& window);

// The remembered answers of a profile folder (none: the runtime's default), read once and shared
// by the profile's windows.
std::shared_ptr<core::ProfileAnswers> profile_answers(
    AppState& app, const std::optional<std::filesystem::path>& folder);
// The profile folder a window's web view uses (as its environment request makes it).
std::optional<std::filesystem::path> profile_folder_of(const WindowState& window);

// Runs `task` once the runtime's event on the stack (if any) has returned: modal loops and window
// changes are not supported inside it.
void on_loop(std::function<void()> task);

// The core's question `id` as the app's own dialog, modal to the window, after the runtime's
// event; the answer goes back to the window's core.
void show_question(const std::weak_ptr<WindowState>& window, core::QuestionId id,
                   const core::Question& question);
// The notice across the top of `window`, until hidden.
void show_notice_bar(HWND window, std::string_view text);
void hide_notice_bar(HWND window);

}  // namespace shell::win32
