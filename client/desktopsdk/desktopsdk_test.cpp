/*
 * Checks the profile state files against a real file system inside a temporary home, along with
 * the ID rule, the exact JSON bytes, the server-unset test and the dial forwarding. Most file
 * tests go through the public functions and then look at the folder itself: its names, modes and
 * inodes show whether a file was replaced, moved or left alone. Tables of cases carry the edge
 * inputs, with the failing case named in the message. The longest test drives each kind of
 * unreadable file through a failed write and then a successful one.
 */
#include "client/desktopsdk/desktopsdk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "base/files/files.h"
#include "base/log/capture.h"
#include "base/testing/testing.h"
#include "settings/settings.h"

namespace tb::desktopsdk {
namespace {

using tb::testing::TempHome;

// Sorted, because a directory iterator promises no order and the callers compare whole lists.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The mask drops the file type bits and keeps the permission bits with setuid, setgid and sticky.
// The struct starts zeroed, so a failed stat yields 0 besides the reported failure.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The two-byte letter shows that the limit is in bytes: 32 of them fill the 64 exactly, and one
// more is too long although it has only 33 characters.
TEST(ValidProfileID, BytesLettersAndDigits) {
  const std::string l2 = "\xC5\x82";  // a two-byte letter
  std::string thirty_two, thirty_three;
  for (int i = 0; i < 32; ++i) thirty_two += l2;
  thirty_three = thirty_two + l2;
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {
      {"default", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {thirty_two, true},
      {thirty_three, false},
      {"work_2-\xD0\x9F\xD1\x80\xD0\xB8", true},  // Cyrillic letters
      {"\xD9\xA3\xE0\xA5\xAA", true},             // Arabic-Indic and Devanagari digits
      {"\xE6\x9D\xB1\xE4\xBA\xAC", true},         // CJK letters
      {"", false},
      {".", false},
      {"..", false},
      {"a.b", false},
      {"a/b", false},
      {"a b", false},
      {"\xFF"
       "a",
       false},
      {"\xE2\x85\xA0", false},  // Roman numeral one: a number, not a decimal digit
      {"a\xCC\x81", false},     // combining mark
  };
  for (const auto& c : cases) EXPECT_EQ(ValidProfileID(c.id), c.valid) << c.id;
}

TEST(ProfileState, WrittenFormIsFourSpacesWithoutFinalNewline) {
  EXPECT_EQ(EncodeProfileState("ann@example.com"), "{\n    \"email\": \"ann@example.com\"\n}");
  EXPECT_EQ(EncodeProfileState(""), "{\n    \"email\": \"\"\n}");
  EXPECT_EQ(EncodeProfileState("<a&b>\"\\\n\xE2\x80\xA8\xFF"),
            "{\n    \"email\": \"\\u003ca\\u0026b\\u003e\\\"\\\\\\n\\u2028\\ufffd\"\n}");
  EXPECT_EQ(EncodeProfileState("\xC5\x82"), "{\n    \"email\": \"\xC5\x82\"\n}");
}

TEST(ProfileEmail, RoundTripWithModesAndReplacement) {
  TempHome home;
  const std::string folder = home.ProgramFolder();
  ASSERT_TRUE(SetProfileEmail(home.ProgramFolder(), "default", "ann@example.com").has_value());
  EXPECT_EQ(ModeOf(folder), 0750u);
  EXPECT_EQ(ModeOf(folder + "/default.state.json"), 0600u);
  EXPECT_EQ(ProfileEmail(home.ProgramFolder(), "default"), "ann@example.com");
  // An empty e-mail is stored as an empty text; it does not remove the file.
  ASSERT_TRUE(SetProfileEmail(home.ProgramFolder(), "default", "").has_value());
  EXPECT_EQ(files::ReadFile(folder + "/default.state.json").value(), "{\n    \"email\": \"\"\n}");
  EXPECT_EQ(ProfileEmail(home.ProgramFolder(), "default"), "");
  // A single name after two writes: no temporary file is left behind, and a readable predecessor
  // is not kept aside.
  EXPECT_EQ(Names(folder), std::vector<std::string>{"default.state.json"});
}

TEST(ProfileEmail, UnreadableFilesReadAsEmpty) {
  TempHome home;
  const std::string folder = home.ProgramFolder();
  ASSERT_TRUE(files::MakeFolder(folder, 0750).has_value());
  struct Case {
    const char* id;
    const char* contents;  // null: no file
    const char* want;
  };
  // "none" has no file at all, whereas "empty" has one of zero bytes. "extra" shows that unknown
  // members are ignored, and "broken" lacks its closing brace.
  const Case cases[] = {
      {"none", nullptr, ""},
      {"empty", "", ""},
      {"number", R"({"email": 5})", ""},
      {"null", R"({"email": null})", ""},
      {"array", R"(["x"])", ""},
      {"extra", R"({"other": 1, "email": "bo@example.com", "more": [1]})", "bo@example.com"},
      {"broken", R"({"email": "x")", ""},
  };
  for (const auto& c : cases) {
    if (c.contents) {
      ASSERT_TRUE(files::ReplaceFile(folder + "/" + c.id + ".state.json", c.contents));
    }
    EXPECT_EQ(ProfileEmail(home.ProgramFolder(), c.id), c.want) << c.id;
  }
  // A refused ID reads as no e-mail too; the reader has no way to report the reason.
  EXPECT_EQ(ProfileEmail(home.ProgramFolder(), "../x"), "");
  // A pipe in the state file's place reads as unreadable instead of blocking
  // the connection attempt that asks for the hint.
  ASSERT_EQ(mkfifo((folder + "/pipe.state.json").c_str(), 0600), 0);
  EXPECT_EQ(ProfileEmail(home.ProgramFolder(), "pipe"), "");
}

TEST(ProfileEmail, InvalidIdsNeverReachTheFileSystem) {
  TempHome home;
  for (const char* id : {"", "../escape", "a/b", ".hidden", "a b"}) {
    auto set = SetProfileEmail(home.ProgramFolder(), id, "x@example.com");
    ASSERT_FALSE(set.has_value()) << id;
    EXPECT_EQ(set.error().Text(), fmt::format("invalid profile ID \"{}\"", id));
    auto forget = ForgetProfileEmail(home.ProgramFolder(), id);
    ASSERT_FALSE(forget.has_value()) << id;
    EXPECT_EQ(forget.error().Text(), fmt::format("invalid profile ID \"{}\"", id));
  }
  // The folder was never made, which proves that the ID is checked before SetProfileEmail creates
  // anything.
  EXPECT_FALSE(std::filesystem::exists(home.ProgramFolder()));
}

TEST(ForgetProfileEmail, RemovesAndToleratesAMissingFile) {
  TempHome home;
  // Nothing has been written yet, so this removal meets neither a file nor the program's folder.
  EXPECT_TRUE(ForgetProfileEmail(home.ProgramFolder(), "default").has_value());
  ASSERT_TRUE(SetProfileEmail(home.ProgramFolder(), "default", "a@b.c").has_value());
  EXPECT_TRUE(ForgetProfileEmail(home.ProgramFolder(), "default").has_value());
  EXPECT_EQ(ProfileEmail(home.ProgramFolder(), "default"), "");
  // A folder in the file's place cannot be removed as a file.
  std::filesystem::create_directories(home.ProgramFolder() + "/stuck.state.json/inner");
  // Only absence is tolerated. Something that is there but cannot be removed must come back as an
  // error, or the caller would believe the e-mail gone.
  auto r = ForgetProfileEmail(home.ProgramFolder(), "stuck");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("remove profile state: ")) << r.error().Text();
}

TEST(SetProfileEmail, FailuresAreWrapped) {
  TempHome home;
  // A file where the program's folder should be.
  std::filesystem::create_directories(home.path() + "/.config");
  // Creating the folder now fails because its name is taken by a regular file.
  ASSERT_TRUE(files::ReplaceFile(home.ProgramFolder(), "not a folder"));
  auto r = SetProfileEmail(home.ProgramFolder(), "default", "a@b.c");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("create the configuration folder: "))
      << r.error().Text();
  // No configuration folder at all: nothing is read or written anywhere.
  EXPECT_EQ(SetProfileEmail("", "default", "a@b.c").error().Text(), "no configuration folder");
  // The ID is valid here, so the error comes from the empty folder and not from the ID check.
  EXPECT_EQ(ForgetProfileEmail("", "default").error().Text(), "no configuration folder");
  EXPECT_EQ(ProfileEmail("", "default"), "");
}

// A state file that cannot be read (one that does not decode, one too large,
// a link) reads as no e-mail, stays at its name through a failed write, and
// is kept aside by the write that replaces it.
TEST(SetProfileEmail, KeepsAnUnreadableFileThroughAFailedWriteThenAside) {
  TempHome home;
  const std::string folder = home.ProgramFolder();
  const std::string path = folder + "/default.state.json";
  const std::string elsewhere = home.path() + "/elsewhere.json";
  ASSERT_TRUE(files::ReplaceFile(elsewhere, R"({"email": "theirs@example.com"})"));
  struct Case {
    std::string name;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"not JSON", [&] { ASSERT_TRUE(files::ReplaceFile(path, R"({"email": "x)")); }},
      {"an e-mail that is no text",
       [&] { ASSERT_TRUE(files::ReplaceFile(path, R"({"email": 5})")); }},
      {"too large",
       [&] {
         ASSERT_TRUE(files::ReplaceFile(path, "{}"));
         // One byte over the read limit. The file was "{}", which would decode as a state, and is
         // only extended, so size is what makes it unreadable.
         std::filesystem::resize_file(path, files::kReadLimit + 1);
       }},
      {"a link", [&] { std::filesystem::create_symlink(elsewhere, path); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder; a .bad file left by the one before would upset the
    // name lists below.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(files::MakeFolder(folder, 0750));
    c.make();
    struct stat found {};
    // lstat looks at the link itself. With stat, the link case would compare the inode of the file
    // it points to.
    ASSERT_EQ(lstat(path.c_str(), &found), 0);
    EXPECT_EQ(ProfileEmail(home.ProgramFolder(), "default"), "");
    {
      // Limited to this block, so that the write further down has room again.
      testing::NoRoomToWrite full;
      auto r = SetProfileEmail(home.ProgramFolder(), "default", "ann@example.com");
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().Text().starts_with("write profile state: ")) << r.error().Text();
    }
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    // The same inode means the very file is still in place, not a copy put back after the failure.
    EXPECT_EQ(after.st_ino, found.st_ino);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"default.state.json"});

    // Begun after the failed write, so it can only hold what the successful one logs.
    log::Capture logged;
    ASSERT_TRUE(SetProfileEmail(home.ProgramFolder(), "default", "ann@example.com").has_value());
    EXPECT_EQ(ProfileEmail(home.ProgramFolder(), "default"), "ann@example.com");
    struct stat kept {};
    ASSERT_EQ(lstat((path + ".bad").c_str(), &kept), 0);
    // The old file was renamed rather than copied: the inode found at the start now sits under the
    // .bad name.
    EXPECT_EQ(kept.st_ino, found.st_ino);
    EXPECT_TRUE(
        logged.Logged(log::Level::kWarn,
                      "a profile's state file could not be read; it was kept as " + path + ".bad"));
    // Once: the file now reads, and the next write keeps nothing.
    ASSERT_TRUE(SetProfileEmail(home.ProgramFolder(), "default", "bo@example.com").has_value());
    EXPECT_EQ(Names(folder),
              (std::vector<std::string>{"default.state.json", "default.state.json.bad"}));
  }
  // The link's target keeps its contents, so replacing the state never wrote through the link.
  EXPECT_EQ(files::ReadFile(elsewhere).value(), R"({"email": "theirs@example.com"})");
}

TEST(IsServerUnset, BlankOrTheUpstreamHost) {
  const std::string up(settings::kUpstreamHost);
  std::string shouted = up;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The true cases vary letter case, port, path, user and surrounding blanks, none of which
  // belongs to the host. The false ones change the host itself or do not parse as a URL with a
  // host.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {" \t\n ", true},
      {"https://" + up, true},
      {" HTTPS://" + shouted + ":8443/path ", true},
      {"https://user@" + up + ":443", true},
      {"https://" + up + ".", false},
      {"https://other." + up, false},
      {"https://portal.example.com", false},
      {up, false},                      // no scheme: a path, not a host
      {"https://" + up + ":x", false},  // not a URL
      {"://" + up, false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(IsServerUnset(text), want) << text;
}

TEST(DaemonDialTarget, ForwardsToDialTarget) {
  auto d = DaemonDialTarget("tcp://127.0.0.1:9");
  EXPECT_EQ(d.target, "127.0.0.1:9");
  EXPECT_EQ(d.options.Count(), 2u);
}

}  // namespace
}  // namespace tb::desktopsdk
