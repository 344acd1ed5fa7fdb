// What a scenario can make the stand-in's web view do, as the page or the runtime would.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "standin.h"

namespace standin {

// An event list known to the end check.
struct Event : Registrations {
  explicit Event(std::string name) {
    event = std::move(name);
    all_registrations().push_back(this);
  }
};

struct NavigationOptions {
  bool user = false;      // IsUserInitiated
  bool redirect = false;  // a redirect of the held navigation: same id, IsRedirected
  bool hold = false;      // not completed until `complete_held_navigation`
  std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> failure;
};

// Each returns false when there is no web view to do it in. `done` runs (posted) once the event
// and whatever it started (deferrals, downloads) has ended.
bool page_navigation(const std::wstring& uri, NavigationOptions options);
bool complete_held_navigation(std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> failure);
bool raise_new_window(const std::wstring& uri, bool user, std::function<void()> done);
// A held download stays in progress, its file unwritten, until `end_held_download` ends the
// oldest one held: completed (the file written at its path) or interrupted (nothing written).
bool raise_download(const std::wstring& uri, const std::wstring& proposed_path, bool hold,
                    std::function<void()> done);
bool end_held_download(COREWEBVIEW2_DOWNLOAD_STATE state,
                       COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason);
// Interrupts the oldest held download in progress with `reason` (USER_PAUSED: a pause), or
// resumes the oldest interrupted one. What CanResume reads for a pause and for an interruption
// the runtime resumes by itself, and whether the latter is reported at all, are readings;
// `resumable` is CanResume for any other reason.
bool interrupt_held_download(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason, bool resumable);
bool resume_held_download();
bool raise_web_message(const std::wstring& source, const std::wstring& json);
bool raise_resource_request(const std::wstring& uri, std::function<void()> done);
bool raise_window_close_requested();
// An iframe appears (FrameCreated), posts a message (its WebMessageReceived), goes (Destroyed).
bool raise_frame_created(const std::wstring& name);
bool raise_frame_web_message(const std::wstring& source, const std::wstring& json);
bool raise_frame_destroyed();
bool raise_launching_external_uri_scheme(const std::wstring& uri, const std::wstring& origin,
                                         bool user, std::function<void()> done);
bool raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
// The page's renderer stops responding: ProcessFailed RENDER_PROCESS_UNRESPONSIVE now and every
// few seconds until a navigation (a reload included) gives the page a new document.
bool raise_hang();
// The user reloads the page (F5): the runtime's own reload, user-initiated.
bool raise_reload();
// PermissionRequested from the page, or from the newest frame (its own handlers first, then the
// web view's unless one of them set Handled), its State starting at `kept` (what the profile
// kept from an earlier answer). The answer is logged once the deferral, if taken, is completed.
bool raise_permission_requested(COREWEBVIEW2_PERMISSION_KIND kind, const std::wstring& uri,
                                bool user, COREWEBVIEW2_PERMISSION_STATE kept, bool from_frame,
                                std::function<void()> done);
// A right click on `target` of the page (page, check-box, text-field, misspelled-field,
// selected-field, selected-text): ContextMenuRequested with the runtime's menu for it; what would
// show is logged once the answer is final. False also for an unknown target.
bool raise_context_menu(const std::string& target, std::function<void()> done);
// An element of the page enters or leaves fullscreen: ContainsFullScreenElementChanged.
bool raise_fullscreen_element(bool contains);
// Presses the button labelled `text` in a dialog that the application shows on the UI thread;
// what the dialog showed (title, whether the application's window owns it, the controls' texts)
// and what it asked of its display affinity, or nothing when no such dialog is up. A dialog of a
// window kept out of screen captures that is not kept out itself fails the run.
struct PressedDialog {
  std::string description;
  std::string shield;  // "shield=0x11", "shield=none"
};
std::optional<PressedDialog> press_dialog_button(const std::wstring& text);
// A shown top-level window of the application's window's own (owned by it) with the text `text`:
// what it asked of its display affinity ("shield=..."), or nothing while none is shown. Not kept
// out of screen captures while its owner is fails the run.
std::optional<std::string> shown_owned_window(const std::wstring& text);
// Where a visible child window of the application's window with the text `text` is (its top
// and left edge in the client area, whether it spans the client's width and is the topmost
// child), or nothing while none is shown.
std::optional<std::string> shown_child_window(const std::wstring& text);
// Logs the application's window: its client size, DPI, caption and whether it covers its monitor.
bool log_application_window();
// The top-level window of the first controller; before there is one, the UI thread's shown
// top-level window that is neither owned nor a dialog.
HWND application_window();

// Scenario hooks: the scenario starts once the environment is asked for, and sees every line.
void start_scenario();
// What the environment's creation completes with instead of success, if the scenario says so.
std::optional<HRESULT> environment_failure();
// What a new environment's creation completes with while the exited browser process still holds
// the user data folder (the reading "browser-exit=folder-held").
std::optional<HRESULT> environment_refusal();
// The newest ICoreWebView2_N the web view answers, when the scenario plays an older runtime
// (1: ICoreWebView2 alone); nothing: ICoreWebView2_19.
std::optional<int> newest_web_view_interface();
void scenario_saw(const std::string& line);
// Whether every step ran; logged by the end check.
std::string scenario_state();

}  // namespace standin
