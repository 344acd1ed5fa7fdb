// The question bar above the page: the core's question, with its two buttons and its box. Made
// when first needed; one question at a time, as the window's question queue shows them.
#include <string>

#include "backend.h"

namespace shell::gtk {
namespace {

enum Response : int { accept = 1, refuse = 2 };

void answer(WindowState& window, int response) {
  QuestionBar& prompt = window.question_bar;
  if (!prompt.shown) return;
  const core::QuestionId id = *prompt.shown;
  prompt.shown.reset();
  core::Answer given;
  given.reply = response == Response::accept ? core::Reply::accepted : core::Reply::refused;
  given.always = gtk_widget_get_visible(prompt.always) != FALSE &&
                 gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(prompt.always)) != FALSE;
  gtk_widget_hide(prompt.bar);
  if (const auto core = window.core) core::question_answered(*core, id, given);
}

void responded(GtkInfoBar*, int response, gpointer data) { answer(window_of(data), response); }

// The page that asked is gone once the main frame commits another.
void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  WindowState& window = window_of(data);
  if (event == WEBKIT_LOAD_COMMITTED && window.core) core::page_changed(*window.core);
}

QuestionBar& prompt_for(const std::shared_ptr<WindowState>& window) {
  QuestionBar& prompt = window->question_bar;
  if (prompt.bar != nullptr) return prompt;
  prompt.bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(prompt.bar), GTK_MESSAGE_QUESTION);
  prompt.accept_button = gtk_info_bar_add_button(GTK_INFO_BAR(prompt.bar), "", Response::accept);
  prompt.refuse_button = gtk_info_bar_add_button(GTK_INFO_BAR(prompt.bar), "", Response::refuse);
  GtkWidget* content = gtk_info_bar_get_content_area(GTK_INFO_BAR(prompt.bar));
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  prompt.label = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(prompt.label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(prompt.label), 0.0F);
  prompt.always = gtk_check_button_new_with_label("");
  gtk_box_pack_start(GTK_BOX(column), prompt.label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), prompt.always, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(content), column);
  gtk_widget_show_all(column);
  // Shown only while a question waits, not with the rest of the window.
  gtk_widget_set_no_show_all(prompt.bar, TRUE);
  GtkWidget* window_column = gtk_bin_get_child(GTK_BIN(window->window));
  gtk_box_pack_start(GTK_BOX(window_column), prompt.bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(window_column), prompt.bar, 0);
  connect_window(prompt.bar, "response", responded, window);
  connect_window(window->view, "load-changed", load_changed, window);
  return prompt;
}

}  // namespace

bool dismiss_program_prompt(WindowState& window) {
  if (!window.question_bar.shown) return false;
  answer(window, Response::refuse);
  return true;
}

void show_question(const std::shared_ptr<WindowState>& window, core::QuestionId id,
                   const core::Question& question) {
  if (!window || window->window == nullptr) return;
  QuestionBar& prompt = prompt_for(window);
  gtk_label_set_text(GTK_LABEL(prompt.label), question.text.c_str());
  gtk_button_set_label(GTK_BUTTON(prompt.accept_button), question.accept.c_str());
  gtk_button_set_label(GTK_BUTTON(prompt.refuse_button), question.refuse.c_str());
  gtk_button_set_label(GTK_BUTTON(prompt.always), question.always.c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(prompt.always), FALSE);
  gtk_widget_set_visible(prompt.always, question.always.empty() ? FALSE : TRUE);
  prompt.shown = id;
  gtk_widget_show(prompt.bar);
}

void take_question_away(WindowState& window, core::QuestionId id) {
  QuestionBar& prompt = window.question_bar;
  if (prompt.bar == nullptr || prompt.shown != id) return;
  prompt.shown.reset();
  gtk_widget_hide(prompt.bar);
}

}  // namespace shell::gtk
