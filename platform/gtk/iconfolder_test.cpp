/*
 * Checks IconFolder by what it leaves on a real disk. Each test first builds a Folders, which
 * points both environment settings at folders of its own, then makes an IconFolder and puts small
 * made-up pictures into it. Folders comes first so that it outlives the IconFolder, whose
 * destructor still removes files inside it. The flush counter is shared by the whole program, so a
 * test compares two readings of it.
 */
#include "platform/gtk/iconfolder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/files/files.h"
#include "base/testing/testing.h"

// Every flush of a file to disk made by this test program, its libraries
// included, counted here on its way to the C library.
static std::atomic<int> syncs{0};

// RTLD_NEXT looks past this definition to the next one, the C library's; a plain lookup could find
// this function again and never end. The static keeps the address after the first call.
extern "C" int fsync(int fd) {
  ++syncs;
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  ++syncs;
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  return real(fd);
}

namespace tb::gtk {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Only the signature is a PNG's: IconFolder hashes and stores the bytes without decoding them, so
// a different number is enough to make a different picture.
std::string Png(int n) { return fmt::format("\x89PNG\r\n\x1a\n picture {}", n); }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The runtime and temporary folders of one test, both private to it.
struct Folders {
  TempDir runtime, tmp;
  ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.path()};
  ScopedEnv tmp_env{"TMPDIR", tmp.path()};
};

std::unique_ptr<IconFolder> Make(std::size_t capacity = IconFolder::kCapacity) {
  auto made = IconFolder::Create(capacity);
  EXPECT_TRUE(made) << made.error().Text();
  return made ? std::move(*made) : nullptr;
}

TEST(IconFolder, APictureShownAgainIsNotWrittenAgain) {
  Folders dirs;
  auto icons = Make();
  ASSERT_TRUE(icons);
  auto first = icons->Put(Png(1));
  ASSERT_TRUE(first) << first.error().Text();
  const std::string path = icons->Path() + "/" + *first + ".png";
  EXPECT_EQ(Read(path), Png(1));
  // Marked, so that any later write shows: a rewrite brings a new time and
  // new bytes.
  timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  std::ofstream(path, std::ios::app) << "mark";
  // The append moved the modification time to now, so it is set back to 1000; from here on only a
  // write by Put would change it.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);

  auto other = icons->Put(Png(2));
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first) << "two pictures share a name";
  auto again = icons->Put(Png(1));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000) << "the picture on disk was written again";
  EXPECT_EQ(Read(path), Png(1) + "mark");
  EXPECT_EQ(std::distance(fs::directory_iterator(icons->Path()), fs::directory_iterator()), 2);
}

TEST(IconFolder, LivesInTheRuntimeFolderElseInAPrivateTemporaryOne) {
  Folders dirs;
  const std::string file = dirs.runtime / "a-file";
  std::ofstream(file) << "";
  struct Case {
    const char* name;
    std::optional<std::string> runtime;
    bool in_runtime;
  } cases[] = {
      {"set", dirs.runtime.path(), true}, {"unset", std::nullopt, false},
      {"relative", "run/user", false},    {"missing", dirs.runtime / "gone", false},
      {"not a folder", file, false},
  };
  // The relative path is turned down for want of a leading slash, while the missing folder and the
  // plain file make mkdtemp fail; all of them end under TMPDIR.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    std::string path;
    {
      auto icons = Make();
      ASSERT_TRUE(icons);
      path = icons->Path();
      EXPECT_EQ(fs::path(path).parent_path(),
                fs::path(c.in_runtime ? dirs.runtime.path() : dirs.tmp.path()));
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder is open to others";
      // rmdir removes only an empty folder, so with two icons inside, the check after this block
      // also proves that the destructor unlinked them first.
      ASSERT_TRUE(icons->Put(Png(1)));
      ASSERT_TRUE(icons->Put(Png(2)));
    }
    EXPECT_FALSE(fs::exists(path)) << "the folder outlived its owner";
  }

  // TMPDIR is absolute here, so Create tries it and does not go on to /tmp; with both parents
  // missing, mkdtemp fails twice.
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", dirs.runtime / "gone");
  ScopedEnv no_tmp("TMPDIR", dirs.tmp / "gone");
  auto none = IconFolder::Create();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Text().starts_with("make the status item's icon folder: "))
      << none.error().Text();
}

TEST(IconFolder, WritesWithoutFlushingToDisk) {
  Folders dirs;
  auto icons = Make();
  ASSERT_TRUE(icons);
  int before = syncs;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(icons->Put(Png(i)));
  EXPECT_EQ(syncs - before, 0) << "an icon was flushed to disk";
  // The count sees flushes: the user's data still gets them.
  ASSERT_TRUE(files::ReplaceFile(dirs.tmp / "data", "{}"));
  EXPECT_GT(syncs - before, 0);
}

TEST(IconFolder, KeepsAtMostItsCapacityDroppingTheLeastRecentlyShown) {
  Folders dirs;
  auto icons = Make(3);
  ASSERT_TRUE(icons);
  auto name = [&](int n) { return icons->Put(Png(n)).value(); };
  auto on_disk = [&](const std::string& n) { return fs::exists(icons->Path() + "/" + n + ".png"); };
  std::string one = name(1), two = name(2), three = name(3);
  name(1);  // shown again: now the most recent
  // Before this call the order of use is 1, 3, 2, since showing 1 again moved it to the front.
  // Adding 4 makes four entries against a capacity of 3, so the last one, 2, goes.
  std::string four = name(4);
  EXPECT_FALSE(on_disk(two));
  EXPECT_TRUE(on_disk(one));
  EXPECT_TRUE(on_disk(three));
  EXPECT_TRUE(on_disk(four));
  // A picture pushed out comes back when shown again.
  EXPECT_EQ(name(2), two);
  EXPECT_EQ(Read(icons->Path() + "/" + two + ".png"), Png(2));
  // Bringing 2 back pushed out 3, the last in the order 4, 1, 3, so the folder holds 2, 4 and 1.
  EXPECT_EQ(std::distance(fs::directory_iterator(icons->Path()), fs::directory_iterator()), 3);
}

TEST(IconFolder, AFailedWriteLeavesNoFileAndIsTriedAgain) {
  Folders dirs;
  auto icons = Make();
  ASSERT_TRUE(icons);
  {
    // The write fails while this lives. Put must return before it records the hash, or the second
    // Put would find the picture known and give the name of a file that is not there.
    testing::NoRoomToWrite full;
    auto failed = icons->Put(Png(1));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().Text().starts_with("write the icon ")) << failed.error().Text();
  }
  EXPECT_TRUE(fs::is_empty(icons->Path())) << "a part of an icon was left";
  auto name = icons->Put(Png(1));
  ASSERT_TRUE(name) << name.error().Text();
  EXPECT_EQ(Read(icons->Path() + "/" + *name + ".png"), Png(1));
}

}  // namespace
}  // namespace tb::gtk
