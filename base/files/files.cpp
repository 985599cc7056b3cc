#include "base/files/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tb::files {
namespace {

const Error kNotFound = Error::Fixed("no such file or directory");

Error SysError(std::string_view op, const std::string& path, int err) {
  if (err == ENOENT) return Error::Wrap(fmt::format("{} {}", op, path), kNotFound);
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

Error AtStep(ReplaceStep step, const Error& err) {
  return Error::WithPayload(err.Text(), step, err);
}

}  // namespace

std::string Dir(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Join(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}

Result<std::string> HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home);
  }
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return Fail("neither $HOME nor the user database names a home folder");
}

Result<std::string> ProgramFolder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return Join(xdg, "tarnbrook");
  }
  auto home = HomeFolder();
  if (!home) return Fail(home.error());
  return Join(Join(*home, ".config"), "tarnbrook");
}

Result<void> MakeFolder(const std::string& path, mode_t mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir", path, ENOTDIR));
  }
  std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto r = MakeFolder(parent, mode); !r) return r;
  }
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    return Fail(SysError("mkdir", path, errno));
  // The umask may have taken bits the caller asked for; a folder we create gets exactly `mode`.
  chmod(path.c_str(), mode);
  return {};
}

int WriteAll(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

Result<void> ReplaceFile(const std::string& path, std::string_view bytes) {
  std::string dir = Dir(path);
  std::string tmpl = path + ".XXXXXX";
  int fd = mkstemp(tmpl.data());  // mode 0600
  if (fd < 0) {
    return Fail(AtStep(ReplaceStep::kCreate, SysError("create a temporary file in", dir, errno)));
  }
  auto fail = [&](std::string_view op, int err) -> Result<void> {
    if (fd >= 0) close(fd);
    unlink(tmpl.c_str());
    return Fail(AtStep(ReplaceStep::kWrite, SysError(op, tmpl, err)));
  };
  if (int err = WriteAll(fd, bytes); err != 0) return fail("write", err);
  if (fsync(fd) != 0) return fail("sync", errno);
  int closed = close(fd);
  fd = -1;
  if (closed != 0) return fail("close", errno);
  if (rename(tmpl.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmpl.c_str());
    return Fail(AtStep(ReplaceStep::kRename, SysError("rename to", path, err)));
  }
  if (int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    fsync(dfd);  // the rename is done; a failed flush of the folder changes nothing we can undo
    close(dfd);
  }
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  // A pipe or device in a stored file's place would block the open (a FIFO
  // with no writer) or the reads (a terminal, an endless device): open without
  // waiting and read regular files only.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) {
    int err = errno;
    struct stat st {};
    if (err == ELOOP && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Fail(fmt::format("read {}: a link, not a file", path));
    }
    return Fail(SysError("open", path, err));
  }
  auto fail = [&](Error err) -> Result<std::string> {
    close(fd);
    return Fail(std::move(err));
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(SysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return fail(Error(fmt::format("read {}: not a regular file", path)));
  const Error too_large(fmt::format("read {}: larger than {} bytes", path, kReadLimit));
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kReadLimit) {
    return fail(too_large);
  }
  // Room for one byte past the stated size: a file that grew since the fstat
  // is read on, up to one byte past the limit, and refused there.
  std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (out.size() > kReadLimit) return fail(too_large);
      out.resize(std::min(out.size() * 2, kReadLimit + 1));
    }
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(SysError("read", path, errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  out.resize(got);
  return out;
}

bool IsNotFound(const Error& err) { return err.Is(kNotFound); }

Error InStoreWords(const Error& err, const StepTexts& texts) {
  std::string_view what = texts.write;
  if (const auto* step = err.Payload<ReplaceStep>()) {
    switch (*step) {
      case ReplaceStep::kKeepAside:
        what = texts.keep_aside;
        break;
      case ReplaceStep::kCreate:
        what = texts.create;
        break;
      case ReplaceStep::kWrite:
        what = texts.write;
        break;
      case ReplaceStep::kRename:
        what = texts.rename;
        break;
    }
  }
  return Error::Wrap(what, err);
}

namespace {

// Past this many kept files the store stops writing rather than lose one.
constexpr int kAsideNames = 1000;

// Where an unreadable file was kept while its replacement is written.
struct Aside {
  std::string path;
  bool moved = false;  // renamed: no longer at its own name
};

// Keeps the file at `path` under the first free ".bad" name. A second link
// leaves it at its own name until the rename of the new file takes the name.
// Nothing when the file has gone meanwhile.
Result<std::optional<Aside>> KeepAside(const std::string& path) {
  for (int n = 1; n <= kAsideNames; ++n) {
    std::string aside = n == 1 ? path + ".bad" : fmt::format("{}.bad.{}", path, n);
    // Flags 0: a link at `path` is kept as the link, not what it leads to.
    if (linkat(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), 0) == 0) return Aside{aside};
    if (errno == EEXIST) continue;
    if (errno == ENOENT) return std::nullopt;
    // No hard link here (a file system without them, or a file the user may
    // not link): move the file instead, and back should the write fail.
    if (rename(path.c_str(), aside.c_str()) == 0) return Aside{aside, true};
    int err = errno;
    if (err == ENOENT) return std::nullopt;
    return Fail(AtStep(ReplaceStep::kKeepAside,
                       Error(fmt::format("keep {} as {}: {}", path, aside, std::strerror(err)))));
  }
  return Fail(AtStep(
      ReplaceStep::kKeepAside,
      Error(fmt::format("keep {} aside: {} kept copies are there already", path, kAsideNames))));
}

}  // namespace

std::optional<std::string> StoredFile::Read() {
  unreadable_.reset();
  auto bytes = ReadFile(path_);
  if (bytes) return std::move(*bytes);
  if (IsNotFound(bytes.error())) return std::nullopt;
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
  unreadable_ = bytes.error().Text();
  return std::nullopt;
}

Result<std::optional<std::string>> StoredFile::Replace(std::string_view bytes) {
  std::optional<Aside> aside;
  if (unreadable_) {
    auto kept = KeepAside(path_);
    if (!kept) return Fail(kept.error());
    aside = std::move(*kept);
  }
  if (auto r = ReplaceFile(path_, bytes); !r) {
    // The old file is still at its name, or goes back there; the next write
    // keeps it aside again.
    if (aside && aside->moved) {
      rename(aside->path.c_str(), path_.c_str());
    } else if (aside) {
      unlink(aside->path.c_str());
    }
    return Fail(r.error());
  }
  unreadable_.reset();
  if (!aside) return std::nullopt;
  return std::move(aside->path);
}

Result<void> RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(SysError("remove", path, errno));
  return {};
}

}  // namespace tb::files
