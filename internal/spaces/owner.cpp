/*
 * Picks the profile whose connection should carry a space's requests. DecideOwner narrows in
 * steps: profiles with a server, then those on the link's server, then those whose organisation
 * domain covers the space's host. The first step with a match settles it; with none, every profile
 * that has a server becomes a candidate. Comparisons ignore ASCII case.
 */
#include "internal/spaces/owner.h"

#include "base/quote/quote.h"

namespace tb::spaces {
namespace {

// Lower case, without a port.
std::string HostName(std::string_view text) { return AsciiLower(text.substr(0, text.find(':'))); }

// Only a trailing :443 is dropped, so "gw.example.org:8443" and "gw.example.org" stay different
// servers.
bool SameServer(std::string_view a, std::string_view b) {
  auto plain = [](std::string_view s) {
    std::string out = AsciiLower(s);
    if (out.ends_with(":443")) out.resize(out.size() - 4);
    return out;
  };
  return plain(a) == plain(b);
}

// Gives at least one label: "" becomes one empty label.
std::vector<std::string> Split(const std::string& host) {
  std::vector<std::string> labels;
  std::size_t start = 0;
  for (std::size_t dot; (dot = host.find('.', start)) != std::string::npos; start = dot + 1) {
    labels.push_back(host.substr(start, dot - start));
  }
  labels.push_back(host.substr(start));
  return labels;
}

std::string Join(const std::vector<std::string>& labels, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < labels.size(); ++i) {
    if (i > from) out += '.';
    out += labels[i];
  }
  return out;
}

// Expects at least one id; two or more leave the choice to the user.
OwnerDecision FromMatches(std::vector<std::string> ids) {
  if (ids.size() == 1) return OwnerDecision{.owner = std::move(ids[0])};
  return OwnerDecision{.candidates = std::move(ids)};
}

}  // namespace

std::string OrganisationDomain(std::string_view server) {
  const auto labels = Split(HostName(server));
  if (labels.size() < 2) return "";
  // Stops while two labels still follow, so in "a.tarnbrook.b" the second label is not tested.
  for (std::size_t i = 0; i + 2 < labels.size(); ++i) {
    if (labels[i] == "tarnbrook") return Join(labels, i + 1);
  }
  return Join(labels, labels.size() == 2 ? 0 : 1);
}

OwnerDecision DecideOwner(std::string_view host, std::string_view server_host,
                          const std::vector<HostProfile>& profiles) {
  std::vector<const HostProfile*> servered;
  for (const auto& p : profiles) {
    if (!p.server.empty()) servered.push_back(&p);
  }
  if (servered.empty()) return OwnerDecision{.no_profile = true};

  if (!server_host.empty()) {
    std::vector<std::string> same;
    for (const auto* p : servered) {
      if (SameServer(p->server, server_host)) same.push_back(p->id);
    }
    if (!same.empty()) return FromMatches(std::move(same));
  }

  const std::string h = HostName(host);
  std::vector<std::string> by_domain;
  for (const auto* p : servered) {
    const std::string domain = OrganisationDomain(p->server);
    if (domain.empty()) continue;
    // The dot test keeps "notacme.com" from matching "acme.com".
    if (h == domain || (h.size() > domain.size() && h.ends_with(domain) &&
                        h[h.size() - domain.size() - 1] == '.')) {
      by_domain.push_back(p->id);
    }
  }
  if (!by_domain.empty()) return FromMatches(std::move(by_domain));

  std::vector<std::string> all;
  for (const auto* p : servered) all.push_back(p->id);
  return OwnerDecision{.candidates = std::move(all)};
}

}  // namespace tb::spaces
