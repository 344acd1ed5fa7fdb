// A private desktop for the test process: every address that the system hands to a program
// arrives in a log file, one per line, and the user's Downloads folder is a folder of the test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct TestDesktop {
  std::filesystem::path root;
  std::filesystem::path handover_log;
  std::filesystem::path downloads;
};

// Schemes and MIME types whose default handler is the logging program.
inline const std::vector<std::string> logged_schemes = {"http", "https", "mailto", "tel",
                                                        "file", "javascript", "kwtest", "smb"};
inline const std::vector<std::string> logged_mime_types = {"text/plain", "inode/directory"};

// Creates the folders, the logging program and the associations, and points this process's XDG
// variables at them. Call once, before anything uses GLib.
void install_test_desktop();
const TestDesktop& test_desktop();

// Empties the hand-over log.
void clear_handover_log();
// Waits until at least `count` lines have arrived, or ten seconds have passed; returns them all.
std::vector<std::string> wait_for_handovers(std::size_t count);

// The hand-over throttle's clock for this process: each reading is three seconds after the last,
// so that tests that are not about the throttle never meet it.
void use_stepping_handover_clock();
// A clock that stands still until the test moves it.
void use_standing_handover_clock();
