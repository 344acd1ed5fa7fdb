// Spell checking in text fields, with the user's languages and Dutch, through the engine's
// spelling backend (enchant, whose dictionaries the engine loads by these same tags).
#include "spelling.h"

#include <enchant.h>

#include <algorithm>
#include <cstdlib>
#include <ranges>

#include "backend.h"

namespace shell::gtk {
namespace {

constexpr std::string_view always_checked = "nl_NL";
constexpr const char* spelling_key = "kw-spell-checking";

// "nl_NL.UTF-8@euro" -> "nl_NL"; the C locale names no language.
std::string tag_of(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return {};
  std::string tag(name);
  std::ranges::replace(tag, '-', '_');
  return tag;
}

std::string_view language_of(std::string_view tag) { return tag.substr(0, tag.find('_')); }

// The installed dictionary for `tag`, or an empty text.
std::string dictionary_for(const std::string& tag, std::span<const std::string> installed) {
  const auto has = [&](std::string_view wanted) {
    return std::ranges::find(installed, wanted) != installed.end();
  };
  const std::string language(language_of(tag));
  if (has(tag)) return tag;
  if (has(language)) return language;
  const auto other_country = std::ranges::find_if(installed, [&](const std::string& each) {
    return each.size() > language.size() && each.starts_with(language) &&
           each[language.size()] == '_';
  });
  return other_country != installed.end() ? *other_country : std::string();
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<std::string> installed_dictionaries() {
  std::vector<std::string> tags;
  EnchantBroker* broker = enchant_broker_init();
  if (broker == nullptr) return tags;
  enchant_broker_list_dicts(
      broker,
      [](const char* const tag, const char* const, const char* const, const char* const,
         void* data) { static_cast<std::vector<std::string>*>(data)->emplace_back(tag_of(tag)); },
      &tags);
  enchant_broker_free(broker);
  std::ranges::sort(tags);  // the same choice whatever order the providers list them in
  return tags;
}

}  // namespace

std::vector<std::string> spelling_languages(std::string_view language_list, std::string_view locale,
                                            std::span<const std::string> installed) {
  std::vector<std::string> wanted;
  for (const auto part : std::views::split(language_list, ':')) {
    wanted.push_back(tag_of(std::string_view(part.begin(), part.end())));
  }
  wanted.push_back(tag_of(locale));
  wanted.emplace_back(always_checked);
  std::vector<std::string> chosen;
  std::vector<std::string> languages;  // of the chosen dictionaries
  for (const std::string& tag : wanted) {
    if (tag.empty()) continue;
    const std::string language(language_of(tag));
    if (std::ranges::find(languages, language) != languages.end()) continue;
    std::string dictionary = dictionary_for(tag, installed);
    if (dictionary.empty()) continue;
    languages.push_back(language);
    chosen.push_back(std::move(dictionary));
  }
  return chosen;
}

namespace {

gboolean enable_spell_checking(gpointer data) {
  auto* context = WEBKIT_WEB_CONTEXT(data);
  static const std::vector<std::string> languages = [] {
    std::string locale = environment("LC_ALL");
    if (locale.empty()) locale = environment("LC_MESSAGES");
    if (locale.empty()) locale = environment("LANG");
    return spelling_languages(environment("LANGUAGE"), locale, installed_dictionaries());
  }();
  // Without a dictionary the engine would pick one by itself; there is none to pick.
  if (languages.empty()) return G_SOURCE_REMOVE;
  std::vector<const gchar*> list;
  for (const std::string& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  return G_SOURCE_REMOVE;
}

// The engine loads the dictionaries at once, on the main thread: Dutch alone took 150-550 ms and
// 18 MiB here. Before the first page that would hold up its load (the guard's answers to the web
// process come from this thread too), so it waits until a page has loaded and the loop is idle.
void first_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(first_load_changed),
                                       nullptr);
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (g_object_get_data(G_OBJECT(context), spelling_key) != nullptr) return;
  g_object_set_data(G_OBJECT(context), spelling_key, context);
  g_idle_add_full(G_PRIORITY_LOW, enable_spell_checking, g_object_ref(context), g_object_unref);
}

}  // namespace

void connect_spell_checking(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(first_load_changed), nullptr);
}

}  // namespace shell::gtk
