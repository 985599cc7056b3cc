// The program's rule for version numbers: "major.minor.patch" with an
// optional pre-release after "-", ordered as semantic versioning orders them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tb::releasenotes {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // "" for a release
};

// Reads a version: white space at the ends and one leading "v" are dropped;
// the numbers have no leading zeros; the pre-release is one or more
// dot-separated identifiers of A-Z a-z 0-9 and "-", numeric ones without
// leading zeros. Nothing else is a version, so a version's text is always
// safe to put into an address.
std::optional<Version> Parse(std::string_view text);

// -1, 0 or 1 as `a` is older than, as old as or newer than `b`.
int Compare(const Version& a, const Version& b);

}  // namespace tb::releasenotes
