#pragma once
// Semantic versions (major.minor.patch, an optional "-pre.release" and "+build"), and
// their precedence: build metadata does not count, a pre-release comes before its
// release. Pure; any thread.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tavrin::update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release; // identifiers between "-" and "+"
};

// Strict: no "v" prefix, no leading zeros, no white space.
Result<Version> parse_version(std::string_view text);

std::strong_ordering compare_versions(const Version& a, const Version& b);

} // namespace tavrin::update
