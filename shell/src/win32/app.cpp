// The Win32 application: builder to running app, the message loop on the main thread, windows.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "backend.h"
// After backend.h, which brings windows.h.
#include <shobjidl.h>

#include "dpi.h"
#include "updates.h"
#include "shell/app.h"

namespace shell {

namespace {

// Turns a builder into a running application: `build` prepares DPI awareness, COM, the window
// class, the dispatcher and the shared `AppState`, and `run` then performs the setup step and
// pumps messages until a quit message arrives. `build` and `run` belong on the same thread,
// because a window's messages go to the thread that created it. Each native window carries a raw
// pointer to its `WindowState`, while the app's registry owns that state from registration until
// the window is destroyed. Work from other threads reaches the loop through a locked queue and a
// posted message. Failures inside window callbacks end the loop with status 101.
constexpr const wchar_t* window_class_name = L"KringwijzerShellWindow";
constexpr const wchar_t* dispatcher_class_name = L"KringwijzerShellDispatcher";
constexpr UINT run_tasks_message = WM_APP + 1;

// Work posted to the event loop: a message-only window runs it, also while a modal loop (a
// window being dragged, a dialog) pumps the messages instead of ours.
struct Dispatcher {
  // Null until `create_dispatcher` has run; `post_to_loop` takes that as having no loop. Atomic,
  // because any thread may read it without taking the mutex.
  std::atomic<HWND> window{nullptr};
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
};
Dispatcher& dispatcher() {
  static Dispatcher instance;
  return instance;
}

// A depth rather than a flag, so that leaving an inner event scope does not hide an outer one
// still on the stack. Each thread has its own count, so another thread reads 0 even while the
// loop's thread is inside an event.
thread_local int web_view_event_depth = 0;

// Drains the queue until it is empty, including tasks that were added by the tasks it runs. A
// message that finds nothing left to do, because an earlier one ran its task, simply returns.
void run_posted_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(dispatcher().mutex);
      if (dispatcher().tasks.empty()) return;
      task = std::move(dispatcher().tasks.front());
      dispatcher().tasks.pop_front();
    }
    // Runs outside the lock: a task may call `post_to_loop`, which takes the same non-recursive
    // mutex and would otherwise deadlock.
    task();
  }
}

// Functions that exist from Windows 10 1607/1703 on, looked up so that older systems still run.
template <typename Function>
Function user32_export(const char* name) {
  // No reference is taken on the module, so there is nothing to release. A null result means the
  // export is absent, and each caller has its own fallback.
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  FARPROC found = user32 == nullptr ? nullptr : GetProcAddress(user32, name);
  return found == nullptr ? nullptr
                          : reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

void make_per_monitor_dpi_aware() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto set_context = user32_export<SetContext>("SetProcessDpiAwarenessContext");
  if (set_context == nullptr) return;
  // Version 2 of per-monitor awareness came later than the function itself, so a system may have
  // the function and still refuse this value; the first version is tried then.
  if (!set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
    (void)set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  }
}

std::uint32_t window_dpi(HWND hwnd) {
  using GetDpi = UINT(WINAPI*)(HWND);
  // Looked up once, at the first call. A missing function and a DPI of 0, which the system returns
  // for an invalid window, both end in the default DPI.
  static const auto get_dpi = user32_export<GetDpi>("GetDpiForWindow");
  const UINT dpi = get_dpi == nullptr ? 0 : get_dpi(hwnd);
  return dpi == 0 ? win32::default_dpi : dpi;
}

// Measures the frame by growing an empty client rectangle. If the system turns 0,0,0,0 into
// -8,-31,8,8, the insets are 8 left, 31 top, 8 right and 8 bottom. The fallback function takes no
// DPI, so `dpi` has no effect there. A failed call gives zero insets.
win32::FrameInsets frame_insets(DWORD style, DWORD ex_style, std::uint32_t dpi) {
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi = user32_export<AdjustForDpi>("AdjustWindowRectExForDpi");
  RECT rect{0, 0, 0, 0};
  const BOOL done = adjust_for_dpi != nullptr ? adjust_for_dpi(&rect, style, FALSE, ex_style, dpi)
                                              : AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  if (!done) return {};
  return {-rect.left, -rect.top, rect.right, rect.bottom};
}

// Reads the styles as they are now, so the insets follow a window whose frame was removed by
// `enter_fullscreen`.
win32::FrameInsets frame_insets(HWND hwnd, std::uint32_t dpi) {
  return frame_insets(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
                      static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi);
}

// An RGBA image as an icon handle with its alpha channel; nothing when the system refuses.
HICON icon_from_image(const Image& image) {
  // The pixel loop relies on exactly four bytes per pixel. The limit of 4096 per side also keeps
  // the casts to int and the products below in range: the largest image accepted is 4096 * 4096 *
  // 4 = 67108864 bytes.
  if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;  // top-down, as the image's rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // These masks describe a 32-bit value, which little-endian memory holds as blue, green, red,
  // alpha.
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // Swaps red and blue: the RGBA bytes 10, 20, 30, 255 become 30, 20, 10, 255. Rows of 32-bit
  // pixels need no padding, so one running index serves both buffers.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  // An all-black (opaque) mask: the alpha channel decides, the mask is only there because an
  // icon needs one. Rows of a monochrome bitmap are padded to 16 bits.
  const std::vector<std::uint8_t> mask_bits(
      static_cast<std::size_t>((width + 15) / 16 * 2) * static_cast<std::size_t>(height), 0);
  HBITMAP mask = CreateBitmap(width, height, 1, 1, mask_bits.data());
  ICONINFO parts{};
  parts.fIcon = TRUE;
  parts.hbmColor = colour;
  parts.hbmMask = mask;
  HICON icon = mask == nullptr ? nullptr : CreateIconIndirect(&parts);
  // `CreateIconIndirect` copies both bitmaps, so they are deleted whether or not it succeeded. The
  // caller owns the returned icon.
  DeleteObject(colour);
  if (mask != nullptr) DeleteObject(mask);
  return icon;
}

// Returns a shared pointer copied under the lock, so the state stays alive for the caller even if
// the window is closed and unregistered right after.
std::shared_ptr<WindowState> find_window(AppState& app, std::string_view label) {
  std::lock_guard lock(app.windows_mutex);
  const auto found = app.windows.find(label);
  return found == app.windows.end() ? nullptr : found->second;
}

// Runs inside `CreateWindowExW`, before `open_window` has stored the handle in the state; that is
// why the handle comes as a parameter.
void handle_create(HWND hwnd, const WindowState& window) {
  if (window.description.contentProtected) {
    // Windows before 10 2004 does not know WDA_EXCLUDEFROMCAPTURE and takes it as WDA_MONITOR:
    // the window shows as a black box in captures. The runtime's own pop-up windows (select
    // lists, tooltips, the download flyout) are windows of their own and stay uncovered.
    (void)SetWindowDisplayAffinity(hwnd, WDA_EXCLUDEFROMCAPTURE);
  }
}

// The system wants limits for the whole window in physical pixels, so the frame is passed along
// with the description's sizes. A dimension that is not configured goes into the calculation as 0
// and its result is dropped, which leaves the system's own limit: with only `minWidth` set,
// `ptMinTrackSize.y` is untouched.
void handle_min_max(HWND hwnd, const WindowState& window, MINMAXINFO& limits) {
  const WindowDescription& description = window.description;
  const std::uint32_t dpi = window_dpi(hwnd);
  const win32::FrameInsets frame = frame_insets(hwnd, dpi);
  if (description.minWidth || description.minHeight) {
    const auto size = win32::min_window_size(description.minWidth.value_or(0.0),
                                             description.minHeight.value_or(0.0), dpi, frame);
    if (description.minWidth) limits.ptMinTrackSize.x = size.width;
    if (description.minHeight) limits.ptMinTrackSize.y = size.height;
  }
  if (description.maxWidth || description.maxHeight) {
    const auto size = win32::max_window_size(description.maxWidth.value_or(0.0),
                                             description.maxHeight.value_or(0.0), dpi, frame);
    if (description.maxWidth) limits.ptMaxTrackSize.x = size.width;
    if (description.maxHeight) limits.ptMaxTrackSize.y = size.height;
  }
}

// Runs for every destroyed window, registered or not. The web view is closed first, while the
// handle and the state are still intact. A window whose attacher failed was never registered, so
// it neither touches the registry nor ends the loop.
void handle_destroy(HWND hwnd, WindowState& window) {
  win32::close_web_view(window);
  // Later messages (WM_NCDESTROY) must not reach a state that may be gone by then.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  // From here on `Window::navigate` reports the window as closed and `destroy_all_windows` passes
  // over it.
  window.hwnd.store(nullptr);
  if (window.own_icon != nullptr) {
    DestroyIcon(window.own_icon);
    window.own_icon = nullptr;
  }
  auto app = window.app.lock();
  if (!app || !window.registered) return;
  bool last = false;
  // Declared outside the locked block, so the state is released only after the mutex has been
  // unlocked.
  std::shared_ptr<WindowState> keep;  // `window` lives until this function returns
  {
    std::lock_guard lock(app->windows_mutex);
    if (const auto found = app->windows.find(window.label); found != app->windows.end()) {
      keep = std::move(found->second);
      app->windows.erase(found);
    }
    last = app->windows.empty();
  }
  if (last) PostQuitMessage(0);  // the last window has closed: the loop ends
}

LRESULT handle_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, WindowState& window) {
  switch (message) {
    case WM_CREATE:
      handle_create(hwnd, window);
      return 0;
    case WM_GETMINMAXINFO:
      handle_min_max(hwnd, window, *reinterpret_cast<MINMAXINFO*>(lparam));
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      win32::web_view_resized(window, wparam);
      win32::update_strip_resized(hwnd);
      return 0;
    case WM_MOVE:
      win32::web_view_moved(window);
      return 0;
    case WM_SETFOCUS:
      win32::web_view_focused(window);
      return 0;
    case WM_TIMER:
      win32::web_view_timer(window, static_cast<UINT_PTR>(wparam));
      return 0;
    case WM_CLOSE:
      if (!window.description.closable) return 0;  // Alt+F4 as well as the close button
      if (!win32::may_close_window(window)) return 0;
      return DefWindowProcW(hwnd, message, wparam, lparam);
    case WM_DESTROY:
      handle_destroy(hwnd, window);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// `WM_NCCREATE` brings the state pointer given to `CreateWindowExW`. Messages that arrive before
// it, such as the first `WM_GETMINMAXINFO`, and those after `handle_destroy` find null and get the
// default handling.
LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* window = reinterpret_cast<WindowState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  try {
    return handle_message(hwnd, message, wparam, lparam, *window);
  } catch (...) {
    // Only the first failure is kept; later ones, often its consequences, do not replace it. `run`
    // rethrows it after the windows are gone.
    if (auto app = window->app.lock(); app && !app->callback_failure) {
      app->callback_failure = std::current_exception();
    }
    PostQuitMessage(101);
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

LRESULT CALLBACK dispatcher_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != run_tasks_message) return DefWindowProcW(hwnd, message, wparam, lparam);
  try {
    run_posted_tasks();
  } catch (...) {
    // A task that fails ends the application like a failing window procedure.
    report_fatal("a task of the event loop failed");
    PostQuitMessage(101);
  }
  return 0;
}

// Does nothing when a dispatcher exists already. Posted tasks run on the thread that calls this,
// since that thread owns the message-only window.
std::expected<void, Error> create_dispatcher() {
  if (dispatcher().window.load() != nullptr) return {};
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = dispatcher_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = dispatcher_class_name;
  // A class left from an earlier call is as good as a new one, so that one error counts as
  // success.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected(
        Error{"cannot register the dispatcher's class: error " + std::to_string(GetLastError())});
  }
  HWND window = CreateWindowExW(0, dispatcher_class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    return std::unexpected(
        Error{"cannot create the dispatcher: error " + std::to_string(GetLastError())});
  }
  dispatcher().window.store(window);
  return {};
}

std::expected<void, Error> register_window_class() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = window_class_name;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected(
        Error{"cannot register the window class: error " + std::to_string(GetLastError())});
  }
  return {};
}

struct WindowStyles {
  DWORD style = 0;
  DWORD ex_style = 0;
};

// Starts from the full set of styles and takes away what the description forbids. A window with
// neither decorations nor resizing ends as a bare `WS_POPUP`; a decorated one without resizing
// keeps its title bar and minimise button but loses the maximise button as well, whatever
// `maximizable` says.
WindowStyles styles_for(const WindowDescription& description) {
  WindowStyles styles;
  styles.style = description.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP | WS_THICKFRAME;
  if (!description.resizable) styles.style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (!description.maximizable) styles.style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
  if (!description.minimizable) styles.style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
  if (description.alwaysOnTop) styles.ex_style |= WS_EX_TOPMOST;
  return styles;
}

// Keeps the window's button off the taskbar, with its normal frame (a tool window's frame is
// smaller). Nothing when the shell's taskbar object is unavailable.
void remove_taskbar_button(HWND hwnd) {
  ITaskbarList* taskbar = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                              reinterpret_cast<void**>(&taskbar)))) {
    return;
  }
  if (SUCCEEDED(taskbar->HrInit())) (void)taskbar->DeleteTab(hwnd);
  taskbar->Release();
}

// Size and place the created (still hidden) window at its own DPI.
void place_window(HWND hwnd, const WindowDescription& description, WindowStyles styles) {
  const std::uint32_t dpi = window_dpi(hwnd);
  const auto size =
      win32::window_size(win32::client_size(description.width, description.height, dpi),
                         frame_insets(styles.style, styles.ex_style, dpi));
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  int x = 0, y = 0;
  // Centres in the work area, which leaves out the taskbar. The area's origin counts on a second
  // monitor: from 1920 to 3840 with a window 800 wide, x is 1920 + (1920 - 800) / 2 = 2480.
  // Centring wins over a given position, and a position needs both coordinates; x alone is
  // ignored.
  if (description.center) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& area = monitor.rcWork;
    x = area.left + (area.right - area.left - size.width) / 2;
    y = area.top + (area.bottom - area.top - size.height) / 2;
  } else if (description.x && description.y) {
    x = win32::physical_length(*description.x, dpi);
    y = win32::physical_length(*description.y, dpi);
  } else {
    flags |= SWP_NOMOVE;  // the window system places it
  }
  SetWindowPos(hwnd, nullptr, x, y, size.width, size.height, flags);
}

void show_window(HWND hwnd, const WindowDescription& description) {
  // Done before the visibility check, so a window that stays hidden already has its fullscreen
  // shape when it is shown later.
  if (description.fullscreen) win32::enter_fullscreen(hwnd);
  if (!description.visible) return;
  int command = description.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE;
  if (description.maximized && !description.fullscreen) command = SW_SHOWMAXIMIZED;
  ShowWindow(hwnd, command);
  // Comes after `ShowWindow`, because the taskbar adds the button when the window appears.
  if (description.skipTaskbar) remove_taskbar_button(hwnd);
  UpdateWindow(hwnd);
  if (description.focus) SetForegroundWindow(hwnd);
}

// Windows groups a program's windows, and shows the notifications of one without a package, by
// the AppUserModelID that its Start-menu shortcut carries: the process takes the same identifier,
// before its first window. A failure only costs the grouping and the notifications.
void take_app_user_model_id(std::string_view identifier) {
  const auto wide = win32::to_utf16(identifier);
  const HRESULT result =
      wide ? SetCurrentProcessExplicitAppUserModelID(wide->c_str()) : E_INVALIDARG;
  if (FAILED(result)) {
    std::fprintf(stderr, "kringwijzer: the process's AppUserModelID could not be set: %s\n",
                 win32::describe_hresult(result).c_str());
  }
}

void destroy_all_windows(AppState& app) {
  // Works on a copy of the registry: `DestroyWindow` runs `handle_destroy` before it returns,
  // which locks the same mutex and erases the entry. Holding the lock or iterating over the map
  // here would deadlock or invalidate the iterator. The shared pointers keep each state alive
  // meanwhile.
  std::vector<std::shared_ptr<WindowState>> open;
  {
    std::lock_guard lock(app.windows_mutex);
    for (const auto& [label, window] : app.windows) open.push_back(window);
  }
  for (const auto& window : open) {
    if (HWND hwnd = window->hwnd.load()) DestroyWindow(hwnd);
  }
}

}  // namespace

namespace win32 {

void enter_fullscreen(HWND hwnd) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  SetWindowLongPtrW(
      hwnd, GWL_STYLE,
      static_cast<LONG_PTR>((style & ~static_cast<DWORD>(WS_OVERLAPPEDWINDOW | WS_THICKFRAME)) |
                            WS_POPUP));
  // `rcMonitor` is the whole monitor, taskbar included, unlike the work area used for centring.
  // `SWP_FRAMECHANGED` makes the system recalculate the frame after the style change. When the
  // monitor is unknown, the style has not been touched either.
  const RECT& area = monitor.rcMonitor;
  SetWindowPos(hwnd, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
               SWP_FRAMECHANGED | SWP_NOACTIVATE);
}

void shield_like_owner(HWND window, HWND owner) {
  if (window == nullptr || owner == nullptr) return;
  wchar_t name[64] = {};
  if (GetClassNameW(owner, name, 64) == 0 || std::wstring_view(name) != window_class_name) return;
  const auto* state = reinterpret_cast<const WindowState*>(GetWindowLongPtrW(owner, GWLP_USERDATA));
  if (state != nullptr && state->description.contentProtected) {
    (void)SetWindowDisplayAffinity(window, WDA_EXCLUDEFROMCAPTURE);
  }
}

// The task is queued before the message is posted, so the loop cannot handle the message and miss
// the task.
bool post_to_loop(std::function<void()> task) {
  const HWND window = dispatcher().window.load();
  if (window == nullptr) return false;
  {
    std::lock_guard lock(dispatcher().mutex);
    dispatcher().tasks.push_back(std::move(task));
  }
  // One message may run many tasks; a failed post leaves them for the next one.
  (void)PostMessageW(window, run_tasks_message, 0, 0);
  return true;
}

EventScope::EventScope() { ++web_view_event_depth; }
EventScope::~EventScope() { --web_view_event_depth; }
bool inside_web_view_event() noexcept { return web_view_event_depth > 0; }

std::expected<Window, Error> open_window(const AppHandle& app, WindowDescription description,
                                         WebViewAttacher attach) {
  // Needs a handle with a live state; `create_window` checks that before it calls.
  AppState& state = *app.state();
  const auto title = win32::to_utf16(description.title);
  if (!title) return std::unexpected(Error{"the window title is not valid UTF-8"});
  auto window = std::make_shared<WindowState>();
  window->label = description.label;
  window->description = std::move(description);
  window->app = app.state();
  window->self = window;
  window->created_by_setup = state.setup_running;
  // `description` has been moved from by now; the rest of the function reads the copy that the
  // window state owns.
  const WindowDescription& wanted = window->description;
  const WindowStyles styles = styles_for(wanted);

  // Created hidden: sized at its own DPI and given its web view before it is shown.
  HWND hwnd = CreateWindowExW(styles.ex_style, window_class_name, title->c_str(), styles.style,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                              nullptr, GetModuleHandleW(nullptr), window.get());
  if (hwnd == nullptr) {
    return std::unexpected(
        Error{"cannot create the window: error " + std::to_string(GetLastError())});
  }
  window->hwnd.store(hwnd);
  // Greys the close button and the menu entry. Other ways to close, such as Alt+F4, are stopped in
  // the `WM_CLOSE` handling.
  if (!wanted.closable) EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_GRAYED);
  if (wanted.icon) window->own_icon = icon_from_image(*wanted.icon);
  // The window's own icon wins; without one, or when it could not be made, the application's
  // default is used. Sending an icon does not hand over ownership, so `handle_destroy` frees the
  // window's own and leaves the shared default alone.
  if (HICON icon = window->own_icon != nullptr ? window->own_icon : state.default_icon) {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  place_window(hwnd, wanted, styles);

  // The window has its final size by now, so the attacher can read the real client area. On
  // failure `DestroyWindow` cleans up through `handle_destroy`, while the local shared pointer
  // keeps the state alive.
  if (auto attached = attach(*window); !attached) {
    DestroyWindow(hwnd);
    return std::unexpected(std::move(attached.error()));
  }
  {
    std::lock_guard lock(state.windows_mutex);
    // Registered before it is shown, so the label can be found and closing the window counts
    // towards ending the loop. The registry's pointer keeps the state alive once this function
    // returns.
    state.windows.emplace(window->label, window);
    window->registered = true;
  }
  show_window(hwnd, wanted);
  return Window(window);
}

}  // namespace win32

std::string Window::label() const { return state_ ? state_->label : std::string(); }

// An error is returned only for what is known at the time of the call. When the navigation is
// queued, success means that it was queued, not that it started.
std::expected<void, Error> Window::navigate(Url url) const {
  if (!state_) return std::unexpected(Error{"no window"});
  const HWND hwnd = state_->hwnd.load();
  if (hwnd == nullptr) return std::unexpected(Error{"the window has been closed"});
  std::string uri(url.href());
  // At once on the event-loop thread; queued from other threads, and from inside a web view's
  // event, which must have returned first.
  if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId() &&
      !win32::inside_web_view_event()) {
    return win32::navigate_web_view(*state_, std::move(uri));
  }
  // The closure owns the address and a share of the window's state, since the caller's objects may
  // be gone when it runs.
  const bool queued = win32::post_to_loop([window = state_, uri = std::move(uri)]() mutable {
    (void)win32::navigate_web_view(*window, std::move(uri));  // nobody to report to any more
  });
  if (!queued) return std::unexpected(Error{"the event loop has ended"});
  return {};
}

std::optional<Window> AppHandle::get_webview_window(std::string_view label) const {
  if (!state_) return std::nullopt;
  auto found = find_window(*state_, label);
  if (!found) return std::nullopt;
  return Window(std::move(found));
}

std::expected<Window, Error> AppHandle::create_window(WindowDescription description) const {
  if (!state_) return std::unexpected(Error{"no application"});
  if (GetCurrentThreadId() != state_->main_thread) {
    return std::unexpected(Error{"windows are created on the event-loop thread only"});
  }
  // Windows are registered on this thread only, so no other thread can take the label between this
  // check and the registration.
  if (find_window(*state_, description.label)) {
    return std::unexpected(Error{"a window labelled \"" + description.label + "\" already exists"});
  }
  if (!win32::webview2_runtime_version()) {
    win32::show_missing_runtime_dialog();
    return std::unexpected(Error{"Could not find the WebView2 Runtime."});
  }

  return win32::open_window(*this, std::move(description), win32::attach_web_view);
}

std::expected<App, Error> build(Builder builder, ApplicationContext context) {
  // Must come before the first window is created, because the system fixes the process's DPI
  // awareness from then on.
  make_per_monitor_dpi_aware();
  // WebView2 needs a single-threaded apartment on the thread of the loop.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // `S_FALSE`, for a thread already initialised in the same mode, counts as success. A thread
  // already in the multithreaded apartment fails here.
  if (FAILED(com)) {
    return std::unexpected(Error{"cannot initialise COM: " + win32::describe_hresult(com)});
  }
  if (auto registered = register_window_class(); !registered) {
    return std::unexpected(std::move(registered.error()));
  }
  if (auto created = create_dispatcher(); !created) {
    return std::unexpected(std::move(created.error()));
  }
  auto state = std::make_shared<AppState>();
  state->facilities = builder.facilities();
  state->setup = builder.setup_step();
  state->main_thread = GetCurrentThreadId();
  // The icon is read from `context` before the next step moves it into the state, and the state is
  // complete before the early environment start reads it.
  if (context.default_window_icon) {
    state->default_icon = icon_from_image(*context.default_window_icon);
  }
  state->context = std::move(context);
  win32::start_environment_early(*state);
  return App(std::move(state));
}

[[noreturn]] void run(App app) {
  AppHandle handle = app.handle();
  AppState& state = *handle.state();
  take_app_user_model_id(state.context.config.identifier);
  if (state.setup) {
    state.setup_running = true;
    auto set_up = state.setup(handle);
    state.setup_running = false;
    if (!set_up) {
      report_fatal("the setup step failed: " + std::string(set_up.error().describe()));
      destroy_all_windows(state);
      throw FatalFailure{"the setup step failed: " + std::string(set_up.error().describe())};
    }
  }
  MSG message{};
  BOOL received = FALSE;
  while ((received = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (received < 0) {
    const std::string report = "the event loop failed: error " + std::to_string(GetLastError());
    report_fatal(report);
    destroy_all_windows(state);
    throw FatalFailure{report};
  }
  // A failure may have ended the loop with windows still open: their web views go first.
  destroy_all_windows(state);
  state.web_views.reset();  // the environments, an unused early one included
  if (state.callback_failure) std::rethrow_exception(state.callback_failure);
  // The status PostQuitMessage gave: 0 once the last window has closed, 101 after a failure.
  std::exit(static_cast<int>(message.wParam));
}

}  // namespace shell
