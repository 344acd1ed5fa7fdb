// Decoding the built-in pages (as the build compresses them: a 22-bit window) with our decoder
// and with libbrotli's, and a 300 KB mixed text for throughput.
#include <benchmark/benchmark.h>

#include <string>

#include "brotli_decode.h"
#include "reference.h"
#include "test_data.h"

namespace {

using namespace brotli_test;

// The static array is built on the first call and shared by both decoders, so they time identical
// data. `which` must be 0 to 2, and its order has to match `input_names`, which labels the results
// by the same number.
const std::string& bench_input(int which) {
  static const std::string inputs[] = {page("index.html"), page("manifest.json"),
                                       mixed_text(300'000, 2)};
  return inputs[which];
}

const char* input_names[] = {"index.html", "manifest.json", "mixed_300k"};

void decode_ours(benchmark::State& state) {
  const std::string& data = bench_input(static_cast<int>(state.range(0)));
  // Encoded before the loop, so only decoding is timed. Both benchmarks use the same encoder
  // settings and so decode the same stream.
  Bytes stream = encode(data, 11, 22);
  for (auto _ : state) {
    // The exact decoded size is passed as the output limit; a result of another size is reported
    // as an error.
    auto decoded = shell::brotli_decode(stream, data.size());
    if (!decoded || decoded->size() != data.size()) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetLabel(input_names[state.range(0)]);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

void decode_libbrotli(benchmark::State& state) {
  const std::string& data = bench_input(static_cast<int>(state.range(0)));
  Bytes stream = encode(data, 11, 22);
  for (auto _ : state) {
    // Like ours: a fresh buffer for every decoding.
    std::string decoded(data.size(), '\0');
    // `size` carries the buffer's capacity in and the decoded length out, so it is set again for
    // every decoding.
    std::size_t size = decoded.size();
    if (BrotliDecoderDecompress(stream.size(), stream.data(), &size,
                                reinterpret_cast<std::uint8_t*>(decoded.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != data.size()) {
      state.SkipWithError("decoding failed");
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.SetLabel(input_names[state.range(0)]);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

// Registers the inputs 0, 1 and 2; a new entry in `bench_input` needs a name and a wider range in
// both registrations.
BENCHMARK(decode_ours)->DenseRange(0, 2);
BENCHMARK(decode_libbrotli)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
