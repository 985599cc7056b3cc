// The program's text catalogues: one JSON document a language, built into the
// program from the locales folder that the page imports too. This module lists the
// languages, reads one catalogue into a flat table of dotted keys, and picks the
// language every face uses from the user's choice and the computer's languages.
//
// No state: the file set is read-only and nothing is cached, so any thread may call
// anything at any time.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/errors.h"

namespace tb::locales {

// One document of a catalogue set: its file name ("en.json") and its bytes.
struct File {
  std::string_view name;
  std::string_view data;
};
using FileSet = std::span<const File>;

// The catalogues the program was built with.
FileSet Embedded();

// A language with its own name ("Español"), for the language list.
struct Language {
  std::string code;
  std::string name;
  friend bool operator==(const Language&, const Language&) = default;
};
// {"code": ..., "name": ...}
void to_json(nlohmann::json& j, const Language& language);

// One catalogue flattened into dotted keys ("menuBar.connect"), and the program's
// own text lookup over it.
class Catalogue {
 public:
  using Table = std::map<std::string, std::string, std::less<>>;
  struct Value {
    std::string_view name;
    std::string_view value;
  };

  Catalogue() = default;
  explicit Catalogue(Table table) : table_(std::move(table)) {}

  // The text under `key` with every "{{name}}" of the values given replaced by its
  // value. A missing key gives the key itself; a placeholder without a value stays
  // as written; plural forms are never chosen. The text is filled in one pass, so
  // a value that itself reads "{{...}}" is shown as it is.
  std::string Text(std::string_view key, std::initializer_list<Value> values = {}) const;

  const Table& table() const { return table_; }

 private:
  Table table_;
};

// Every catalogue of the set, "en" first and the others by code; fails when any of
// them cannot be read.
Result<std::vector<Language>> Languages(FileSet files = Embedded());

// Whether `code` names a catalogue of the set, exactly ("EN" is not "en").
bool Has(std::string_view code, FileSet files = Embedded());

// The flat catalogue of `code`.
Result<Catalogue> Texts(std::string_view code, FileSet files = Embedded());

// The catalogue a language tag ("pt_BR", " es-MX ") stands for: the whole tag, or
// else its part before the first "-".
std::optional<std::string> match(std::string_view tag, FileSet files = Embedded());

// The language to use: the stored choice ("" for none) when it matches, else the
// first of the preferred tags that matches, else "en".
std::string Resolve(std::string_view choice, std::span<const std::string> preferred,
                    FileSet files = Embedded());

// The computer's preferred languages, read from the environment the way gettext
// reads it (see environment.cpp).
std::vector<std::string> ComputerLanguages();

// The same from any environment: `getenv` gives a variable's value, "" when unset.
std::vector<std::string> ComputerLanguages(
    const std::function<std::string(const char* name)>& getenv);

}  // namespace tb::locales
