// The update check on Windows: the checker's primitives (the clock, a timer, WinHTTP, CNG, the
// profile's state file, the strip, the installer) for the application's first window, and the
// page reports it needs. Only the window the setup step made checks.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>

#include "backend.h"
#include "core/downloads.h"
#include "updates.h"
#include "updates/checker.h"

namespace shell::win32 {
namespace {

constexpr const wchar_t* state_file_name = L"update-check";
// The installer's name in the profile: the app's own, never the feed's.
constexpr const wchar_t* installer_file_name = L"setup.exe";

struct UpdateCheck {
  std::shared_ptr<updates::UpdateChecker> checker;
  std::weak_ptr<WindowState> window;
  std::filesystem::path profile;    // empty for a profile kept in memory only: nothing is kept
  std::filesystem::path installer;  // the checked installer, once one is prepared
  std::string site_host;
  std::string user_agent;
  UINT_PTR timer = 0;
};

// One check per process, for the setup's window; the event loop's thread only.
std::unique_ptr<UpdateCheck>& current_check() {
  static std::unique_ptr<UpdateCheck> check;
  return check;
}

void report(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

std::optional<std::string> read_state(const std::filesystem::path& profile) {
  if (profile.empty()) return std::nullopt;
  std::ifstream in(profile / state_file_name, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(updates::max_state_file + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > updates::max_state_file) return std::nullopt;
  return text;
}

// Written beside the file and moved over it: a run that ends midway leaves the old state.
bool write_state(const std::filesystem::path& profile, const std::string& text) {
  if (profile.empty()) return false;
  const std::filesystem::path file = profile / state_file_name;
  const std::filesystem::path temporary = file.native() + L".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      out.close();
      (void)DeleteFileW(temporary.c_str());
      return false;
    }
  }
  if (!MoveFileExW(temporary.c_str(), file.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    (void)DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

void CALLBACK timer_ran_out(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  UpdateCheck* check = current_check().get();
  if (check == nullptr || check->timer != timer) return;
  check->timer = 0;
  updates::timer_fired(*check->checker);
}

void start_timer(UpdateCheck& check, std::int64_t seconds) {
  if (check.timer != 0) KillTimer(nullptr, check.timer);
  const auto wait = std::clamp<std::int64_t>(seconds, 1, updates::check_interval);
  check.timer = SetTimer(nullptr, 0, static_cast<UINT>(wait * 1000), timer_ran_out);
}

void fetch(const UpdateCheck& check, const std::string& address, std::size_t max_bytes,
           updates::FetchDone done) {
  loop_background()([address, max_bytes, agent = check.user_agent,
                     done = std::move(done)]() -> std::function<void()> {
    std::string body;
    auto result = fetch_once(
        address, max_bytes,
        [&body](std::span<const std::byte> piece) -> std::expected<void, Error> {
          body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
          return {};
        },
        agent);
    if (result.status == updates::FetchStatus::complete) result.body = std::move(body);
    return [done, result = std::move(result)]() mutable {
      // The checker may be gone by now: its callbacks hold only weak references.
      done(std::move(result));
    };
  });
}

updates::Crypto crypto() {
  updates::Crypto functions;
  functions.verify_signature = [](std::string_view key, std::string_view bytes,
                                  std::string_view signature) {
    return verify_p256_signature(std::as_bytes(std::span(key)), std::as_bytes(std::span(bytes)),
                                 std::as_bytes(std::span(signature)))
        .value_or(false);
  };
  functions.sha256 = [](std::string_view bytes) { return sha256(std::as_bytes(std::span(bytes))); };
  functions.decode_base64 = [](std::string_view text) -> std::optional<std::string> {
    const auto bytes = decode_base64(text);
    if (!bytes) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  };
  return functions;
}

void prepare(UpdateCheck& check, const updates::WindowsInstaller& installer,
             std::function<void(std::optional<std::string>)> ready) {
  check.installer.clear();
  if (check.profile.empty()) return ready("the profile is kept in memory only");
  auto folder = updates_folder(check.profile);
  if (!folder) return ready(folder.error().message);
  InstallerPreparation preparation{installer, check.site_host, *folder, installer_file_name,
                                   check.user_agent};
  prepare_installer(preparation, loop_background(),
                    [ready = std::move(ready)](std::expected<std::filesystem::path, Error> done) {
                      UpdateCheck* current = current_check().get();
                      if (current == nullptr) return;
                      if (!done) return ready(done.error().message);
                      current->installer = *done;
                      ready(std::nullopt);
                    });
}

// "Nu bijwerken": the app closes as when the user closes it (asking first while a download
// runs), with the installer started just before its window goes; kept open when it cannot start.
void install(UpdateCheck& check) {
  const auto window = check.window.lock();
  if (!window || !window->core || check.installer.empty()) return;
  core::close_requested(
      *window->core,
      [installer = check.installer] {
        if (auto started = start_installer(installer); !started) {
          report("kringwijzer: updates: " + started.error().message);
          return false;
        }
        return true;
      },
      [] { report("kringwijzer: updates: not installed: the app was kept open for a download"); });
}

updates::UpdatePlatform platform_for(UpdateCheck& check) {
  updates::UpdatePlatform platform;
  platform.start_timer = [&check](std::int64_t seconds) { start_timer(check, seconds); };
  platform.fetch = [&check](const std::string& address, std::size_t max_bytes,
                            updates::FetchDone done) {
    fetch(check, address, max_bytes, std::move(done));
  };
  platform.crypto = crypto();
  platform.read_state = [&check] { return read_state(check.profile); };
  platform.write_state = [&check](const std::string& text) {
    return write_state(check.profile, text);
  };
  platform.show_strip = [&check](const updates::UpdateStrip& strip) {
    const auto window = check.window.lock();
    if (!window) return;
    show_update_strip(
        window->hwnd.load(), strip,
        [] {
          if (UpdateCheck* current = current_check().get()) updates::update_now(*current->checker);
        },
        [] {
          if (UpdateCheck* current = current_check().get()) updates::later(*current->checker);
        });
  };
  platform.hide_strip = [&check] {
    if (const auto window = check.window.lock()) hide_update_strip(window->hwnd.load());
  };
  platform.prepare_install = [&check](const updates::WindowsInstaller& installer,
                                      std::function<void(std::optional<std::string>)> ready) {
    prepare(check, installer, std::move(ready));
  };
  platform.install = [&check](const updates::WindowsInstaller&) { install(check); };
  platform.report = report;
  return platform;
}

std::filesystem::path profile_of(const WindowState& window, const AppState& app) {
  if (window.description.incognito) return {};
  if (window.description.dataDirectory) return *window.description.dataDirectory;
  auto folder = prepare_web_profile_folder(app.context.config.identifier);
  if (!folder || !*folder) return {};
  return **folder;
}

UpdateCheck* check_for(const std::shared_ptr<WindowState>& window) {
  auto& current = current_check();
  if (current) return current->window.lock() == window ? current.get() : nullptr;
  const auto app = window->app.lock();
  if (!app || !window->created_by_setup) return nullptr;
  const ApplicationConfig& config = app->context.config;
  auto settings = updates::update_settings(config, updates::UpdateTarget::windows_installer);
  if (config.update_public_key.empty() || !settings) return nullptr;
  auto check = std::make_unique<UpdateCheck>();
  check->window = window;
  check->profile = profile_of(*window, *app);
  check->site_host = config.site_host;
  check->user_agent = config.product_name + "/" + config.version;
  check->checker = updates::make_update_checker(std::move(*settings), platform_for(*check));
  if (!check->checker) return nullptr;
  // What an earlier run left: the installer that updated it, or one cut off when it ended.
  if (!check->profile.empty()) {
    remove_installer_files(check->profile / L"updates", installer_file_name);
  }
  current = std::move(check);
  return current.get();
}

}  // namespace

void updates_page_shown(const std::shared_ptr<WindowState>& window, bool offline_page) {
  if (!window) return;
  if (UpdateCheck* check = check_for(window)) updates::page_shown(*check->checker, offline_page);
}

}  // namespace shell::win32
