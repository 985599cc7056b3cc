// Which profile a space belongs to: the one whose organisation shares it, so
// that its requests travel over that organisation's connection. Pure
// computation on host names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tb::spaces {

struct HostProfile {
  std::string id;
  std::string server;  // host of the profile's management server, "" when it has none
};

// Exactly one is set: an owner, at least one candidate to ask the user about,
// or no_profile.
struct OwnerDecision {
  std::string owner;
  std::optional<std::vector<std::string>> candidates;
  bool no_profile = false;

  bool operator==(const OwnerDecision&) const = default;
};

// `host` is the space's host; `server_host` the server an open-space link
// names ("" when none); `profiles` in the order of the profile list.
OwnerDecision DecideOwner(std::string_view host, std::string_view server_host,
                          const std::vector<HostProfile>& profiles);

// The organisation's domain guessed from a server host; "" for a bare name.
std::string OrganisationDomain(std::string_view server);

}  // namespace tb::spaces
