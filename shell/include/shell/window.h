// The description of a window with its web view, and the hooks a web view calls back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/handover.h"
#include "shell/url.h"
#include "shell/web_permissions.h"

namespace shell::core {
struct WindowCore;  // the shell's behaviour of one window, owned by the backend
}

namespace shell {

class Window;
struct WindowDescription;
struct WindowState;  // owned by the backend

// What the web view loads first: an address outside, or a path at the shell's local origin.
struct ExternalUrl {
  Url url;
};
struct AppUrl {
  std::string path;  // "/index.html"
};
using WebviewUrl = std::variant<ExternalUrl, AppUrl>;

struct InitialisationScript {
  std::string source;
  bool main_frame_only = true;
};

enum class Theme : std::uint8_t { light, dark };

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// An image of width * height pixels, four bytes each (red, green, blue, alpha), rows from the top.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The features a page asked for with its new window; the shell fills what the engine tells.
struct WindowFeatures {
  std::optional<double> x, y, width, height;
  bool toolbars_visible = true, statusbar_visible = true, scrollbars_visible = true,
       menubar_visible = true, locationbar_visible = true, resizable = true, fullscreen = false;
};

// Answers to a new-window request.
struct NewWindowAllow {};  // the web view opens a window of its own
struct NewWindowDeny {};   // no window opens; the request counts as handled
struct NewWindowCreate {   // the handler supplies the window for the page
  std::shared_ptr<WindowDescription> window;
};
using NewWindowResponse = std::variant<NewWindowAllow, NewWindowDeny, NewWindowCreate>;

struct DownloadRequested {
  std::string url;
  std::filesystem::path destination;  // proposed; the hook may replace it
  // Set by the hook when it has created `destination` itself, empty, to hold the name for this
  // download: the web view writes over that file (and over no other), and removes it again when
  // the download does not complete.
  bool destination_reserved = false;
};
struct DownloadFinished {
  std::string url;
  std::optional<std::filesystem::path> path;
  bool success = false;
};
using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

// How a navigation or a new-window request came about, as far as the web view tells; the hooks
// pass it on with an address they hand to the system. For a new-window request, `script` means
// no user's gesture.
struct NavigationCause {
  HandoverSource source = HandoverSource::script;
  std::string initiator;                   // serialized origin of the page clicked in; "" unknown
  std::weak_ptr<core::WindowCore> window;  // where a question or a notice is shown
};

using NavigationHook = std::function<bool(const Url& url, const NavigationCause& cause)>;
// Asked only for a request with the user's gesture: one without opens nothing, without asking.
using NewWindowHook = std::function<NewWindowResponse(Url url, const WindowFeatures& features,
                                                      const NavigationCause& cause)>;
// Answers true to let a requested download proceed.
using DownloadHook = std::function<bool(const Window& webview, DownloadEvent& event)>;

// A page's window.close(): a page may close only a window that a page opened, as browsers do;
// every other window (an application's own, its main window among them) closes only at the
// user's hand. Both backends ask this whenever their engine would let a page close its window.
constexpr bool page_may_close_window(bool opened_by_page, bool closable) noexcept {
  return opened_by_page && closable;
}

// Window attributes keep the shell's lower-camel-case keys; absent means the platform decides.
struct WindowDescription {
  std::string label;
  WebviewUrl url = AppUrl{"/index.html"};
  std::string title;
  std::optional<double> x, y;
  bool center = false;
  double width = 800.0, height = 600.0;
  std::optional<double> minWidth, minHeight, maxWidth, maxHeight;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool maximized = false, fullscreen = false;
  bool visible = true, focus = true, focusable = true;
  bool decorations = true, shadow = true;
  bool transparent = false, alwaysOnTop = false, alwaysOnBottom = false,
       visibleOnAllWorkspaces = false, skipTaskbar = false;
  std::optional<Theme> theme;
  std::optional<Color> backgroundColor;
  std::optional<Image> icon;  // none: the application's default window icon
  std::optional<std::string> userAgent;
  std::optional<std::filesystem::path> dataDirectory;  // none: the web profile folder
  bool incognito = false;
  bool dragDropEnabled = true;
  bool zoomHotkeysEnabled = false;
  bool devtools = false;
  std::optional<std::string> additionalBrowserArgs;
  std::optional<Url> proxyUrl;
  bool acceptFirstMouse = false, browserExtensionsEnabled = false, useHttpsScheme = false;
  bool contentProtected = false;

  // Hooks of the web view; they have no configuration key.
  std::vector<InitialisationScript> initialisation_scripts;
  NavigationHook on_navigation;
  NewWindowHook on_new_window;
  DownloadHook on_download;
  WebPermissionHook on_web_permission;  // none: every request is refused
};

}  // namespace shell
