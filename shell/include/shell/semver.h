// Semantic versions (SemVer 2.0.0): the package version of the application.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace shell {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;     // without the "-"; empty when there is none
  std::string build_metadata;  // without the "+"; empty when there is none

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Parses the full SemVer 2.0.0 grammar: numeric identifiers without leading zeros, dot-separated
// pre-release identifiers of [0-9A-Za-z-] after "-", build metadata after "+". The error names
// what is wrong with `text`.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

}  // namespace shell
