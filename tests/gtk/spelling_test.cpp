// The spelling dictionaries chosen for the user's languages, and the text field's context menu
// kept to the engine's spelling and editing items.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "backend.h"
#include "spelling.h"

namespace {

TEST(SpellingLanguages, TheUsersInstalledLanguagesAndAlwaysDutch) {
  const std::vector<std::string> debian = {"en_US", "nl", "nl_AW", "nl_BE", "nl_NL", "nl_SR"};
  const std::vector<std::string> no_dutch = {"de_DE", "en_GB", "en_US"};
  const std::vector<std::string> plain_dutch = {"en_US", "nl"};
  struct Case {
    const char* language_list;
    const char* locale;
    const std::vector<std::string>& installed;
    std::vector<std::string> chosen;
  };
  const Case cases[] = {
      {"", "C.UTF-8", debian, {"nl_NL"}},
      {"", "", debian, {"nl_NL"}},
      {"", "POSIX", plain_dutch, {"nl"}},
      {"", "nl_NL.UTF-8", debian, {"nl_NL"}},
      {"", "nl_BE.UTF-8@euro", debian, {"nl_BE"}},
      // One dictionary per language: the first variant the user names.
      {"nl_BE:nl_NL:nl", "nl_BE.UTF-8", debian, {"nl_BE"}},
      {"", "en_US.UTF-8", debian, {"en_US", "nl_NL"}},
      // A country without a dictionary: the language's plain one, else another country's.
      {"", "en_GB.UTF-8", debian, {"en_US", "nl_NL"}},
      {"", "nl_BE.UTF-8", plain_dutch, {"nl"}},
      {"en", "de_DE.UTF-8", no_dutch, {"en_GB", "de_DE"}},
      // LANGUAGE first, the locale after; languages without a dictionary drop out.
      {"fy:en_US:nl", "fy_NL.UTF-8", debian, {"en_US", "nl"}},
      {"de::en-US", "nl_NL", debian, {"en_US", "nl_NL"}},
      {"", "fr_FR.UTF-8", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::gtk::spelling_languages(c.language_list, c.locale, c.installed), c.chosen)
        << "LANGUAGE=" << c.language_list << " locale=" << c.locale;
  }
}

// The actions of a menu's items, a separator as NO_ACTION.
std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> actions;
  for (GList* each = webkit_context_menu_get_items(menu); each != nullptr; each = each->next) {
    actions.push_back(
        webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(each->data)));
  }
  return actions;
}

TEST(TextFieldMenu, KeepsOnlySpellingAndEditingItems) {
  constexpr auto separator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  struct Case {
    std::vector<WebKitContextMenuAction> offered;  // NO_ACTION: a separator
    std::vector<WebKitContextMenuAction> kept;
  };
  const Case cases[] = {
      {{WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
        separator, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, separator, WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, separator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        separator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
        separator, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, separator, WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, separator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      // Links, downloads, navigation and media go, and the separators around them.
      {{WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, separator,
        WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, separator, separator,
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, separator,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, separator},
       {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, separator,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT}},
      {{WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, separator,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY},
       {}},
  };
  for (const Case& c : cases) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (const auto action : c.offered) {
      webkit_context_menu_append(menu, action == separator
                                           ? webkit_context_menu_item_new_separator()
                                           : webkit_context_menu_item_new_from_stock_action(action));
    }
    // An item the engine does not name (one of an extension or a later engine) goes too.
    GSimpleAction* custom = g_simple_action_new("kw-custom", nullptr);
    webkit_context_menu_append(
        menu, webkit_context_menu_item_new_from_gaction(G_ACTION(custom), "Eigen", nullptr));
    g_object_unref(custom);
    shell::gtk::keep_text_field_items(menu);
    EXPECT_EQ(actions_of(menu), c.kept);
    g_object_unref(menu);
  }
}

}  // namespace
