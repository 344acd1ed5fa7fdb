// Windows: a GtkWindow holding one WebKitWebView, built from a WindowDescription.
#include <algorithm>
#include <cmath>
#include <limits>

#include "backend.h"
#include "core/window_core.h"
#include "gobject_ref.h"
#include "shell/local_origin.h"

namespace shell::gtk {
namespace {

int logical(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::lround(std::clamp(value, 0.0, 1e6)));
}

GdkPixbuf* pixbuf_from(const Image& image) {
  const std::size_t expected = std::size_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != expected ||
      image.width > 4096 || image.height > 4096) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

void add_script(WebKitUserContentManager* content, const InitialisationScript& script) {
  WebKitUserScript* user_script =
      webkit_user_script_new(script.source.c_str(),
                             script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                    : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}

void apply_size_limits(GtkWindow* window, const WindowDescription& d) {
  GdkGeometry geometry{};
  int hints = 0;
  if (d.minWidth || d.minHeight) {
    geometry.min_width = logical(d.minWidth.value_or(0.0));
    geometry.min_height = logical(d.minHeight.value_or(0.0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (d.maxWidth || d.maxHeight) {
    constexpr int unlimited = std::numeric_limits<short>::max();
    geometry.max_width = d.maxWidth ? logical(*d.maxWidth) : unlimited;
    geometry.max_height = d.maxHeight ? logical(*d.maxHeight) : unlimited;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) {
    gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
}

struct WindowFunctions {
  bool resizable, minimizable, maximizable, closable;
};

// X11 window managers take the allowed actions from the Motif hints, which GDK sets once the
// window exists on the server.
void restrict_functions(GtkWidget* widget, gpointer data) {
  const auto* functions = static_cast<const WindowFunctions*>(data);
  unsigned disabled = 0;
  if (!functions->resizable) disabled |= GDK_FUNC_RESIZE;
  if (!functions->minimizable) disabled |= GDK_FUNC_MINIMIZE;
  if (!functions->maximizable) disabled |= GDK_FUNC_MAXIMIZE;
  if (!functions->closable) disabled |= GDK_FUNC_CLOSE;
  if (disabled == 0) return;
  gdk_window_set_functions(gtk_widget_get_window(widget),
                           static_cast<GdkWMFunction>(GDK_FUNC_ALL | disabled));
}

// The core decides whether the window closes now (the default handler would destroy it).
gboolean window_deleting(GtkWidget*, GdkEvent*, gpointer data) {
  const WindowState& window = window_of(data);
  if (!window.closable) return TRUE;
  if (const auto core = window.core) core::close_requested(*core);  // may destroy the window
  return TRUE;
}

// The hooks go with the web view. They may be running right now (a hook that closed its own
// window), so they are released once the current signal has returned.
struct ReleasedHooks {
  NavigationHook navigation;
  NewWindowHook new_window;
  DownloadHook download;
  WebPermissionHook web_permission;
};

// The parts' timers end with the window; the desktop notices of its pages stay on the desktop,
// and a click on one finds the window closed. The find bar's handlers go with its widgets.
void forget_window_parts(WindowState& window) {
  if (window.fullscreen_hint.timer != 0) g_source_remove(window.fullscreen_hint.timer);
  window.fullscreen_hint = {};
  window.page_notices = {};
  window.question_bar = {};
  window.notice_bar = {};
  // Its timer and its bar go with the window; what it still fetches finds no checker.
  window.update_check.reset();
}

void window_destroyed(GtkWidget*, gpointer data) {
  WindowState& window = window_of(data);
  window.open = false;
  auto* released =
      new ReleasedHooks{std::move(window.on_navigation), std::move(window.on_new_window),
                        std::move(window.on_download), std::move(window.on_web_permission)};
  window.on_navigation = nullptr;
  window.on_new_window = nullptr;
  window.on_download = nullptr;
  window.on_web_permission = nullptr;
  g_idle_add(
      [](gpointer hooks) {
        delete static_cast<ReleasedHooks*>(hooks);
        return G_SOURCE_REMOVE;
      },
      released);
  stop_core(window);
  if (window.core) core::withdraw_all(*window.core);
  forget_window_parts(window);
  window.view = nullptr;
  window.window = nullptr;
  window.pending_new_windows.clear();

  const auto app = window.app.lock();
  if (!app) return;
  bool last = false;
  {
    std::lock_guard lock(app->registry_mutex);
    auto found = app->windows.find(window.label);
    if (found != app->windows.end() && found->second.get() == &window) app->windows.erase(found);
    last = app->windows.empty();
  }
  if (last && app->setup_done && app->loop_running) gtk_main_quit();
}

void present(WindowState& window) {
  if (window.window == nullptr) return;
  if (!window.focus_when_shown) gtk_window_set_focus_on_map(window.window, FALSE);
  gtk_widget_show_all(GTK_WIDGET(window.window));
  if (window.focus_when_shown) gtk_window_present(window.window);
}

// A page's window: the engine knows what the page asked for once it is ready to be shown.
void ready_to_show(WebKitWebView* view, gpointer data) {
  WindowState& window = window_of(data);
  if (window.window == nullptr || !window.show_when_ready) return;
  window.show_when_ready = false;
  if (window.sized_by_page) {
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    if (geometry.width > 0 && geometry.height > 0) {
      gtk_window_set_default_size(window.window, geometry.width, geometry.height);
    }
  }
  present(window);
}

// A page's own window.close(), where the engine allows it (a window whose history has one entry,
// the main window on its start page too): only a window that a page opened goes.
void view_closed(WebKitWebView*, gpointer data) {
  WindowState& state = window_of(data);
  if (!page_may_close_window(state.opened_by_page, state.closable)) return;
  if (GtkWindow* window = state.window) gtk_widget_destroy(GTK_WIDGET(window));
}

std::string load_address(const WebviewUrl& url) {
  if (const auto* external = std::get_if<ExternalUrl>(&url))
    return std::string(external->url.href());
  return shell::local_address(local_origin, std::get<AppUrl>(url).path);
}

}  // namespace

std::expected<Window, Error> create_window(AppState& app, WindowDescription d,
                                           WebKitWebView* related, bool engine_loads) {
  if (!on_main_thread(app)) {
    return std::unexpected(Error{"windows can only be created on the event-loop thread"});
  }
  {
    std::lock_guard lock(app.registry_mutex);
    if (app.windows.contains(d.label)) {
      return std::unexpected(Error{"a window labelled '" + d.label + "' already exists"});
    }
  }
  GObjectRef<GdkPixbuf> icon;
  if (d.icon) {
    icon = adopt_ref(pixbuf_from(*d.icon));
    if (!icon) {
      return std::unexpected(Error{"the window icon's pixels do not match its width and height"});
    }
  }
  // A page's window shares its opener's web process, and so its profile, or the page could not
  // script it: the description's profile attributes do not apply to it.
  WebKitWebContext* context = nullptr;
  if (related == nullptr) {
    std::optional<std::string> proxy;
    if (d.proxyUrl) proxy = std::string(d.proxyUrl->href());
    auto profile = profile_for(app, d.incognito, d.dataDirectory, proxy);
    if (!profile) return std::unexpected(profile.error());
    context = *profile;
    // Name resolution for the first page runs in the network process while the view and the
    // window are being built.
    if (const auto* external = std::get_if<ExternalUrl>(&d.url)) {
      const Url& start = external->url;
      if ((start.scheme() == "https" || start.scheme() == "http") && !start.hostname().empty() &&
          start.hostname().front() != '[') {
        webkit_web_context_prefetch_dns(context, std::string(start.hostname()).c_str());
      }
    }
  }

  const auto content = adopt_ref(webkit_user_content_manager_new());
  for (const Facility& facility : app.facilities) {
    for (const InitialisationScript& script : facility.page_scripts) {
      add_script(content.get(), script);
    }
  }
  for (const InitialisationScript& script : d.initialisation_scripts) {
    add_script(content.get(), script);
  }

  const auto settings = adopt_ref(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), d.devtools ? TRUE : FALSE);
  if (d.userAgent) webkit_settings_set_user_agent(settings.get(), d.userAgent->c_str());
  if (app.software_rendering) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // WebKitGTK has no zoom shortcuts of its own, so zoomHotkeysEnabled has nothing to switch.

  GtkWidget* view_widget =
      related != nullptr
          ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                    "user-content-manager", content.get(), "settings",
                                    settings.get(), nullptr))
          : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                    "user-content-manager", content.get(), "settings",
                                    settings.get(), nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);

  if (d.backgroundColor) {
    const GdkRGBA color{d.backgroundColor->r / 255.0, d.backgroundColor->g / 255.0,
                        d.backgroundColor->b / 255.0, d.backgroundColor->a / 255.0};
    webkit_web_view_set_background_color(view, &color);
  }
  if (!d.dragDropEnabled) gtk_drag_dest_unset(view_widget);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, d.title.c_str());
  // GTK sizes in logical pixels; the display's scale factor turns them into device pixels.
  gtk_window_set_default_size(window, std::max(1, logical(d.width)),
                              std::max(1, logical(d.height)));
  if (!d.resizable) {
    // A window that cannot be resized takes its content's request as its size.
    gtk_widget_set_size_request(view_widget, logical(d.width), logical(d.height));
  }
  apply_size_limits(window, d);
  gtk_window_set_resizable(window, d.resizable ? TRUE : FALSE);
  if (d.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  } else if (d.x && d.y) {
    gtk_window_move(window, logical(*d.x), logical(*d.y));
  }
  gtk_window_set_decorated(window, d.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window, d.closable ? TRUE : FALSE);
  gtk_window_set_accept_focus(window, d.focusable ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, d.skipTaskbar ? TRUE : FALSE);
  if (d.alwaysOnTop) gtk_window_set_keep_above(window, TRUE);
  if (d.alwaysOnBottom) gtk_window_set_keep_below(window, TRUE);
  if (d.visibleOnAllWorkspaces) gtk_window_stick(window);
  if (d.maximized) gtk_window_maximize(window);
  if (d.fullscreen) gtk_window_fullscreen(window);
  if (d.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(window), visual);
      gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
  }
  if (d.theme) {
    // GTK 3 keeps the theme preference per screen, not per window.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *d.theme == Theme::dark ? TRUE : FALSE, nullptr);
  }
  if (icon) gtk_window_set_icon(window, icon.get());
  // X11 and Wayland have no way to keep a window out of screen captures: contentProtected is
  // accepted and has no effect here. `shadow` is the window manager's on X11.

  auto state = std::make_shared<WindowState>();
  state->label = d.label;
  state->window = window;
  state->view = view;
  add_find_bar(*state);
  state->on_navigation = std::move(d.on_navigation);
  state->on_new_window = std::move(d.on_new_window);
  state->on_download = std::move(d.on_download);
  state->on_web_permission = std::move(d.on_web_permission);
  state->closable = d.closable;
  state->opened_by_page = related != nullptr;
  state->focus_when_shown = d.focus;
  state->show_when_ready = engine_loads && d.visible;
  state->app = app.self;
  state->start_uri = load_address(d.url);
  state->core = make_window_core(app, state);

  if (d.closable && d.resizable && d.minimizable && d.maximizable) {
    // nothing to restrict
  } else {
    auto* functions = new WindowFunctions{d.resizable, d.minimizable, d.maximizable, d.closable};
    g_signal_connect_data(
        window, "realize", G_CALLBACK(restrict_functions), functions,
        [](gpointer data, GClosure*) { delete static_cast<WindowFunctions*>(data); },
        GConnectFlags{});
  }
  connect_window(window, "delete-event", window_deleting, state);
  connect_window(window, "destroy", window_destroyed, state);
  connect_window(view, "ready-to-show", ready_to_show, state);
  connect_window(view, "close", view_closed, state);
  connect_view_signals(app, state);
  connect_offline_page(state);
  connect_crash_recovery(state);
  connect_command_bridge(state);
  connect_browser_keys(state);
  connect_web_permissions(state);
  connect_text_field_menu(view);
  connect_spell_checking(view);
  if (!engine_loads && related == nullptr) connect_update_check(app, state);
  {
    std::lock_guard lock(app.registry_mutex);
    app.windows.emplace(state->label, state);
  }

  if (!engine_loads) {
    // The first load passes the navigation hook like any other. Painting on the CPU it goes
    // first: the engine starts its web process and the connection while the window is being
    // shown. With GL the window goes first: a view that is mapped before its first frame keeps
    // one frame buffer in each process more often than one that is mapped while the page paints
    // (some 10 MiB less), and it starts no later.
    if (app.software_rendering) webkit_web_view_load_uri(view, state->start_uri.c_str());
    if (d.visible) present(*state);
    if (!app.software_rendering) webkit_web_view_load_uri(view, state->start_uri.c_str());
  }
  // Otherwise the engine loads the page's request into it, and it is shown when ready.
  return Window(state);
}

}  // namespace shell::gtk
