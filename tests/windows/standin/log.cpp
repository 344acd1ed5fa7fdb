// The stand-in's log: every call with its arguments and thread, every event raised, every
// failed check. Written line by line, unbuffered, so that a crash keeps what came before.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "events.h"
#include "standin.h"

namespace standin {
namespace {

// Held around `write_line`, so opening the file and writing a line are never interleaved between
// threads.
std::mutex log_mutex;
HANDLE log_file = INVALID_HANDLE_VALUE;
bool log_opened = false;
// 0 until `set_ui_thread` runs; calls made before that are logged but not checked for their
// thread.
DWORD ui_thread = 0;

// When the process started, in FILETIME units.
std::uint64_t process_start() {
  FILETIME created{}, exited{}, kernel{}, user{};
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

// FILETIME counts units of 100 ns, so 25000 ticks are 2.5 ms. The system clock can be set back,
// hence the 0 for a time before the start.
double milliseconds_since_start() {
  static const std::uint64_t start = process_start();
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  return ticks >= start ? static_cast<double>(ticks - start) / 10000.0 : 0.0;
}

void open_log() {
  // Set before the attempt, so that a missing variable or a file that does not open is not tried
  // again for each line.
  log_opened = true;
  const auto path = environment_variable(L"KW_STANDIN_LOG");
  if (!path) return;
  // With append access alone, each write goes to the end of the file and keeps what it already
  // holds. Sharing lets others read the log during the run.
  log_file = CreateFileW(path->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void write_line(std::string_view kind, std::string_view text);

}  // namespace

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  // A variable that is set but empty counts as not set.
  if (length == 0 || length >= 32768) return std::nullopt;
  return std::wstring(buffer, length);
}

void log_line(std::string_view kind, std::string_view text) {
  {
    // The lock ends before the scenario sees the line: the mutex is not recursive, and what the
    // scenario does in answer may log again.
    std::lock_guard lock(log_mutex);
    write_line(kind, text);
  }
  // The "step" line repeats the step's own text. If the scenario saw it, every `wait` would find
  // the text it waits for in its own announcement.
  if (kind != "step") scenario_saw(std::string(kind) + " " + std::string(text));
}

namespace {
void write_line(std::string_view kind, std::string_view text) {
  if (!log_opened) open_log();
  char head[64];
  std::snprintf(head, sizeof head, "%.3f %lu ", milliseconds_since_start(),
                static_cast<unsigned long>(GetCurrentThreadId()));
  std::string line = head;
  line.append(kind).append(" ").append(text).append("\n");
  if (log_file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    // The whole line goes out in one write, so nothing of it is kept back in a buffer.
    WriteFile(log_file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
}
}  // namespace

namespace {
// Never freed, so it can still be read by the end checks when the process goes away.
std::vector<std::string>& failures() {
  static auto* list = new std::vector<std::string>();
  return *list;
}
}  // namespace

void fail(std::string_view what) {
  log_line("FAIL", what);
  failures().emplace_back(what);
}

std::size_t failure_count() { return failures().size(); }

HRESULT unimplemented(const char* method) {
  call(method);
  fail(std::string("unimplemented ") + method);
  return E_NOTIMPL;
}

// The first caller wins; a later call from another thread changes nothing.
void set_ui_thread() {
  if (ui_thread == 0) ui_thread = GetCurrentThreadId();
}

void call(std::string_view method, std::string_view arguments) {
  std::string text(method);
  if (!arguments.empty()) text.append(" ").append(arguments);
  // Logged before the thread check, so that the failure follows the call it is about.
  log_line("call", text);
  if (ui_thread != 0 && GetCurrentThreadId() != ui_thread) {
    fail("call of " + std::string(method) + " from thread " +
         std::to_string(GetCurrentThreadId()) + ", not the UI thread " + std::to_string(ui_thread));
  }
}

std::string utf8(std::wstring_view text) {
  // The conversion function rejects a length of 0, so empty text returns early. Otherwise the
  // first call measures and the second fills; the explicit length leaves out a terminator.
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                      nullptr, nullptr);
  return result;
}

std::wstring utf16(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

std::string quote(std::string_view text) {
  constexpr std::size_t shown = 400;
  std::string result = "\"";
  for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
    // Unsigned, because the bytes of non-ASCII UTF-8 would be negative as plain chars and be
    // escaped as control characters below.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      result += '\\';
      result += static_cast<char>(c);
    } else if (c == '\n') {
      result += "\\n";
    } else if (c == '\r') {
      result += "\\r";
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      result += escaped;
    } else {
      result += static_cast<char>(c);
    }
  }
  result += '"';
  // The limit counts bytes of the input, before escaping: a text of 450 bytes shows 400 and then
  // "...(450 bytes)".
  if (text.size() > shown) result += "...(" + std::to_string(text.size()) + " bytes)";
  return result;
}

// A null pointer gives null without quotes, which keeps it apart from an empty string.
std::string quote(const wchar_t* text) { return text == nullptr ? "null" : quote(utf8(text)); }

std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
  return text;
}

// The caller owns the copy and frees it with CoTaskMemFree. A text of 13 characters takes 28 bytes
// with its terminator. On failure `out` is not written.
HRESULT out_string(std::wstring_view text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
  copy[text.size()] = L'\0';
  *out = copy;
  return S_OK;
}

HRESULT out_bool(bool value, BOOL* out) {
  if (out == nullptr) return E_POINTER;
  *out = value ? TRUE : FALSE;
  return S_OK;
}

std::vector<Tracked*>& tracked_objects() {
  static auto* list = new std::vector<Tracked*>();
  return *list;
}

}  // namespace standin
