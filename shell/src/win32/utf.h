// UTF-8 <-> UTF-16 for Windows APIs, shared by the URL parser's host conversion and the backend.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell::win32 {

// Nothing for text that is not valid in its encoding, or too long for the system's conversion.
std::optional<std::wstring> to_utf16(std::string_view text);
std::optional<std::string> to_utf8(std::wstring_view text);

}  // namespace shell::win32
