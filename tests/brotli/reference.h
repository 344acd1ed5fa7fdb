// libbrotli as the reference: its encoder makes streams, its decoder judges the others.
#pragma once

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brotli_test {

using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One stream made in a single call to libbrotli's encoder.
inline Bytes encode(std::string_view data, int quality, int window_bits,
                    BrotliEncoderMode mode = BROTLI_MODE_GENERIC) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = 64;
  Bytes out(size);
  if (!BrotliEncoderCompress(quality, window_bits, mode, data.size(), as_bytes(data).data(), &size,
                             out.data())) {
    return {};
  }
  out.resize(size);
  return out;
}

// A stream made piece by piece: each piece of `pieces` is followed by a flush, and each piece of
// `metadata` is emitted as a metadata block before the data piece of the same index.
inline Bytes encode_in_pieces(std::span<const std::string> pieces,
                              std::span<const std::string> metadata, int quality, int window_bits) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(quality));
  BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(window_bits));
  Bytes out;
  auto run = [&](std::string_view input, BrotliEncoderOperation op) {
    std::size_t available_in = input.size();
    const std::uint8_t* next_in = as_bytes(input).data();
    for (;;) {
      std::uint8_t buffer[4096];
      std::size_t available_out = sizeof buffer;
      std::uint8_t* next_out = buffer;
      if (!BrotliEncoderCompressStream(state, op, &available_in, &next_in, &available_out,
                                       &next_out, nullptr)) {
        return false;
      }
      out.insert(out.end(), buffer, next_out);
      bool done =
          op == BROTLI_OPERATION_FINISH ? BrotliEncoderIsFinished(state) : available_in == 0;
      if (done && !BrotliEncoderHasMoreOutput(state)) return true;
    }
  };
  bool ok = true;
  for (std::size_t i = 0; ok && i < pieces.size(); ++i) {
    if (i < metadata.size()) ok = run(metadata[i], BROTLI_OPERATION_EMIT_METADATA);
    if (ok) ok = run(pieces[i], BROTLI_OPERATION_FLUSH);
  }
  if (ok) ok = run({}, BROTLI_OPERATION_FINISH);
  BrotliEncoderDestroyInstance(state);
  return ok ? out : Bytes{};
}

// What libbrotli's decoder makes of the bytes: the output, or nothing when it refuses them or
// finds bytes after the end of the stream.
inline std::optional<std::string> reference_decode(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::string output;
  BrotliDecoderResult result;
  do {
    std::uint8_t buffer[1 << 16];
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    output.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return output;
}

}  // namespace brotli_test
