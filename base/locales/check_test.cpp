/*
 * Runs the checker over the embedded catalogues, which must give no problem, and over small sets
 * written here, most of them with known faults. Each small set pairs a fixed reference with one
 * other language, so a case shows what a single kind of mistake leads to. Expected problems are
 * whole sentences, so rewording a message in the checker breaks these tests. The size of the
 * embedded catalogues is pinned as well: adding or removing a key means new counts here.
 */
#include "base/locales/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace tb::locales {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAreArray;

// The catalogues the page imports and the program embeds are one set of files.
TEST(Catalogues, KeepEveryRule) { EXPECT_THAT(Check(Embedded()), IsEmpty()); }

// The counts follow from the plural forms: 453 - 6 = 447 plain keys, plus 6 x 2 = 12 for English
// (459), 6 x 3 = 18 for Spanish (465) and 6 x 4 = 24 for Polish (471). A new plain key raises all
// three by one, a new plural key by 2, 3 and 4.
TEST(Catalogues, HoldEveryTextOfEveryGroup) {
  struct Case {
    std::string_view code;
    std::size_t texts;
  };
  // 453 keys, the six plural ones once for each plural form of the language.
  for (auto [code, count] : {Case{"en", 459}, Case{"es", 465}, Case{"pl", 471}}) {
    auto texts = Texts(code);
    ASSERT_TRUE(texts) << texts.error().Text();
    EXPECT_EQ(texts->table().size(), count) << code;
    std::set<std::string> groups;
    for (const auto& [key, text] : texts->table()) {
      // The group is what stands before the first dot, so nested groups count with their outermost
      // one; a key without a dot would count as a group of its own.
      groups.insert(key.substr(0, key.find('.')));
      EXPECT_FALSE(text.empty()) << code << " " << key;
    }
    EXPECT_EQ(groups.size(), 32u) << code;
  }
}

TEST(Check, FindsTheFaultsOfHandWrittenCatalogues) {
  // English needs two forms of n.items where Spanish needs three, so a sound Spanish set has five
  // texts against four here.
  constexpr std::string_view kEnglish =
      R"({"a": {"hello": "Hello {{name}}", "bye": "Bye"},
          "n": {"items_one": "{{count}} item", "items_other": "{{count}} items"}})";
  struct Case {
    std::string_view name;
    std::string_view spanish;
    std::vector<std::string> problems;
  };
  // In the last case the whole group "n" is missing too, yet one problem is expected: a catalogue
  // that cannot be read is reported for that alone and its keys are not compared. The duplicate
  // case names the bare "bye", not "a.bye".
  const Case cases[] = {
      {"sound",
       R"({"a": {"hello": "Hola {{name}}", "bye": "Adiós"},
           "n": {"items_one": "{{count}} cosa", "items_many": "{{count}} de cosas",
                 "items_other": "{{count}} cosas"}})",
       {}},
      {"a key missing and one too many",
       R"({"a": {"hello": "Hola {{name}}", "hasta": "Hasta"},
           "n": {"items_one": "{{count}}", "items_many": "{{count}}", "items_other": "{{count}}"}})",
       {"es.json: a.bye is missing", "es.json: a.hasta is not in en.json"}},
      {"English plural categories, not Spanish ones",
       R"({"a": {"hello": "Hola {{name}}", "bye": "Adiós"},
           "n": {"items_one": "{{count}}", "items_other": "{{count}}"}})",
       {"es.json: n.items has the plural forms one, other, its language needs many, one, other"}},
      {"a category the language does not have",
       R"({"a": {"hello": "Hola {{name}}", "bye": "Adiós"},
           "n": {"items_one": "{{count}}", "items_few": "{{count}}", "items_many": "{{count}}",
                 "items_other": "{{count}}"}})",
       {"es.json: n.items has the plural forms few, many, one, other, its language needs "
        "many, one, other"}},
      {"a plural text written as one text",
       R"({"a": {"hello": "Hola {{name}}", "bye": "Adiós"}, "n": {"items": "{{count}} cosas"}})",
       {"es.json: n.items is one text, its language needs the plural forms many, one, other"}},
      {"a plain text given plural forms",
       R"({"a": {"hello": "Hola {{name}}", "bye_one": "Adiós", "bye_other": "Adiós"},
           "n": {"items_one": "{{count}}", "items_many": "{{count}}", "items_other": "{{count}}"}})",
       {"es.json: a.bye has plural forms but is one text in English"}},
      {"placeholders translated, dropped or added",
       R"({"a": {"hello": "Hola {{nombre}}", "bye": "Adiós {{name}}"},
           "n": {"items_one": "una cosa", "items_many": "{{count}}", "items_other": "{{count}}"}})",
       {"es.json: a.bye has the placeholders {name}, English has {}",
        "es.json: a.hello has the placeholders {nombre}, English has {name}",
        "es.json: n.items_one has the placeholders {}, English has {count}"}},
      {"a key given twice",
       R"({"a": {"hello": "Hola {{name}}", "bye": "Adiós", "bye": "Chao"},
           "n": {"items_one": "{{count}}", "items_many": "{{count}}", "items_other": "{{count}}"}})",
       {"es.json: bye is given twice in one group"}},
      {"a value that is not a text",
       R"({"a": {"hello": "Hola {{name}}", "bye": 3}})",
       {"es.json: a.bye is neither a text nor a group"}},
  };
  for (const auto& c : cases) {
    const File set[] = {{"en.json", kEnglish}, {"es.json", c.spanish}};
    // The order of the problems is left open; a missing or an extra problem still fails the case.
    EXPECT_THAT(Check(set), UnorderedElementsAreArray(c.problems)) << c.name;
  }
}

// Both catalogues of the first set hold the same key and text, so the unknown plural rules are the
// one thing left to report. Without English there is nothing to compare with, and the reading
// error stands alone.
TEST(Check, KnowsOnlyTheShippedLanguagesAndNeedsEnglish) {
  const File german[] = {{"en.json", R"({"a": "A"})"}, {"de.json", R"({"a": "A"})"}};
  EXPECT_THAT(Check(german), ElementsAre(R"(de.json: no plural rules are known for "de")"));
  const File no_english[] = {{"es.json", R"({"a": "A"})"}};
  EXPECT_THAT(Check(no_english), ElementsAre("the English catalogue cannot be read: read en.json: "
                                             "file does not exist"));
}

}  // namespace
}  // namespace tb::locales
