// The question before a link opens another program: a bar above the page, "kringwijzer.nl wil
// <program> openen." with "Openen", "Annuleren" and "Altijd toestaan voor kringwijzer.nl". Made
// when first needed; one question at a time, the newest click's.
#include <string>

#include "backend.h"
#include "shell/opener.h"

namespace shell::gtk {
namespace {

constexpr const char* prompt_key = "kw-program-prompt";

enum Response : int { open_program = 1, cancelled = 2 };

// Owns one reference to the program, but has no destructor to release it: whoever empties
// `waiting` must unref, as forget and responded do.
struct ProgramQuestion {
  GAppInfo* program = nullptr;  // referenced while the question waits
  std::string address;
  std::string initiator;
  std::string scheme;
};

// One per window, stored on the GtkWindow under prompt_key and freed with it. The widgets belong
// to the GTK hierarchy, and the window state is held weakly so that the prompt does not prolong
// its life.
struct ProgramPrompt {
  std::weak_ptr<WindowState> window;
  GtkWidget* bar = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* always = nullptr;
  std::optional<ProgramQuestion> waiting;
};

// Drops the question without an answer. Works with nothing waiting, and skips hiding once
// delete_prompt has cleared the bar.
void forget(ProgramPrompt& prompt) {
  if (prompt.waiting && prompt.waiting->program != nullptr) {
    g_object_unref(prompt.waiting->program);
  }
  prompt.waiting.reset();
  if (prompt.bar != nullptr) gtk_widget_hide(prompt.bar);
}

// Handles the bar's buttons and, called directly, dismiss_program_prompt. Any response other than
// open_program counts as a refusal, and a tick in the box is then ignored.
void responded(GtkInfoBar*, int response, gpointer data) {
  auto& prompt = *static_cast<ProgramPrompt*>(data);
  if (!prompt.waiting) return;
  // The question is taken out before anything else is called, so a second response finds nothing
  // waiting and the program reference has a single owner, released at the end.
  ProgramQuestion question = std::move(*prompt.waiting);
  prompt.waiting.reset();
  const bool always = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(prompt.always)) != FALSE;
  gtk_widget_hide(prompt.bar);
  if (response == Response::open_program) {
    const auto window = prompt.window.lock();
    const auto app = window ? window->app.lock() : nullptr;
    // Remembering the answer needs the window, its app and its view; opening the program does not
    // depend on them.
    if (always && app && window->view != nullptr) {
      remember_program_answer(*app, webkit_web_view_get_context(window->view), question.initiator,
                              question.scheme);
    }
    if (admit_process_handover(question.address)) {
      launch_program(question.program, question.address.c_str());
    }
  }
  g_object_unref(question.program);
}

// Gives null when the window is gone or no question was ever asked in it, so callers need not
// create a bar just to find it idle.
ProgramPrompt* existing_prompt(const WindowState& window) {
  if (window.window == nullptr) return nullptr;
  return static_cast<ProgramPrompt*>(g_object_get_data(G_OBJECT(window.window), prompt_key));
}

// The page that asked is gone once the main frame commits another.
void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Earlier load events leave the question standing, since the page that asked is still shown
  // until the commit.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (ProgramPrompt* prompt = existing_prompt(window_of(data))) forget(*prompt);
}

void delete_prompt(gpointer data) {
  auto* prompt = static_cast<ProgramPrompt*>(data);
  // Cleared first so that forget releases the program without touching a destroyed widget.
  prompt->bar = nullptr;  // destroyed with the window
  forget(*prompt);
  delete prompt;
}

// Builds the bar and connects its handlers only on the first call for a window; later calls return
// the same prompt, so signals are not connected twice.
ProgramPrompt* prompt_for(const std::shared_ptr<WindowState>& window) {
  if (ProgramPrompt* prompt = existing_prompt(*window)) return prompt;
  auto* prompt = new ProgramPrompt;
  prompt->window = window;
  prompt->bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(prompt->bar), GTK_MESSAGE_QUESTION);
  gtk_info_bar_add_button(GTK_INFO_BAR(prompt->bar), std::string(open_button_text).c_str(),
                          Response::open_program);
  gtk_info_bar_add_button(GTK_INFO_BAR(prompt->bar), std::string(cancel_button_text).c_str(),
                          Response::cancelled);
  GtkWidget* content = gtk_info_bar_get_content_area(GTK_INFO_BAR(prompt->bar));
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  prompt->label = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(prompt->label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(prompt->label), 0.0F);
  prompt->always = gtk_check_button_new_with_label("");
  gtk_box_pack_start(GTK_BOX(column), prompt->label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), prompt->always, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(content), column);
  // The contents are shown now, because ask_to_open_program later shows only the bar itself.
  gtk_widget_show_all(column);
  // Shown only while a question waits, not with the rest of the window.
  gtk_widget_set_no_show_all(prompt->bar, TRUE);
  // Relies on the window's only child being a box; the bar is packed into it and then moved to
  // position 0, above the rest.
  GtkWidget* window_column = gtk_bin_get_child(GTK_BIN(window->window));
  gtk_box_pack_start(GTK_BOX(window_column), prompt->bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(window_column), prompt->bar, 0);
  g_signal_connect(prompt->bar, "response", G_CALLBACK(responded), prompt);
  connect_window(window->view, "load-changed", load_changed, window);
  // From here the window owns the prompt, and delete_prompt runs when this data is dropped.
  g_object_set_data_full(G_OBJECT(window->window), prompt_key, prompt, delete_prompt);
  return prompt;
}

}  // namespace

// Returns true only when a question was waiting and has now been cancelled, so the caller can tell
// whether there was anything to dismiss.
bool dismiss_program_prompt(WindowState& window) {
  ProgramPrompt* prompt = existing_prompt(window);
  if (prompt == nullptr || !prompt->waiting) return false;
  responded(nullptr, Response::cancelled, prompt);
  return true;
}

void ask_to_open_program(const std::shared_ptr<WindowState>& window, GAppInfo* program,
                         std::string address, std::string initiator, std::string scheme) {
  // These checks and the host parse come before the old question is dropped, so a call that cannot
  // be asked leaves a waiting one in place.
  if (!window || window->window == nullptr || program == nullptr) return;
  const auto host = Url::parse(initiator);
  if (!host) return;
  ProgramPrompt* prompt = prompt_for(window);
  // Releases the previous question's program before `waiting` is overwritten below; otherwise that
  // reference would leak.
  forget(*prompt);
  const char* name = g_app_info_get_display_name(program);
  // An absent or empty display name falls back to the scheme, which is why this is read before the
  // scheme is moved into the question.
  const std::string program_name = name != nullptr && *name != '\0' ? name : scheme;
  gtk_label_set_text(GTK_LABEL(prompt->label),
                     program_question(host->hostname(), program_name).c_str());
  gtk_button_set_label(GTK_BUTTON(prompt->always), always_allow_text(host->hostname()).c_str());
  // The bar is reused, so a tick left from an earlier question would otherwise apply to this host.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(prompt->always), FALSE);
  // Takes its own reference, so the caller keeps the one it passed in.
  prompt->waiting = ProgramQuestion{G_APP_INFO(g_object_ref(program)), std::move(address),
                                    std::move(initiator), std::move(scheme)};
  gtk_widget_show(prompt->bar);
}

}  // namespace shell::gtk
