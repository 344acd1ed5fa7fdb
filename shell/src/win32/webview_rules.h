// The WebView2 backend's decisions that need no runtime: how an event of the web view becomes a
// call of a hook, and how the hook's answer becomes the event's answer. Plain code, free of
// Win32 and of the SDK header, so that it is tested on every platform; the backend's
// webview_events.cpp, webview_downloads.cpp and webview_environment.cpp feed it the events'
// values and carry out what it answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/facility.h"
#include "shell/pages.h"
#include "shell/permissions.h"
#include "shell/recovery.h"
#include "shell/url.h"
#include "shell/window.h"

namespace shell::win32 {

// ---- Navigation ------------------------------------------------------------------------------

// NavigationStarting of the top-level document (first request and each redirect step): true
// lets it go ahead. An address that does not parse is refused without asking the hook; a hook
// that fails refuses; without a hook everything goes ahead.
bool allow_navigation(const NavigationHook& hook, std::string_view uri,
                      const NavigationCause& cause = {});

// COREWEBVIEW2_WEB_ERROR_STATUS, with the SDK's values (webview_offline.cpp checks them against
// the header at compile time).
enum class WebErrorStatus : std::int32_t {
  unknown = 0,
  certificate_common_name_is_incorrect = 1,
  certificate_expired = 2,
  client_certificate_contains_errors = 3,
  certificate_revoked = 4,
  certificate_is_invalid = 5,
  server_unreachable = 6,
  timeout = 7,
  error_http_invalid_server_response = 8,
  connection_aborted = 9,
  connection_reset = 10,
  disconnected = 11,
  cannot_connect = 12,
  host_name_not_resolved = 13,
  operation_canceled = 14,
  redirect_failed = 15,
  unexpected_error = 16,
  valid_authentication_credentials_required = 17,
  valid_proxy_authentication_required = 18,
};

// Whether a failed navigation failed because the site could not be reached: the network did not
// carry it, or the site's certificate was refused (as on Linux). Server, authentication and
// cancelled failures are not, and neither is CONNECTION_ABORTED on its own: the runtime reports a
// navigation that turned into a download that way (and before DownloadStarting), and some VPNs
// report it before the same navigation succeeds after all.
bool is_network_failure(std::int32_t web_error_status) noexcept;

// Follows the top-level navigations of one web view to tell a network failure of the current
// navigation from the failures that are no reason for the offline page: a navigation that our
// own hook cancelled, one that turned into a download, and one that a newer navigation replaced.
// An aborted navigation is decided later, by the caller's check once the events that explain it
// have had their time.
class NavigationTracker {
 public:
  // NavigationStarting; a redirect step keeps its navigation id.
  void started(std::uint64_t id, std::string uri);
  // The navigation hook refused navigation `id`.
  void cancelled(std::uint64_t id);
  // DownloadStarting: the current navigation, or the aborted one, became a download.
  void download_started() noexcept;
  // NavigationCompleted. The address whose load failed for a network reason, when the offline
  // page should replace it; nothing otherwise.
  std::optional<std::string> completed(std::uint64_t id, bool success, std::int32_t status);
  // A navigation ended with CONNECTION_ABORTED that nothing has explained yet.
  bool abort_unexplained() const noexcept { return aborted_.has_value(); }
  // The later check of an aborted navigation: its address when no download, no later success
  // and no newer navigation explained it (once); nothing otherwise.
  std::optional<std::string> take_unexplained_abort();

 private:
  struct Aborted {
    std::uint64_t id;
    std::string uri;
  };
  std::optional<std::uint64_t> current_;
  std::string uri_;
  bool cancelled_ = false;
  bool download_ = false;
  std::optional<Aborted> aborted_;
};

// The offline page comes by NavigateToString, whose NavigationStarting reports an address the
// documentation leaves open: about:blank, or a data: URI of the page. The shell's own navigation
// is known as such, so that the site's rule (which refuses data:) is never put to it, while a
// page still cannot reach data: at top level: only the one navigation after the call is taken,
// and only when it carries about:blank or a data: URI of exactly the page given. What a reload
// of that document reports is left open too: whether a later navigation is one is the core's to
// say, from whether the page is shown; `is_page` tells the addresses it may carry.
class OwnPageNavigation {
 public:
  // NavigateToString(`html`) was called (UTF-8).
  void requested(std::string html);
  // NavigationStarting of the web view: true for the shell's own page, which then carries `id`.
  // Any navigation ends the wait for it.
  bool starting(std::uint64_t id, std::string_view uri);
  // Whether navigation `id` is the shell's own page.
  bool is_own(std::uint64_t id) const noexcept { return own_id_ == id; }
  // Whether `uri` is an address the runtime may report for the last page given: about:blank or
  // a data: URI of exactly it.
  bool is_page(std::string_view uri) const;

 private:
  std::optional<std::string> pending_;
  std::optional<std::string> given_;
  std::optional<std::uint64_t> own_id_;
};

// The body of a data: URI (percent-decoded, base64-decoded when it says so); nothing for
// another address or a malformed one.
std::optional<std::string> data_uri_body(std::string_view uri);

// ---- Failed processes --------------------------------------------------------------------------

// COREWEBVIEW2_PROCESS_FAILED_KIND, with the SDK's values.
enum class ProcessFailedKind : std::int32_t {
  browser_process_exited = 0,
  render_process_exited = 1,
  render_process_unresponsive = 2,
  frame_render_process_exited = 3,
  utility_process_exited = 4,
  sandbox_helper_process_exited = 5,
  gpu_process_exited = 6,
  ppapi_plugin_process_exited = 7,
  ppapi_broker_process_exited = 8,
  unknown_process_exited = 9,
};

// What a ProcessFailed of `kind` is reported to the core as: the browser process took the web
// view with it, the page's renderer crashed or hangs; the rest (a frame's, a helper's process)
// the runtime copes with.
enum class ProcessFailure : std::uint8_t { none, renderer_gone, renderer_hung, web_view_gone };
ProcessFailure process_failure(std::int32_t kind) noexcept;

// ---- External protocols ----------------------------------------------------------------------

// LaunchingExternalUriScheme from the user's click: the runtime's own prompt is always cancelled,
// and the address goes to the window's navigation hook. The click counts as the top document's
// when the launch's initiating origin is the origin of the document the web view shows (then
// `initiator` is set to it), else as a frame's; an origin that does not parse, as none.
HandoverSource launch_source(std::string_view initiating_origin, std::string_view top_document,
                             std::string& initiator);

// Whether the web view's NavigationStarting for `uri` is left to LaunchingExternalUriScheme:
// another program's scheme (not one the engine shows itself), where the runtime raises that event
// after this one. Cancelling the navigation would keep the launch, and so the question, from
// coming; the launch is cancelled there whatever the hook decides.
bool leave_to_launch(std::string_view uri);

// How a user's top-level NavigationStarting to `uri` came about, for what the hook may say: a
// click that can open nothing (a scheme that never leaves the app, or another program's scheme
// without a `program`) gets the notice (the web view's own navigation is the top document's, or
// a frame's link to the top); everything else counts as no click here, since the event does not
// name the frame that started it.
HandoverSource navigation_source(std::string_view uri, bool user_initiated, bool program);

// ---- New windows -----------------------------------------------------------------------------

// The address a new-window request names: an empty one is "about:blank".
std::string_view requested_window_uri(std::string_view uri) noexcept;

// ICoreWebView2WindowFeatures, as the runtime reports them.
struct RawWindowFeatures {
  bool has_position = false, has_size = false;
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  bool menu_bar = true, status = true, toolbar = true, scroll_bars = true;
};
WindowFeatures window_features(const RawWindowFeatures& raw);

// What to do with NewWindowRequested once the hook has answered.
enum class NewWindowAction : std::uint8_t {
  deny,    // Handled TRUE and no NewWindow: nothing opens
  allow,   // left unhandled: the runtime opens a window of its own
  create,  // the described window is created and its web view becomes the NewWindow
};
struct NewWindowPlan {
  NewWindowAction action = NewWindowAction::deny;
  std::shared_ptr<WindowDescription> window;  // for create
};

// Asks the new-window hook. An address that does not parse, or a request without the user's
// gesture, is denied without asking the hook; a hook that fails denies; a create answer without
// a description denies; without a hook the runtime's own window opens.
NewWindowPlan plan_new_window(const NewWindowHook& hook, std::string_view uri,
                              const WindowFeatures& features, const NavigationCause& cause);

// ---- Downloads -------------------------------------------------------------------------------

// COREWEBVIEW2_DOWNLOAD_STATE, with the SDK's values.
enum class DownloadState : std::int32_t { in_progress = 0, interrupted = 1, completed = 2 };

// The answer to DownloadStarting: cancel it, or let it go on, writing `result_file_path` back
// when the hook chose another destination than the runtime proposed.
struct DownloadStartAnswer {
  bool cancel = false;
  std::optional<std::filesystem::path> result_file_path;
  // The destination, when the hook created it itself (empty) to hold the name: the runtime writes
  // over it, and it goes again when the download does not complete.
  std::optional<std::filesystem::path> placeholder;
};

// Asks the download hook with the source address and the proposed ResultFilePath. A relative
// destination is taken inside the proposed folder; an empty one keeps the proposal. A hook that
// fails cancels, so that nothing is written where nobody chose.
DownloadStartAnswer answer_download_start(const DownloadHook& hook, const Window& webview,
                                          const std::string& url,
                                          const std::filesystem::path& proposed);

// ---- The local origin ------------------------------------------------------------------------

// Where the built-in pages are served: an http origin on a host under ".localhost", which the
// runtime never sends to the network once a WebResourceRequested filter covers it.
inline constexpr std::string_view local_origin = "http://app.localhost";
inline constexpr std::string_view local_origin_filter = "http://app.localhost/*";

// Whether a page address is at the local origin (the same scheme, host and port).
bool is_local_origin(std::string_view uri);

// The address of a path at the local origin, for a window whose description names one.
std::string local_address(std::string_view path);

// The response to a WebResourceRequested request at the local origin, in the terms of
// CreateWebResourceResponse: status code, reason phrase and the headers as CRLF-separated
// lines. A request for another origin gets 404.
struct LocalReply {
  int status = 404;
  std::string reason;
  std::string headers;
  std::string body;
};
LocalReply local_reply(const BuiltinPages& pages, std::string_view request_uri);

// ---- The command bridge ----------------------------------------------------------------------

// The JSON text to post back (PostWebMessageAsJson) for a message a page posted: the call is
// checked against the permission set with the web view's label for window and web view, and
// with the sender's address (`source`, ICoreWebView2WebMessageReceivedEventArgs::get_Source)
// telling the local origin from remote pages. Nothing for a message that was not a text: that
// is not a call of the bridge.
std::string bridge_reply(std::optional<std::string_view> message, std::string_view source,
                         std::string_view label, const PermissionSet& permissions,
                         std::span<const Facility> facilities);

// ---- Environment -----------------------------------------------------------------------------

// AdditionalBrowserArguments of the environment: the description's own arguments, then
// --proxy-server for `proxyUrl`. The proxy's scheme must be one the runtime knows for proxies
// (http, https, socks4, socks5), with a host, and without user name or password, which the
// switch cannot carry; anything else is an error.
std::expected<std::string, Error> browser_arguments(const std::optional<std::string>& additional,
                                                    const std::optional<Url>& proxy);

// ICoreWebView2Controller2::DefaultBackgroundColor takes only opaque or fully transparent
// colours: any alpha above 0 becomes opaque.
Color web_view_background(Color color) noexcept;

}  // namespace shell::win32
