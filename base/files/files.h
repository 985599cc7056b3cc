// The program's folder and the one way every store replaces its files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace tb::files {

// The user's home: $HOME when set and not empty, else the user database.
Result<std::string> HomeFolder();

// The program's folder: $XDG_CONFIG_HOME/tarnbrook when XDG_CONFIG_HOME is set
// and absolute, else <home>/.config/tarnbrook. Not created here.
Result<std::string> ProgramFolder();

// Creates the folder and its missing parents with `mode`; existing folders keep theirs.
Result<void> MakeFolder(const std::string& path, mode_t mode);

// The step of a replacement that failed, carried as its error's payload for
// stores that name each step in their own words. kKeepAside is StoredFile's:
// keeping an unreadable file beside the new one.
enum class ReplaceStep { kKeepAside, kCreate, kWrite, kRename };

// Writes all of `bytes` to `fd`, going on after short writes and interrupted
// ones; 0, or the errno of the write that failed.
int WriteAll(int fd, std::string_view bytes);

// Replaces the file at `path` with `bytes` in one step: a temporary file (mode
// 0600) in the same folder, written, flushed, renamed over the old one, then the
// folder flushed. The temporary file is removed on every failure, and the old
// file is then unchanged. The folder must exist.
Result<void> ReplaceFile(const std::string& path, std::string_view bytes);

// The most a stored file may hold. The program's files hold a few KiB (a
// widget's logo, the largest, at most 512 KiB); anything past this was not
// written by the program, and reading it whole would stall start-up.
inline constexpr std::size_t kReadLimit = std::size_t{4} << 20;

// Reads a stored file whole: a regular file of at most kReadLimit bytes at
// `path` itself. A link at `path` is refused, not followed: the program never
// writes one, and it could lead the read anywhere. A missing file fails with
// an error that IsNotFound sees; every other failure means the file is there
// but unreadable.
Result<std::string> ReadFile(const std::string& path);
bool IsNotFound(const Error& err);

// The words a store gives each step of a replacement; a failure of another
// kind is wrapped in `write`.
struct StepTexts {
  std::string_view keep_aside;
  std::string_view create;
  std::string_view write;
  std::string_view rename;
};
// "<the step's words>: <err>".
Error InStoreWords(const Error& err, const StepTexts& texts);

// One file of a store. A file found at its name that cannot be read (or that
// the store cannot make sense of) is still the user's: it stays at its name
// until a write has replaced it, and is then kept beside it under the first
// free name of "<name>.bad", "<name>.bad.2", "<name>.bad.3" and on, so an
// older kept file is never written over. A write that fails leaves it where
// it was. Not safe for concurrent use: its store calls it under its own lock.
class StoredFile {
 public:
  explicit StoredFile(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }

  // The file's bytes. Nothing when it is missing; nothing, and the file
  // marked unreadable, when it is there but cannot be read. A folder at the
  // name is no file of the user's to keep: it is not marked, and a write
  // then fails at the rename.
  std::optional<std::string> Read();
  // Marks the file that was read as one the store could not make sense of.
  void MarkUnreadable(std::string why) { unreadable_ = std::move(why); }
  // Why the file at the name could not be read, until a write kept it aside.
  const std::optional<std::string>& Unreadable() const { return unreadable_; }

  // Replaces the file with `bytes` (ReplaceFile), keeping an unreadable one
  // aside. Gives the path it was kept as, if one was kept; a failure carries
  // its ReplaceStep.
  Result<std::optional<std::string>> Replace(std::string_view bytes);

 private:
  std::string path_;
  std::optional<std::string> unreadable_;
};

// Removes a file; a missing file counts as removed.
Result<void> RemoveFile(const std::string& path);

// The folder of a path: "." for a bare name, "/" for a name in the root.
std::string Dir(const std::string& path);

// a + "/" + b, without doubling the separator.
std::string Join(std::string_view a, std::string_view b);

}  // namespace tb::files
