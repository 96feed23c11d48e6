#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivara::update {

// A semantic version (major.minor.patch[-pre.release][+build.metadata]).
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers after "-"
  std::vector<std::string> build;  // dot-separated identifiers after "+"

  // The canonical text, never with a leading "v".
  std::string toString() const;
};

// Parses `text` after removing any leading "v" characters ("v2024.3.0" and
// "vv1.0.0" are accepted, as release tags often carry one). Returns nothing
// for anything else that is not strictly a semantic version: leading zeros in
// numbers, empty identifiers, characters outside [0-9A-Za-z-], surrounding
// blanks, numbers beyond 64 bits.
std::optional<Version> parseVersion(std::string_view text);

// The reason `text` (after the "v" stripping) is not a semantic version, for
// error messages; empty when it is one.
std::string versionError(std::string_view text);

// Precedence: major, minor, patch; then a version with a pre-release is lower
// than the same one without, and pre-release identifiers compare one by one
// (numbers numerically and below alphanumerics, alphanumerics in ASCII order,
// a shorter list lower when it is a prefix of the other); then build metadata
// the same way (none lowest), so that two different versions never compare
// equal and an offer differing only there is still ordered the same way on
// every run.
std::strong_ordering operator<=>(const Version& a, const Version& b);
bool operator==(const Version& a, const Version& b);

}  // namespace kivara::update
