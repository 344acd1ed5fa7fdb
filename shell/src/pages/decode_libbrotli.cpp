#include <brotli/decode.h>

#include <cstddef>
#include <cstdlib>

#include "decode.h"

namespace shell::pages_detail {
namespace {

// libbrotli's working memory (state, tables, ring buffer: about 45 KB for the built-in pages)
// comes from a buffer on the caller's stack, so that a lookup allocates only its output; larger
// needs fall back to the heap.
struct Arena {
  alignas(std::max_align_t) std::byte bytes[64 * 1024];
  std::size_t used = 0;
};

void* arena_alloc(void* opaque, std::size_t size) {
  auto* arena = static_cast<Arena*>(opaque);
  constexpr std::size_t align = alignof(std::max_align_t);
  const std::size_t rounded = (size + align - 1) / align * align;
  if (rounded >= size && rounded <= sizeof arena->bytes - arena->used) {
    void* out = arena->bytes + arena->used;
    arena->used += rounded;
    return out;
  }
  return std::malloc(size);
}

void arena_free(void* opaque, void* address) {
  auto* arena = static_cast<Arena*>(opaque);
  auto* byte = static_cast<std::byte*>(address);
  if (byte >= arena->bytes && byte < arena->bytes + sizeof arena->bytes) return;
  std::free(address);
}

}  // namespace

std::optional<std::string> decode_exact(std::span<const std::uint8_t> stream, std::size_t size) {
  Arena arena;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(arena_alloc, arena_free, &arena);
  if (state == nullptr) return std::nullopt;

  std::string out(size, '\0');
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t available_out = size;
  std::uint8_t* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  BrotliDecoderResult result = BrotliDecoderDecompressStream(state, &available_in, &next_in,
                                                             &available_out, &next_out, nullptr);
  if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // One byte of room beyond the expected size tells a stream that is too long from one whose
    // end merely had not been read yet.
    std::uint8_t spare = 0;
    std::size_t spare_room = 1;
    std::uint8_t* spare_out = &spare;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &spare_room, &spare_out,
                                           nullptr);
    if (spare_room == 0) result = BROTLI_DECODER_RESULT_ERROR;
  }
  const bool finished =
      result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0 && available_out == 0;
  BrotliDecoderDestroyInstance(state);
  if (!finished) return std::nullopt;
  return out;
}

}  // namespace shell::pages_detail
