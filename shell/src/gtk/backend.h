// The GTK 3 + WebKitGTK 4.1 backend's own state; event-loop thread only unless noted.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/window_core.h"
#include "policy.h"
#include "window_parts.h"
#include "shell/app.h"
#include "shell/handover.h"
#include "shell/recovery.h"
#include "shell/web_permission_store.h"

namespace shell {

struct WindowState {
  std::string label;  // fixed at creation; read from any thread
  std::weak_ptr<AppState> app;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::atomic<bool> open{true};  // false once the window is destroyed; read from any thread
  // The window's shared behaviour; the backend reports into it and fills its platform.
  std::shared_ptr<core::WindowCore> core;

  NavigationHook on_navigation;
  NewWindowHook on_new_window;
  DownloadHook on_download;
  WebPermissionHook on_web_permission;
  bool closable = true;
  bool opened_by_page = false;  // the window answers a page's new-window request

  bool show_when_ready = false;  // a page's window: shown once the engine says it is ready
  bool focus_when_shown = true;
  bool sized_by_page = false;  // a plain page window takes the size the page asked for

  std::string start_uri;  // the description's address, the first load
  gulong network_handler = 0;  // the system's network monitor tells the core of changes

  gtk::NavigationMemory navigation;
  gtk::AskingAnnouncements asking;  // what the shown document's main frame is about to ask
  // Answers of the new-window hook given at a NEW_WINDOW_ACTION decision, which the engine's
  // "create" signal for the same address then carries out.
  std::vector<std::pair<std::string, NewWindowResponse>> pending_new_windows;

  // What lives with the window's widgets (window_parts.h).
  gtk::FindBar find_bar;
  gtk::FullscreenHint fullscreen_hint;
  gtk::PageNotices page_notices;
  std::shared_ptr<gtk::PermissionPrompt> permission_prompt;
  std::shared_ptr<gtk::UpdateCheck> update_check;
  gtk::QuestionBar question_bar;
  gtk::NoticeBar notice_bar;
};

namespace gtk {

// One web context with its website data manager: the default profile or a window's own folder.
struct Profile {
  std::filesystem::path data_directory;
  WebKitWebContext* context = nullptr;
  std::optional<std::string> proxy;  // the proxy set on its data manager
  bool ephemeral = false;            // kept in memory only (private windows)
  bool fixed = false;                // a window uses it: its proxy is settled
};

// One connected web process.
struct GuardClient {
  AppState* app = nullptr;
  int fd = -1;
  unsigned source = 0;
  bool greeted = false;  // it has shown the token
  std::string buffer;    // received bytes not yet decoded
};

// The UI end of the web-process guard's channel: a Unix socket in a private folder.
struct GuardServer {
  std::filesystem::path folder;
  std::filesystem::path socket_path;
  std::string token;
  int listen_fd = -1;
  unsigned source = 0;
  std::vector<std::unique_ptr<GuardClient>> clients;
};

}  // namespace gtk

struct AppState {
  std::weak_ptr<AppState> self;
  ApplicationContext context;
  std::vector<Facility> facilities;
  SetupStep setup;
  std::thread::id main_thread;

  std::mutex registry_mutex;  // guards `windows`, which get_webview_window reads from any thread
  std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows;

  gtk::Profile default_profile;
  std::vector<gtk::Profile> own_profiles;  // windows with a dataDirectory of their own
  std::filesystem::path extension_folder;
  gtk::GuardServer guard;
  // The remembered answers of each profile in use, shared by its windows.
  std::map<WebKitWebContext*, std::shared_ptr<core::ProfileAnswers>> permission_memory;
  // No GPU for GL: the engine paints on the CPU instead of compositing through software GL.
  bool software_rendering = false;
  // The engine's web processes run in its bubblewrap sandbox (false where it cannot start).
  bool sandbox = false;

  bool update_check_started = false;  // one window, the first the application made, checks

  bool setup_done = false;
  bool loop_running = false;
  std::optional<std::string> setup_failure;
  int hook_depth = 0;  // > 0 while a hook runs inside an engine signal
  unsigned next_popup = 1;
};

namespace gtk {

inline constexpr std::string_view local_scheme = "app";
inline constexpr std::string_view local_origin = "app://localhost";

bool on_main_thread(const AppState& app);

// The window labelled `label`, while it is open.
std::shared_ptr<WindowState> find_window(AppState& app, std::string_view label);

// The window whose web view is `view`, or whose page in the web process has `page_id`.
std::shared_ptr<WindowState> window_for_view(AppState& app, WebKitWebView* view);
std::shared_ptr<WindowState> window_for_page(AppState& app, std::uint64_t page_id);

// Connects `handler` with a strong reference to the window that lives as long as the connection,
// so a late signal from an object that outlived the window finds it closed, never freed.
template <typename Handler>
void connect_window(gpointer instance, const char* signal, Handler handler,
                    const std::shared_ptr<WindowState>& window,
                    GConnectFlags flags = GConnectFlags{}) {
  g_signal_connect_data(
      instance, signal, reinterpret_cast<GCallback>(handler),
      new std::shared_ptr<WindowState>(window),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<WindowState>*>(data); },
      flags);
}

inline WindowState& window_of(gpointer data) {
  return **static_cast<std::shared_ptr<WindowState>*>(data);
}

// Runs a hook with navigate requests from it deferred until the engine's signal has returned.
struct HookScope {
  explicit HookScope(AppState& app) : app_(app) { ++app_.hook_depth; }
  ~HookScope() { --app_.hook_depth; }
  HookScope(const HookScope&) = delete;
  HookScope& operator=(const HookScope&) = delete;

 private:
  AppState& app_;
};

// The window's navigation hook for an engine address; an address that does not parse is refused.
// `source` says whether the user's click started it; the hook hears the page's origin and the
// window with it.
bool ask_navigation_hook(AppState& app, WindowState& window, std::string_view uri,
                         HandoverSource source = HandoverSource::script);

// Creates a window. With `related` its view shares the opener's web process (a page's window);
// with `engine_loads` the engine loads the page's request into it and it is shown when ready,
// otherwise it is shown at once and loads the description's address.
std::expected<Window, Error> create_window(AppState& app, WindowDescription description,
                                           WebKitWebView* related, bool engine_loads);

// Profiles, the local origin, downloads and the guard (profile.cpp, guard_server.cpp).
std::expected<void, Error> set_up_default_profile(AppState& app);
std::expected<WebKitWebContext*, Error> profile_for(AppState& app, bool ephemeral,
                                                    const std::optional<std::filesystem::path>& dir,
                                                    const std::optional<std::string>& proxy);
std::expected<void, Error> start_guard_server(AppState& app);
void stop_guard_server(AppState& app);

// The engine's sandbox (sandbox.cpp): a trial run of bubblewrap, started early and awaited before
// the first context; whether it passed, said on standard error when not; and turning the sandbox
// on for a context, with the guard's socket folder inside it.
std::optional<GPid> start_sandbox_trial();
bool sandbox_trial_passed(std::optional<GPid> trial);
void confine_web_processes(const AppState& app, WebKitWebContext* context);

// Connects the view's navigation, new-window and window signals (navigation.cpp).
void connect_view_signals(AppState& app, const std::shared_ptr<WindowState>& window);

// The core's recovery primitives of this backend: the offline page, with the reports of the
// view's top-level loads and of the system's network monitor (offline.cpp). `stop_core` ends
// the core's timers and the watch with the window.
void connect_offline_page(const std::shared_ptr<WindowState>& window);
void stop_core(WindowState& window);

// A web process that died or hangs is reported to the core, which has it replaced (recovery.cpp).
void connect_crash_recovery(const std::shared_ptr<WindowState>& window);

// The command bridge: pages post to window.webkit.messageHandlers[bridge_handler] (bridge.cpp).
inline constexpr std::string_view bridge_handler = "shell";
void connect_command_bridge(const std::shared_ptr<WindowState>& window);

// History, reload and find keys and the mouse's back and forward buttons, for what the page left
// alone (keys.cpp); the find bar above the view (find_bar.cpp), which holds the view in the
// window.
void connect_browser_keys(const std::shared_ptr<WindowState>& window);
GtkWidget* add_find_bar(WindowState& window);
void open_find_bar(WindowState& window);
void find_again(WindowState& window, bool backwards);  // opens the bar when it is closed
bool close_find_bar(WindowState& window);              // false when it was not open

// Web permissions (web_permissions.cpp): the window's requests, the state pages query, fullscreen
// and the remembered answers of the window's profile; the context hands the engine its
// remembered notification answers when a web process starts.
void connect_web_permissions(const std::shared_ptr<WindowState>& window);
void connect_notification_memory(AppState& app, WebKitWebContext* context);
std::shared_ptr<core::ProfileAnswers> profile_answers(AppState& app, WebKitWebContext* context);
core::ProfileAnswers& permission_memory_of(AppState& app, WebKitWebContext* context);
// The parsed address of the document the view shows, if any.
std::optional<Url> shown_document(WebKitWebView* view);
WebPermissionAnswer ask_web_permission_hook(AppState& app, WindowState& window,
                                            WebPermissionKind kind, const Url& origin);

// How to leave fullscreen, over the page for a few seconds once a page has taken the whole screen
// (fullscreen_hint.cpp); the view sits in an overlay (find_bar.cpp).
void add_fullscreen_hint(const std::shared_ptr<WindowState>& window);
void show_fullscreen_hint(WindowState& window);

// The bar above the page for the core's permission questions (permission_prompt.cpp), and the
// engine's requests it holds for the core: put to the core's question queue with `ask_user`,
// settled by the core; the window's end refuses what is still held.
void add_permission_prompt(const std::shared_ptr<WindowState>& window);
void ask_user(WindowState& window, WebKitPermissionRequest* request, WebPermissionKind kind,
              const Url& origin);
void settle_permission_request(WindowState& window, core::PermissionRequestId id,
                               std::optional<bool> allowed);
void show_permission_question(WindowState& window, core::QuestionId id,
                              const core::Question& question);
bool take_permission_question_away(WindowState& window, core::QuestionId id);  // false: not shown
bool dismiss_permission_prompt(WindowState& window);  // false when none was shown

// Spell checking in text fields with the user's languages and Dutch, from the view's first
// loaded page on (spelling.cpp).
void connect_spell_checking(WebKitWebView* view);

// The context menu: only in text fields, with only the engine's spelling and editing items
// (text_field_menu.cpp).
void connect_text_field_menu(WebKitWebView* view);
void keep_text_field_items(WebKitContextMenu* menu);

// Web Notifications of allowed pages as desktop notifications (page_notifications.cpp).
void connect_page_notifications(const std::shared_ptr<WindowState>& window);

// Whether the session's notification service can be reached (download_notice.cpp).
bool desktop_notices_available();

// A desktop notification for a download that ended, well or not, once it had a file name
// (download_notice.cpp).
void announce_download(WebKitDownload* download, bool success);

// Starts the user's default program for `uri` and does not wait for it. It gets the user's
// environment, without what was set for the engine only, and the display's launch context, so
// the program gets the activation token (focus on Wayland, startup notification on X11).
// Failures are dropped.
void launch_default_handler(const char* uri) noexcept;

// The window's core with this backend's primitives (window_core.cpp); the system's own
// (core::system) are in opener.cpp.
std::shared_ptr<core::WindowCore> make_window_core(AppState& app,
                                                   const std::shared_ptr<WindowState>& window);

// The question bar above the page (program_prompt.cpp): the core's question `id` with its
// buttons and, when it has one, its box; the answer goes back to the window's core. Escape
// answers as the refusing button; false when no question was shown.
void show_question(const std::shared_ptr<WindowState>& window, core::QuestionId id,
                   const core::Question& question);
void take_question_away(WindowState& window, core::QuestionId id);
bool dismiss_program_prompt(WindowState& window);
// The update check for the application's first window (updates.cpp): once a day, from the first
// real page on, a bar at the top of the window when the signed feed offers a newer version.
void connect_update_check(AppState& app, const std::shared_ptr<WindowState>& window);
// The notice bar at the top of the window (link_notice.cpp), shown until hidden.
void show_notice_bar(WindowState& window, std::string_view text);
void hide_notice_bar(WindowState& window);

}  // namespace gtk
}  // namespace shell
