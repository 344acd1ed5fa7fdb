#include "handover.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "shell/opener.h"

namespace {

std::optional<TestDesktop> desktop;

std::atomic<std::int64_t> clock_seconds{0};

std::chrono::steady_clock::time_point stepping_clock() noexcept {
  return std::chrono::steady_clock::time_point{std::chrono::seconds(clock_seconds += 3)};
}

std::chrono::steady_clock::time_point standing_clock() noexcept {
  return std::chrono::steady_clock::time_point{std::chrono::seconds(clock_seconds.load())};
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

void install_test_desktop() {
  char pattern[] = "/tmp/kw-desktop-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  desktop = TestDesktop{root, root / "handed-over.log", root / "Downloads"};
  std::filesystem::create_directories(desktop->downloads);

  const auto logger = root / "bin" / "log-address";
  write_file(logger,
             "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + desktop->handover_log.string() + "'\n");
  std::filesystem::permissions(logger, std::filesystem::perms::owner_all);

  write_file(root / "data" / "applications" / "kw-logger.desktop",
             "[Desktop Entry]\nType=Application\nName=Logger\nExec=" + logger.string() +
                 " %u\nNoDisplay=true\n");
  std::string defaults = "[Default Applications]\n";
  for (const auto& scheme : logged_schemes) {
    defaults += "x-scheme-handler/" + scheme + "=kw-logger.desktop\n";
  }
  for (const auto& type : logged_mime_types) defaults += type + "=kw-logger.desktop\n";
  write_file(root / "config" / "mimeapps.list", defaults);
  write_file(root / "config" / "user-dirs.dirs",
             "XDG_DOWNLOAD_DIR=\"" + desktop->downloads.string() + "\"\n");

  setenv("HOME", root.c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root / "no-system-data").c_str(), 1);  // no system-wide handlers
  setenv("XDG_CONFIG_DIRS", (root / "no-system-config").c_str(), 1);
}

const TestDesktop& test_desktop() { return *desktop; }

void clear_handover_log() { std::ofstream(desktop->handover_log, std::ios::trunc); }

std::vector<std::string> wait_for_handovers(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto lines = read_lines(desktop->handover_log);
  while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines = read_lines(desktop->handover_log);
  }
  return lines;
}

void use_stepping_handover_clock() {
  clock_seconds += 60;  // past everything the throttle remembers
  shell::set_handover_clock(stepping_clock);
}

void use_standing_handover_clock() {
  clock_seconds += 60;
  shell::set_handover_clock(standing_clock);
}
