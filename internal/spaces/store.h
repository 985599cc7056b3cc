// The remembered spaces: for each profile, the spaces the user added and what
// the program last learned of them. Memory is the reference; the file
// "desktop-spaces.json" follows every change, and a change becomes visible only
// once the file holds it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "base/events/events.h"
#include "base/files/files.h"
#include "internal/spaces/address.h"

namespace tb::spaces {

// A point in time as the file holds it: the instant, and the text it was read
// from so that an unchanged time goes back with its own offset and fraction.
struct Stamp {
  std::chrono::system_clock::time_point at;
  std::string text;  // RFC 3339

  // UTC, cut down to the whole second.
  static Stamp Of(std::chrono::system_clock::time_point t);
};

struct Remembered {
  std::string host;
  std::string slug;
  std::string name;
  std::string organisation;
  std::optional<Stamp> last_opened_at;
  std::string card;
  std::string demo_role;

  Address GetAddress() const { return Address{host, slug}; }
};

// Two entries are the same when their texts are equal byte for byte and their
// times are both absent or the same instant.
bool Same(const Remembered& a, const Remembered& b);

// The main window's form: every member, "lastOpenedAt" null when absent. (The
// file leaves the empty ones out.)
void to_json(nlohmann::json& j, const Remembered& r);

// The payload of "tarnbrook:space-moved".
struct Moved {
  std::string profile_id;
  Address from;
  Address to;
};
void to_json(nlohmann::json& j, const Moved& m);

using SpaceMap = std::map<std::string, std::vector<Remembered>>;

inline constexpr std::string_view kSpacesEvent = "tarnbrook:spaces";
inline constexpr std::string_view kSpaceMovedEvent = "tarnbrook:space-moved";

// "desktop-spaces.json" in the program's folder.
std::string PathIn(std::string_view folder);

class Store {
 public:
  // Never fails: a missing file gives an empty store. An empty path keeps the
  // store in memory only. The emitter may be null.
  static std::shared_ptr<Store> Open(std::string path, std::shared_ptr<events::Emitter> emitter);

  SpaceMap All() const;
  std::optional<std::vector<Remembered>> Of(const std::string& profile_id) const;
  bool Has(const std::string& profile_id, const Address& a) const;

  Result<void> Remember(const std::string& profile_id, const Address& a);
  Result<void> RememberDemo(const std::string& profile_id, const Address& a,
                            const std::string& role);
  Result<void> Describe(const std::string& profile_id, const Address& a, const std::string& name,
                        const std::string& organisation, const std::string& card);
  Result<void> Opened(const std::string& profile_id, const Address& a,
                      std::chrono::system_clock::time_point at);
  // The flag tells whether `from` was listed, also when the write then failed.
  std::pair<bool, Result<void>> Move(const std::string& profile_id, const Address& from,
                                     const Address& to);
  Result<void> Forget(const std::string& profile_id, const Address& a);
  std::pair<std::optional<std::vector<Remembered>>, Result<void>> ForgetAll(
      const std::string& profile_id);

 private:
  Store(std::string path, std::shared_ptr<events::Emitter> emitter)
      : path_(std::move(path)), emitter_(std::move(emitter)), file_(path_) {}

  struct Edit {
    bool changed = false;
    std::optional<Moved> moved;
  };
  template <class F>
  Result<void> Change(F&& edit);
  // The name an unreadable file was kept as, if one was.
  Result<std::optional<std::string>> Write(const SpaceMap& spaces);
  Result<void> Update(const std::string& profile_id, const Address& a,
                      const std::function<void(Remembered&)>& set);

  const std::string path_;
  const std::shared_ptr<events::Emitter> emitter_;
  mutable std::mutex mu_;  // guards current_ and file_
  SpaceMap current_;
  // Holds what could not be read of the file found at opening until the first
  // write has kept it aside.
  files::StoredFile file_;
};

inline std::shared_ptr<Store> OpenStore(std::string path,
                                        std::shared_ptr<events::Emitter> emitter) {
  return Store::Open(std::move(path), std::move(emitter));
}

}  // namespace tb::spaces
