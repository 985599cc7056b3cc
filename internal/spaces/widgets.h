// How the Spaces service and its widget refresher tell the desktop widgets
// what they learn about spaces. The widget keeper implements it; without the
// widget program the service holds NoWidgets, which keeps nothing.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/spaces/address.h"
#include "internal/spaces/space.h"

namespace tb::spaces {

using WallTime = std::chrono::system_clock::time_point;

// Every operation may be called from any task; none calls back into the
// service, none reports a failure (the implementation logs it), none does
// network work.
class Widgets {
 public:
  virtual ~Widgets() = default;

  // Whether the key still names a space of a known profile.
  using Keep = std::function<bool(const SessionKey&)>;

  // Once, at the refresher's first pass: drops the entries `keep` refuses,
  // holds those whose session ended before `now`, and clears stray files.
  virtual void AtStart(const Keep& keep, WallTime now) = 0;
  virtual void Forget(const SessionKey& key) = 0;
  virtual void ForgetProfile(const std::string& profile_id) = 0;
  // The spaces of the profile that have a kept entry.
  virtual std::vector<Address> Kept(const std::string& profile_id) = 0;
  // After Read answered true: the logo's bytes, or nothing when the space
  // names no logo path.
  virtual void Logo(const SessionKey& key, std::optional<std::string> bytes) = 0;
  // After each successful read of a space document; true when the caller is
  // to fetch (or clear) the supplier's logo now.
  virtual bool Read(const SessionKey& key, const Space& space, WallTime now) = 0;
  // The connected profile, "" for none.
  virtual void SetConnected(const std::string& profile_id) = 0;
  virtual void SetLanguage(const std::string& language) = 0;
  // A portal refused the space's session.
  virtual void SignedOut(const SessionKey& key, WallTime now) = 0;
  // A portal wants new terms accepted first.
  virtual void Terms(const SessionKey& key) = 0;
};

class NoWidgets final : public Widgets {
 public:
  void AtStart(const Keep&, WallTime) override {}
  void Forget(const SessionKey&) override {}
  void ForgetProfile(const std::string&) override {}
  std::vector<Address> Kept(const std::string&) override { return {}; }
  void Logo(const SessionKey&, std::optional<std::string>) override {}
  bool Read(const SessionKey&, const Space&, WallTime) override { return false; }
  void SetConnected(const std::string&) override {}
  void SetLanguage(const std::string&) override {}
  void SignedOut(const SessionKey&, WallTime) override {}
  void Terms(const SessionKey&) override {}
};

}  // namespace tb::spaces
