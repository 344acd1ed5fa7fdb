// Find in page: a search bar above the web view, over the engine's find controller.
#include <string>

#include "backend.h"

namespace shell::gtk {
namespace {

constexpr guint most_matches = 1000;

// The bar exists once the window has its widgets.
FindBar* find_bar_of(WindowState& window) {
  return window.find_bar.bar != nullptr ? &window.find_bar : nullptr;
}

// With current 3 and matches 12 the label reads "3 van 12"; an empty entry leaves it blank.
void show_count(FindBar& find) {
  std::string text;
  if (find.matches > 0) {
    text = std::to_string(find.current) + " van " + std::to_string(find.matches);
  } else if (gtk_entry_get_text_length(GTK_ENTRY(find.entry)) > 0) {
    text = "Geen resultaten";
  }
  gtk_label_set_text(GTK_LABEL(find.count), text.c_str());
}

constexpr WebKitFindOptions find_options(bool backwards) {
  const int options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND |
                      (backwards ? WEBKIT_FIND_OPTIONS_BACKWARDS : 0);
  return static_cast<WebKitFindOptions>(options);
}

void search_changed(GtkSearchEntry*, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  const char* text = gtk_entry_get_text(GTK_ENTRY(find.entry));
  find.matches = 0;
  find.current = 0;
  if (text == nullptr || *text == '\0') {
    webkit_find_controller_search_finish(find.finder);
    show_count(find);
    return;
  }
  // The label is not redrawn here: it keeps its old text until the count or a failure arrives, so
  // "Geen resultaten" does not flash up at each change.
  webkit_find_controller_count_matches(find.finder, text, find_options(false), most_matches);
  webkit_find_controller_search(find.finder, text, find_options(false), most_matches);
}

void step(FindBar& find, bool backwards) {
  if (gtk_entry_get_text_length(GTK_ENTRY(find.entry)) == 0) return;
  if (find.matches == 0) {
    // Nothing found so far: search afresh, the page may have changed.
    const char* text = gtk_entry_get_text(GTK_ENTRY(find.entry));
    webkit_find_controller_count_matches(find.finder, text, find_options(backwards), most_matches);
    webkit_find_controller_search(find.finder, text, find_options(backwards), most_matches);
    return;
  }
  // The position wraps as the engine's search does: of 5 matches, back from 1 gives 5 and forward
  // from 5 gives 1.
  if (backwards) {
    find.current = find.current <= 1 ? find.matches : find.current - 1;
    webkit_find_controller_search_previous(find.finder);
  } else {
    find.current = find.current >= find.matches ? 1 : find.current + 1;
    webkit_find_controller_search_next(find.finder);
  }
  show_count(find);
}

// "found-text" says only that something was found; the total comes from counting.
void counted_matches(WebKitFindController*, guint match_count, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  find.matches = match_count;
  // A position that still fits is kept: 3 stays 3 when the count is 5, but 7 becomes 1 when the
  // count is 4. A count of zero resets it to 0.
  if (find.current == 0 || find.current > match_count) find.current = match_count > 0 ? 1 : 0;
  show_count(find);
}

// With matches at zero, the next step searches afresh instead of moving through old results.
void failed_to_find(WebKitFindController*, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  find.matches = 0;
  find.current = 0;
  show_count(find);
}

// Enter and Shift+Enter in the entry.
gboolean entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  // The mask drops Caps Lock and Num Lock, which would otherwise make a plain Enter look modified.
  const guint modifiers = event->state & static_cast<guint>(gtk_accelerator_get_default_mod_mask());
  const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                     event->keyval == GDK_KEY_ISO_Enter;
  // Other keys, and Enter with Ctrl or Alt, go on to the entry's own handling.
  if (!enter || (modifiers != 0 && modifiers != GDK_SHIFT_MASK)) return FALSE;
  step(find, modifiers == GDK_SHIFT_MASK);
  return TRUE;
}

void next_match(GtkSearchEntry*, gpointer data) { step(*static_cast<FindBar*>(data), false); }
void previous_match(GtkSearchEntry*, gpointer data) { step(*static_cast<FindBar*>(data), true); }

// Closed by Escape in the entry, or by the keys: the highlights go and the page has the focus.
void mode_changed(GObject*, GParamSpec*, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  // The notification comes on opening too; only closing needs the cleanup.
  if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(find.bar))) return;
  webkit_find_controller_search_finish(find.finder);
  find.matches = 0;
  find.current = 0;
  gtk_widget_grab_focus(GTK_WIDGET(find.view));
}

}  // namespace

GtkWidget* add_find_bar(WindowState& window) {
  WebKitWebView* view = window.view;
  FindBar* find = &window.find_bar;
  find->view = view;
  find->finder = webkit_web_view_get_find_controller(view);
  find->entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(find->entry), "Zoeken");
  gtk_entry_set_width_chars(GTK_ENTRY(find->entry), 30);
  atk_object_set_name(gtk_widget_get_accessible(find->entry), "Zoeken");
  find->count = gtk_label_new("");
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_pack_start(GTK_BOX(row), find->entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), find->count, FALSE, FALSE, 0);
  find->bar = gtk_search_bar_new();
  gtk_container_add(GTK_CONTAINER(find->bar), row);
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(find->bar), GTK_ENTRY(find->entry));
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(find->bar), TRUE);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), find->bar, FALSE, FALSE, 0);
  // The view in an overlay, for what must show over the page (the fullscreen hint).
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_box_pack_start(GTK_BOX(column), overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window.window), column);

  g_signal_connect(find->entry, "search-changed", G_CALLBACK(search_changed), find);
  g_signal_connect(find->entry, "key-press-event", G_CALLBACK(entry_key), find);
  g_signal_connect(find->entry, "next-match", G_CALLBACK(next_match), find);
  g_signal_connect(find->entry, "previous-match", G_CALLBACK(previous_match), find);
  g_signal_connect(find->bar, "notify::search-mode-enabled", G_CALLBACK(mode_changed), find);
  g_signal_connect(find->finder, "counted-matches", G_CALLBACK(counted_matches), find);
  g_signal_connect(find->finder, "failed-to-find-text", G_CALLBACK(failed_to_find), find);
  // The state is the window's; every handler goes with a widget of the window, or with the view
  // inside it.
  return find->bar;
}

void open_find_bar(WindowState& window) {
  FindBar* find = find_bar_of(window);
  if (find == nullptr) return;
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(find->bar), TRUE);
  gtk_widget_grab_focus(find->entry);
  // The old text is selected, so typing replaces it and Enter repeats it.
  gtk_editable_select_region(GTK_EDITABLE(find->entry), 0, -1);
}

void find_again(WindowState& window, bool backwards) {
  FindBar* find = find_bar_of(window);
  if (find == nullptr) return;
  // With the bar closed, the first press only opens it; stepping starts with the next.
  if (!gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(find->bar))) {
    open_find_bar(window);
    return;
  }
  step(*find, backwards);
}

// Returns false when no bar was open. Otherwise switching the mode off triggers mode_changed,
// which does the cleanup.
bool close_find_bar(WindowState& window) {
  FindBar* find = find_bar_of(window);
  if (find == nullptr || !gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(find->bar))) return false;
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(find->bar), FALSE);
  return true;
}

}  // namespace shell::gtk
