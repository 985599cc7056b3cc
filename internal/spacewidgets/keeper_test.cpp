/*
 * Drives a Keeper over a Store in a temporary folder and judges it by three things: the files left
 * there, the entry the store decodes from them, and the list of reload flags the keeper passed
 * out. Starting entries are mostly saved straight through the store, so they add no flag and
 * whatever the list holds comes from the call under test. Times are handed in as fixed values, so
 * no test waits. A table covers the reports against the kinds of entry; the later tests take
 * logos, failed writes, start-up clearing, calls back into the keeper, profiles and the shared
 * state file.
 */
#include "internal/spacewidgets/keeper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "base/files/files.h"
#include "base/log/capture.h"
#include "base/testing/testing.h"

namespace tb::spacewidgets {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// World's Shown and Held spell out these same three values in the identity they save, so a lookup
// by this key finds their entry. Change them together.
const SessionKey kKey{"p1", {"acme.example", "plant-7"}};
const WallTime kNow{milliseconds(1'760'000'000'000)};
// The eight-byte PNG signature and four bytes that are no image data. The store accepts it as a
// logo, so these tests need no real picture.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "logo";

std::int64_t Ms(WallTime t) {
  return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}

// Name, organisation and colour differ from those World saves ("Kept", "Old Co", "#111111"), so a
// check can tell whether a field came from this read or from the earlier entry. One argument sets
// both widget permissions.
spaces::Space SpaceOf(bool allowed, std::string logo_path = "") {
  spaces::Space s;
  s.slug = "plant-7";
  s.name = "Fresh";
  s.organisation = "New Co";
  s.widget = {allowed, allowed};
  s.for_widget = {"#222222", std::move(logo_path), R"({"label":"Level"})", Ms(kNow + hours(2))};
  return s;
}

// Maps each file name to its bytes, so comparing two snapshots shows a file added, removed or
// changed. What cannot be read as a file, such as a folder, stands as "<dir>".
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  // With an error code a folder that does not exist yet gives an empty map instead of throwing;
  // tests rely on that before the first write.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    out[e.path().filename().string()] = files::ReadFile(e.path().string()).value_or("<dir>");
  }
  return out;
}

// A keeper over a fresh folder that records the reloads it asks for.
struct World {
  // The order of these members matters: each is built from those above it, and the reload list
  // must exist before the keeper that appends to it.
  testing::TempDir tmp;
  std::string dir = tmp / "widgets";
  Store store{dir};
  std::vector<bool> reloads;
  Keeper keeper{store, [this](bool urgent) { reloads.push_back(urgent); }};

  // Saves past the keeper, so the reload list stays empty. The reading is dated one second before
  // kNow, which makes a read at kNow a newer one.
  void Shown(std::int64_t expires_ms) {
    Identity id{"p1", "acme.example", "plant-7", "Kept", "Old Co", "#111111", true, ""};
    ASSERT_TRUE(store.Save({id, Reading{R"({"label":"Old"})", Ms(kNow) - 1000, expires_ms}}));
    ASSERT_FALSE(store.SaveLogo(kKey, kPng).error);
  }
  // An entry on hold has an identity and a logo but no reading; the word becomes the identity's
  // hold.
  void Held(std::string_view word) {
    Identity id{"p1",     "acme.example", "plant-7", "Kept",
                "Old Co", "#111111",      true,      std::string(word)};
    ASSERT_TRUE(store.Save({id, std::nullopt}));
    ASSERT_FALSE(store.SaveLogo(kKey, kPng).error);
  }
};

// Runs 7 kinds of entry against 7 reports, 49 cells, each in a world of its own so that no cell
// sees another's files or reloads.
TEST(KeeperRulesTest, EveryReportOnEveryKindOfEntry) {
  using Setup = std::function<void(World&)>;
  // The ended entry expires exactly at kNow, which pins the boundary: an expiry equal to the
  // present counts as over, so signing out then gives "sessionEnded", while one hour left gives
  // "signedOut".
  const std::vector<std::pair<std::string, Setup>> rows = {
      {"none", [](World&) {}},
      {"shown, running", [](World& w) { w.Shown(Ms(kNow + hours(1))); }},
      {"shown, ended", [](World& w) { w.Shown(Ms(kNow)); }},
      {"held turnedOff", [](World& w) { w.Held("turnedOff"); }},
      {"held signedOut", [](World& w) { w.Held("signedOut"); }},
      {"held sessionEnded", [](World& w) { w.Held("sessionEnded"); }},
      {"held terms", [](World& w) { w.Held("terms"); }},
  };
  // Differs from both kNow and the saved reading's time, so the check on read_at proves the stamp
  // is the one passed to Read.
  const WallTime read_at = kNow + seconds(1);
  const std::vector<std::pair<std::string, Setup>> columns = {
      {"read, allowed", [&](World& w) { w.keeper.Read(kKey, SpaceOf(true), read_at); }},
      {"read, not allowed", [&](World& w) { w.keeper.Read(kKey, SpaceOf(false), read_at); }},
      {"signed out", [](World& w) { w.keeper.SignedOut(kKey, kNow); }},
      {"terms", [](World& w) { w.keeper.Terms(kKey); }},
      {"at start, kept",
       [](World& w) { w.keeper.AtStart([](const SessionKey&) { return true; }, kNow); }},
      {"at start, refused",
       [](World& w) { w.keeper.AtStart([](const SessionKey&) { return false; }, kNow); }},
      {"forget", [](World& w) { w.keeper.Forget(kKey); }},
  };
  // One row of the table a kind of entry, one column a report.
  const std::vector<std::vector<std::string>> want = {
      {"shown", "-", "-", "-", "-", "-", "-"},
      {"shown", "turnedOff", "signedOut", "terms", "-", "removed", "removed"},
      {"shown", "turnedOff", "sessionEnded", "terms", "sessionEnded", "removed", "removed"},
      {"shown", "-", "-", "-", "-", "removed", "removed"},
      {"shown", "turnedOff", "-", "terms", "-", "removed", "removed"},
      {"shown", "turnedOff", "signedOut", "terms", "-", "removed", "removed"},
      {"shown", "turnedOff", "signedOut", "-", "-", "removed", "removed"},
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      // "-" means nothing changes, "removed" and "shown" name an outcome, and any other word is
      // the exact hold expected in the identity.
      const std::string& expect = want[r][c];
      std::string where = rows[r].first + " / " + columns[c].first;
      World w;
      rows[r].second(w);
      auto before = Snapshot(w.dir);
      columns[c].second(w);
      auto entry = w.store.Entry(kKey);
      if (expect == "-") {
        // Unchanged means the same names with the same bytes, and no reload asked for.
        EXPECT_EQ(Snapshot(w.dir), before) << where;
        EXPECT_TRUE(w.reloads.empty()) << where;
      } else if (expect == "removed") {
        // The whole folder must be empty: a removal takes the logo along with the identity and the
        // reading.
        EXPECT_TRUE(Snapshot(w.dir).empty()) << where;
        // Comparing the whole list checks the number of reloads as well as their urgency: exactly
        // one, and urgent.
        EXPECT_EQ(w.reloads, std::vector<bool>{true}) << where;
      } else if (expect == "shown") {
        ASSERT_TRUE(entry) << where;
        EXPECT_EQ(entry->identity.hold, "") << where;
        EXPECT_EQ(entry->identity.name, "Fresh") << where;
        ASSERT_TRUE(entry->reading) << where;
        EXPECT_EQ(entry->reading->read_at, Ms(read_at)) << where;
        EXPECT_EQ(entry->reading->headline, R"({"label":"Level"})") << where;
        // New content is not urgent, unlike a hold or a removal, so its reload may be folded with
        // others.
        EXPECT_EQ(w.reloads, std::vector<bool>{false}) << where;
      } else {
        ASSERT_TRUE(entry) << where;
        EXPECT_EQ(entry->identity.hold, expect) << where;
        // Looks at the disk rather than the decoded entry, since a hold has to take the reading's
        // file away.
        EXPECT_FALSE(fs::exists(w.store.path(kKey, "reading.json"))) << where;
        // A hold keeps the identity it had, save what turning widgets off changes.
        bool off = expect == "turnedOff";
        EXPECT_EQ(entry->identity.name, off ? "Fresh" : "Kept") << where;
        EXPECT_EQ(entry->identity.supplier_name, off ? "New Co" : "Old Co") << where;
        // The colour stays even when widgets are turned off, although that read carried "#222222".
        EXPECT_EQ(entry->identity.supplier_color, "#111111") << where;
        // Turning off takes the permission from the space just read, which is false; the other
        // holds keep the saved true.
        EXPECT_EQ(entry->identity.locked_device, !off) << where;
        EXPECT_EQ(w.reloads, std::vector<bool>{true}) << where;
      }
    }
  }
}

TEST(KeeperTest, TurningOffKeepsTheSupplierWhenTheSpaceNamesNone) {
  World w;
  w.Shown(Ms(kNow + hours(1)));
  spaces::Space off = SpaceOf(false);
  // An empty organisation must not wipe the stored supplier, while the name in the same read is
  // still taken over.
  off.organisation = "";
  w.keeper.Read(kKey, off, kNow);
  auto entry = w.store.Entry(kKey);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->identity.supplier_name, "Old Co");
  EXPECT_EQ(entry->identity.name, "Fresh");
}

TEST(KeeperTest, TheSameReadingAgainWritesNothing) {
  World w;
  w.keeper.Read(kKey, SpaceOf(true), kNow);
  auto before = Snapshot(w.dir);
  w.keeper.Read(kKey, SpaceOf(true), kNow);
  EXPECT_EQ(Snapshot(w.dir), before);
  EXPECT_EQ(w.reloads, std::vector<bool>{false});
  // Only the time of reading differs here, and that alone counts as a change worth a reload.
  w.keeper.Read(kKey, SpaceOf(true), kNow + seconds(1));
  EXPECT_EQ(w.reloads, (std::vector<bool>{false, false}));
}

// Read returns whether the caller should fetch the logo and hand the result to Logo.
TEST(KeeperTest, ReadAsksForTheLogoOnceARunAndWhileItIsMissing) {
  World w;
  spaces::Space with = SpaceOf(true, "/logo.png");
  spaces::Space without = SpaceOf(true);
  EXPECT_FALSE(w.keeper.Read(kKey, SpaceOf(false, "/logo.png"), kNow));
  EXPECT_TRUE(w.keeper.Read(kKey, with, kNow));
  // A failed fetch hands nothing over, so the next read asks again.
  EXPECT_TRUE(w.keeper.Read(kKey, with, kNow));
  w.keeper.Logo(kKey, kPng);
  EXPECT_EQ(w.store.Logo(kKey)->bytes, kPng);
  EXPECT_FALSE(w.keeper.Read(kKey, with, kNow));
  // Having handled the logo in this run is not enough: once its file is gone, the next read asks
  // again.
  fs::remove(w.store.path(kKey, "png"));
  EXPECT_TRUE(w.keeper.Read(kKey, with, kNow));

  // Without a logo path: asks only to clear a logo not yet handled in this run.
  World fresh;
  // The logo on disk was saved past this keeper, so it counts as not yet handled, and the read
  // asks even though the space names no logo.
  fresh.Shown(Ms(kNow + hours(1)));
  EXPECT_TRUE(fresh.keeper.Read(kKey, without, kNow));
  fresh.keeper.Logo(kKey, std::nullopt);
  EXPECT_FALSE(fresh.store.Logo(kKey));
  EXPECT_FALSE(fresh.keeper.Read(kKey, without, kNow));
  // A hold writes no reading, so nothing is asked for.
  EXPECT_FALSE(fresh.keeper.Read(kKey, SpaceOf(false), kNow));
}

TEST(KeeperTest, LogoNeedsAnEntryAndWritesOnlyNewBytes) {
  log::Capture logged;
  World w;
  w.keeper.Logo(kKey, kPng);
  EXPECT_TRUE(Snapshot(w.dir).empty());

  w.keeper.Read(kKey, SpaceOf(true), kNow);
  // Drops the reload that Read caused, so the counts below belong to the logo calls alone.
  w.reloads.clear();
  w.keeper.Logo(kKey, kPng);
  w.keeper.Logo(kKey, kPng);
  EXPECT_EQ(w.reloads, std::vector<bool>{false});
  // Refused bytes leave the earlier logo in place and ask for no reload; the list still has one
  // flag until the logo is cleared.
  w.keeper.Logo(kKey, "GIF89a");
  EXPECT_TRUE(logged.Logged(log::Level::kWarn,
                            "keep a widget's logo: a logo must be a PNG or JPEG of at most "
                            "524288 bytes"));
  EXPECT_EQ(w.store.Logo(kKey)->bytes, kPng);
  // Clearing twice adds a single reload, as the second call finds no logo to remove.
  w.keeper.Logo(kKey, std::nullopt);
  w.keeper.Logo(kKey, std::nullopt);
  EXPECT_EQ(w.reloads, (std::vector<bool>{false, false}));
  EXPECT_FALSE(w.store.Logo(kKey));
}

TEST(KeeperTest, AHoldThatCannotBeWrittenRemovesTheSpace) {
  log::Capture logged;
  World w;
  w.Shown(Ms(kNow + hours(1)));
  // A reading that cannot be removed: a folder with something in it.
  std::string reading = w.store.path(kKey, "reading.json");
  fs::remove(reading);
  // Removing a folder that is not empty fails, so the hold cannot be completed. The keeper then
  // drops the identity and logo rather than leave the entry looking current.
  fs::create_directory(reading);
  std::ofstream(reading + "/x") << "x";
  w.keeper.SignedOut(kKey, kNow);
  EXPECT_TRUE(logged.Has("keep a space's widget: remove "));
  EXPECT_FALSE(w.store.Entry(kKey));
  EXPECT_FALSE(fs::exists(w.store.path(kKey, "identity.json")));
  EXPECT_FALSE(w.store.Logo(kKey));
  EXPECT_EQ(w.reloads, std::vector<bool>{true});
}

TEST(KeeperTest, AtStartClearsWhatBelongsToNoKeptEntry) {
  World w;
  // Each key meets a different rule at start: "ended" expired a second before kNow and becomes a
  // hold, "gone" belongs to a profile the test below refuses, "orphan" has no readable identity,
  // and "wrong" holds an identity naming another space.
  SessionKey ended{"p1", {"acme.example", "ended"}};
  SessionKey gone{"p2", {"acme.example", "gone"}};
  SessionKey orphan{"p1", {"acme.example", "orphan"}};
  SessionKey wrong{"p1", {"acme.example", "wrong"}};
  w.Shown(Ms(kNow + hours(1)));
  ASSERT_TRUE(w.store.Save({{"p1", "acme.example", "ended", "E", "", "", false, ""},
                            Reading{"", 1, Ms(kNow - seconds(1))}}));
  ASSERT_TRUE(w.store.Save({{"p2", "acme.example", "gone", "G", "", "", false, ""}, {}}));
  ASSERT_TRUE(w.store.write(w.store.path(orphan, "reading.json"), R"({"readAt":1})"));
  ASSERT_TRUE(w.store.write(w.store.path(orphan, "jpg"), "\xff\xd8\xff"));
  // An identity under another key's name, and one that does not decode.
  ASSERT_TRUE(w.store.write(w.store.path(wrong, "identity.json"),
                            EncodeIdentity({"p1", "acme.example", "elsewhere", "W"})));
  ASSERT_TRUE(w.store.write(w.store.path(orphan, "identity.json"), "{broken"));
  // Neither this name nor "readme" is an entry's file, so clearing must pass over both.
  ASSERT_TRUE(w.store.write(w.dir + "/state.json", "{}"));
  ASSERT_TRUE(w.store.write(w.dir + "/readme", "mine"));

  w.keeper.AtStart([&](const SessionKey& key) { return key.profile_id == "p1"; }, kNow);

  auto names = Snapshot(w.dir);
  std::set<std::string> left;
  for (const auto& [name, bytes] : names) left.insert(name);
  EXPECT_EQ(left, (std::set<std::string>{Stem(kKey) + ".identity.json",
                                         Stem(kKey) + ".reading.json", Stem(kKey) + ".png",
                                         Stem(ended) + ".identity.json", "state.json", "readme"}));
  EXPECT_EQ(w.store.Entry(ended)->identity.hold, "sessionEnded");
  // However many entries were held or removed, the start asks for one urgent reload.
  EXPECT_EQ(w.reloads, std::vector<bool>{true});

  // A second start finds nothing to do.
  w.keeper.AtStart([](const SessionKey&) { return true; }, kNow);
  EXPECT_EQ(w.reloads, std::vector<bool>{true});
}

// The keep test asks the Spaces service and the reload may start work of its
// own; neither runs under the keeper's lock, so either may call the keeper.
TEST(KeeperTest, CallsOutOnlyWithoutItsLock) {
  testing::TempDir tmp;
  Store store(tmp / "widgets");
  std::shared_ptr<Keeper> keeper;
  int reloads = 0;
  // The callback takes the pointer by reference because it is assigned only after NewKeeper
  // returns; no reload may run before that.
  keeper = NewKeeper(store, [&](bool) {
    ++reloads;
    keeper->Kept("p1");
  });
  keeper->Read(kKey, SpaceOf(true), kNow);
  keeper->AtStart(
      [&](const SessionKey& key) {
        keeper->Kept(key.profile_id);
        return false;
      },
      kNow);
  EXPECT_FALSE(store.Entry(kKey));
  // One reload for the read and one for the removal that the refusing test brings about.
  EXPECT_EQ(reloads, 2);
}

TEST(KeeperTest, KeptAndForgetProfileGoByProfile) {
  World w;
  spaces::Widgets& widgets = w.keeper;
  for (auto [profile, slug, name] :
       {std::tuple{"p1", "bb", "beta"}, std::tuple{"p1", "aa", "Gamma"},
        std::tuple{"p2", "cc", "alpha"}}) {
    spaces::Space s = SpaceOf(true);
    s.name = name;
    widgets.Read({profile, {"h.example", slug}}, s, kNow);
  }
  ASSERT_TRUE(w.store.write(w.dir + "/state.json", "{}"));
  // The order goes by name without regard to case: "beta" precedes "Gamma", though byte order
  // would put the capital first and slug order would put "aa" first.
  EXPECT_EQ(widgets.Kept("p1"), (std::vector<Address>{{"h.example", "bb"}, {"h.example", "aa"}}));
  EXPECT_TRUE(widgets.Kept("p3").empty());
  w.reloads.clear();
  widgets.ForgetProfile("p1");
  // The second call finds nothing left of the profile and so adds no reload.
  widgets.ForgetProfile("p1");
  EXPECT_EQ(w.reloads, std::vector<bool>{true});
  EXPECT_TRUE(widgets.Kept("p1").empty());
  EXPECT_EQ(widgets.Kept("p2").size(), 1u);
  EXPECT_TRUE(fs::exists(w.dir + "/state.json"));
}

TEST(KeeperTest, StateIsWrittenWhenItChangesOrIsMissing) {
  log::Capture logged;
  World w;
  std::string state = w.dir + "/state.json";
  w.keeper.SetLanguage("pl");
  w.keeper.SetConnected("p1");
  EXPECT_EQ(files::ReadFile(state).value(), R"({"connectedProfile":"p1","language":"pl"})");
  w.keeper.SetLanguage("pl");
  EXPECT_EQ(w.reloads, (std::vector<bool>{true, true}));

  // The value is unchanged, but the missing file has to be written again, and that asks for a
  // reload too.
  fs::remove(state);
  w.keeper.SetLanguage("pl");
  EXPECT_EQ(files::ReadFile(state).value(), R"({"connectedProfile":"p1","language":"pl"})");
  EXPECT_EQ(w.reloads.size(), 3u);

  // A failed write keeps the old value, so the same call tries again.
  fs::remove(state);
  // A folder with something in it at the file's name makes the write fail; the keeper logs that
  // and asks for no reload.
  fs::create_directory(state);
  std::ofstream(state + "/x") << "x";
  w.keeper.SetConnected("");
  EXPECT_TRUE(logged.Has("tell the widgets the app's state: "));
  EXPECT_EQ(w.reloads.size(), 3u);
  fs::remove_all(state);
  w.keeper.SetConnected("");
  // An empty profile is left out of the file rather than written as an empty string.
  EXPECT_EQ(files::ReadFile(state).value(), R"({"language":"pl"})");
  EXPECT_EQ(w.reloads.size(), 4u);

  // A new keeper starts from the file.
  std::vector<bool> reloads;
  Keeper again(w.store, [&](bool urgent) { reloads.push_back(urgent); });
  // Both values match what the file holds, so a keeper that has loaded it writes nothing and asks
  // for nothing.
  again.SetLanguage("pl");
  again.SetConnected("");
  EXPECT_TRUE(reloads.empty());
}

// A state file that cannot be read stays at its name through a failed write,
// and the write that replaces it keeps it aside and says so once.
TEST(KeeperTest, AnUnreadableStateOutlivesAFailedWriteAndIsKeptAside) {
  testing::TempDir tmp;
  const std::string elsewhere = tmp / "elsewhere.json";
  ASSERT_TRUE(files::ReplaceFile(elsewhere, R"({"language":"es"})"));
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> make;
  };
  const std::vector<Case> cases = {
      {"damaged",
       [](const std::string& p) { ASSERT_TRUE(files::ReplaceFile(p, R"({"language":5})")); }},
      {"too large",
       [](const std::string& p) {
         ASSERT_TRUE(files::ReplaceFile(p, "{}"));
         // One byte over the read limit, the smallest size that counts as too large.
         fs::resize_file(p, files::kReadLimit + 1);
       }},
      {"a link", [&](const std::string& p) { fs::create_symlink(elsewhere, p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = tmp / "widgets";
    const std::string state = dir + "/state.json";
    // The case before leaves a state file and its ".bad" copy, so each starts from an empty
    // folder.
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.make(state);
    struct stat found {};
    // lstat describes the name itself; stat would follow the link and compare the wrong file in
    // the link case.
    ASSERT_EQ(lstat(state.c_str(), &found), 0);
    std::vector<bool> reloads;
    Keeper keeper(Store(dir), [&](bool urgent) { reloads.push_back(urgent); });

    log::Capture logged;
    {
      // Writing fails only inside this block, so the second SetLanguage below can succeed.
      testing::NoRoomToWrite full;
      keeper.SetLanguage("pl");
    }
    EXPECT_TRUE(logged.Has("tell the widgets the app's state: "));
    struct stat after {};
    ASSERT_EQ(lstat(state.c_str(), &after), 0);
    // The same inode shows that the file was left where it was, not replaced by an equal copy.
    EXPECT_EQ(after.st_ino, found.st_ino);
    // A failed write leaves neither a temporary file nor a ".bad" one behind.
    EXPECT_EQ(Snapshot(dir).size(), 1u);
    EXPECT_TRUE(reloads.empty());

    logged.Clear();
    keeper.SetLanguage("pl");
    EXPECT_EQ(files::ReadFile(state).value(), R"({"language":"pl"})");
    struct stat kept {};
    ASSERT_EQ(lstat((state + ".bad").c_str(), &kept), 0);
    // The inode has moved to the new name, so the unreadable file was renamed, not copied.
    EXPECT_EQ(kept.st_ino, found.st_ino);
    EXPECT_TRUE(logged.Logged(
        log::Level::kWarn,
        "the app's state for the widgets could not be read; it was kept as " + state + ".bad"));
    EXPECT_EQ(reloads, std::vector<bool>{true});
  }
  // The link's target keeps its content: the write replaced the link and did not go through it.
  EXPECT_EQ(files::ReadFile(elsewhere).value(), R"({"language":"es"})");
}

}  // namespace
}  // namespace tb::spacewidgets
