// Runs one platform piece of the Windows backend and prints what it got, one "key value" line
// each, for tests/windows to compare with what it finds from the Linux side.
#include "backend.h"
// After backend.h, which brings windows.h.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "idna.h"
#include "shell/app.h"
#include "shell/opener.h"
#include "shell/paths.h"
#include "shell/platform_icon.h"
#include "shell/thread.h"
#include "shell/url.h"

namespace {

// A string_view need not end in a NUL, so each length goes to printf as the precision, which takes
// an int. "%.*s" still stops at a NUL byte inside the value.
void print(std::string_view key, std::string_view value) {
  std::printf("%.*s %.*s\n", static_cast<int>(key.size()), key.data(),
              static_cast<int>(value.size()), value.data());
}

std::string path_text(const std::filesystem::path& path) {
  return shell::win32::to_utf8(path.native()).value_or("<not UTF-16>");
}

// High half of the byte first: 0xa7 gives digits[10] and digits[7], so "a7".
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

// The reverse of hex(): "c3a9" becomes the two bytes 0xc3 0xa9. An odd length gives nullopt, and
// an empty text gives an empty string, not a failure.
std::optional<std::string> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // strtoul reads up to a NUL, so the pair is copied into its own string; given a pointer into
    // the view, it would run on into the digits that follow.
    const auto value = std::strtoul(std::string(text.substr(i, 2)).c_str(), nullptr, 16);
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

int probe_icon() {
  const auto icon = shell::load_default_window_icon();
  if (!icon) {
    print("icon", "none");
    return 1;
  }
  print("icon_size", std::to_string(icon->width) + " " + std::to_string(icon->height));
  print("icon_rgba", hex(icon->rgba));
  return 0;
}

// A missing downloads folder is a result and is printed as "none". Only an error while preparing
// the profile folder makes the exit code 1.
int probe_folders(std::string_view identifier) {
  const auto downloads = shell::downloads_folder();
  print("downloads", downloads ? path_text(*downloads) : "none");
  const auto profile = shell::win32::prepare_web_profile_folder(identifier);
  if (!profile) {
    print("profile_error", profile.error().describe());
    return 1;
  }
  // Two layers: the outer one holds the error handled above, the inner one may be empty without an
  // error. Hence the double dereference.
  print("profile", *profile ? path_text(**profile) : "none");
  return 0;
}

// The thread body writes to these locals by reference and they are read right after run_on_thread,
// so this relies on the body having finished by then.
int probe_thread() {
  std::uintptr_t reserved = 0;
  std::string name = "none";
  const auto ran = shell::run_on_thread("context-builder", std::size_t{8} * 1024 * 1024, [&] {
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    // The limits span the whole reserved range, not just the committed pages, so it can be
    // compared with the requested 8 * 1024 * 1024 = 8388608 bytes.
    reserved = high - low;
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up at run time because older Windows lacks this function, and a direct import would
    // keep the whole program from starting there. The name then stays "none".
    FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
    if (found == nullptr) return;
    auto get_description = reinterpret_cast<GetDescription>(reinterpret_cast<void (*)()>(found));
    PWSTR description = nullptr;
    if (SUCCEEDED(get_description(GetCurrentThread(), &description)) && description) {
      name = shell::win32::to_utf8(description).value_or("?");
      // The system allocated the string and the caller must free it, after the copy into name.
      LocalFree(description);
    }
  });
  if (!ran) {
    print("thread_error", ran.error().message());
    return 1;
  }
  print("stack", std::to_string(reserved));
  print("name", name);
  return 0;
}

// The domain arrives as hex so that any bytes can pass through the command line. Malformed hex
// exits with 2, while a domain that can't be converted is a result: "failure", exit 0.
int probe_idna(std::string_view hex_domain) {
  const auto domain = unhex(hex_domain);
  if (!domain) return 2;
  const auto ascii = shell::url_detail::domain_to_ascii(*domain, false);
  print("ascii", ascii ? *ascii : "failure");
  return 0;
}

// A rejected URL is an answer too, so both outcomes exit with 0 and the key tells them apart.
int probe_url(std::string_view text) {
  const auto url = shell::Url::parse(text);
  if (!url) {
    print("failure", shell::describe(url.error()));
    return 0;
  }
  print("href", url->href());
  print("hostname", url->hostname());
  return 0;
}

// Without the scheme filter: shows the test that the hand-over path itself works.
int probe_shell_execute(std::string_view text) {
  // lpFile points into this string, so it must live until ShellExecuteExW returns.
  const auto file = shell::win32::to_utf16(text);
  if (!file) return 2;
  // The zeroed fields leave the verb null, which means the default action for the file.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.lpFile = file->c_str();
  info.nShow = SW_SHOWNORMAL;
  print("shell_execute", ShellExecuteExW(&info) ? "done" : "failed");
  return 0;
}

// The main window's values on a window of the backend, without a web view: prints what the
// system made of them, then closes the window, after which the loop ends the process with 0.
int probe_window() {
  shell::ApplicationContext context;
  context.default_window_icon = shell::load_default_window_icon();
  shell::Builder builder;
  builder.setup([](shell::AppHandle& app) -> std::expected<void, shell::Error> {
    shell::WindowDescription description;
    description.label = "main";
    description.title = "Kringwijzer";
    description.width = 1200.0;
    description.height = 860.0;
    description.minWidth = 380.0;
    description.minHeight = 500.0;
    description.contentProtected = true;
    auto window = shell::win32::open_window(
        app, description,
        [](shell::WindowState&) -> std::expected<void, shell::Error> { return {}; });
    if (!window) return std::unexpected(window.error());
    const HWND hwnd = window->state()->hwnd.load();
    RECT client{};
    GetClientRect(hwnd, &client);
    print("dpi", std::to_string(GetDpiForWindow(hwnd)));
    // A client rectangle starts at 0, 0, so right and bottom are its width and height.
    print("client", std::to_string(client.right) + " " + std::to_string(client.bottom));
    // Shrinking is stopped at the minimum, as it is for the user's dragging.
    SetWindowPos(hwnd, nullptr, 0, 0, 1, 1, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // SetWindowPos asked for 1 by 1 and has resized the window by the time it returns, so this
    // reads the size that was really granted.
    GetClientRect(hwnd, &client);
    print("smallest_client", std::to_string(client.right) + " " + std::to_string(client.bottom));
    print("visible", IsWindowVisible(hwnd) ? "yes" : "no");
    print("icon", SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0) != 0 ? "set" : "none");
    print("found", app.get_webview_window("main") ? "yes" : "no");
    // The same description again, so the label "main" is already taken. Either outcome is printed
    // and the probe goes on.
    const auto duplicate = app.create_window(description);
    print("duplicate", duplicate ? "created" : duplicate.error().describe());
    // Output to a pipe is buffered, so it is written out before the loop takes over ending the
    // process.
    std::fflush(stdout);
    // Posted, not sent: the close waits in the queue until setup has returned, instead of running
    // inside this callback.
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    return {};
  });
  auto app = shell::build(std::move(builder), std::move(context));
  if (!app) {
    print("build_error", app.error().describe());
    return 1;
  }
  shell::run(std::move(*app));
}

}  // namespace

// A task posted to the event loop fails: the process ends with the loop's status, 101.
int probe_failing_task() {
  shell::Builder builder;
  builder.setup([](shell::AppHandle&) -> std::expected<void, shell::Error> {
    // The lambda is only queued here. It throws later, when the loop runs it, so "posted" can
    // still be printed first.
    const bool posted = shell::win32::post_to_loop([] { throw std::runtime_error("failing task"); });
    print("posted", posted ? "yes" : "no");
    std::fflush(stdout);
    return {};
  });
  auto app = shell::build(std::move(builder), shell::ApplicationContext{});
  if (!app) {
    print("build_error", app.error().describe());
    return 1;
  }
  shell::run(std::move(*app));
}

// Exit codes: 0 when a result was printed, 1 when the piece under test failed, 2 for a missing or
// unknown command or an unusable argument. Wide arguments keep text outside the ANSI code page
// intact.
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // "\n", not "\r\n"
  std::vector<std::string> args;
  // An argument that can't be converted becomes an empty string, so the ones after it keep their
  // positions.
  for (int i = 1; i < argc; ++i) args.push_back(shell::win32::to_utf8(argv[i]).value_or(""));
  if (args.empty()) return 2;
  // command and argument refer into args, which must not change from here on.
  const std::string& command = args[0];
  const std::string_view argument = args.size() > 1 ? std::string_view(args[1]) : "";
  // COM for the shell functions, as the application's main thread has it.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (command == "icon") return probe_icon();
  if (command == "folders") return probe_folders(argument);
  if (command == "thread") return probe_thread();
  if (command == "window") return probe_window();
  if (command == "failing-task") return probe_failing_task();
  if (command == "idna") return probe_idna(argument);
  if (command == "url") return probe_url(argument);
  if (command == "open") {
    // No result is taken from open_url, so "returned" says only that the call came back, not that
    // anything opened.
    shell::open_url(argument);
    print("open", "returned");
    return 0;
  }
  if (command == "shell-execute") return probe_shell_execute(argument);
  return 2;
}
