// Internal pieces of the Win32 backend, shared between its source files.
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shlobj.h>

#include <atomic>
#include <deque>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/error.h"
#include "utf.h"

// The SDK's interfaces, declared in WebView2.h, which only the web-view sources include.
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace shell::core {
struct WindowCore;
}

namespace shell {

namespace win32 {
struct WebView;      // a window's WebView2 controller and its state (webview.h)
struct WebViewHost;  // the environments shared by the windows (webview.h)
}  // namespace win32

struct AppState {
  ApplicationContext context;
  std::vector<Facility> facilities;
  SetupStep setup;
  DWORD main_thread = 0;
  HICON default_icon = nullptr;  // from the context's default window icon

  std::mutex windows_mutex;  // get_webview_window may be called from any thread
  std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows;

  // A failure caught inside a window procedure; rethrown once the loop has been left, since
  // C++ exceptions must not cross Win32 frames.
  std::exception_ptr callback_failure;

  bool setup_running = false;  // windows created now fail the setup step when their web view does
  std::shared_ptr<win32::WebViewHost> web_views;
};

struct WindowState {
  std::string label;
  WindowDescription description;
  std::weak_ptr<AppState> app;
  std::atomic<HWND> hwnd{nullptr};
  std::weak_ptr<WindowState> self;
  HICON own_icon = nullptr;       // from the description's icon, destroyed with the window
  bool registered = false;        // in the app's registry: its end may end the loop
  bool created_by_setup = false;  // its web view's failure is the setup step's failure
  std::shared_ptr<win32::WebView> web_view;  // null until the web view is being created
  // A prompt of the shell is up. One at a time, across a replacement of the web view too: the
  // new web view's questions wait until it is answered.
  bool prompt_open = false;
  // The window's shared behaviour, made with its first report (win32::window_core).
  std::shared_ptr<core::WindowCore> core;
};

namespace win32 {

// "0x80070002": how HRESULTs appear in our error texts.
std::string describe_hresult(HRESULT result);

// The running executable and its folder, or nothing when the system cannot say.
std::optional<std::filesystem::path> executable_path();
std::optional<std::filesystem::path> executable_folder();

// A known folder of the current user (SHGetKnownFolderPath, no flags, no token).
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id);

// The folder in which the web view keeps its profile when the window names none: the local
// application-data folder joined with `identifier`, created with its parents when no entry
// exists there yet. Nothing when the local application-data folder cannot be determined (the
// web view then picks its own default); an error when the folder cannot be created.
std::expected<std::optional<std::filesystem::path>, Error> prepare_web_profile_folder(
    std::string_view identifier);

// WebView2Loader.dll, loaded from the executable's own folder and never through the DLL search
// path. Stays loaded for the rest of the process.
struct WebView2Loader {
  HMODULE module = nullptr;
  HRESULT(STDAPICALLTYPE* get_available_browser_version)(PCWSTR, LPWSTR*) = nullptr;
  HRESULT(STDAPICALLTYPE* create_environment)
  (PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) = nullptr;
};
std::optional<WebView2Loader> load_webview2_loader();
// The loader of this process, loaded once; nothing when it is missing.
const std::optional<WebView2Loader>& webview2_loader();

// The version of the WebView2 runtime that this user can use; nothing when the loader or the
// runtime is missing.
std::optional<std::wstring> webview2_runtime_version();

// The dialog that tells the user the WebView2 runtime is missing; returns when it was closed.
void show_missing_runtime_dialog();

// TaskDialogIndirect of Common Controls 6 (which the manifest selects), looked up at run time so
// that a system without it can still ask with a plain message box; null there.
using TaskDialogFunction = HRESULT(WINAPI*)(const struct _TASKDIALOGCONFIG* config, int* button,
                                            int* radio_button, BOOL* verification_checked);
TaskDialogFunction task_dialog_function();

// A question of the app's own, modal to `owner`, with two buttons in its own words (the second
// the default) and, when `verification` is not empty, a check box under them.
struct TwoButtonQuestion {
  HWND owner = nullptr;
  std::wstring title;
  std::wstring question;
  std::wstring first;
  std::wstring second;
  std::wstring verification;
  bool warning = false;  // the warning icon beside the question
};
enum class PressedButton : unsigned char { first, second, neither };
struct TwoButtonAnswer {
  PressedButton pressed = PressedButton::neither;  // neither: closed without an answer
  bool checked = false;
};
// Nothing when the dialog could not be shown (no task dialog, or the window went meanwhile).
std::optional<TwoButtonAnswer> ask_two_button_question(const TwoButtonQuestion& question);

// A failure the user is told of, modal to `owner`, with the error icon and an OK button; a plain
// message box where there is no task dialog. Returns when it was closed.
void show_error_dialog(HWND owner, const std::wstring& title, const std::wstring& text);

// Keeps `window`, a dialog or hint of `owner`, out of screen captures when `owner` is a window of
// the shell that is kept out (its description's contentProtected): what it shows belongs to the
// window. Nothing for any other owner.
void shield_like_owner(HWND window, HWND owner);

// Adds the web view to a created window before it is shown; an error destroys the window.
using WebViewAttacher = std::function<std::expected<void, Error>(WindowState& window)>;

// Creates the window of `description` (hidden, sized at its own DPI, capture exclusion while it
// is created), lets `attach` add its web view, registers it under its label and shows it.
// Event-loop thread only; the caller has checked the label and the web view's runtime.
std::expected<Window, Error> open_window(const AppHandle& app, WindowDescription description,
                                         WebViewAttacher attach);

// Covers the window's monitor, without frame or title bar.
void enter_fullscreen(HWND hwnd);

// ---- The event loop's own work -----------------------------------------------------------------

// Runs `task` on the event-loop thread once the current message has been handled. Safe from any
// thread; false when there is no loop (nothing was queued).
bool post_to_loop(std::function<void()> task);

// Code that runs while a WebView2 event handler is on the stack. The runtime does not support
// re-entrance (a nested message loop, modal UI, or a navigation started from inside its event),
// so such work is posted to the loop instead of done at once.
struct EventScope {
  EventScope();
  ~EventScope();
  EventScope(const EventScope&) = delete;
  EventScope& operator=(const EventScope&) = delete;
};
bool inside_web_view_event() noexcept;

// ---- The web view (webview_*.cpp)
// -----------------------------------------------------------------

// The attacher of every window created through AppHandle::create_window: prepares the profile
// folder and the environment's options (errors here fail create_window), then creates the
// WebView2 controller asynchronously. The window shows meanwhile.
std::expected<void, Error> attach_web_view(WindowState& window);

// Starts creating the web view environment that a window with the first configured description
// (or the default one) will use, so that the runtime starts while the window is being built.
// Nothing when the runtime is missing or the options cannot be prepared: the window reports that.
void start_environment_early(AppState& app);

// Starts loading `uri` in the window's web view, or keeps it for when the web view is ready.
// Event-loop thread only.
std::expected<void, Error> navigate_web_view(WindowState& window, std::string uri);

// Messages of the window procedure that concern the web view.
void web_view_resized(WindowState& window, WPARAM kind);
void web_view_moved(WindowState& window);
void web_view_focused(WindowState& window);
void web_view_timer(WindowState& window, UINT_PTR timer);
// The user closes the window: false keeps it, when a download is still running and the user
// chose to wait (asked in a dialog of the shell's own).
bool may_close_window(WindowState& window);
// Removes the event registrations, answers what is still open and closes the controller.
void close_web_view(WindowState& window);

// A navigation of the window's web view completed: a page of the site, or the offline page.
// The update check (updates_window.cpp) starts from the first page of the setup's window.
void updates_page_shown(const std::shared_ptr<WindowState>& window, bool offline_page);

}  // namespace win32
}  // namespace shell
