// Damaged profile files: which SQLite files cannot be whole, and moving a file aside unharmed.
#include "profile_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path fresh_folder(const char* name) {
  const fs::path folder =
      fs::temp_directory_path() / ("kw-profile-files-" + std::to_string(getpid())) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  std::getline(in, text, '\0');
  return text;
}

// A header as SQLite writes it: page size, change counter, page count and the version number
// that the count is valid for.
std::string sqlite_header(std::uint16_t page_size, std::uint32_t pages, std::uint32_t counter,
                          std::uint32_t valid_for) {
  std::string header("SQLite format 3\0", 16);
  header.resize(100, '\0');
  const auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      header[at + static_cast<std::size_t>(i)] =
          static_cast<char>((value >> (8 * (bytes - 1 - i))) & 0xff);
    }
  };
  put(16, page_size, 2);
  put(24, counter, 4);
  put(28, pages, 4);
  put(92, valid_for, 4);
  return header;
}

TEST(DamagedDatabase, TellsACutShortOrForeignFileFromOneThatMayBeWhole) {
  const fs::path folder = fresh_folder("databases");
  const std::string two_pages = sqlite_header(4096, 2, 7, 7) + std::string(8192 - 100, '\0');
  struct Case {
    const char* what;
    std::optional<std::string> bytes;  // none: no file
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, std::nullopt},
      {"empty", std::string(), std::nullopt},
      {"whole", two_pages, std::nullopt},
      {"longer than its count", two_pages + std::string(4096, '\0'), std::nullopt},
      {"cut short", two_pages.substr(0, 5000), "cut short"},
      {"cut inside the header", two_pages.substr(0, 60), "no database header"},
      {"not a database", std::string("allow camera https://kringwijzer.nl\n"), "no database header"},
      // A count from an older writer, not valid for the last change: nothing can be told.
      {"stale count", sqlite_header(4096, 9, 8, 7) + std::string(4096 - 100, '\0'), std::nullopt},
      {"65536-byte pages", sqlite_header(1, 1, 1, 1) + std::string(30000, '\0'), "cut short"},
  };
  for (const Case& c : cases) {
    const fs::path file = folder / "cookies.sqlite";
    fs::remove(file);
    if (c.bytes) write(file, *c.bytes);
    EXPECT_EQ(shell::gtk::damaged_database(file), c.expected) << c.what;
  }

  // A journal or log beside it: SQLite recovers the file itself.
  const fs::path file = folder / "cookies.sqlite";
  write(file, two_pages.substr(0, 5000));
  for (const char* log : {"cookies.sqlite-journal", "cookies.sqlite-wal"}) {
    write(folder / log, "x");
    EXPECT_EQ(shell::gtk::damaged_database(file), std::nullopt) << log;
    fs::remove(folder / log);
  }
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(shell::gtk::damaged_database(file), "not a plain file");
}

TEST(KeepAside, MovesAnyEntryToADatedNameWithoutReplacingAnother) {
  const fs::path folder = fresh_folder("aside");
  const fs::path file = folder / "web-permissions";
  std::tm moment{};
  moment.tm_year = 2026 - 1900, moment.tm_mon = 11, moment.tm_mday = 15;
  moment.tm_hour = 9, moment.tm_min = 5, moment.tm_sec = 7, moment.tm_isdst = -1;
  const std::time_t now = std::mktime(&moment);

  write(file, "eerste");
  EXPECT_EQ(shell::gtk::keep_aside(file, now), folder / "web-permissions.unreadable-20261215-090507");
  write(file, "tweede");
  EXPECT_EQ(shell::gtk::keep_aside(file, now),
            folder / "web-permissions.unreadable-20261215-090507-1");
  EXPECT_EQ(read(folder / "web-permissions.unreadable-20261215-090507"), "eerste");
  EXPECT_EQ(read(folder / "web-permissions.unreadable-20261215-090507-1"), "tweede");
  EXPECT_FALSE(fs::exists(file));

  // A folder in the file's place goes aside with its content.
  fs::create_directory(file);
  write(file / "binnen", "inhoud");
  const auto aside = shell::gtk::keep_aside(file, now);
  ASSERT_TRUE(aside);
  EXPECT_EQ(read(*aside / "binnen"), "inhoud");
  // Nothing there: nothing moved.
  EXPECT_EQ(shell::gtk::keep_aside(file, now), std::nullopt);
  fs::remove_all(folder.parent_path());
}

// A process killed while it rewrites the file, over and over, at moments spread over a write:
// the file is always one of the texts whole, and the next reader clears what was left beside it.
TEST(ReplaceFile, KilledAtAnyMomentLeavesTheOldTextOrTheNew) {
  const fs::path folder = fresh_folder("replace");
  const fs::path file = folder / "web-permissions";
  const std::string short_text = "allow notifications https://kringwijzer.nl\n";
  std::string long_text;
  while (long_text.size() < 60000) long_text += "deny camera https://kringwijzer.nl\n";
  ASSERT_FALSE(shell::gtk::replace_file(file, short_text));
  std::mt19937 random(20261215);
  for (int round = 0; round < 40; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)shell::gtk::replace_file(file, i % 2 ? short_text : long_text);
    }
    usleep(std::uniform_int_distribution<useconds_t>(200, 20000)(random));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const std::string now = read(file);
    ASSERT_TRUE(now == short_text || now == long_text) << "round " << round << ": " << now.size();
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // What a killed replacement leaves goes; what only looks like it stays.
  write(folder / "web-permissions.new-a1B2c3", "half");
  write(folder / "web-permissions.new-notities", "van de gebruiker");
  fs::create_directory(folder / "web-permissions.new-map123");
  shell::gtk::remove_unfinished_replacements(file);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"web-permissions", "web-permissions.new-map123",
                                            "web-permissions.new-notities"}));
  fs::remove_all(folder.parent_path());
}

}  // namespace
