// The guard channel as the UI process reads it, from a web process that may be compromised: any
// byte stream, read frame by frame as the server does. Never a crash; every frame taken reads
// back to exactly its bytes; nothing is taken past the input; a malformed frame ends the read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "guard_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  while (!stream.empty()) {
    const shell::guard::Decoded decoded = shell::guard::decode(stream);
    if (decoded.status != shell::guard::DecodeStatus::message) break;
    if (decoded.consumed == 0 || decoded.consumed > stream.size()) std::abort();
    if (shell::guard::encode(decoded.message) != stream.substr(0, decoded.consumed)) std::abort();
    if (const auto* question = std::get_if<shell::guard::Question>(&decoded.message)) {
      if (question->uri.size() > shell::guard::max_uri_size) std::abort();
    }
    if (const auto* hello = std::get_if<shell::guard::Hello>(&decoded.message)) {
      if (hello->token.size() > shell::guard::token_size) std::abort();
    }
    stream.remove_prefix(decoded.consumed);
  }
  return 0;
}
