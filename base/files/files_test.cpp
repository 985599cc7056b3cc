#include "base/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/testing/testing.h"

namespace tb::files {
namespace {

namespace fs = std::filesystem;
using tb::testing::ScopedEnv;
using tb::testing::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ProgramFolder, FollowsXdgConfigHomeOnlyWhenAbsolute) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/elsewhere/config");
    EXPECT_EQ(ProgramFolder().value(), "/elsewhere/config/tarnbrook");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(ProgramFolder().value(), "/home/someone/.config/tarnbrook");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(ProgramFolder().value(), "/home/someone/.config/tarnbrook");
  }
}

TEST(ProgramFolder, FallsBackToTheUserDatabase) {
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv xdg("XDG_CONFIG_HOME", "");
  auto folder = ProgramFolder();
  ASSERT_TRUE(folder.has_value()) << folder.error().Text();
  EXPECT_TRUE(folder->ends_with("/.config/tarnbrook"));
  EXPECT_EQ(folder->front(), '/');
}

TEST(MakeFolder, CreatesParentsWithTheModeAndLeavesExistingOnesAlone) {
  TempDir tmp;
  chmod(tmp.path().c_str(), 0755);
  std::string deep = tmp / "a/b/c";
  ASSERT_TRUE(MakeFolder(deep, 0750).has_value());
  EXPECT_EQ(ModeOf(deep), 0750u);
  EXPECT_EQ(ModeOf(tmp / "a"), 0750u);
  EXPECT_EQ(ModeOf(tmp.path()), 0755u);
  ASSERT_TRUE(MakeFolder(deep, 0700).has_value());
  EXPECT_EQ(ModeOf(deep), 0750u);
}

TEST(ReplaceFile, WritesWholeFilesWithPrivateMode) {
  TempDir tmp;
  std::string path = tmp / "state.json";
  ASSERT_TRUE(ReplaceFile(path, "first").has_value());
  ASSERT_TRUE(ReplaceFile(path, "second, longer").has_value());
  EXPECT_EQ(ReadFile(path).value(), "second, longer");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"state.json"});
}

TEST(ReplaceFile, FailureLeavesNoTemporaryFileAndKeepsTheTarget) {
  TempDir tmp;
  // A folder in the file's place makes the rename fail after the write, even as root.
  std::string path = tmp / "state.json";
  fs::create_directory(path);
  fs::create_directory(path + "/keep");
  auto r = ReplaceFile(path, "data");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("rename to"), std::string::npos) << r.error().Text();
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"state.json"});
  EXPECT_TRUE(fs::is_directory(path + "/keep"));

  auto missing = ReplaceFile(tmp / "no/such/folder/file", "data");
  ASSERT_FALSE(missing.has_value());
}

TEST(ReadFile, TellsMissingFromOtherFailures) {
  TempDir tmp;
  auto missing = ReadFile(tmp / "none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotFound(missing.error()));
  auto folder = ReadFile(tmp.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_FALSE(IsNotFound(folder.error()));
}

// Only a regular file of at most kReadLimit bytes at the name itself reads: a
// pipe or a device would block the reader or never end, a link could lead
// anywhere, and an endless file would stall start-up.
TEST(ReadFile, ReadsOnlyABoundedRegularFileAtTheNameItself) {
  TempDir tmp;
  ASSERT_TRUE(ReplaceFile(tmp / "real.json", "{}"));
  const std::string full = tmp / "full.json";
  ASSERT_TRUE(ReplaceFile(full, ""));
  ASSERT_EQ(truncate(full.c_str(), kReadLimit), 0);
  auto whole = ReadFile(full);
  ASSERT_TRUE(whole.has_value()) << whole.error().Text();
  EXPECT_EQ(whole->size(), kReadLimit);

  struct Case {
    std::string name;
    std::function<void(const std::string& path)> make;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"a pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, "not a regular file"},
      {"a link to a file",
       [&](const std::string& p) { ASSERT_EQ(symlink((tmp / "real.json").c_str(), p.c_str()), 0); },
       "a link, not a file"},
      {"a link to a device",
       [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       "a link, not a file"},
      {"one byte too many",
       [](const std::string& p) {
         ASSERT_TRUE(ReplaceFile(p, ""));
         ASSERT_EQ(truncate(p.c_str(), kReadLimit + 1), 0);
       },
       "larger than 4194304 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp / "state.json";
    fs::remove_all(path);
    c.make(path);
    auto r = ReadFile(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "read " + path + ": " + c.why);
    EXPECT_FALSE(IsNotFound(r.error()));
  }
}

// What a store finds at its file's name, and what a write then does with it.
struct Found {
  std::string name;
  std::function<void(const std::string& path)> make;
  bool store_cannot_decode = false;  // read, but not as the store's record
  bool unreadable = true;            // kept aside by the write
};

std::vector<Found> Findings(const std::string& elsewhere) {
  auto file = [](std::string bytes) {
    return [bytes](const std::string& p) { ASSERT_TRUE(ReplaceFile(p, bytes)); };
  };
  return {
      {"damaged", file("{secret"), true},
      {"too large",
       [](const std::string& p) {
         ASSERT_TRUE(ReplaceFile(p, "{}"));
         ASSERT_EQ(truncate(p.c_str(), kReadLimit + 1), 0);
       }},
      {"a link",
       [elsewhere](const std::string& p) { ASSERT_EQ(symlink(elsewhere.c_str(), p.c_str()), 0); }},
      {"a pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"readable", file("{}"), false, false},
  };
}

// The file found at the name stays there through a failed write, and is kept
// beside the new one by the write that replaces it; what was read well, or
// never there, is simply replaced.
TEST(StoredFile, KeepsAnUnreadableFileAtItsNameUntilReplacedThenAside) {
  TempDir tmp;
  const std::string elsewhere = tmp / "elsewhere.json";
  ASSERT_TRUE(ReplaceFile(elsewhere, "{\"theirs\":1}"));
  for (const auto& c : Findings(elsewhere)) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp / "f");
    fs::create_directory(tmp / "f");
    const std::string path = tmp / "f/prefs.json";
    c.make(path);
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);

    StoredFile file(path);
    auto bytes = file.Read();
    EXPECT_EQ(bytes.has_value(), !c.unreadable || c.store_cannot_decode);
    if (c.store_cannot_decode) file.MarkUnreadable("does not decode");
    EXPECT_EQ(file.Unreadable().has_value(), c.unreadable);

    {
      testing::NoRoomToWrite full;
      auto failed = file.Replace("{\"new\":1}");
      ASSERT_FALSE(failed.has_value());
      EXPECT_EQ(*failed.error().Payload<ReplaceStep>(), ReplaceStep::kWrite);
    }
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Names(tmp / "f"), std::vector<std::string>{"prefs.json"});

    auto replaced = file.Replace("{\"new\":1}");
    ASSERT_TRUE(replaced.has_value()) << replaced.error().Text();
    EXPECT_EQ(ReadFile(path).value(), "{\"new\":1}");
    EXPECT_FALSE(file.Unreadable());
    if (!c.unreadable) {
      EXPECT_EQ(*replaced, std::nullopt);
      EXPECT_EQ(Names(tmp / "f"), std::vector<std::string>{"prefs.json"});
      continue;
    }
    EXPECT_EQ(*replaced, path + ".bad");
    struct stat kept {};
    ASSERT_EQ(lstat((path + ".bad").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, before.st_ino);
    EXPECT_EQ(Names(tmp / "f"), (std::vector<std::string>{"prefs.json", "prefs.json.bad"}));
    // Kept once: the next write has nothing to keep.
    EXPECT_EQ(file.Replace("{}").value(), std::nullopt);
  }
  // A link is kept as the link: what it led to is not touched.
  EXPECT_EQ(ReadFile(elsewhere).value(), "{\"theirs\":1}");
}

// Nothing missing is kept, and a folder at the name is no file of the user's:
// it is not kept aside, and a write fails at the rename.
TEST(StoredFile, MissingOrAFolderIsNothingToKeep) {
  TempDir tmp;
  StoredFile missing(tmp / "none.json");
  EXPECT_EQ(missing.Read(), std::nullopt);
  EXPECT_FALSE(missing.Unreadable());

  fs::create_directories(tmp / "folder.json/inside");
  StoredFile folder(tmp / "folder.json");
  EXPECT_EQ(folder.Read(), std::nullopt);
  EXPECT_FALSE(folder.Unreadable());
  auto r = folder.Replace("{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(*r.error().Payload<ReplaceStep>(), ReplaceStep::kRename);
  EXPECT_TRUE(fs::is_directory(tmp / "folder.json/inside"));
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"folder.json"});
}

// Every unreadable file found is kept: an older kept copy (or anything else
// at a kept name) is never written over, the next free number is taken.
TEST(StoredFile, NeverWritesOverAnOlderKeptFile) {
  TempDir tmp;
  const std::string path = tmp / "spaces.json";
  for (std::string_view damaged : {"{first", "{second", "{third"}) {
    ASSERT_TRUE(ReplaceFile(path, damaged));
    StoredFile file(path);
    ASSERT_TRUE(file.Read());
    file.MarkUnreadable("does not decode");
    ASSERT_TRUE(file.Replace("{}"));
  }
  EXPECT_EQ(ReadFile(path + ".bad").value(), "{first");
  EXPECT_EQ(ReadFile(path + ".bad.2").value(), "{second");
  EXPECT_EQ(ReadFile(path + ".bad.3").value(), "{third");

  // A folder at a kept name is skipped too.
  fs::create_directory(path + ".bad.4");
  ASSERT_TRUE(ReplaceFile(path, "{fourth"));
  StoredFile file(path);
  ASSERT_TRUE(file.Read());
  file.MarkUnreadable("does not decode");
  EXPECT_EQ(file.Replace("{}").value(), path + ".bad.5");
  EXPECT_EQ(ReadFile(path + ".bad.5").value(), "{fourth");
}

// When no name can be had for the kept copy, nothing is written over it.
TEST(StoredFile, AFileThatCannotBeKeptIsNotReplaced) {
  TempDir tmp;
  // Room for the name, none for ".bad" after it.
  const std::string path = tmp / std::string(252, 'p');
  std::ofstream(path) << "{damaged";
  StoredFile file(path);
  ASSERT_TRUE(file.Read());
  file.MarkUnreadable("does not decode");
  auto r = file.Replace("{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(*r.error().Payload<ReplaceStep>(), ReplaceStep::kKeepAside);
  EXPECT_TRUE(r.error().Text().starts_with("keep " + path + " as " + path + ".bad: "))
      << r.error().Text();
  EXPECT_EQ(ReadFile(path).value(), "{damaged");
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{std::string(252, 'p')});
  EXPECT_TRUE(file.Unreadable());
}

// Where no second link can be made (here a folder, which no file system
// links), what was found is moved aside instead, and moved back when the
// write fails.
TEST(StoredFile, MovesAsideWhereItCannotLinkAndBackOnFailure) {
  TempDir tmp;
  const std::string path = tmp / "state.json";
  fs::create_directories(path + "/inside");
  StoredFile file(path);
  file.MarkUnreadable("a folder its store cannot use");
  {
    testing::NoRoomToWrite full;
    ASSERT_FALSE(file.Replace("{}"));
  }
  EXPECT_TRUE(fs::is_directory(path + "/inside"));
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"state.json"});
  EXPECT_EQ(file.Replace("{}").value(), path + ".bad");
  EXPECT_EQ(ReadFile(path).value(), "{}");
  EXPECT_TRUE(fs::is_directory(path + ".bad/inside"));
}

}  // namespace
}  // namespace tb::files
