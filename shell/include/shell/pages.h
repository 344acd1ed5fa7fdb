// The built-in pages: Brotli streams compiled in, decoded on lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct BuiltinPage {
  std::string_view key;                      // "/index.html": the file's path in the content folder
  std::span<const std::uint8_t> compressed;  // one Brotli stream
  std::size_t size = 0;                      // length of the decoded document
};

class BuiltinPages {
 public:
  BuiltinPages() = default;
  explicit BuiltinPages(std::span<const BuiltinPage> entries) : entries_(entries) {}

  // The decoded content of the entry whose key equals `key` byte for byte, or nothing. Decodes
  // into a new buffer of the entry's size, the only allocation; safe from any thread.
  std::optional<std::string> get(std::string_view key) const;
  // Every entry, in table order.
  std::span<const BuiltinPage> enumerate() const noexcept { return entries_; }

 private:
  std::span<const BuiltinPage> entries_;
};

}  // namespace shell
