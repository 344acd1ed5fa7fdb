// Hands an address to the desktop's default handler through GIO.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <optional>
#include <string>

#include "backend.h"
#include "engine_environment.h"
#include "shell/opener.h"

namespace shell {

namespace gtk {

void launch_default_handler(const char* uri) noexcept {
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* context =
      display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                         : g_app_launch_context_new();
  for (const std::string& name : engine_only_variables()) {
    g_app_launch_context_unsetenv(context, name.c_str());
  }
  GError* error = nullptr;
  // Returns once the program is started; the child is not waited for.
  g_app_info_launch_default_for_uri(uri, context, &error);
  g_clear_error(&error);
  g_object_unref(context);
}

}  // namespace gtk

void open_url(std::string_view url) noexcept {
  const std::optional<std::string> address = next_handover(url);
  if (address) gtk::launch_default_handler(address->c_str());
}

}  // namespace shell
