#include "answers.h"

#include <algorithm>
#include <cstdio>

#include "profile_file.h"
#include "shell/url.h"

namespace shell::core {
namespace {

constexpr std::string_view program_kind_prefix = "open:";

std::string_view next_word(std::string_view& line) {
  const std::size_t end = std::min(line.find(' '), line.size());
  const std::string_view word = line.substr(0, end);
  line.remove_prefix(end == line.size() ? end : end + 1);
  return word;
}

// Only an origin in its serialized form is kept: a line with a path, or anything the parser
// would rewrite, is not one the app wrote.
bool is_serialized_origin(std::string_view text) {
  if (text.empty() || text.find(' ') != std::string_view::npos) return false;
  const auto parsed = Url::parse(text);
  return parsed && parsed->origin() == text;
}

bool is_web_origin(std::string_view text) {
  return text.starts_with("https://") || text.starts_with("http://");
}

// A program may be remembered only for a scheme that is asked about at all.
bool is_remembered_scheme(std::string_view scheme) {
  return !is_never_offered_scheme(scheme) && scheme != "http" && scheme != "https" &&
         scheme != "mailto" && scheme != "tel";
}

void read_line(std::string_view line, ProfileAnswers& answers) {
  const std::string_view answer = next_word(line);
  const std::string_view kind = next_word(line);
  const std::string_view origin = line;
  if ((answer != "allow" && answer != "deny") || !is_serialized_origin(origin)) return;
  if (kind.starts_with(program_kind_prefix)) {
    const std::string_view scheme = kind.substr(program_kind_prefix.size());
    if (answer == "allow" && is_remembered_scheme(scheme) && is_web_origin(origin)) {
      remember_program(answers.programs, origin, scheme);
    }
    return;
  }
  if (const auto permission = web_permission_from_name(kind)) {
    remember_web_permission(answers.permissions, *permission, origin, answer == "allow");
  }
}

void write_file(const ProfileAnswers& answers) {
  if (!answers.file) return;
  if (const auto error = replace_file(*answers.file, format_answers(answers))) {
    std::fprintf(stderr, "kringwijzer: the permission answers were not saved: %s\n",
                 error.message().c_str());
  }
}

}  // namespace

ProfileAnswers parse_answers(std::string_view text) {
  text = text.substr(0, max_web_permission_file);
  ProfileAnswers answers;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // A last line without its newline was cut short while being written: not taken.
    if (end == std::string_view::npos) break;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    read_line(line, answers);
  }
  return answers;
}

std::string format_answers(const ProfileAnswers& answers) {
  return format_web_permission_answers(answers.permissions) +
         format_program_answers(answers.programs);
}

ProfileAnswers load_answers(std::optional<std::filesystem::path> file, std::time_t now) {
  if (!file) return {};
  remove_unfinished_replacements(*file);
  FileText read_back = read_small_file(*file, max_web_permission_file);
  ProfileAnswers answers = parse_answers(read_back.text);
  answers.file = std::move(file);
  if (!read_back.problem && format_answers(answers) != read_back.text) {
    read_back.problem = "damaged or cut short";
  }
  if (!read_back.problem) return answers;
  const auto aside = keep_aside(*answers.file, now);
  const std::string outcome = aside ? "kept as " + aside->filename().string()
                                    : "left as it is; answers are not saved in this run";
  std::fprintf(stderr, "kringwijzer: the permission answers in %s could not all be read (%s); %s\n",
               answers.file->string().c_str(), read_back.problem->c_str(), outcome.c_str());
  if (!aside) answers.file.reset();
  return answers;
}

void save_web_permission(ProfileAnswers& answers, WebPermissionKind kind, std::string_view origin,
                         bool allowed) {
  remember_web_permission(answers.permissions, kind, origin, allowed);
  write_file(answers);
}

void save_program(ProfileAnswers& answers, std::string_view origin, std::string_view scheme) {
  remember_program(answers.programs, origin, scheme);
  write_file(answers);
}

}  // namespace shell::core
