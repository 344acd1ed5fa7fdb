// The question asked when the user closes a window while one of its downloads is still running:
// closing would drop the download without a word. The same words on every platform.
#pragma once

#include <string_view>

namespace shell {

inline constexpr std::string_view download_close_question =
    "Er loopt nog een download. Toch afsluiten?";
inline constexpr std::string_view download_close_anyway = "Afsluiten";  // closes the window
inline constexpr std::string_view download_close_wait = "Wachten";      // keeps it (the default)

// What the system shows beside the app when the session would end while a download runs.
inline constexpr std::string_view download_shutdown_reason = "Er loopt nog een download.";

}  // namespace shell
