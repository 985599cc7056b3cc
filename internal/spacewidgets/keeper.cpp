/*
 * Turns each report about a space into a Decision and carries it out on the space's files. The
 * Rule functions only compare the stored entry with the report; Apply and ApplyQuietly do the
 * writing and removing. An operation gathers its warnings and its wish for a reload in an After
 * while it holds the lock, then hands them to Finish once the lock is released. An entry without a
 * reading is a hold: the identity stays, with a word saying why no headline is shown. The
 * connected profile and the language take a separate path through SetState.
 */
#include "internal/spacewidgets/keeper.h"

#include <fmt/format.h>

#include <filesystem>
#include <utility>

#include "base/files/files.h"
#include "base/log/log.h"

namespace tb::spacewidgets {
namespace {

std::int64_t Millis(WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

bool Same(const Entry& a, const Entry& b) {
  if (a.identity != b.identity || a.reading.has_value() != b.reading.has_value()) return false;
  // The check above leaves both entries with a reading or both without, so b's may be dereferenced
  // here. Comparing the encoded form means that readings which would be written alike count as
  // equal.
  return !a.reading || EncodeReading(*a.reading) == EncodeReading(*b.reading);
}

bool HeldAs(const std::optional<Entry>& e, std::string_view word) {
  return e && e->identity.hold == word;
}

bool EndedAt(const std::optional<Entry>& e, WallTime now) {
  // False for an entry without a reading, so an existing hold does not count as ended.
  return e && e->reading && e->reading->Ended(Millis(now));
}

}  // namespace

// Stands outside the unnamed namespace because the header declares it for Keeper's private
// methods. The entry has a meaning only with kWriteFiles.
struct Decision {
  enum class Kind { kKeepFiles, kRemoveFiles, kWriteFiles };
  Kind kind = Kind::kKeepFiles;
  Entry entry;

  static Decision Keep() { return {}; }
  static Decision Remove() { return {Kind::kRemoveFiles, {}}; }
  static Decision Write(Entry e) { return {Kind::kWriteFiles, std::move(e)}; }
  static Decision Hold(Identity id, std::string_view word) {
    id.hold = word;
    // The other holds carry this flag over from the last read; turning widgets off resets it.
    if (word == hold::kTurnedOff) id.locked_device = false;
    return {Kind::kWriteFiles, {std::move(id), std::nullopt}};
  }

  bool WritesReading() const { return kind == Kind::kWriteFiles && entry.reading.has_value(); }
  bool Urgent() const {
    return kind == Kind::kRemoveFiles || (kind == Kind::kWriteFiles && !entry.reading);
  }
};

namespace {

// What a read of a space writes; nothing when its portal does not allow widgets.
std::optional<Entry> EntryOf(const SessionKey& key, const spaces::Space& space, WallTime now) {
  if (!space.widget.allowed) return std::nullopt;
  // The new identity carries no hold word, so a read that allows widgets lifts whatever hold was
  // there.
  Identity id{key.profile_id,
              key.address.host,
              key.address.slug,
              space.name,
              space.organisation,
              space.for_widget.supplier_color,
              space.widget.locked_device,
              ""};
  Reading r{space.for_widget.headline, Millis(now), space.for_widget.session_expires_at_ms};
  return Entry{std::move(id), std::move(r)};
}

Decision RuleRead(const SessionKey& key, const std::optional<Entry>& current,
                  const spaces::Space& space, WallTime now) {
  if (auto e = EntryOf(key, space, now)) return Decision::Write(std::move(*e));
  // A space that has no entry gets none just to say that widgets are off, and one already turned
  // off is not written again.
  if (!current || HeldAs(current, hold::kTurnedOff)) return Decision::Keep();
  Identity id = current->identity;
  id.name = space.name;
  // An empty organisation does not overwrite the supplier name known from an earlier read.
  if (!space.organisation.empty()) id.supplier_name = space.organisation;
  return Decision::Hold(std::move(id), hold::kTurnedOff);
}

Decision RuleSignedOut(const std::optional<Entry>& current, WallTime now) {
  // While a reading is stored, its own end decides the word: a refusal after that moment is kept
  // as an ended session, one before it as a sign-out.
  if (EndedAt(current, now)) {
    if (HeldAs(current, hold::kTurnedOff) || HeldAs(current, hold::kSessionEnded)) {
      return Decision::Keep();
    }
    return Decision::Hold(current->identity, hold::kSessionEnded);
  }
  if (!current || HeldAs(current, hold::kTurnedOff) || HeldAs(current, hold::kSignedOut)) {
    return Decision::Keep();
  }
  return Decision::Hold(current->identity, hold::kSignedOut);
}

Decision RuleTerms(const std::optional<Entry>& current) {
  // Turned off outranks the terms, since only a read that allows widgets lifts it. A signed-out
  // hold, by contrast, is replaced.
  if (!current || HeldAs(current, hold::kTurnedOff) || HeldAs(current, hold::kTerms)) {
    return Decision::Keep();
  }
  return Decision::Hold(current->identity, hold::kTerms);
}

Decision RuleAtStart(const std::optional<Entry>& current, WallTime now) {
  // Catches sessions that ran out while the program was not running, when no portal could report a
  // refusal.
  if (EndedAt(current, now)) return Decision::Hold(current->identity, hold::kSessionEnded);
  return Decision::Keep();
}

}  // namespace

// The state file's path comes from the member store_, as the parameter has been moved from by
// then. store_ must therefore stay declared before state_file_.
Keeper::Keeper(Store store, Reload reload)
    : store_(std::move(store)),
      reload_(std::move(reload)),
      state_file_(files::Join(store_.Dir(), kStateFile)) {
  if (auto bytes = state_file_.Read()) {
    if (auto s = DecodeState(*bytes)) {
      state_ = std::move(*s);
    } else {
      state_file_.MarkUnreadable("it does not decode");
    }
  }
}

// The logger and the reloader are called only once the lock is released.
void Keeper::Finish(After& after) {
  // The warning is passed as an argument, not as the format, because error text may contain
  // braces.
  for (const auto& w : after.warnings) log::Warn("{}", w);
  // This tests whether a reload was asked for at all, not whether it is urgent: a stored false
  // still leads to a call.
  if (after.reload && reload_) reload_(*after.reload);
}

// Returns whether a reload is due and leaves asking for it to the caller, which must hold mu_.
bool Keeper::ApplyQuietly(const SessionKey& key, const Decision& d,
                          const std::optional<Entry>& current, After& after) {
  switch (d.kind) {
    case Decision::Kind::kKeepFiles:
      return false;
    case Decision::Kind::kRemoveFiles:
      // Without this a space that is added again in the same run would count as having its logo
      // handled already.
      logos_.erase(key);
      return store_.Remove(key);
    case Decision::Kind::kWriteFiles:
      break;
  }
  // An unchanged entry costs neither a write nor a reload, however often the same report arrives.
  if (current && Same(*current, d.entry)) return false;
  if (auto saved = store_.Save(d.entry); !saved) {
    after.warnings.push_back(fmt::format("keep a space's widget: {}", saved.error()));
    // A hold that cannot be written must not leave the old reading showing.
    if (!d.entry.reading) store_.Remove(key);
  }
  return true;
}

void Keeper::Apply(const SessionKey& key, const Decision& d, const std::optional<Entry>& current,
                   After& after) {
  if (ApplyQuietly(key, d, current, after)) after.Ask(d.Urgent());
}

bool Keeper::Read(const SessionKey& key, const spaces::Space& space, WallTime now) {
  After after;
  bool fetch_logo = false;
  {
    std::lock_guard lock(mu_);
    auto current = store_.Entry(key);
    Decision d = RuleRead(key, current, space, now);
    Apply(key, d, current, after);
    if (d.WritesReading()) {
      bool kept = store_.Logo(key).has_value();
      bool handled = logos_.contains(key);
      // With a logo path, the logo is fetched once per run and again at each read while no file is
      // kept. Example: a logo left from an earlier run gives true, and false once Logo has handled
      // it. Without a path, the caller is asked only to clear a kept logo not yet handled in this
      // run.
      fetch_logo = space.for_widget.logo_path.empty() ? kept && !handled : !kept || !handled;
    }
  }
  Finish(after);
  return fetch_logo;
}

void Keeper::Logo(const SessionKey& key, std::optional<std::string> bytes) {
  After after;
  {
    std::lock_guard lock(mu_);
    // The lock was free between Read and this call, so the space may have been forgotten
    // meanwhile; saving now would leave a logo without an entry.
    if (!store_.Entry(key)) return;
    // Marked even if saving fails below. When no logo is on disk after that, Read still asks again
    // because nothing is kept.
    logos_.insert(key);
    bool changed;
    if (bytes) {
      LogoSave saved = store_.SaveLogo(key, *bytes);
      changed = saved.changed;
      if (saved.error) {
        after.warnings.push_back(fmt::format("keep a widget's logo: {}", *saved.error));
      }
    } else {
      changed = store_.RemoveLogo(key);
    }
    if (changed) after.Ask(false);
  }
  Finish(after);
}

void Keeper::SignedOut(const SessionKey& key, WallTime now) {
  After after;
  {
    std::lock_guard lock(mu_);
    auto current = store_.Entry(key);
    Apply(key, RuleSignedOut(current, now), current, after);
  }
  Finish(after);
}

void Keeper::Terms(const SessionKey& key) {
  After after;
  {
    std::lock_guard lock(mu_);
    auto current = store_.Entry(key);
    Apply(key, RuleTerms(current), current, after);
  }
  Finish(after);
}

void Keeper::Forget(const SessionKey& key) {
  After after;
  {
    std::lock_guard lock(mu_);
    // Removing does not look at the current entry, so none is loaded. A space without files leads
    // to no reload.
    Apply(key, Decision::Remove(), std::nullopt, after);
  }
  Finish(after);
}

void Keeper::ForgetProfile(const std::string& profile_id) {
  After after;
  {
    std::lock_guard lock(mu_);
    if (store_.RemoveProfile(profile_id)) after.Ask(true);
  }
  Finish(after);
}

void Keeper::AtStart(const Keep& keep, WallTime now) {
  std::vector<Identity> listed;
  {
    std::lock_guard lock(mu_);
    listed = store_.Identities();
  }
  // The test asks the Spaces service, so it runs without the lock; an entry
  // that a read creates meanwhile was not judged and stays.
  std::set<SessionKey> refused;
  for (const auto& id : listed) {
    // An empty test refuses nothing.
    if (keep && !keep(id.Key())) refused.insert(id.Key());
  }
  After after;
  {
    std::lock_guard lock(mu_);
    bool changed = false;
    // Listed afresh, since entries may have come or gone while the lock was free.
    for (const auto& id : store_.Identities()) {
      SessionKey key = id.Key();
      if (refused.contains(key)) {
        // Remove stands on the left so that it runs even when changed is already true.
        changed = store_.Remove(key) || changed;
        continue;
      }
      auto current = store_.Entry(key);
      if (!current) continue;
      Decision d = RuleAtStart(current, now);
      if (d.kind == Decision::Kind::kKeepFiles) continue;
      // The quiet form is used so that the whole pass ends in a single request for a reload.
      ApplyQuietly(key, d, current, after);
      changed = true;
    }
    std::set<std::string> stems;
    // Gathered after the removals above, so files left over from a dropped entry no longer match a
    // stem.
    for (const auto& id : store_.Identities()) stems.insert(Stem(id.Key()) + ".");
    bool strays = store_.RemoveWhere([&](std::string_view name) {
      // Compares the name up to and including its first dot. Without a dot, npos + 1 wraps to 0
      // and the prefix is empty, which matches no stem.
      return !stems.contains(std::string(name.substr(0, name.find('.') + 1)));
    });
    if (changed || strays) after.Ask(true);
  }
  Finish(after);
}

std::vector<Address> Keeper::Kept(const std::string& profile_id) {
  std::lock_guard lock(mu_);
  std::vector<Address> out;
  for (const auto& id : store_.Identities()) {
    if (id.profile_id == profile_id) out.push_back({id.host, id.slug});
  }
  return out;
}

void Keeper::SetState(const std::function<void(State&)>& change) {
  After after;
  {
    std::lock_guard lock(mu_);
    State next = state_;
    // The change is made on a copy, so after a failed write state_ still holds the old values and
    // the same call tries again instead of returning early.
    change(next);
    std::error_code ec;
    // A missing file is written even if nothing changed, so the first call creates it. The error
    // code keeps exists from throwing, and a failed check leads to a write.
    if (next == state_ && std::filesystem::exists(state_file_.Path(), ec)) return;
    auto written = store_.write(state_file_, EncodeState(next));
    if (!written) {
      after.warnings.push_back(
          fmt::format("tell the widgets the app's state: {}", written.error()));
    } else {
      // The outer result says that the write succeeded; the inner value is present only if an
      // unreadable old file was set aside, and names where.
      if (*written) {
        after.warnings.push_back(fmt::format(
            "the app's state for the widgets could not be read; it was kept as {}", **written));
      }
      state_ = std::move(next);
      after.Ask(true);
    }
  }
  Finish(after);
}

std::shared_ptr<Keeper> NewKeeper(Store store, Reload reload) {
  return std::make_shared<Keeper>(std::move(store), std::move(reload));
}

void Keeper::SetConnected(const std::string& profile_id) {
  // Capturing by reference is sound because SetState runs the change before it returns and does
  // not keep it.
  SetState([&](State& s) { s.connected_profile = profile_id; });
}

void Keeper::SetLanguage(const std::string& language) {
  SetState([&](State& s) { s.language = language; });
}

}  // namespace tb::spacewidgets
