/*
 * Finds the widgets folder from the environment or the user database and turns its files into
 * records. A listing keeps the names that IsStoreName accepts, reads each through ReadBounded,
 * decodes it and sorts the result. The reading and the logo are then looked up under a name hashed
 * anew from the identity's own key, not under the name the identity was found by. Failures along
 * the way collapse to an empty optional, a shorter list or a default state.
 */
#include "widgets/kit/folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "widgets/kit/text.h"

namespace tbw {
namespace {

constexpr std::string_view kKinds[] = {"identity.json", "reading.json", "png", "jpg"};
constexpr std::string_view kIdentityKind = "identity.json";

// The first 16 of the 64 lower-case hex digits of SHA-256. The digest string belongs to the
// checksum, so it is copied out before `sum` frees it.
std::string Hash(std::string_view text) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256),
                                                             g_checksum_free);
  g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  return std::string(g_checksum_get_string(sum.get()), 16);
}

bool IsHex16(std::string_view s) {
  return s.size() == 16 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<std::string> Home() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it names no limit, hence the fallback size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with `found` null when the user has no entry, so both are checked.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
      !*found->pw_dir) {
    return std::nullopt;
  }
  // pw_dir points into `buf`, so the text must be copied before returning.
  return std::string(found->pw_dir);
}

std::string Join(const std::string& dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

}  // namespace

std::optional<std::string> ProgramFolder() {
  // The test for '/' also turns away an empty value.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    return Join(config, "tarnbrook");
  }
  auto home = Home();
  if (!home) return std::nullopt;
  return Join(*home, ".config/tarnbrook");
}

std::optional<std::string> WidgetFolder::directory() {
  auto program = ProgramFolder();
  if (!program) return std::nullopt;
  return Join(*program, "widgets");
}

std::string Stem(const SpaceKey& key) {
  // The profile is hashed alone, so all spaces of one profile share the first 16 digits.
  return Hash(key.profile_id) + "-" + Hash(key.host + "/" + key.slug);
}

bool IsStoreName(std::string_view name) {
  // 16 digits, '-', 16 digits, '.' and at least one more character make 35. The size test must
  // come first, as the later indexes and substr calls rely on it.
  if (name.size() < 35 || name[16] != '-' || name[33] != '.') return false;
  if (!IsHex16(name.substr(0, 16)) || !IsHex16(name.substr(17, 16))) return false;
  return std::find(std::begin(kKinds), std::end(kKinds), name.substr(34)) != std::end(kKinds);
}

std::optional<std::string> ReadBounded(const std::string& path, std::size_t limit) {
  // O_NONBLOCK keeps a FIFO planted in the folder from stalling the open.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { close(*f); });
  struct stat st {};
  // Checks the opened descriptor, not the path, so the file judged is the file read. A directory
  // opens without error and is refused here.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > limit) {
    return std::nullopt;
  }
  // Reads up to one byte past the limit, so a file that grew after fstat is
  // refused too. The buffer starts at the stated size: every widget drawing
  // reads the folder again, and zeroing the whole limit each time cost more
  // than the drawing.
  std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  while (true) {
    // The spare byte lets an unchanged file end without growing the buffer: 10 bytes go into 11,
    // and the next read returns 0. A full buffer means more bytes came than fstat stated; at limit
    // + 1 bytes the file is refused below.
    if (got == out.size()) {
      if (out.size() > limit) break;
      out.resize(std::min(out.size() * 2, limit + 1));
    }
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return std::nullopt;
  out.resize(got);
  return out;
}

SpaceWidgetStore SpaceWidgetStore::shared() {
  return SpaceWidgetStore(WidgetFolder::directory().value_or("/nonexistent"));
}

std::string SpaceWidgetStore::FileName(const SpaceKey& key, std::string_view kind) {
  return Stem(key) + "." + std::string(kind);
}

std::vector<SpaceWidgetIdentity> SpaceWidgetStore::identities() const {
  std::vector<SpaceWidgetIdentity> out;
  auto close = [](DIR* d) { closedir(d); };
  std::unique_ptr<DIR, decltype(close)> dir(opendir(directory_.c_str()), close);
  if (!dir) return out;
  while (dirent* e = readdir(dir.get())) {
    std::string_view name = e->d_name;
    // Only names of the writer's form: it never cleans any other, so anything
    // else found here was not put there by the desktop program.
    if (!IsStoreName(name) || !name.ends_with(kIdentityKind)) continue;
    auto bytes = ReadBounded(Join(directory_, name), kMaxRecordBytes);
    // A record that cannot be read or decoded drops out alone; the listing goes on.
    if (!bytes) continue;
    if (auto id = DecodeIdentity(*bytes)) out.push_back(std::move(*id));
  }
  auto sort_key = [](const SpaceWidgetIdentity& i) {
    return std::tuple(text::Composed(i.profile_id), text::Composed(text::Lower(i.name)),
                      text::Composed(i.id()));
  };
  // Each key is computed once, not in every comparison. The index leads back to the record and
  // settles equal keys.
  std::vector<std::pair<decltype(sort_key(out[0])), std::size_t>> keys;
  keys.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(sort_key(out[i]), i);
  std::sort(keys.begin(), keys.end());
  std::vector<SpaceWidgetIdentity> sorted;
  sorted.reserve(out.size());
  for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
  return sorted;
}

std::optional<SpaceWidgetReading> SpaceWidgetStore::reading(
    const SpaceWidgetIdentity& identity) const {
  // A held identity shows no reading, even if an old file is still there.
  if (identity.hold) return std::nullopt;
  auto bytes =
      ReadBounded(Join(directory_, FileName(identity.key(), "reading.json")), kMaxRecordBytes);
  if (!bytes) return std::nullopt;
  return DecodeReading(*bytes);
}

std::optional<std::string> SpaceWidgetStore::logo(const SpaceWidgetIdentity& identity) const {
  // A PNG that is missing or over the limit gives way to the JPEG.
  for (std::string_view kind : {"png", "jpg"}) {
    if (auto bytes = ReadBounded(Join(directory_, FileName(identity.key(), kind)), kMaxLogoBytes)) {
      return bytes;
    }
  }
  return std::nullopt;
}

WidgetAppState SpaceWidgetStore::state() const {
  auto bytes =
      ReadBounded(Join(directory_, std::string(WidgetFolder::kStateFile)), kMaxRecordBytes);
  return bytes ? DecodeState(*bytes) : WidgetAppState{};
}

}  // namespace tbw
