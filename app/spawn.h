// The start of a window process, and where the program's private files lie.
// Needs nothing but the C and C++ runtimes: the launcher (app/launcher.cpp)
// runs it before the resident's libraries are loaded.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tb::app {

// The variable that names the window process's end of the socket; set by
// the resident process alone.
inline constexpr const char* kWindowSocketVariable = "TB_WINDOW_SOCKET";
// The file descriptor the window process gets it as.
inline constexpr int kWindowSocketFd = 3;

// A window process started ahead of its window: its pid, and this side of
// its socket.
struct SpawnedWindow {
  pid_t pid = 0;
  int socket = -1;
};

// Starts `program` as a window process, with the user's environment (not
// the settings this process made for itself); nothing when it cannot be,
// with why in `error`.
std::optional<SpawnedWindow> SpawnWindow(const std::string& program, std::string* error);
// Ends a window process that no window took, and reaps it.
void Discard(const SpawnedWindow& spawned);

// One of the program's private files (the window program, the resident's
// library): beside this executable (the build tree), or in the folder the
// install puts them in (<libexecdir>/tarnbrook, as configured), found from
// this executable's folder.
std::string PrivateFile(const std::string& name);

// The window process's executable.
inline std::string WindowProgram() { return PrivateFile("tarnbrook-window"); }

// What is wrong with the private file at `path`, in a line for a person that
// names it ("a file of the program is missing: …"); empty when nothing is.
// A file cut short is damaged: mapped, its first page past the end kills
// the process that touches it (SIGBUS). The window program must be whole
// where it is an ELF file; the kernel judges the rest as it starts it (a
// script, a file it may run but not read). The resident's library must be
// a whole ELF file of this machine.
std::string PrivateFileFault(const std::string& path, bool program);

// The resident program's library, which the launcher loads once it has
// started the window process, and its entry: the launch's command line and
// the window process started for it (none: not started; the resident starts
// one when it shows its window).
inline constexpr const char* kResidentLibrary = "tarnbrook-resident.so";
inline constexpr const char* kResidentEntry = "TarnbrookResidentMain";
using ResidentMain = int(int argc, char** argv, const SpawnedWindow* spawned);

}  // namespace tb::app
