// Streams from libbrotli's encoder decode to exactly what went in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brotli_decode.h"
#include "reference.h"
#include "test_data.h"

namespace {

using namespace brotli_test;

// Encodes named inputs with libbrotli across qualities, window sizes and modes, then requires
// shell::brotli_decode to give back the same bytes. A case holds only the input's name; the data
// itself is made when the test body asks for it. A second suite decodes streams built from flushed
// pieces and metadata blocks, and checks those against libbrotli's own decoder too.
struct RoundTrip {
  std::string input;
  int quality;
  int window_bits;
  BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
};

std::string case_name(const testing::TestParamInfo<RoundTrip>& info) {
  // Indexed by the encoder mode, whose values run generic 0, text 1, font 2. The mode must be part
  // of the name: prose at quality 5 and window 22 occurs once per mode, and gtest refuses
  // duplicate names.
  const char* modes[] = {"generic", "text", "font"};
  return info.param.input + "_q" + std::to_string(info.param.quality) + "_w" +
         std::to_string(info.param.window_bits) + "_" + modes[info.param.mode];
}

std::vector<RoundTrip> round_trips() {
  std::vector<RoundTrip> cases;
  for (const char* input : {"index_html", "manifest_json", "empty", "one_byte", "random",
                            "repetitive", "prose", "multilingual", "mixed", "large"}) {
    for (int quality : {0, 1, 5, 9, 11}) {
      // Quality 11 spends tens of seconds on several megabytes; the other inputs cover it.
      if (std::string(input) == "large" && quality == 11) continue;
      // The mode is left at generic. Ten inputs by five qualities, less the one skipped pair, by
      // four windows gives 196 cases; the loops below add 24.
      for (int window_bits : {10, 16, 22, 24}) cases.push_back({input, quality, window_bits});
    }
  }
  // The encoder's text and font modes choose other literal context modes.
  for (const char* input : {"prose", "multilingual", "mixed", "random"}) {
    for (int quality : {5, 9, 11}) {
      cases.push_back({input, quality, 22, BROTLI_MODE_TEXT});
      cases.push_back({input, quality, 22, BROTLI_MODE_FONT});
    }
  }
  return cases;
}

class BrotliRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(BrotliRoundTrip, DecodesWhatLibbrotliEncoded) {
  const RoundTrip& c = GetParam();
  const std::string& data = input(c.input);
  Bytes stream = encode(data, c.quality, c.window_bits, c.mode);
  ASSERT_FALSE(stream.empty());

  // The limit is exactly the expected size, so this also shows that output which just fits is
  // accepted.
  auto decoded = shell::brotli_decode(stream, data.size());
  ASSERT_TRUE(decoded.has_value()) << shell::describe(decoded.error());
  EXPECT_TRUE(*decoded == data) << "decoded " << decoded->size() << " of " << data.size();

  // One byte less must be refused as too large. Empty data is left out because size() - 1 would
  // wrap round to the largest size_t.
  if (!data.empty()) {
    auto limited = shell::brotli_decode(stream, data.size() - 1);
    ASSERT_FALSE(limited.has_value());
    EXPECT_EQ(limited.error(), shell::BrotliError::output_too_large);
  }
}

INSTANTIATE_TEST_SUITE_P(Libbrotli, BrotliRoundTrip, testing::ValuesIn(round_trips()), case_name);

// Flushed pieces end in byte-aligning empty meta-blocks, and metadata blocks are skipped. (No
// metadata of one byte: libbrotli 1.0.9's encoder writes its length wrongly.)
struct PieceCase {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<std::string> metadata;
  int quality;
};

class BrotliPieces : public testing::TestWithParam<PieceCase> {};

TEST_P(BrotliPieces, DecodesTheConcatenation) {
  const PieceCase& c = GetParam();
  Bytes stream = encode_in_pieces(c.pieces, c.metadata, c.quality, 18);
  ASSERT_FALSE(stream.empty());
  std::string whole;
  for (const std::string& piece : c.pieces) whole += piece;

  auto decoded = shell::brotli_decode(stream, whole.size());
  ASSERT_TRUE(decoded.has_value()) << shell::describe(decoded.error());
  EXPECT_TRUE(*decoded == whole);
  // Confirms the stream itself: if this fails too, suspect the encoding helper before the decoder.
  // A refused stream gives nullopt, which never equals a string.
  EXPECT_EQ(reference_decode(stream), whole);
}

// The metadata sizes 0, 2, 300 and 70000 need 0, 1, 2 and 3 length bytes, as the format stores the
// length less one.
INSTANTIATE_TEST_SUITE_P(
    Libbrotli, BrotliPieces,
    testing::Values(
        PieceCase{"flushed_prose",
                  {std::string(english_prose.substr(0, 100)), std::string(english_prose), "x"},
                  {},
                  5},
        PieceCase{"flushed_random", {random_bytes(5000, 4), random_bytes(3, 5), ""}, {}, 1},
        PieceCase{"metadata_of_every_length_width",
                  {"one", std::string(multilingual_text), "three", std::string(english_prose)},
                  {"", "mm", std::string(300, 'M'), random_bytes(70000, 6)},
                  9},
        PieceCase{"metadata_only", {""}, {random_bytes(20, 7)}, 0}),
    [](const testing::TestParamInfo<PieceCase>& piece) { return std::string(piece.param.name); });

}  // namespace
