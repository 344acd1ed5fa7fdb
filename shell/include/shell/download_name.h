// A download's file name, made from what the engine or the server proposes: one name that the
// Downloads folder can hold, whatever bytes the server sent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The file systems' rules a name must keep: POSIX (a name is bytes without "/" and NUL, at most
// 255 of them) or Windows (no `<>:"/\|?*`, no trailing dot or space, no device name such as "CON"
// or "lpt1.txt", at most 255 UTF-16 units).
enum class FileNameRules : unsigned char { posix, windows };

// The rules of the system this is built for.
inline constexpr FileNameRules host_file_name_rules =
#ifdef _WIN32
    FileNameRules::windows;
#else
    FileNameRules::posix;
#endif

// Room kept in a name for the " (99999)" that tells it from an earlier download of the same name.
inline constexpr std::size_t download_number_room = 8;

// The last component of `proposed` (a path in UTF-8) as a name under `rules`: control characters,
// characters the rules forbid and bytes that are not UTF-8 become "_", a device name gets a "_"
// before it, and a long name is cut at a character, its extension kept, to leave
// `download_number_room` free. Nothing when `proposed` has no name ("", ".", "..", "dir/").
std::optional<std::string> safe_download_name(std::string_view proposed, FileNameRules rules);

}  // namespace shell
