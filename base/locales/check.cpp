/*
 * Compares every given catalogue with the English one and returns what differs as lines of text.
 * English is read first and reduced to its bases, their plural categories and the placeholders
 * each text must carry. Each file, the English one included, then has its raw bytes searched for
 * repeated keys, is flattened, and is held against that reference and its own language's plural
 * rules. A file that cannot be flattened, or whose language has no rules here, is reported and
 * skipped, and the loop goes on with the next.
 */
#include "base/locales/check.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

namespace tb::locales {
namespace {

using Names = std::set<std::string, std::less<>>;

constexpr std::array<std::string_view, 6> kCategories = {"zero", "one",  "two",
                                                         "few",  "many", "other"};

// The CLDR cardinal categories of each language the program ships.
const std::map<std::string, Names, std::less<>>& PluralRules() {
  // Built on first use and never freed, so the reference stays good until the process ends.
  static const auto* rules = new std::map<std::string, Names, std::less<>>{
      {"en", {"one", "other"}},
      {"es", {"one", "many", "other"}},
      {"pl", {"one", "few", "many", "other"}},
  };
  return *rules;
}

// A text of a catalogue seen as its base key and plural category ("" for a plain text).
struct Form {
  std::string base;
  std::string category;
};

// Splits at the last underscore, and only when a plural category follows it: "files_other" gives
// {"files", "other"}, while "save_as" stays whole as {"save_as", ""}.
Form FormOf(std::string_view key) {
  auto underscore = key.rfind('_');
  if (underscore != std::string_view::npos) {
    std::string_view category = key.substr(underscore + 1);
    if (std::ranges::find(kCategories, category) != kCategories.end()) {
      return {std::string(key.substr(0, underscore)), std::string(category)};
    }
  }
  return {std::string(key), ""};
}

// Names are taken exactly as written, spaces included, so "{{ n }}" and "{{n}}" differ. Being a
// set, the result ignores order and repeats.
Names Placeholders(std::string_view text) {
  Names names;
  for (auto open = text.find("{{"); open != std::string_view::npos;
       open = text.find("{{", open + 2)) {
    auto close = text.find("}}", open + 2);
    // An opening without its close ends the scan; the names found before it still count.
    if (close == std::string_view::npos) break;
    names.emplace(text.substr(open + 2, close - open - 2));
  }
  return names;
}

// Members named twice in one group: JSON readers keep one of them silently, and
// which one differs between the page's reader and the program's.
std::vector<std::string> Duplicates(std::string_view data) {
  std::vector<std::string> found;
  // One set of keys for each object still open, innermost last, so the same key in two different
  // groups is no duplicate.
  std::vector<Names> groups;
  auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) groups.emplace_back();
    if (event == Event::object_end && !groups.empty()) groups.pop_back();
    // A key given three times is reported twice, once for each repeat.
    if (event == Event::key && !groups.empty() &&
        !groups.back().insert(parsed.get<std::string>()).second) {
      found.push_back(parsed.get<std::string>());
    }
    return true;
  };
  // Only the callback's findings count: a document that does not parse is reported
  // by the flattening that follows.
  auto ignored = nlohmann::json::parse(data, callback, /*allow_exceptions=*/false);
  (void)ignored;
  return found;
}

// The bases of a flat catalogue, each with its plural categories (none: a plain text).
std::map<std::string, Names> Bases(const Catalogue& catalogue) {
  std::map<std::string, Names> bases;
  for (const auto& [key, text] : catalogue.table()) {
    Form form = FormOf(key);
    // The lookup itself creates the entry, so a plain text is present with an empty set.
    auto& categories = bases[form.base];
    if (!form.category.empty()) categories.insert(form.category);
  }
  return bases;
}

}  // namespace

std::vector<std::string> Check(FileSet files) {
  std::vector<std::string> problems;
  auto english = Texts("en", files);
  if (!english) return {fmt::format("the English catalogue cannot be read: {}", english.error())};
  auto reference = Bases(*english);
  // The English placeholders of each base, from its "other" form when it is plural.
  std::map<std::string, Names> wanted;
  for (const auto& [base, categories] : reference) {
    // A plural base has no text under its bare name: "files" is looked up as "files_other".
    wanted[base] = Placeholders(english->Text(categories.empty() ? base : base + "_other"));
  }

  for (const File& file : files) {
    std::string_view name = file.name;
    for (const std::string& key : Duplicates(file.data)) {
      problems.push_back(fmt::format("{}: {} is given twice in one group", name, key));
    }
    // "pl.json" gives "pl"; a name without the ending is used whole.
    std::string_view code = name.substr(0, name.rfind(".json"));
    auto texts = Texts(code, files);
    if (!texts) {
      problems.push_back(texts.error().Text());
      continue;
    }
    auto rules = PluralRules().find(code);
    if (rules == PluralRules().end()) {
      problems.push_back(fmt::format("{}: no plural rules are known for \"{}\"", name, code));
      continue;
    }
    auto bases = Bases(*texts);
    for (const auto& [base, categories] : reference) {
      auto own = bases.find(base);
      // The branches exclude each other, so a base yields at most one problem here.
      if (own == bases.end()) {
        problems.push_back(fmt::format("{}: {} is missing", name, base));
      } else if (categories.empty() && !own->second.empty()) {
        problems.push_back(
            fmt::format("{}: {} has plural forms but is one text in English", name, base));
      } else if (!categories.empty() && own->second.empty()) {
        problems.push_back(fmt::format("{}: {} is one text, its language needs the plural forms {}",
                                       name, base, fmt::join(rules->second, ", ")));
      } else if (!categories.empty() && own->second != rules->second) {
        // The sets must match exactly, and the rules decide rather than English: Spanish needs
        // "many" although English has only "one" and "other".
        problems.push_back(fmt::format("{}: {} has the plural forms {}, its language needs {}",
                                       name, base, fmt::join(own->second, ", "),
                                       fmt::join(rules->second, ", ")));
      } else if (!categories.empty() && texts->table().contains(base)) {
        // Bases merges a plain "files" with "files_one", so only the flat table still shows the
        // plain key.
        problems.push_back(fmt::format("{}: {} is both plural and one text", name, base));
      }
    }
    for (const auto& [base, categories] : bases) {
      if (!reference.contains(base)) {
        problems.push_back(fmt::format("{}: {} is not in en.json", name, base));
      }
    }
    for (const auto& [key, text] : texts->table()) {
      auto want = wanted.find(FormOf(key).base);
      // A base unknown to English was already reported by the loop above.
      if (want == wanted.end()) continue;
      // Every plural form is held to the placeholders of the English "other" form, so a "one" form
      // that drops one is reported, in English too.
      if (Names got = Placeholders(text); got != want->second) {
        problems.push_back(fmt::format("{}: {} has the placeholders {{{}}}, English has {{{}}}",
                                       name, key, fmt::join(got, ", "),
                                       fmt::join(want->second, ", ")));
      }
    }
  }
  return problems;
}

}  // namespace tb::locales
