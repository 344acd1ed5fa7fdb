#include "lib.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string_view>
#include <string>
#include <utility>
#include <variant>

#include "app_context.h"
#include "shell/download_name.h"
#include "shell/files.h"
#include "shell/opener.h"
#include "shell/paths.h"
#include "shell/thread.h"

namespace {

constexpr std::string_view www_prefix = "www.";
constexpr std::size_t context_thread_stack = std::size_t{8} * 1024 * 1024;

bool same_bytes(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && a == b;
}

bool is_www_site_host(std::string_view host) noexcept {
  return host.size() == www_prefix.size() + site_host.size() &&
         host.substr(0, www_prefix.size()) == www_prefix &&
         host.substr(www_prefix.size()) == site_host;
}

bool is_site_host(std::string_view host) noexcept {
  return same_bytes(host, site_host) || is_www_site_host(host);
}

// A blob: address shows what a script of its inner origin made, so only the site's own count:
// "blob:https://" + site host + "/" + id, compared as the engine writes it.
bool is_site_blob(const shell::Url& url) noexcept {
  if (url.has_host() || !url.has_opaque_path()) return false;
  std::string_view inner = url.pathname();
  constexpr std::string_view https_prefix = "https://";
  if (!inner.starts_with(https_prefix)) return false;
  inner.remove_prefix(https_prefix.size());
  const std::size_t slash = inner.find('/');
  return slash != std::string_view::npos && is_site_host(inner.substr(0, slash));
}

// about:blank and about:srcdoc (a frame's inline document), whatever query or fragment follows.
bool is_empty_document(const shell::Url& url) noexcept {
  const std::string_view path = url.pathname();
  return !url.has_host() && (same_bytes(path, "blank") || same_bytes(path, "srcdoc"));
}

// Writes the fatal report (message, thread, source position) and unwinds to the process entry.
[[noreturn]] void fail_fatally(const std::string& message,
                               std::source_location where = std::source_location::current()) {
  shell::report_fatal(message, where);
  throw shell::FatalFailure{message};
}

// The last component of a proposed destination, made safe to use as a file name in the
// Downloads folder; nothing when the path has none.
std::optional<std::filesystem::path> safe_file_name(const std::filesystem::path& proposed) {
  const std::u8string text = proposed.u8string();
  const auto name = shell::safe_download_name(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
      shell::host_file_name_rules);
  if (!name) return std::nullopt;
  return std::filesystem::path(std::u8string(name->begin(), name->end()));
}

bool path_is_taken(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  // An entry we cannot inspect counts as taken: never risk writing over it.
  return error ? error != std::errc::no_such_file_or_directory
               : std::filesystem::exists(status);
}

constexpr unsigned max_numbered_names = 100000;

// "name.ext" for 0, then "name (1).ext", "name (2).ext", ...
std::filesystem::path numbered_path(const std::filesystem::path& folder,
                                    const std::filesystem::path& name, unsigned n) {
  if (n == 0) return folder / name;
  std::filesystem::path stem_path = name.stem();
  std::u8string extension = name.extension().u8string();
  if (stem_path.extension() == ".tar") {  // "archive (1).tar.gz", as browsers name it
    extension = stem_path.extension().u8string() + extension;
    stem_path = stem_path.stem();
  }
  const std::string number = std::to_string(n);
  return folder / (stem_path.u8string() + u8" (" + std::u8string(number.begin(), number.end()) +
                   u8")" + extension);
}

// The first of the numbered names that does not exist yet.
std::filesystem::path first_free_path(const std::filesystem::path& folder,
                                      const std::filesystem::path& name) {
  std::filesystem::path candidate = numbered_path(folder, name, 0);
  for (unsigned n = 1; path_is_taken(candidate) && n < max_numbered_names; ++n) {
    candidate = numbered_path(folder, name, n);
  }
  return candidate;
}

// The first of the numbered names that this call creates, as an empty file: a download that
// starts at the same moment cannot be given the same name. Nothing when no name can be created
// for another reason than that it exists.
std::optional<std::filesystem::path> claim_free_path(const std::filesystem::path& folder,
                                                     const std::filesystem::path& name) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  for (unsigned n = 0; n < max_numbered_names; ++n) {
    std::filesystem::path candidate = numbered_path(folder, name, n);
    const std::error_code error = shell::create_new_file(candidate);
    if (!error) return candidate;
    if (error != std::errc::file_exists) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

const std::string_view page_guard_script =
    "\n"
    "document.addEventListener('contextmenu', function (e) {\n"
    "  if (!(e.target && e.target.closest && e.target.closest('input, textarea'))) "
    "e.preventDefault();\n"
    "}, true);\n"
    "document.addEventListener('keydown', function (e) {\n"
    "  var k = String(e.key).toLowerCase();\n"
    "  if ((e.ctrlKey || e.metaKey) && (k === 'p' || k === 's')) e.preventDefault();\n"
    "}, true);\n";

bool is_allowed_url(const shell::Url& url) noexcept {
  const std::string_view scheme = url.scheme();
  if (same_bytes(scheme, "https")) return url.has_host() && is_site_host(url.hostname());
  if (same_bytes(scheme, "blob")) return is_site_blob(url);
  if (same_bytes(scheme, "about")) return is_empty_document(url);
  return false;  // data: among them: its content comes from whoever wrote the address
}

void open_externally(std::string_view text, const shell::NavigationCause& cause) {
  shell::open_url(text, cause);
}

bool handle_navigation(const shell::Url& url, const shell::NavigationCause& cause) {
  if (is_allowed_url(url)) return true;
  open_externally(url.href(), cause);
  return false;
}

shell::NewWindowResponse handle_new_window(const shell::AppHandle& app, shell::Url url,
                                           const shell::WindowFeatures& /*features*/,
                                           const shell::NavigationCause& cause) {
  // An empty document would only blank the app (window.open() without an address asks for
  // about:blank): nothing happens.
  if (same_bytes(url.scheme(), "about")) return shell::NewWindowDeny{};
  if (is_allowed_url(url)) {
    if (auto window = app.get_webview_window(app_config::main_window_label)) {
      (void)window->navigate(std::move(url));  // an error leaves the page as it is
    }
  } else {
    // The user's click keeps its cause: a question for another program, the notice for a link
    // that never opens.
    open_externally(url.href(), cause);
  }
  return shell::NewWindowDeny{};
}

bool place_download(const shell::Window& /*webview*/, shell::DownloadEvent& event) {
  auto* requested = std::get_if<shell::DownloadRequested>(&event);
  if (requested == nullptr) return true;
  const auto folder = shell::downloads_folder();
  const auto name = safe_file_name(requested->destination);
  if (!folder || !name) return true;
  if (auto claimed = claim_free_path(*folder, *name)) {
    requested->destination = std::move(*claimed);
    requested->destination_reserved = true;
  } else {
    // Nothing could be created there: the engine, which never overwrites, tries a free name.
    requested->destination = first_free_path(*folder, *name);
  }
  return true;
}

shell::WebPermissionAnswer answer_web_permission(shell::WebPermissionKind kind,
                                                 const shell::Url& origin) {
  static const std::string www_site_host = std::string(www_prefix) + std::string(site_host);
  const std::array<std::string_view, 2> own_hosts = {site_host, www_site_host};
  return shell::site_permission_answer(kind, origin, own_hosts);
}

std::expected<void, shell::Error> build_main_window(shell::AppHandle& app) {
  auto start = shell::Url::parse(site_url);
  if (!start) return std::unexpected(shell::Error{std::string(shell::describe(start.error()))});

  shell::WindowDescription main_window;
  main_window.label = app_config::main_window_label;
  main_window.url = shell::ExternalUrl{std::move(*start)};
  main_window.title = app_config::product_name;
  main_window.width = app_config::main_window_width;
  main_window.height = app_config::main_window_height;
  main_window.minWidth = app_config::main_window_min_width;
  main_window.minHeight = app_config::main_window_min_height;
  main_window.contentProtected = true;
  main_window.initialisation_scripts.push_back({std::string(page_guard_script), true});
  main_window.on_navigation = handle_navigation;
  main_window.on_new_window = [app](shell::Url url, const shell::WindowFeatures& features,
                                     const shell::NavigationCause& cause) {
    return handle_new_window(app, std::move(url), features, cause);
  };
  main_window.on_download = place_download;
  main_window.on_web_permission = answer_web_permission;

  auto window = app.create_window(std::move(main_window));
  if (!window) return std::unexpected(std::move(window.error()));
  return {};  // the shell keeps the window open; the handle is dropped
}

void start_application() {
  shell::Builder builder;
  builder.register_facility(shell::opener_facility());
  builder.setup(build_main_window);

  shell::BuiltinPages pages = builtin_pages();
  std::optional<shell::ApplicationContext> context;
  auto finished = shell::run_on_thread(
      "context-builder", context_thread_stack, [&pages, &context]() noexcept {
        try {
          context.emplace(build_application_context(std::move(pages)));
        } catch (...) {
          shell::report_fatal("the generated application context failed during its creation",
                              std::source_location::current(), "context-builder");
          std::_Exit(101);
        }
      });
  if (!finished) {
    fail_fatally("unable to create thread with 8MiB stack: " + finished.error().message());
  }

  auto app = shell::build(std::move(builder), std::move(*context));
  if (!app) {
    fail_fatally(std::string(app_config::product_name) +
                 " kon niet starten: " + std::string(app.error().describe()));
  }
  shell::run(std::move(*app));
}
