/*
 * Starts a child process joined to this one by a socket pair, and finds and checks the program's
 * own files. The caller of SpawnWindow owns the pid and socket it gets; Discard gives up both.
 */
#include "app/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/elf/elf.h"
#include "base/ownenv/ownenv.h"

namespace tb::app {

std::optional<SpawnedWindow> SpawnWindow(const std::string& program, std::string* error) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    *error = std::string("no socket for the window process: ") + std::strerror(errno);
    return std::nullopt;
  }
  int theirs = sv[1];
  // dup2 onto the same number would leave it closed on exec.
  if (theirs == kWindowSocketFd) {
    // With sv = {5, 3}, the child's end moves from 3 to the lowest free number from 10 up, and
    // dup2 then makes a 3 that survives exec.
    theirs = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
    close(sv[1]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, kWindowSocketFd);
  const std::string socket_prefix = std::string(kWindowSocketVariable) + "=";
  std::vector<std::string> env = ownenv::UserEnvironment();
  // Drops an inherited entry, so that the child finds the variable once, as TB_WINDOW_SOCKET=3.
  std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(socket_prefix); });
  env.push_back(socket_prefix + std::to_string(kWindowSocketFd));
  std::vector<char*> envp;
  // These pointers lead into env's strings, so env must stay unchanged until posix_spawn returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  pid_t child = 0;
  int failed = posix_spawn(&child, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Closed on success too: while this process held a copy, sv[0] would not read end of file when
  // the child exits.
  close(theirs);
  if (failed != 0) {
    close(sv[0]);
    *error = "cannot start " + path + ": " + std::strerror(failed);
    return std::nullopt;
  }
  return SpawnedWindow{.pid = child, .socket = sv[0]};
}

void Discard(const SpawnedWindow& spawned) {
  close(spawned.socket);
  // For kill, 0 means the caller's process group and -1 every process it may signal.
  if (spawned.pid <= 0) return;
  kill(spawned.pid, SIGKILL);
  waitpid(spawned.pid, nullptr, 0);
}

std::string PrivateFile(const std::string& name) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return name;
  auto folder = self.parent_path();
  auto beside = folder / name;
  if (access(beside.c_str(), F_OK) == 0) return beside;
  // Folds any ".." as text, without looking at the disk.
  return (folder / TB_PRIVATE_FROM_PROGRAM / name).lexically_normal();
}

std::string PrivateFileFault(const std::string& path, bool program) {
  const elf::Verdict v = elf::Check(path);
  switch (v.state) {
    case elf::State::kWhole:
      return "";
    case elf::State::kMissing:
      return "a file of the program is missing: " + path;
    case elf::State::kUnreadable:
    case elf::State::kForeign:
      if (program) return "";
      break;
    case elf::State::kCut:
      break;
  }
  // Reached by a cut file of either kind, and by an unreadable or foreign one when program is
  // false.
  return std::string(v.state == elf::State::kUnreadable ? "a file of the program cannot be read: "
                                                        : "a file of the program is damaged: ") +
         path + " (" + v.detail + ")";
}

}  // namespace tb::app
