// What the desktop notices may say and offer: a page's or a server's text goes out as text, and
// "Openen" only for a saved file that does not run.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace shell::gtk {

// A page's or a server's `text` as a notice's summary. The protocol makes the summary plain text,
// yet some services read markup there too: the three characters that could start markup become
// look-alikes ("‹", "›", "＆"), so that it reads the same whichever the service does. Control
// characters go (a line feed and a tab become a space); invalid UTF-8 is made valid first.
std::string notice_summary(std::string_view text);

// `text` as a notice's body: escaped for the protocol's markup when the service reads it
// (`service_reads_markup`: it advertises "body-markup"), otherwise as it is, for a service that
// shows the body as plain text. Control characters other than tab and line feed go; invalid
// UTF-8 is made valid first.
std::string notice_body(std::string_view text, bool service_reads_markup);

// Whether the session's notification service reads markup in a notice's body.
bool notice_service_reads_markup();

// Whether the file's name marks a kind of file that runs, or installs software, when the
// desktop opens it with its default program (a launcher, a script, an executable, a package).
bool has_running_file_name(std::string_view file_name) noexcept;

// Whether "Openen" may be offered for a file the app saved: neither its name nor its content
// type (by name, by content and both, as the content type system guesses them) is of a kind that
// runs. A file that cannot be read is not offered.
bool may_open_saved_file(const std::filesystem::path& file);

}  // namespace shell::gtk
