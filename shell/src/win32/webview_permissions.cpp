// A page's permission requests (camera, notifications, location, ...): the window's
// web-permission hook decides; where the user is to decide, the shell's own prompt asks (never the
// runtime's: one prompt at a time) and the shell keeps the answer in the profile folder.
#include <system_error>
#include <utility>

#include "webview.h"
// After webview.h, which brings windows.h.
#include <commctrl.h>

#include "webview_permission_rules.h"

namespace shell::win32 {

static_assert(same_value(RuntimePermissionKind::unknown_permission,
                         COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION));
static_assert(same_value(RuntimePermissionKind::microphone,
                         COREWEBVIEW2_PERMISSION_KIND_MICROPHONE));
static_assert(same_value(RuntimePermissionKind::camera, COREWEBVIEW2_PERMISSION_KIND_CAMERA));
static_assert(same_value(RuntimePermissionKind::geolocation,
                         COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION));
static_assert(same_value(RuntimePermissionKind::notifications,
                         COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS));
static_assert(same_value(RuntimePermissionKind::other_sensors,
                         COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS));
static_assert(same_value(RuntimePermissionKind::clipboard_read,
                         COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ));
static_assert(same_value(RuntimePermissionKind::multiple_automatic_downloads,
                         COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS));
static_assert(same_value(RuntimePermissionKind::file_read_write,
                         COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE));
static_assert(same_value(RuntimePermissionKind::autoplay, COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY));
static_assert(same_value(RuntimePermissionKind::local_fonts,
                         COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS));
static_assert(same_value(RuntimePermissionKind::midi_system_exclusive_messages,
                         COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES));
static_assert(same_value(RuntimePermissionKind::window_management,
                         COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT));
static_assert(same_value(PermissionState::runtime_default, COREWEBVIEW2_PERMISSION_STATE_DEFAULT));
static_assert(same_value(PermissionState::allow, COREWEBVIEW2_PERMISSION_STATE_ALLOW));
static_assert(same_value(PermissionState::deny, COREWEBVIEW2_PERMISSION_STATE_DENY));

namespace {

// Refuses the request for this once: DEFAULT would bring up the runtime's own prompt, and a
// refusal kept in the profile would answer a question the user never did.
void refuse_unsaved(ICoreWebView2PermissionRequestedEventArgs* args) {
  (void)args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
  if (auto args3 = ComPtr<ICoreWebView2PermissionRequestedEventArgs>::retain(args)
                       .query<ICoreWebView2PermissionRequestedEventArgs3>(
                           IID_ICoreWebView2PermissionRequestedEventArgs3)) {
    (void)args3->put_SavesInProfile(FALSE);
  }
}

// The runtime's answer when the request's State comes from what it kept itself.
std::optional<bool> kept_state(COREWEBVIEW2_PERMISSION_STATE state) {
  if (state == COREWEBVIEW2_PERMISSION_STATE_ALLOW) return true;
  if (state == COREWEBVIEW2_PERMISSION_STATE_DENY) return false;
  return std::nullopt;
}

// Answered now from the answers kept, or held (its deferral taken) for the core's question.
void ask_or_answer(const std::weak_ptr<WindowState>& weak, WebView& view,
                   ICoreWebView2PermissionRequestedEventArgs* args, std::int32_t kind,
                   const std::string& origin) {
  const auto url = Url::parse(origin);
  const auto core = window_core(weak.lock());
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  if (!url || !core || FAILED(args->get_State(&state))) return refuse_unsaved(args);
  const std::string serialized = url->origin();
  const WebPermissionKind shell_kind = web_permission_kind(kind);
  // After an answer it kept the runtime may bring its State, or DEFAULT, or raise nothing.
  if (const auto now =
          core::permission_answer_now(*core, shell_kind, serialized, kept_state(state))) {
    (void)args->put_State(*now ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                               : COREWEBVIEW2_PERMISSION_STATE_DENY);
    return;
  }
  auto question = own_prompt_question(kind, origin);
  ComPtr<ICoreWebView2Deferral> deferral;
  if (!question || FAILED(args->GetDeferral(deferral.put())) || !deferral) {
    return refuse_unsaved(args);
  }
  static core::PermissionRequestId next_request = 1;
  const core::PermissionRequestId id = next_request++;
  view.permission_requests.emplace(
      id,
      HeldPermission{ComPtr<ICoreWebView2PermissionRequestedEventArgs>::retain(args), deferral});
  core::ask_permission(*core, id, shell_kind, serialized, std::move(*question));
}

// The web view raises this for its frames' requests too (their handlers, which we do not add,
// would come first), with the frame's origin as Uri.
HRESULT permission_requested(const std::weak_ptr<WindowState>& weak,
                             ICoreWebView2PermissionRequestedEventArgs* args) {
  EventScope scope;
  const auto window = weak.lock();
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  TaskString uri;
  std::optional<std::string> origin;
  if (SUCCEEDED(args->get_PermissionKind(&kind)) && SUCCEEDED(args->get_Uri(uri.put()))) {
    origin = text_of(uri);
  }
  // A window on its way out has no hook to ask: refused.
  const WebPermissionHook none;
  const WebPermissionHook& hook =
      open_web_view(window) == nullptr ? none : window->description.on_web_permission;
  const PermissionReply reply =
      answer_permission_request(hook, static_cast<std::int32_t>(kind),
                                origin ? std::optional<std::string_view>(*origin) : std::nullopt);
  // Left at DEFAULT only while the shell's prompt asks (its deferral holds the request).
  if (reply.state != PermissionState::runtime_default) {
    (void)args->put_State(static_cast<COREWEBVIEW2_PERMISSION_STATE>(reply.state));
  }
  // Older runtimes than these interfaces take the State alone.
  if (reply.handled) {
    if (auto args2 = ComPtr<ICoreWebView2PermissionRequestedEventArgs>::retain(args)
                         .query<ICoreWebView2PermissionRequestedEventArgs2>(
                             IID_ICoreWebView2PermissionRequestedEventArgs2)) {
      (void)args2->put_Handled(TRUE);
    }
  }
  if (reply.own_prompt) {
    if (WebView* view = open_web_view(window); view != nullptr && origin) {
      ask_or_answer(weak, *view, args, static_cast<std::int32_t>(kind), *origin);
    } else {
      refuse_unsaved(args);
    }
  }
  if (reply.saves_in_profile) {
    if (auto args3 = ComPtr<ICoreWebView2PermissionRequestedEventArgs>::retain(args)
                         .query<ICoreWebView2PermissionRequestedEventArgs3>(
                             IID_ICoreWebView2PermissionRequestedEventArgs3)) {
      (void)args3->put_SavesInProfile(*reply.saves_in_profile ? TRUE : FALSE);
    }
  }
  return S_OK;
}

}  // namespace

void settle_permission(WebView& view, core::PermissionRequestId id, std::optional<bool> allowed) {
  const auto found = view.permission_requests.find(id);
  if (found == view.permission_requests.end()) return;
  const HeldPermission held = std::move(found->second);
  view.permission_requests.erase(found);
  if (allowed) {
    (void)held.request->put_State(*allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                           : COREWEBVIEW2_PERMISSION_STATE_DENY);
  } else {
    refuse_unsaved(held.request.get());
  }
  (void)held.deferral->Complete();
}

void drop_permission_requests(WindowState& window, WebView& view) {
  if (window.core) core::permission_requests_dropped(*window.core);
  // Whatever the core did not settle (this web view was no longer the window's) goes the same way.
  while (!view.permission_requests.empty()) {
    settle_permission(view, view.permission_requests.begin()->first, std::nullopt);
  }
}

HRESULT subscribe_permission_events(const std::shared_ptr<WindowState>& window, WebView& view) {
  const std::weak_ptr<WindowState> weak = window;
  return subscribe(view, view.core, &ICoreWebView2::add_PermissionRequested,
                   &ICoreWebView2::remove_PermissionRequested,
                   make_handler<ICoreWebView2PermissionRequestedEventHandler>(
                       IID_ICoreWebView2PermissionRequestedEventHandler,
                       [weak](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                         return permission_requested(weak, args);
                       }));
}

}  // namespace shell::win32
