// Hand-made streams for what an encoder seldom or never writes: every dictionary transform, every
// literal context, every window size, and streams meant to hurt. libbrotli's decoder is the
// judge of what each one means.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cctype>
#include <functional>
#include <string>

#include "brotli_decode.h"
#include "reference.h"
#include "stream_writer.h"
#include "test_data.h"

namespace {

using namespace brotli_test;
using shell::BrotliError;

constexpr std::size_t generous_limit = std::size_t{1} << 26;

// ---------------------------------------------------------------------------------------------
// Fields of commands, for streams without postfix bits and direct distance codes.

struct Coded {
  unsigned code;
  unsigned extra_bits;
  std::uint32_t extra;
};

Coded copy_length_code(unsigned length) {
  constexpr std::array<std::array<unsigned, 2>, 14> ranges = {{{2, 0},
                                                               {3, 0},
                                                               {4, 0},
                                                               {5, 0},
                                                               {6, 0},
                                                               {7, 0},
                                                               {8, 0},
                                                               {9, 0},
                                                               {10, 1},
                                                               {12, 1},
                                                               {14, 2},
                                                               {18, 2},
                                                               {22, 3},
                                                               {30, 3}}};
  unsigned code = 0;
  while (code + 1 < ranges.size() && ranges[code + 1][0] <= length) ++code;
  return {code, ranges[code][1], length - ranges[code][0]};
}

// A command with insert code `insert_code` (0..7, the lengths 0..5 have no extra bits) and copy
// code `copy_code`, its distance explicit or the last one.
unsigned command_code(unsigned insert_code, unsigned copy_code, bool explicit_distance) {
  if (!explicit_distance) return (copy_code < 8 ? 0 : 64) + insert_code * 8 + copy_code % 8;
  unsigned cell_start = copy_code < 8 ? 128 : copy_code < 16 ? 192 : 384;
  return cell_start + insert_code * 8 + copy_code % 8;
}

Coded distance_code(std::uint64_t distance) {
  std::uint64_t v = distance + 3;
  auto extra_bits = static_cast<unsigned>(std::bit_width(v) - 2);
  auto high = static_cast<unsigned>((v >> extra_bits) & 1);
  return {16 + 2 * (extra_bits - 1) + high, extra_bits,
          static_cast<std::uint32_t>(v - ((std::uint64_t{2} + high) << extra_bits))};
}

void write_extra(StreamWriter& w, const Coded& coded) { w.bits(coded.extra, coded.extra_bits); }

// The header of a compressed meta-block with one block type per category, no postfix bits or
// direct codes, one literal and one distance tree; `codes` writes the three prefix codes.
void write_plain_header(StreamWriter& w, std::size_t length,
                        const std::function<void(StreamWriter&)>& codes) {
  write_meta_block_header(w, false, length);
  write_count_256(w, 1);
  write_count_256(w, 1);
  write_count_256(w, 1);
  w.bits(0, 2);  // postfix bits
  w.bits(0, 4);  // direct codes
  w.bits(0, 2);  // literal context mode
  write_count_256(w, 1);
  write_count_256(w, 1);
  codes(w);
}

// Ours against libbrotli: the same bytes, or both refuse.
void expect_same_as_libbrotli(const Bytes& stream, const std::string& what) {
  auto ours = shell::brotli_decode(stream, generous_limit);
  auto reference = reference_decode(stream);
  ASSERT_EQ(ours.has_value(), reference.has_value())
      << what << ": ours "
      << (ours ? std::string("accepts") : std::string(shell::describe(ours.error())));
  if (ours) {
    EXPECT_TRUE(*ours == *reference) << what;
  }
}

// ---------------------------------------------------------------------------------------------
// Dictionary words under every transform.

// One meta-block of `length` bytes: the literal 'x' and the dictionary word `index` of the
// given length under `transform`, as the stream's first command (so the dictionary starts at
// distance 2). The literal keeps the block from being empty when a transform omits everything.
Bytes dictionary_word_stream(unsigned word_length, std::uint32_t index, unsigned transform,
                             std::size_t length) {
  constexpr std::array<unsigned, 25> index_bits = {0, 0, 0, 0, 10, 10, 11, 11, 10, 10, 10, 10, 10,
                                                   9, 9, 8, 7, 7,  8,  7,  7,  6,  6,  5,  5};
  Coded copy = copy_length_code(word_length);
  // Lengths without words (outside 4..24) get no index bits.
  unsigned bits = word_length < index_bits.size() ? index_bits[word_length] : 0;
  Coded distance = distance_code(2 + (index | std::uint64_t{transform} << bits));
  StreamWriter w;
  write_window(w, 16);
  write_plain_header(w, length, [&](StreamWriter& s) {
    write_single_symbol_code(s, 256, 'x');
    write_single_symbol_code(s, 704, command_code(1, copy.code, true));
    write_single_symbol_code(s, 64, distance.code);
  });
  write_extra(w, copy);
  write_extra(w, distance);
  write_end(w);
  return w.bytes;
}

TEST(BrotliDictionary, EveryTransformOfWordsOfEveryLengthMatchesLibbrotli) {
  constexpr std::array<unsigned, 25> word_count = {
      0,   0,   0,   0,   1024, 1024, 2048, 2048, 1024, 1024, 1024, 1024, 1024,
      512, 512, 256, 128, 128,  256,  128,  128,  64,   64,   32,   32};
  for (unsigned word_length = 4; word_length <= 24; ++word_length) {
    unsigned count = word_count[word_length];
    // English words come first in each length, other scripts later.
    for (std::uint32_t index : {0u, count / 2, count * 3 / 4, count * 7 / 8, count - 1}) {
      for (unsigned transform = 0; transform < 121; ++transform) {
        // The meta-block length that the transformed word fills: the shortest one libbrotli
        // accepts, since a shorter block cannot hold the word.
        std::optional<std::string> expected;
        std::size_t length = 1;
        for (; length <= 64 && !expected; ++length) {
          expected =
              reference_decode(dictionary_word_stream(word_length, index, transform, length));
        }
        ASSERT_TRUE(expected.has_value()) << word_length << "/" << index << "/" << transform;
        auto ours = shell::brotli_decode(
            dictionary_word_stream(word_length, index, transform, length - 1), generous_limit);
        ASSERT_TRUE(ours.has_value()) << word_length << "/" << index << "/" << transform << ": "
                                      << shell::describe(ours.error());
        ASSERT_EQ(*ours, *expected) << word_length << "/" << index << "/" << transform;
      }
    }
  }
}

TEST(BrotliDictionary, ReferencesOutsideTheDictionaryAreRefused) {
  struct Case {
    const char* name;
    unsigned word_length;
    std::uint32_t index;
    unsigned transform;
  };
  // A copy of 3 or 25 bytes from beyond the window is no word; transform 121 does not exist.
  for (const Case& c : {Case{"too short", 3, 0, 0}, Case{"too long", 25, 0, 0},
                        Case{"no such transform", 4, 0, 121}, Case{"far beyond", 24, 31, 4000}}) {
    Bytes stream = dictionary_word_stream(c.word_length, c.index, c.transform, 30);
    auto ours = shell::brotli_decode(stream, generous_limit);
    ASSERT_FALSE(ours.has_value()) << c.name;
    EXPECT_EQ(ours.error(), BrotliError::bad_dictionary_reference) << c.name;
    EXPECT_FALSE(reference_decode(stream).has_value()) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Literal contexts.

// A meta-block of one literal whose value is its own literal context: 64 literal trees of one
// symbol each, tree t giving the byte t, and a context map that sends context c to tree c.
void write_context_echo(StreamWriter& w, unsigned mode) {
  write_meta_block_header(w, false, 1);
  write_count_256(w, 1);
  write_count_256(w, 1);
  write_count_256(w, 1);
  w.bits(0, 2);
  w.bits(0, 4);
  w.bits(mode, 2);
  write_count_256(w, 64);
  w.bits(0, 1);  // no runs of zeros
  write_flat_code(w, 6);
  for (unsigned context = 0; context < 64; ++context) w.code(context, 6);
  w.bits(0, 1);  // no move-to-front
  write_count_256(w, 1);
  for (unsigned tree = 0; tree < 64; ++tree) write_single_symbol_code(w, 256, tree);
  write_single_symbol_code(w, 704, command_code(1, 0, false));  // one literal
  write_single_symbol_code(w, 64, 0);
}

class BrotliLiteralContext : public testing::TestWithParam<unsigned> {};

TEST_P(BrotliLiteralContext, EveryPairOfPrecedingBytesMatchesLibbrotli) {
  // For each pair: the pair as an uncompressed meta-block, then the echo of its context.
  StreamWriter w;
  write_window(w, 16);
  for (unsigned last = 0; last < 256; ++last) {
    for (unsigned before = 0; before < 256; ++before) {
      write_uncompressed(w, std::string{static_cast<char>(before), static_cast<char>(last)});
      write_context_echo(w, GetParam());
    }
  }
  write_end(w);
  auto reference = reference_decode(w.bytes);
  ASSERT_TRUE(reference.has_value());
  auto ours = shell::brotli_decode(w.bytes, generous_limit);
  ASSERT_TRUE(ours.has_value()) << shell::describe(ours.error());
  ASSERT_EQ(ours->size(), reference->size());
  for (std::size_t i = 2; i < ours->size(); i += 3) {
    ASSERT_EQ((*ours)[i], (*reference)[i])
        << "last byte " << +static_cast<std::uint8_t>((*reference)[i - 1]) << ", before it "
        << +static_cast<std::uint8_t>((*reference)[i - 2]);
  }
}

std::string mode_name(const testing::TestParamInfo<unsigned>& mode) {
  const char* names[] = {"lsb6", "msb6", "utf8", "signed"};
  return names[mode.param];
}

INSTANTIATE_TEST_SUITE_P(Modes, BrotliLiteralContext, testing::Values(0u, 1u, 2u, 3u), mode_name);

// ---------------------------------------------------------------------------------------------
// Block switches, context maps, distance parameters.

// Six literal block types, each with a tree of its own letter; two block switches by every pair
// of codes: 0 (the type before the current one), 1 (the next type) and n + 2 (type n).
TEST(BrotliBlocks, LiteralBlockSwitchesFollowTheirCodes) {
  for (unsigned first_switch = 0; first_switch < 8; ++first_switch) {
    for (unsigned second_switch = 0; second_switch < 8; ++second_switch) {
      StreamWriter w;
      write_window(w, 16);
      write_meta_block_header(w, false, 5);
      write_count_256(w, 6);  // literal block types; their codes take 3 bits each
      write_flat_code(w, 3);
      write_single_symbol_code(w, 26, 0);  // every block length is 1 + 2 extra bits
      w.bits(1, 2);                        // the first block: 2 literals
      write_count_256(w, 1);
      write_count_256(w, 1);
      w.bits(0, 2);
      w.bits(0, 4);
      for (int type = 0; type < 6; ++type) w.bits(0, 2);
      // Six trees; the map (with runs up to 2 zeros, so its alphabet has 8 symbols) sends every
      // context of type t to tree t.
      write_count_256(w, 6);
      w.bits(1, 1);
      w.bits(1, 4);
      write_flat_code(w, 3);
      for (unsigned type = 0; type < 6; ++type) {
        for (int context = 0; context < 64; ++context) w.code(type == 0 ? 0 : type + 2, 3);
      }
      w.bits(0, 1);
      write_count_256(w, 1);
      for (unsigned type = 0; type < 6; ++type) write_single_symbol_code(w, 256, 'a' + type);
      write_single_symbol_code(w, 704, command_code(5, 0, false));
      write_single_symbol_code(w, 64, 0);
      // Literals 1-2, a switch, a block of 1, a switch, a block of 2.
      w.code(first_switch, 3);
      w.bits(0, 2);
      w.code(second_switch, 3);
      w.bits(1, 2);
      write_end(w);
      expect_same_as_libbrotli(w.bytes, "switch codes " + std::to_string(first_switch) + ", " +
                                            std::to_string(second_switch));
    }
  }
}

// A context map's symbols (with the extra bits of runs), completed with zeros to 64 entries.
struct MapCase {
  const char* name;
  unsigned max_run_prefix;  // 0: no runs
  std::vector<std::array<unsigned, 2>> symbols;
  bool move_to_front;
};

void write_context_map(StreamWriter& w, const MapCase& c) {
  unsigned alphabet = 2 + c.max_run_prefix;
  unsigned width = alphabet_bits(alphabet);
  w.bits(c.max_run_prefix != 0, 1);
  if (c.max_run_prefix != 0) w.bits(c.max_run_prefix - 1, 4);
  write_flat_code(w, width);
  unsigned entries = 0;
  for (auto [symbol, extra] : c.symbols) {
    w.code(symbol, width);
    if (symbol >= 1 && symbol <= c.max_run_prefix) {
      w.bits(extra, symbol);
      entries += (1u << symbol) + extra;
    } else {
      ++entries;
    }
  }
  for (; entries < 64; ++entries) w.code(0, width);
  w.bits(c.move_to_front, 1);
}

// For each literal context: the context's byte, then a one-literal meta-block whose two trees
// give '0' and '1', so that the output spells out the map.
Bytes context_map_probe(const MapCase& c) {
  StreamWriter w;
  write_window(w, 16);
  for (unsigned context = 0; context < 64; ++context) {
    write_uncompressed(w, std::string(1, static_cast<char>(context)));
    write_meta_block_header(w, false, 1);
    write_count_256(w, 1);
    write_count_256(w, 1);
    write_count_256(w, 1);
    w.bits(0, 2);
    w.bits(0, 4);
    w.bits(0, 2);  // lsb6: the context is the last byte
    write_count_256(w, 2);
    write_context_map(w, c);
    write_count_256(w, 1);
    write_single_symbol_code(w, 256, '0');
    write_single_symbol_code(w, 256, '1');
    write_single_symbol_code(w, 704, command_code(1, 0, false));
    write_single_symbol_code(w, 64, 0);
  }
  write_end(w);
  return w.bytes;
}

TEST(BrotliBlocks, ContextMapCodingsMatchLibbrotli) {
  std::vector<std::array<unsigned, 2>> pattern;  // 1 0 0 1 1 0 1 0 ...
  for (unsigned i = 0; i < 40; ++i) pattern.push_back({(i * 7 + i / 3) % 2, 0});
  // With runs up to 2^2 + 3 zeros, value 1 is symbol 3.
  const std::vector<std::array<unsigned, 2>> with_runs = {{3, 0}, {2, 3}, {0, 0}, {3, 0},
                                                          {1, 1}, {3, 0}, {3, 0}, {2, 0},
                                                          {1, 0}, {3, 0}, {0, 0}, {3, 0}};
  const MapCase cases[] = {
      {"plain", 0, pattern, false},
      {"move to front", 0, pattern, true},
      {"runs", 2, with_runs, false},
      {"runs and move to front", 2, with_runs, true},
  };
  for (const MapCase& c : cases) {
    Bytes stream = context_map_probe(c);
    ASSERT_TRUE(reference_decode(stream).has_value()) << c.name;
    expect_same_as_libbrotli(stream, c.name);
  }
}

// Copies at each distance code under postfix bits and direct codes: ring codes, direct codes
// and the first codes with extra bits.
TEST(BrotliBlocks, DistanceParametersMatchLibbrotli) {
  const std::string earlier = random_bytes(20000, 9);  // farther than any distance used here
  for (unsigned postfix_bits = 0; postfix_bits < 4; ++postfix_bits) {
    for (unsigned direct : {0u, 3u, 15u}) {
      unsigned direct_codes = direct << postfix_bits;
      unsigned alphabet = 16 + direct_codes + (48u << postfix_bits);
      for (unsigned code = 0; code < 16 + direct_codes + 24; ++code) {
        unsigned extra_bits =
            code < 16 + direct_codes ? 0 : 1 + ((code - direct_codes - 16) >> (postfix_bits + 1));
        for (std::uint32_t extra : {0u, (1u << extra_bits) - 1}) {
          StreamWriter w;
          write_window(w, 16);
          write_uncompressed(w, earlier);
          write_meta_block_header(w, false, 4);
          write_count_256(w, 1);
          write_count_256(w, 1);
          write_count_256(w, 1);
          w.bits(postfix_bits, 2);
          w.bits(direct, 4);
          w.bits(0, 2);
          write_count_256(w, 1);
          write_count_256(w, 1);
          write_single_symbol_code(w, 256, 'x');
          write_single_symbol_code(w, 704, command_code(0, 2, true));  // copy 4
          write_single_symbol_code(w, alphabet, code);
          w.bits(extra, extra_bits);
          write_end(w);
          std::string what = "postfix " + std::to_string(postfix_bits) + " direct " +
                             std::to_string(direct) + " code " + std::to_string(code) + " extra " +
                             std::to_string(extra);
          ASSERT_TRUE(reference_decode(w.bytes).has_value()) << what;
          expect_same_as_libbrotli(w.bytes, what);
        }
      }
    }
  }
}

// After a copy, the ring codes count from the distances used so far; a copy from the dictionary
// and the implicit last distance leave the ring alone.
TEST(BrotliBlocks, DistanceRingMatchesLibbrotli) {
  const std::string earlier = random_bytes(500, 10);
  for (unsigned ring_code = 0; ring_code < 16; ++ring_code) {
    StreamWriter w;
    write_window(w, 16);
    write_uncompressed(w, earlier);
    write_meta_block_header(w, false, 4 * 4);
    write_count_256(w, 1);
    write_count_256(w, 1);
    write_count_256(w, 1);
    w.bits(0, 2);
    w.bits(0, 4);
    w.bits(0, 2);
    write_count_256(w, 1);
    write_count_256(w, 1);
    write_single_symbol_code(w, 256, 'x');
    // Commands: copy 4 at an explicit distance, or at the last one.
    write_two_symbol_code(w, 704, command_code(0, 2, false), command_code(0, 2, true));
    Coded near = distance_code(100);
    Coded word = distance_code(504 + 1 + 77);  // 504 bytes so far: dictionary word 77
    write_flat_code(w, 6);                     // all 64 distance codes, 6 bits each
    w.code(1, 1);                              // distance 100
    w.code(near.code, 6);
    write_extra(w, near);
    w.code(1, 1);  // a dictionary word
    w.code(word.code, 6);
    write_extra(w, word);
    w.code(0, 1);  // the last distance again
    w.code(1, 1);  // the ring code under test
    w.code(ring_code, 6);
    write_end(w);
    expect_same_as_libbrotli(w.bytes, "ring code " + std::to_string(ring_code));
  }
}

// ---------------------------------------------------------------------------------------------
// Windows.

// Copies from exactly the window's length back, and from one further, which is the dictionary.
TEST(BrotliWindow, EveryWindowSizeReachesExactlyItsLength) {
  const std::string noise = random_bytes((std::size_t{1} << 24) + 100, 11);
  for (unsigned window_bits = 10; window_bits <= 24; ++window_bits) {
    std::size_t window = (std::size_t{1} << window_bits) - 16;
    std::string_view earlier = std::string_view(noise).substr(0, window + 100);
    for (std::size_t distance : {window, window + 1}) {
      StreamWriter w;
      write_window(w, window_bits);
      for (std::size_t at = 0; at < earlier.size(); at += 65536) {
        write_uncompressed(w, earlier.substr(at, 65536));
      }
      Coded coded = distance_code(distance);
      write_plain_header(w, 4, [&](StreamWriter& s) {
        write_single_symbol_code(s, 256, 'x');
        write_single_symbol_code(s, 704, command_code(0, 2, true));
        write_single_symbol_code(s, 64, coded.code);
      });
      write_extra(w, coded);
      write_end(w);
      auto reference = reference_decode(w.bytes);
      ASSERT_TRUE(reference.has_value()) << window_bits;
      auto ours = shell::brotli_decode(w.bytes, generous_limit);
      ASSERT_TRUE(ours.has_value()) << window_bits << ": " << shell::describe(ours.error());
      EXPECT_TRUE(*ours == *reference) << window_bits << " at distance " << distance;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Streams meant to hurt.

struct Hostile {
  const char* name;
  std::function<void(StreamWriter&)> write;
  BrotliError error;
  std::size_t max_output = generous_limit;
};

// A stream that starts well: a window and two bytes of data.
void start(StreamWriter& w) {
  write_window(w, 22);
  write_uncompressed(w, "ok");
}

// The plain header and codes of a meta-block whose commands are all `command`.
void one_command_kind(StreamWriter& w, std::size_t length, unsigned command) {
  write_plain_header(w, length, [&](StreamWriter& s) {
    write_single_symbol_code(s, 256, 'x');
    write_single_symbol_code(s, 704, command);
    write_single_symbol_code(s, 64, 0);
  });
}

const Hostile hostile_streams[] = {
    {"large window", [](StreamWriter& w) { w.bits(0b0010001, 7); }, BrotliError::bad_window},
    {"16 MiB declared, a few bytes given",
     [](StreamWriter& w) {
       start(w);
       write_meta_block_header(w, true, std::size_t{1} << 24);
       w.bits(0, 20);
     },
     BrotliError::truncated},
    {"16 MiB declared beyond the caller's limit",
     [](StreamWriter& w) {
       start(w);
       write_meta_block_header(w, true, std::size_t{1} << 24);
       w.bits(0, 20);
     },
     BrotliError::output_too_large, 1 << 20},
    {"uncompressed block longer than the input",
     [](StreamWriter& w) {
       start(w);
       write_meta_block_header(w, false, 60000, true);
       w.raw("short");
     },
     BrotliError::truncated},
    {"length with a superfluous zero nibble",
     [](StreamWriter& w) {
       start(w);
       w.bits(0, 1);
       w.bits(1, 2);  // five nibbles
       w.bits(0x00005, 20);
     },
     BrotliError::bad_length},
    {"metadata with its reserved bit set",
     [](StreamWriter& w) {
       start(w);
       w.bits(0, 1);
       w.bits(3, 2);
       w.bits(1, 1);
     },
     BrotliError::bad_length},
    {"metadata length with a superfluous zero byte",
     [](StreamWriter& w) {
       start(w);
       w.bits(0, 1);
       w.bits(3, 2);
       w.bits(0, 1);
       w.bits(2, 2);  // two bytes
       w.bits(0x0005, 16);
     },
     BrotliError::bad_length},
    {"uncompressed block with fill bits set",
     [](StreamWriter& w) {
       start(w);
       write_meta_block_header(w, false, 2, true);
       w.bits(1, 1);
       w.raw("ab");
     },
     BrotliError::bad_padding},
    {"fill bits set after the last meta-block",
     [](StreamWriter& w) {
       start(w);
       w.bits(0b111, 3);  // last, empty, then a fill bit
     },
     BrotliError::bad_padding},
    {"literals past the end of the meta-block",
     [](StreamWriter& w) {
       start(w);
       one_command_kind(w, 2, command_code(5, 0, false));
     },
     BrotliError::length_overflow},
    {"copy past the end of the meta-block",
     [](StreamWriter& w) {
       start(w);
       one_command_kind(w, 3, command_code(1, 2, false));
     },
     BrotliError::length_overflow},
    {"distance of zero",
     [](StreamWriter& w) {
       start(w);
       write_plain_header(w, 8, [](StreamWriter& s) {
         write_single_symbol_code(s, 256, 'x');
         write_single_symbol_code(s, 704, command_code(0, 2, true));
         write_two_symbol_code(s, 64, 4, 16);  // last distance - 1, and distance 1
       });
       w.code(1, 1);
       w.bits(0, 1);  // distance 1
       w.code(0, 1);  // then 1 - 1
     },
     BrotliError::bad_distance},
    {"simple code with a repeated symbol",
     [](StreamWriter& w) {
       start(w);
       write_plain_header(w, 1, [](StreamWriter& s) { write_two_symbol_code(s, 256, 7, 7); });
     },
     BrotliError::bad_prefix_code},
    {"simple code with a symbol outside the alphabet",
     [](StreamWriter& w) {
       start(w);
       write_plain_header(w, 1, [](StreamWriter& s) {
         write_single_symbol_code(s, 256, 'x');
         write_single_symbol_code(s, 704, 1000);
       });
     },
     BrotliError::bad_prefix_code},
    {"complex code that does not fill its space",
     [](StreamWriter& w) {
       start(w);
       write_plain_header(w, 1, [](StreamWriter& s) {
         s.bits(0, 2);
         s.bits(0b0111, 4);  // code length code 1 has length 1 ...
         s.bits(0b01, 2);    // ... code length code 2 length 4: 16 + 2 of 32
         for (int i = 0; i < 16; ++i) s.bits(0, 2);
       });
     },
     BrotliError::bad_prefix_code},
    {"context map run past its end",
     [](StreamWriter& w) {
       start(w);
       write_meta_block_header(w, false, 1);
       write_count_256(w, 1);
       write_count_256(w, 1);
       write_count_256(w, 1);
       w.bits(0, 6);
       w.bits(0, 2);
       write_count_256(w, 2);
       w.bits(1, 1);
       w.bits(5, 4);  // runs up to 2^6 + 63
       write_flat_code(w, 3);
       w.code(0, 3);  // one zero, then a run of at least 64
       w.code(6, 3);
       w.bits(0, 6);
     },
     BrotliError::bad_context_map},
};

class BrotliHostile : public testing::TestWithParam<Hostile> {};

TEST_P(BrotliHostile, FailsCleanlyWithItsError) {
  const Hostile& c = GetParam();
  StreamWriter w;
  c.write(w);
  auto ours = shell::brotli_decode(w.bytes, c.max_output);
  ASSERT_FALSE(ours.has_value());
  EXPECT_EQ(ours.error(), c.error) << shell::describe(ours.error());
  EXPECT_FALSE(reference_decode(w.bytes).has_value());
}

std::string hostile_name(const testing::TestParamInfo<Hostile>& hostile) {
  std::string name;
  for (char c : std::string_view(hostile.param.name)) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Crafted, BrotliHostile, testing::ValuesIn(hostile_streams), hostile_name);

}  // namespace
