// A page element's fullscreen: the window follows it for the pages that the window's
// web-permission hook allows fullscreen.
#include <utility>

#include "webview.h"
#include "webview_permission_rules.h"

namespace shell::win32 {
namespace {

void enter_page_fullscreen(WindowState& window, WebView& view) {
  const HWND hwnd = window.hwnd.load();
  if (hwnd == nullptr) return;
  WindowBeforeFullscreen before;
  before.placement.length = sizeof before.placement;
  if (!GetWindowPlacement(hwnd, &before.placement)) return;
  before.style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  view.page_fullscreen = before;
  enter_fullscreen(hwnd);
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
  const WindowFullscreen change =
      page_fullscreen_changed(window->description.on_web_permission, contains != FALSE,
                              source ? std::optional<std::string_view>(*source) : std::nullopt,
                              window->description.fullscreen || view->page_fullscreen.has_value(),
                              view->page_fullscreen.has_value());
  if (change == WindowFullscreen::keep) return S_OK;
  (void)post_to_loop([weak, change, same = std::weak_ptr<WebView>(window->web_view)] {
    const auto alive = weak.lock();
    WebView* current = open_web_view(alive);
    if (current == nullptr || alive->web_view != same.lock()) return;
    if (change == WindowFullscreen::enter) {
      if (!current->page_fullscreen) enter_page_fullscreen(*alive, *current);
    } else {
      leave_page_fullscreen(*alive, *current);
    }
  });
  return S_OK;
}

}  // namespace

void leave_page_fullscreen(WindowState& window, WebView& view) {
  const std::optional<WindowBeforeFullscreen> before = std::exchange(view.page_fullscreen, {});
  const HWND hwnd = window.hwnd.load();
  if (!before || hwnd == nullptr) return;
  SetWindowLongPtrW(hwnd, GWL_STYLE, before->style);
  SetWindowPlacement(hwnd, &before->placement);
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE |
                   SWP_FRAMECHANGED);
}

void subscribe_fullscreen_event(const std::shared_ptr<WindowState>& window, WebView& view) {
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
