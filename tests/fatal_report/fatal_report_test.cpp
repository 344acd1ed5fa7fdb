// The fatal report: message first, then the thread and the source file (relative to the
// project's top) and line, on one line.
#include <gtest/gtest.h>

#include <source_location>
#include <string>

#include "shell/error.h"

namespace {

TEST(FatalReport, MessageThenThreadAndPlace) {
  struct Case {
    const char* name;
    std::string_view message, thread, file;
    unsigned line;
    std::string_view expected;
  };
  const std::string top = KW_TEST_SOURCE_TOP;
  const std::string lib = top + "src/lib.cpp";
  const std::string backend = top + "shell/src/gtk/app.cpp";
  // Named: a temporary would be gone before the view of it in the table is read.
  const std::string at_top = "m (thread main, " + top + ":3)";
  const Case cases[] = {
      {"a file of the tree", "Kringwijzer kon niet starten: geen scherm", "main", lib, 244,
       "Kringwijzer kon niet starten: geen scherm (thread main, src/lib.cpp:244)"},
      {"another thread", "the context failed", "context-builder", lib, 7,
       "the context failed (thread context-builder, src/lib.cpp:7)"},
      {"a backend", "the setup step failed: no", "main", backend, 198,
       "the setup step failed: no (thread main, shell/src/gtk/app.cpp:198)"},
      {"a path outside the tree stays as it is", "m", "main", "/elsewhere/x.cpp", 1,
       "m (thread main, /elsewhere/x.cpp:1)"},
      {"a relative path stays as it is", "m", "main", "src/lib.cpp", 3,
       "m (thread main, src/lib.cpp:3)"},
      {"the top itself is no file", "m", "main", top, 3, at_top},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::fatal_report(c.message, c.thread, c.file, c.line), c.expected) << c.name;
  }
}

TEST(FatalReport, BackslashesOfAWindowsPathReadAsSlashes) {
  std::string windows_path = std::string(KW_TEST_SOURCE_TOP) + "shell/src/win32/app.cpp";
  for (char& c : windows_path) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(shell::fatal_report("m", "main", windows_path, 9),
            "m (thread main, shell/src/win32/app.cpp:9)");
}

TEST(FatalReport, WritesOneLineToStandardErrorWithTheCallersPlace) {
  testing::internal::CaptureStderr();
  const auto where = std::source_location::current();
  shell::report_fatal("the setup step failed: the probe says no", where);
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(written,
            "the setup step failed: the probe says no (thread main, "
            "tests/fatal_report/fatal_report_test.cpp:" +
                std::to_string(where.line()) + ")\n");
}

}  // namespace
