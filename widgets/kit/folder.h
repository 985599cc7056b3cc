// The widget program's side of the widgets folder: where it lies and the reader
// that lists and reads it. The program never writes there, keeps nothing between
// calls and reports no failure: whatever cannot be read reads as nothing found.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "widgets/kit/records.h"

namespace tbw {

// Bounds of what one read of the folder takes in.
inline constexpr std::size_t kMaxRecordBytes = 1 << 20;  // identity, reading, state
inline constexpr std::size_t kMaxLogoBytes = 512 << 10;

// The desktop program's configuration folder: $XDG_CONFIG_HOME/tarnbrook when
// XDG_CONFIG_HOME is set and absolute, else <home>/.config/tarnbrook, the home
// from $HOME or else the user database. Absent without a home.
std::optional<std::string> ProgramFolder();

struct WidgetFolder {
  static constexpr std::string_view kStateFile = "state.json";
  // The folder that the desktop program writes: "widgets" in ProgramFolder().
  static std::optional<std::string> directory();
};

// "<16 hex>-<16 hex>" from the key: the stem of every file of one kept space.
std::string Stem(const SpaceKey& key);
// Whether a name is exactly a stem, "." and one of the four kinds: the only
// names the desktop program manages, and so the only ones listed.
bool IsStoreName(std::string_view name);

// Reads a regular file of at most `limit` bytes without following a symbolic
// link at its name; anything else reads as nothing.
std::optional<std::string> ReadBounded(const std::string& path, std::size_t limit);

class SpaceWidgetStore {
 public:
  explicit SpaceWidgetStore(std::string directory) : directory_(std::move(directory)) {}
  // Over WidgetFolder::directory(), or "/nonexistent" without one.
  static SpaceWidgetStore shared();

  const std::string& directory() const { return directory_; }
  std::vector<SpaceWidgetIdentity> identities() const;
  std::optional<SpaceWidgetReading> reading(const SpaceWidgetIdentity& identity) const;
  std::optional<std::string> logo(const SpaceWidgetIdentity& identity) const;
  WidgetAppState state() const;
  static std::string FileName(const SpaceKey& key, std::string_view kind);

 private:
  std::string directory_;
};

}  // namespace tbw
