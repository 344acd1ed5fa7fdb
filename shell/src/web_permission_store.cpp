/*
 * Turns remembered permission answers into text and back, and looks up or replaces answers in a
 * list the caller owns. Each line holds the answer, the kind name and the origin, separated by
 * single spaces. Loading puts every accepted line through `remember_web_permission`, so a loaded
 * list obeys the same uniqueness rule and size cap as one built answer by answer.
 */
#include "shell/web_permission_store.h"

#include <algorithm>

#include "shell/url.h"

namespace shell {
namespace {

// Cuts at the first space and drops that space: "allow camera" yields "allow" and leaves "camera".
// Without a space the whole line is taken; two spaces in a row give an empty word, which
// `parse_line` rejects.
std::string_view next_word(std::string_view& line) {
  const std::size_t end = std::min(line.find(' '), line.size());
  const std::string_view word = line.substr(0, end);
  line.remove_prefix(end == line.size() ? end : end + 1);
  return word;
}

// Only an origin in its serialized form is kept: a line with a path, or anything the parser
// would rewrite, is not one we wrote.
bool is_serialized_origin(std::string_view text) {
  const auto parsed = Url::parse(text);
  return parsed && parsed->origin() == text;
}

std::optional<RememberedWebPermission> parse_line(std::string_view line) {
  const std::string_view answer = next_word(line);
  const std::string_view kind_name = next_word(line);
  const std::string_view origin = line;
  if (answer != "allow" && answer != "deny") return std::nullopt;
  const auto kind = web_permission_from_name(kind_name);
  if (!kind || origin.empty() || origin.find(' ') != std::string_view::npos ||
      !is_serialized_origin(origin)) {
    return std::nullopt;
  }
  return RememberedWebPermission{std::string(origin), *kind, answer == "allow"};
}

}  // namespace

std::vector<RememberedWebPermission> parse_web_permission_answers(std::string_view text) {
  // The cap may split a line; its remainder then has no newline and is dropped below.
  text = text.substr(0, max_web_permission_file);
  std::vector<RememberedWebPermission> answers;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // A last line without its newline was cut short while being written: not taken.
    if (end == std::string_view::npos) break;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto answer = parse_line(line)) {
      // On duplicate lines the later one wins.
      remember_web_permission(answers, answer->kind, answer->origin, answer->allowed);
    }
  }
  return answers;
}

std::string format_web_permission_answers(std::span<const RememberedWebPermission> answers) {
  std::string text;
  for (const auto& answer : answers) {
    text += answer.allowed ? "allow " : "deny ";
    text += web_permission_name(answer.kind);
    text += ' ';
    text += answer.origin;
    text += '\n';
  }
  return text;
}

std::optional<bool> remembered_web_permission(std::span<const RememberedWebPermission> answers,
                                              WebPermissionKind kind, std::string_view origin) {
  for (const auto& answer : answers) {
    if (answer.kind == kind && answer.origin == origin) return answer.allowed;
  }
  return std::nullopt;
}

void remember_web_permission(std::vector<RememberedWebPermission>& answers, WebPermissionKind kind,
                             std::string_view origin, bool allowed) {
  std::erase_if(answers, [&](const RememberedWebPermission& answer) {
    return answer.kind == kind && answer.origin == origin;
  });
  // Runs after the erase, so changing an answer in a full list evicts no other. The front is the
  // answer set longest ago, because a changed one moves to the back.
  if (answers.size() >= max_web_permission_answers) answers.erase(answers.begin());
  answers.push_back({std::string(origin), kind, allowed});
}

}  // namespace shell
