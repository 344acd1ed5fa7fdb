// Our Brotli decoder against libbrotli's on the same bytes: both accept or both refuse, and what
// they accept decodes to the same bytes. Trailing bytes after the stream count as a refusal for
// both.
#include <brotli/decode.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "brotli_decode.h"

namespace {

constexpr std::size_t output_limit = std::size_t{1} << 22;

struct Reference {
  bool accepted = false;
  bool over_limit = false;  // produced more than output_limit before the verdict
  std::string output;
};

Reference reference_decode(std::span<const std::uint8_t> stream) {
  Reference ref;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) std::abort();
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::uint8_t buffer[1 << 16];
  for (;;) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state, &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
    ref.output.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (ref.output.size() > output_limit) {
      ref.over_limit = true;
      break;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    ref.accepted = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
    break;
  }
  BrotliDecoderDestroyInstance(state);
  return ref;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> stream(data, size);
  auto ours = shell::brotli_decode(stream, output_limit);
  Reference ref = reference_decode(stream);
  if (ref.over_limit) {
    // libbrotli went past the limit: ours must have refused, for that reason or an earlier fault.
    if (ours.has_value()) std::abort();
    return 0;
  }
  if (ours.has_value() != ref.accepted) std::abort();
  if (ours.has_value() && *ours != ref.output) std::abort();
  return 0;
}
