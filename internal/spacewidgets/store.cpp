/*
 * Turns identities, readings and state into compact JSON and back, and keeps each space's files in
 * one folder under names derived from hashes of its key. Saving goes from key to stem to path,
 * then through a write that makes the folder and replaces the file; loading takes the same path
 * and checks the decoded identity against the key. Listing and bulk removal start from the
 * folder's entries instead, and one name check keeps them off other files. Since a hash cannot be
 * turned back into a key, the identity file carries the profile id, host and slug in clear.
 */
#include "internal/spacewidgets/store.h"

#include <dirent.h>
#include <fmt/format.h>
#include <glib.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include "base/files/files.h"
#include "internal/spaces/jsontree.h"

namespace tb::spacewidgets {
namespace {

namespace json = spaces::json;

constexpr std::array<std::string_view, 4> kKinds = {kIdentityKind, kReadingKind, kPngKind,
                                                    kJpgKind};
constexpr std::size_t kHashDigits = 16;
// Two hashes and the "-" between them: 2 * 16 + 1 = 33, so in a full name the "-" is at index 16
// and the "." at index 33.
constexpr std::size_t kStemSize = 2 * kHashDigits + 1;

bool LowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The kind of a name of ours ("" for any other name).
std::string_view KindOf(std::string_view name) {
  // The length test must come first: more than 34 characters means that index 33 exists and that
  // at least one character follows the dot.
  if (name.size() <= kStemSize + 1 || name[kHashDigits] != '-' || name[kStemSize] != '.') return {};
  if (!LowerHex(name.substr(0, kHashDigits)) ||
      !LowerHex(name.substr(kHashDigits + 1, kHashDigits))) {
    return {};
  }
  std::string_view kind = name.substr(kStemSize + 1);
  for (auto k : kKinds) {
    // Returns the constant and not the slice of the name, so the result stays valid after the
    // name's string is gone.
    if (kind == k) return k;
  }
  return {};
}

// The names of the folder's entries; none when it cannot be read.
std::vector<std::string> Names(const std::string& dir) {
  // The list is complete before a caller removes anything, so no file is unlinked during the
  // directory scan. It includes "." and "..", which callers drop through KindOf or Ours.
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return names;
  while (dirent* e = readdir(d.get())) names.emplace_back(e->d_name);
  return names;
}

// False both for a file that was not there and for one that could not be removed.
bool RemoveOne(const std::string& path) { return unlink(path.c_str()) == 0; }

// Judges by the leading bytes alone, 8 for PNG and 3 for JPEG; the rest of the image is not
// examined.
std::string_view LogoKindOf(std::string_view bytes) {
  static constexpr std::string_view kPngMagic = "\x89PNG\r\n\x1a\n";
  static constexpr std::string_view kJpegMagic = "\xff\xd8\xff";
  if (bytes.starts_with(kPngMagic)) return kPngKind;
  if (bytes.starts_with(kJpegMagic)) return kJpgKind;
  return {};
}

// Go-like simple case mapping, code point by code point; names are written
// as valid UTF-8, and a stray byte is kept as it is.
std::string UnicodeLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    // -1 marks an invalid sequence and -2 one cut off by the end of the text. Both copy a single
    // byte and go on with the next, so the loop always advances.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out.push_back(*p++);
      continue;
    }
    // Six bytes is the room g_unichar_to_utf8 asks for. The lower-case form may differ in length
    // from the original, so the input advances by its own character and not by what was written.
    char buf[6];
    out.append(buf, g_unichar_to_utf8(g_unichar_tolower(c), buf));
    p = g_utf8_next_char(p);
  }
  return out;
}

void Text(json::Writer& w, std::string_view key, std::string_view value) {
  w.Member(key, json::ValidUtf8(value));
}

// Members of a decoded record: a member that is missing or null keeps the
// default; one of another type refuses the whole record.
class Members {
 public:
  explicit Members(json::Value object) : object_(object) {}

  bool Text(std::string_view key, std::string& out) {
    json::Value v = object_.Get(key);
    if (v.Nothing()) return true;
    if (!v.IsString()) return false;
    out = v.Text();
    return true;
  }
  bool Bool(std::string_view key, bool& out) {
    json::Value v = object_.Get(key);
    if (v.Nothing()) return true;
    if (!v.IsBool()) return false;
    out = v.kind() == json::Kind::kTrue;
    return true;
  }
  // Whole numbers only, as a 64-bit integer reads them.
  bool Int(std::string_view key, std::optional<std::int64_t>& out) {
    json::Value v = object_.Get(key);
    if (v.Nothing()) return true;
    if (!v.IsNumber()) return false;
    std::string_view raw = v.Raw();
    std::int64_t n = 0;
    // Parsing stops at the first character that cannot belong to an integer: "1.5" stops at the
    // dot and "1e3" at the "e", so the end test refuses both. A number beyond 64 bits is refused
    // through err.
    auto [end, err] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
    if (err != std::errc() || end != raw.data() + raw.size()) return false;
    out = n;
    return true;
  }
  // Takes a value of any type and so, unlike the other readers, can never refuse the record.
  void Raw(std::string_view key, std::string& out) {
    json::Value v = object_.Get(key);
    if (v.Nothing()) return;
    json::Writer w;
    w.Raw(v);
    out = w.Take();
  }

 private:
  json::Value object_;
};

// Requires an object at the root, then lets fill copy members into a default record. When fill
// returns false the half-filled record is dropped, so a caller gets a whole record or nothing.
template <class Record, class Fill>
std::optional<Record> Decode(std::string_view bytes, Fill fill) {
  auto tree = json::Tree::Parse(bytes);
  if (!tree || !tree->Root().IsObject()) return std::nullopt;
  Record r;
  Members m(tree->Root());
  if (!fill(m, r)) return std::nullopt;
  return r;
}

}  // namespace

std::string EncodeIdentity(const Identity& id) {
  json::Writer w;
  w.BeginObject();
  Text(w, "profileID", id.profile_id);
  Text(w, "host", id.host);
  Text(w, "slug", id.slug);
  Text(w, "name", id.name);
  if (!id.supplier_name.empty()) Text(w, "supplierName", id.supplier_name);
  if (!id.supplier_color.empty()) Text(w, "supplierColor", id.supplier_color);
  w.Member("lockedDevice", id.locked_device);
  if (!id.hold.empty()) Text(w, "hold", id.hold);
  w.EndObject();
  return w.Take();
}

std::string EncodeReading(const Reading& r) {
  json::Writer w;
  w.BeginObject();
  // The headline is already JSON, so it is written as it stands; going through Text would turn the
  // object into a quoted string. An empty one must skip the key too, or the key would have no
  // value.
  if (!r.headline.empty()) {
    w.Key("headline");
    w.Verbatim(r.headline);
  }
  w.Member("readAt", r.read_at);
  // Tests presence, not value: an expiry of 0 is still written.
  if (r.session_expires_at) {
    w.Member("sessionExpiresAt", *r.session_expires_at);
  }
  w.EndObject();
  return w.Take();
}

std::string EncodeState(const State& s) {
  json::Writer w;
  w.BeginObject();
  if (!s.connected_profile.empty()) Text(w, "connectedProfile", s.connected_profile);
  if (!s.language.empty()) Text(w, "language", s.language);
  w.EndObject();
  return w.Take();
}

// The chain stops at the first member of a wrong type. Missing members pass, so "{}" decodes to an
// identity with empty fields, and Entry still has to compare keys.
std::optional<Identity> DecodeIdentity(std::string_view bytes) {
  return Decode<Identity>(bytes, [](Members& m, Identity& id) {
    return m.Text("profileID", id.profile_id) && m.Text("host", id.host) &&
           m.Text("slug", id.slug) && m.Text("name", id.name) &&
           m.Text("supplierName", id.supplier_name) && m.Text("supplierColor", id.supplier_color) &&
           m.Bool("lockedDevice", id.locked_device) && m.Text("hold", id.hold);
  });
}

std::optional<Reading> DecodeReading(std::string_view bytes) {
  return Decode<Reading>(bytes, [](Members& m, Reading& r) {
    std::optional<std::int64_t> read_at;
    if (!m.Int("readAt", read_at) || !m.Int("sessionExpiresAt", r.session_expires_at)) {
      return false;
    }
    r.read_at = read_at.value_or(0);
    m.Raw("headline", r.headline);
    return true;
  });
}

std::optional<State> DecodeState(std::string_view bytes) {
  return Decode<State>(bytes, [](Members& m, State& s) {
    return m.Text("connectedProfile", s.connected_profile) && m.Text("language", s.language);
  });
}

std::string Hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high half first: 0xf6 becomes "f", then "6". Changing the digit
  // count or order would orphan the files already on disk.
  for (std::size_t i = 0; i < kHashDigits / 2; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// Built on ProfilePrefix, so the prefix RemoveProfile looks for always matches the names path
// makes.
std::string Stem(const SessionKey& key) {
  return ProfilePrefix(key.profile_id) + Hash(key.address.String());
}

std::string ProfilePrefix(std::string_view profile_id) { return Hash(profile_id) + "-"; }

bool Ours(std::string_view name) { return !KindOf(name).empty(); }

std::string DirIn(std::string_view folder) { return files::Join(folder, "widgets"); }

std::string Store::path(const SessionKey& key, std::string_view kind) const {
  return files::Join(dir_, Stem(key) + "." + std::string(kind));
}

std::vector<Identity> Store::Identities() const {
  std::vector<Identity> out;
  for (const auto& name : Names(dir_)) {
    if (KindOf(name) != kIdentityKind) continue;
    auto bytes = files::ReadFile(files::Join(dir_, name));
    if (!bytes) continue;
    if (auto id = DecodeIdentity(*bytes)) out.push_back(std::move(*id));
  }
  struct Sorted {
    std::string lower_name;
    std::string address;
    Identity identity;
  };
  std::vector<Sorted> sorted;
  sorted.reserve(out.size());
  for (auto& id : out) {
    // Braced initializers run left to right, so the lower-cased name and the address are taken
    // before the identity is moved away.
    sorted.push_back({UnicodeLower(id.name), id.host + "/" + id.slug, std::move(id)});
  }
  // Directory order is arbitrary; the address as last key settles the order of equal names within
  // a profile.
  std::sort(sorted.begin(), sorted.end(), [](const Sorted& a, const Sorted& b) {
    return std::tie(a.identity.profile_id, a.lower_name, a.address) <
           std::tie(b.identity.profile_id, b.lower_name, b.address);
  });
  out.clear();
  for (auto& s : sorted) out.push_back(std::move(s.identity));
  return out;
}

std::optional<Entry> Store::Entry(const SessionKey& key) const {
  auto bytes = files::ReadFile(path(key, kIdentityKind));
  if (!bytes) return std::nullopt;
  auto id = DecodeIdentity(*bytes);
  // The file name holds only shortened hashes and a file can be renamed, so the content decides
  // whose identity this is.
  if (!id || id->Key() != key) return std::nullopt;
  // The qualified name is needed because inside the class Entry means the method.
  spacewidgets::Entry entry{std::move(*id), std::nullopt};
  if (!entry.identity.hold.empty()) return entry;
  if (auto reading = files::ReadFile(path(key, kReadingKind))) {
    // A reading that does not decode leaves the entry without one; the identity is still returned.
    entry.reading = DecodeReading(*reading);
  }
  return entry;
}

Result<void> Store::Save(const spacewidgets::Entry& entry) const {
  SessionKey key = entry.identity.Key();
  if (!entry.reading) {
    // A failure here returns before the identity is touched, so the old identity stays with its
    // old reading.
    if (auto r = files::RemoveFile(path(key, kReadingKind)); !r) return r;
  }
  // The identity goes before the reading, so an interrupted first save cannot leave a reading
  // without an identity.
  if (auto r = write(path(key, kIdentityKind), EncodeIdentity(entry.identity)); !r) return r;
  if (!entry.reading) return {};
  return write(path(key, kReadingKind), EncodeReading(*entry.reading));
}

std::optional<KeptLogo> Store::Logo(const SessionKey& key) const {
  // PNG is tried first and wins if both files exist.
  for (auto kind : {kPngKind, kJpgKind}) {
    if (auto bytes = files::ReadFile(path(key, kind))) return KeptLogo{std::move(*bytes), kind};
  }
  return std::nullopt;
}

LogoSave Store::SaveLogo(const SessionKey& key, std::string_view bytes) const {
  std::string_view kind = LogoKindOf(bytes);
  // Refuses before anything on disk changes; exactly 524288 bytes still pass.
  if (kind.empty() || bytes.size() > kLogoLimit) {
    return {false,
            Error(fmt::format("a logo must be a PNG or JPEG of at most {} bytes", kLogoLimit))};
  }
  if (auto kept = Logo(key); kept && kept->bytes == bytes) return {};
  // The new logo may be of the other kind and so have another name. Without this, an old PNG would
  // stay and hide a new JPEG from Logo.
  RemoveLogo(key);
  auto written = write(path(key, kind), bytes);
  // Reports a change even though the write failed, because the earlier logo has already been
  // removed.
  if (!written) return {true, written.error()};
  return {true, std::nullopt};
}

bool Store::RemoveLogo(const SessionKey& key) const {
  // Two separate statements, because "||" on the calls themselves would skip the JPEG once the PNG
  // was removed.
  bool png = RemoveOne(path(key, kPngKind));
  bool jpg = RemoveOne(path(key, kJpgKind));
  return png || jpg;
}

bool Store::Remove(const SessionKey& key) const {
  bool removed = false;
  // The call stands left of "||" so that it runs for every kind, even after one removal succeeded.
  for (auto kind : kKinds) removed = RemoveOne(path(key, kind)) || removed;
  return removed;
}

bool Store::RemoveProfile(std::string_view profile_id) const {
  std::string prefix = ProfilePrefix(profile_id);
  return RemoveWhere([&](std::string_view name) { return name.starts_with(prefix); });
}

bool Store::RemoveWhere(const std::function<bool(std::string_view name)>& match) const {
  bool removed = false;
  for (const auto& name : Names(dir_)) {
    // Ours is asked first, so the predicate sees only the store's own names and even one that
    // accepts everything spares the rest.
    if (!Ours(name) || !match(name)) continue;
    removed = RemoveOne(files::Join(dir_, name)) || removed;
  }
  return removed;
}

Result<void> Store::write(const std::string& path, std::string_view bytes) const {
  // Runs on every write, so the folder need not exist beforehand; reading and removing do not
  // create it.
  if (auto r = files::MakeFolder(files::Dir(path), 0700); !r) return r;
  return files::ReplaceFile(path, bytes);
}

Result<std::optional<std::string>> Store::write(files::StoredFile& file,
                                                std::string_view bytes) const {
  if (auto r = files::MakeFolder(files::Dir(file.Path()), 0700); !r) return Fail(r.error());
  return file.Replace(bytes);
}

}  // namespace tb::spacewidgets
