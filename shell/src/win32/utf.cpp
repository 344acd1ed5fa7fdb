/*
 * Converts text between UTF-8 and UTF-16 with two system calls: the first measures, the second
 * fills a string of exactly that size. Malformed input gives nullopt instead of replacement
 * characters.
 */
#include "utf.h"

#include <windows.h>

#include <climits>

namespace shell::win32 {

std::optional<std::wstring> to_utf16(std::string_view text) {
  // Zero length has to be answered here, since the system call rejects it and returns 0, the same
  // as for a failure.
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int length = static_cast<int>(text.size());
  const int needed =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  // For a two-byte "é", needed is 1, so the result is one wide character with no terminator
  // counted.
  std::wstring result(static_cast<std::size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, result.data(),
                          needed) != needed) {
    return std::nullopt;
  }
  return result;
}

std::optional<std::string> to_utf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int length = static_cast<int>(text.size());
  const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length,
                                         nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::nullopt;
  std::string result(static_cast<std::size_t>(needed), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, result.data(), needed,
                          nullptr, nullptr) != needed) {
    return std::nullopt;
  }
  return result;
}

}  // namespace shell::win32
