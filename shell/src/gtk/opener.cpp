// The desktop's part of hand-over through GIO: the program for a scheme, and its launch. What
// goes, when and after which question is the core's.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <optional>
#include <string>

#include "backend.h"
#include "engine_environment.h"

namespace shell::gtk {

// The longest web address GIO carries to a program: it goes as one argument of the program's
// command line, and Linux takes at most 32 pages (128 KiB, with its NUL) for one argument.
// Measured with the end-to-end test's handler: 131,071 bytes arrive whole, one more and the
// program does not start.
static constexpr std::size_t longest_web_address = 131071;

static GAppLaunchContext* launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* context =
      display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                         : g_app_launch_context_new();
  for (const std::string& name : engine_only_variables()) {
    g_app_launch_context_unsetenv(context, name.c_str());
  }
  return context;
}

void launch_default_handler(const char* uri) noexcept {
  g_autoptr(GAppLaunchContext) context = launch_context();
  g_autoptr(GError) error = nullptr;
  // Returns once the program is started; the child is not waited for.
  g_app_info_launch_default_for_uri(uri, context, &error);
}

}  // namespace shell::gtk

namespace shell::core::system {

std::optional<std::string> program_for_scheme(std::string_view scheme) {
  const std::string name(scheme);
  g_autoptr(GAppInfo) program = g_app_info_get_default_for_uri_scheme(name.c_str());
  if (program == nullptr) return std::nullopt;
  const char* shown = g_app_info_get_display_name(program);
  return std::string(shown != nullptr ? shown : "");
}

void launch(const std::string& address, SchemeClass scheme) {
  // Web, mail and phone addresses the way the desktop opens them (portals included); another
  // program's to the program the desktop has for the scheme, the one the user was asked about.
  if (scheme != SchemeClass::other_program) return gtk::launch_default_handler(address.c_str());
  const std::string name = address.substr(0, address.find(':'));
  g_autoptr(GAppInfo) program = g_app_info_get_default_for_uri_scheme(name.c_str());
  if (program == nullptr) return;
  g_autoptr(GAppLaunchContext) context = gtk::launch_context();
  GList uris{const_cast<char*>(address.c_str()), nullptr, nullptr};
  g_autoptr(GError) error = nullptr;
  g_app_info_launch_uris(program, &uris, context, &error);
}

std::size_t web_handover_limit() { return gtk::longest_web_address; }

}  // namespace shell::core::system
