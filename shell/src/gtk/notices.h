// What the desktop notices may say and offer: a page's or a server's text goes out as text, and
// "Openen" only for a saved file that does not run.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace shell::gtk {

// `text` as the notification protocol's markup shows it literally: the characters markup gives a
// meaning to are written as entities, and control characters other than tab and line feed
// (which markup cannot carry) are left out. Invalid UTF-8 is made valid first.
std::string notice_text(std::string_view text);

// Whether the file's name marks a kind of file that runs, or installs software, when the
// desktop opens it with its default program (a launcher, a script, an executable, a package).
bool has_running_file_name(std::string_view file_name) noexcept;

// Whether "Openen" may be offered for a file the app saved: neither its name nor its content
// type (by name, by content and both, as the content type system guesses them) is of a kind that
// runs. A file that cannot be read is not offered.
bool may_open_saved_file(const std::filesystem::path& file);

}  // namespace shell::gtk
