// The program's command line.
#pragma once

#include <string>
#include <vector>

namespace tb::app {

struct Flags {
  std::string daemon_addr;
  std::string link;
  std::string log_level = "info";
  std::string spaces_insecure_host;
  // What remains after the options; searched for a launch link.
  std::vector<std::string> args;
};

// What parsing gave: the options, or a text to print and the exit code to
// end with (0 after help on standard output, 2 after an error on standard
// error).
struct Parsed {
  Flags flags;
  bool end = false;
  int code = 0;
  std::string text;
};

// `args` are the arguments after the program's path. Each option takes one
// or two dashes and its value after "=" or as the next argument; "--" or
// the first argument that is no option ends the options.
Parsed ParseFlags(const std::vector<std::string>& args);

std::string Usage();

}  // namespace tb::app
