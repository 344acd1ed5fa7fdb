// The bar above the page in which the core puts a page's permission question, with "Toestaan"
// and "Weigeren"; closing the bar (its button or Escape) leaves it unanswered. Which question is
// shown, what waits and what an answer does is the core's; here: the bar, and the engine's
// requests held until the core settles them.
#include <map>
#include <optional>
#include <string>

#include "backend.h"
#include "gobject_ref.h"

namespace shell::gtk {
namespace {

enum Response : int { allowed = 1, refused = 2 };

using HeldRequest = GObjectRef<WebKitPermissionRequest>;

}  // namespace

struct PermissionPrompt {
  std::weak_ptr<WindowState> window;
  GtkWidget* bar = nullptr;
  GtkWidget* label = nullptr;
  std::optional<core::QuestionId> shown;
  std::map<core::PermissionRequestId, HeldRequest> held;  // until the core settles them
  core::PermissionRequestId next_request = 1;
};

namespace {

PermissionPrompt* prompt_of(const WindowState& window) { return window.permission_prompt.get(); }

void answer(WebKitPermissionRequest* request, bool allow) {
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
}

// The shown question's answer goes to the core, which settles its requests.
void answer_shown(PermissionPrompt& prompt, core::Reply reply) {
  if (!prompt.shown) return;
  const core::QuestionId id = *prompt.shown;
  prompt.shown.reset();
  gtk_widget_hide(prompt.bar);
  const auto window = prompt.window.lock();
  if (const auto core = window ? window->core : nullptr) {
    core::question_answered(*core, id, {reply, false});
  }
}

void responded(GtkInfoBar*, int response, gpointer data) {
  answer_shown(*static_cast<PermissionPrompt*>(data),
               response == Response::allowed   ? core::Reply::accepted
               : response == Response::refused ? core::Reply::refused
                                               : core::Reply::unanswered);
}

// The page that asked is gone once the main frame commits another.
void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (const auto core = window_of(data).core) core::permission_page_changed(*core);
}

// No request outlives the window unanswered.
void drop_requests(PermissionPrompt& prompt) {
  const auto window = prompt.window.lock();
  if (const auto core = window ? window->core : nullptr) core::permission_requests_dropped(*core);
  for (auto& [id, request] : prompt.held) answer(request.get(), false);
  prompt.held.clear();
}

void window_destroyed(GtkWidget*, gpointer data) {
  auto& prompt = *static_cast<PermissionPrompt*>(data);
  drop_requests(prompt);
  prompt.bar = nullptr;  // destroyed with the window
  prompt.label = nullptr;
}

// The bar's own close button comes without a name for screen readers.
void name_close_button(GtkWidget* widget, gpointer action_area) {
  if (widget == action_area) return;
  if (GTK_IS_BUTTON(widget)) {
    atk_object_set_name(gtk_widget_get_accessible(widget), "Sluiten");
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), name_close_button, action_area);
  }
}

void delete_prompt(PermissionPrompt* prompt) {
  for (auto& [id, request] : prompt->held) answer(request.get(), false);
  delete prompt;
}

}  // namespace

void add_permission_prompt(const std::shared_ptr<WindowState>& window) {
  window->permission_prompt = std::shared_ptr<PermissionPrompt>(new PermissionPrompt, delete_prompt);
  PermissionPrompt* prompt = window->permission_prompt.get();
  prompt->window = window;
  prompt->bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(prompt->bar), GTK_MESSAGE_QUESTION);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(prompt->bar), TRUE);
  gtk_info_bar_add_button(GTK_INFO_BAR(prompt->bar), "Toestaan", Response::allowed);
  gtk_info_bar_add_button(GTK_INFO_BAR(prompt->bar), "Weigeren", Response::refused);
  gtk_container_forall(GTK_CONTAINER(prompt->bar), name_close_button,
                       gtk_info_bar_get_action_area(GTK_INFO_BAR(prompt->bar)));
  prompt->label = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(prompt->label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(prompt->label), 0.0F);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(prompt->bar))),
                    prompt->label);
  gtk_widget_show(prompt->label);
  // Shown only while a question waits, not with the rest of the window.
  gtk_widget_set_no_show_all(prompt->bar, TRUE);
  // Above the find bar, in the column that holds the view.
  GtkWidget* column = gtk_bin_get_child(GTK_BIN(window->window));
  gtk_box_pack_start(GTK_BOX(column), prompt->bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(column), prompt->bar, 0);
  g_signal_connect(prompt->bar, "response", G_CALLBACK(responded), prompt);
  connect_window(window->view, "load-changed", load_changed, window);
  g_signal_connect(window->window, "destroy", G_CALLBACK(window_destroyed), prompt);
  // The window's state owns the prompt; what it still holds when the window goes is refused.
}

void ask_user(WindowState& window, WebKitPermissionRequest* request, WebPermissionKind kind,
              const Url& origin) {
  PermissionPrompt* prompt = prompt_of(window);
  auto text = web_permission_question(kind, origin.hostname());
  if (prompt == nullptr || !text || window.view == nullptr || !window.core) {
    answer(request, false);
    return;
  }
  const core::PermissionRequestId id = prompt->next_request++;
  prompt->held.emplace(id, new_ref(request));
  const std::shared_ptr<core::WindowCore> core = window.core;
  core::ask_permission(*core, id, kind, origin.origin(), std::move(*text));
}

void settle_permission_request(WindowState& window, core::PermissionRequestId id,
                               std::optional<bool> allowed) {
  PermissionPrompt* prompt = prompt_of(window);
  if (prompt == nullptr) return;
  const auto found = prompt->held.find(id);
  if (found == prompt->held.end()) return;
  const HeldRequest request = std::move(found->second);
  prompt->held.erase(found);
  // The engine keeps no answer of its own here: refused once and refused are alike to it.
  answer(request.get(), allowed.value_or(false));
}

void show_permission_question(WindowState& window, core::QuestionId id,
                              const core::Question& question) {
  PermissionPrompt* prompt = prompt_of(window);
  if (prompt == nullptr || prompt->bar == nullptr) return;
  gtk_label_set_text(GTK_LABEL(prompt->label), question.text.c_str());
  prompt->shown = id;
  gtk_widget_show(prompt->bar);
}

bool take_permission_question_away(WindowState& window, core::QuestionId id) {
  PermissionPrompt* prompt = prompt_of(window);
  if (prompt == nullptr || prompt->shown != id) return false;
  prompt->shown.reset();
  if (prompt->bar != nullptr) gtk_widget_hide(prompt->bar);
  return true;
}

bool dismiss_permission_prompt(WindowState& window) {
  PermissionPrompt* prompt = prompt_of(window);
  if (prompt == nullptr || !prompt->shown) return false;
  answer_shown(*prompt, core::Reply::unanswered);
  return true;
}

}  // namespace shell::gtk
