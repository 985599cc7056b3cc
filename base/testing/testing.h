// Helpers for tests only: a temporary folder removed afterwards, environment
// variables set for one scope or for a program a test starts, writes made to
// fail for one scope, and whether a sanitizer's allocator runs the heap.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tb::testing {

// Whether a sanitizer's allocator stands in for the C library's malloc: glibc's
// heap figures (mallinfo2) then count none of the program's memory, and a test
// of what the heap keeps or gives back can only skip.
inline constexpr bool kSanitizerAllocator =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tb-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) a variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// This process's environment for a program a test starts: each name of
// `set` given its value, or left out where it has none, and every name that
// `drop` holds left out too.
inline std::vector<std::string> EnvironmentWith(
    const std::map<std::string, std::optional<std::string>>& set,
    const std::function<bool(std::string_view name)>& drop = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const std::string name(entry.substr(0, entry.find('=')));
    if (set.contains(name) || (drop && drop(name))) continue;
    env.emplace_back(entry);
  }
  for (const auto& [name, value] : set) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// `texts` as the null-ended list that exec and posix_spawn take; it points
// into `texts`, which must outlive it.
inline std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Points the program's folders at a temporary home for the scope of a test.
class TempHome {
 public:
  TempHome() : home_("HOME", dir_.path()), xdg_("XDG_CONFIG_HOME", std::nullopt) {}
  const std::string& path() const { return dir_.path(); }
  std::string ProgramFolder() const { return dir_.path() + "/.config/tarnbrook"; }

 private:
  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv xdg_;
};

// Every write into a file fails (EFBIG) until the end of the scope, even as
// root, which no folder mode stops. SIGXFSZ is ignored meanwhile, so the write
// fails instead of ending the test.
class NoRoomToWrite {
 public:
  NoRoomToWrite() {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = old_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~NoRoomToWrite() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  NoRoomToWrite(const NoRoomToWrite&) = delete;
  NoRoomToWrite& operator=(const NoRoomToWrite&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace tb::testing
