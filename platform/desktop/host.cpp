/*
 * Finds the running program's file and its user through the kernel and the user database,
 * reporting failures as error results; only ThisProgramCommand swallows one.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/files/files.h"
#include "platform/desktop/desktop.h"

namespace tb::desktop {

Result<std::string> SystemHost::ExecutablePath() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return Fail(fmt::format("read /proc/self/exe: {}", std::strerror(errno)));
  // readlink cuts silently, so a full buffer may hold a cut path: 4095 bytes pass, 4096 are
  // refused.
  if (static_cast<size_t>(n) == buf.size()) return Fail("read /proc/self/exe: path too long");
  std::string path(buf.data(), static_cast<size_t>(n));
  // The kernel marks a file removed while it runs; the path stays where a
  // package upgrade puts the new one (a file truly named so is kept).
  constexpr std::string_view kDeleted = " (deleted)";
  // "/opt/x (deleted)", with no file of that name, becomes "/opt/x".
  if (path.ends_with(kDeleted) && access(path.c_str(), F_OK) != 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

Result<std::string> SystemHost::UserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to suggest.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  int err = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
  if (err != 0) return Fail(fmt::format("look up user {}: {}", getuid(), std::strerror(err)));
  // A missing user is no error to getpwuid_r: it returns 0 and leaves found null.
  if (found == nullptr) return Fail(fmt::format("look up user {}: no such user", getuid()));
  // Copied because pw_name points into buf, which ends with this call.
  return std::string(found->pw_name);
}

Result<std::string> SystemHost::Home() { return files::HomeFolder(); }

std::vector<std::string> ThisProgramCommand(std::string_view name) {
  auto self = SystemHost().ExecutablePath();
  return {self ? *self : std::string(name)};
}

}  // namespace tb::desktop
