/*
 * Checks the version reader against a table of accepted and refused texts, and the ordering
 * against one ascending list. The list is read through Parse, so the ordering test also needs its
 * entries to be valid versions.
 */
#include "internal/releasenotes/version.h"

#include <gtest/gtest.h>

namespace tb::releasenotes {
namespace {

TEST(Version, ReadsOnlyVersions) {
  struct Case {
    std::string text;
    bool ok;
    // Refused cases give only the text and the flag; these defaults fill the rest and are not
    // compared.
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre = "";
  } cases[] = {
      {"2.8.0", true, 2, 8, 0},
      {"v2.8.0", true, 2, 8, 0},
      {" 2.8.0 ", true, 2, 8, 0},
      {"\t v0.0.10\n", true, 0, 0, 10},
      {"2.9.0-rc.1", true, 2, 9, 0, "rc.1"},
      {"2.9.0-x-y.0.a-", true, 2, 9, 0, "x-y.0.a-"},
      {"18446744073709551615.0.0", true, 18446744073709551615u, 0, 0},
      {"2.08.0", false},
      {"02.8.0", false},
      {"2.8", false},
      {"2.8.0.1", false},
      {"2.8.0-", false},
      {"vv2.8.0", false},
      {"V2.8.0", false},
      {"", false},
      {"2.8.-1", false},
      {"2.8.+1", false},
      {"2.8.0+build.5", false},
      {"18446744073709551616.0.0", false},
      // Pre-releases are identifiers: nothing that could leave a path segment.
      {"2.9.0-x/../../y", false},
      {"2.9.0-rc..1", false},
      {"2.9.0-rc.01", false},
      {"2.9.0-rc 1", false},
      {"2.9.0-%2e%2e", false},
      {"2.9.0-rc.1?q", false},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.text);
    // An assertion rather than an expectation, since the lines after it look inside the optional.
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (!v) continue;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
  }
}

TEST(Version, OrdersAsSemanticVersioning) {
  // Each is older than the next.
  const std::vector<std::string> ascending = {
      "0.9.99",
      "1.0.0-0",
      "1.0.0-2",
      "1.0.0-10",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.1",
      "1.2.0",
      "1.10.0",
      "2.9.0-beta",
      "2.9.0-rc.1",
      "2.9.0-rc.2",
      "2.9.0-rc.9",
      "2.9.0-rc.10",
      "2.9.0",
      "10.0.0",
      "18446744073709551615.0.0",
  };
  // Compares each entry with each entry, itself included, so the reverse order and equality are
  // tested along with the ascending one. A new entry must go in its sorted place, because its
  // index decides the wanted result.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(Compare(*Parse(ascending[i]), *Parse(ascending[j])), want)
          << ascending[i] << " vs " << ascending[j];
    }
  }
  // The leading "v" and the space are gone after parsing, so they cannot affect the order.
  EXPECT_EQ(Compare(*Parse("v2.8.0"), *Parse(" 2.8.0")), 0);
  // 'Z' is byte 90 and 'a' is 97, so upper case sorts first.
  EXPECT_EQ(Compare(*Parse("2.9.0-Z"), *Parse("2.9.0-a")), -1) << "words compare by bytes";
}

}  // namespace
}  // namespace tb::releasenotes
