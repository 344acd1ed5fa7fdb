// The command bridge: the only way from a page to the shell. A page posts one call and gets a
// promise back:
//
//   window.webkit.messageHandlers.shell.postMessage(
//       JSON.stringify({command: "window.set_title", args: {title: "x"}, id: 7}))
//
// "command" is "area.name"; "args" (an object) and "id" (a whole number) may be left out. The
// message may also be the object itself, which is then taken as its JSON text. The promise
// resolves with the command's JSON value, or rejects with an Error carrying the refusal.
// Nothing else is injected into pages: there is no global script object of the shell.
#include <jsc/jsc.h>

#include "backend.h"
#include "gobject_ref.h"
#include "shell/local_origin.h"

namespace shell::gtk {
namespace {

constexpr std::string_view offline_page_address = "app://localhost/index.html";

std::string message_text(JSCValue* value) {
  gchar* text =
      jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  if (text == nullptr) return {};  // undefined, functions: not a message; read as malformed
  std::string result(text);
  g_free(text);
  return result;
}

bool is_local(std::string_view uri) {
  return uri.starts_with(local_origin) &&
         (uri.size() == local_origin.size() || uri[local_origin.size()] == '/');
}

gboolean message_received(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
  WindowState& window = window_of(data);
  const auto app = window.app.lock();
  if (!app || !window.open || window.view == nullptr) {
    webkit_script_message_reply_return_error_message(reply, "the window has been closed");
    return TRUE;
  }
  // The offline page is ours, served from the local origin's pages, though the view shows it at
  // the address that failed.
  const char* view_uri = webkit_web_view_get_uri(window.view);
  const std::string page_uri = window.offline.shown  ? std::string(offline_page_address)
                               : view_uri != nullptr ? std::string(view_uri)
                                                     : std::string();
  const CallSite site{window.label, window.label, is_local(page_uri), page_uri};

  BridgeReply answer;
  try {
    answer =
        handle_bridge_message(message_text(value), site, app->context.permissions, app->facilities);
  } catch (...) {
    answer.result = std::unexpected(std::string("the call failed in the shell"));
  }
  if (!answer.result) {
    webkit_script_message_reply_return_error_message(reply, answer.result.error().c_str());
    return TRUE;
  }
  const auto result =
      adopt_ref(jsc_value_new_from_json(jsc_value_get_context(value), answer.result->c_str()));
  if (!result) {
    webkit_script_message_reply_return_error_message(reply, "the shell's answer was not JSON");
    return TRUE;
  }
  webkit_script_message_reply_return_value(reply, result.get());
  return TRUE;
}

}  // namespace

void connect_command_bridge(const std::shared_ptr<WindowState>& window) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window->view);
  const std::string name(bridge_handler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(),
                                                                         nullptr);
  const std::string signal = "script-message-with-reply-received::" + name;
  connect_window(content, signal.c_str(), message_received, window);
}

}  // namespace shell::gtk
