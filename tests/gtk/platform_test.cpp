// The backend's POSIX and XDG pieces: threads with a chosen stack, and the Downloads folder.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "shell/paths.h"
#include "shell/thread.h"

namespace {

constexpr std::size_t eight_mib = std::size_t{8} * 1024 * 1024;

TEST(RunOnThread, RunsTheBodyOnANamedThreadWithTheStackAskedFor) {
  struct Case {
    std::string_view name;
    std::string expected_name;
    std::size_t stack;
  };
  // Linux keeps at most 15 bytes of a thread's name, so the second name is expected back cut to
  // a-name-longer-t.
  const Case cases[] = {
      {"context-builder", "context-builder", eight_mib},
      {"a-name-longer-than-fifteen-bytes", "a-name-longer-t", std::size_t{1} << 20},
      {"", "", std::size_t{64} * 1024},
  };
  for (const Case& c : cases) {
    // The body writes to these through references and they are read as soon as run_on_thread
    // returns, so it has to wait for the body to end.
    std::size_t stack = 0;
    std::string name;
    bool ran_elsewhere = false;
    const auto caller = pthread_self();
    auto done = shell::run_on_thread(c.name, c.stack, [&]() {
      ran_elsewhere = pthread_equal(pthread_self(), caller) == 0;
      pthread_attr_t attributes;
      pthread_getattr_np(pthread_self(), &attributes);
      pthread_attr_getstacksize(&attributes, &stack);
      pthread_attr_destroy(&attributes);
      char buffer[32] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      name = buffer;
    });
    ASSERT_TRUE(done) << c.name;
    EXPECT_TRUE(ran_elsewhere) << c.name;
    // At least, not exactly: the system may give a thread more stack than was asked for.
    EXPECT_GE(stack, c.stack) << c.name;
    if (!c.name.empty()) {
      EXPECT_EQ(name, c.expected_name);
    }
  }
}

TEST(RunOnThread, AnImpossibleStackFailsWithoutRunningTheBody) {
  bool ran = false;
  // One byte is below the smallest stack a POSIX thread may have, so the failure comes before a
  // thread exists. A caller may take the error to mean that the body did not run.
  auto done = shell::run_on_thread("tiny", 1, [&] { ran = true; });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), std::errc::invalid_argument);
  EXPECT_FALSE(ran);
}

// The child limits its address space to what it has mapped plus 8 MiB and then asks for a stack of
// 4 * 8 = 32 MiB, which cannot fit. In the test process itself the limit would hamper later tests.
// Exit code 0 means the expected error and a body that did not run, 1 another outcome, and 3 that
// the limit could not be set.
TEST(RunOnThread, ALimitedAddressSpaceFailsWithTheSystemsError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps its shadow memory past any address-space limit";
#endif
  // In a child process: with little address space left the 8 MiB stack cannot be mapped.
  EXPECT_EXIT(
      {
        // What is mapped now, plus a little room for the heap, but not for the stack.
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + eight_mib;
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
        bool ran = false;
        auto done = shell::run_on_thread("context-builder", 4 * eight_mib, [&] { ran = true; });
        const bool out_of_memory =
            !done && (done.error() == std::errc::not_enough_memory ||
                      done.error() == std::errc::resource_unavailable_try_again);
        std::_Exit(out_of_memory && !ran ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// g_get_user_special_dir reads the XDG configuration once per process: each case in a child.
void expect_downloads_folder(const std::string& user_dirs, const char* home,
                             std::optional<std::string> expected) {
  char pattern[] = "/tmp/kw-downloads-XXXXXX";
  const std::string root = mkdtemp(pattern);
  const std::string config = root + "/config";
  std::filesystem::create_directories(config);
  // An empty text stands for a user without this file.
  if (!user_dirs.empty()) std::ofstream(config + "/user-dirs.dirs") << user_dirs;
  // The environment changes stay in the child. An expected nullopt asks for no folder at all.
  // EXPECT_EXIT, unlike ASSERT_EXIT, goes on after a failure, so the temporary folder is still
  // removed.
  EXPECT_EXIT(
      {
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        if (home != nullptr) setenv("HOME", home, 1);
        const auto folder = shell::downloads_folder();
        const bool right = expected ? folder && folder->string() == *expected : !folder;
        std::_Exit(right ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << user_dirs;
  std::filesystem::remove_all(root);
}

// An absolute folder is taken as written and $HOME is filled in from the environment. With no
// download entry, or no file, the answer is Downloads in the home folder. The test does not create
// these folders: only the path counts.
TEST(DownloadsFolder, ComesFromTheUserDirectoriesOrTheHomeFolder) {
  expect_downloads_folder("XDG_DOWNLOAD_DIR=\"/srv/elsewhere/Binnengehaald\"\n", "/home/anna",
                          "/srv/elsewhere/Binnengehaald");
  expect_downloads_folder("XDG_DOWNLOAD_DIR=\"$HOME/Binnengehaald\"\n", "/home/anna",
                          "/home/anna/Binnengehaald");
  expect_downloads_folder("XDG_MUSIC_DIR=\"$HOME/Muziek\"\n", "/home/anna", "/home/anna/Downloads");
  expect_downloads_folder("", "/home/bert", "/home/bert/Downloads");
}

}  // namespace
