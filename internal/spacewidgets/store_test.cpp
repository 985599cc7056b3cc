/*
 * Checks the store against real files in a temporary folder: exact names and bytes, file modes,
 * what a damaged or misplaced file reads as, and what removal leaves behind. Tests mostly save
 * through the store and then look at the disk with the small helpers here, or plant bytes directly
 * and read them back through the store. The expected stems and JSON are written out literally, so
 * a change to the on-disk format fails here even if encoder and decoder still agree with each
 * other.
 */
#include "internal/spacewidgets/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "base/files/files.h"
#include "base/testing/testing.h"

namespace tb::spacewidgets {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::string& path) {
  auto bytes = files::ReadFile(path);
  // The marker sets a file that cannot be read apart from an empty one in a failed comparison.
  return bytes ? *bytes : "<missing>";
}

// Goes around the store to plant content it would not write itself. It does not create the folder,
// so a test must save something first.
void Put(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  // With an error code a missing folder gives an empty set instead of an exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

mode_t Mode(const std::string& path) {
  // Zeroed first, so a path that cannot be read gives mode 0, which matches none of the expected
  // modes.
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

const SessionKey kKey{"p1", {"acme.example", "plant-7"}};

// The positional tail stands for no supplier name, no colour, an unlocked device and no hold; a
// test sets hold afterwards where it needs one.
Identity IdentityOf(const SessionKey& key, std::string name) {
  return {key.profile_id, key.address.host, key.address.slug, std::move(name), "", "", false, ""};
}

// Stems from `printf '%s' TEXT | sha256sum | cut -c1-16`.
TEST(StemTest, HashesProfileAndAddressApart) {
  // The first two cases differ only in the profile and share the second half; the first and third
  // differ only in the address and share the first half.
  struct Case {
    SessionKey key;
    std::string stem;
  } cases[] = {
      {{"p1", {"acme.example", "plant-7"}}, "f64551fcd6f07823-b6b9b8fdb590253c"},
      {{"p2", {"acme.example", "plant-7"}}, "3946ca64ff78d93c-b6b9b8fdb590253c"},
      {{"p1", {"portal.example:8443", "north"}}, "f64551fcd6f07823-d6e2e4cf726af1a3"},
      {{"prof-żółć", {"demo.tarnbrook.app", "ab"}}, "6f06ac94c8dbb652-ec5ad56500bed85a"},
      {{"", {"demo.tarnbrook.app", "ab"}}, "e3b0c44298fc1c14-ec5ad56500bed85a"},
  };
  // This folder is never touched: building a path needs no disk access.
  Store store("/w");
  for (const auto& c : cases) {
    EXPECT_EQ(Stem(c.key), c.stem) << c.key.profile_id;
    EXPECT_EQ(store.path(c.key, "png"), "/w/" + c.stem + ".png");
    EXPECT_EQ(store.path(c.key, ""), "/w/" + c.stem + ".");
    EXPECT_TRUE(Stem(c.key).starts_with(ProfilePrefix(c.key.profile_id)));
  }
}

// The widget program looks for this folder by name.
TEST(StoreTest, TheWidgetsFolderKeepsItsName) {
  EXPECT_EQ(DirIn("/elsewhere/tarnbrook"), "/elsewhere/tarnbrook/widgets");
}

// The members depend on their order: dir_ is built from tmp_, and store_ from dir_. Nothing here
// creates the folder, so the first save in each test has to.
class StoreFiles : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  std::string dir_ = tmp_ / "config/tarnbrook/widgets";
  Store store_{dir_};
  std::string File(const SessionKey& key, std::string_view kind) { return store_.path(key, kind); }
};

TEST_F(StoreFiles, WritesCompactRecordsInTheirFieldOrder) {
  // The name holds quotes, a line break and letters beyond ASCII, to show which are escaped and
  // which are written as they are.
  Identity full{"p1",   "acme.example", "plant-7", "Tank \"A\"\nnorth – Ż",
                "Acme", "#F07A3A",      true,      ""};
  Reading reading{R"({"label":"Level","figures":[{"label":"x"}]})", 1760000000123, 1760003600000};
  ASSERT_TRUE(store_.Save({full, reading}));
  EXPECT_EQ(ReadBytes(File(kKey, "identity.json")),
            R"({"profileID":"p1","host":"acme.example","slug":"plant-7",)"
            R"("name":"Tank \"A\"\nnorth – Ż","supplierName":"Acme","supplierColor":"#F07A3A",)"
            R"("lockedDevice":true})");
  EXPECT_EQ(ReadBytes(File(kKey, "reading.json")),
            R"({"headline":{"label":"Level","figures":[{"label":"x"}]},)"
            R"("readAt":1760000000123,"sessionExpiresAt":1760003600000})");
  // The first write made the folder and its parents private.
  EXPECT_EQ(Mode(dir_), 0700u);
  // The parent folder counts as well, since the save had to create that too.
  EXPECT_EQ(Mode(tmp_ / "config"), 0700u);
  EXPECT_EQ(Mode(File(kKey, "identity.json")), 0600u);

  // Saved over the full record above: the supplier members vanish, lockedDevice is written even
  // when false, and the old reading file must go.
  Identity held = IdentityOf(kKey, "Tank");
  held.hold = "signedOut";
  ASSERT_TRUE(store_.Save({held, std::nullopt}));
  EXPECT_EQ(ReadBytes(File(kKey, "identity.json")),
            R"({"profileID":"p1","host":"acme.example","slug":"plant-7","name":"Tank",)"
            R"("lockedDevice":false,"hold":"signedOut"})");
  EXPECT_FALSE(fs::exists(File(kKey, "reading.json")));

  // An empty headline and an absent expiry leave no member behind, while readAt is written
  // whatever its value, even a negative one.
  EXPECT_EQ(EncodeReading({"", -5, std::nullopt}), R"({"readAt":-5})");
  EXPECT_EQ(EncodeState({"p1", "pl"}), R"({"connectedProfile":"p1","language":"pl"})");
  EXPECT_EQ(EncodeState({"", "en"}), R"({"language":"en"})");
  EXPECT_EQ(EncodeState({}), "{}");
}

TEST_F(StoreFiles, ReadsWhatItWrote) {
  Identity id{"p1", "acme.example", "plant-7", "Tank", "Acme", "#aabbcc", true, ""};
  // The fraction inside the headline must survive, as the whole-number rule covers only the two
  // time members.
  Reading reading{R"({"label":"L","at":0.5})", 17, std::nullopt};
  ASSERT_TRUE(store_.Save({id, reading}));
  auto entry = store_.Entry(kKey);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->identity, id);
  ASSERT_TRUE(entry->reading);
  // Reading has no equality operator, so the encoded forms are compared.
  EXPECT_EQ(EncodeReading(*entry->reading), EncodeReading(reading));
  // The members come in the opposite order to the encoder's, because decoding goes by name.
  EXPECT_EQ(DecodeState(R"({"language":"es","connectedProfile":"p"})"), (State{"p", "es"}));
}

TEST_F(StoreFiles, EntryRefusesWhatDoesNotBelongToTheKey) {
  SessionKey other{"p1", {"acme.example", "other"}};
  // An identity whose content names another key than its file name.
  ASSERT_TRUE(store_.Save({IdentityOf(kKey, "Tank"), std::nullopt}));
  // Renaming gives a sound identity under the wrong stem. Listing still shows it, but Entry
  // refuses it for the new key and finds no file for the old one.
  fs::rename(File(kKey, "identity.json"), File(other, "identity.json"));
  ASSERT_EQ(store_.Identities().size(), 1u);
  EXPECT_FALSE(store_.Entry(other));
  EXPECT_FALSE(store_.Entry(kKey));

  // Broken or mistyped identities read as no entry at all.
  for (std::string_view bytes :
       {"", "{", "[]", R"({"profileID":"p1","host":"acme.example","slug":"plant-7","name":1})",
        R"({"profileID":"p1","host":"acme.example","slug":"plant-7","lockedDevice":"yes"})"}) {
    // The last two inputs are valid JSON that names the right key, so only the wrong type of one
    // member can refuse them.
    Put(File(kKey, "identity.json"), bytes);
    EXPECT_FALSE(store_.Entry(kKey)) << bytes;
  }
}

TEST_F(StoreFiles, ReadingIsDroppedBesideAHoldOrWhenBroken) {
  ASSERT_TRUE(store_.Save({IdentityOf(kKey, "Tank"), Reading{"", 5, std::nullopt}}));
  for (std::string_view bytes : {"{", R"({"readAt":1.5})", R"({"readAt":"5"})", "null"}) {
    // Each input fails differently: broken JSON, a fraction, a string in place of a number, and a
    // root that is not an object. The identity must be returned all the same.
    Put(File(kKey, "reading.json"), bytes);
    auto entry = store_.Entry(kKey);
    ASSERT_TRUE(entry) << bytes;
    EXPECT_FALSE(entry->reading) << bytes;
  }
  // A held identity beside a leftover reading reads without it.
  Put(File(kKey, "reading.json"), R"({"readAt":5})");
  Identity held = IdentityOf(kKey, "Tank");
  held.hold = "terms";
  // Written directly, because Save would remove the leftover reading that this case needs.
  Put(File(kKey, "identity.json"), EncodeIdentity(held));
  auto entry = store_.Entry(kKey);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->identity.hold, "terms");
  EXPECT_FALSE(entry->reading);
}

TEST_F(StoreFiles, AHoldThatCannotDropTheReadingLeavesTheOldIdentity) {
  ASSERT_TRUE(store_.Save({IdentityOf(kKey, "Old"), Reading{"", 5, std::nullopt}}));
  std::string before = ReadBytes(File(kKey, "identity.json"));
  // A reading that cannot be removed: a folder with something in it.
  fs::remove(File(kKey, "reading.json"));
  fs::create_directory(File(kKey, "reading.json"));
  // With a file inside, the folder can be removed neither by unlink nor by rmdir, so the removal
  // in Save has to fail.
  Put(File(kKey, "reading.json") + "/x", "x");
  Identity held = IdentityOf(kKey, "New");
  held.hold = "signedOut";
  EXPECT_FALSE(store_.Save({held, std::nullopt}));
  // Holds only because Save removes the reading before it writes the identity; the other order
  // would leave the new hold beside the old reading.
  EXPECT_EQ(ReadBytes(File(kKey, "identity.json")), before);
}

TEST_F(StoreFiles, KeepsLogosOfTheirKindWithinTheLimit) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "png body";
  const std::string jpg = "\xff\xd8\xff\xe0 jpeg body";
  const std::string refusal = "a logo must be a PNG or JPEG of at most 524288 bytes";
  // The padding brings the PNG to exactly 524288 bytes and the JPEG to 524289, one on each side of
  // the limit. The PNG cut to 7 bytes is one short of its signature.
  struct Case {
    std::string name;
    std::string bytes;
    bool kept;
    std::string_view kind;
  } cases[] = {
      {"png", png, true, "png"},
      {"jpeg", jpg, true, "jpg"},
      {"png at the limit", png + std::string(kLogoLimit - png.size(), 'x'), true, "png"},
      {"jpeg over the limit", jpg + std::string(kLogoLimit + 1 - jpg.size(), 'x'), false, ""},
      {"gif", "GIF89a....", false, ""},
      {"png cut short", png.substr(0, 7), false, ""},
      {"empty", "", false, ""},
  };
  const std::string old = jpg + "old";
  for (const auto& c : cases) {
    store_.RemoveLogo(kKey);
    // Every case starts with the same kept JPEG, so a refused logo can be seen to leave it alone
    // and an accepted one to replace it, also across kinds.
    ASSERT_FALSE(store_.SaveLogo(kKey, old).error);
    LogoSave saved = store_.SaveLogo(kKey, c.bytes);
    auto logo = store_.Logo(kKey);
    ASSERT_TRUE(logo) << c.name;
    if (c.kept) {
      EXPECT_TRUE(saved.changed) << c.name;
      EXPECT_FALSE(saved.error) << c.name;
      EXPECT_EQ(logo->kind, c.kind) << c.name;
      EXPECT_EQ(logo->bytes, c.bytes) << c.name;
      EXPECT_EQ(Mode(File(kKey, c.kind)), 0600u) << c.name;
    } else {
      EXPECT_FALSE(saved.changed) << c.name;
      ASSERT_TRUE(saved.error) << c.name;
      EXPECT_EQ(saved.error->Text(), refusal) << c.name;
      EXPECT_EQ(logo->bytes, old) << c.name;
    }
  }
}

TEST_F(StoreFiles, OneLogoAtATimeAndNoRewriteOfTheSameBytes) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "png";
  const std::string jpg = "\xff\xd8\xff jpeg";
  EXPECT_FALSE(store_.Logo(kKey));
  EXPECT_TRUE(store_.SaveLogo(kKey, png).changed);
  EXPECT_TRUE(store_.SaveLogo(kKey, jpg).changed);
  // If the PNG stayed, Logo would find it first and go on returning the old picture.
  EXPECT_FALSE(fs::exists(File(kKey, "png")));
  EXPECT_EQ(store_.Logo(kKey)->kind, "jpg");

  auto written = fs::last_write_time(File(kKey, "jpg"));
  // Set back an hour so that a rewrite would show even where file times are coarse.
  fs::last_write_time(File(kKey, "jpg"), written - std::chrono::hours(1));
  LogoSave again = store_.SaveLogo(kKey, jpg);
  EXPECT_FALSE(again.changed);
  EXPECT_FALSE(again.error);
  EXPECT_EQ(fs::last_write_time(File(kKey, "jpg")), written - std::chrono::hours(1));

  EXPECT_TRUE(store_.RemoveLogo(kKey));
  // The second removal finds neither file, so it reports false.
  EXPECT_FALSE(store_.RemoveLogo(kKey));
  EXPECT_FALSE(store_.Logo(kKey));
}

TEST_F(StoreFiles, ListsAndRemovesOnlyItsOwnNames) {
  SessionKey a{"p1", {"h.example", "a"}};
  SessionKey b{"p1", {"h.example", "b"}};
  SessionKey c{"p1", {"g.example", "c"}};
  SessionKey d{"p0", {"h.example", "d"}};
  SessionKey e{"p2", {"h.example", "e"}};
  // Lower-cased, "éclair" sorts before the "émile" that a and c share, and g.example/c then goes
  // before h.example/a. By raw bytes both "Émile" would come ahead of "éclair".
  ASSERT_TRUE(store_.Save({IdentityOf(a, "Émile"), std::nullopt}));
  ASSERT_TRUE(store_.Save({IdentityOf(b, "éclair"), std::nullopt}));
  ASSERT_TRUE(store_.Save({IdentityOf(c, "Émile"), std::nullopt}));
  ASSERT_TRUE(store_.Save({IdentityOf(d, "zed"), std::nullopt}));
  ASSERT_TRUE(store_.Save({IdentityOf(e, "x"), std::nullopt}));
  std::string stem = Stem(a);
  std::string upper = stem;
  // The stem starts with "f", so this changes nothing but the case of one digit.
  upper[0] = 'F';
  // Most names are one step from a real one: a further suffix, an unknown or empty kind, a stem
  // one character short or long, or an upper-case digit.
  const std::vector<std::string> foreign = {
      "state.json",
      ".write-abc123",
      stem + ".identity.json.Ab12Cd",  // a temporary file of the atomic replace
      stem + ".identity.jsonx",
      stem + ".gif",
      stem + ".",
      stem.substr(1) + ".identity.json",
      upper + ".identity.json",
      "x" + stem + ".png",
      stem + ".identity.json.bad",
      "notes.txt",
  };
  // Each file holds a valid identity, so only its name can keep it out of the listing.
  for (const auto& name : foreign) Put(dir_ + "/" + name, EncodeIdentity(IdentityOf(a, "Z")));
  fs::create_directory(dir_ + "/" + Stem(e) + ".png.d");

  std::vector<std::string> order;
  for (const auto& id : store_.Identities()) order.push_back(id.profile_id + " " + id.slug);
  // Profile first, then the name lower-cased (É and é alike), then host/slug.
  EXPECT_EQ(order, (std::vector<std::string>{"p0 d", "p1 b", "p1 c", "p1 a", "p2 e"}));

  // Takes a, b and c together by their shared prefix; the repeat finds nothing. Then d goes by
  // key, which leaves e for the last call.
  EXPECT_TRUE(store_.RemoveProfile("p1"));
  EXPECT_FALSE(store_.RemoveProfile("p1"));
  EXPECT_TRUE(store_.Remove(d));
  EXPECT_FALSE(store_.Remove(d));
  // The predicate accepts every name, so what remains afterwards was spared by the store's own
  // name check.
  EXPECT_TRUE(store_.RemoveWhere([](std::string_view) { return true; }));
  std::set<std::string> left(foreign.begin(), foreign.end());
  left.insert(Stem(e) + ".png.d");
  EXPECT_EQ(Names(dir_), left);
}

TEST_F(StoreFiles, AMissingFolderListsAndRemovesNothing) {
  EXPECT_TRUE(store_.Identities().empty());
  EXPECT_FALSE(store_.Entry(kKey));
  EXPECT_FALSE(store_.Remove(kKey));
  EXPECT_FALSE(store_.RemoveProfile("p1"));
  // Neither lookups nor removals may create the folder; only a write does.
  EXPECT_FALSE(fs::exists(dir_));
}

}  // namespace
}  // namespace tb::spacewidgets
