#include "platform/gtk/iconfolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "base/files/files.h"

namespace tb::gtk {
namespace {

// A private folder under `parent`; "" with errno set when it cannot be made.
std::string MakePrivateFolder(const std::string& parent) {
  std::string pattern = files::Join(parent, "tarnbrook-tray-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) return "";  // mode 0700
  return pattern;
}

}  // namespace

Result<std::unique_ptr<IconFolder>> IconFolder::Create(std::size_t capacity) {
  std::string path;
  // The desktop's folder for files that live as long as the session; it
  // may be missing (a plain login) or not ours to write (a test's setting).
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    path = MakePrivateFolder(runtime);
  if (path.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    path = MakePrivateFolder(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp");
  }
  if (path.empty()) {
    return Fail(fmt::format("make the status item's icon folder: {}", std::strerror(errno)));
  }
  return std::unique_ptr<IconFolder>(
      new IconFolder(std::move(path), std::max<std::size_t>(capacity, 3)));
}

IconFolder::IconFolder(std::string path, std::size_t capacity)
    : path_(std::move(path)), capacity_(capacity) {}

IconFolder::~IconFolder() {
  for (const auto& [hash, entry] : files_) unlink(files::Join(path_, entry.name + ".png").c_str());
  rmdir(path_.c_str());
}

Result<std::string> IconFolder::Put(std::string_view png) {
  // Two different pictures with one hash among a few hundred are not worth
  // keeping the bytes for.
  const std::uint64_t hash = std::hash<std::string_view>{}(png);
  std::lock_guard lock(mu_);
  if (auto found = files_.find(hash); found != files_.end()) {
    used_.splice(used_.begin(), used_, found->second.used);
    return found->second.name;
  }
  std::string name = fmt::format("icon-{:016x}", hash);
  if (auto r = Write(name, png); !r) return Fail(r.error());
  used_.push_front(hash);
  files_.emplace(hash, Entry{name, used_.begin()});
  while (files_.size() > capacity_) {
    auto last = files_.find(used_.back());
    unlink(files::Join(path_, last->second.name + ".png").c_str());
    files_.erase(last);
    used_.pop_back();
  }
  return name;
}

Result<void> IconFolder::Write(const std::string& name, std::string_view png) {
  // Written in place and never synced: the name reaches the tray host only
  // once the bytes are all there, the folder is ours alone, and a crash
  // loses nothing the next start does not draw again.
  const std::string path = files::Join(path_, name + ".png");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(fmt::format("write the icon {}: {}", path, std::strerror(errno)));
  if (int err = files::WriteAll(fd, png); err != 0) {
    close(fd);
    unlink(path.c_str());
    return Fail(fmt::format("write the icon {}: {}", path, std::strerror(err)));
  }
  if (close(fd) != 0) {
    int err = errno;
    unlink(path.c_str());
    return Fail(fmt::format("write the icon {}: {}", path, std::strerror(err)));
  }
  return {};
}

}  // namespace tb::gtk
