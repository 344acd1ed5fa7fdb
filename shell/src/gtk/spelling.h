// Which spelling dictionaries the web view checks text fields with.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell::gtk {

// The dictionaries, of those `installed` (tags such as "nl", "nl_NL", "en_US"), for the user's
// languages: `language_list` as LANGUAGE gives it ("nl_BE:en"), then `locale` (the first of
// LC_ALL, LC_MESSAGES and LANG that is set, "nl_NL.UTF-8"). One dictionary per language: the
// locale's own if installed, else the language's plain one, else another country's. Dutch is
// always among them, when a Dutch dictionary is installed at all.
std::vector<std::string> spelling_languages(std::string_view language_list, std::string_view locale,
                                            std::span<const std::string> installed);

}  // namespace shell::gtk
