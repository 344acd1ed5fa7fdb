// A page element's fullscreen: the window follows it for the pages that the window's
// web-permission hook allows fullscreen (the runtime lets only the main frame and frames it was
// delegated to take it), and says for a few seconds, on top, how to leave it.
#include <string>
#include <utility>

#include "utf.h"
#include "webview.h"
#include "webview_permission_rules.h"

namespace shell::win32 {
namespace {

// Turns the runtime's fullscreen event into a change of the top-level window, in two stages. The
// handler decides inside the event and posts the result; on the loop the window's style and
// placement are saved in the view's page_fullscreen and the window is enlarged, or they are taken
// from there and put back. While page_fullscreen holds a value, the window is fullscreen on a
// page's behalf. The hint is a separate popup, found again through a property on its owner, and it
// keeps its font in a property of its own.
constexpr wchar_t hint_class[] = L"KringwijzerFullscreenHint";
constexpr wchar_t hint_of_window[] = L"KringwijzerFullscreenHint";  // property of the owner
constexpr wchar_t hint_font[] = L"KringwijzerFullscreenHintFont";   // property of the hint
constexpr UINT_PTR hint_timer = 1;
constexpr int hint_points = 13;
constexpr int hint_padding = 16;  // at 96 dpi

LRESULT CALLBACK hint_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      const HDC dc = BeginPaint(hwnd, &paint);
      RECT area{};
      GetClientRect(hwnd, &area);
      const HBRUSH background = CreateSolidBrush(RGB(20, 20, 20));
      FillRect(dc, &area, background);
      DeleteObject(background);
      // One more than the length, because GetWindowTextW also writes a terminator; the resize then
      // cuts the string to the characters really copied.
      std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
      text.resize(static_cast<std::size_t>(
          GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
      const auto font = static_cast<HFONT>(GetPropW(hwnd, hint_font));
      const HGDIOBJ before = font != nullptr ? SelectObject(dc, font) : nullptr;
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(255, 255, 255));
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      // The font must be out of the DC before WM_NCDESTROY deletes it.
      if (before != nullptr) SelectObject(dc, before);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_NCHITTEST:
      return HTTRANSPARENT;  // clicks go to the page
    case WM_TIMER:
      // The timer would repeat, but its window is gone after the first tick.
      DestroyWindow(hwnd);
      return 0;
    case WM_NCDESTROY:
      // The owner's entry is cleared only if it still names this window, so a newer hint's entry
      // survives. The font is deleted here, at the window's last message, whichever way the hint
      // ended.
      if (const HWND owner = GetWindow(hwnd, GW_OWNER);
          owner != nullptr && GetPropW(owner, hint_of_window) == hwnd) {
        RemovePropW(owner, hint_of_window);
      }
      if (HANDLE font = RemovePropW(hwnd, hint_font)) DeleteObject(font);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void hide_fullscreen_hint(HWND owner) {
  const auto hint = static_cast<HWND>(GetPropW(owner, hint_of_window));
  if (hint != nullptr && IsWindow(hint)) DestroyWindow(hint);  // removes the property
}

// A small window of its own, owned by the main window, above it, centred at the top of its
// monitor; it takes no focus and no clicks, and goes by itself.
void show_fullscreen_hint(HWND owner) {
  hide_fullscreen_hint(owner);
  static const ATOM registered = [] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = hint_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    type.lpszClassName = hint_class;
    return RegisterClassExW(&type);
  }();
  const auto text = to_utf16(fullscreen_exit_hint);
  if (registered == 0 || !text) return;
  const HDC screen = GetDC(owner);
  if (screen == nullptr) return;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  const HFONT font = CreateFontW(-MulDiv(hint_points, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                                 FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                 CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
  SIZE extent{};
  const HGDIOBJ before = font != nullptr ? SelectObject(screen, font) : nullptr;
  GetTextExtentPoint32W(screen, text->c_str(), static_cast<int>(text->size()), &extent);
  if (before != nullptr) SelectObject(screen, before);
  ReleaseDC(owner, screen);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor)) {
    if (font != nullptr) DeleteObject(font);
    return;
  }
  const int padding = MulDiv(hint_padding, dpi, 96);
  const int width = extent.cx + 2 * padding;
  const int height = extent.cy + padding;
  const RECT& area = monitor.rcMonitor;
  const HWND hint = CreateWindowExW(
      WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT,
      hint_class, text->c_str(), WS_POPUP, area.left + (area.right - area.left - width) / 2,
      area.top + 2 * padding, width, height, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (hint == nullptr) {
    if (font != nullptr) DeleteObject(font);
    return;
  }
  shield_like_owner(hint, owner);  // the hint shows over the window's content
  if (font != nullptr) SetPropW(hint, hint_font, font);
  SetPropW(owner, hint_of_window, hint);
  SetLayeredWindowAttributes(hint, 0, 230, LWA_ALPHA);
  ShowWindow(hint, SW_SHOWNOACTIVATE);
  SetTimer(hint, hint_timer, fullscreen_exit_hint_seconds * 1000, nullptr);
}

// Style and placement are read before the window changes, since they are the only way back. If the
// placement can't be read, nothing is saved and the window stays as it is.
void enter_page_fullscreen(WindowState& window, WebView& view) {
  const HWND hwnd = window.hwnd.load();
  if (hwnd == nullptr) return;
  WindowBeforeFullscreen before;
  before.placement.length = sizeof before.placement;
  if (!GetWindowPlacement(hwnd, &before.placement)) return;
  before.style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  view.page_fullscreen = before;
  enter_fullscreen(hwnd);
  show_fullscreen_hint(hwnd);
}

// The page's fullscreen changed. Carried out on the loop, after the runtime's event: resizing
// the window resizes the web view, which is no work for inside its own event.
HRESULT fullscreen_element_changed(const std::weak_ptr<WindowState>& weak, ICoreWebView2* sender) {
  EventScope scope;
  const auto window = weak.lock();
  WebView* view = open_web_view(window);
  if (view == nullptr || sender == nullptr) return S_OK;
  BOOL contains = FALSE;
  if (FAILED(sender->get_ContainsFullScreenElement(&contains))) return S_OK;
  TaskString uri;
  std::optional<std::string> source;
  if (SUCCEEDED(sender->get_Source(uri.put()))) source = text_of(uri);
  // The last two arguments differ for a window described as fullscreen: it passes true and then
  // false as long as no page has enlarged it, so the rule can tell the page's fullscreen from the
  // window's own.
  const WindowFullscreen change =
      page_fullscreen_changed(window->description.on_web_permission, contains != FALSE,
                              source ? std::optional<std::string_view>(*source) : std::nullopt,
                              window->description.fullscreen || view->page_fullscreen.has_value(),
                              view->page_fullscreen.has_value());
  if (change == WindowFullscreen::keep) return S_OK;
  (void)post_to_loop([weak, change, same = std::weak_ptr<WebView>(window->web_view)] {
    const auto alive = weak.lock();
    WebView* current = open_web_view(alive);
    // The window may have closed, or its web view been replaced, between the event and this call;
    // a change meant for the old view must not reach the new one.
    if (current == nullptr || alive->web_view != same.lock()) return;
    if (change == WindowFullscreen::enter) {
      // Entering twice would save the fullscreen placement as the one to return to.
      if (!current->page_fullscreen) enter_page_fullscreen(*alive, *current);
    } else {
      leave_page_fullscreen(*alive, *current);
    }
  });
  return S_OK;
}

}  // namespace

void leave_page_fullscreen(WindowState& window, WebView& view) {
  // The saved state is emptied first, so a second call finds nothing and returns, and it is
  // cleared even when the window handle is already gone.
  const std::optional<WindowBeforeFullscreen> before = std::exchange(view.page_fullscreen, {});
  const HWND hwnd = window.hwnd.load();
  if (!before || hwnd == nullptr) return;
  hide_fullscreen_hint(hwnd);
  SetWindowLongPtrW(hwnd, GWL_STYLE, before->style);
  SetWindowPlacement(hwnd, &before->placement);
  // Moves and resizes nothing: SWP_FRAMECHANGED makes Windows recompute the frame, without which
  // the restored style may not show.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE |
                   SWP_FRAMECHANGED);
}

void subscribe_fullscreen_event(const std::shared_ptr<WindowState>& window, WebView& view) {
  // The handler holds the window weakly, so a subscription can't keep it alive. A failed
  // subscription is ignored: the window then simply doesn't follow the page.
  const std::weak_ptr<WindowState> weak = window;
  (void)subscribe(view, view.core, &ICoreWebView2::add_ContainsFullScreenElementChanged,
                  &ICoreWebView2::remove_ContainsFullScreenElementChanged,
                  make_handler<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
                      IID_ICoreWebView2ContainsFullScreenElementChangedEventHandler,
                      [weak](ICoreWebView2* sender, IUnknown*) {
                        return fullscreen_element_changed(weak, sender);
                      }));
}

}  // namespace shell::win32
