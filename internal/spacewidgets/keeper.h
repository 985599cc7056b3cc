// The widget keeper: turns what the Spaces code reports about a space into
// its files in the widgets folder (kept, removed or written), and asks for
// the widgets to be redrawn when files changed: at once when an entry lost
// its reading or was removed, at most once a minute for fresh readings.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/files/files.h"
#include "internal/spaces/widgets.h"
#include "internal/spacewidgets/store.h"

namespace tb::spacewidgets {

using spaces::WallTime;

// Asks for a reload; urgent ones run at once.
using Reload = std::function<void(bool urgent)>;

// What a rule decides for one space's files.
struct Decision;

class Keeper final : public spaces::Widgets {
 public:
  // Reads "state.json" from the store's folder; an unreadable one counts as
  // empty and is kept aside by the first write.
  Keeper(Store store, Reload reload);

  void AtStart(const Keep& keep, WallTime now) override;
  void Forget(const SessionKey& key) override;
  void ForgetProfile(const std::string& profile_id) override;
  std::vector<Address> Kept(const std::string& profile_id) override;
  void Logo(const SessionKey& key, std::optional<std::string> bytes) override;
  bool Read(const SessionKey& key, const spaces::Space& space, WallTime now) override;
  void SetConnected(const std::string& profile_id) override;
  void SetLanguage(const std::string& language) override;
  void SignedOut(const SessionKey& key, WallTime now) override;
  void Terms(const SessionKey& key) override;

 private:
  // What one operation leaves to do once the lock is released: warnings for
  // the logger and the reload to ask for.
  struct After {
    std::vector<std::string> warnings;
    std::optional<bool> reload;  // urgent or not; none when nothing changed
    void Ask(bool urgent) { reload = urgent || reload.value_or(false); }
  };

  void Finish(After& after);
  bool ApplyQuietly(const SessionKey& key, const Decision& d, const std::optional<Entry>& current,
                    After& after);
  void Apply(const SessionKey& key, const Decision& d, const std::optional<Entry>& current,
             After& after);
  void SetState(const std::function<void(State&)>& change);

  Store store_;
  Reload reload_;
  std::mutex mu_;  // guards state_, state_file_, logos_ and every file operation
  files::StoredFile state_file_;
  State state_;
  std::set<SessionKey> logos_;  // logos handled since the program started
};

std::shared_ptr<Keeper> NewKeeper(Store store, Reload reload);

}  // namespace tb::spacewidgets
