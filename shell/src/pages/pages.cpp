#include "shell/pages.h"

#include "decode.h"

namespace shell {

std::optional<std::string> BuiltinPages::get(std::string_view key) const {
  for (const BuiltinPage& page : entries_) {
    if (page.key == key) return pages_detail::decode_exact(page.compressed, page.size);
  }
  return std::nullopt;
}

}  // namespace shell
