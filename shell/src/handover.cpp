#include "shell/handover.h"

#include <algorithm>
#include <array>

#include "core/answers.h"

namespace shell {
namespace {

// Schemes that never leave the app, each with why. A site's links never need them; a page that
// could hand them over could start local programs or system tools with its own arguments.
struct NeverOffered {
  std::string_view scheme;
  std::string_view why;
};
constexpr std::array never_offered = {
    // Documents of the engine and local files, not programs.
    NeverOffered{"file", "local files and programs: the default program of a file runs it"},
    NeverOffered{"javascript", "script in the page, not an address"},
    NeverOffered{"vbscript", "script (Internet Explorer's)"},
    NeverOffered{"data", "a document written by whoever wrote the address"},
    NeverOffered{"blob", "a document a page's script made"},
    NeverOffered{"about", "the engine's own documents"},
    NeverOffered{"view-source", "the engine's source view"},
    NeverOffered{"filesystem", "a page's sandboxed files"},
    // The app's own local origin and the guard's refusal scheme (the http(s) form of the local
    // origin is caught by its host).
    NeverOffered{"app", "the app's local origin (Linux)"},
    NeverOffered{"kw-refused", "the navigation guard's own refusals"},
    // Windows schemes that start system tools or run code, from published attacks.
    NeverOffered{"ms-msdt", "Support Diagnostic Tool; CVE-2022-30190 (\"Follina\")"},
    NeverOffered{"search-ms",
                 "Windows Search showing a remote share's files to run, used in "
                 "phishing since 2022"},
    NeverOffered{"search", "older name of search-ms"},
    NeverOffered{"ms-officecmd",
                 "Office launcher; argument injection to code execution, "
                 "Positive Security, \"Windows 10 RCE: the exploit is in the "
                 "link\" (2021)"},
    NeverOffered{"ms-appinstaller",
                 "installs packages from the web; CVE-2021-43890, switched "
                 "off by Microsoft in 2023 after malware used it"},
    NeverOffered{"hcp", "Help and Support Center; CVE-2010-1885"},
    NeverOffered{"mk", "compiled help (mk:@MSITStore) running script; CVE-2004-0380"},
    NeverOffered{"its", "compiled help, as mk"},
    NeverOffered{"ms-its", "compiled help, as mk"},
    NeverOffered{"res", "resources inside local programs"},
    NeverOffered{"shell", "Explorer's shell folders (shell:startup, shell:::{CLSID})"},
    NeverOffered{"microsoft-edge", "opens any address in Edge past the user's browser choice"},
    // Network file systems: files to run, and on Windows the user's NTLM hash sent to the host.
    NeverOffered{"smb", "network share (file manager, or the NTLM hash on Windows)"},
    NeverOffered{"nfs", "network share"},
    NeverOffered{"afp", "network share"},
    NeverOffered{"dav", "network share (WebDAV)"},
    NeverOffered{"davs", "network share (WebDAV)"},
    NeverOffered{"sftp", "remote files through the file manager"},
    NeverOffered{"ftp", "remote files through the file manager; browsers dropped it"},
    // Linux: package installers and the desktop's own locations.
    NeverOffered{"apt", "installs packages (apturl)"},
    NeverOffered{"appstream", "installs software (GNOME Software, KDE Discover)"},
    NeverOffered{"snap", "installs packages"},
    NeverOffered{"trash", "the file manager's locations (GVfs)"},
    NeverOffered{"computer", "the file manager's locations (GVfs)"},
    NeverOffered{"network", "the file manager's locations (GVfs)"},
    NeverOffered{"recent", "the file manager's locations (GVfs)"},
    NeverOffered{"admin", "files as root through GVfs"},
};

// Microsoft's own family: ms-settings, ms-word and the other Office schemes (their ofe|u|<url>
// form opens a remote document for editing, CVE-2022-30190's way in), ms-cxh and ms-cxh-full
// (the Cloud Experience Host, the system's setup pages), ms-msdt and ms-officecmd above. They
// reach Windows components and Office, not what a site's links need.
constexpr std::string_view never_offered_prefix = "ms-";

bool is_local_host(std::string_view host) noexcept {
  if (host.ends_with('.')) host.remove_suffix(1);
  return host == "localhost" || host.ends_with(".localhost");
}

// A scheme as the URL parser writes one: an ASCII letter, then letters, digits, '+', '-', '.'.
bool is_scheme_text(std::string_view scheme) noexcept {
  if (scheme.empty() || scheme.front() < 'a' || scheme.front() > 'z') return false;
  return std::ranges::all_of(scheme, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

constexpr std::string_view program_kind_prefix = "open:";

}  // namespace

bool is_never_offered_scheme(std::string_view scheme) noexcept {
  if (!is_scheme_text(scheme) || scheme.starts_with(never_offered_prefix)) return true;
  return std::ranges::any_of(
      never_offered, [scheme](const NeverOffered& entry) { return entry.scheme == scheme; });
}

SchemeClass scheme_class(const Url& url) noexcept {
  const std::string_view scheme = url.scheme();
  if (scheme == "http" || scheme == "https") {
    return is_local_host(url.hostname()) ? SchemeClass::never : SchemeClass::web;
  }
  if (scheme == "mailto" || scheme == "tel") return SchemeClass::mail_phone;
  return is_never_offered_scheme(scheme) ? SchemeClass::never : SchemeClass::other_program;
}

HandoverStep decide_handover(const HandoverFacts& facts) noexcept {
  const bool clicked_in_page = facts.source == HandoverSource::main_frame_click;
  const HandoverStep nothing = clicked_in_page ? HandoverStep::notice : HandoverStep::drop;
  switch (facts.scheme) {
    case SchemeClass::never:
      return nothing;
    case SchemeClass::web:
    case SchemeClass::mail_phone:
      return facts.handler && facts.fits ? HandoverStep::hand_over : nothing;
    case SchemeClass::other_program:
      // A frame or a script gets nothing for these, as a browser gives them no question.
      if (!clicked_in_page) return HandoverStep::drop;
      if (!facts.handler || !facts.fits) return HandoverStep::notice;
      return facts.remembered ? HandoverStep::hand_over : HandoverStep::ask;
  }
  return HandoverStep::drop;
}

std::string program_question(std::string_view host, std::string_view program) {
  return std::string(host) + " wil " + std::string(program) + " openen.";
}

std::string always_allow_text(std::string_view host) {
  return "Altijd toestaan voor " + std::string(host);
}

std::vector<RememberedProgram> parse_program_answers(std::string_view text) {
  return core::parse_answers(text).programs;
}

std::string format_program_answers(std::span<const RememberedProgram> answers) {
  std::string text;
  for (const auto& answer : answers) {
    text += "allow ";
    text += program_kind_prefix;
    text += answer.scheme;
    text += ' ';
    text += answer.origin;
    text += '\n';
  }
  return text;
}

bool is_program_remembered(std::span<const RememberedProgram> answers, std::string_view origin,
                           std::string_view scheme) {
  return std::ranges::any_of(answers, [&](const RememberedProgram& answer) {
    return answer.origin == origin && answer.scheme == scheme;
  });
}

void remember_program(std::vector<RememberedProgram>& answers, std::string_view origin,
                      std::string_view scheme) {
  if (is_program_remembered(answers, origin, scheme)) return;
  if (answers.size() >= max_program_answers) answers.erase(answers.begin());
  answers.push_back({std::string(origin), std::string(scheme)});
}

}  // namespace shell
