// Hands an address to the desktop's program for its scheme through GIO: web, mail and phone
// addresses at once, another program's after the user's question, and a notice for the user's
// click that opens nothing.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <optional>
#include <string>

#include "backend.h"
#include "engine_environment.h"
#include "shell/handover.h"
#include "shell/opener.h"

namespace shell {

namespace gtk {
namespace {

// The longest web address GIO carries to a program: it goes as one argument of the program's
// command line, and Linux takes at most 32 pages (128 KiB, with its NUL) for one argument.
// Measured with the end-to-end test's handler: 131,071 bytes arrive whole, one more and the
// program does not start.
constexpr std::size_t web_handover_limit = 131071;

GAppLaunchContext* launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* context =
      display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                         : g_app_launch_context_new();
  for (const std::string& name : engine_only_variables()) {
    g_app_launch_context_unsetenv(context, name.c_str());
  }
  return context;
}

bool remembered_for(const std::shared_ptr<WindowState>& window, const std::string& initiator,
                    std::string_view scheme) {
  const auto app = window->app.lock();
  if (!app || window->view == nullptr) return false;
  const auto& memory = permission_memory_of(*app, webkit_web_view_get_context(window->view));
  return is_program_remembered(memory.programs, initiator, scheme);
}

void hand_over(GAppInfo* program, const std::string& address, SchemeClass scheme) {
  if (!admit_process_handover(address)) return;
  // Web, mail and phone addresses the way the desktop opens them (portals included); another
  // program's to the program the user was asked about.
  if (scheme == SchemeClass::other_program) {
    launch_program(program, address.c_str());
  } else {
    launch_default_handler(address.c_str());
  }
}

}  // namespace

void launch_default_handler(const char* uri) noexcept {
  GAppLaunchContext* context = launch_context();
  GError* error = nullptr;
  // Returns once the program is started; the child is not waited for.
  g_app_info_launch_default_for_uri(uri, context, &error);
  g_clear_error(&error);
  g_object_unref(context);
}

void launch_program(GAppInfo* program, const char* uri) noexcept {
  GAppLaunchContext* context = launch_context();
  GList uris{const_cast<char*>(uri), nullptr, nullptr};
  GError* error = nullptr;
  g_app_info_launch_uris(program, &uris, context, &error);
  g_clear_error(&error);
  g_object_unref(context);
}

}  // namespace gtk

void open_url(std::string_view url, const NavigationCause& cause) noexcept {
  try {
    const auto parsed = Url::parse(url);
    if (!parsed) return;
    const std::string scheme(parsed->scheme());
    auto window = cause.window.lock();
    HandoverFacts facts;
    facts.scheme = scheme_class(*parsed);
    facts.source = cause.source;
    // The question and the notice need the window, and the question the page's host.
    const auto initiator = Url::parse(cause.initiator);
    const bool named = initiator && !initiator->hostname().empty();
    if (!window || !window->open || (facts.source == HandoverSource::main_frame_click && !named)) {
      facts.source = HandoverSource::script;
    }
    GAppInfo* program = facts.scheme == SchemeClass::never
                            ? nullptr
                            : g_app_info_get_default_for_uri_scheme(scheme.c_str());
    facts.handler = program != nullptr;
    const auto address = prepare_handover(parsed->href(), gtk::web_handover_limit);
    facts.fits = address.has_value();
    facts.remembered = window && named && gtk::remembered_for(window, cause.initiator, scheme);
    switch (decide_handover(facts)) {
      case HandoverStep::hand_over:
        gtk::hand_over(program, *address, facts.scheme);
        break;
      case HandoverStep::ask:
        gtk::ask_to_open_program(window, program, *address, cause.initiator, scheme);
        break;
      case HandoverStep::notice:
        gtk::show_link_notice(window);
        break;
      case HandoverStep::drop:
        break;
    }
    if (program != nullptr) g_object_unref(program);
  } catch (...) {
    // Out of memory: nothing opens.
  }
}

}  // namespace shell
