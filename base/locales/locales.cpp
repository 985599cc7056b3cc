/*
 * Turns JSON documents held in memory into flat key tables and settles on one language from a list
 * of wishes. Resolve sends the choice and then the preferred tags through match, which tidies a
 * tag and asks Has whether the set holds its file. Reading is a separate path: Texts finds the
 * file, parses it and lets Flatten fill the table that Catalogue::Text looks keys up in, and
 * Languages does this for each file to learn its name. Nothing shared is written, so the calls
 * need no order.
 */
#include "base/locales/locales.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/quote/quote.h"

namespace tb::locales {
namespace {

constexpr std::string_view kExtension = ".json";

// The pointer leads into the caller's set and lives no longer than it. Names are compared byte for
// byte, and the first of two equal names wins.
const File* Find(FileSet files, std::string_view name) {
  auto it = std::ranges::find(files, name, &File::name);
  return it == files.end() ? nullptr : &*it;
}

// Goes down the groups depth first, carrying the dotted path in `prefix`, which is empty at the
// top so that no key starts with a dot. The first member of another kind ends the walk with the
// table half filled; Texts then drops it. An empty group leaves no trace.
Result<void> Flatten(const std::string& prefix, const nlohmann::json& group,
                     Catalogue::Table& table) {
  for (const auto& [name, member] : group.items()) {
    std::string key = prefix.empty() ? name : prefix + "." + name;
    if (member.is_object()) {
      if (auto flat = Flatten(key, member, table); !flat) return flat;
    } else if (member.is_string()) {
      table.insert_or_assign(std::move(key), member.get<std::string>());
    } else {
      return Fail(fmt::format("{} is neither a text nor a group", key));
    }
  }
  return {};
}

// Gives a view into `text`. For " PL " the first letter is at 1 and the last at 2, so the length
// is 2 - 1 + 1 = 2.
std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

void to_json(nlohmann::json& j, const Language& language) {
  j = nlohmann::json{{"code", language.code}, {"name", language.name}};
}

std::string Catalogue::Text(std::string_view key, std::initializer_list<Value> values) const {
  auto it = table_.find(key);
  if (it == table_.end()) return std::string(key);
  std::string_view text = it->second;
  std::string out;
  out.reserve(text.size());
  // One pass over the text, never over what was put in: a value is written out
  // as it is, even when it looks like a placeholder itself.
  while (!text.empty()) {
    auto open = text.find("{{");
    if (open == std::string_view::npos) break;
    out.append(text.substr(0, open));
    text.remove_prefix(open);
    auto close = text.find("}}", 2);
    if (close == std::string_view::npos) break;
    std::string_view name = text.substr(2, close - 2);
    auto given = std::ranges::find(values, name, &Value::name);
    // Only the braces are written and the search goes on right behind them, because a real
    // placeholder may start inside the supposed name. In "{{a{{b}}" the name read is "a{{b"; after
    // "{{" the rest is "a{{b}}", where b is found.
    if (given == values.end()) {
      out.append("{{");
      text.remove_prefix(2);
      continue;
    }
    out.append(given->value);
    text.remove_prefix(close + 2);
  }
  out.append(text);
  return out;
}

// The separators are refused before the lookup, so a tag that looks like a path or a file name
// does not match even when the set has such a file.
bool Has(std::string_view code, FileSet files) {
  if (code.empty() || code.find_first_of("/\\.") != std::string_view::npos) return false;
  return Find(files, std::string(code) + std::string(kExtension)) != nullptr;
}

Result<Catalogue> Texts(std::string_view code, FileSet files) {
  const File* file = Find(files, std::string(code) + std::string(kExtension));
  if (file == nullptr) return Fail(fmt::format("read {}.json: file does not exist", code));
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(file->data);
  } catch (const nlohmann::json::parse_error& e) {
    // The library's own message quotes the bytes it read; the offset is enough.
    return Fail(fmt::format("parse {}.json: syntax error at byte {}", code, e.byte));
  }
  // An array is valid JSON, and Flatten would take its indexes for keys: ["a"] would become the
  // text "a" under "0".
  if (!doc.is_object()) return Fail(fmt::format("parse {}.json: not a JSON object", code));
  Catalogue::Table table;
  if (auto flat = Flatten("", doc, table); !flat) {
    return Fail(fmt::format("{}.json", code), flat.error());
  }
  return Catalogue(std::move(table));
}

// One unreadable file fails the whole list, while a catalogue without "language.name" is listed
// with an empty name.
Result<std::vector<Language>> Languages(FileSet files) {
  std::vector<Language> list;
  for (const File& file : files) {
    std::string_view code = file.name;
    if (code.ends_with(kExtension)) code.remove_suffix(kExtension.size());
    auto texts = Texts(code, files);
    if (!texts) return Fail(texts.error());
    auto name = texts->table().find("language.name");
    list.push_back({std::string(code), name == texts->table().end() ? "" : name->second});
  }
  // When exactly one of the two is "en" it goes first; otherwise the codes decide, which also
  // keeps "en" from sorting before itself.
  std::ranges::sort(list, [](const Language& a, const Language& b) {
    if ((a.code == "en") != (b.code == "en")) return a.code == "en";
    return a.code < b.code;
  });
  return list;
}

// "pt_BR" becomes "pt-br" and is tried whole, then as "pt"; parts in between are not tried. As the
// tag is lowered and Has compares exactly, a catalogue can be matched only if its file name is in
// lower case with "-" for "_".
std::optional<std::string> match(std::string_view tag, FileSet files) {
  std::string code = AsciiLower(Trim(tag));
  std::ranges::replace(code, '_', '-');
  if (Has(code, files)) return code;
  auto dash = code.find('-');
  if (dash != std::string::npos && Has(std::string_view(code).substr(0, dash), files)) {
    return code.substr(0, dash);
  }
  return std::nullopt;
}

std::string Resolve(std::string_view choice, std::span<const std::string> preferred,
                    FileSet files) {
  if (auto code = match(choice, files)) return *code;
  for (const std::string& tag : preferred) {
    if (auto code = match(tag, files)) return *code;
  }
  // Given without a look at the set, so a caller with its own files may get "en" when they hold no
  // English.
  return "en";
}

}  // namespace tb::locales
