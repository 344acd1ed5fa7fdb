// What becomes of an address the window does not show: the scheme classes, the decision from the
// facts of one navigation, the question's texts and the remembered "Altijd toestaan" answers.
#include "shell/handover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/opener.h"
#include "shell/web_permission_store.h"

namespace {

using shell::HandoverSource;
using shell::HandoverStep;
using shell::SchemeClass;

// An address that does not parse is reported at once, and `never` is returned only so that the
// missing value is not read. A row that expects `never` therefore still fails when its address is
// unreadable.
SchemeClass class_of(const char* address) {
  const auto url = shell::Url::parse(address);
  EXPECT_TRUE(url.has_value()) << address;
  return url ? shell::scheme_class(*url) : SchemeClass::never;
}

TEST(SchemeClass, SortsAddressesIntoWebMailOtherProgramsAndNever) {
  struct Case {
    const char* address;
    SchemeClass expected;
  };
  // The scheme's case does not matter, as HTTP, FILE and MS-MSDT show. The scheme alone does not
  // decide either: http and https are web addresses, but app.localhost and "localhost." with its
  // final dot are `never`. Schemes that are not singled out, such as webcal or geo, fall into
  // other_program, so a scheme that must not be offered has to be recognised by name.
  const Case cases[] = {
      {"https://other.example/", SchemeClass::web},
      {"HTTP://Other.Example", SchemeClass::web},
      {"mailto:a@b.nl", SchemeClass::mail_phone},
      {"tel:+31201234567", SchemeClass::mail_phone},
      {"webcal://kringwijzer.nl/agenda.ics", SchemeClass::other_program},
      {"sms:+31612345678", SchemeClass::other_program},
      {"msteams:/l/meetup-join/x", SchemeClass::other_program},
      {"zoommtg://zoom.us/join?confno=1", SchemeClass::other_program},
      {"geo:52.37,4.89", SchemeClass::other_program},
      // Documents of the engine, files, scripts.
      {"file:///etc/passwd", SchemeClass::never},
      {"FILE:///C:/Windows/System32/calc.exe", SchemeClass::never},
      {"javascript:alert(1)", SchemeClass::never},
      {"data:text/html,x", SchemeClass::never},
      {"blob:https://kringwijzer.nl/1", SchemeClass::never},
      {"about:blank", SchemeClass::never},
      // The app's local origins, on either platform.
      {"app://localhost/index.html", SchemeClass::never},
      {"http://app.localhost/index.html", SchemeClass::never},
      {"https://localhost./", SchemeClass::never},
      // System tools and code, with the forms used in attacks.
      {"ms-msdt:/id PCWDiagnostic /skip force", SchemeClass::never},
      {"MS-MSDT:/id x", SchemeClass::never},
      {"search-ms:query=x&crumb=location:\\\\host\\share", SchemeClass::never},
      {"search:query=x", SchemeClass::never},
      {"ms-officecmd:{\"id\":3}", SchemeClass::never},
      {"ms-word:ofe|u|https://evil.example/a.docx", SchemeClass::never},
      {"ms-excel:ofv|u|https://evil.example/a.xlsx", SchemeClass::never},
      {"ms-cxh://x", SchemeClass::never},
      {"ms-cxh-full://x", SchemeClass::never},
      {"ms-settings:", SchemeClass::never},
      {"ms-appinstaller:?source=https://evil.example/a.appx", SchemeClass::never},
      {"hcp://services/search?query=x", SchemeClass::never},
      {"mk:@MSITStore:c:\\a.chm::/x.htm", SchemeClass::never},
      {"shell:startup", SchemeClass::never},
      {"smb://host/share", SchemeClass::never},
      {"vbscript:msgbox(1)", SchemeClass::never},
      {"microsoft-edge:https://evil.example/", SchemeClass::never},
      {"apt:calc", SchemeClass::never},
  };
  for (const Case& c : cases) EXPECT_EQ(class_of(c.address), c.expected) << c.address;
}

// The decision is a plain function of five facts, so the table can go through the combinations
// without a window or a system behind it.
TEST(DecideHandover, FollowsTheClassTheSourceTheAnswerAndTheProgram) {
  constexpr auto script = HandoverSource::script;
  constexpr auto frame = HandoverSource::frame_click;
  constexpr auto click = HandoverSource::main_frame_click;
  struct Case {
    SchemeClass scheme;
    HandoverSource source;
    // In this order: the user chose to always allow it, the system has a program for it, and the
    // address is within the length limit.
    bool remembered, handler, fits;
    HandoverStep expected;
  };
  // Handing over needs both a program and a fitting address; {web, click, false, true, false} has
  // a program but an address that is too long, and ends in a notice. Only a click in the main
  // frame gives a notice, because only then is someone waiting for a result. A remembered answer
  // saves the question and nothing more: it does not help a frame, a script, a missing program or
  // a `never` address.
  const Case cases[] = {
      // Web, mail and phone: handed over from anywhere, as before.
      {SchemeClass::web, script, false, true, true, HandoverStep::hand_over},
      {SchemeClass::web, frame, false, true, true, HandoverStep::hand_over},
      {SchemeClass::web, click, false, true, true, HandoverStep::hand_over},
      {SchemeClass::mail_phone, script, false, true, true, HandoverStep::hand_over},
      {SchemeClass::mail_phone, click, false, true, true, HandoverStep::hand_over},
      // ... and when nothing can open: a word for the user's click, silence otherwise.
      {SchemeClass::web, click, false, true, false, HandoverStep::notice},
      {SchemeClass::web, script, false, true, false, HandoverStep::drop},
      {SchemeClass::web, frame, false, true, false, HandoverStep::drop},
      {SchemeClass::mail_phone, click, false, false, true, HandoverStep::notice},
      {SchemeClass::mail_phone, script, false, false, true, HandoverStep::drop},
      // Another program: asked about after a click in the page, unless always allowed.
      {SchemeClass::other_program, click, false, true, true, HandoverStep::ask},
      {SchemeClass::other_program, click, true, true, true, HandoverStep::hand_over},
      {SchemeClass::other_program, click, false, false, true, HandoverStep::notice},
      {SchemeClass::other_program, click, true, false, true, HandoverStep::notice},
      {SchemeClass::other_program, click, false, true, false, HandoverStep::notice},
      // ... never for a frame or a script, not even when always allowed.
      {SchemeClass::other_program, frame, false, true, true, HandoverStep::drop},
      {SchemeClass::other_program, frame, true, true, true, HandoverStep::drop},
      {SchemeClass::other_program, script, true, true, true, HandoverStep::drop},
      {SchemeClass::other_program, script, false, false, true, HandoverStep::drop},
      // Never: not asked, not handed over, whatever else holds.
      {SchemeClass::never, click, true, true, true, HandoverStep::notice},
      {SchemeClass::never, frame, true, true, true, HandoverStep::drop},
      {SchemeClass::never, script, true, true, true, HandoverStep::drop},
  };
  for (const Case& c : cases) {
    // Filled by position, so the order here must follow the fields of HandoverFacts; three of them
    // are bool, and swapping those would still compile.
    const shell::HandoverFacts facts{c.scheme, c.source, c.remembered, c.handler, c.fits};
    EXPECT_EQ(shell::decide_handover(facts), c.expected)
        << "class " << int(c.scheme) << " source " << int(c.source) << " remembered "
        << c.remembered << " handler " << c.handler << " fits " << c.fits;
  }
}

TEST(ProgramQuestion, NamesTheSiteAndTheProgram) {
  // The question names the site by its host alone, without the scheme, and the program by its
  // name.
  EXPECT_EQ(shell::program_question("kringwijzer.nl", "Agenda"),
            "kringwijzer.nl wil Agenda openen.");
  EXPECT_EQ(shell::always_allow_text("kringwijzer.nl"), "Altijd toestaan voor kringwijzer.nl");
}

TEST(PrepareHandover, LongWebAddressesGoUpToThePlatformsLimitOthersUpTo2048) {
  const std::string web = "https://x.example/" + std::string(10000 - 18, 'a');
  EXPECT_EQ(shell::prepare_handover(web, 10000), web);
  // The given limit is inclusive: 10000 characters pass and one more does not.
  EXPECT_EQ(shell::prepare_handover(web + "a", 10000), std::nullopt);
  EXPECT_EQ(shell::prepare_handover(web, shell::max_handover_length), std::nullopt);
  const std::string mail = "mailto:a@b.nl?subject=" + std::string(3000, 'x');
  // 22 characters and 3000 more make 3022. That is far below the 100000 passed in, so the refusal
  // shows that mail addresses keep their own, lower limit whatever the platform allows.
  EXPECT_EQ(shell::prepare_handover(mail, 100000), std::nullopt);
  // Another program's address is one argument of its command line, as mail and phone are.
  EXPECT_EQ(shell::prepare_handover("webcal://k.nl/a b\"c|d", 100000),
            "webcal://k.nl/a%20b%22c%7Cd");
  // The scheme is written in lower case, the same form in which remembered answers store it.
  EXPECT_EQ(shell::prepare_handover("WEBCAL://k.nl/x", 100000), "webcal://k.nl/x");
  // The limit counts the scheme too: 7 characters and 2048 more make 2055.
  EXPECT_EQ(shell::prepare_handover("webcal:" + std::string(2048, 'x'), 100000), std::nullopt);
  // Refused here as well, even though decide_handover never hands these over: this step does not
  // rely on the earlier decision.
  for (const char* never : {"ms-msdt:/id x", "file:///etc/passwd", "search-ms:query=x"}) {
    EXPECT_EQ(shell::prepare_handover(never, 100000), std::nullopt) << never;
  }
}

// Both kinds of answer are kept in one text file, one answer to a line, so each writer's output
// must be something the other's reader can pass over.
TEST(RememberedPrograms, ShareTheWebPermissionFileWithoutDisturbingIt) {
  std::vector<shell::RememberedWebPermission> permissions;
  shell::remember_web_permission(permissions, shell::WebPermissionKind::camera,
                                 "https://kringwijzer.nl", true);
  std::vector<shell::RememberedProgram> programs;
  shell::remember_program(programs, "https://kringwijzer.nl", "webcal");
  // A repeated answer adds no second line, so the file does not grow with each use.
  shell::remember_program(programs, "https://kringwijzer.nl", "webcal");  // once
  shell::remember_program(programs, "https://www.kringwijzer.nl", "sms");
  // Joining the two texts works because every line, the last one too, ends in a newline.
  const std::string file =
      shell::format_web_permission_answers(permissions) + shell::format_program_answers(programs);
  EXPECT_EQ(file,
            "allow camera https://kringwijzer.nl\n"
            "allow open:webcal https://kringwijzer.nl\n"
            "allow open:sms https://www.kringwijzer.nl\n");
  // Each reader takes its own lines from the one file.
  EXPECT_EQ(shell::parse_web_permission_answers(file).size(), 1U);
  const auto read = shell::parse_program_answers(file);
  EXPECT_TRUE(shell::is_program_remembered(read, "https://kringwijzer.nl", "webcal"));
  EXPECT_TRUE(shell::is_program_remembered(read, "https://www.kringwijzer.nl", "sms"));
  // An answer holds for one origin together with one scheme. Both are in the file, but not in this
  // combination.
  EXPECT_FALSE(shell::is_program_remembered(read, "https://www.kringwijzer.nl", "webcal"));
  EXPECT_FALSE(shell::is_program_remembered(read, "https://other.example", "webcal"));
}

TEST(RememberedPrograms, LinesThatCouldNeverHaveBeenAnsweredAreIgnored) {
  // Each line differs from an acceptable one in a single point, so each tests one rule of the
  // reader. The scheme is classified again on reading, so a line put into the file by hand cannot
  // allow what the app would not have asked about. The last line looks complete, but without its
  // newline it may be the start of a longer one, and is dropped.
  const std::string file =
      "allow open:ms-msdt https://kringwijzer.nl\n"  // never offered
      "allow open:file https://kringwijzer.nl\n"
      "allow open:https https://kringwijzer.nl\n"       // never asked about
      "deny open:webcal https://kringwijzer.nl\n"       // only "allow" is kept
      "allow open:webcal https://kringwijzer.nl/pad\n"  // not an origin
      "allow open:Webcal https://kringwijzer.nl\n"      // not as we write schemes
      "allow open:webcal app://localhost\n"             // not a web origin
      "allow open: https://kringwijzer.nl\n"
      "allow open:sms https://kringwijzer.nl";  // cut short: no newline
  // All lines go in together and none may survive; a single accepted line is enough to fail the
  // test.
  EXPECT_TRUE(shell::parse_program_answers(file).empty());
}

}  // namespace
