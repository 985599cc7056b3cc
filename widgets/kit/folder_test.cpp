/*
 * Exercises the folder reader against real files in a temporary directory. Each fixture test
 * writes files with Put or Keep under names from FileName, then reads them back through a store
 * made anew by Store(), so nothing carries over between calls. Names, sorting, size limits, links
 * and special files are each tried with content that would otherwise decode, which leaves the rule
 * under test to decide. The last test changes environment variables of the whole process and puts
 * them back.
 */
#include "widgets/kit/folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tbw {
namespace {

namespace fs = std::filesystem;

const SpaceKey kNorth{"p1", "portal.example", "north"};
const SpaceKey kSouth{"p1", "portal.example", "south"};

// A widgets folder in a fresh temporary directory, removed afterwards.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "widgetkit-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's writable buffer, and `tmpl` then
    // holds the real path.
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Put(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a caller reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The files the desktop program writes for a key: compact JSON, fields in order.
  void Keep(const SpaceKey& key, const std::string& name, const std::string& extra = "") {
    // The values are pasted in without JSON escaping, so keys and names must not hold quotes or
    // backslashes. `extra` follows the last field and has to bring its own leading comma.
    Put(SpaceWidgetStore::FileName(key, "identity.json"),
        R"({"profileID":")" + key.profile_id + R"(","host":")" + key.host + R"(","slug":")" +
            key.slug + R"(","name":")" + name + R"(","lockedDevice":false)" + extra + "}");
  }
  SpaceWidgetStore Store() const { return SpaceWidgetStore(dir_.string()); }

  fs::path dir_;
};

TEST(Names, StemsAreTheWritersHashes) {
  EXPECT_EQ(Stem(kNorth), "f64551fcd6f07823-60fafa55194798a6");
  EXPECT_EQ(SpaceWidgetStore::FileName({"", "", ""}, "png"),
            "e3b0c44298fc1c14-8a5edab282632443.png");
  for (const char* good : {"f64551fcd6f07823-60fafa55194798a6.identity.json",
                           "0000000000000000-ffffffffffffffff.reading.json",
                           "0000000000000000-ffffffffffffffff.jpg"}) {
    EXPECT_TRUE(IsStoreName(good)) << good;
  }
  // Among these are names too short for the form, upper-case digits, a wrong separator and an
  // unknown kind. The one with 15 digits in its second half has its dot at index 32 instead of 33.
  // The one starting with "../" has no '-' at index 16.
  for (const char* bad :
       {"state.json", "x.identity.json", ".write-abc", "F64551FCD6F07823-60fafa55194798a6.png",
        "f64551fcd6f07823_60fafa55194798a6.png", "f64551fcd6f07823-60fafa55194798a6.gif",
        "f64551fcd6f07823-60fafa55194798a6.identity.json.bak",
        "f64551fcd6f07823-60fafa55194798a.identity.json",
        "../f64551fcd6f0782-60fafa55194798a6.png"}) {
    EXPECT_FALSE(IsStoreName(bad)) << bad;
  }
}

TEST_F(Folder, ListsReadableIdentitiesSorted) {
  Keep({"b", "h", "s1"}, "Alpha");
  Keep({"a", "h", "s2"}, "zulu");
  Keep({"a", "h", "s3"}, "beta");
  Keep({"a", "h", "s4"}, "Alpha");
  Keep({"a", "g", "s5"}, "alpha");  // same lower-cased name: the id decides
  // JSON cut off before its closing brace: the name is right, but decoding fails and the entry is
  // left out.
  Put(SpaceWidgetStore::FileName({"a", "h", "broken"}, "identity.json"), R"({"profileID":"a")");
  // A reading without an identity beside it adds nothing to the list.
  Put(SpaceWidgetStore::FileName({"a", "h", "x"}, "reading.json"), R"({"readAt":1})");
  std::vector<std::string> ids;
  for (const auto& id : Store().identities()) ids.push_back(id.id());
  // Profile "a" comes before "b" whatever the names are. Within it the two "alpha" entries lead,
  // ordered by id, then "beta" and "zulu".
  EXPECT_EQ(ids, (std::vector<std::string>{"a g/s5", "a h/s4", "a h/s3", "a h/s2", "b h/s1"}));
}

TEST_F(Folder, ListsOnlyNamesOfTheWritersForm) {
  Keep(kNorth, "North");
  // This body would decode, so only the file names can keep it off the list.
  const std::string body = R"({"profileID":"p9","host":"h","slug":"s","name":"Planted"})";
  Put("planted.identity.json", body);
  Put("." + Stem(kSouth) + ".identity.json", body);
  // Ends in the right kind, but everything after index 33 must equal a kind, and
  // "identity.json.identity.json" does not.
  Put(Stem(kSouth) + ".identity.json.identity.json", body);
  auto ids = Store().identities();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].name, "North");
}

// The key comes from the content, so lookups go to North's file names, where nothing lies. South's
// reading and logo are not handed to an identity that claims to be North.
TEST_F(Folder, AnIdentityUnderAnotherKeysNameListsButFindsNothing) {
  // North's content under South's name.
  Put(SpaceWidgetStore::FileName(kSouth, "identity.json"),
      R"({"profileID":"p1","host":"portal.example","slug":"north","name":"North"})");
  Put(SpaceWidgetStore::FileName(kSouth, "reading.json"), R"({"readAt":1})");
  Put(SpaceWidgetStore::FileName(kSouth, "png"), "\x89PNG\r\n\x1a\nSOUTH");
  auto ids = Store().identities();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_FALSE(Store().reading(ids[0]));
  EXPECT_FALSE(Store().logo(ids[0]));
}

TEST_F(Folder, ReadsTheReadingUnlessHeld) {
  Keep(kNorth, "North");
  Put(SpaceWidgetStore::FileName(kNorth, "reading.json"),
      R"({"headline":{"label":"Level","text":"42 %","level":42,"state":"live"},"readAt":1765872000000,"sessionExpiresAt":1765875600000})");
  auto north = Store().identities().at(0);
  auto reading = Store().reading(north);
  ASSERT_TRUE(reading);
  // The stored times come back divided by 1000.
  EXPECT_EQ(reading->read_at, 1765872000.0);
  EXPECT_EQ(reading->session_expires_at, 1765875600.0);
  ASSERT_TRUE(reading->headline);
  EXPECT_EQ(reading->headline->level, 42);

  north.hold = SpaceWidgetHold::kSignedOut;  // a held identity beside an old reading
  EXPECT_FALSE(Store().reading(north));

  // A quoted number is not taken for a number, so the whole reading is refused.
  Put(SpaceWidgetStore::FileName(kNorth, "reading.json"), R"({"readAt":"1765872000000"})");
  EXPECT_FALSE(Store().reading(Store().identities().at(0)));
}

// The same identity serves throughout, as each logo call opens the files again. The bytes are no
// complete images: the store hands them over undecoded. Unlike a reading, a logo is still given
// for a held identity.
TEST_F(Folder, LogoPrefersPngAndReadsAnyContent) {
  Keep(kNorth, "North");
  auto north = Store().identities().at(0);
  EXPECT_FALSE(Store().logo(north));
  Put(SpaceWidgetStore::FileName(kNorth, "jpg"), "\xFF\xD8\xFFjpeg");
  EXPECT_EQ(Store().logo(north), "\xFF\xD8\xFFjpeg");
  Put(SpaceWidgetStore::FileName(kNorth, "png"), "\x89PNG\r\n\x1a\npng");
  EXPECT_EQ(Store().logo(north), "\x89PNG\r\n\x1a\npng");
  north.hold = SpaceWidgetHold::kTurnedOff;
  EXPECT_TRUE(Store().logo(north));
}

TEST_F(Folder, ReadsAreBoundedInSize) {
  Keep(kNorth, "North");
  auto north = Store().identities().at(0);
  // JSON up to 1 MiB, padded with spaces; one byte more is refused.
  std::string reading = R"({"readAt":1000})";
  // Trailing spaces leave the JSON valid, so size alone decides: 1048576 bytes pass and 1048577 do
  // not.
  Put(SpaceWidgetStore::FileName(kNorth, "reading.json"),
      reading + std::string(kMaxRecordBytes - reading.size(), ' '));
  EXPECT_TRUE(Store().reading(north));
  Put(SpaceWidgetStore::FileName(kNorth, "reading.json"),
      reading + std::string(kMaxRecordBytes - reading.size() + 1, ' '));
  EXPECT_FALSE(Store().reading(north));

  std::string identity = R"({"profileID":"p1","host":"h","slug":"big","name":"Big"})";
  Put(SpaceWidgetStore::FileName({"p1", "h", "big"}, "identity.json"),
      identity + std::string(kMaxRecordBytes, ' '));
  // The oversized identity is skipped, which leaves North as the only entry.
  EXPECT_EQ(Store().identities().size(), 1u);

  // Logos up to 512 KiB; an oversized PNG falls through to the JPEG.
  Put(SpaceWidgetStore::FileName(kNorth, "png"), std::string(kMaxLogoBytes + 1, 'p'));
  // The PNG is one byte too large and there is no JPEG yet, so nothing is found.
  EXPECT_FALSE(Store().logo(north));
  Put(SpaceWidgetStore::FileName(kNorth, "jpg"), std::string(kMaxLogoBytes, 'j'));
  EXPECT_EQ(Store().logo(north)->size(), kMaxLogoBytes);

  Put(std::string(WidgetFolder::kStateFile),
      R"({"language":"pl"})" + std::string(kMaxRecordBytes, ' '));
  // An oversized state file gives the default state, not the "pl" it holds.
  EXPECT_EQ(Store().state(), WidgetAppState{});
}

TEST_F(Folder, ReadsRegularFilesOnlyAndFollowsNoLink) {
  // A secret elsewhere, linked into the folder under the writer's names.
  fs::path outside = dir_ / "outside";
  // Lies inside the test directory, so TearDown removes it too. Its name is not of the store's
  // form, so the listing passes over it.
  fs::create_directory(outside);
  std::ofstream(outside / "id.json")
      << R"({"profileID":"p1","host":"h","slug":"s","name":"Linked"})";
  std::ofstream(outside / "state.json") << R"({"language":"es"})";
  // The targets are readable and hold valid JSON, so the refusal comes from the link itself.
  fs::create_symlink(outside / "id.json",
                     dir_ / SpaceWidgetStore::FileName(kSouth, "identity.json"));
  fs::create_symlink(outside / "state.json", dir_ / WidgetFolder::kStateFile);
  // A folder and a FIFO under the names of North's files.
  Keep(kNorth, "North");
  // A directory can be opened for reading, so it is the regular-file check that turns it away.
  fs::create_directory(dir_ / SpaceWidgetStore::FileName(kNorth, "png"));
  ASSERT_EQ(mkfifo((dir_ / SpaceWidgetStore::FileName(kNorth, "reading.json")).c_str(), 0600), 0);

  auto ids = Store().identities();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].name, "North");
  EXPECT_FALSE(Store().reading(ids[0]));  // must not block on the FIFO either
  EXPECT_FALSE(Store().logo(ids[0]));
  EXPECT_EQ(Store().state(), WidgetAppState{});
}

// A missing file gives the default state. One field of the wrong type does the same for the whole
// file: the valid "es" beside the number 5 is dropped as well.
TEST_F(Folder, StateFileIsLenient) {
  EXPECT_EQ(Store().state(), WidgetAppState{});
  Put("state.json", R"({"connectedProfile":"p1","language":"es"})");
  EXPECT_EQ(Store().state(), (WidgetAppState{"p1", "es"}));
  Put("state.json", R"({"connectedProfile":5,"language":"es"})");
  EXPECT_EQ(Store().state(), WidgetAppState{});
}

// Uses the path that shared() falls back to when no home is found, so this is what a caller sees
// in that case.
TEST(Store, AMissingFolderReadsAsNothing) {
  SpaceWidgetStore store("/nonexistent");
  auto id = SpaceWidgetIdentity::Of(kNorth, "North");
  EXPECT_TRUE(store.identities().empty());
  EXPECT_FALSE(store.reading(id));
  EXPECT_FALSE(store.logo(id));
  EXPECT_EQ(store.state(), WidgetAppState{});
}

// The cases cover a trailing slash, which must not double, and a relative XDG_CONFIG_HOME, which
// must be ignored in favour of the home.
TEST(WidgetFolderPlace, FollowsTheConfigFolderRule) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> program, dir;
  } cases[] = {
      {"/cfg", "/home/u", "/cfg/tarnbrook", "/cfg/tarnbrook/widgets"},
      {"/cfg/", "/home/u", "/cfg/tarnbrook", "/cfg/tarnbrook/widgets"},
      {"relative", "/home/u", "/home/u/.config/tarnbrook", "/home/u/.config/tarnbrook/widgets"},
      {nullptr, "/home/u/", "/home/u/.config/tarnbrook", "/home/u/.config/tarnbrook/widgets"},
  };
  const char* old_xdg = getenv("XDG_CONFIG_HOME");
  const char* old_home = getenv("HOME");
  // Copied into strings because the pointers from getenv may not outlive the setenv and unsetenv
  // calls below.
  std::optional<std::string> saved_xdg =
      old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
  std::optional<std::string> saved_home =
      old_home ? std::optional<std::string>(old_home) : std::nullopt;
  for (const auto& c : cases) {
    if (c.xdg)
      setenv("XDG_CONFIG_HOME", c.xdg, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", c.home, 1);
    EXPECT_EQ(ProgramFolder(), c.program) << (c.xdg ? c.xdg : "(none)");
    EXPECT_EQ(WidgetFolder::directory(), c.dir) << (c.xdg ? c.xdg : "(none)");
  }
  // Without $HOME the user database gives the home.
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  auto from_database = WidgetFolder::directory();
  ASSERT_TRUE(from_database);
  EXPECT_TRUE(from_database->ends_with("/.config/tarnbrook/widgets"));
  // Both variables are unset at this point, so one that was absent before the test needs no step.
  if (saved_xdg) setenv("XDG_CONFIG_HOME", saved_xdg->c_str(), 1);
  if (saved_home) setenv("HOME", saved_home->c_str(), 1);
}

}  // namespace
}  // namespace tbw
