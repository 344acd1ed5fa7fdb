#include "brotli_decode.h"
#include "decode.h"

namespace shell::pages_detail {

std::optional<std::string> decode_exact(std::span<const std::uint8_t> stream, std::size_t size) {
  // The limit lets the decoder stop at the first byte past the declared size.
  auto decoded = brotli_decode(stream, size);
  if (!decoded || decoded->size() != size) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace shell::pages_detail
