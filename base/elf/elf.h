// Whether a program file on disk is whole. A library cut short (a full disk
// during an upgrade, a copy that stopped) still opens and maps: the loader
// reads only its first bytes, and the first touch of a page past the file's
// end kills the process with SIGBUS, before it could say which file it was.
// Checked first, such a file is named instead. Needs nothing but the C and
// C++ runtimes, as the launcher (app/launcher.cpp) does.
#pragma once

#include <string>

namespace tb::elf {

enum class State {
  kWhole,       // an ELF file of this machine, as long as its headers say
  kMissing,     // no file there
  kUnreadable,  // there, but it cannot be opened or read
  kForeign,     // not an ELF file, or one of another kind of machine
  kCut,         // shorter than its headers say
};

struct Verdict {
  State state = State::kWhole;
  // What is wrong, in a few words for a person ("ends at byte 4096, its
  // headers reach byte 812344"); empty when whole.
  std::string detail;
};

// Reads the file's ELF header, its program headers and the first section
// header where needed: a few hundred bytes, whatever the file's size.
Verdict Check(const std::string& path);

}  // namespace tb::elf
