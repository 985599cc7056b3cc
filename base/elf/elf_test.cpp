#include "base/elf/elf.h"

#include <gtest/gtest.h>
#include <link.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/testing/testing.h"

namespace tb::elf {
namespace {

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// This test program as it lies on disk, and copies of it cut short where each
// of its parts ends: any cut is named, wherever it falls, and only the whole
// file passes.
TEST(Elf, NamesAFileCutShortWhereverItEnds) {
  testing::TempDir dir;
  const std::string whole = Bytes("/proc/self/exe");
  ASSERT_GT(whole.size(), 64u << 10);
  const struct {
    const char* name;
    std::size_t size;
    State state;
  } cases[] = {
      {"whole", whole.size(), State::kWhole},
      {"empty", 0, State::kForeign},
      {"within the ELF header", 20, State::kCut},
      {"within the program headers", sizeof(ElfW(Ehdr)) + 20, State::kCut},
      {"within the mapped segments", whole.size() / 2, State::kCut},
      {"a byte short: the section headers' last", whole.size() - 1, State::kCut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "copy";
    Write(path, whole.substr(0, c.size));
    const Verdict v = Check(path);
    EXPECT_EQ(v.state, c.state) << v.detail;
    if (c.state == State::kCut) {
      EXPECT_NE(v.detail.find("ends at byte " + std::to_string(c.size)), std::string::npos)
          << v.detail;
    } else if (c.state == State::kWhole) {
      EXPECT_EQ(v.detail, "");
    }
  }
}

// What is not a whole program file of this machine, each with its own state.
TEST(Elf, TellsAMissingAForeignAndAnUnreadableFileApart) {
  testing::TempDir dir;
  std::string other = Bytes("/proc/self/exe");
  other[EI_CLASS] = other[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
  Write(dir / "other", other);
  Write(dir / "script", "#!/bin/sh\nexit 0\n");
  std::filesystem::create_directory(dir / "folder");
  const struct {
    std::string path;
    State state;
  } cases[] = {
      {dir / "none", State::kMissing},      {dir / "script/deeper", State::kMissing},
      {dir / "other", State::kForeign},     {dir / "script", State::kForeign},
      {dir / "folder", State::kUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Verdict v = Check(c.path);
    EXPECT_EQ(v.state, c.state) << v.detail;
    EXPECT_NE(v.detail, "");
  }
}

}  // namespace
}  // namespace tb::elf
