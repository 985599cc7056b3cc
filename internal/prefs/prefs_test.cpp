/*
 * Drives the preferences store through its public calls and compares three things after a change:
 * the record in memory, the bytes in a real temporary folder and the events sent. A fixture opens
 * stores over one path with one shared event recorder, so a second store opened in a test reads
 * what the first one wrote. Since the recorder is shared, tests that count events part-way take
 * the count before the step they check. Broken files, failing writes, listeners that call back and
 * parallel changes each have their own test. Many expectations are exact bytes, so a change to the
 * file's form shows up here first.
 */
#include "internal/prefs/prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/files/files.h"
#include "base/log/capture.h"
#include "base/testing/testing.h"

namespace tb::prefs {
namespace {

using namespace std::chrono_literals;
using daemon::DemoRole;
using daemon::ProfileDemo;
using daemon::ProfileSignIn;
using signin::Account;
using signin::Settings;
namespace fs = std::filesystem;

// Records every event; `during` runs inside Emit, as a listener would.
class Events : public events::Emitter {
 public:
  // A missing payload is recorded as JSON null. Returns true whatever the listener did.
  bool Emit(std::string_view name, std::optional<nlohmann::json> payload) override {
    {
      std::lock_guard lock(mu);
      seen.push_back({std::string(name), payload.value_or(nullptr)});
    }
    // Runs after the lock above is released: a listener that changes the store comes back into
    // Emit on the same thread, and would wait forever on a mutex that is not recursive.
    if (during) during();
    return true;
  }
  std::size_t Count() {
    std::lock_guard lock(mu);
    return seen.size();
  }
  // Needs at least one recorded event, as back() on an empty vector is undefined.
  std::pair<std::string, nlohmann::json> Last() {
    std::lock_guard lock(mu);
    return seen.back();
  }
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> seen;
  // Read without `mu`, so set it before several threads use the store.
  std::function<void()> during;
};

// "fr" is left out on purpose: tests use it as the language without a catalogue. The empty code is
// false here too, although the store accepts it as "follow the computer".
bool Catalogue(std::string_view code) { return code == "en" || code == "es" || code == "pl"; }

// A file that cannot be opened reads as "", the same as an empty one; where the difference
// matters, check that the file exists. A link is followed to its target.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders and replaces what the file held. The stream is a temporary, closed at
// the end of its statement, so the bytes can be read back as soon as this returns.
void Put(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// What is left in a folder, by name.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  // The iterator gives entries in no fixed order, so they are sorted before being compared.
  std::sort(out.begin(), out.end());
  return out;
}

class PrefsTest : public ::testing::Test {
 protected:
  // Each call opens a separate store that loads the file afresh. An empty `at` means the usual
  // path, so a memory-only store cannot be made here and has to call Open itself.
  std::shared_ptr<Store> Make(std::string at = "") {
    return Open({.path = at.empty() ? path_ : at, .emitter = events_, .has_language = Catalogue});
  }

  // Must stay the first member: the two paths below are built from it in the order of declaration.
  // The "tarnbrook" folder is only named here; a store's first write, or Put, creates it.
  testing::TempDir dir_;
  std::string folder_ = dir_ / "tarnbrook";
  std::string path_ = folder_ + "/desktop-preferences.json";
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
};

TEST_F(PrefsTest, ExactBytesAfterASequenceOfChanges) {
  auto store = Make();
  EXPECT_FALSE(store->Existed());
  auto noted = store->NoteVersion("1.4.0");
  EXPECT_EQ(noted.previous, "");
  EXPECT_FALSE(noted.existed);
  EXPECT_FALSE(noted.error);

  using std::chrono::sys_days;
  using namespace std::chrono;
  // The nanoseconds end in two zeros to show that the fraction is written without them: 123456700
  // becomes ".1234567".
  auto start = sys_days{2026y / December / 16} + 9h + 30min + 123456700ns;
  ASSERT_TRUE(store->SetLanguage("es"));
  ASSERT_TRUE(store->SetQuitOnClose(true));
  ASSERT_TRUE(store->SetSignInMethod("work", "browser"));
  ASSERT_TRUE(store->SetEntra("work", Settings{.tenant_id = "t-1", .client_id = "c-1"}));
  ASSERT_TRUE(store->SetAccount("alpha", Account{.identifier = "i-9",
                                                 .username = "ann@example.test",
                                                 .tenant_id = "t-2",
                                                 .client_id = "c-2"}));
  // Profiles are added as "work", "alpha", "Zed" but written as "Zed", "alpha", "work": the map
  // sorts by byte, and capitals come before small letters.
  ASSERT_TRUE(store->SetEntra(
      "Zed", Settings{.tenant_id = "t-3", .client_id = "c-3", .connector_id = "k-3"}));
  ASSERT_TRUE(store->SetDemoRole(
      "trial",
      DemoRole{
          .id = "operator", .title = "Operator", .subtitle = "Runs the plant", .symbol = "gauge"}));
  // Has to follow SetDemoRole for the same profile, which would clear the start and the minutes
  // again.
  ASSERT_TRUE(store->SetDemoStart("trial", start, 30));
  ASSERT_TRUE(store->SetDemoRole("bare", DemoRole{.id = "viewer", .title = "Viewer"}));
  // A start on a whole second is written with no fraction at all, as "2026-01-02T00:00:00Z".
  ASSERT_TRUE(store->SetDemoStart("bare", sys_days{2026y / January / 2}, 45));
  // "nonsense" is no known quantity and is dropped before the choice is stored, so only the
  // temperature reaches the file.
  ASSERT_TRUE(store->SetUnits({"custom", {{"temperature", "degF"}, {"nonsense", "x"}}}));
  ASSERT_TRUE(store->TellStillRunning().value());

  // Optional texts left empty have no key: "work" has no "connectorId", and the "bare" role has no
  // "subtitle" or "symbol".
  EXPECT_EQ(Slurp(path_), R"({
  "language": "es",
  "quitOnClose": true,
  "signIn": {
    "Zed": {
      "entra": {
        "tenantId": "t-3",
        "clientId": "c-3",
        "connectorId": "k-3"
      }
    },
    "alpha": {
      "account": {
        "identifier": "i-9",
        "username": "ann@example.test",
        "tenantId": "t-2",
        "clientId": "c-2"
      }
    },
    "work": {
      "method": "browser",
      "entra": {
        "tenantId": "t-1",
        "clientId": "c-1"
      }
    }
  },
  "toldStillRunning": true,
  "demo": {
    "bare": {
      "role": {
        "id": "viewer",
        "title": "Viewer"
      },
      "start": "2026-01-02T00:00:00Z",
      "minutes": 45
    },
    "trial": {
      "role": {
        "id": "operator",
        "title": "Operator",
        "subtitle": "Runs the plant",
        "symbol": "gauge"
      },
      "start": "2026-12-16T09:30:00.1234567Z",
      "minutes": 30
    }
  },
  "units": {
    "system": "custom",
    "custom": {
      "temperature": "degF"
    }
  },
  "seenVersion": "1.4.0"
}
)");
  // The file and the folder the store created are open to their owner alone. The mask 0777 removes
  // the file type bits from the mode.
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Names(folder_), std::vector<std::string>{"desktop-preferences.json"});

  // Every change was announced, the last with what the file holds.
  EXPECT_EQ(events_->Count(), 13u);
  EXPECT_EQ(events_->Last().first, "tarnbrook:preferences");
  // Both sides are plain JSON objects, which compare without regard to key order; the order of the
  // keys is fixed by the exact bytes above.
  EXPECT_EQ(events_->Last().second, nlohmann::json::parse(Slurp(path_)));

  // The file reads back as the same record, the start to the nanosecond.
  auto again = Make();
  EXPECT_TRUE(again->Existed());
  EXPECT_EQ(again->Get(), store->Get());
  EXPECT_EQ(again->DemoOf("trial").start, start);
  // Noting the version already stored returns that version as the previous one. `existed` is now
  // true because this store found a file when it opened.
  noted = again->NoteVersion("1.4.0");
  EXPECT_EQ(noted.previous, "1.4.0");
  EXPECT_TRUE(noted.existed);
  EXPECT_FALSE(again->TellStillRunning().value());
}

TEST_F(PrefsTest, WhatChangesAndWhatDoesNot) {
  auto store = Make();
  auto start = std::chrono::system_clock::now();
  DemoRole role{.id = "operator", .title = "Operator"};
  Settings entra{.tenant_id = "t", .client_id = "c"};
  Account account{.identifier = "i", .username = "u", .tenant_id = "t", .client_id = "c"};
  ASSERT_TRUE(store->SetLanguage("pl"));
  ASSERT_TRUE(store->SetQuitOnClose(true));
  ASSERT_TRUE(store->SetUnits({"us", {}}));
  ASSERT_TRUE(store->SetSignInMethod("p", "browser"));
  ASSERT_TRUE(store->SetEntra("p", entra));
  ASSERT_TRUE(store->SetAccount("p", account));
  ASSERT_TRUE(store->SetDemoRole("p", role));
  ASSERT_TRUE(store->SetDemoStart("p", start, 60));
  ASSERT_FALSE(store->NoteVersion("1.0.0").error);

  // Setting what is stored again: the language and "quit on close" still
  // write and announce; every other setter does neither. The file is removed
  // first, so a write would bring it back.
  struct Case {
    const char* name;
    std::function<Result<void>()> set;
    bool writes;
  };
  std::vector<Case> cases = {
      {"language", [&] { return store->SetLanguage("pl"); }, true},
      {"quit on close", [&] { return store->SetQuitOnClose(true); }, true},
      {"units",
       [&] {
         // The choice is normalised before it is compared: custom units beside "us" are dropped,
         // which leaves the stored {"us", {}} and so nothing to write.
         return store->SetUnits({"us", {{"length", "ft"}}});
       },
       false},
      {"method", [&] { return store->SetSignInMethod("p", "browser"); }, false},
      {"entra", [&] { return store->SetEntra("p", entra); }, false},
      {"account", [&] { return store->SetAccount("p", account); }, false},
      {"demo start", [&] { return store->SetDemoStart("p", start, 60); }, false},
      {"empty profile", [&] { return store->SetSignInMethod("", "browser"); }, false},
      {"empty profile demo", [&] { return store->SetDemoRole("", role); }, false},
      {"forget empty profile", [&] { return store->ForgetDemo(""); }, false},
      {"version",
       [&]() -> Result<void> {
         // NoteVersion returns no Result, so its answer is turned into one here; a wrong previous
         // version then fails the case like a failed write.
         auto noted = store->NoteVersion("1.0.0");
         if (noted.previous != "1.0.0") return Fail("previous " + noted.previous);
         if (noted.error) return Fail(*noted.error);
         return {};
       },
       false},
  };
  for (const auto& c : cases) {
    // The store compares with its copy in memory, so removing the file does not make an equal
    // value count as a change.
    fs::remove(path_);
    auto before = events_->Count();
    EXPECT_TRUE(c.set()) << c.name;
    EXPECT_EQ(fs::exists(path_), c.writes) << c.name;
    EXPECT_EQ(events_->Count(), before + (c.writes ? 1 : 0)) << c.name;
  }

  // Choosing the role again ends the running session.
  ASSERT_TRUE(store->SetDemoStart("p", start, 60));
  auto before = events_->Count();
  ASSERT_TRUE(store->SetDemoRole("p", role));
  // The role is the same, but the start is gone and the minutes are back to 0. That difference is
  // why this call writes and announces.
  EXPECT_EQ(store->DemoOf("p"), (ProfileDemo{.role = role}));
  EXPECT_EQ(events_->Count(), before + 1);

  // Emptied entries go, and their map with the last of them.
  ASSERT_TRUE(store->SetEntra("p", std::nullopt));
  ASSERT_TRUE(store->SetAccount("p", std::nullopt));
  EXPECT_EQ(store->SignInOf("p"), ProfileSignIn{.method = "browser"});
  // The method was all that was left of the entry, so clearing it removes "p" from the map instead
  // of leaving an empty object.
  ASSERT_TRUE(store->SetSignInMethod("p", ""));
  EXPECT_TRUE(store->Get().sign_in.empty());
  ASSERT_TRUE(store->SetDemoStart("p", start, 5));
  // Without a start the length has no meaning, so the 5 is not kept and the profile is left with
  // its role alone.
  ASSERT_TRUE(store->SetDemoStart("p", std::nullopt, 5));
  EXPECT_EQ(store->DemoOf("p"), (ProfileDemo{.role = role}));
  ASSERT_TRUE(store->SetDemoStart("q", start, 5));
  ASSERT_TRUE(store->ForgetDemo("p"));
  // "q" never had a role, so an entry without a start is empty and goes. With "p" forgotten just
  // before, the map is empty too.
  ASSERT_TRUE(store->SetDemoStart("q", std::nullopt, 5));
  EXPECT_TRUE(store->Get().demo.empty());
  std::string bytes = Slurp(path_);
  EXPECT_EQ(bytes.find("signIn"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("demo"), std::string::npos) << bytes;

  // ForgetSignIn hands back what was kept.
  ASSERT_TRUE(store->SetAccount("p", account));
  EXPECT_EQ(store->ForgetSignIn("p").value(), ProfileSignIn{.account = account});
  // Forgetting a profile that has no entry is no error and gives an empty record.
  EXPECT_EQ(store->ForgetSignIn("p").value(), ProfileSignIn{});
}

TEST_F(PrefsTest, RefusedValuesChangeNothing) {
  auto store = Make();
  ASSERT_TRUE(store->SetLanguage("es"));
  ASSERT_TRUE(store->SetSignInMethod("p", "browser"));
  auto before = events_->Count();

  // The line break in the code must come out escaped, so that the message stays on one line.
  auto language = store->SetLanguage("fr\n");
  ASSERT_FALSE(language);
  EXPECT_EQ(language.error().Text(), R"(unknown language: "fr\n")");
  // The error can still be matched by its kind after the refused value has been added to its text.
  EXPECT_TRUE(language.error().Is(kUnknownLanguage));
  auto method = store->SetSignInMethod("p", "microsoft");
  ASSERT_FALSE(method);
  EXPECT_EQ(method.error().Text(), R"(unknown sign-in method: "microsoft")");
  EXPECT_TRUE(method.error().Is(kUnknownSignInMethod));

  EXPECT_EQ(store->Get().language, "es");
  EXPECT_EQ(store->SignInOf("p").method, "browser");
  // SetLanguage announces even an unchanged value, so an equal count shows that the refusal came
  // before that step.
  EXPECT_EQ(events_->Count(), before);

  // Without a language table only "follow the computer" is a language.
  auto bare = Open({});
  EXPECT_FALSE(bare->SetLanguage("en"));
  // This store has no path and no emitter either; the change must succeed without them.
  EXPECT_TRUE(bare->SetLanguage(""));
}

TEST_F(PrefsTest, OpeningCleansWhatItReads) {
  // Mixes what opening forgives in one document: a language without a catalogue, unknown keys, a
  // custom unit for no known quantity, a null, and a time with an offset.
  Put(path_, R"({
  "language": "fr",
  "quitOnClose": true,
  "unknown": {"kept": false},
  "signIn": {"p": {"method": "browser", "extra": 1}},
  "demo": {"d": {"role": {"id": "r", "title": "R"}, "minutes": 10, "start": "2026-03-01T10:00:00+02:00"}},
  "units": {"system": "custom", "custom": {"temperature": "degF", "x": "y"}},
  "seenVersion": null
})");
  auto store = Make();
  EXPECT_TRUE(store->Existed());
  Preferences p = store->Get();
  // A language without a catalogue falls back to "follow the computer"; it does not make the whole
  // file unreadable.
  EXPECT_EQ(p.language, "");
  EXPECT_TRUE(p.quit_on_close);
  EXPECT_EQ(p.units, (units::Choice{"custom", {{"temperature", "degF"}}}));
  EXPECT_EQ(p.sign_in.at("p"), ProfileSignIn{.method = "browser"});
  // 10:00 at +02:00 is 08:00 in UTC.
  EXPECT_EQ(p.demo.at("d").start, std::chrono::sys_days{2026y / std::chrono::March / 1} + 8h);

  // Unknown keys are not written back; the start is written in UTC.
  ASSERT_TRUE(store->SetQuitOnClose(false));
  std::string bytes = Slurp(path_);
  EXPECT_EQ(bytes.find("unknown"), std::string::npos);
  EXPECT_EQ(bytes.find("extra"), std::string::npos);
  EXPECT_NE(bytes.find(R"("start": "2026-03-01T08:00:00Z")"), std::string::npos);
  EXPECT_FALSE(fs::exists(path_ + ".bad"));

  // No units: read as "site", written without a "units" key.
  Put(path_, R"({"language": "pl", "quitOnClose": false})");
  auto plain = Make();
  EXPECT_EQ(plain->Get().language, "pl");
  EXPECT_EQ(plain->Units(), (units::Choice{"site", {}}));
  ASSERT_TRUE(plain->SetQuitOnClose(true));
  EXPECT_EQ(Slurp(path_), "{\n  \"language\": \"pl\",\n  \"quitOnClose\": true\n}\n");
}

// A file that cannot be read gives empty preferences, and is kept aside
// rather than written over by the first change.
TEST_F(PrefsTest, UnreadableFileIsKeptAsideNeverLost) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each document fails at a different check: 1.5 is not a whole number, and 9999999999 is above
  // the largest int, 2147483647. "secret-token" marks text that must not reach the log. One case
  // uses it as a profile id, since a map's keys are the user's data as much as its values.
  std::vector<Case> cases = {
      {"not JSON", "{\"language\": \"es\", secret-token"},
      {"empty", ""},
      {"an array", "[\"secret-token\"]"},
      {"wrong type", R"({"quitOnClose": "secret-token"})"},
      {"entry not an object", R"({"signIn": {"secret-token": "browser"}})"},
      {"bad start", R"({"demo": {"p": {"start": "secret-token"}}})"},
      {"fractional minutes", R"({"demo": {"p": {"minutes": 1.5}}})"},
      {"minutes beyond range", R"({"demo": {"p": {"minutes": 9999999999}}})"},
      {"custom unit not a text", R"({"units": {"system": "custom", "custom": {"a": 1}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A ".bad" left by the previous case would push this one to ".bad.2".
    fs::remove_all(folder_);
    Put(path_, c.bytes);
    log::Capture capture;
    auto store = Make();
    EXPECT_FALSE(store->Existed());
    // Nothing read before the failure is kept. In the last case the system "custom" is decoded
    // before the bad unit is met, yet the store has no units.
    EXPECT_EQ(store->Get(), Preferences{});
    // Untouched until the first change.
    EXPECT_EQ(Slurp(path_), c.bytes);
    EXPECT_EQ(store->NoteVersion("1.4.0").error, std::nullopt);
    EXPECT_EQ(Slurp(path_ + ".bad"), c.bytes);
    EXPECT_EQ(Decode(Slurp(path_)).value().seen_version, "1.4.0");
    ASSERT_EQ(capture.Entries().size(), 1u);
    EXPECT_EQ(capture.Entries()[0].level, log::Level::kWarn);
    EXPECT_TRUE(capture.Has("the preferences file could not be read (decode preferences: "));
    // The document's bytes stay out of the log.
    EXPECT_FALSE(capture.Has("secret")) << capture.Entries()[0].message;
    // Only once: the next write replaces the good file.
    ASSERT_TRUE(store->SetQuitOnClose(true));
    EXPECT_EQ(Slurp(path_ + ".bad"), c.bytes);
    EXPECT_EQ(capture.Entries().size(), 1u);
  }

  // What the preferences file cannot be (too large, a link) makes it
  // unreadable the same way; an older kept file is never written over.
  const std::string elsewhere = dir_ / "elsewhere.json";
  Put(elsewhere, R"({"quitOnClose": true})");
  fs::remove_all(folder_);
  // Takes the first name for kept files, and also creates the folder the link is put in.
  Put(path_ + ".bad", "older");
  ASSERT_EQ(symlink(elsewhere.c_str(), path_.c_str()), 0);
  auto linked = Make();
  // The link's target says true, so false here shows that the link was not followed.
  EXPECT_FALSE(linked->Get().quit_on_close);
  ASSERT_TRUE(linked->SetLanguage("es"));
  EXPECT_EQ(Slurp(path_ + ".bad"), "older");
  // The link itself was renamed, and still points to the same target.
  EXPECT_EQ(fs::read_symlink(path_ + ".bad.2"), elsewhere);
  EXPECT_EQ(Slurp(elsewhere), R"({"quitOnClose": true})");

  Put(path_, "{}");
  fs::resize_file(path_, files::kReadLimit + 1);
  auto large = Make();
  EXPECT_FALSE(large->Existed());
  ASSERT_TRUE(large->SetLanguage("es"));
  // ".bad" and ".bad.2" are both taken by now, so the next number is used.
  EXPECT_EQ(fs::file_size(path_ + ".bad.3"), files::kReadLimit + 1);
  EXPECT_EQ(Decode(Slurp(path_)).value().language, "es");

  // A missing file is no failure: nothing is moved and nothing logged.
  fs::remove_all(folder_);
  log::Capture capture;
  // The folder was removed as well, so this write has to create it again.
  ASSERT_TRUE(Make()->SetQuitOnClose(true));
  EXPECT_EQ(Names(folder_), std::vector<std::string>{"desktop-preferences.json"});
  EXPECT_TRUE(capture.Entries().empty());
}

// Each step of a write fails in its own words and leaves everything as it
// was: the preferences in force, no event, no temporary file, and a file that
// could not be read still at its name.
TEST_F(PrefsTest, EachFailedStepKeepsTheOldPreferences) {
  struct Case {
    std::string step;
    std::string at;                     // the file's path
    std::function<void()> before_open;  // what stands there
    bool no_room = false;               // every write of a byte fails
    std::string want;
  };
  const std::string damaged = "{secret-token";
  // Names that fit, but not once ".bad", or a temporary file's suffix, is added.
  const std::string no_room_for_bad = folder_ + "/" + std::string(252, 'p');
  // A file name may have 255 bytes. 252 and ".bad" make 256, which is too long; 250 and ".bad"
  // make 254, which fits, so there it is the longer temporary suffix that fails.
  const std::string no_room_for_temporary = folder_ + "/" + std::string(250, 'p');
  // The folder cannot be created because a plain file has its name. The rename fails because a
  // folder with something in it stands at the preferences file's path.
  const std::vector<Case> cases = {
      {"the folder", dir_ / "blocker/desktop-preferences.json", [&] { Put(dir_ / "blocker", ""); },
       false, "create the preferences folder: "},
      {"keeping the unreadable file", no_room_for_bad, [&] { Put(no_room_for_bad, damaged); },
       false, "keep the unreadable preferences file: "},
      {"the temporary file", no_room_for_temporary, [&] { Put(no_room_for_temporary, damaged); },
       false, "create a temporary preferences file: "},
      {"the write", path_, [&] { Put(path_, damaged); }, true, "write preferences: "},
      {"the rename", path_, [&] { Put(path_ + "/inside", ""); }, false,
       "replace the preferences file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    fs::remove_all(folder_);
    // The blocking file lies outside `folder_`, so it needs its own removal.
    fs::remove_all(dir_ / "blocker");
    c.before_open();
    const std::string where = files::Dir(c.at);
    auto listing = [&] {
      // In the first case `where` is a plain file, which cannot be listed; an empty list stands
      // for it before and after.
      return fs::is_directory(where) ? Names(where) : std::vector<std::string>{};
    };
    const auto names = listing();
    log::Capture logged;
    auto store = Make(c.at);
    Result<void> r;
    {
      // Lives only for the one change: the file has been set up and opened before it, and the
      // checks after it can write again.
      std::optional<testing::NoRoomToWrite> full;
      if (c.no_room) full.emplace();
      r = store->SetQuitOnClose(true);
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with(c.want)) << r.error().Text();
    EXPECT_FALSE(store->Get().quit_on_close);
    // No case may announce anything, so the shared count stays at 0 through the whole loop.
    EXPECT_EQ(events_->Count(), 0u);
    EXPECT_EQ(listing(), names);
    // The first and last cases have no plain file at this path and nothing to compare.
    if (fs::is_regular_file(c.at)) {
      EXPECT_EQ(Slurp(c.at), damaged);
    }
    // The warning says that the damaged file was kept aside, so it must not appear when the change
    // failed.
    EXPECT_TRUE(logged.Entries().empty());
  }

  // Once the write can go through, the damaged file is kept aside.
  fs::remove_all(folder_);
  Put(path_, damaged);
  auto store = Make();
  ASSERT_TRUE(store->SetQuitOnClose(true));
  EXPECT_EQ(Slurp(path_ + ".bad"), damaged);
  EXPECT_TRUE(store->Get().quit_on_close);
}

TEST_F(PrefsTest, FailedWritesKeepTheOldPreferences) {
  auto store = Make();
  ASSERT_TRUE(store->SetSignInMethod("p", "browser"));
  auto before = events_->Count();
  {
    testing::NoRoomToWrite full;
    // An empty method would remove the entry, so the check below shows that the removal was made
    // on a copy and dropped with the failed write.
    EXPECT_FALSE(store->SetSignInMethod("p", ""));
    EXPECT_TRUE(store->NoteVersion("2.0.0").error);
  }
  EXPECT_EQ(store->SignInOf("p").method, "browser");
  EXPECT_EQ(store->Get().seen_version, "");
  EXPECT_EQ(events_->Count(), before);
  // Memory and file must still agree after the failures, or the next start would show other
  // preferences than this one.
  EXPECT_EQ(Decode(Slurp(path_)).value(), store->Get());
}

TEST_F(PrefsTest, MemoryOnlyStoreKeepsAndAnnounces) {
  // Gives the test an empty home folder, so that any file written there by mistake is found at the
  // end.
  testing::TempHome home;
  // Calls Open directly because Make would replace the empty path with the usual one.
  auto store = Open({.path = "", .emitter = events_, .has_language = Catalogue});
  EXPECT_TRUE(store->SetLanguage("en"));
  EXPECT_TRUE(store->SetDemoRole("p", {.id = "r", .title = "R"}));
  EXPECT_EQ(store->NoteVersion("1.0.0").error, std::nullopt);
  EXPECT_EQ(store->Get().language, "en");
  EXPECT_EQ(store->DemoOf("p").role->id, "r");
  EXPECT_EQ(events_->Count(), 3u);
  EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST_F(PrefsTest, ListenersMayCallBackIntoTheStore) {
  auto store = Make();
  // Each announcement is read back, and the first one changes the store
  // again: both would wait forever on a lock held while announcing.
  std::vector<Preferences> seen;
  events_->during = [&] {
    seen.push_back(store->Get());
    // The inner change is announced too and runs this listener again, inside the first call. By
    // then `seen` holds two entries, so the second run only reads.
    if (seen.size() == 1) {
      ASSERT_TRUE(store->SetSignInMethod("p", "browser"));
    }
  };
  ASSERT_TRUE(store->SetQuitOnClose(true));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(store->SignInOf("p").method, "browser");
  // The payload is the announced state, not whatever came after it.
  EXPECT_EQ(events_->seen[0].second.value("signIn", nlohmann::json()), nlohmann::json());
  // Emit records an event before it runs the listener, so the outer change is entry 0 and the
  // inner one entry 1.
  EXPECT_EQ(events_->seen[1].second["signIn"]["p"]["method"], "browser");
}

TEST_F(PrefsTest, ConcurrentChangesAreAllKept) {
  auto store = Make();
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop goes on changing it while the thread runs; the store outlives
    // the threads and can be shared by reference.
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 10; ++i) {
        // Gives each change its own profile, such as "p3-7", so a lost update shows as a missing
        // entry.
        std::string id = "p" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(store->SetSignInMethod(id, "browser"));
        EXPECT_TRUE(store->SetDemoRole(id, {.id = id, .title = id}));
      }
    });
  }
  // Destroying the threads joins them, so nothing below runs beside a change.
  threads.clear();
  Preferences p = store->Get();
  EXPECT_EQ(p.sign_in.size(), 80u);
  EXPECT_EQ(p.demo.size(), 80u);
  // The file must hold the final state: were an older copy written after a newer one, entries
  // would be missing here.
  EXPECT_EQ(Decode(Slurp(path_)).value(), p);
  // 8 threads with 10 profiles each make 80 entries in both maps, and two changes per profile make
  // 160 events.
  EXPECT_EQ(events_->Count(), 160u);
}

// The name earlier versions wrote: a new one would lose every user's choices.
TEST(PathInTest, TheFileKeepsItsName) {
  // The name is spelled out instead of taken from kFileName, so that changing the constant fails
  // this test.
  EXPECT_EQ(PathIn("/elsewhere/config/tarnbrook"),
            "/elsewhere/config/tarnbrook/desktop-preferences.json");
}

}  // namespace
}  // namespace tb::prefs
