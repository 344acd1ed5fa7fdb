// Where downloads land: the Downloads folder, under a safe name, never over an existing file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "handover.h"
#include "lib.h"

namespace {

namespace fs = std::filesystem;

struct DownloadCase {
  std::string proposed;
  std::vector<std::string> already_there;  // names in the Downloads folder before the download
  std::optional<std::string> expected;     // name in the Downloads folder; nothing: unchanged
};

class PlaceDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(downloads());
    fs::create_directories(downloads());
  }
  static const fs::path& downloads() { return test_desktop().downloads; }
};

TEST_F(PlaceDownload, SavesIntoDownloadsUnderTheProposedNameWithoutOverwriting) {
  const std::vector<DownloadCase> cases = {
      {"/var/tmp/engine/verslag.pdf", {}, "verslag.pdf"},
      {"relatief/pad/verslag.pdf", {}, "verslag.pdf"},
      {"/var/tmp/engine/verslag.pdf", {"verslag.pdf"}, "verslag (1).pdf"},
      {"/var/tmp/engine/verslag.pdf", {"verslag.pdf", "verslag (1).pdf"}, "verslag (2).pdf"},
      {"/var/tmp/engine/verslag.pdf", {"verslag (1).pdf"}, "verslag.pdf"},
      {"/var/tmp/engine/archief.tar.gz", {"archief.tar.gz"}, "archief (1).tar.gz"},
      {"/var/tmp/engine/LEESMIJ", {"LEESMIJ"}, "LEESMIJ (1)"},
      {"/var/tmp/engine/.profiel", {".profiel"}, ".profiel (1)"},
      {"/var/tmp/engine/foto.jpeg.exe", {}, "foto.jpeg.exe"},
      // Control characters from a server-supplied name never reach the file system.
      {"/var/tmp/engine/slecht\x01\x1f" "naam\x7f.txt", {}, "slecht__naam_.txt"},
      {"/var/tmp/engine/regel\neinde.txt", {}, "regel_einde.txt"},
      // A name longer than the file system takes is shortened, its extension kept, with room
      // left for a number; a byte that is no text becomes "_".
      {"/var/tmp/engine/" + std::string(300, 'a') + ".pdf", {}, std::string(243, 'a') + ".pdf"},
      {"/var/tmp/engine/" + std::string(300, 'a') + ".pdf", {std::string(243, 'a') + ".pdf"},
       std::string(243, 'a') + " (1).pdf"},
      {"/var/tmp/engine/caf\xe9.txt", {}, "caf_.txt"},
      // No file name: the proposed destination stays as it is.
      {"/", {}, std::nullopt},
      {"/var/tmp/..", {}, std::nullopt},
      {"/var/tmp/.", {}, std::nullopt},
      {"/var/tmp/map/", {}, std::nullopt},
  };

  for (const DownloadCase& c : cases) {
    SetUp();
    for (const auto& name : c.already_there) std::ofstream(downloads() / name) << "earlier";

    shell::DownloadEvent event = shell::DownloadRequested{"https://kringwijzer.nl/f", c.proposed};
    EXPECT_TRUE(place_download(shell::Window(nullptr), event)) << c.proposed;

    const auto& requested = std::get<shell::DownloadRequested>(event);
    const fs::path expected = c.expected ? downloads() / *c.expected : fs::path(c.proposed);
    EXPECT_EQ(requested.destination, expected) << c.proposed;
    // The chosen name is held by an empty file of the hook's own.
    EXPECT_EQ(requested.destination_reserved, c.expected.has_value()) << c.proposed;
    if (c.expected) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(expected))) << c.proposed;
      EXPECT_EQ(fs::file_size(expected), 0u) << c.proposed;
    }
    for (const auto& name : c.already_there) {
      std::ifstream earlier(downloads() / name);
      std::string content;
      std::getline(earlier, content);
      EXPECT_EQ(content, "earlier") << name << " was touched";
    }
  }
}

TEST_F(PlaceDownload, TreatsADanglingLinkAsTakenWithoutFollowingIt) {
  const fs::path target = test_desktop().root / "elders" / "verslag.pdf";
  fs::create_directories(target.parent_path());
  fs::remove(target);
  fs::create_symlink(target, downloads() / "verslag.pdf");
  shell::DownloadEvent event = shell::DownloadRequested{"https://kringwijzer.nl/f", "/tmp/verslag.pdf"};
  EXPECT_TRUE(place_download(shell::Window(nullptr), event));
  EXPECT_EQ(std::get<shell::DownloadRequested>(event).destination, downloads() / "verslag (1).pdf");
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
}

// Downloads that start together are each given a name of their own: the name is taken when it
// is chosen, not when the engine first writes.
TEST_F(PlaceDownload, GivesDownloadsOfTheSameNameAtOnceEachTheirOwnName) {
  std::vector<fs::path> chosen;
  for (int i = 0; i < 3; ++i) {
    shell::DownloadEvent event =
        shell::DownloadRequested{"https://kringwijzer.nl/f", "/var/tmp/engine/verslag.pdf"};
    EXPECT_TRUE(place_download(shell::Window(nullptr), event));
    chosen.push_back(std::get<shell::DownloadRequested>(event).destination);
  }
  EXPECT_EQ(chosen, (std::vector<fs::path>{downloads() / "verslag.pdf",
                                           downloads() / "verslag (1).pdf",
                                           downloads() / "verslag (2).pdf"}));
}

TEST_F(PlaceDownload, CreatesAMissingDownloadsFolder) {
  fs::remove_all(downloads());
  shell::DownloadEvent event = shell::DownloadRequested{"https://kringwijzer.nl/f", "/tmp/a.txt"};
  EXPECT_TRUE(place_download(shell::Window(nullptr), event));
  const auto& requested = std::get<shell::DownloadRequested>(event);
  EXPECT_EQ(requested.destination, downloads() / "a.txt");
  EXPECT_TRUE(requested.destination_reserved);
  EXPECT_TRUE(fs::is_regular_file(downloads() / "a.txt"));
}

TEST_F(PlaceDownload, LetsFinishedEventsPassUnchanged) {
  for (bool success : {true, false}) {
    shell::DownloadEvent event =
        shell::DownloadFinished{"https://kringwijzer.nl/f", fs::path("/elders/x.pdf"), success};
    EXPECT_TRUE(place_download(shell::Window(nullptr), event));
    const auto& finished = std::get<shell::DownloadFinished>(event);
    EXPECT_EQ(finished.path, fs::path("/elders/x.pdf"));
    EXPECT_EQ(finished.success, success);
  }
}

}  // namespace
