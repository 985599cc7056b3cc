// The main window's page, built from frontend/ and compiled into the program.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tb::page {

// The built page's files by path without the leading "/" ("index.html",
// "assets/index-….js"), in the form the shell's asset server takes.
const std::map<std::string, std::string_view, std::less<>>& Files();

}  // namespace tb::page
