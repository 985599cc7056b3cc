# Writes OUT, a C++ source that holds every DIR/*.json as the file set that
# tb::locales::Embedded() returns. Run with cmake -DDIR=... -DOUT=... -P embed.cmake.
file(GLOB files RELATIVE ${DIR} ${DIR}/*.json)
list(SORT files)
string(REPEAT "." 128 line_of_escapes)
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS files)
  file(READ ${DIR}/${name} hex HEX)
  # Every byte as "\xHH", 32 to a line: hex escapes stop at the next backslash, so
  # no byte of the text can run into its neighbour.
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  string(REGEX REPLACE "(${line_of_escapes})" "\\1\"\n    \"" escaped "${escaped}")
  string(APPEND arrays "const char kFile${index}[] =\n    \"${escaped}\";\n")
  string(APPEND entries "    {\"${name}\", {kFile${index}, sizeof kFile${index} - 1}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(text "// Written at build time from the locales folder by embed.cmake; edits here are lost.
#include \"base/locales/locales.h\"

namespace tb::locales {
namespace {

${arrays}
const File kFiles[] = {
${entries}};

}  // namespace

FileSet Embedded() { return kFiles; }

}  // namespace tb::locales
")
file(WRITE ${OUT} "${text}")
