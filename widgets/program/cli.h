// The command line of tarnbrook-widgets.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tbw {

// Runs one command; gives the exit code (0 done, 1 failed, 2 usage).
int Main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace tbw
