// The remembered-answers file on arbitrary content (a profile copied from elsewhere, a disk that
// cut a write short): never a crash, at most the answers kept, each with a serialized origin, and
// what is written back reads back to the same answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/web_permission_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto answers = shell::parse_web_permission_answers(text);
  if (answers.size() > shell::max_web_permission_answers) std::abort();
  const std::string written = shell::format_web_permission_answers(answers);
  const auto again = shell::parse_web_permission_answers(written);
  if (again.size() != answers.size()) std::abort();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (again[i].origin != answers[i].origin || again[i].kind != answers[i].kind ||
        again[i].allowed != answers[i].allowed) {
      std::abort();
    }
  }
  if (shell::format_web_permission_answers(again) != written) std::abort();
  return 0;
}
