// Hands an address to the desktop's default handler through GIO.
#include <gio/gio.h>

#include <optional>
#include <string>

#include "engine_environment.h"
#include "shell/opener.h"

namespace shell {

void open_url(std::string_view url) noexcept {
  const std::optional<std::string> address = next_handover(url);
  if (!address) return;
  const std::string& text = *address;
  // The handler gets the user's environment, without what was set for the engine only.
  GAppLaunchContext* context = nullptr;
  if (!gtk::engine_only_variables().empty()) {
    context = g_app_launch_context_new();
    for (const std::string& name : gtk::engine_only_variables()) {
      g_app_launch_context_unsetenv(context, name.c_str());
    }
  }
  GError* error = nullptr;
  // Returns once the handler is started; the child is not waited for. Failures are dropped.
  g_app_info_launch_default_for_uri(text.c_str(), context, &error);
  g_clear_error(&error);
  if (context != nullptr) g_object_unref(context);
}

}  // namespace shell
