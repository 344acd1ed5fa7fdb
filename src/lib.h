// Kringwijzer: one window on the organisation's site, guarded.
#pragma once

#include <expected>
#include <string_view>

#include "app_config.h"
#include "shell/app.h"
#include "shell/url.h"
#include "shell/web_permissions.h"
#include "shell/window.h"

// The site's bare host and its start address, from app.json.
inline constexpr std::string_view site_host = app_config::site_host;
inline constexpr std::string_view site_url = app_config::site_url;

// Whether the main window may show `url`: https on site_host and "www." followed by site_host,
// blob: addresses made by those origins, about:blank and about:srcdoc; never data:, whose
// content is whatever the address says. Allocates nothing.
bool is_allowed_url(const shell::Url& url) noexcept;

// The main window's navigation hook: true lets the navigation go ahead; a refused address has
// been passed on to open_externally, with how it came about, by the time it returns false.
bool handle_navigation(const shell::Url& url, const shell::NavigationCause& cause = {});

// The main window's new-window hook, asked only for the user's own requests (one without the
// user's gesture opens nothing before it is asked): an allowed address is loaded into the window
// "main", any other is handed to the system with the request's cause; about: (window.open()
// without an address) does nothing. Always answers deny; no second window ever opens.
shell::NewWindowResponse handle_new_window(const shell::AppHandle& app, shell::Url url,
                                           const shell::WindowFeatures& features,
                                           const shell::NavigationCause& cause = {});

// Hands the address to the system's program for its scheme: web, mail and phone addresses at
// once, another program's only after the user's click in the page and the question (see
// shell/handover.h); a click that opens nothing gets a short notice. Failures are dropped.
void open_externally(std::string_view text, const shell::NavigationCause& cause = {});

// The main window's web-permission hook: the site's own https pages may ask the user (and go
// fullscreen without asking); every other origin is refused without a prompt.
shell::WebPermissionAnswer answer_web_permission(shell::WebPermissionKind kind,
                                                 const shell::Url& origin);

// The setup step: creates the window "main" on site_url.
std::expected<void, shell::Error> build_main_window(shell::AppHandle& app);

// The download hook: saves every download into the Downloads folder under a name that nothing
// has yet, claimed by creating the file, and lets it proceed.
bool place_download(const shell::Window& webview, shell::DownloadEvent& event);

// Suppresses the context menu outside text fields and the print and save shortcuts.
extern const std::string_view page_guard_script;

// The program: builds the application and runs it. Does not return while the application runs.
void start_application();
