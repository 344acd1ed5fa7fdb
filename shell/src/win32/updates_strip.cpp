// The update strip: a child window across the top of the app's window, above the web view, with
// the strip's text and two buttons. Not a dialog: it takes no focus when it appears. As a child
// of the window it shares the window's exclusion from screen capture (display affinity is a
// property of the top-level window and covers everything drawn in it).
#include "updates.h"

#include <memory>

#include "utf.h"

namespace shell::win32 {
namespace {

constexpr const wchar_t* strip_class_name = L"KringwijzerUpdateStrip";
constexpr int strip_id = 0x4B58;
constexpr int accept_id = 1;
constexpr int dismiss_id = 2;
// At 96 dpi.
constexpr int strip_height = 40;
constexpr int button_height = 28;
constexpr int margin = 8;
constexpr int accept_width = 120;
constexpr int dismiss_width = 80;

struct Strip {
  std::wstring text;
  std::function<void()> accepted;
  std::function<void()> dismissed;
};

Strip* strip_of(HWND strip) {
  return reinterpret_cast<Strip*>(GetWindowLongPtrW(strip, GWLP_USERDATA));
}

int scaled(HWND window, int length) {
  const UINT dpi = GetDpiForWindow(window);
  return MulDiv(length, dpi == 0 ? 96 : static_cast<int>(dpi), 96);
}

void lay_out(HWND strip) {
  RECT area{};
  GetClientRect(strip, &area);
  const int height = scaled(strip, button_height);
  const int top = (area.bottom - height) / 2;
  const int dismiss = scaled(strip, dismiss_width);
  const int accept = scaled(strip, accept_width);
  const int gap = scaled(strip, margin);
  const int dismiss_left = area.right - gap - dismiss;
  SetWindowPos(GetDlgItem(strip, dismiss_id), nullptr, dismiss_left, top, dismiss, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(GetDlgItem(strip, accept_id), nullptr, dismiss_left - gap - accept, top, accept,
               height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void paint(HWND strip) {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(strip, &paint);
  RECT area{};
  GetClientRect(strip, &area);
  FillRect(dc, &area, GetSysColorBrush(COLOR_INFOBK));
  if (const Strip* state = strip_of(strip)) {
    RECT text = area;
    text.left += scaled(strip, margin * 2);
    text.right -= scaled(strip, accept_width + dismiss_width + margin * 3);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    DrawTextW(dc, state->text.c_str(), static_cast<int>(state->text.size()), &text,
              DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    SelectObject(dc, old);
  }
  EndPaint(strip, &paint);
}

// A press takes the strip away first, then reports: what is reported may close the window.
void pressed(HWND strip, int button) {
  const std::unique_ptr<Strip> state(strip_of(strip));
  if (!state) return;
  SetWindowLongPtrW(strip, GWLP_USERDATA, 0);
  DestroyWindow(strip);
  const auto& report = button == accept_id ? state->accepted : state->dismissed;
  if (report) report();
}

LRESULT CALLBACK strip_procedure(HWND strip, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED &&
          (LOWORD(wparam) == accept_id || LOWORD(wparam) == dismiss_id)) {
        pressed(strip, LOWORD(wparam));
        return 0;
      }
      break;
    case WM_SIZE:
      lay_out(strip);
      return 0;
    case WM_PAINT:
      paint(strip);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_NCDESTROY:
      delete strip_of(strip);
      SetWindowLongPtrW(strip, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(strip, message, wparam, lparam);
}

bool register_strip_class() {
  WNDCLASSEXW strip_class{};
  strip_class.cbSize = sizeof strip_class;
  strip_class.lpfnWndProc = strip_procedure;
  strip_class.hInstance = GetModuleHandleW(nullptr);
  strip_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  strip_class.lpszClassName = strip_class_name;
  return RegisterClassExW(&strip_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND add_button(HWND strip, int id, const std::string& text) {
  const auto label = to_utf16(text).value_or(std::wstring());
  HWND button = CreateWindowExW(
      0, L"BUTTON", label.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0,
      strip, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  if (button != nullptr) {
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
  }
  return button;
}

void place(HWND window, HWND strip) {
  RECT client{};
  GetClientRect(window, &client);
  SetWindowPos(strip, HWND_TOP, 0, 0, client.right - client.left, scaled(window, strip_height),
               SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

}  // namespace

void show_update_strip(HWND window, const updates::UpdateStrip& strip_content,
                       std::function<void()> accepted, std::function<void()> dismissed) {
  if (window == nullptr || !register_strip_class()) return;
  hide_update_strip(window);
  auto state = std::make_unique<Strip>();
  state->text = to_utf16(strip_content.text).value_or(std::wstring());
  state->accepted = std::move(accepted);
  state->dismissed = std::move(dismissed);
  // The window's text is the strip's text, so that it can be found and read like the notice.
  HWND strip = CreateWindowExW(
      0, strip_class_name, state->text.c_str(), WS_CHILD | WS_CLIPCHILDREN, 0, 0, 0, 0, window,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(strip_id)), GetModuleHandleW(nullptr), nullptr);
  if (strip == nullptr) return;
  if (add_button(strip, accept_id, strip_content.update_button) == nullptr ||
      add_button(strip, dismiss_id, strip_content.later_button) == nullptr) {
    DestroyWindow(strip);
    return;
  }
  SetWindowLongPtrW(strip, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.release()));
  place(window, strip);
  lay_out(strip);
}

void hide_update_strip(HWND window) {
  if (window == nullptr) return;
  if (HWND strip = GetDlgItem(window, strip_id)) DestroyWindow(strip);
}

void update_strip_resized(HWND window) {
  if (window == nullptr) return;
  if (HWND strip = GetDlgItem(window, strip_id)) place(window, strip);
}

}  // namespace shell::win32
