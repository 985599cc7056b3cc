/*
 * Drives a store over real files in a temporary folder and checks three things against each other:
 * what memory shows, the bytes on disk and the events sent. The fixture fixes the path, and Open()
 * joins a recorder to the store, so a test that needs a file to be found there writes it before
 * calling Open(). The recorder takes a snapshot of memory and file at the moment of each event,
 * which proves the order of write, visibility and event. Failures are provoked on disk, for
 * example by a folder where the file belongs, instead of through a fake file layer.
 */
#include "internal/spaces/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/files/files.h"
#include "base/log/capture.h"
#include "base/testing/testing.h"

namespace tb::spaces {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::sys_days;
using tb::testing::TempDir;
using namespace std::chrono_literals;

// Records every event with what the store showed and the file held when it
// came; it reads the store from inside the handler, which deadlocks if the
// store still holds its lock.
class Recorder : public events::Emitter {
 public:
  struct Seen {
    std::string name;
    std::optional<nlohmann::json> payload;
    SpaceMap visible;
    std::string file;
  };
  // File and store are read before mu is taken. Were mu held around All(), a task waiting for the
  // store's lock would also block every other task that emits.
  bool Emit(std::string_view name, std::optional<nlohmann::json> payload) override {
    std::string file;
    if (!path.empty()) {
      std::ifstream in(path);
      std::stringstream ss;
      ss << in.rdbuf();
      file = ss.str();
    }
    // Null when the store is gone or was never set, as in the memory-only test; the snapshot then
    // shows an empty map.
    auto shown = store.lock();
    SpaceMap visible = shown ? shown->All() : SpaceMap{};
    std::lock_guard lock(mu);
    seen.push_back({std::string(name), std::move(payload), std::move(visible), std::move(file)});
    return true;
  }
  // Reads seen without taking mu, so call it only when no task can still be emitting.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& s : seen) out.push_back(s.name);
    return out;
  }
  // Left empty, no file is read and Seen::file stays empty.
  std::string path;
  // Weak: the store holds this recorder, and a strong pointer back would
  // keep both alive past the test.
  std::weak_ptr<Store> store;
  std::mutex mu;  // tasks emit at once
  std::vector<Seen> seen;
};

// A missing file reads as an empty string, so equality with a non-empty text also proves that the
// file exists.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// bytes are there on return. It creates no folders: without the parent folder nothing is written
// and no error shows.
void WriteFile(const std::string& path, std::string_view bytes) { std::ofstream(path) << bytes; }

// Sorted because a directory iterator promises no order. Comparing the full list also catches
// temporary files left behind.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The three differ in host and in slug, so a mix-up of either part shows.
const Address kA{"a.example.com", "alpha"};
const Address kB{"b.example.com", "beta"};
const Address kC{"c.example.com", "gamma"};

class StoreTest : public ::testing::Test {
 protected:
  // Called by the test and not by the constructor, so that a file can be put in place first. The
  // recorder learns of the store only after opening, since the store needs its emitter to be
  // built.
  void Open() {
    events_ = std::make_shared<Recorder>();
    events_->path = path_;
    store_ = OpenStore(path_, events_);
    events_->store = store_;
  }
  TempDir tmp_;
  // Initialised from tmp_, which must therefore stay declared above it.
  std::string path_ = tmp_ / "config/tarnbrook/desktop-spaces.json";
  std::shared_ptr<Recorder> events_;
  std::shared_ptr<Store> store_;
};

TEST_F(StoreTest, WritesTheFileExactlyAfterEveryKindOfChange) {
  Open();
  ASSERT_TRUE(store_->Remember("work", kA));
  ASSERT_TRUE(store_->Remember("work", kB));
  ASSERT_TRUE(store_->RememberDemo("demo", kC, "operator"));
  ASSERT_TRUE(store_->Describe("work", kA, "Line \"1\"", "Acme Ltd", "wide"));
  // The 999 ms must vanish without rounding up: the file below shows 09:30:00Z, not 09:30:01Z.
  ASSERT_TRUE(store_->Opened("work", kA, sys_days{2025y / 3 / 1} + 9h + 30min + 999ms));
  // Profiles come in key order because SpaceMap is a std::map, so "demo" precedes "work" though it
  // was added later. Spaces within a profile keep the order they were added in, and empty members
  // are left out.
  EXPECT_EQ(Read(path_), R"({
  "spaces": {
    "demo": [
      {
        "host": "c.example.com",
        "slug": "gamma",
        "demoRole": "operator"
      }
    ],
    "work": [
      {
        "host": "a.example.com",
        "slug": "alpha",
        "name": "Line \"1\"",
        "organisation": "Acme Ltd",
        "lastOpenedAt": "2025-03-01T09:30:00Z",
        "card": "wide"
      },
      {
        "host": "b.example.com",
        "slug": "beta"
      }
    ]
  }
}
)");

  // A move to a new address keeps the entry's place and fields.
  auto [moved, err] = store_->Move("work", kA, Address{"new.example.com", "alpha"});
  EXPECT_TRUE(moved);
  // Despite its name, err is a Result<void>: it is true when the write worked.
  ASSERT_TRUE(err);
  // A describe with empty texts drops the name and keeps the organisation and card.
  ASSERT_TRUE(store_->Describe("work", Address{"new.example.com", "alpha"}, "", "", ""));
  // This was the only space of "demo", so the profile's key must leave the file with it, as the
  // text below shows.
  ASSERT_TRUE(store_->Forget("demo", kC));
  EXPECT_EQ(Read(path_), R"({
  "spaces": {
    "work": [
      {
        "host": "new.example.com",
        "slug": "alpha",
        "organisation": "Acme Ltd",
        "lastOpenedAt": "2025-03-01T09:30:00Z",
        "card": "wide"
      },
      {
        "host": "b.example.com",
        "slug": "beta"
      }
    ]
  }
}
)");

  // The list handed back is the one that was just removed, so the caller still gets both entries
  // after memory and file have lost them.
  auto [former, all_err] = store_->ForgetAll("work");
  ASSERT_TRUE(all_err);
  ASSERT_TRUE(former.has_value());
  EXPECT_EQ(former->size(), 2u);
  EXPECT_EQ(Read(path_), "{\n  \"spaces\": {}\n}\n");
  EXPECT_TRUE(store_->All().empty());

  // The file reads back as what memory held, and the folder and file are private.
  struct stat st {};
  // The store created this folder itself on the first write, so its mode is the store's choice.
  ASSERT_EQ(stat(fs::path(path_).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A single name means that the writes left no temporary file beside the real one.
  EXPECT_EQ(Names(fs::path(path_).parent_path()), std::vector<std::string>{"desktop-spaces.json"});
}

TEST_F(StoreTest, EventsComeAfterTheLockIsReleasedAndTheChangeIsOnDisk) {
  Open();
  ASSERT_TRUE(store_->Remember("work", kA));
  ASSERT_TRUE(store_->Remember("work", kB));
  events_->seen.clear();

  // Moving onto an address the profile lists drops the old entry and leaves
  // the other one as it was.
  ASSERT_TRUE(store_->Describe("work", kB, "Kept", "", ""));
  events_->seen.clear();
  auto [moved, err] = store_->Move("work", kA, kB);
  EXPECT_TRUE(moved);
  ASSERT_TRUE(err);
  // The move is announced before the general change, so a listener can follow the address before
  // it reloads the list.
  ASSERT_EQ(events_->Names(),
            (std::vector<std::string>{"tarnbrook:space-moved", "tarnbrook:spaces"}));
  EXPECT_EQ(events_->seen[0].payload, nlohmann::json::parse(R"({"profileId":"work",
    "from":{"host":"a.example.com","slug":"alpha"},"to":{"host":"b.example.com","slug":"beta"}})"));
  // The general event carries no data; a listener asks the store for the new state.
  EXPECT_FALSE(events_->seen[1].payload.has_value());
  for (const auto& seen : events_->seen) {
    // Both snapshots already show one entry, and its name "Kept" proves that the entry of kB
    // survived and not a renamed kA.
    ASSERT_EQ(seen.visible.at("work").size(), 1u);
    EXPECT_EQ(seen.visible.at("work")[0].name, "Kept");
    // Nothing is written after the events, so the file seen during each of them must equal the
    // file now.
    EXPECT_EQ(seen.file, Read(path_));
  }

  // A handler may change the store itself.
  class Reentrant : public events::Emitter {
   public:
    bool Emit(std::string_view name, std::optional<nlohmann::json>) override {
      auto held = store.lock();
      // The check on "echo" ends the recursion. Remembering "work" emits, the handler adds "echo",
      // that emits again, and this time "echo" is listed.
      if (name == kSpacesEvent && held && held->Of("echo") == std::nullopt) {
        EXPECT_TRUE(held->Remember("echo", kC));
      }
      return true;
    }
    std::weak_ptr<Store> store;  // weak for the same reason as the recorder's
  };
  auto reentrant = std::make_shared<Reentrant>();
  auto store = OpenStore(tmp_ / "other.json", reentrant);
  reentrant->store = store;
  ASSERT_TRUE(store->Remember("work", kA));
  EXPECT_TRUE(store->Has("echo", kC));
}

TEST_F(StoreTest, EditsThatChangeNothingWriteNothingAndEmitNothing) {
  Open();
  ASSERT_TRUE(store_->Remember("work", kA));
  ASSERT_TRUE(store_->RememberDemo("demo", kC, "operator"));
  ASSERT_TRUE(store_->Describe("work", kA, "Name", "Org", "wide"));
  // 09:00:00.100; the case below adds 800 ms and gets 09:00:00.900. Both are cut to 09:00:00, so
  // the second opening changes nothing.
  const auto at = sys_days{2025y / 3 / 1} + 9h + 100ms;
  ASSERT_TRUE(store_->Opened("work", kA, at));
  // Memory is the reference: a write would replace these bytes.
  WriteFile(path_, "sentinel");
  events_->seen.clear();

  // "same description" passes the listed name with an empty organisation and card. Those two empty
  // texts leave the stored values alone, so nothing differs.
  const std::vector<std::pair<std::string, std::function<Result<void>()>>> cases = {
      {"remember a listed space", [&] { return store_->Remember("work", kA); }},
      {"same demo role", [&] { return store_->RememberDemo("demo", kC, "operator"); }},
      {"same description", [&] { return store_->Describe("work", kA, "Name", "", ""); }},
      {"describe an unlisted space", [&] { return store_->Describe("work", kB, "x", "y", "z"); }},
      {"opened within the same second", [&] { return store_->Opened("work", kA, at + 800ms); }},
      {"move an unlisted space", [&] { return store_->Move("work", kB, kC).second; }},
      {"move from an unknown profile", [&] { return store_->Move("none", kA, kC).second; }},
      {"forget an unlisted space", [&] { return store_->Forget("work", kB); }},
      {"forget all of an unknown profile", [&] { return store_->ForgetAll("none").second; }},
  };
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    // An edit without effect still reports success; the caller can't take it for a failure.
    EXPECT_TRUE(edit());
    EXPECT_EQ(Read(path_), "sentinel");
    EXPECT_TRUE(events_->seen.empty());
  }
  // With no entry to move, the flag is false although the result is a success.
  EXPECT_FALSE(store_->Move("work", kB, kC).first);

  // Missing arguments are refused with an error, unlike the edits above, and the file stays
  // untouched as well.
  EXPECT_EQ(store_->Remember("", kA).error().Text(), "remember a space: no profile");
  EXPECT_EQ(store_->RememberDemo("demo", kA, "").error().Text(),
            "remember a demo space: no profile or role");
  EXPECT_EQ(Read(path_), "sentinel");
}

TEST_F(StoreTest, DemoRoleIsSetOnAListedSpace) {
  Open();
  ASSERT_TRUE(store_->Remember("demo", kA));
  ASSERT_TRUE(store_->RememberDemo("demo", kA, "operator"));
  ASSERT_TRUE(store_->RememberDemo("demo", kA, "manager"));
  auto list = store_->Of("demo");
  ASSERT_TRUE(list && list->size() == 1);
  EXPECT_EQ((*list)[0].demo_role, "manager");
  // One event for adding the space, one for its first role and one for the changed role.
  EXPECT_EQ(events_->Names().size(), 3u);
}

TEST_F(StoreTest, KeepsATimeReadFromTheFileAsItWasWritten) {
  fs::create_directories(fs::path(path_).parent_path());
  WriteFile(path_, R"({"spaces":{"work":[
    {"host":"a.example.com","slug":"alpha","lastOpenedAt":"2025-03-01T10:30:00.250+01:00","x":1},
    {"host":"b.example.com","slug":"beta"}]},"other":true})");
  Open();
  // The same instant in UTC is no change.
  const auto instant = sys_days{2025y / 3 / 1} + 9h + 30min + 250ms;
  ASSERT_EQ(store_->Of("work")->at(0).last_opened_at->at, instant);
  // Removing the other space forces a rewrite, which shows whether the untouched entry's time
  // keeps its text.
  ASSERT_TRUE(store_->Forget("work", kB));
  // The offset and fraction return unchanged, while the unknown members "x" and "other" are not
  // carried over.
  EXPECT_EQ(Read(path_), R"({
  "spaces": {
    "work": [
      {
        "host": "a.example.com",
        "slug": "alpha",
        "lastOpenedAt": "2025-03-01T10:30:00.250+01:00"
      }
    ]
  }
}
)");
  // Unknown members do not count as unreadable content, so no copy is kept aside.
  EXPECT_FALSE(fs::exists(path_ + ".bad"));
}

TEST_F(StoreTest, LeavesOutEntriesThatBreakTheAddressRules) {
  fs::create_directories(fs::path(path_).parent_path());
  // An empty host, a capital in the slug, the slug "x" and an empty profile name are each dropped.
  // "gone" loses its only entry and so disappears as a profile.
  WriteFile(path_, R"({"spaces":{
    "work":[{"host":"","slug":"alpha"},{"host":"a.example.com","slug":"Alpha"},
            {"host":"b.example.com","slug":"beta"}],
    "gone":[{"host":"a.example.com","slug":"x"}],
    "":[{"host":"a.example.com","slug":"alpha"}]}})");
  Open();
  auto all = store_->All();
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all["work"].size(), 1u);
  EXPECT_EQ(all["work"][0].GetAddress(), kB);
  // The first write is the moment at which a file would be kept aside, so the check below needs
  // it.
  ASSERT_TRUE(store_->Remember("work", kC));
  // Nothing a reader could use was lost, so nothing is kept aside.
  EXPECT_FALSE(fs::exists(path_ + ".bad"));
  EXPECT_EQ(store_->All()["work"].size(), 2u);
}

// One unreadable entry must not cost every other profile its spaces: the
// readable entries stay, and the file is kept aside before the first write.
TEST_F(StoreTest, KeepsWhatReadsOfADamagedFileAndMovesTheFileAside) {
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t kept;  // entries of "work" that still read
  };
  // A bad entry costs only itself, and "home" with a wrong type does not touch "work". Text that
  // is cut short or has the wrong outer shape yields nothing at all.
  const std::vector<Case> cases = {
      {"a time that does not parse",
       R"({"spaces":{"work":[{"host":"a.example.com","slug":"alpha","lastOpenedAt":"yesterday"},
                            {"host":"b.example.com","slug":"beta"}]}})",
       1},
      {"a member of the wrong type",
       R"({"spaces":{"work":[{"host":"a.example.com","slug":"alpha","name":7},
                            {"host":"b.example.com","slug":"beta"}],"home":5}})",
       1},
      {"not JSON", "{\"spaces\": {\"work\": [", 0},
      {"spaces of the wrong type", R"({"spaces":[]})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the kept file of the previous case, which would otherwise push this one to another
    // name.
    fs::remove_all(tmp_.path() + "/config");
    fs::create_directories(fs::path(path_).parent_path());
    WriteFile(path_, c.bytes);
    // Starts before Open(), so that a warning logged during opening would be caught too.
    log::Capture logs;
    Open();
    EXPECT_EQ(store_->Of("work").value_or(std::vector<Remembered>{}).size(), c.kept);
    // Opening leaves the file alone.
    EXPECT_EQ(Read(path_), c.bytes);
    EXPECT_TRUE(logs.Entries().empty());

    ASSERT_TRUE(store_->Remember("work", kC));
    EXPECT_EQ(Read(path_ + ".bad"), c.bytes);
    // The new space joins the entries that could be read: 1 + 1 in the first two cases, 0 + 1 in
    // the others.
    EXPECT_EQ(store_->Of("work")->size(), c.kept + 1);
    EXPECT_TRUE(logs.Logged(log::Level::kWarn,
                            "the remembered spaces could not all be read: the file was kept as "
                            "desktop-spaces.json.bad"));
    // Only the first write moves it aside.
    logs.Clear();
    ASSERT_TRUE(store_->Remember("work", kA));
    EXPECT_EQ(Read(path_ + ".bad"), c.bytes);
    EXPECT_TRUE(logs.Entries().empty());
  }
}

// What the store cannot read stays at its name through a failed write, and
// the write that replaces it keeps it aside without writing over an older
// kept file.
TEST_F(StoreTest, AnUnreadableFileOutlivesAFailedWriteAndKeepsOlderOnesToo) {
  // A valid list outside the store's folder. If the store followed the link, "alpha" would show
  // up, so an empty store proves it did not.
  const std::string elsewhere = tmp_ / "elsewhere.json";
  WriteFile(elsewhere, R"({"spaces":{"work":[{"host":"a.example.com","slug":"alpha"}]}})");
  struct Case {
    std::string name;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"damaged", [&] { WriteFile(path_, "{\"spaces\": ["); }},
      {"too large",
       [&] {
         WriteFile(path_, "{}");
         // Extends the two bytes with zeros to one byte past the limit for reading.
         fs::resize_file(path_, files::kReadLimit + 1);
       }},
      {"a link", [&] { fs::create_symlink(elsewhere, path_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp_.path() + "/config");
    fs::create_directories(fs::path(path_).parent_path());
    // Occupies the first name for a kept file, so the store has to choose the next one, ".bad.2".
    WriteFile(path_ + ".bad", "older");
    c.make();
    struct stat found {};
    // lstat looks at the link itself; stat would give the inode of the file it points to.
    ASSERT_EQ(lstat(path_.c_str(), &found), 0);
    Open();
    EXPECT_TRUE(store_->All().empty());
    {
      // Writing fails while this object lives; the block ends before the second attempt.
      testing::NoRoomToWrite full;
      auto err = store_->Remember("work", kB);
      ASSERT_FALSE(err);
      EXPECT_TRUE(err.error().Text().starts_with("write the remembered spaces: "))
          << err.error().Text();
    }
    struct stat after {};
    ASSERT_EQ(lstat(path_.c_str(), &after), 0);
    // The same inode means the original stayed in place and was not copied back.
    EXPECT_EQ(after.st_ino, found.st_ino);
    EXPECT_EQ(Names(files::Dir(path_)),
              (std::vector<std::string>{"desktop-spaces.json", "desktop-spaces.json.bad"}));

    log::Capture logs;
    ASSERT_TRUE(store_->Remember("work", kB));
    EXPECT_EQ(Read(path_ + ".bad"), "older");
    struct stat kept {};
    ASSERT_EQ(lstat((path_ + ".bad.2").c_str(), &kept), 0);
    // The original itself now has the new name, which for the link case means the link and not its
    // target.
    EXPECT_EQ(kept.st_ino, found.st_ino);
    EXPECT_TRUE(logs.Logged(log::Level::kWarn,
                            "the remembered spaces could not all be read: the file was kept as "
                            "desktop-spaces.json.bad.2"));
    // Opened anew without an emitter, the replaced file reads back with the one space.
    EXPECT_EQ(OpenStore(path_, nullptr)->Of("work")->size(), 1u);
  }
  // Neither the failed write nor the successful one may reach through the link to its target.
  EXPECT_EQ(Read(elsewhere), R"({"spaces":{"work":[{"host":"a.example.com","slug":"alpha"}]}})");
}

TEST_F(StoreTest, AFailedWriteChangesNothingLeavesNothingAndEmitsNothing) {
  Open();
  ASSERT_TRUE(store_->Remember("work", kA));
  const std::string before = Read(path_);
  events_->seen.clear();

  // A folder in the file's place: the rename fails.
  const std::string blocked = tmp_ / "blocked/desktop-spaces.json";
  fs::create_directories(blocked);
  auto events = std::make_shared<Recorder>();
  auto store = OpenStore(blocked, events);
  auto err = store->Remember("work", kA);
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().Text().starts_with("replace the file of the remembered spaces: "))
      << err.error().Text();
  // Memory changes only after the file does, so a failed write leaves the store empty.
  EXPECT_TRUE(store->All().empty());
  EXPECT_TRUE(events->seen.empty());
  // The temporary file must be gone after the failed rename, leaving just the blocking folder.
  EXPECT_EQ(Names(tmp_ / "blocked"), std::vector<std::string>{"desktop-spaces.json"});
  EXPECT_TRUE(fs::is_directory(blocked));

  // A file in the folder's place.
  WriteFile(tmp_ / "plain", "");
  store = OpenStore(tmp_ / "plain/desktop-spaces.json", events);
  err = store->Remember("work", kA);
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().Text().starts_with("create the folder of the remembered spaces: "))
      << err.error().Text();

  // A text that JSON cannot carry.
  err = store_->Describe("work", kA, "bad \xff byte", "", "");
  // The byte 0xff never occurs in UTF-8, so encoding fails before the disk is touched and both
  // name and file stay as they were.
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().Text().starts_with("encode the remembered spaces: "))
      << err.error().Text();
  EXPECT_EQ(store_->Of("work")->at(0).name, "");
  EXPECT_EQ(Read(path_), before);
  EXPECT_TRUE(events_->seen.empty());
}

TEST_F(StoreTest, MoveReportsTheFlagWhenTheWriteFails) {
  Open();
  ASSERT_TRUE(store_->Remember("work", kA));
  fs::remove(path_);
  // A folder at the file's name makes the replacement fail while the entry is still listed in
  // memory.
  fs::create_directory(path_);
  auto [moved, err] = store_->Move("work", kA, kB);
  EXPECT_TRUE(moved);
  EXPECT_FALSE(err);
  // The flag only says that kA was listed. The move itself was not kept, so the old address still
  // stands.
  EXPECT_TRUE(store_->Has("work", kA));
  EXPECT_FALSE(store_->Has("work", kB));
}

// Many tasks change the store at once: the file must end up holding exactly
// what memory holds, every change there once.
TEST_F(StoreTest, ConcurrentChangesLeaveTheFileAsMemoryHoldsIt) {
  Open();
  constexpr int kTasks = 8, kEach = 12;
  std::vector<std::thread> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Task and step number make each address unique, so tasks compete for the lock and the
        // file but never for the same entry.
        const Address a{"h.example.com", "s" + std::to_string(t) + "-" + std::to_string(i)};
        EXPECT_TRUE(store_->Remember(i % 2 ? "odd" : "even", a));
        if (i % 3 == 0) {
          EXPECT_TRUE(store_->Forget(i % 2 ? "odd" : "even", a));
        }
      }
    });
  }
  // All tasks must have ended before the store and the recorder's unguarded list are compared.
  for (auto& t : tasks) t.join();
  const SpaceMap all = store_->All();
  // Each task forgets at i = 0, 3, 6 and 9, so 8 of its 12 spaces remain: 8 * 8 = 64.
  EXPECT_EQ(all.at("even").size() + all.at("odd").size(), std::size_t{kTasks * (kEach - 4)});
  auto reopened = OpenStore(path_, nullptr);
  // Compared as JSON because Remembered has no equality operator; this form includes the empty
  // members and the order of entries.
  EXPECT_EQ(nlohmann::json(reopened->All()), nlohmann::json(all));
  // Each task makes 12 additions and 4 removals with one event each: 8 * 16 = 128.
  EXPECT_EQ(events_->seen.size(), std::size_t{kTasks * (kEach + 4)});
}

TEST(MemoryStore, WorksWithoutAFileAndStillTellsTheWindow) {
  auto events = std::make_shared<Recorder>();
  auto store = OpenStore("", events);
  ASSERT_TRUE(store->Remember("work", kA));
  ASSERT_TRUE(store->Opened("work", kA, sys_days{2025y / 3 / 1}));
  EXPECT_EQ(events->Names(), (std::vector<std::string>{"tarnbrook:spaces", "tarnbrook:spaces"}));
  // Converts through to_json, the window's form, so members that the file would omit appear here
  // as empty strings.
  nlohmann::json record = store->All()["work"][0];
  EXPECT_EQ(record, nlohmann::json::parse(R"({"host":"a.example.com","slug":"alpha","name":"",
    "organisation":"","lastOpenedAt":"2025-03-01T00:00:00Z","card":"","demoRole":""})"));
}

// The name earlier versions wrote: a new one would forget every space.
TEST(PathIn, TheFileKeepsItsName) {
  EXPECT_EQ(PathIn("/elsewhere/tarnbrook"), "/elsewhere/tarnbrook/desktop-spaces.json");
}

}  // namespace
}  // namespace tb::spaces
