// The Brotli static dictionary: 122,784 bytes of words of 4 to 24 letters, grouped by length,
// generated at build time from the build machine's libbrotlicommon (see make_dictionary.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace shell::brotli_dictionary {

inline constexpr std::size_t size = 122784;
extern const std::uint8_t data[size];

inline constexpr std::size_t min_word_length = 4;
inline constexpr std::size_t max_word_length = 24;

// log2 of the number of words of each length.
inline constexpr std::array<std::uint8_t, max_word_length + 1> word_count_bits = {
    0, 0, 0, 0, 10, 10, 11, 11, 10, 10, 10, 10, 10, 9, 9, 8, 7, 7, 8, 7, 7, 6, 6, 5, 5};

// Where the words of each length start in `data`.
inline constexpr std::array<std::uint32_t, max_word_length + 2> word_offsets = [] {
  std::array<std::uint32_t, max_word_length + 2> offsets{};
  for (std::size_t length = min_word_length; length <= max_word_length; ++length) {
    offsets[length + 1] =
        offsets[length] + static_cast<std::uint32_t>(length << word_count_bits[length]);
  }
  return offsets;
}();
static_assert(word_offsets[max_word_length + 1] == size);

}  // namespace shell::brotli_dictionary
