/*
 * Works out the farthest byte that the headers, their tables and the segments claim, and compares
 * it with the size fstat gives. Each step rests on the one before: magic, machine, entry sizes,
 * section table, program headers, then each segment. A table's end is worked out with overflow
 * caught and held against the file's size before entries are read from it. One descriptor serves
 * the whole check and is closed on every return.
 */
#include "base/elf/elf.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

// The linker puts it at this program's own ELF header: what "this machine"
// is, in the words a file's header uses.
extern "C" const ElfW(Ehdr) __ehdr_start;

namespace tb::elf {
namespace {

class File {
 public:
  explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int fd() const { return fd_; }
  // All of `size` bytes at `at`, or false.
  bool Read(void* into, std::size_t size, std::uint64_t at) const {
    auto* p = static_cast<char*>(into);
    while (size > 0) {
      ssize_t n = pread(fd_, p, size, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ended before `size` bytes came, which fails like a read error.
      if (n <= 0) return false;
      p += n;
      at += static_cast<std::uint64_t>(n);
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

// The end of `count` entries of `size` bytes from `at`, or none on overflow.
bool End(std::uint64_t at, std::uint64_t count, std::uint64_t size, std::uint64_t* end) {
  // Three entries of 56 bytes from byte 64 give 168, then 232. On false `*end` holds a wrapped
  // number and must not be used.
  return !__builtin_mul_overflow(count, size, end) && !__builtin_add_overflow(*end, at, end);
}

Verdict Cut(std::uint64_t size, std::uint64_t reach) {
  return {State::kCut, "ends at byte " + std::to_string(size) + ", its headers reach byte " +
                           std::to_string(reach)};
}

}  // namespace

Verdict Check(const std::string& path) {
  File file(path);
  // The constructor's open set errno, so nothing that may change it can come in between.
  if (file.fd() < 0) {
    // ENOTDIR means a parent in the path is a plain file, so nothing can exist below it.
    if (errno == ENOENT || errno == ENOTDIR) return {State::kMissing, "no such file"};
    return {State::kUnreadable, std::strerror(errno)};
  }
  struct stat st {};
  if (fstat(file.fd(), &st) != 0) return {State::kUnreadable, std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return {State::kUnreadable, "not a regular file"};
  const auto size = static_cast<std::uint64_t>(st.st_size);

  ElfW(Ehdr) header{};
  if (size < SELFMAG) return {State::kForeign, "not an ELF file"};
  // Too short for a header, yet long enough for the magic to decide: 20 bytes of an ELF file are
  // cut, 20 bytes of a script are foreign.
  if (size < sizeof header) {
    if (!file.Read(&header, SELFMAG, 0)) return {State::kUnreadable, "cannot be read"};
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
      return {State::kForeign, "not an ELF file"};
    }
    return Cut(size, sizeof header);
  }
  if (!file.Read(&header, sizeof header, 0)) return {State::kUnreadable, "cannot be read"};
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return {State::kForeign, "not an ELF file"};
  }
  const ElfW(Ehdr)& own = __ehdr_start;
  // Class and byte order fix how the wider fields are laid out, so the counts and offsets below
  // mean something only once these match.
  if (header.e_ident[EI_CLASS] != own.e_ident[EI_CLASS] ||
      header.e_ident[EI_DATA] != own.e_ident[EI_DATA] || header.e_machine != own.e_machine) {
    return {State::kForeign, "an ELF file of another kind of machine"};
  }
  if (header.e_phnum > 0 && header.e_phentsize != sizeof(ElfW(Phdr))) {
    return {State::kForeign, "program headers of an unknown size"};
  }
  if (header.e_shoff != 0 && header.e_shentsize != sizeof(ElfW(Shdr))) {
    return {State::kForeign, "section headers of an unknown size"};
  }

  // Past 0xfff0 sections, or 0xffff program headers, the first section
  // header holds the count.
  std::uint64_t sections = header.e_shnum;
  std::uint64_t segments = header.e_phnum;
  std::uint64_t reach = sizeof header, end = 0;
  if (header.e_shoff != 0) {
    if (!End(header.e_shoff, 1, sizeof(ElfW(Shdr)), &end)) return Cut(size, UINT64_MAX);
    // The first section header must lie within the file before it is read for the counts.
    if (end > size) return Cut(size, end);
    if (sections == 0 || segments == PN_XNUM) {
      ElfW(Shdr) first{};
      if (!file.Read(&first, sizeof first, header.e_shoff)) {
        return {State::kUnreadable, "cannot be read"};
      }
      if (sections == 0) sections = first.sh_size;
      if (segments == PN_XNUM) segments = first.sh_info;
    }
    if (!End(header.e_shoff, sections, sizeof(ElfW(Shdr)), &end)) return Cut(size, UINT64_MAX);
    reach = std::max(reach, end);
  }
  if (segments > 0) {
    if (!End(header.e_phoff, segments, sizeof(ElfW(Phdr)), &end)) return Cut(size, UINT64_MAX);
    // This also bounds the allocation below: the table can't be larger than the file itself.
    if (end > size) return Cut(size, std::max(reach, end));
    reach = std::max(reach, end);
    std::vector<ElfW(Phdr)> table(segments);
    if (!file.Read(table.data(), segments * sizeof(ElfW(Phdr)), header.e_phoff)) {
      return {State::kUnreadable, "cannot be read"};
    }
    // What the loader maps, and a debugger or the loader reads: every
    // segment's bytes lie in the file.
    for (const auto& segment : table) {
      // The size in the file counts, not the size in memory, which may be larger where the loader
      // fills with zeros.
      if (!End(segment.p_offset, 1, segment.p_filesz, &end)) return Cut(size, UINT64_MAX);
      reach = std::max(reach, end);
    }
  }
  // With 64-byte section headers, ten of them from byte 8000 reach 8640, so a file of 8200 bytes
  // is cut.
  if (reach > size) return Cut(size, reach);
  return {};
}

}  // namespace tb::elf
