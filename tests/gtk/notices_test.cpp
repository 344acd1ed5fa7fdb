// What the desktop notices say and offer: page and server text escaped for the notification
// protocol's markup, and "Openen" only for saved files that do not run, judged on real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "notices.h"

namespace {

using shell::gtk::has_running_file_name;
using shell::gtk::may_open_saved_file;

TEST(NoticeText, ASummaryReadsTheSameWhetherOrNotTheServiceReadsMarkup) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Zaterdag om tien uur", "Zaterdag om tien uur"},
      {"<b>rapport</b>.pdf", "\u2039b\u203arapport\u2039/b\u203a.pdf"},
      {"Jan & Piet.pdf", "Jan \uff06 Piet.pdf"},
      // An entity stays the text it was written as.
      {"&amp; &#60;", "\uff06amp; \uff06#60;"},
      {"'quotes' \"too\"", "'quotes' \"too\""},
      // One line: a tab or line feed is a space; other control characters go.
      {"a\tb\nc\rd\x01" "e\x7f" "f", "a b cdef"},
      {std::string("nul\0na", 6), "nul\xef\xbf\xbdna"},
      {"\xff<", "\xef\xbf\xbd\u2039"},
      {"ë € 😀", "ë € 😀"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::gtk::notice_summary(c.in), c.out) << c.in;
  }
}

TEST(NoticeText, ABodyIsEscapedOnlyForAServiceThatReadsMarkup) {
  struct Case {
    std::string in;
    std::string markup;
    std::string plain;
  };
  const Case cases[] = {
      {"Zaterdag om tien uur", "Zaterdag om tien uur", "Zaterdag om tien uur"},
      {R"(<a href="smb://host/x">klik</a>)",
       "&lt;a href=&quot;smb://host/x&quot;&gt;klik&lt;/a&gt;", R"(<a href="smb://host/x">klik</a>)"},
      {"<img src='file:///etc/hostname'>", "&lt;img src=&apos;file:///etc/hostname&apos;&gt;",
       "<img src='file:///etc/hostname'>"},
      // An entity the page wrote stays the text it wrote, not the character it names.
      {"Jan &amp; Piet &#60;", "Jan &amp;amp; Piet &amp;#60;", "Jan &amp; Piet &#60;"},
      {"<![CDATA[x]]>", "&lt;![CDATA[x]]&gt;", "<![CDATA[x]]>"},
      // Tab and line feed stay; other control characters cannot be carried.
      {"a\tb\nc\rd\x01" "e\x7f" "f", "a\tb\ncdef", "a\tb\ncdef"},
      {std::string("nul\0na", 6), "nul\xef\xbf\xbdna", "nul\xef\xbf\xbdna"},
      {"\xff<", "\xef\xbf\xbd&lt;", "\xef\xbf\xbd<"},
      {"ë € 😀", "ë € 😀", "ë € 😀"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::gtk::notice_body(c.in, true), c.markup) << c.in;
    EXPECT_EQ(shell::gtk::notice_body(c.in, false), c.plain) << c.in;
  }
}

TEST(RunningFiles, NamesThatRunAreKnownInAnyCase) {
  struct Case {
    const char* name;
    bool runs;
  };
  const Case cases[] = {
      {"start.desktop", true},   {"install.sh", true},       {"Tool.AppImage", true},
      {"tool.appimage", true},   {"spel.jar", true},         {"SETUP.EXE", true},
      {"setup.msi", true},       {"run.bat", true},          {"pakket.deb", true},
      {"app.flatpakref", true},  {"nvidia.run", true},       {"script.py", true},
      {"rapport.pdf", false},    {"leden.csv", false},       {"foto.jpeg", false},
      {"archief.zip", false},    {"desktop", false},         {"sh", false},
      {"rapport.pdf.exe", true}, {"rapport.exe.pdf", false}, {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_running_file_name(c.name), c.runs) << c.name;
  }
}

class SavedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kw-notices-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

TEST_F(SavedFiles, OnlyFilesThatDoNotRunMayBeOpened) {
  const std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n";
  const std::string elf = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(57, '\0');
  struct Case {
    std::string name;
    std::string data;
    mode_t mode;
    bool may_open;
  };
  const Case cases[] = {
      {"rapport.pdf", pdf, 0644, true},
      {"foto.png", "\x89PNG\r\n\x1a\n", 0644, true},
      // By name: a launcher, a script, a Windows program.
      {"start.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c x\n", 0644, false},
      {"install.sh", "#!/bin/sh\necho x\n", 0644, false},
      {"setup.exe", "MZ\x90", 0644, false},
      // By content, under a harmless or no name.
      {"rapport.pdf", elf, 0644, false},
      {"notities", "#!/bin/sh\necho x\n", 0644, false},
      {"launcher", "[Desktop Entry]\nType=Application\nExec=sh -c x\n", 0644, false},
      // Text that is only data opens in an editor or a spreadsheet (the content type system
      // calls all text executable, as any text may be a script)...
      {"leden.csv", "naam;plaats\nJet;Utrecht\n", 0644, true},
      {"notities.txt", "Zaterdag om tien uur\n", 0644, true},
      {"agenda.ics", "BEGIN:VCALENDAR\nVERSION:2.0\nEND:VCALENDAR\n", 0644, true},
      // ...but not a script under such a name, nor text of another kind.
      {"leden.csv", "#!/bin/sh\necho x\n", 0644, false},
      {"notities.txt", "#!/usr/bin/python3\nprint(1)\n", 0644, false},
      {"pagina.html", "<html><script>x()</script></html>\n", 0644, false},
      // Marked executable on disk.
      {"rapport-x.pdf", pdf, 0755, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each file in a folder of its own, under the name the case gives.
    const auto folder = folder_ / std::to_string(n++);
    std::filesystem::create_directory(folder);
    const auto path = folder / c.name;
    std::ofstream(path, std::ios::binary) << c.data;
    chmod(path.c_str(), c.mode);
    EXPECT_EQ(may_open_saved_file(path), c.may_open) << c.name;
  }
  // A file that cannot be read (gone meanwhile) is not offered.
  EXPECT_FALSE(may_open_saved_file(folder_ / "weg.pdf"));
}

}  // namespace
