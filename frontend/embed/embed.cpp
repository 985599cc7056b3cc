// Writes a C++ source that holds every file of a folder as bytes, keyed by its
// path inside the folder, so the built page ships inside the program.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void WriteBytes(std::ostream& out, const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out << "    \"";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 64 == 0) out << "\"\n    \"";
    auto b = static_cast<unsigned char>(bytes[i]);
    // Every byte escaped, so no escape can swallow the character after it.
    out << "\\x" << kHex[b >> 4] << kHex[b & 15];
  }
  out << "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed FOLDER OUTPUT.cpp\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec || files.empty()) {
    std::cerr << "embed: no files under " << root << (ec ? ": " + ec.message() : "") << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end());

  const std::string output = argv[2];
  const std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary);
    out << "// Generated from the built page; do not edit.\n"
           "#include \"frontend/page.h\"\n\n"
           "namespace tb::page {\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::ifstream in(files[i], std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) {
        std::cerr << "embed: cannot read " << files[i] << "\n";
        return 1;
      }
      out << "constexpr char kFile" << i << "[] =\n";
      WriteBytes(out, bytes);
      out << ";\n\n";
    }
    out << "}  // namespace\n\n"
           "const std::map<std::string, std::string_view, std::less<>>& Files() {\n"
           "  static const std::map<std::string, std::string_view, std::less<>> files{\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "      {\"" << fs::relative(files[i], root).generic_string() << "\", {kFile" << i
          << ", sizeof(kFile" << i << ") - 1}},\n";
    }
    out << "  };\n  return files;\n}\n\n}  // namespace tb::page\n";
    if (!out.good()) {
      std::cerr << "embed: cannot write " << temporary << "\n";
      return 1;
    }
  }
  fs::rename(temporary, output, ec);
  if (ec) {
    std::cerr << "embed: cannot write " << output << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}
