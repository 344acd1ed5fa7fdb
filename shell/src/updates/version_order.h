// Which of two semantic versions is the newer, by SemVer 2.0.0's precedence rules.
#pragma once

#include <compare>

#include "shell/semver.h"

namespace shell::updates {

// Major, minor and patch numerically; a pre-release sorts before its release; pre-release
// identifiers dot by dot (numeric ones numerically and before alphanumeric ones, those in ASCII
// order; more identifiers win when all before are equal). Build metadata does not count.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace shell::updates
