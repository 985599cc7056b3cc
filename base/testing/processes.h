// For tests only: what /proc tells of the processes a test started and of
// their children. Any of them may end between two reads, or between the open
// of one of its files and the read: that is no error, and such a process
// reads as nothing.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tb::testing {

// All that `fd` gives, then closed; nothing when a read fails, as one does
// on a file of a process that ended after it was opened (ESRCH).
inline std::optional<std::string> ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(fd);
      if (n < 0) return std::nullopt;
      return text;
    }
  }
}

// The text of a file under /proc; nothing when it cannot be read.
inline std::optional<std::string> ReadProc(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return ReadAll(fd);
}

// The file `name` of process `pid` (its "stat", "status", "limits"...).
inline std::optional<std::string> ProcFile(pid_t pid, std::string_view name) {
  return ReadProc(std::filesystem::path("/proc") / std::to_string(pid) / name);
}

// The first fields of a process's "stat".
struct ProcStat {
  std::string name;  // its command's name, cut to 15 bytes
  char state = 0;    // 'R', 'S', 'Z'...
  pid_t parent = 0;
};

inline std::optional<ProcStat> StatOf(pid_t pid) {
  const auto text = ProcFile(pid, "stat");
  if (!text) return std::nullopt;
  // "pid (name) state ppid ...": the name may hold spaces and brackets.
  const auto open = text->find('('), close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open ||
      close + 4 >= text->size()) {
    return std::nullopt;
  }
  ProcStat stat{.name = text->substr(open + 1, close - open - 1), .state = (*text)[close + 2]};
  const char* first = text->data() + close + 4;
  const char* last = text->data() + text->size();
  if (std::from_chars(first, last, stat.parent).ec != std::errc()) return std::nullopt;
  return stat;
}

// The children of process `pid`, whichever of its threads started them,
// those ended but not yet reaped among them.
inline std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  std::filesystem::directory_iterator task(
      std::filesystem::path("/proc") / std::to_string(pid) / "task", ec);
  for (; !ec && task != std::filesystem::directory_iterator(); task.increment(ec)) {
    const auto text = ReadProc(task->path() / "children");
    if (!text) continue;
    const char* at = text->data();
    const char* end = at + text->size();
    while (at < end) {
      pid_t child = 0;
      const auto [next, err] = std::from_chars(at, end, child);
      if (err != std::errc()) break;
      children.push_back(child);
      at = next;
      while (at < end && (*at == ' ' || *at == '\n')) ++at;
    }
  }
  return children;
}

}  // namespace tb::testing
