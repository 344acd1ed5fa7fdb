/*
 * Decodes a whole Brotli stream held in memory into a string, under an output limit set by the
 * caller. brotli_decode reads the window size and then runs decode_meta_block until one reports
 * itself the last; a meta-block is an empty end, skipped metadata, raw bytes or compressed
 * commands. One Decoder carries the bit reader, the output so far and the last four distances
 * across meta-blocks, while prefix codes, block types and context maps are read anew for each
 * compressed one. The reads must keep the order of the fields in the stream, since each starts at
 * the bit where the one before stopped. A reader that finds a fault throws Failure, which
 * brotli_decode turns into its error value.
 */
#include "brotli_decode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "brotli_dictionary.h"

namespace shell {

// The texts are string literals, so the returned view needs no owner. The return after the switch
// answers a value that is none of the enumerators.
std::string_view describe(BrotliError error) noexcept {
  switch (error) {
    case BrotliError::truncated:
      return "the Brotli stream is truncated";
    case BrotliError::trailing_data:
      return "bytes follow the end of the Brotli stream";
    case BrotliError::bad_window:
      return "the Brotli stream declares a reserved window size";
    case BrotliError::bad_padding:
      return "the Brotli stream has non-zero fill bits";
    case BrotliError::bad_length:
      return "the Brotli stream has a badly encoded length";
    case BrotliError::bad_prefix_code:
      return "the Brotli stream has an invalid prefix code";
    case BrotliError::bad_context_map:
      return "the Brotli stream has an invalid context map";
    case BrotliError::bad_distance:
      return "the Brotli stream has an invalid distance";
    case BrotliError::bad_dictionary_reference:
      return "the Brotli stream has an invalid dictionary reference";
    case BrotliError::length_overflow:
      return "a Brotli command runs past the end of its meta-block";
    case BrotliError::output_too_large:
      return "the Brotli stream decodes to too much data";
  }
  return "unknown Brotli error";
}

namespace {

// Decoding stops at the first fault: every reader throws this and brotli_decode catches it.
struct Failure {
  BrotliError error;
};

[[noreturn]] void fail(BrotliError error) { throw Failure{error}; }

// ---------------------------------------------------------------------------------------------
// Bits, least significant first.

struct BitReader {
  std::span<const std::uint8_t> input;
  std::size_t next_byte = 0;  // the first byte not yet taken into `bits`
  std::uint64_t bits = 0;     // taken but unread bits, the next one lowest
  unsigned count = 0;         // how many of `bits` are valid; the rest are zero
};

void refill(BitReader& r) {
  // A new byte goes in above the valid bits. With count at most 56 before a byte is added, the
  // shift stays below 64 and count ends at 64 at most. At the end of the input fewer bits than
  // wanted may be left, which the callers handle.
  while (r.count <= 56 && r.next_byte < r.input.size()) {
    r.bits |= std::uint64_t{r.input[r.next_byte++]} << r.count;
    r.count += 8;
  }
}

// The next `n` (at most 24) bits, without consuming them; zeros stand in past the input's end.
std::uint32_t peek_bits(BitReader& r, unsigned n) {
  // Looking past the end is no fault here: a short code in the stream's last bits can still be
  // looked up with eight bits. Only consuming bits that are not there fails, in skip_bits.
  if (r.count < n) refill(r);
  return static_cast<std::uint32_t>(r.bits & ((std::uint64_t{1} << n) - 1));
}

void skip_bits(BitReader& r, unsigned n) {
  if (r.count < n) refill(r);
  // Still short after a refill means that the input is used up. The test must come before the
  // subtraction, because count is unsigned and would wrap.
  if (r.count < n) fail(BrotliError::truncated);
  r.bits >>= n;
  r.count -= n;
}

std::uint32_t read_bits(BitReader& r, unsigned n) {
  std::uint32_t value = peek_bits(r, n);
  skip_bits(r, n);
  return value;
}

bool read_bit(BitReader& r) { return read_bits(r, 1) != 0; }

// Skips to the next byte boundary; the skipped bits must be zero.
void align_to_byte(BitReader& r) {
  // Bytes enter `bits` whole, so count % 8 is what is unread of the current byte: with 13 bits
  // left, 5 belong to it. On a boundary it is 0 and nothing is read.
  if (read_bits(r, r.count % 8) != 0) fail(BrotliError::bad_padding);
}

// Copies `n` whole bytes out of a byte-aligned reader.
void read_bytes(BitReader& r, std::size_t n, std::string* out) {
  // Bytes already taken into `bits` come first, the rest straight from the input. As count is a
  // multiple of 8, the loop either delivers all `n` bytes or empties `bits`, and then next_byte is
  // the place to go on. A null `out` skips the bytes.
  for (; n > 0 && r.count > 0; --n) {
    auto byte = static_cast<char>(read_bits(r, 8));
    if (out != nullptr) out->push_back(byte);
  }
  // next_byte does not pass the input's size, so the subtraction cannot wrap, whereas adding a
  // large `n` to an offset could.
  if (n > r.input.size() - r.next_byte) fail(BrotliError::truncated);
  if (out != nullptr) {
    out->append(reinterpret_cast<const char*>(r.input.data() + r.next_byte), n);
  }
  r.next_byte += n;
}

bool at_end(BitReader& r) {
  // An empty `bits` alone does not mean the end, as bytes may still wait in the input; hence the
  // refill first.
  refill(r);
  return r.count == 0;
}

// ---------------------------------------------------------------------------------------------
// Prefix codes: canonical, each code's most significant bit first in the stream.

constexpr unsigned max_code_length = 15;
constexpr unsigned table_bits = 8;

// A code with exactly one symbol takes no bits in the stream, and read_symbol tells it by the size
// of `symbols`. Ten bits hold any symbol in `table`, since the largest alphabet here has 704
// symbols.
struct PrefixCode {
  // By the next table_bits bits of the stream: length << 10 | symbol for codes no longer than
  // table_bits, 0 for longer ones.
  std::array<std::uint16_t, 1u << table_bits> table{};
  std::array<std::uint16_t, max_code_length + 1> count{};  // codes of each length
  std::vector<std::uint16_t> symbols;                      // ordered by code
};

// Codes are numbered with their first bit highest, but the reader delivers the first bit lowest,
// so a table slot needs the bits mirrored: code 110 of length 3 becomes 011.
unsigned reverse_bits(unsigned code, unsigned length) {
  unsigned reversed = 0;
  for (unsigned i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
  return reversed;
}

// Builds the code for the given length of each symbol (0: unused). The lengths describe a
// complete code or a single symbol whose code is empty.
PrefixCode build_code(std::span<const std::uint8_t> lengths) {
  PrefixCode code;
  for (std::uint8_t length : lengths) {
    if (length != 0) ++code.count[length];
  }
  // Where the symbols of each length begin in `symbols`. For lengths {2, 1, 2} of symbols 0 to 2,
  // length 1 begins at 0 and length 2 at 1, so the order is 1, 0, 2 and the codes are 0, 10 and
  // 11.
  std::array<unsigned, max_code_length + 2> first_index{};
  for (unsigned length = 1; length <= max_code_length; ++length) {
    first_index[length + 1] = first_index[length] + code.count[length];
  }
  code.symbols.resize(first_index[max_code_length + 1]);
  std::array<unsigned, max_code_length + 2> next_index = first_index;
  // Going through the symbols in rising order keeps those of equal length sorted by value, which a
  // canonical code requires.
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) {
      code.symbols[next_index[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
    }
  }
  // Codes of one length are consecutive numbers; going on to the next length appends a zero bit,
  // which is the shift at the end of the outer loop.
  unsigned next_code = 0;
  for (unsigned length = 1; length <= table_bits; ++length) {
    for (unsigned i = first_index[length]; i < first_index[length + 1]; ++i) {
      auto entry = static_cast<std::uint16_t>(length << 10 | code.symbols[i]);
      // A short code owns each slot whose low bits are the code, whatever bits follow it. Code 10
      // of length 2 mirrors to 1 and fills slots 1, 5, 9 up to 253, 64 of the 256.
      for (unsigned slot = reverse_bits(next_code, length); slot < code.table.size();
           slot += 1u << length) {
        code.table[slot] = entry;
      }
      ++next_code;
    }
    next_code <<= 1;
  }
  return code;
}

PrefixCode single_symbol_code(unsigned symbol) {
  PrefixCode code;
  code.symbols.push_back(static_cast<std::uint16_t>(symbol));
  return code;
}

unsigned read_symbol(BitReader& r, const PrefixCode& code) {
  if (code.symbols.size() == 1) return code.symbols[0];
  // A filled entry holds a length of at least 1, so it is not 0 even for symbol 0, and 0 is free
  // to mean a longer code.
  if (std::uint16_t entry = code.table[peek_bits(r, table_bits)]; entry != 0) {
    skip_bits(r, entry >> 10);
    return entry & 0x3ffu;
  }
  // A code longer than the table: walk the lengths one bit at a time.
  unsigned value = 0, first = 0, index = 0;
  // `first` is the lowest code of the current length and `index` the place of its symbol. With the
  // codes 0, 10 and 11, reading 11 gives value 1 at length 1, not below the count of 1; at length
  // 2 value is 3, first 2 and index 1, so the answer is symbols[2].
  for (unsigned length = 1; length <= max_code_length; ++length) {
    value |= read_bits(r, 1);
    if (value - first < code.count[length]) return code.symbols[index + value - first];
    index += code.count[length];
    first = (first + code.count[length]) << 1;
    value <<= 1;
  }
  fail(BrotliError::bad_prefix_code);  // unreachable for the complete codes built here
}

// The bits needed to write `n`: 8 for 255, 10 for 703, none for 0.
unsigned bit_width_of(unsigned n) {
  unsigned width = 0;
  while ((1u << width) <= n) ++width;
  return width;
}

// The short form of a code: one to four symbols listed outright, with their lengths implied by how
// many there are.
PrefixCode read_simple_code(BitReader& r, unsigned alphabet_size) {
  unsigned symbol_count = read_bits(r, 2) + 1;
  unsigned width = bit_width_of(alphabet_size - 1);
  std::array<unsigned, 4> symbols{};
  for (unsigned i = 0; i < symbol_count; ++i) {
    symbols[i] = read_bits(r, width);
    // The width can name values outside the alphabet: ten bits reach 1023 while the commands end
    // at 703. Repeated symbols are refused as well, since by_symbol keeps one length per symbol
    // and the code would come out incomplete.
    if (symbols[i] >= alphabet_size) fail(BrotliError::bad_prefix_code);
    for (unsigned j = 0; j < i; ++j) {
      if (symbols[j] == symbols[i]) fail(BrotliError::bad_prefix_code);
    }
  }
  if (symbol_count == 1) return single_symbol_code(symbols[0]);
  // Lengths in the order the symbols were read.
  std::array<std::uint8_t, 4> lengths{};
  switch (symbol_count) {
    case 2:
      lengths = {1, 1};
      break;
    case 3:
      lengths = {1, 2, 2};
      break;
    default:
      lengths = read_bit(r) ? std::array<std::uint8_t, 4>{1, 2, 3, 3}
                            : std::array<std::uint8_t, 4>{2, 2, 2, 2};
  }
  // Ordering by symbol matters: among symbols of equal length the codes go by value, not by the
  // order in which they were read.
  std::vector<std::uint8_t> by_symbol(alphabet_size, 0);
  for (unsigned i = 0; i < symbol_count; ++i) by_symbol[symbols[i]] = lengths[i];
  return build_code(by_symbol);
}

// The fixed code in which the code lengths of a code-length code are written.
const PrefixCode& length_length_code() {
  static const PrefixCode code = [] {
    // These lengths fill the code space exactly: 1/4 + 1/16 + 1/8 + 1/4 + 1/4 + 1/16 = 1. The code
    // is built at the first call and shared from then on.
    constexpr std::array<std::uint8_t, 6> lengths = {2, 4, 3, 2, 2, 4};
    return build_code(lengths);
  }();
  return code;
}

constexpr unsigned code_length_symbols = 18;
constexpr unsigned repeat_previous = 16;  // and 17: repeat a zero
constexpr unsigned initial_previous_length = 8;

PrefixCode read_complex_code(BitReader& r, unsigned alphabet_size, unsigned skip) {
  constexpr std::array<std::uint8_t, code_length_symbols> order = {1, 2, 3, 4,  0,  5,  17, 6,  16,
                                                                   7, 8, 9, 10, 11, 12, 13, 14, 15};
  // The code-length code: its lengths run out once they fill the code space of 32.
  std::array<std::uint8_t, code_length_symbols> length_lengths{};
  int space = 32;
  unsigned used = 0;
  // The first `skip` entries of `order` are not in the stream and keep length 0. Nothing marks the
  // end of the list: it stops when the space is full, so `space` must be exact or later reads
  // would start at the wrong bit.
  for (unsigned i = skip; i < code_length_symbols && space > 0; ++i) {
    auto length = static_cast<std::uint8_t>(read_symbol(r, length_length_code()));
    length_lengths[order[i]] = length;
    if (length != 0) {
      // A code of length n takes 32 >> n of the space: lengths 1, 2 and 2 take 16 + 8 + 8 = 32.
      space -= 32 >> length;
      ++used;
    }
  }
  // A single used symbol is allowed to leave space over, because it is read without bits.
  // Otherwise the space must be filled exactly; no used symbol at all, or a negative rest, is
  // refused.
  if (!(used == 1 || space == 0)) fail(BrotliError::bad_prefix_code);
  PrefixCode length_code;
  if (used == 1) {
    auto only = std::find_if(length_lengths.begin(), length_lengths.end(),
                             [](std::uint8_t length) { return length != 0; });
    length_code = single_symbol_code(static_cast<unsigned>(only - length_lengths.begin()));
  } else {
    length_code = build_code(length_lengths);
  }

  // The symbols' code lengths, until they fill the code space of 32768.
  std::vector<std::uint8_t> lengths(alphabet_size, 0);
  unsigned symbol = 0;
  // A repeat code that comes before any non-zero length repeats this starting value, 8.
  unsigned previous_length = initial_previous_length;
  unsigned repeat = 0;       // the running count of the current sequence of repeat codes
  unsigned repeat_code = 0;  // the code of that sequence, 0 when there is none
  space = 32768;
  while (symbol < alphabet_size && space > 0) {
    unsigned code = read_symbol(r, length_code);
    if (code < repeat_previous) {
      lengths[symbol++] = static_cast<std::uint8_t>(code);
      // A zero length uses no code space and leaves previous_length alone, so a later repeat code
      // goes back to the last non-zero length.
      if (code != 0) {
        previous_length = code;
        space -= 32768 >> code;
      }
      repeat_code = 0;
      continue;
    }
    unsigned extra_bits = code == repeat_previous ? 2 : 3;
    unsigned length = code == repeat_previous ? previous_length : 0;
    // Only an unbroken sequence of the same repeat code extends its count; a plain length or the
    // other repeat code starts again at zero.
    if (repeat_code != code) repeat = 0;
    unsigned before = repeat;
    // Repeat codes in a row combine into one larger count. Code 16 with extra bits 3 means 6
    // lengths; a second one with extra bits 1 makes ((6 - 2) << 2) + 1 + 3 = 20, of which 14 are
    // new.
    if (repeat > 0) repeat = (repeat - 2) << extra_bits;
    repeat += read_bits(r, extra_bits) + 3;
    repeat_code = code;
    unsigned added = repeat - before;
    // This must precede the fill, which would otherwise write past the end of `lengths`.
    if (added > alphabet_size - symbol) fail(BrotliError::bad_prefix_code);
    std::fill_n(lengths.begin() + symbol, added, static_cast<std::uint8_t>(length));
    symbol += added;
    if (length != 0) space -= static_cast<int>(added * (32768u >> length));
  }
  // A positive rest would leave bit patterns without a symbol, a negative one more symbols than
  // codes. The table and the walk in read_symbol both rely on the complete code that this
  // guarantees.
  if (space != 0) fail(BrotliError::bad_prefix_code);
  return build_code(lengths);
}

PrefixCode read_prefix_code(BitReader& r, unsigned alphabet_size) {
  // The value 1 selects the simple form. The values 0, 2 and 3 are themselves the number of
  // entries that the complex form leaves out at the start.
  unsigned kind = read_bits(r, 2);
  if (kind == 1) return read_simple_code(r, alphabet_size);
  return read_complex_code(r, alphabet_size, kind);
}

// ---------------------------------------------------------------------------------------------
// Small numbers and lengths.

// A count from 1 to 256 (block types, trees).
unsigned read_count_256(BitReader& r) {
  // A 0 bit alone means 1. Otherwise three bits give n: 0 means 2, 1 covers 3 and 4 with one more
  // bit, and 7 covers 129 to 256 with seven more.
  if (!read_bit(r)) return 1;
  unsigned n = read_bits(r, 3);
  if (n == 0) return 2;
  return (1u << n) + 1 + read_bits(r, n);
}

// The values one code stands for: base up to base + 2^extra_bits - 1. In the block lengths {17, 3}
// covers 17 to 24 and the next entry starts at 25.
struct Range {
  std::uint32_t base;
  std::uint8_t extra_bits;
};

constexpr std::array<Range, 26> block_length_ranges = {{
    {1, 2},     {5, 2},     {9, 2},     {13, 2},    {17, 3},     {25, 3},  {33, 3},
    {41, 3},    {49, 4},    {65, 4},    {81, 4},    {97, 4},     {113, 5}, {145, 5},
    {177, 5},   {209, 5},   {241, 6},   {305, 6},   {369, 7},    {497, 8}, {753, 9},
    {1265, 10}, {2289, 11}, {4337, 12}, {8433, 13}, {16625, 24},
}};

constexpr std::array<Range, 24> insert_length_ranges = {{
    {0, 0},   {1, 0},   {2, 0},   {3, 0},   {4, 0},     {5, 0},     {6, 1},     {8, 1},
    {10, 2},  {14, 2},  {18, 3},  {26, 3},  {34, 4},    {50, 4},    {66, 5},    {98, 5},
    {130, 6}, {194, 7}, {322, 8}, {578, 9}, {1090, 10}, {2114, 12}, {6210, 14}, {22594, 24},
}};

constexpr std::array<Range, 24> copy_length_ranges = {{
    {2, 0},  {3, 0},   {4, 0},   {5, 0},   {6, 0},   {7, 0},   {8, 0},     {9, 0},
    {10, 1}, {12, 1},  {14, 2},  {18, 2},  {22, 3},  {30, 3},  {38, 4},    {54, 4},
    {70, 5}, {102, 5}, {134, 6}, {198, 7}, {326, 8}, {582, 9}, {1094, 10}, {2118, 24},
}};

std::uint32_t read_in_range(BitReader& r, const Range& range) {
  return range.base + read_bits(r, range.extra_bits);
}

// ---------------------------------------------------------------------------------------------
// Block types and counts of one category (literals, commands or distances).

struct BlockSwitch {
  unsigned types = 1;
  PrefixCode type_code;
  PrefixCode length_code;
  unsigned type = 0;
  // Starting at 1 lets type code 0, "the previous type", lead from type 0 to type 1 at the first
  // switch.
  unsigned previous_type = 1;
  // This start value serves a category with a single type, for which no block length is read. It
  // lies far above the 16777216 literals that a meta-block can hold.
  std::uint32_t left = std::numeric_limits<std::uint32_t>::max();  // items left in this block
};

std::uint32_t read_block_length(BitReader& r, const PrefixCode& code) {
  return read_in_range(r, block_length_ranges[read_symbol(r, code)]);
}

BlockSwitch read_block_switch(BitReader& r) {
  BlockSwitch blocks;
  blocks.types = read_count_256(r);
  // With one type the stream holds neither the two codes nor a first length, so reading them would
  // lose the place.
  if (blocks.types >= 2) {
    // Two symbols more than there are types: 0 for the previous type and 1 for the next one,
    // before the types themselves.
    blocks.type_code = read_prefix_code(r, blocks.types + 2);
    blocks.length_code = read_prefix_code(r, block_length_ranges.size());
    blocks.left = read_block_length(r, blocks.length_code);
  }
  return blocks;
}

// Called before each item of the category: switches to the next block when this one is used up.
void enter_block_item(BitReader& r, BlockSwitch& blocks) {
  if (blocks.left == 0) {
    unsigned code = read_symbol(r, blocks.type_code);
    // Type code 1 may step just past the last type and then wraps: with 3 types and type 2 current
    // it gives 3, which becomes 0. An explicit type is code - 2, so code 5 names type 3.
    unsigned type = code == 0 ? blocks.previous_type : code == 1 ? blocks.type + 1 : code - 2;
    if (type >= blocks.types) type -= blocks.types;
    blocks.previous_type = blocks.type;
    blocks.type = type;
    // Block lengths start at 1, so the decrement below has something to take.
    blocks.left = read_block_length(r, blocks.length_code);
  }
  --blocks.left;
}

// ---------------------------------------------------------------------------------------------
// Context maps.

std::vector<std::uint8_t> read_context_map(BitReader& r, std::size_t size, unsigned trees) {
  std::vector<std::uint8_t> map(size, 0);
  // A single tree needs no map: every context uses tree 0, and the stream holds no further map
  // fields, not even the closing bit.
  if (trees < 2) return map;
  // The number of symbols that stand for runs of zeros. They sit between symbol 0 and the tree
  // numbers, which move up by as many.
  unsigned max_run_prefix = read_bit(r) ? read_bits(r, 4) + 1 : 0;
  PrefixCode code = read_prefix_code(r, trees + max_run_prefix);
  for (std::size_t i = 0; i < size;) {
    unsigned symbol = read_symbol(r, code);
    if (symbol == 0) {
      ++i;
    } else if (symbol <= max_run_prefix) {
      // Symbol 3 stands for 8 to 15 zeros: 8 plus three more bits. The map is zero from the start,
      // so a run only moves `i` on.
      std::size_t zeros = (std::size_t{1} << symbol) + read_bits(r, symbol);
      if (zeros > size - i) fail(BrotliError::bad_context_map);
      i += zeros;
    } else {
      // The code's alphabet holds trees + max_run_prefix symbols, so the value stays below
      // `trees`. The step below only reorders numbers in that range, so each map entry is a valid
      // index into the codes read later.
      map[i++] = static_cast<std::uint8_t>(symbol - max_run_prefix);
    }
  }
  if (read_bit(r)) {
    // Undo a move-to-front coding.
    std::array<std::uint8_t, 256> recent;
    for (unsigned i = 0; i < recent.size(); ++i) recent[i] = static_cast<std::uint8_t>(i);
    // Each value is a position in the list of recently used numbers, and the number found moves to
    // the front. A map of 1, 0, 1 becomes 1, 1, 0: position 1 holds 1, which moves to the front,
    // then position 0 gives 1 again, and position 1 now gives 0.
    for (std::uint8_t& value : map) {
      std::uint8_t index = value;
      value = recent[index];
      std::copy_backward(recent.begin(), recent.begin() + index, recent.begin() + index + 1);
      recent[0] = value;
    }
  }
  return map;
}

// ---------------------------------------------------------------------------------------------
// Literal contexts: from the last two bytes, by the context mode of the literal block type.

enum ContextMode : std::uint8_t { lsb6 = 0, msb6 = 1, utf8 = 2, signed_mode = 3 };

// Classes of the last byte for UTF-8 text.
constexpr std::array<std::uint8_t, 256> utf8_last_class = [] {
  // These classes are multiples of 4, which leaves the two low bits free for the class of the byte
  // before.
  constexpr std::array<std::uint8_t, 128> ascii = {
      0,  0,  0,  0,  0,  0,  0,  0,  0,  4,  4,  0,  0,  4,  0,  0,  0,  0,  0,  0,  0,  0,
      0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  8,  12, 16, 12, 12, 20, 12, 16, 24, 28, 12, 12,
      32, 12, 36, 12, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 32, 32, 24, 40, 28, 12, 12, 48,
      52, 52, 52, 48, 52, 52, 52, 48, 52, 52, 52, 52, 52, 48, 52, 52, 52, 52, 52, 48, 52, 52,
      52, 52, 52, 24, 12, 28, 12, 12, 12, 56, 60, 60, 60, 56, 60, 60, 60, 56, 60, 60, 60, 60,
      60, 56, 60, 60, 60, 60, 60, 56, 60, 60, 60, 60, 60, 24, 12, 28, 12, 0};
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 128; ++i) table[i] = ascii[i];
  // Bytes outside ASCII give only 0 to 3: continuation bytes 0 or 1, higher bytes 2 or 3, by their
  // lowest bit.
  for (unsigned i = 128; i < 192; ++i) table[i] = static_cast<std::uint8_t>(i & 1);
  for (unsigned i = 192; i < 256; ++i) table[i] = static_cast<std::uint8_t>(2 + (i & 1));
  return table;
}();

// Classes of the byte before it for UTF-8 text.
constexpr std::array<std::uint8_t, 256> utf8_before_class = [] {
  constexpr std::array<std::uint8_t, 128> ascii = {
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,
      2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
      2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3,
      3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 0};
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 128; ++i) table[i] = ascii[i];
  // After the lead byte of a three- or four-byte sequence, the next byte continues it.
  for (unsigned i = 224; i < 256; ++i) table[i] = 2;
  return table;
}();

// Classes of a byte read as a signed number, by magnitude.
constexpr std::array<std::uint8_t, 256> signed_class = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    table[i] = i == 0    ? 0
               : i < 16  ? 1
               : i < 64  ? 2
               : i < 128 ? 3
               : i < 192 ? 4
               : i < 240 ? 5
               : i < 255 ? 6
                         : 7;
  }
  return table;
}();

// Each mode answers 0 to 63, matching the 64 contexts per literal block type in the map. For text
// ending in "ta" the utf8 mode combines 56 for the "a" with 3 for the "t" into 59.
unsigned literal_context(std::uint8_t mode, std::uint8_t last, std::uint8_t before) {
  switch (mode) {
    case lsb6:
      return last & 0x3fu;
    case msb6:
      return last >> 2;
    case utf8:
      return utf8_last_class[last] | utf8_before_class[before];
    // Modes are read as two bits, so what is left here is signed_mode: three bits of class for
    // each byte.
    default:
      return static_cast<unsigned>(signed_class[last] << 3 | signed_class[before]);
  }
}

// ---------------------------------------------------------------------------------------------
// Dictionary words and their transforms.

enum class Change : std::uint8_t {
  identity,
  omit_last,
  omit_first,
  uppercase_first,
  uppercase_all
};

// How a dictionary word is varied: the prefix, the word after `change`, then the suffix. `amount`
// counts only for the two omitting changes.
struct Transform {
  std::string_view prefix;
  Change change;
  std::uint8_t amount;  // bytes omitted
  std::string_view suffix;
};

constexpr Transform keep(std::string_view prefix, std::string_view suffix) {
  return {prefix, Change::identity, 0, suffix};
}
constexpr Transform upper_first(std::string_view prefix, std::string_view suffix) {
  return {prefix, Change::uppercase_first, 0, suffix};
}
constexpr Transform upper_all(std::string_view prefix, std::string_view suffix) {
  return {prefix, Change::uppercase_all, 0, suffix};
}
constexpr Transform omit_first(std::uint8_t amount) { return {"", Change::omit_first, amount, ""}; }
constexpr Transform omit_last(std::uint8_t amount, std::string_view suffix = "") {
  return {"", Change::omit_last, amount, suffix};
}

// The position in this table is the transform number that decode_compressed computes from a
// distance, so entries must keep their places.
constexpr std::array<Transform, 121> transforms = {{
    keep("", ""),               // 0
    keep("", " "),              // 1
    keep(" ", " "),             // 2
    omit_first(1),              // 3
    upper_first("", " "),       // 4
    keep("", " the "),          // 5
    keep(" ", ""),              // 6
    keep("s ", " "),            // 7
    keep("", " of "),           // 8
    upper_first("", ""),        // 9
    keep("", " and "),          // 10
    omit_first(2),              // 11
    omit_last(1),               // 12
    keep(", ", " "),            // 13
    keep("", ", "),             // 14
    upper_first(" ", " "),      // 15
    keep("", " in "),           // 16
    keep("", " to "),           // 17
    keep("e ", " "),            // 18
    keep("", "\""),             // 19
    keep("", "."),              // 20
    keep("", "\">"),            // 21
    keep("", "\n"),             // 22
    omit_last(3),               // 23
    keep("", "]"),              // 24
    keep("", " for "),          // 25
    omit_first(3),              // 26
    omit_last(2),               // 27
    keep("", " a "),            // 28
    keep("", " that "),         // 29
    upper_first(" ", ""),       // 30
    keep("", ". "),             // 31
    keep(".", ""),              // 32
    keep(" ", ", "),            // 33
    omit_first(4),              // 34
    keep("", " with "),         // 35
    keep("", "'"),              // 36
    keep("", " from "),         // 37
    keep("", " by "),           // 38
    omit_first(5),              // 39
    omit_first(6),              // 40
    keep(" the ", ""),          // 41
    omit_last(4),               // 42
    keep("", ". The "),         // 43
    upper_all("", ""),          // 44
    keep("", " on "),           // 45
    keep("", " as "),           // 46
    keep("", " is "),           // 47
    omit_last(7),               // 48
    omit_last(1, "ing "),       // 49
    keep("", "\n\t"),           // 50
    keep("", ":"),              // 51
    keep(" ", ". "),            // 52
    keep("", "ed "),            // 53
    omit_first(9),              // 54
    omit_first(7),              // 55
    omit_last(6),               // 56
    keep("", "("),              // 57
    upper_first("", ", "),      // 58
    omit_last(8),               // 59
    keep("", " at "),           // 60
    keep("", "ly "),            // 61
    keep(" the ", " of "),      // 62
    omit_last(5),               // 63
    omit_last(9),               // 64
    upper_first(" ", ", "),     // 65
    upper_first("", "\""),      // 66
    keep(".", "("),             // 67
    upper_all("", " "),         // 68
    upper_first("", "\">"),     // 69
    keep("", "=\""),            // 70
    keep(" ", "."),             // 71
    keep(".com/", ""),          // 72
    keep(" the ", " of the "),  // 73
    upper_first("", "'"),       // 74
    keep("", ". This "),        // 75
    keep("", ","),              // 76
    keep(".", " "),             // 77
    upper_first("", "("),       // 78
    upper_first("", "."),       // 79
    keep("", " not "),          // 80
    keep(" ", "=\""),           // 81
    keep("", "er "),            // 82
    upper_all(" ", " "),        // 83
    keep("", "al "),            // 84
    upper_all(" ", ""),         // 85
    keep("", "='"),             // 86
    upper_all("", "\""),        // 87
    upper_first("", ". "),      // 88
    keep(" ", "("),             // 89
    keep("", "ful "),           // 90
    upper_first(" ", ". "),     // 91
    keep("", "ive "),           // 92
    keep("", "less "),          // 93
    upper_all("", "'"),         // 94
    keep("", "est "),           // 95
    upper_first(" ", "."),      // 96
    upper_all("", "\">"),       // 97
    keep(" ", "='"),            // 98
    upper_first("", ","),       // 99
    keep("", "ize "),           // 100
    upper_all("", "."),         // 101
    keep("\xc2\xa0", ""),       // 102
    keep(" ", ","),             // 103
    upper_first("", "=\""),     // 104
    upper_all("", "=\""),       // 105
    keep("", "ous "),           // 106
    upper_all("", ", "),        // 107
    upper_first("", "='"),      // 108
    upper_first(" ", ","),      // 109
    upper_all(" ", "=\""),      // 110
    upper_all(" ", ", "),       // 111
    upper_all("", ","),         // 112
    upper_all("", "("),         // 113
    upper_all("", ". "),        // 114
    upper_all(" ", "."),        // 115
    upper_all("", "='"),        // 116
    upper_all(" ", ". "),       // 117
    upper_first(" ", "=\""),    // 118
    upper_all(" ", "='"),       // 119
    upper_first(" ", "='"),     // 120
}};

// Upper-cases the character at the start of `text` the way the format does (ASCII letters, and a
// fixed bit flip in two- and three-byte UTF-8 sequences); returns the bytes it stepped over.
std::size_t uppercase_one(std::span<char> text) {
  auto byte = static_cast<std::uint8_t>(text[0]);
  if (byte < 0xc0) {
    if (byte >= 'a' && byte <= 'z') text[0] = static_cast<char>(byte ^ 0x20);
    return 1;
  }
  if (byte < 0xe0) {
    // A sequence cut off by the end of the word stays as it is. The returned step may then point
    // past the end, which ends the loop in transformed_word.
    if (text.size() > 1) text[1] = static_cast<char>(text[1] ^ 0x20);
    return 2;
  }
  if (text.size() > 2) text[2] = static_cast<char>(text[2] ^ 0x05);
  return 3;
}

// The transformed dictionary word; its length is at most 24 + 2 * 7.
std::string transformed_word(std::size_t length, std::size_t index, const Transform& transform) {
  // Words of one length lie back to back, so a word is found by its length's start plus index
  // times length.
  std::size_t offset = brotli_dictionary::word_offsets[length] + index * length;
  const auto* word = brotli_dictionary::data + offset;
  std::size_t skip = transform.change == Change::omit_first ? transform.amount : 0;
  std::size_t cut = transform.change == Change::omit_last ? transform.amount : 0;
  // A transform may omit more than the word has: 9 bytes of a 4-byte word leave nothing, and the
  // plain subtraction would wrap.
  std::size_t kept = skip + cut >= length ? 0 : length - skip - cut;

  std::string result(transform.prefix);
  std::size_t start = result.size();
  result.append(reinterpret_cast<const char*>(word + std::min(skip, length)), kept);
  // The span points into `result`, so it is made after the word is appended and must not be used
  // once the suffix is, as that may move the buffer.
  std::span<char> body(result.data() + start, kept);
  if (transform.change == Change::uppercase_first && kept > 0) {
    uppercase_one(body);
  } else if (transform.change == Change::uppercase_all) {
    for (std::size_t i = 0; i < kept;) i += uppercase_one(body.subspan(i));
  }
  result.append(transform.suffix);
  return result;
}

// ---------------------------------------------------------------------------------------------
// The stream.

constexpr unsigned literal_alphabet = 256;
constexpr unsigned command_alphabet = 704;
constexpr unsigned literal_contexts = 64;
constexpr unsigned distance_contexts = 4;

struct Decoder {
  BitReader reader;
  std::string out;
  std::size_t max_output = 0;
  std::size_t window = 0;                                 // the longest distance back
  // Read backwards from the end, the starting values give 4 as the last distance, then 11, 15 and
  // 16. The ring is not reset between meta-blocks.
  std::array<std::uint32_t, 4> distances{16, 15, 11, 4};  // the last distance at index (next-1)%4
  unsigned next_distance = 0;
};

std::uint32_t last_distance(const Decoder& d, unsigned back) {
  // Adding 3 is a step back by one modulo 4 that keeps the unsigned value from going below zero:
  // with next_distance 0, `back` 0 reads index 3 and `back` 1 index 2.
  return d.distances[(d.next_distance + 3 - back) % 4];
}

void remember_distance(Decoder& d, std::uint32_t distance) {
  d.distances[d.next_distance] = distance;
  d.next_distance = (d.next_distance + 1) % 4;
}

void read_window(Decoder& d) {
  BitReader& r = d.reader;
  unsigned window_bits = 16;
  // A single 0 bit means 16 window bits. After a 1, three non-zero bits give 18 to 24; if they are
  // zero, three more give 17 for 0 and 10 to 15 for 2 to 7.
  if (read_bit(r)) {
    unsigned n = read_bits(r, 3);
    if (n != 0) {
      window_bits = 17 + n;
    } else {
      n = read_bits(r, 3);
      if (n == 1) fail(BrotliError::bad_window);  // the large-window extension, not supported
      window_bits = n == 0 ? 17 : 8 + n;
    }
  }
  // With 16 window bits the longest distance is 65536 - 16 = 65520.
  d.window = (std::size_t{1} << window_bits) - 16;
}

// A distance from its code; 0 when the code names a distance of zero or less.
std::int64_t distance_from_code(const Decoder& d, unsigned code, unsigned postfix_bits,
                                unsigned direct_codes, std::uint32_t extra) {
  // Codes 0 to 3 repeat one of the last four distances; 4 to 9 are the last one changed by up to
  // 3, and 10 to 15 the second last. A change downwards can reach zero or less, hence the signed
  // result: code 4 after distance 1 gives 0.
  if (code < 16) {
    constexpr std::array<std::uint8_t, 16> back = {0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    constexpr std::array<std::int8_t, 16> delta = {0,  0, 0,  0, -1, 1, -2, 2,
                                                   -3, 3, -1, 1, -2, 2, -3, 3};
    return std::int64_t{last_distance(d, back[code])} + delta[code];
  }
  // Direct codes name small distances without extra bits: code 16 is distance 1, code 17 is 2, and
  // so on.
  if (code < 16 + direct_codes) return code - 15;
  unsigned n = code - direct_codes - 16;
  unsigned postfix_mask = (1u << postfix_bits) - 1;
  unsigned extra_bits = 1 + (n >> (postfix_bits + 1));
  // With no postfix bits and no direct codes, code 16 has one extra bit and covers distances 1 and
  // 2, code 17 covers 3 and 4, and code 18, with two extra bits, 5 to 8. Postfix bits become the
  // lowest bits of the distance, so neighbouring codes interleave.
  std::int64_t offset = ((std::int64_t{2} + ((n >> postfix_bits) & 1)) << extra_bits) - 4;
  return ((offset + extra) << postfix_bits) + (n & postfix_mask) + direct_codes + 1;
}

unsigned distance_extra_bits(unsigned code, unsigned postfix_bits, unsigned direct_codes) {
  if (code < 16 + direct_codes) return 0;
  // Must agree with extra_bits in distance_from_code. Within the alphabet read here the result is
  // at most 24, the most that peek_bits delivers.
  return 1 + ((code - direct_codes - 16) >> (postfix_bits + 1));
}

// Counts `n` more bytes against the `left` of the meta-block.
void take(std::size_t& left, std::size_t n) {
  if (n > left) fail(BrotliError::length_overflow);
  left -= n;
}

void decode_compressed(Decoder& d, std::size_t length) {
  BitReader& r = d.reader;
  // The header's order is fixed: the three block switches, the distance parameters, the literal
  // modes, the two context maps, then the codes of literals, commands and distances. Sizes read
  // early are needed to read what comes later.
  BlockSwitch literal_blocks = read_block_switch(r);
  BlockSwitch command_blocks = read_block_switch(r);
  BlockSwitch distance_blocks = read_block_switch(r);

  unsigned postfix_bits = read_bits(r, 2);
  unsigned direct_codes = read_bits(r, 4) << postfix_bits;
  // 16 codes for recent distances, the direct ones, and 48 for each postfix value; at most 16 +
  // 120 + 384 = 520 symbols.
  unsigned distance_alphabet = 16 + direct_codes + (48u << postfix_bits);

  std::vector<std::uint8_t> modes(literal_blocks.types);
  for (std::uint8_t& mode : modes) mode = static_cast<std::uint8_t>(read_bits(r, 2));

  unsigned literal_trees = read_count_256(r);
  std::vector<std::uint8_t> literal_map =
      read_context_map(r, std::size_t{literal_contexts} * literal_blocks.types, literal_trees);
  unsigned distance_trees = read_count_256(r);
  std::vector<std::uint8_t> distance_map =
      read_context_map(r, std::size_t{distance_contexts} * distance_blocks.types, distance_trees);

  std::vector<PrefixCode> literal_codes, command_codes, distance_codes;
  for (unsigned i = 0; i < literal_trees; ++i) {
    literal_codes.push_back(read_prefix_code(r, literal_alphabet));
  }
  // Commands have no context map: their block type picks the code directly.
  for (unsigned i = 0; i < command_blocks.types; ++i) {
    command_codes.push_back(read_prefix_code(r, command_alphabet));
  }
  for (unsigned i = 0; i < distance_trees; ++i) {
    distance_codes.push_back(read_prefix_code(r, distance_alphabet));
  }

  std::size_t left = length;
  while (left > 0) {
    enter_block_item(r, command_blocks);
    unsigned command = read_symbol(r, command_codes[command_blocks.type]);
    // Commands come in cells of 64: the cell gives the ranges' high bits, the rest the low bits.
    constexpr std::array<std::uint8_t, 11> insert_high = {0, 0, 0, 0, 8, 8, 0, 16, 8, 16, 16};
    constexpr std::array<std::uint8_t, 11> copy_high = {0, 8, 0, 8, 0, 8, 16, 0, 16, 8, 16};
    unsigned cell = command >> 6;
    // Command 325 lies in cell 5 with rest 5: the insert code is 8 + 0 = 8 and the copy code 8 + 5
    // = 13, so 10 to 13 literals are followed by a copy of 30 to 37 bytes.
    unsigned insert_code = insert_high[cell] + ((command >> 3) & 7);
    unsigned copy_code = copy_high[cell] + (command & 7);
    // The insert length's extra bits precede those of the copy length in the stream, so these two
    // reads must not change places.
    std::uint32_t insert_length = read_in_range(r, insert_length_ranges[insert_code]);
    std::uint32_t copy_length = read_in_range(r, copy_length_ranges[copy_code]);

    // Counted before anything is written, so that the output cannot grow past the announced
    // length.
    take(left, insert_length);
    for (std::uint32_t i = 0; i < insert_length; ++i) {
      enter_block_item(r, literal_blocks);
      std::size_t size = d.out.size();
      // The two bytes may come from an earlier meta-block; before the start of the output they
      // count as zero.
      auto last = static_cast<std::uint8_t>(size > 0 ? d.out[size - 1] : 0);
      auto before = static_cast<std::uint8_t>(size > 1 ? d.out[size - 2] : 0);
      unsigned context = literal_context(modes[literal_blocks.type], last, before);
      unsigned tree = literal_map[literal_blocks.type * literal_contexts + context];
      d.out.push_back(static_cast<char>(read_symbol(r, literal_codes[tree])));
    }
    // The copy length is then ignored and no distance is read.
    if (left == 0) break;  // the last command of a meta-block may end after its literals

    std::int64_t distance;
    bool new_distance = false;
    // Commands below 128 repeat the last distance without a code in the stream, and so take no
    // item from the distance blocks either.
    if (cell < 2) {
      distance = last_distance(d, 0);
    } else {
      enter_block_item(r, distance_blocks);
      // Copy lengths 2, 3 and 4 have contexts 0, 1 and 2, and longer ones share 3. No copy is
      // shorter than 2.
      unsigned context = copy_length > 4 ? 3 : copy_length - 2;
      unsigned tree = distance_map[distance_blocks.type * distance_contexts + context];
      unsigned code = read_symbol(r, distance_codes[tree]);
      std::uint32_t extra = read_bits(r, distance_extra_bits(code, postfix_bits, direct_codes));
      distance = distance_from_code(d, code, postfix_bits, direct_codes, extra);
      if (distance <= 0) fail(BrotliError::bad_distance);
      // Code 0 repeats the last distance, which must not enter the ring a second time.
      new_distance = code != 0;
    }

    // Early in the stream the output is shorter than the window, so dictionary distances begin
    // right after what has been written.
    std::size_t reach = std::min(d.window, d.out.size());
    if (static_cast<std::uint64_t>(distance) > reach) {
      // Beyond the window: a word of the static dictionary.
      if (copy_length < brotli_dictionary::min_word_length ||
          copy_length > brotli_dictionary::max_word_length) {
        fail(BrotliError::bad_dictionary_reference);
      }
      // With a reach of 100, distance 101 is word number 0. The low bits of the number pick the
      // word among those of this length, the bits above them the transform.
      std::uint64_t word_id = static_cast<std::uint64_t>(distance) - reach - 1;
      unsigned index_bits = brotli_dictionary::word_count_bits[copy_length];
      std::uint64_t transform_id = word_id >> index_bits;
      if (transform_id >= transforms.size()) fail(BrotliError::bad_dictionary_reference);
      std::size_t index = word_id & ((std::uint64_t{1} << index_bits) - 1);
      std::string word = transformed_word(copy_length, index, transforms[transform_id]);
      // The transformed word counts, not copy_length, since prefixes, suffixes and omissions
      // change its size. A dictionary reference leaves the last distances untouched.
      take(left, word.size());
      d.out += word;
    } else {
      if (new_distance) remember_distance(d, static_cast<std::uint32_t>(distance));
      take(left, copy_length);
      std::size_t start = d.out.size();
      auto back = static_cast<std::size_t>(distance);
      d.out.resize(start + copy_length);
      // Taken after the resize, which may move the buffer.
      char* data = d.out.data();
      // The copy must run byte by byte from the front, because source and target may overlap:
      // after "ab", a copy of 5 from distance 2 yields "ababa" by reading bytes it has just
      // written.
      for (std::size_t i = start; i < start + copy_length; ++i) data[i] = data[i - back];
    }
  }
}

// Reads one meta-block; returns whether it was the last.
bool decode_meta_block(Decoder& d) {
  BitReader& r = d.reader;
  bool last = read_bit(r);
  if (last && read_bit(r)) return true;  // an empty last meta-block

  // The values 0 to 2 stand for a length written in 4 to 6 nibbles, and 3 marks metadata.
  unsigned nibbles = read_bits(r, 2);
  if (nibbles == 3) {
    // Metadata: skipped.
    if (read_bit(r)) fail(BrotliError::bad_length);
    unsigned size_bytes = read_bits(r, 2);
    std::size_t skip = 0;
    for (unsigned i = 0; i < size_bytes; ++i) {
      std::uint32_t byte = read_bits(r, 8);
      // A zero highest byte is refused, because the size would have fitted in fewer bytes.
      if (i + 1 == size_bytes && size_bytes > 1 && byte == 0) fail(BrotliError::bad_length);
      skip |= std::size_t{byte} << (8 * i);
    }
    // The size is stored less one; with no size bytes there is nothing to skip.
    if (size_bytes > 0) ++skip;
    align_to_byte(r);
    read_bytes(r, skip, nullptr);
    return last;
  }

  nibbles += 4;
  std::size_t length = 0;
  for (unsigned i = 0; i < nibbles; ++i) {
    std::uint32_t nibble = read_bits(r, 4);
    // As for metadata, a zero highest nibble is refused, save in the shortest form of four
    // nibbles, where small lengths need it.
    if (i + 1 == nibbles && nibbles > 4 && nibble == 0) fail(BrotliError::bad_length);
    length |= std::size_t{nibble} << (4 * i);
  }
  // Stored less one with the lowest nibble first: nibbles 15, 0, 0, 0 mean 16 bytes. Six nibbles
  // reach 16777216.
  ++length;
  // Checked before any of the meta-block is decoded. The output stays within max_output
  // throughout, as each meta-block adds no more than its length, so the subtraction cannot wrap.
  if (length > d.max_output - d.out.size()) fail(BrotliError::output_too_large);

  // The bit for raw bytes exists only when the meta-block is not the last; reading it for a last
  // one would shift what follows by a bit.
  if (!last && read_bit(r)) {
    align_to_byte(r);
    read_bytes(r, length, &d.out);
    return false;
  }
  decode_compressed(d, length);
  return last;
}

}  // namespace

std::expected<std::string, BrotliError> brotli_decode(std::span<const std::uint8_t> stream,
                                                      std::size_t max_output) {
  Decoder d;
  d.reader.input = stream;
  d.max_output = max_output;
  try {
    read_window(d);
    while (!decode_meta_block(d)) {
    }
    // The rest of the final byte must be zero bits, and only then can whole bytes left over be
    // told as trailing data.
    align_to_byte(d.reader);
    if (!at_end(d.reader)) return std::unexpected(BrotliError::trailing_data);
  } catch (const Failure& failure) {
    // What was decoded before the fault is dropped with the Decoder, so a caller gets the whole
    // output or none. Exceptions of other types pass through.
    return std::unexpected(failure.error);
  }
  return std::move(d.out);
}

}  // namespace shell
