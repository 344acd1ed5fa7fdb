// Hands an address to the desktop's default handler through GIO.
#include <gio/gio.h>

#include <string>

#include "shell/opener.h"

namespace shell {

void open_url(std::string_view url) noexcept {
  if (!is_openable_scheme(url)) return;
  const std::string text(url);
  GError* error = nullptr;
  // Returns once the handler is started; the child is not waited for. Failures are dropped.
  g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error);
  g_clear_error(&error);
}

}  // namespace shell
