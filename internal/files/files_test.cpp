/*
 * Exercises the folder and file functions against the real file system, with temporary folders for
 * the files and environment variables replaced for a scope. ReplaceFile builds most of the
 * fixtures and ReadFile checks many of the results, so a change in either can fail tests named for
 * other functions. The refusal cases compare whole error texts, which makes that wording part of
 * what is tested.
 */
#include "internal/files/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "internal/testing/testing.h"

namespace tb::files {
namespace {

namespace fs = std::filesystem;
using tb::testing::ScopedEnv;
using tb::testing::TempDir;

// The mask drops the file type bits and keeps the permissions with the set-id and sticky bits, so
// a result compares directly with an octal mode such as 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sorted because directory iteration has no fixed order. The list would include a leftover
// temporary file, which is how the ReplaceFile tests notice one.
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
  // An empty XDG_CONFIG_HOME must act as unset, and with HOME gone too the home comes from the
  // user database. That home varies by machine, so only the two ends of the path are checked.
  ScopedEnv xdg("XDG_CONFIG_HOME", "");
  auto folder = ProgramFolder();
  ASSERT_TRUE(folder.has_value()) << folder.error().Text();
  EXPECT_TRUE(folder->ends_with("/.config/tarnbrook"));
  EXPECT_EQ(folder->front(), '/');
}

TEST(MakeFolder, CreatesParentsWithTheModeAndLeavesExistingOnesAlone) {
  TempDir tmp;
  // A mode unlike the 0750 asked for below, so that a change to an existing parent would show.
  chmod(tmp.path().c_str(), 0755);
  std::string deep = tmp / "a/b/c";
  ASSERT_TRUE(MakeFolder(deep, 0750).has_value());
  EXPECT_EQ(ModeOf(deep), 0750u);
  EXPECT_EQ(ModeOf(tmp / "a"), 0750u);
  EXPECT_EQ(ModeOf(tmp.path()), 0755u);
  // Asking again with 0700 must succeed and still leave 0750.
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
  // Growing an empty file gives exactly 4194304 zero bytes without writing them. This size is
  // still accepted; the last case below, at 4194305, is refused.
  ASSERT_EQ(truncate(full.c_str(), kReadLimit), 0);
  auto whole = ReadFile(full);
  ASSERT_TRUE(whole.has_value()) << whole.error().Text();
  EXPECT_EQ(whole->size(), kReadLimit);

  struct Case {
    std::string name;
    std::function<void(const std::string& path)> make;
    std::string why;
  };
  // An ASSERT inside a make function returns only from that function, so after a failed setup the
  // loop still goes on to the read.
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
    // Clears the previous case's entry, whatever its kind. A link is removed itself and not
    // followed, so its target stays; on the first pass nothing is there, which is no error.
    fs::remove_all(path);
    c.make(path);
    auto r = ReadFile(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "read " + path + ": " + c.why);
    EXPECT_FALSE(IsNotFound(r.error()));
  }
}

TEST(MoveAside, KeepsTheUnreadableBytes) {
  TempDir tmp;
  std::string path = tmp / "prefs.json";
  ASSERT_TRUE(ReplaceFile(path, "{broken").has_value());
  ASSERT_TRUE(MoveAside(path).has_value());
  EXPECT_EQ(ReadFile(path + ".bad").value(), "{broken");
  // The old name must now be free, so the removal after it checks that RemoveFile counts a missing
  // file as success.
  EXPECT_TRUE(IsNotFound(ReadFile(path).error()));
  EXPECT_TRUE(RemoveFile(path).has_value());
}

}  // namespace
}  // namespace tb::files
