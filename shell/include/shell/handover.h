// What becomes of an address that a window does not show: handed to a program of the system,
// offered to the user first, a short notice that nothing opens, or nothing at all. The backends
// only find the program, show the question or the notice, and start the program.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/url.h"

namespace shell {

enum class SchemeClass : std::uint8_t {
  web,            // http, https: the user's browser
  mail_phone,     // mailto, tel: the mail or phone program
  other_program,  // webcal, sms, msteams, ...: another program, only after the user's consent
  never,          // never leaves the app (files, scripts, documents of the engine, system tools)
};

// The class of a parsed address. The shell's local origins (app:, http(s) on "localhost" or a
// name under ".localhost") are never handed over.
SchemeClass scheme_class(const Url& url) noexcept;

// Whether a scheme (lower case, without the colon) is one that never leaves the app, whatever
// the user would answer.
bool is_never_offered_scheme(std::string_view scheme) noexcept;

// Where the navigation came from, as far as the web view tells.
enum class HandoverSource : std::uint8_t {
  script,            // a script, a redirect, a form, anything without a known click
  frame_click,       // the user's click on a link inside a frame
  main_frame_click,  // the user's click on a link in the window's top document
};

struct HandoverFacts {
  SchemeClass scheme = SchemeClass::never;
  HandoverSource source = HandoverSource::script;
  bool remembered = false;  // "Altijd toestaan" was chosen for this origin and scheme
  bool handler = false;     // the system has a program for the scheme
  bool fits = false;        // the address can be handed over whole (length, form)
};

enum class HandoverStep : std::uint8_t {
  hand_over,  // start the program now
  ask,        // put the question to the user; Openen hands it over
  notice,     // nothing opens, and the user is told so
  drop,       // nothing opens, silently
};

// Web, mail and phone addresses go out as before; another program's only from the user's click in
// the top document, after the question unless the user chose "Altijd toestaan"; a click that
// opens nothing gets the notice, everything else that opens nothing stays silent.
HandoverStep decide_handover(const HandoverFacts& facts) noexcept;

// The user-facing texts.
inline constexpr std::string_view open_button_text = "Openen";
inline constexpr std::string_view cancel_button_text = "Annuleren";
inline constexpr std::string_view link_notice_text = "Deze koppeling kan niet worden geopend.";
// "kringwijzer.nl wil <program> openen."
std::string program_question(std::string_view host, std::string_view program);
// "Altijd toestaan voor kringwijzer.nl"
std::string always_allow_text(std::string_view host);

// The user's "Altijd toestaan" answers, kept in the web permission answers' file as lines
// "allow open:<scheme> <origin>".
struct RememberedProgram {
  std::string origin;  // serialized, "https://kringwijzer.nl"
  std::string scheme;  // "webcal"
};

inline constexpr std::size_t max_program_answers = 256;

// The answers in the file's text; lines of other kinds, malformed ones and schemes that are never
// offered are skipped.
std::vector<RememberedProgram> parse_program_answers(std::string_view text);
std::string format_program_answers(std::span<const RememberedProgram> answers);
bool is_program_remembered(std::span<const RememberedProgram> answers, std::string_view origin,
                           std::string_view scheme);
void remember_program(std::vector<RememberedProgram>& answers, std::string_view origin,
                      std::string_view scheme);

}  // namespace shell
