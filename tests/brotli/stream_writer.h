// A small writer of hand-made Brotli streams, for tests that need streams no encoder makes:
// every transform of the dictionary, every literal context, chosen block switches, hostile
// lengths. It writes fields; knowing the format is up to the test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace brotli_test {

struct StreamWriter {
  std::vector<std::uint8_t> bytes;
  unsigned used_bits = 0;  // bits used in the last byte, 0 when it is full or absent

  // `count` bits of `value`, least significant first.
  void bits(std::uint64_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      if (used_bits == 0) bytes.push_back(0);
      bytes.back() = static_cast<std::uint8_t>(bytes.back() | ((value >> i) & 1u) << used_bits);
      used_bits = (used_bits + 1) % 8;
    }
  }

  // A prefix code's code word: its most significant bit first.
  void code(std::uint32_t word, unsigned length) {
    for (unsigned i = length; i > 0; --i) bits((word >> (i - 1)) & 1u, 1);
  }

  void pad_to_byte() { used_bits = 0; }

  void raw(std::span<const std::uint8_t> data) {
    pad_to_byte();
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  void raw(std::string_view data) {
    raw(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  }
};

// The window field for `window_bits` 10..24.
inline void write_window(StreamWriter& w, unsigned window_bits) {
  if (window_bits == 16) {
    w.bits(0, 1);
  } else if (window_bits >= 18) {
    w.bits(1, 1);
    w.bits(window_bits - 17, 3);
  } else {
    w.bits(1, 1);
    w.bits(0, 3);
    w.bits(window_bits == 17 ? 0 : window_bits - 8, 3);
  }
}

// A meta-block header up to and including ISUNCOMPRESSED (absent in a last meta-block).
inline void write_meta_block_header(StreamWriter& w, bool last, std::size_t length,
                                    bool uncompressed = false) {
  w.bits(last, 1);
  if (last) w.bits(0, 1);  // not empty
  unsigned nibbles = 4;
  while (nibbles < 6 && (length - 1) >> (4 * nibbles) != 0) ++nibbles;
  w.bits(nibbles - 4, 2);
  w.bits(length - 1, 4 * nibbles);
  if (!last) w.bits(uncompressed, 1);
}

inline void write_end(StreamWriter& w) {
  w.bits(1, 1);  // last
  w.bits(1, 1);  // empty
  w.pad_to_byte();
}

inline void write_uncompressed(StreamWriter& w, std::string_view data) {
  write_meta_block_header(w, false, data.size(), true);
  w.raw(data);
}

// A count of 1..256 (block types, trees).
inline void write_count_256(StreamWriter& w, unsigned count) {
  if (count == 1) {
    w.bits(0, 1);
    return;
  }
  w.bits(1, 1);
  unsigned n = 0;
  while ((2u << n) + 1 <= count) ++n;  // the largest n with 2^n + 1 <= count
  w.bits(n, 3);
  if (n > 0) w.bits(count - (1u << n) - 1, n);
}

inline unsigned alphabet_bits(unsigned alphabet_size) {
  unsigned width = 0;
  while ((1u << width) < alphabet_size) ++width;
  return width;
}

// A simple prefix code of one symbol: reading it takes no bits.
inline void write_single_symbol_code(StreamWriter& w, unsigned alphabet_size, unsigned symbol) {
  w.bits(1, 2);  // simple
  w.bits(0, 2);  // one symbol
  w.bits(symbol, alphabet_bits(alphabet_size));
}

// A simple prefix code of two symbols, each one bit long: the smaller symbol reads as 0.
inline void write_two_symbol_code(StreamWriter& w, unsigned alphabet_size, unsigned a, unsigned b) {
  w.bits(1, 2);
  w.bits(1, 2);
  w.bits(a, alphabet_bits(alphabet_size));
  w.bits(b, alphabet_bits(alphabet_size));
}

// A complex prefix code in which each of the first 2^`length` symbols of the alphabet is
// `length` bits long and the rest are unused; symbol s reads as the code word s.
inline void write_flat_code(StreamWriter& w, unsigned length) {
  w.bits(0, 2);  // complex, nothing skipped
  // Code lengths of the code-length alphabet, in its stored order, each in the fixed code
  // (0 -> "00", 1 -> "0111", 2 -> "011", 3 -> "10", 4 -> "01", 5 -> "1111", first bit rightmost).
  // Only code length `length` is used: one code-length symbol, which then takes no bits.
  constexpr unsigned order[18] = {1, 2, 3, 4, 0, 5, 17, 6, 16, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  for (unsigned symbol : order) {
    if (symbol == length) {
      w.bits(0b0111, 4);  // length 1: any non-zero length will do for the only symbol
    } else {
      w.bits(0b00, 2);
    }
  }
}

}  // namespace brotli_test
