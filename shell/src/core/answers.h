// The user's remembered answers of one profile, in one record shared by the profile's windows:
// the web-permission answers and the programs allowed with "Altijd toestaan", kept in the
// profile's "web-permissions" file, one answer a line:
//   "allow|deny <kind> <origin>"   a web permission
//   "allow open:<scheme> <origin>" another program's links
// This is the file's one reader and writer.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/handover.h"
#include "shell/web_permission_store.h"

namespace shell::core {

inline constexpr std::string_view answers_file_name = "web-permissions";

struct ProfileAnswers {
  // None: kept in memory only (a profile without a folder, or a file that could not be moved
  // aside and must not be written over).
  std::optional<std::filesystem::path> file;
  std::vector<RememberedWebPermission> permissions;
  std::vector<RememberedProgram> programs;
};

// Both kinds from the file's text, each line read once; malformed lines, unknown kinds and
// schemes that are never offered are skipped, text past `max_web_permission_file` is ignored.
ProfileAnswers parse_answers(std::string_view text);
// The file's text as the app writes it: the web-permission answers, then the programs.
std::string format_answers(const ProfileAnswers& answers);

// The answers of `file` (none: in memory only). A file that is not wholly as the app writes it
// (damaged, cut short, from elsewhere, not a plain file) is moved aside to
// "web-permissions.unreadable-YYYYMMDD-HHMMSS" and said once on stderr; the answers read from it
// still count. One that cannot be moved aside is left alone and never written over.
ProfileAnswers load_answers(std::optional<std::filesystem::path> file, std::time_t now);

// Records an answer and writes the whole file anew (atomically), when the record has one.
void save_web_permission(ProfileAnswers& answers, WebPermissionKind kind, std::string_view origin,
                         bool allowed);
void save_program(ProfileAnswers& answers, std::string_view origin, std::string_view scheme);

}  // namespace shell::core
