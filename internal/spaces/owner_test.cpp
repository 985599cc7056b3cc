/*
 * Checks the choice of a space's profile and the domain guess beneath it with two tables. Each row
 * of the first runs DecideOwner and compares the whole decision, so a stray candidate or flag
 * fails as well as a wrong owner. The second feeds server names straight to OrganisationDomain,
 * which makes a wrong guess visible apart from the matching built on it.
 */
#include "internal/spaces/owner.h"

#include <gtest/gtest.h>

namespace tb::spaces {
namespace {

using Ids = std::vector<std::string>;

OwnerDecision Owner(std::string id) { return OwnerDecision{.owner = std::move(id)}; }
// The order of ids matters, because candidates compare as a vector; the decision keeps the profile
// list's order.
OwnerDecision Ask(Ids ids) { return OwnerDecision{.candidates = std::move(ids)}; }
const OwnerDecision kNoProfile{.no_profile = true};

TEST(DecideOwner, Table) {
  // Yields the domains acme.com and example.org. "bare" has no server, so it must not turn up even
  // when the user is asked.
  const std::vector<HostProfile> org{
      {"work", "vpn.tarnbrook.acme.com"}, {"home", "gw.example.org"}, {"bare", ""}};
  struct Case {
    std::string name;
    std::string host;
    std::string server;
    std::vector<HostProfile> profiles;
    OwnerDecision want;
  };
  // Several rows set two rules against each other: in the third the host lies under example.org,
  // the domain of "home", yet the link's server makes "work" the owner.
  const std::vector<Case> cases = {
      {"no profile", "portal.acme.com", "", {}, kNoProfile},
      {"no profile with a server",
       "portal.acme.com",
       "vpn.acme.com",
       {{"a", ""}, {"b", ""}},
       kNoProfile},
      {"link's server, case and :443 aside, beats the domain", "portal.example.org",
       "VPN.tarnbrook.ACME.com:443", org, Owner("work")},
      {"link's server with :443 on the profile's side",
       "x.example.org",
       "gw.example.org",
       {{"p", "GW.example.org:443"}, {"q", "portal.example.org"}},
       Owner("p")},
      {"two profiles on the link's server",
       "portal.example.org",
       "vpn.acme.com",
       {{"a", "vpn.acme.com"}, {"x", "gw.example.org"}, {"b", "vpn.acme.com:443"}},
       Ask({"a", "b"})},
      {"unknown link server goes on by domain", "portal.acme.com", "elsewhere.net", org,
       Owner("work")},
      {"one level below the domain", "portal.acme.com", "", org, Owner("work")},
      {"the domain itself, port dropped", "ACME.com:8443", "", org, Owner("work")},
      {"letters without a dot before them", "portal.notacme.com", "", org, Ask({"work", "home"})},
      {"a single servered profile that does not match is asked about",
       "portal.other.net",
       "",
       {{"only", "gw.example.org"}},
       Ask({"only"})},
      {"two servers sharing the domain",
       "portal.example.org",
       "",
       {{"a", "gw.example.org"}, {"b", "vpn.example.org"}, {"c", "gw.acme.com"}},
       Ask({"a", "b"})},
      {"a bare server name never matches but is asked about",
       "intranet",
       "",
       {{"bare", "intranet"}, {"home", "gw.example.org"}},
       Ask({"bare", "home"})},
      {"a two-label server is its own domain",
       "a.b.example.org",
       "",
       {{"x", "gw.acme.com"}, {"two", "example.org"}},
       Owner("two")},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the expectation itself is shared by all rows.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecideOwner(c.host, c.server, c.profiles), c.want);
  }
}

TEST(OrganisationDomain, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.tarnbrook.b.c", "b.c"},
      {"x.y.tarnbrook.b.c:8443", "b.c"},
      {"tarnbrook.b.c", "b.c"},
      {"a.tarnbrook.b", "tarnbrook.b"},  // too few labels after the product's
      {"Gw.Example.ORG", "example.org"},
      {"example.org", "example.org"},
      {"intranet", ""},
      {"", ""},
  };
  // The loop goes on after a failed row, and the server name is printed with it.
  for (const auto& [server, want] : cases) {
    EXPECT_EQ(OrganisationDomain(server), want) << server;
  }
}

}  // namespace
}  // namespace tb::spaces
