// The system's part of hand-over on Windows: the program for a scheme and the launch through
// ShellExecuteExW. What goes, when and after which question is the core's.
#include "webview.h"
// After webview.h, which brings windows.h.
#include <shellapi.h>

#include <optional>
#include <string>

#include "shell/opener.h"

namespace shell::win32 {

// The longest web address handed over. Windows documents no limit of ShellExecuteExW's file
// itself; the program it starts gets the address in its command line, which CreateProcess limits
// to 32,767 characters, and older Windows versions crashed on long addresses there. Nothing
// longer than the other schemes' limit has been seen to arrive (under Wine ShellExecuteExW never
// returns for 1,000 bytes), so web addresses keep that limit here.
static constexpr std::size_t longest_web_address = max_handover_length;

static void shell_execute(const std::string& url) noexcept {
  try {
    const auto file = to_utf16(url);
    if (!file) return;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = 0;
    info.hwnd = nullptr;
    info.lpVerb = nullptr;  // the handler's default action
    info.lpFile = file->c_str();
    info.lpParameters = nullptr;
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    (void)ShellExecuteExW(&info);  // failures are dropped; the opened program is not waited for
  } catch (...) {
  }
}

void on_loop(std::function<void()> task) {
  try {
    if (inside_web_view_event() && post_to_loop(task)) return;
  } catch (...) {
  }
  task();
}

}  // namespace shell::win32

namespace shell::core::system {

void launch(const std::string& address, SchemeClass) {
  // ShellExecuteExW may show the system's own dialog (no program for tel:, say): a modal loop the
  // web view does not support inside its events.
  win32::on_loop([address] { win32::shell_execute(address); });
}

std::size_t web_handover_limit() { return win32::longest_web_address; }

}  // namespace shell::core::system
