// The status item's icon files. Tray hosts read an item's icon from a file
// named in its properties and keep what they read by name, so a name must
// always stand for the same picture. The files are a cache the program
// rebuilds at each start: they live in the desktop's folder for volatile
// files and are never flushed to disk, and each picture is written once and
// then shown again by its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/errors/errors.h"

namespace tb::gtk {

class IconFolder {
 public:
  // How many pictures stay on disk. The spinner, the still glass, the fixed
  // icons in both panel colours and the frames of every glide between the
  // glass's three levels fit; a glide from a level some other glide was cut
  // off at draws frames seen once, which push out the pictures shown least
  // recently.
  static constexpr std::size_t kCapacity = 256;

  // A private folder (mode 0700) made under $XDG_RUNTIME_DIR when it is set,
  // absolute and lets us make one; else under the temporary folder ($TMPDIR,
  // else /tmp). `capacity` is at least 3: the picture shown and the one
  // before it, which a host may still be reading, are never pushed out.
  static Result<std::unique_ptr<IconFolder>> Create(std::size_t capacity = kCapacity);
  // Removes the files and the folder.
  ~IconFolder();
  IconFolder(const IconFolder&) = delete;
  IconFolder& operator=(const IconFolder&) = delete;

  const std::string& Path() const { return path_; }

  // The name (without ".png") of the file that holds `png`, written now when
  // it is not on disk yet. Any thread.
  Result<std::string> Put(std::string_view png);

 private:
  IconFolder(std::string path, std::size_t capacity);
  struct Entry {
    std::string name;
    std::list<std::uint64_t>::iterator used;  // place in used_
  };
  Result<void> Write(const std::string& name, std::string_view png);

  const std::string path_;
  const std::size_t capacity_;
  std::mutex mu_;                                   // guards what follows
  std::unordered_map<std::uint64_t, Entry> files_;  // by the picture's hash
  std::list<std::uint64_t> used_;                   // most recently used first
};

}  // namespace tb::gtk
