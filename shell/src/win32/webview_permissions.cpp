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

// The answers kept for the profile of `view`, shared with its windows' hand-over.
core::ProfileAnswers& answers_of(AppState& app, const WebView& view) {
  return *profile_answers(app, view.request.folder);
}

// Keeps an answer, in the file too (written whole beside it and moved over it).
void remember(AppState& app, const WebView& view, WebPermissionKind kind, const std::string& origin,
              bool allowed) {
  core::save_web_permission(answers_of(app, view), kind, origin, allowed);
}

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

// No answer (the prompt closed, the web view replaced or gone): refused for now, asked again
// next time.
void answer_prompt(PermissionPrompt& prompt, std::optional<COREWEBVIEW2_PERMISSION_STATE> state) {
  if (prompt.answered) return;
  prompt.answered = true;
  for (const auto& waiting : prompt.requests) {
    if (state) {
      (void)waiting.request->put_State(*state);
    } else {
      refuse_unsaved(waiting.request.get());
    }
    (void)waiting.deferral->Complete();
  }
}

// Asks the user, modal to `owner`: ALLOW or DENY, or nothing when the prompt was closed.
std::optional<COREWEBVIEW2_PERMISSION_STATE> ask_user(HWND owner, const std::wstring& title,
                                                      const std::wstring& question) {
  if (task_dialog_function() == nullptr) {
    const int pressed =
        MessageBoxW(owner, question.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION);
    return pressed == IDYES ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                            : COREWEBVIEW2_PERMISSION_STATE_DENY;
  }
  TwoButtonQuestion dialog;
  dialog.owner = owner;
  dialog.title = title;
  dialog.question = question;
  dialog.first = L"Toestaan";
  dialog.second = L"Weigeren";
  // A failure (the window went meanwhile) is no answer.
  const auto answer = ask_two_button_question(dialog);
  if (!answer) return std::nullopt;
  if (answer->pressed == PressedButton::first) return COREWEBVIEW2_PERMISSION_STATE_ALLOW;
  if (answer->pressed == PressedButton::second) return COREWEBVIEW2_PERMISSION_STATE_DENY;
  return std::nullopt;
}

// Shows the first waiting prompt of the window's web view, on the loop: a modal prompt inside the
// runtime's event is not supported. The loop runs on while it is shown; a prompt asked for
// meanwhile (by a web view that replaced this one, say) waits for it.
void show_next_prompt(const std::weak_ptr<WindowState>& weak) {
  const auto window = weak.lock();
  WebView* view = open_web_view(window);
  if (view == nullptr || view->prompts.empty() || window->prompt_open) return;
  const std::shared_ptr<PermissionPrompt> prompt = view->prompts.front();
  const std::wstring title = to_utf16(window->description.title).value_or(std::wstring());
  window->prompt_open = true;
  const auto state = ask_user(window->hwnd.load(), title, prompt->question);
  window->prompt_open = false;
  answer_prompt(*prompt, state);
  if (state) {
    if (const auto app = window->app.lock(); app && open_web_view(window) != nullptr) {
      remember(*app, *window->web_view, prompt->kind, prompt->origin,
               *state == COREWEBVIEW2_PERMISSION_STATE_ALLOW);
    }
  }
  // The web view may have been replaced meanwhile, its prompts answered with it. The user's
  // answer was to this question: it answers the same question of the new web view.
  WebView* current = open_web_view(window);
  if (current == nullptr) return;
  auto& waiting = current->prompts;
  if (!waiting.empty() &&
      (waiting.front() == prompt || waiting.front()->question == prompt->question)) {
    answer_prompt(*waiting.front(), state);
    waiting.pop_front();
  }
  if (!waiting.empty()) (void)post_to_loop([weak] { show_next_prompt(weak); });
}

// Keeps the request open (its deferral) until the user answers the shell's prompt.
void queue_prompt(const std::weak_ptr<WindowState>& weak, WebView& view,
                  ICoreWebView2PermissionRequestedEventArgs* args, std::int32_t kind,
                  const std::string& origin) {
  const auto url = Url::parse(origin);
  const auto window = weak.lock();
  const auto app = window ? window->app.lock() : nullptr;
  if (!url || !app) return refuse_unsaved(args);
  const std::string serialized = url->origin();
  const WebPermissionKind shell_kind = web_permission_kind(kind);
  // The shell's own answer decides, whatever State the runtime brings (after an answer saved in
  // the profile it may bring it, or DEFAULT, or not raise the event at all).
  const core::ProfileAnswers& memory = answers_of(*app, view);
  if (const auto remembered =
          remembered_web_permission(memory.permissions, shell_kind, serialized)) {
    (void)args->put_State(*remembered ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                      : COREWEBVIEW2_PERMISSION_STATE_DENY);
    return;
  }
  // A State the profile kept from before the shell kept answers itself: it stands, and is kept.
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  if (FAILED(args->get_State(&state))) return refuse_unsaved(args);
  if (state != COREWEBVIEW2_PERMISSION_STATE_DEFAULT) {
    remember(*app, view, shell_kind, serialized, state == COREWEBVIEW2_PERMISSION_STATE_ALLOW);
    return;
  }
  const auto question = own_prompt_question(kind, origin);
  const auto wide = question ? to_utf16(*question) : std::nullopt;
  ComPtr<ICoreWebView2Deferral> deferral;
  if (!wide || FAILED(args->GetDeferral(deferral.put())) || !deferral) {
    return refuse_unsaved(args);
  }
  PermissionPrompt::Waiting waiting{ComPtr<ICoreWebView2PermissionRequestedEventArgs>::retain(args),
                                    deferral};
  // A page that asks again before the answer gets that answer, not a second prompt.
  for (const auto& queued : view.prompts) {
    if (queued->question == *wide) return queued->requests.push_back(std::move(waiting));
  }
  auto prompt = std::make_shared<PermissionPrompt>();
  prompt->question = *wide;
  prompt->kind = shell_kind;
  prompt->origin = serialized;
  prompt->requests.push_back(std::move(waiting));
  view.prompts.push_back(prompt);
  if (view.prompts.size() > 1) return;  // shown after the one before it
  if (!post_to_loop([weak] { show_next_prompt(weak); })) drop_permission_prompts(view);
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
      queue_prompt(weak, *view, args, static_cast<std::int32_t>(kind), *origin);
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

void drop_permission_prompts(WebView& view) {
  for (const auto& prompt : view.prompts) answer_prompt(*prompt, std::nullopt);
  view.prompts.clear();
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
