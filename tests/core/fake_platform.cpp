// The system's own primitives for the core's tests: the fake that `system_fake` names.
#include "fake_platform.h"

namespace shell::core::testing {

FakePlatform*& system_fake() {
  static FakePlatform* fake = nullptr;
  return fake;
}

}  // namespace shell::core::testing

namespace shell::core::system {

std::optional<std::string> program_for_scheme(std::string_view scheme) {
  const auto* fake = testing::system_fake();
  if (fake == nullptr) return std::nullopt;
  const auto found = fake->programs.find(scheme);
  if (found == fake->programs.end()) return std::nullopt;
  return found->second;
}

void launch(const std::string& address, SchemeClass) {
  if (auto* fake = testing::system_fake()) fake->calls.push_back("launch " + address);
}

std::size_t web_handover_limit() { return max_handover_length; }

}  // namespace shell::core::system
