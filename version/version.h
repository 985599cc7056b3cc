// The program's version and the service code's version it was built with.
#pragma once

#include <string>

namespace tb::version {

// The version of the service code the program was built with.
std::string ProductVersion();

// The program's version: the build's setting, else ProductVersion().
std::string ProgramVersion();

// The maker's downloads page.
std::string DownloadUrl();

}  // namespace tb::version
