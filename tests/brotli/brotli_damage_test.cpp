// Damaged streams: cut short, bits flipped, bytes appended. Our decoder fails cleanly, or, where
// the damage still leaves a valid stream, decodes it exactly as libbrotli does.
#include <gtest/gtest.h>

#include <string>

#include "brotli_decode.h"
#include "reference.h"
#include "test_data.h"

namespace {

using namespace brotli_test;

// Each parameter row names an input, a quality and a window size, which the fixture encodes afresh
// for every test. The three tests then damage copies of that stream and pass them to
// shell::brotli_decode under this 64 MiB output cap. Cut and extended streams must fail with one
// fixed error, while a flipped bit may leave a valid stream, so there reference_decode decides.
constexpr std::size_t generous_limit = std::size_t{1} << 26;

struct Encoding {
  const char* input;
  int quality;
  int window_bits;
};

// GoogleTest accepts only letters, digits and underscores here and needs unique names, for example
// index_html_q11_w22.
std::string encoding_name(const testing::TestParamInfo<Encoding>& info) {
  return std::string(info.param.input) + "_q" + std::to_string(info.param.quality) + "_w" +
         std::to_string(info.param.window_bits);
}

// Small encodings that between them hold every kind of meta-block and prefix code.
const Encoding small_encodings[] =
    {
        {"index_html", 11, 22},   {"manifest_json", 5, 22}, {"prose", 9, 16},
        {"multilingual", 11, 10}, {"one_byte", 0, 24},      {"empty", 5, 22},
        {"random", 5, 16},  // uncompressed meta-blocks
};

class BrotliDamage : public testing::TestWithParam<Encoding> {
 protected:
  Bytes stream() const {
    const Encoding& e = GetParam();
    std::string data = input(e.input);
    // The bit-flip test decodes the whole stream twice per bit, so its cost grows with the square
    // of the size; random data hardly shrinks when encoded.
    if (std::string(e.input) == "random") data.resize(300);
    return encode(data, e.quality, e.window_bits);
  }
};

TEST_P(BrotliDamage, EveryPrefixIsTruncated) {
  Bytes whole = stream();
  ASSERT_FALSE(whole.empty());
  // Starts with zero bytes, which must also count as truncated, and stops one short of the whole,
  // valid stream.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    auto decoded = shell::brotli_decode(std::span(whole).first(size), generous_limit);
    ASSERT_FALSE(decoded.has_value()) << "prefix of " << size << " bytes";
    EXPECT_EQ(decoded.error(), shell::BrotliError::truncated) << "prefix of " << size << " bytes";
  }
}

TEST_P(BrotliDamage, EveryBitFlipAgreesWithLibbrotli) {
  Bytes whole = stream();
  ASSERT_FALSE(whole.empty());
  for (std::size_t bit = 0; bit < whole.size() * 8; ++bit) {
    Bytes flipped = whole;
    // Bits count from the lowest of each byte, the order brotli reads them: bit 10 is mask 4 in
    // byte 1.
    flipped[bit / 8] = static_cast<std::uint8_t>(flipped[bit / 8] ^ (1u << (bit % 8)));
    auto ours = shell::brotli_decode(flipped, generous_limit);
    auto reference = reference_decode(flipped);
    // Only acceptance is compared, not the kind of error; stopping here on a mismatch also keeps
    // *reference below from being read when empty.
    ASSERT_EQ(ours.has_value(), reference.has_value())
        << "bit " << bit << ": ours "
        << (ours ? std::string("accepts") : std::string(shell::describe(ours.error())));
    if (ours) {
      ASSERT_TRUE(*ours == *reference) << "bit " << bit;
    }
  }
}

TEST_P(BrotliDamage, AnythingAfterTheLastMetaBlockIsRefused) {
  Bytes whole = stream();
  ASSERT_FALSE(whole.empty());
  // The last tail is a complete second stream, so concatenated streams must be refused too.
  const Bytes tails[] = {{0x00}, {0xff}, {0x00, 0x00, 0x00, 0x00}, whole};
  for (const Bytes& tail : tails) {
    Bytes longer = whole;
    longer.insert(longer.end(), tail.begin(), tail.end());
    auto decoded = shell::brotli_decode(longer, generous_limit);
    ASSERT_FALSE(decoded.has_value()) << tail.size() << " more bytes";
    EXPECT_EQ(decoded.error(), shell::BrotliError::trailing_data);
    EXPECT_FALSE(reference_decode(longer).has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Libbrotli, BrotliDamage, testing::ValuesIn(small_encodings),
                         encoding_name);

}  // namespace
