// What pages may ask of the user: the engine's permission requests, the states pages query and
// fullscreen, decided by the window's hook. The engine does not say which frame asks, so a
// request counts as the main frame's document's only when that document announced it just before
// (the web process's wrappers of its asking calls, extension/guard_extension.cpp); any other is
// refused without a question, whatever way of asking it came by. Fullscreen is the engine's to
// delegate: only the main frame and frames given fullscreen by their parents reach it.

#include <cstdio>
#include <ctime>
#include <string>

#include "backend.h"
#include "core/answers.h"

namespace shell::gtk {
namespace {

std::optional<std::filesystem::path> answers_file_of(const AppState& app,
                                                     WebKitWebContext* context) {
  if (webkit_web_context_is_ephemeral(context)) return std::nullopt;
  if (app.default_profile.context == context && !app.default_profile.data_directory.empty()) {
    return app.default_profile.data_directory / core::answers_file_name;
  }
  for (const auto& own : app.own_profiles) {
    // The folder as the window named it; the profile's data went to its absolute form.
    if (own.context == context && !own.ephemeral) {
      std::error_code error;
      const auto folder = std::filesystem::absolute(own.data_directory, error);
      if (error) return std::nullopt;
      return folder / core::answers_file_name;
    }
  }
  return std::nullopt;  // in memory only
}

// The engine asks once per web process; it then keeps the answers for its notifications.
void initialise_notification_permissions(WebKitWebContext* context, gpointer data) {
  auto& app = *static_cast<AppState*>(data);
  GList* allowed = nullptr;
  GList* refused = nullptr;
  for (const auto& answer : permission_memory_of(app, context).permissions) {
    if (answer.kind != WebPermissionKind::notifications) continue;
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(answer.origin.c_str());
    if (origin == nullptr) continue;
    if (answer.allowed) {
      allowed = g_list_prepend(allowed, origin);
    } else {
      refused = g_list_prepend(refused, origin);
    }
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, refused);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  g_list_free_full(refused, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

WebPermissionKind kind_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return WebPermissionKind::notifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return WebPermissionKind::geolocation;
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return WebPermissionKind::pointer_lock;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return WebPermissionKind::clipboard_read;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return WebPermissionKind::other;
    const bool video = webkit_user_media_permission_is_for_video_device(media) != FALSE;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE;
    if (video && audio) return WebPermissionKind::camera_and_microphone;
    if (video) return WebPermissionKind::camera;
    if (audio) return WebPermissionKind::microphone;
  }
  // Device lists, media key systems, missing media plugins, and storage access, which a third
  // party's frame asks for by nature.
  return WebPermissionKind::other;
}

void answer(WebKitPermissionRequest* request, bool allowed) {
  if (allowed) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
}

gboolean permission_requested(WebKitWebView* view, WebKitPermissionRequest* request,
                              gpointer data) {
  WindowState& window = window_of(data);
  const auto app = window.app.lock();
  const auto origin = shown_document(view);
  if (!app || !window.open || !origin) {
    answer(request, false);
    return TRUE;
  }
  const WebPermissionKind kind = kind_of(request);
  if (!window.asking.take(kind, AskingAnnouncements::Clock::now())) {
    answer(request, false);  // not demonstrably the main frame's
    return TRUE;
  }
  switch (ask_web_permission_hook(*app, window, kind, *origin)) {
    case WebPermissionAnswer::allow:
      answer(request, true);
      break;
    case WebPermissionAnswer::deny:
      answer(request, false);
      break;
    case WebPermissionAnswer::ask_user: {
      const auto now = window.core ? core::permission_answer_now(*window.core, kind,
                                                                 origin->origin(), std::nullopt)
                                   : std::optional<bool>(false);
      if (now) {
        answer(request, *now);
      } else {
        ask_user(window, request, kind, *origin);
      }
      break;
    }
  }
  return TRUE;
}

gboolean permission_state_queried(WebKitWebView* view, WebKitPermissionStateQuery* query,
                                  gpointer data) {
  WindowState& window = window_of(data);
  const auto app = window.app.lock();
  WebKitPermissionState state = WEBKIT_PERMISSION_STATE_DENIED;
  gchar* text =
      webkit_security_origin_to_string(webkit_permission_state_query_get_security_origin(query));
  const auto origin = Url::parse(text != nullptr ? text : "");
  g_free(text);
  if (app && window.open && origin) {
    const WebPermissionKind kind =
        permission_kind_of_query(webkit_permission_state_query_get_name(query));
    switch (ask_web_permission_hook(*app, window, kind, *origin)) {
      case WebPermissionAnswer::allow:
        state = WEBKIT_PERMISSION_STATE_GRANTED;
        break;
      case WebPermissionAnswer::deny:
        break;
      case WebPermissionAnswer::ask_user: {
        auto& memory = permission_memory_of(*app, webkit_web_view_get_context(view));
        const auto remembered = remembered_web_permission(memory.permissions, kind, origin->origin());
        state = !remembered   ? WEBKIT_PERMISSION_STATE_PROMPT
                : *remembered ? WEBKIT_PERMISSION_STATE_GRANTED
                              : WEBKIT_PERMISSION_STATE_DENIED;
        break;
      }
    }
  }
  webkit_permission_state_query_finish(query, state);
  return TRUE;
}

// TRUE keeps the window as it is. The engine asks only for the main frame and frames delegated
// fullscreen to (allow="fullscreen"), so the shown document's origin decides.
gboolean fullscreen_requested(WebKitWebView* view, gpointer data) {
  WindowState& window = window_of(data);
  const auto app = window.app.lock();
  const auto origin = shown_document(view);
  if (!app || !window.open || !origin) return TRUE;
  if (ask_web_permission_hook(*app, window, WebPermissionKind::fullscreen, *origin) !=
      WebPermissionAnswer::allow) {
    return TRUE;
  }
  show_fullscreen_hint(window);
  return FALSE;
}

}  // namespace

std::optional<Url> shown_document(WebKitWebView* view) {
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (uri == nullptr) return std::nullopt;
  auto parsed = Url::parse(uri);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

WebPermissionAnswer ask_web_permission_hook(AppState& app, WindowState& window,
                                            WebPermissionKind kind, const Url& origin) {
  if (!window.on_web_permission) return WebPermissionAnswer::deny;
  HookScope scope(app);
  try {
    return window.on_web_permission(kind, origin);
  } catch (...) {
    return WebPermissionAnswer::deny;
  }
}

std::shared_ptr<core::ProfileAnswers> profile_answers(AppState& app, WebKitWebContext* context) {
  auto& record = app.permission_memory[context];
  if (!record) {
    record = std::make_shared<core::ProfileAnswers>(
        core::load_answers(answers_file_of(app, context), std::time(nullptr)));
  }
  return record;
}

core::ProfileAnswers& permission_memory_of(AppState& app, WebKitWebContext* context) {
  return *profile_answers(app, context);
}

void connect_notification_memory(AppState& app, WebKitWebContext* context) {
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(initialise_notification_permissions), &app);
}

void connect_web_permissions(const std::shared_ptr<WindowState>& window) {
  connect_window(window->view, "permission-request", permission_requested, window);
  connect_window(window->view, "query-permission-state", permission_state_queried, window);
  connect_window(window->view, "enter-fullscreen", fullscreen_requested, window);
  add_permission_prompt(window);
  add_fullscreen_hint(window);
  connect_page_notifications(window);
}

}  // namespace shell::gtk
