/*
 * Keeps the remembered spaces of each profile in memory and mirrors them to one JSON file. Open
 * reads the file once; later edits go through Change, which edits a copy under the mutex, writes
 * it and only then makes it current, so a failed write leaves memory as it was. Events and the
 * warning about a damaged file follow after the lock is released. The read methods lock the same
 * mutex and return copies or plain answers, never references into the map.
 */
#include "internal/spaces/store.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/files/files.h"
#include "base/log/log.h"
#include "internal/spaces/reading.h"

namespace tb::spaces {
namespace {

constexpr std::string_view kFileName = "desktop-spaces.json";
// The folder is for its owner alone.
constexpr mode_t kFolderMode = 0700;

using Ordered = nlohmann::ordered_json;

// Empty members are left out, and ReadText reads an absent member as empty, so an entry survives
// the round trip. The ordered type writes the members in the order they are set here.
Ordered FileEntry(const Remembered& r) {
  Ordered j = Ordered::object();
  j["host"] = r.host;
  j["slug"] = r.slug;
  if (!r.name.empty()) j["name"] = r.name;
  if (!r.organisation.empty()) j["organisation"] = r.organisation;
  if (r.last_opened_at) j["lastOpenedAt"] = r.last_opened_at->text;
  if (!r.card.empty()) j["card"] = r.card;
  if (!r.demo_role.empty()) j["demoRole"] = r.demo_role;
  return j;
}

// A text member: absent or null reads as empty; any other type makes the
// entry unreadable.
bool ReadText(const nlohmann::json& entry, const char* key, std::string& out) {
  auto it = entry.find(key);
  // `out` is left untouched, so the field keeps its empty default.
  if (it == entry.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Gives nothing when a member has the wrong type or the time cannot be read, which Decode counts
// as damage. An empty host or a bad slug passes here and is judged by the caller.
std::optional<Remembered> ReadEntry(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  Remembered r;
  if (!ReadText(entry, "host", r.host) || !ReadText(entry, "slug", r.slug) ||
      !ReadText(entry, "name", r.name) || !ReadText(entry, "organisation", r.organisation) ||
      !ReadText(entry, "card", r.card) || !ReadText(entry, "demoRole", r.demo_role)) {
    return std::nullopt;
  }
  if (auto it = entry.find("lastOpenedAt"); it != entry.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    auto text = it->get<std::string>();
    auto instant = ParseTime(text);
    // A text can parse and still have no time point; both cases spoil the entry.
    auto at = instant ? instant->TimePoint() : std::nullopt;
    if (!at) return std::nullopt;
    // The text is kept as it was read, so writing the file again does not reformat it.
    r.last_opened_at = Stamp{*at, std::move(text)};
  }
  return r;
}

// A template, so that it serves both const and mutable lists; it returns the list's end when the
// address is not there.
template <class List>
auto Find(List& list, const Address& a) {
  return std::find_if(list.begin(), list.end(),
                      [&](const Remembered& r) { return r.host == a.host && r.slug == a.slug; });
}

// Reads the file's bytes into a map. `damaged` tells whether anything of the
// file could not be read (as opposed to entries left out by the address rules).
SpaceMap Decode(std::string_view bytes, bool& damaged) {
  damaged = false;
  SpaceMap out;
  // Broken JSON gives a discarded value instead of an exception. That is no object, so the next
  // test reports it as damage.
  auto doc = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) {
    damaged = true;
    return out;
  }
  auto spaces = doc.find("spaces");
  // A file without spaces is empty, not damaged.
  if (spaces == doc.end() || spaces->is_null()) return out;
  if (!spaces->is_object()) {
    damaged = true;
    return out;
  }
  for (const auto& [profile, entries] : spaces->items()) {
    if (!entries.is_array()) {
      // Null stands for an empty list. The `|| damaged` keeps the damage found in earlier
      // profiles.
      damaged = !entries.is_null() || damaged;
      continue;
    }
    std::vector<Remembered> list;
    for (const auto& entry : entries) {
      auto r = ReadEntry(entry);
      if (!r) {
        damaged = true;
        // One unreadable entry does not cost the profile its other ones.
        continue;
      }
      // Entries that break the address rules are left out without a trace:
      // they could never be read, so nothing of value is lost.
      if (r->host.empty() || !ValidSlug(r->slug)) continue;
      list.push_back(std::move(*r));
    }
    // No profile is stored with an empty list, so Of answers with nothing for it.
    if (!profile.empty() && !list.empty()) out[profile] = std::move(list);
  }
  return out;
}

Result<std::string> Encode(const SpaceMap& spaces) {
  Ordered record = Ordered::object();
  // The reference holds because `record` gets no further member; an ordered object is a vector and
  // may move its members as it grows.
  Ordered& members = record["spaces"] = Ordered::object();
  for (const auto& [profile, list] : spaces) {
    // Used within this round only, since adding the next profile may move the earlier ones.
    Ordered& entries = members[profile] = Ordered::array();
    for (const auto& r : list) entries.push_back(FileEntry(r));
  }
  try {
    return record.dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    // Texts that are not UTF-8 cannot be written as JSON.
    return Fail("encode the remembered spaces", Error(e.what()));
  }
}

}  // namespace

// Cuts the time to whole seconds before both fields are set, so the instant and its text agree:
// 10:00:00.900 becomes 10:00:00 in both. Otherwise the stamp would differ from itself once read
// back from the file.
Stamp Stamp::Of(std::chrono::system_clock::time_point t) {
  auto whole = std::chrono::floor<std::chrono::seconds>(t);
  return Stamp{
      whole,
      FormatTimeUtc(
          std::chrono::duration_cast<std::chrono::milliseconds>(whole.time_since_epoch()).count())};
}

// Compares the instants of the last opening, not their texts: 09:00Z and 10:00+01:00 are the same.
// Update relies on this to skip needless writes.
bool Same(const Remembered& a, const Remembered& b) {
  if (a.host != b.host || a.slug != b.slug || a.name != b.name ||
      a.organisation != b.organisation || a.card != b.card || a.demo_role != b.demo_role) {
    return false;
  }
  // From here on both have a time or neither has, so testing one of them is enough.
  if (a.last_opened_at.has_value() != b.last_opened_at.has_value()) return false;
  return !a.last_opened_at || a.last_opened_at->at == b.last_opened_at->at;
}

void to_json(nlohmann::json& j, const Remembered& r) {
  // Unlike the entry in the file, this form always carries each member: empty texts stay, and a
  // space never opened has a null time.
  j = nlohmann::json{{"host", r.host},          {"slug", r.slug},
                     {"name", r.name},          {"organisation", r.organisation},
                     {"lastOpenedAt", nullptr}, {"card", r.card},
                     {"demoRole", r.demo_role}};
  if (r.last_opened_at) j["lastOpenedAt"] = r.last_opened_at->text;
}

void to_json(nlohmann::json& j, const Moved& m) {
  j = nlohmann::json{{"profileId", m.profile_id},
                     {"from", {{"host", m.from.host}, {"slug", m.from.slug}}},
                     {"to", {{"host", m.to.host}, {"slug", m.to.slug}}}};
}

std::string PathIn(std::string_view folder) { return files::Join(folder, kFileName); }

std::shared_ptr<Store> Store::Open(std::string path, std::shared_ptr<events::Emitter> emitter) {
  std::shared_ptr<Store> store(new Store(std::move(path), std::move(emitter)));
  // An empty path means a store in memory only; Change then skips the write.
  if (store->path_.empty()) return store;
  auto bytes = store->file_.Read();
  // When no bytes can be had, the store starts out empty.
  if (!bytes) return store;
  bool damaged = false;
  store->current_ = Decode(*bytes, damaged);
  // What could be read is used at once. The mark matters at the next write, when the damaged file
  // is kept under another name instead of being overwritten.
  if (damaged) store->file_.MarkUnreadable("the remembered spaces could not all be read");
  return store;
}

// Returns the path under which an unreadable file was kept, or nothing when there was none to
// keep. Change calls it with the mutex held, so two writes cannot overlap.
Result<std::optional<std::string>> Store::Write(const SpaceMap& spaces) {
  auto bytes = Encode(spaces);
  if (!bytes) return Fail(bytes.error());
  // The folder is made on writing, so opening a store does not create it.
  if (auto r = files::MakeFolder(files::Dir(path_), kFolderMode); !r) {
    return Fail("create the folder of the remembered spaces", r.error());
  }
  auto replaced = file_.Replace(*bytes);
  if (!replaced) {
    return Fail(files::InStoreWords(replaced.error(),
                                    {.keep_aside = "keep the unreadable remembered spaces",
                                     .create = "create a temporary file for the remembered spaces",
                                     .write = "write the remembered spaces",
                                     .rename = "replace the file of the remembered spaces"}));
  }
  return replaced;
}

// `edit` gets a copy of the map and says whether it changed it. If it says no, the copy is thrown
// away, nothing is written and no event goes out, and the result is still a success.
template <class F>
Result<void> Store::Change(F&& edit) {
  // Both outlive the locked block, because they are used after it. A listener that reads the store
  // on an event would otherwise wait for a mutex held by its own caller.
  std::optional<Moved> moved;
  std::optional<std::string> aside;
  {
    std::lock_guard lock(mu_);
    SpaceMap next = current_;
    Edit e = edit(next);
    if (!e.changed) return {};
    if (!path_.empty()) {
      auto written = Write(next);
      // Leaves before `current_` is assigned, so memory and file still agree on the old state.
      if (!written) return Fail(written.error());
      aside = std::move(*written);
    }
    current_ = std::move(next);
    moved = std::move(e.moved);
  }
  if (aside) {
    // Logs the file's name without its folders.
    log::Warn("the remembered spaces could not all be read: the file was kept as {}",
              std::filesystem::path(*aside).filename().string());
  }
  if (emitter_) {
    // The move goes out before the general change, so a listener knows the new address when it
    // reads the list again.
    if (moved) emitter_->Emit(kSpaceMovedEvent, nlohmann::json(*moved));
    emitter_->Emit(kSpacesEvent, std::nullopt);
  }
  return {};
}

SpaceMap Store::All() const {
  std::lock_guard lock(mu_);
  return current_;
}

// Nothing means that the profile has no remembered spaces.
std::optional<std::vector<Remembered>> Store::Of(const std::string& profile_id) const {
  std::lock_guard lock(mu_);
  auto it = current_.find(profile_id);
  if (it == current_.end()) return std::nullopt;
  return it->second;
}

bool Store::Has(const std::string& profile_id, const Address& a) const {
  std::lock_guard lock(mu_);
  auto it = current_.find(profile_id);
  if (it == current_.end()) return false;
  return Find(it->second, a) != it->second.end();
}

Result<void> Store::Remember(const std::string& profile_id, const Address& a) {
  if (profile_id.empty()) return Fail("remember a space: no profile");
  return Change([&](SpaceMap& m) {
    // This may add an empty list for a new profile, but the push below fills it before the copy is
    // kept.
    auto& list = m[profile_id];
    // A space already listed is a success without a change, and its details stay.
    if (Find(list, a) != list.end()) return Edit{};
    list.push_back(Remembered{.host = a.host, .slug = a.slug});
    return Edit{.changed = true};
  });
}

Result<void> Store::RememberDemo(const std::string& profile_id, const Address& a,
                                 const std::string& role) {
  if (profile_id.empty() || role.empty()) {
    return Fail("remember a demo space: no profile or role");
  }
  return Change([&](SpaceMap& m) {
    auto& list = m[profile_id];
    auto it = Find(list, a);
    if (it == list.end()) {
      list.push_back(Remembered{.host = a.host, .slug = a.slug, .demo_role = role});
      return Edit{.changed = true};
    }
    // For a listed space the role alone is replaced; the same role again writes nothing.
    if (it->demo_role == role) return Edit{};
    it->demo_role = role;
    return Edit{.changed = true};
  });
}

// Describe and Opened both come through here. A profile or space that is not listed is left alone
// and the result is a success, so neither of them can add an entry.
Result<void> Store::Update(const std::string& profile_id, const Address& a,
                           const std::function<void(Remembered&)>& set) {
  return Change([&](SpaceMap& m) {
    auto list = m.find(profile_id);
    if (list == m.end()) return Edit{};
    auto it = Find(list->second, a);
    if (it == list->second.end()) return Edit{};
    // `set` works on a copy, because Same needs the former entry for its comparison.
    Remembered next = *it;
    set(next);
    if (Same(next, *it)) return Edit{};
    *it = std::move(next);
    return Edit{.changed = true};
  });
}

Result<void> Store::Describe(const std::string& profile_id, const Address& a,
                             const std::string& name, const std::string& organisation,
                             const std::string& card) {
  return Update(profile_id, a, [&](Remembered& r) {
    // The name is replaced even by an empty one, while an empty organisation or card keeps the
    // former value: a call with "North", "" and "row" changes the name and the card only.
    r.name = name;
    if (!organisation.empty()) r.organisation = organisation;
    if (!card.empty()) r.card = card;
  });
}

Result<void> Store::Opened(const std::string& profile_id, const Address& a,
                           std::chrono::system_clock::time_point at) {
  // Openings at 10:00:00.2 and 10:00:00.9 give the same stamp, so the second one writes nothing
  // and sends no event.
  return Update(profile_id, a, [&](Remembered& r) { r.last_opened_at = Stamp::Of(at); });
}

// The first value tells whether the old address was listed, the second whether the change was
// kept. After a failed write the first is true and the list is still the old one.
std::pair<bool, Result<void>> Store::Move(const std::string& profile_id, const Address& from,
                                          const Address& to) {
  bool listed = false;
  auto r = Change([&](SpaceMap& m) {
    auto list = m.find(profile_id);
    if (list == m.end()) return Edit{};
    auto old = Find(list->second, from);
    if (old == list->second.end()) return Edit{};
    listed = true;
    // Renaming in place keeps the entry's position, name and last opening. If the new address has
    // an entry already, renaming would list it twice, so the old entry goes and the other keeps
    // its own details.
    if (Find(list->second, to) == list->second.end()) {
      old->host = to.host;
      old->slug = to.slug;
    } else {
      list->second.erase(old);
    }
    // The move is announced in both cases, since holders of the old address need the new one
    // either way.
    return Edit{.changed = true, .moved = Moved{profile_id, from, to}};
  });
  return {listed, std::move(r)};
}

Result<void> Store::Forget(const std::string& profile_id, const Address& a) {
  return Change([&](SpaceMap& m) {
    auto list = m.find(profile_id);
    if (list == m.end()) return Edit{};
    auto it = Find(list->second, a);
    if (it == list->second.end()) return Edit{};
    list->second.erase(it);
    // The last space takes its profile with it, which keeps empty lists out of the map and the
    // file.
    if (list->second.empty()) m.erase(list);
    return Edit{.changed = true};
  });
}

std::pair<std::optional<std::vector<Remembered>>, Result<void>> Store::ForgetAll(
    const std::string& profile_id) {
  // Taken first, because the list is gone after the change. It is returned even when the write
  // fails, so a caller must look at the result too.
  auto former = Of(profile_id);
  // Erasing by key returns 0 for an unknown profile, and then nothing is written or sent.
  auto r = Change([&](SpaceMap& m) { return Edit{.changed = m.erase(profile_id) > 0}; });
  return {std::move(former), std::move(r)};
}

}  // namespace tb::spaces
