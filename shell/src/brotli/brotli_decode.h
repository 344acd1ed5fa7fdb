// Our own Brotli decoder, for builds without libbrotli (the Windows executable). It decodes a
// whole stream held in memory into a new buffer and trusts nothing in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace shell {

enum class BrotliError {
  truncated,        // the input ends inside the stream
  trailing_data,    // bytes follow the last meta-block
  bad_window,       // a reserved window size (this includes the large-window extension)
  bad_padding,      // fill bits up to a byte boundary are not zero
  bad_length,       // a length with a superfluous zero nibble or byte, or a reserved bit set
  bad_prefix_code,  // a prefix code that is incomplete, oversubscribed or out of range
  bad_context_map,  // a run of zeros past the end of a context map
  bad_distance,     // a back-reference distance of zero or less
  bad_dictionary_reference,  // a word length outside 4..24 or a transform that does not exist
  length_overflow,           // a command produces more bytes than its meta-block holds
  output_too_large,          // the output would exceed the caller's limit
};

std::string_view describe(BrotliError error) noexcept;

// Decodes one complete Brotli stream. Fails rather than produce more than `max_output` bytes, and
// fails on anything after the stream's last meta-block.
std::expected<std::string, BrotliError> brotli_decode(std::span<const std::uint8_t> stream,
                                                      std::size_t max_output);

}  // namespace shell
