// Reads and drives other programs' windows for the Linux-side tests under Wine, where the
// installer's pages and questions are real dialogs with child controls:
//   window_reader list              every visible top-level window and its controls, one a line:
//                                   "window|control HWND PARENT ID VISIBLE ENABLED CLASS TEXT"
//                                   (HWND and PARENT in hex, CLASS and TEXT as hex of UTF-8)
//   window_reader click HWND        a click on that button, as its dialog receives it
//   window_reader close HWND        WM_CLOSE to that window
//   window_reader hold PATH UNTIL   keeps PATH open, shared for reading and writing but not for
//                                   deleting or renaming, until the file UNTIL exists
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string hex_utf8(const std::wstring& text) {
  std::string bytes;
  if (!text.empty()) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    bytes.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const char each : bytes) {
    const auto byte = static_cast<unsigned char>(each);
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out.empty() ? "-" : out;
}

std::wstring text_of(HWND window) {
  // WM_GETTEXT rather than GetWindowText: the latter does not read other processes' controls.
  std::wstring text(8192, L'\0');
  SendMessageTimeoutW(window, WM_GETTEXT, text.size() - 1, reinterpret_cast<LPARAM>(text.data()),
                      SMTO_ABORTIFHUNG, 2000, nullptr);
  text.resize(wcsnlen(text.data(), text.size()));
  return text;
}

std::wstring class_of(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return name;
}

void print(const char* kind, HWND window) {
  std::printf("%s %llx %llx %d %d %d %s %s\n", kind,
              static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)),
              static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(GetParent(window))),
              GetDlgCtrlID(window), IsWindowVisible(window) ? 1 : 0,
              IsWindowEnabled(window) ? 1 : 0, hex_utf8(class_of(window)).c_str(),
              hex_utf8(text_of(window)).c_str());
}

BOOL CALLBACK print_control(HWND control, LPARAM) {
  print("control", control);
  return TRUE;
}

BOOL CALLBACK print_window(HWND window, LPARAM) {
  if (!IsWindowVisible(window)) return TRUE;
  print("window", window);
  EnumChildWindows(window, print_control, 0);
  return TRUE;
}

HWND window_of(const wchar_t* hex) {
  return reinterpret_cast<HWND>(static_cast<UINT_PTR>(wcstoull(hex, nullptr, 16)));
}

int hold(const wchar_t* path, const wchar_t* until) {
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("error %lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (int i = 0; i < 1200 && GetFileAttributesW(until) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  CloseHandle(file);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"list" && argc == 2) {
    EnumWindows(print_window, 0);
    return 0;
  }
  if (command == L"click" && argc == 3) {
    const HWND button = window_of(argv[2]);
    // What a click on the button sends to its dialog; posted, so that a dialog that ends now
    // does not hold this program up.
    return PostMessageW(GetParent(button), WM_COMMAND,
                        MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(button)), BN_CLICKED),
                        reinterpret_cast<LPARAM>(button))
               ? 0
               : 1;
  }
  if (command == L"close" && argc == 3)
    return PostMessageW(window_of(argv[2]), WM_CLOSE, 0, 0) ? 0 : 1;
  if (command == L"hold" && argc == 4) return hold(argv[2], argv[3]);
  std::fprintf(stderr, "usage: window_reader list | click HWND | close HWND | hold PATH UNTIL\n");
  return 2;
}
