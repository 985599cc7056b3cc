/*
 * Keeps the preferences in memory and mirrors them to one file. Opening decodes the file into
 * current_; after that, setters go through ChangeIf, which edits a copy under mu_, writes it,
 * makes it current and, once the lock is released, emits the new preferences as an event.
 * Per-profile sign-in and demo entries pass through ChangeEntry first, which drops entries with
 * nothing left to keep and reports edits that change nothing, so that these cause neither a write
 * nor an event.
 */
#include "internal/prefs/prefs.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/files/files.h"
#include "base/log/log.h"
#include "base/quote/quote.h"

namespace tb::prefs {

const Error kUnknownLanguage = Error::Fixed("unknown language");
const Error kUnknownSignInMethod = Error::Fixed("unknown sign-in method");

namespace {

// A bare file name has an empty parent path, which stands for the current folder, hence ".".
std::string FolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

std::unexpected<Error> Refuse(const Error& fixed, std::string_view value) {
  return Fail(Error::WithCause(fmt::format("{}: {}", fixed.Text(), Quote(value)), fixed));
}

// An entry with none of these set equals a missing one, so it is removed from the table rather
// than stored empty.
bool KeepSignIn(const daemon::ProfileSignIn& s) {
  return !s.method.empty() || s.entra || s.account;
}
// Minutes alone do not keep an entry: they mean nothing without a start.
bool KeepDemo(const daemon::ProfileDemo& d) { return d.role || d.start; }

// A copy of the profile's entry, or the empty one.
template <class T>
T EntryOf(const std::map<std::string, T>& table, std::string_view id) {
  auto it = table.find(std::string(id));
  return it == table.end() ? T{} : it->second;
}

// Applies `set` to the profile's entry; an entry that `keep` refuses is
// removed. False when the entry is as it was.
template <class T>
bool ChangeEntry(std::map<std::string, T>& table, const std::string& id,
                 const std::function<void(T&)>& set, bool (*keep)(const T&)) {
  T old = EntryOf(table, id);
  T next = old;
  set(next);
  // A missing entry reads as T{}, so clearing a profile that has none compares equal here and
  // counts as no change.
  if (next == old) return false;
  if (keep(next)) {
    table[id] = std::move(next);
  } else {
    table.erase(id);
  }
  return true;
}

}  // namespace

std::string PathIn(std::string_view folder) { return files::Join(folder, kFileName); }

Store::Store(Config config)
    : path_(std::move(config.path)),
      emitter_(std::move(config.emitter)),
      has_language_(std::move(config.has_language)),
      file_(path_) {
  // An empty path makes a store that lives in memory: nothing is read here, and ChangeIf skips the
  // write.
  if (path_.empty()) return;
  auto bytes = file_.Read();
  if (!bytes) return;
  auto decoded = Decode(*bytes);
  if (!decoded) {
    // The defaults stay in current_, and the mark makes the next write keep the old file aside,
    // with this text as the reason given in the warning.
    file_.MarkUnreadable(decoded.error().Text());
    return;
  }
  Preferences p = std::move(*decoded);
  // Cleared in memory alone; the file keeps the unknown code until the next change is written.
  if (!known(p.language)) p.language.clear();
  if (!p.units.system.empty()) p.units = units::Normal(p.units);
  current_ = std::move(p);
  existed_ = true;
}

bool Store::known(std::string_view code) const {
  // The empty code, meaning no language chosen, is accepted even without a has_language_ callback;
  // other codes are then refused.
  return code.empty() || (has_language_ && has_language_(code));
}

std::shared_ptr<Store> Open(Config config) { return std::make_shared<Store>(std::move(config)); }

Preferences Store::Get() {
  std::lock_guard lock(mu_);
  return current_;
}

// Called by ChangeIf with mu_ held. It does not log: the text for a file kept aside goes out
// through `aside`, to be logged after the lock is released.
Result<void> Store::write(const Preferences& p, std::optional<std::string>& aside) {
  std::string bytes;
  try {
    bytes = Encode(p);
  } catch (const std::exception& e) {
    return Fail(fmt::format("encode preferences: {}", e.what()));
  }
  if (auto made = files::MakeFolder(FolderOf(path_), 0700); !made) {
    return Fail("create the preferences folder", made.error());
  }
  // A file that could not be read at opening is still the user's: it is kept
  // beside the new one instead of written over.
  std::optional<std::string> why = file_.Unreadable();
  auto replaced = file_.Replace(bytes);
  if (!replaced) {
    return Fail(
        files::InStoreWords(replaced.error(), {.keep_aside = "keep the unreadable preferences file",
                                               .create = "create a temporary preferences file",
                                               .write = "write preferences",
                                               .rename = "replace the preferences file"}));
  }
  // Two layers: the result has succeeded by now, and the optional inside it holds a name when the
  // old file was kept aside.
  if (*replaced) {
    aside = fmt::format("the preferences file could not be read ({}); it was kept as {}",
                        why.value_or(""), **replaced);
  }
  return {};
}

// `mutate` edits a copy while mu_ is held, so it should work on its argument and not call the
// store. Returning false ends the change as a success with no write and no event.
Result<void> Store::ChangeIf(const std::function<bool(Preferences&)>& mutate) {
  std::optional<Preferences> changed;
  std::optional<std::string> aside;
  Result<void> written;
  {
    std::lock_guard lock(mu_);
    Preferences next = current_;
    if (!mutate(next)) return {};
    if (!path_.empty()) written = write(next, aside);
    // `written` starts out as success, so a store without a path commits too. After a failed write
    // current_ keeps its old value, and memory does not run ahead of the file.
    if (written) {
      current_ = next;
      changed = std::move(next);
    }
  }
  // The lock is released: the logger and the listeners may take their own,
  // and a listener may call back into the store.
  if (aside) log::Warn("{}", *aside);
  if (!written) return written;
  if (emitter_) emitter_->Emit(kEvent, ToJson(*changed));
  return {};
}

// Reports a change even when the value is the same, so setting the current language again still
// writes the file and emits the event.
Result<void> Store::change(const std::function<void(Preferences&)>& set) {
  return ChangeIf([&](Preferences& p) {
    set(p);
    return true;
  });
}

Result<void> Store::ChangeSignIn(std::string_view profile_id,
                                 const std::function<void(daemon::ProfileSignIn&)>& set) {
  // An empty profile id is a successful no-op, so no entry is filed under an empty key.
  if (profile_id.empty()) return {};
  return ChangeIf([&](Preferences& p) {
    return ChangeEntry(p.sign_in, std::string(profile_id), set, KeepSignIn);
  });
}

Result<void> Store::ChangeDemo(std::string_view profile_id,
                               const std::function<void(daemon::ProfileDemo&)>& set) {
  if (profile_id.empty()) return {};
  return ChangeIf(
      [&](Preferences& p) { return ChangeEntry(p.demo, std::string(profile_id), set, KeepDemo); });
}

Result<void> Store::SetLanguage(std::string_view code) {
  if (!known(code)) return Refuse(kUnknownLanguage, code);
  return change([&](Preferences& p) { p.language = std::string(code); });
}

Result<void> Store::SetQuitOnClose(bool value) {
  return change([&](Preferences& p) { p.quit_on_close = value; });
}

units::Choice Store::Units() {
  std::lock_guard lock(mu_);
  // Normalised on reading as well, because opening leaves a choice with an empty system as it is.
  return units::Normal(current_.units);
}

Result<void> Store::SetUnits(const units::Choice& choice) {
  units::Choice next = units::Normal(choice);
  return ChangeIf([&](Preferences& p) {
    // Both sides are compared in normal form, so choosing what an unset choice already amounts to
    // is no change.
    if (units::Normal(p.units) == next) return false;
    p.units = next;
    return true;
  });
}

Noted Store::NoteVersion(std::string_view version) {
  Noted noted{.existed = existed_};
  auto changed = ChangeIf([&](Preferences& p) {
    // Taken before the version is replaced, so the caller gets the previous version even when the
    // write then fails.
    noted.previous = p.seen_version;
    if (p.seen_version == version) return false;
    p.seen_version = std::string(version);
    return true;
  });
  if (!changed) noted.error = changed.error();
  return noted;
}

Result<bool> Store::TellStillRunning() {
  bool now = false;
  auto changed = ChangeIf([&](Preferences& p) {
    if (p.told_still_running) return false;
    // `now` is true just for the call that sets the flag. If the write fails the flag stays unset
    // in current_, and a later call tries again.
    p.told_still_running = now = true;
    return true;
  });
  if (!changed) return Fail(changed.error());
  return now;
}

daemon::ProfileSignIn Store::SignInOf(std::string_view profile_id) {
  std::lock_guard lock(mu_);
  return EntryOf(current_.sign_in, profile_id);
}

Result<daemon::ProfileSignIn> Store::ForgetSignIn(std::string_view profile_id) {
  // Read before clearing, since the change does not hand back the old entry. The cleared entry
  // fails KeepSignIn and is erased.
  daemon::ProfileSignIn kept = SignInOf(profile_id);
  auto forgot = ChangeSignIn(profile_id, [](daemon::ProfileSignIn& s) { s = {}; });
  if (!forgot) return Fail(forgot.error());
  return kept;
}

Result<void> Store::SetSignInMethod(std::string_view profile_id, std::string_view method) {
  // An empty method clears the choice; the entry itself goes too unless Entra settings or an
  // account remain.
  if (!method.empty() && method != "browser") return Refuse(kUnknownSignInMethod, method);
  return ChangeSignIn(profile_id,
                      [&](daemon::ProfileSignIn& s) { s.method = std::string(method); });
}

Result<void> Store::SetEntra(std::string_view profile_id,
                             std::optional<signin::Settings> settings) {
  return ChangeSignIn(profile_id, [&](daemon::ProfileSignIn& s) { s.entra = settings; });
}

Result<void> Store::SetAccount(std::string_view profile_id,
                               std::optional<signin::Account> account) {
  return ChangeSignIn(profile_id, [&](daemon::ProfileSignIn& s) { s.account = account; });
}

daemon::ProfileDemo Store::DemoOf(std::string_view profile_id) {
  std::lock_guard lock(mu_);
  return EntryOf(current_.demo, profile_id);
}

std::vector<daemon::ProfileDemo> Store::StartedDemos() {
  std::lock_guard lock(mu_);
  std::vector<daemon::ProfileDemo> started;
  for (const auto& [id, demo] : current_.demo) {
    // Entries that hold just a remembered role are left out.
    if (demo.start) started.push_back(demo);
  }
  return started;
}

Result<void> Store::ForgetDemo(std::string_view profile_id) {
  return ChangeDemo(profile_id, [](daemon::ProfileDemo& d) { d = {}; });
}

Result<void> Store::SetDemoRole(std::string_view profile_id, const daemon::DemoRole& role) {
  return ChangeDemo(profile_id, [&](daemon::ProfileDemo& d) {
    // Choosing a role replaces the whole entry, so a session started earlier, say for 60 minutes,
    // is dropped with it.
    d = {.role = role, .start = std::nullopt, .minutes = 0};
  });
}

Result<void> Store::SetDemoStart(std::string_view profile_id,
                                 std::optional<std::chrono::system_clock::time_point> start,
                                 int minutes) {
  return ChangeDemo(profile_id, [&](daemon::ProfileDemo& d) {
    d.start = start;
    // Without a start the minutes become 0 whatever was passed. An entry with a role and 60
    // minutes is left with the role alone, and clearing the start a second time compares equal and
    // emits nothing.
    d.minutes = start ? minutes : 0;
  });
}

}  // namespace tb::prefs
