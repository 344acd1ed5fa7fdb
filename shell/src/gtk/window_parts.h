// The parts of a window that live with its GTK widgets: the find bar, the fullscreen hint and the
// desktop notices of its pages. They are fields of the window's state (their one home); the
// widgets they point at belong to the GtkWindow, and the window's "destroy" ends their timers,
// since the state may outlive the widgets.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <memory>
#include <vector>

namespace shell::gtk {

struct FindBar {
  WebKitWebView* view = nullptr;
  WebKitFindController* finder = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* entry = nullptr;
  GtkWidget* count = nullptr;
  guint matches = 0;
  guint current = 0;  // the engine does not tell which match it shows: counted here
};

struct FullscreenHint {
  GtkWidget* box = nullptr;
  unsigned timer = 0;
};

struct PageNotice;

// The desktop notices of the window's pages that are still shown; they outlive the window on
// the desktop, and are told when it goes.
struct PageNotices {
  bool connected = false;
  std::vector<PageNotice*> shown;
};

// The question bar above the page (program_prompt.cpp) and the notice bar at the window's top
// (link_notice.cpp), made when first needed.
struct QuestionBar {
  GtkWidget* bar = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* always = nullptr;
  GtkWidget* accept_button = nullptr;
  GtkWidget* refuse_button = nullptr;
  std::optional<std::uint64_t> shown;  // the core's question on it
};

// The permission bar with the engine's requests it holds (permission_prompt.cpp), and the update
// check of the application's first window (updates.cpp); made by their files.
struct PermissionPrompt;
struct UpdateCheck;

struct NoticeBar {
  GtkWidget* bar = nullptr;
  GtkWidget* label = nullptr;
};

}  // namespace shell::gtk
