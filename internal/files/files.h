// The program's folder and the one way every store replaces its files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/errors/errors.h"

namespace tb::files {

// The user's home: $HOME when set and not empty, else the user database.
Result<std::string> HomeFolder();

// The program's folder: $XDG_CONFIG_HOME/tarnbrook when XDG_CONFIG_HOME is set
// and absolute, else <home>/.config/tarnbrook. Not created here.
Result<std::string> ProgramFolder();

// Creates the folder and its missing parents with `mode`; existing folders keep theirs.
Result<void> MakeFolder(const std::string& path, mode_t mode);

// The step of ReplaceFile that failed, carried as its error's payload for
// stores that name each step in their own words.
enum class ReplaceStep { kCreate, kWrite, kRename };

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

// Moves an unreadable stored file aside (to "<path>.bad", replacing an older
// one) so that the next write cannot erase what the user had.
Result<void> MoveAside(const std::string& path);

// Removes a file; a missing file counts as removed.
Result<void> RemoveFile(const std::string& path);

// The folder of a path: "." for a bare name, "/" for a name in the root.
std::string Dir(const std::string& path);

// a + "/" + b, without doubling the separator.
std::string Join(std::string_view a, std::string_view b);

}  // namespace tb::files
