// Brotli decoding for the built-in pages. Linux uses libbrotli; the Windows build, for which no
// libbrotli exists, uses the shell's own decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace shell::pages_detail {

// Decodes one complete Brotli stream that must produce exactly `size` bytes; nothing when the
// stream is damaged, longer or shorter, or has bytes after its end.
std::optional<std::string> decode_exact(std::span<const std::uint8_t> stream, std::size_t size);

}  // namespace shell::pages_detail
