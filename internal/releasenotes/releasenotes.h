// The program's published release notes, read from the maker's downloads
// server: the list of releases ("releases.json") and the notes of a
// pre-release that stand in a file of their own ("<app>/<version>/notes.md").
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "internal/releasenotes/version.h"

namespace tb::releasenotes {

// The kind of program whose releases this one reads.
inline constexpr std::string_view kApp = "linux";
inline constexpr std::size_t kMaxBody = 4 * 1024 * 1024;
inline constexpr std::chrono::seconds kRequestLimit{15};
inline constexpr std::chrono::seconds kListLife{300};

// "no app for this system is published": a client without an app.
extern const Error kNoApp;

struct Release {
  std::string version;
  std::string date;   // "2026-12-16", shown as it is when it is not a day
  std::string notes;  // trimmed
  bool operator==(const Release&) const = default;
};
void to_json(nlohmann::json& j, const Release& r);

// The address of the maker's downloads server, from the build's settings.
std::string ServerAddress();
// "tarnbrook-desktop/<version>".
std::string UserAgent(std::string_view version);

struct ClientOptions {
  // The clock of the list's lifetime; the steady clock when none.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Safe for use from any thread. The lock guards the kept list only; files are
// read outside it.
class Client {
 public:
  // `base` is an https address without a trailing "/"; `app` is the kind of
  // program ("" when none is published for this system); `user_agent` is sent
  // when it is not "".
  Client(std::string base, std::string app, std::string user_agent, ClientOptions options = {});

  // The releases newer than `from` and not newer than `to`, newest first,
  // with `to` always first (see the .cpp for how it is made up when the list
  // lacks it). A `from` that is not a version gives only `to`.
  Result<std::vector<Release>> Between(const ContextPtr& ctx, std::string_view from,
                                       std::string_view to);

 private:
  // The body of a file; nullopt when the server does not publish it.
  Result<std::optional<std::string>> Get(const ContextPtr& ctx, std::string_view name) const;
  Result<std::vector<Release>> List(const ContextPtr& ctx);

  const std::string base_;
  const std::string app_;
  const std::string user_agent_;
  const std::function<std::chrono::steady_clock::time_point()> now_;

  std::mutex mu_;
  std::optional<std::vector<Release>> listed_;
  std::chrono::steady_clock::time_point listed_at_{};
};

// What the last update brought: both "" when there is nothing to tell.
struct Updated {
  std::string from;
  std::string to;
  bool operator==(const Updated&) const = default;
};
void to_json(nlohmann::json& j, const Updated& u);

// What recording the running version found in the preferences.
struct Noted {
  std::string previous;  // the version seen before, "" when none
  bool existed = false;  // whether a preferences file was there at start
  std::optional<Error> error;
};

// Records the running version with `note` (once, at start-up) and tells what
// the update to it brought: {previous, running} after an older version,
// {"", running} when a build that kept no version ran before, else nothing.
// A running text that is not a version records nothing.
Updated UpdatedOf(const std::function<Noted(std::string_view version)>& note,
                  std::string_view running);

// The same with the preferences store's NoteVersion.
template <class Store>
requires requires(Store& s, std::string_view v) { s.NoteVersion(v); }
Updated UpdatedOf(Store& store, std::string_view running) {
  return UpdatedOf(
      [&store](std::string_view v) {
        auto n = store.NoteVersion(v);
        return Noted{n.previous, n.existed, n.error};
      },
      running);
}

}  // namespace tb::releasenotes
