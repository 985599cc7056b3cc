// The widgets folder: the only channel from the program to the widget program,
// which reads it and never writes. The store owns the folder's format (where
// it lies, the names of its files, what each holds, how a file is replaced)
// and decides nothing about when a space is written; the keeper does.
//
// The store holds only the folder's path and takes no lock: the keeper calls
// it under its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"
#include "base/files/files.h"
#include "internal/spaces/address.h"

namespace tb::spacewidgets {

using spaces::Address;
using spaces::SessionKey;

// Why a space shows no reading; "" when it shows one.
namespace hold {
inline constexpr std::string_view kTurnedOff = "turnedOff";
inline constexpr std::string_view kSignedOut = "signedOut";
inline constexpr std::string_view kSessionEnded = "sessionEnded";
inline constexpr std::string_view kTerms = "terms";
}  // namespace hold

// The file kinds of one kept space.
inline constexpr std::string_view kIdentityKind = "identity.json";
inline constexpr std::string_view kReadingKind = "reading.json";
inline constexpr std::string_view kPngKind = "png";
inline constexpr std::string_view kJpgKind = "jpg";

inline constexpr std::string_view kStateFile = "state.json";
inline constexpr std::size_t kLogoLimit = 524288;

struct Identity {
  std::string profile_id;
  std::string host;
  std::string slug;
  std::string name;
  std::string supplier_name;   // left out when empty
  std::string supplier_color;  // "#" and six hex digits, or ""
  bool locked_device = false;  // false while held "turnedOff"
  std::string hold;            // a hold word, "" when a reading is shown

  SessionKey Key() const { return {profile_id, {host, slug}}; }
  bool operator==(const Identity&) const = default;
};

struct Reading {
  std::string headline;      // one compact JSON object as the Spaces code made it, or ""
  std::int64_t read_at = 0;  // milliseconds since the Unix epoch
  std::optional<std::int64_t> session_expires_at;  // the same unit; absent when unknown

  // Whether the session had ended at `now_ms`.
  bool Ended(std::int64_t now_ms) const {
    return session_expires_at && now_ms >= *session_expires_at;
  }
};

// One kept space: never a reading beside a hold.
struct Entry {
  Identity identity;
  std::optional<Reading> reading;
};

// What the widgets are told of the program itself, in "state.json".
struct State {
  std::string connected_profile;  // "" when no profile is connected
  std::string language;
  bool operator==(const State&) const = default;
};

// Compact JSON with the members in the format's order; no final newline.
std::string EncodeIdentity(const Identity& identity);
std::string EncodeReading(const Reading& reading);
std::string EncodeState(const State& state);
// Nothing when the bytes are not JSON of the record's shape.
std::optional<Identity> DecodeIdentity(std::string_view bytes);
std::optional<Reading> DecodeReading(std::string_view bytes);
std::optional<State> DecodeState(std::string_view bytes);

// The first 8 bytes of the text's SHA-256 as 16 lower-case hex digits.
std::string Hash(std::string_view text);
// hash(profile id) + "-" + hash(host "/" slug): 33 characters.
std::string Stem(const SessionKey& key);
// Every file of the profile's spaces begins with it.
std::string ProfilePrefix(std::string_view profile_id);
// Whether a file name is one of the store's: a stem, "." and one of the four kinds.
bool Ours(std::string_view name);

// The widgets folder under the program's folder.
std::string DirIn(std::string_view folder);

struct KeptLogo {
  std::string bytes;
  std::string_view kind;  // kPngKind or kJpgKind
};

struct LogoSave {
  bool changed = false;
  std::optional<Error> error;
};

class Store {
 public:
  explicit Store(std::string dir) : dir_(std::move(dir)) {}

  const std::string& Dir() const { return dir_; }

  // The folder joined with the key's stem, "." and the kind; with an empty
  // kind the name ends in "." and stands for the stem.
  std::string path(const SessionKey& key, std::string_view kind) const;

  // Every identity that reads, by profile id, then lower-cased name, then
  // host "/" slug. The content is not checked against the file name here.
  std::vector<Identity> Identities() const;
  // The space's files; nothing when its identity is missing, broken or names
  // another key. A held identity never comes with a reading.
  std::optional<spacewidgets::Entry> Entry(const SessionKey& key) const;
  // Writes the identity and, when there is one, the reading; removes the
  // reading first when there is none, so a hold never stands beside an old
  // reading.
  Result<void> Save(const spacewidgets::Entry& entry) const;

  std::optional<KeptLogo> Logo(const SessionKey& key) const;
  // A PNG or JPEG of at most kLogoLimit bytes; the same bytes are not written again.
  LogoSave SaveLogo(const SessionKey& key, std::string_view bytes) const;
  bool RemoveLogo(const SessionKey& key) const;

  // Whether at least one file was removed.
  bool Remove(const SessionKey& key) const;
  bool RemoveProfile(std::string_view profile_id) const;
  // Removes the store's own files whose names the predicate accepts; never
  // the state file, temporary files or any other name.
  bool RemoveWhere(const std::function<bool(std::string_view name)>& match) const;

  // Replaces one file of the folder atomically, creating the folder (0700)
  // when needed; the file gets mode 0600.
  Result<void> write(const std::string& path, std::string_view bytes) const;
  // The same through a stored file: gives the name an unreadable file found
  // there was kept as, if one was.
  Result<std::optional<std::string>> write(files::StoredFile& file, std::string_view bytes) const;

 private:
  std::string dir_;
};

inline Store NewStore(std::string dir) { return Store(std::move(dir)); }

}  // namespace tb::spacewidgets
