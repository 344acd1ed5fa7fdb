// The question a page's request puts to the user: a bar above the page with "Toestaan" and
// "Weigeren". One question at a time; a request of a kind and origin that is already waiting
// gets the same answer. Toestaan and Weigeren are remembered for the origin; closing the bar
// (its button or Escape) refuses this once.
#include <deque>
#include <string>
#include <vector>

#include "backend.h"

namespace shell::gtk {
namespace {

constexpr const char* prompt_key = "kw-permission-prompt";

enum Response : int { allowed = 1, refused = 2 };

struct Question {
  WebPermissionKind kind;
  std::string origin;  // serialized
  std::string text;
  WebKitWebContext* context;
  std::vector<WebKitPermissionRequest*> requests;  // referenced until answered
};

struct PermissionPrompt {
  std::weak_ptr<WindowState> window;
  GtkWidget* bar = nullptr;
  GtkWidget* label = nullptr;
  std::deque<Question> waiting;  // the front one is shown
};

PermissionPrompt* prompt_of(WindowState& window) {
  if (window.window == nullptr) return nullptr;
  return static_cast<PermissionPrompt*>(g_object_get_data(G_OBJECT(window.window), prompt_key));
}

void settle(Question& question, bool allow) {
  for (WebKitPermissionRequest* request : question.requests) {
    if (allow) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    g_object_unref(request);
  }
  question.requests.clear();
}

void show_front(PermissionPrompt& prompt) {
  if (prompt.waiting.empty()) {
    gtk_widget_hide(prompt.bar);
    return;
  }
  gtk_label_set_text(GTK_LABEL(prompt.label), prompt.waiting.front().text.c_str());
  gtk_widget_show(prompt.bar);
}

void refuse_all(PermissionPrompt& prompt) {
  for (Question& question : prompt.waiting) settle(question, false);
  prompt.waiting.clear();
  if (prompt.bar != nullptr) gtk_widget_hide(prompt.bar);
}

// The front question's answer: remembered when the user chose, refused once when dismissed.
void answer_front(PermissionPrompt& prompt, int response) {
  if (prompt.waiting.empty()) return;
  Question question = std::move(prompt.waiting.front());
  prompt.waiting.pop_front();
  const bool allow = response == Response::allowed;
  if (response == Response::allowed || response == Response::refused) {
    const auto window = prompt.window.lock();
    const auto app = window ? window->app.lock() : nullptr;
    if (app) remember_answer(*app, question.context, question.kind, question.origin, allow);
  }
  settle(question, allow);
  show_front(prompt);
}

void responded(GtkInfoBar*, int response, gpointer data) {
  answer_front(*static_cast<PermissionPrompt*>(data), response);
}

// The page that asked is gone once the main frame commits another.
void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (PermissionPrompt* prompt = prompt_of(window_of(data))) refuse_all(*prompt);
}

void window_destroyed(GtkWidget*, gpointer data) {
  refuse_all(*static_cast<PermissionPrompt*>(data));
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

void delete_prompt(gpointer data) {
  auto* prompt = static_cast<PermissionPrompt*>(data);
  prompt->bar = nullptr;  // destroyed with the window
  refuse_all(*prompt);
  delete prompt;
}

}  // namespace

void add_permission_prompt(const std::shared_ptr<WindowState>& window) {
  auto* prompt = new PermissionPrompt;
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
  // The window owns the prompt; what still waits when it goes is refused.
  g_object_set_data_full(G_OBJECT(window->window), prompt_key, prompt, delete_prompt);
}

void ask_user(WindowState& window, WebKitPermissionRequest* request, WebPermissionKind kind,
              const Url& origin) {
  PermissionPrompt* prompt = prompt_of(window);
  auto text = web_permission_question(kind, origin.hostname());
  if (prompt == nullptr || !text || window.view == nullptr) {
    webkit_permission_request_deny(request);
    return;
  }
  const std::string serialized = origin.origin();
  for (Question& question : prompt->waiting) {
    if (question.kind == kind && question.origin == serialized) {
      question.requests.push_back(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)));
      return;
    }
  }
  prompt->waiting.push_back(Question{kind,
                                     serialized,
                                     std::move(*text),
                                     webkit_web_view_get_context(window.view),
                                     {WEBKIT_PERMISSION_REQUEST(g_object_ref(request))}});
  if (prompt->waiting.size() == 1) show_front(*prompt);
}

bool dismiss_permission_prompt(WindowState& window) {
  PermissionPrompt* prompt = prompt_of(window);
  if (prompt == nullptr || prompt->waiting.empty()) return false;
  answer_front(*prompt, GTK_RESPONSE_CLOSE);
  return true;
}

}  // namespace shell::gtk
