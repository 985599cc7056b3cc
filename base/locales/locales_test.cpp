/*
 * Checks language choice, catalogue reading and placeholder filling, partly on sets written here
 * and partly on the embedded files. Calls without a file set use the embedded one, so their
 * results rest on English, Spanish and Polish being the languages it holds. Error messages are
 * compared whole, prefix included. Before a test reads a Result's value or error it asserts which
 * of the two is there, and a failed assertion ends that test.
 */
#include "base/locales/locales.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tb::locales {
namespace {

// A set shaped like the embedded one, so the rules are seen apart from the texts.
const File kThree[] = {
    {"pl.json", R"({"language": {"name": "Polski"}})"},
    {"en.json", R"({"language": {"name": "English"}, "menuBar": {"quit": "Quit"}})"},
    {"es.json", R"({"language": {"name": "Español"}})"},
};

// "en " fails because Has does not trim and "EN" because it does not change case; that tidying
// belongs to match.
TEST(Has, NamesACatalogueExactly) {
  struct Case {
    std::string_view code;
    bool has;
  };
  for (auto [code, has] :
       {Case{"es", true}, Case{"en", true}, Case{"pl", true}, Case{"", false}, Case{"EN", false},
        Case{"en.json", false}, Case{"fr", false}, Case{"../en", false}, Case{"en/", false},
        Case{"e\\n", false}, Case{".", false}, Case{"en ", false}}) {
    EXPECT_EQ(Has(code), has) << code;
  }
  // A slash or a dot never reaches the file set, even when a file would answer.
  const File odd[] = {{"a/b.json", "{}"}, {"a.b.json", "{}"}};
  EXPECT_FALSE(Has("a/b", odd));
  EXPECT_FALSE(Has("a.b", odd));
}

// Walks the order of Resolve: for {"pt_BR", "es-MX"} the tries are "pt-br", "pt", "es-mx" and then
// "es", which is found. "x-es" gives only "x-es" and "x", so the Spanish behind the dash is not
// seen and "pl" wins. "es.json" and "../pl" fall to the dot check in Has, which leaves English.
TEST(Resolve, ChoiceThenComputerThenEnglish) {
  struct Case {
    std::string_view choice;
    std::vector<std::string> preferred;
    std::string_view code;
  };
  const Case cases[] = {
      {"", {"en-US"}, "en"},
      {"", {"pt_BR", "es-MX"}, "es"},
      {"", {"zh-Hant-TW"}, "en"},
      {"", {"pl-Latn-PL"}, "pl"},  // only the part before the first "-" is tried
      {" PL ", {}, "pl"},
      {"fr", {"pl_PL"}, "pl"},
      {"es", {"pl"}, "es"},     // the stored choice wins
      {"ES_ar", {"pl"}, "es"},  // case and "_" are forgiven in the choice too
      {"", {}, "en"},
      {"", {"", "  ", "x-es", "pl"}, "pl"},
      {"", {"de", "fr"}, "en"},
      {"", {"es.json", "../pl"}, "en"},
      {"\ten\n", {"pl"}, "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Resolve(c.choice, c.preferred), c.code) << '"' << c.choice << '"';
  }
  // match itself has no fallback to English; the empty result is what lets Resolve move on to the
  // next tag.
  EXPECT_EQ(match("pt-BR"), std::nullopt);
  EXPECT_EQ(match("Es-419"), "es");
}

// A text beside a group, one three groups deep and one at the top go into the same table; the top
// one gets no leading dot.
TEST(Texts, FlattensGroupsIntoDottedKeys) {
  const File set[] = {{"en.json", R"({"a": {"b": {"c": {"d": "deep"}}, "e": "flat"},
                                      "top": "level"})"}};
  auto texts = Texts("en", set);
  ASSERT_TRUE(texts) << texts.error().Text();
  EXPECT_EQ(texts->table(),
            (Catalogue::Table{{"a.b.c.d", "deep"}, {"a.e", "flat"}, {"top", "level"}}));
}

// The first four are valid JSON with a wrong member, named by its full dotted key; the others fail
// before any key is read. Bytes are counted from 1: in {"a": "x",} the closing brace is the 11th,
// where another member name had to come. An empty document fails at byte 1.
TEST(Texts, RefusesWhatIsNotACatalogue) {
  struct Case {
    std::string_view data;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"a": {"b": 1}})", "xx.json: a.b is neither a text nor a group"},
      {R"({"a": {"b": {"c": ["x"]}}})", "xx.json: a.b.c is neither a text nor a group"},
      {R"({"a": null})", "xx.json: a is neither a text nor a group"},
      {R"({"a": true})", "xx.json: a is neither a text nor a group"},
      {R"({"a": "x",})", "parse xx.json: syntax error at byte 11"},
      {R"(["a"])", "parse xx.json: not a JSON object"},
      {"", "parse xx.json: syntax error at byte 1"},
  };
  for (const auto& c : cases) {
    const File set[] = {{"xx.json", c.data}};
    auto texts = Texts("xx", set);
    ASSERT_FALSE(texts) << c.data;
    EXPECT_EQ(texts.error().Text(), c.error);
  }
  auto missing = Texts("fr");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "read fr.json: file does not exist");
}

// kThree lists Polish first, so the expected order can come only from the sort, not from the order
// of the files.
TEST(Languages, EnglishFirstThenByCode) {
  auto list = Languages(kThree);
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(*list, (std::vector<Language>{{"en", "English"}, {"es", "Español"}, {"pl", "Polski"}}));
  // The JSON library sorts object members by name by default, which puts "code" before "name" in
  // the dump.
  EXPECT_EQ(nlohmann::json(list->at(1)).dump(), R"({"code":"es","name":"Español"})");

  // Without English the codes alone decide, and a catalogue that does not name its language stays
  // in the list.
  const File unnamed[] = {{"pl.json", "{}"}, {"de.json", R"({"language": {"name": "Deutsch"}})"}};
  list = Languages(unnamed);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<Language>{{"de", "Deutsch"}, {"pl", ""}}));

  // The readable English file does not lead to a partial list, and the error of Texts arrives with
  // nothing added.
  const File broken[] = {{"en.json", "{}"}, {"es.json", R"({"language": {"name": 7}})"}};
  list = Languages(broken);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Text(), "es.json: language.name is neither a text nor a group");
}

// Adding a catalogue to the embedded set changes this list, and the fixed list of codes in the
// test that counts the texts has to grow with it.
TEST(Languages, TheEmbeddedSet) {
  auto list = Languages();
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(*list, (std::vector<Language>{{"en", "English"}, {"es", "Español"}, {"pl", "Polski"}}));
}

TEST(Catalogue, FillsPlaceholdersInOnePass) {
  Catalogue texts({{"menuBar.update", "Tarnbrook {{version}} is available"},
                   {"two", "{{a}} and {{b}}, then {{a}} again"},
                   {"odd", "{{a}} {{ a }} {{unclosed"},
                   {"nested", "{{a{{b}}"}});
  struct Case {
    std::string_view key;
    // The list does not own its values. Written inside the braces of `cases`, they live as long as
    // that array, so the loop may read them.
    std::initializer_list<Catalogue::Value> values;
    std::string_view text;
  };
  // Of two values with one name the first is used, so "a" gives 1 and not 2, and an empty value
  // removes the placeholder. Names are compared with their spaces: "{{ a }}" is filled by " a ",
  // not by "a". An opening without an end is copied as it stands.
  const Case cases[] = {
      {"menuBar.update", {{"version", "2.9.0"}}, "Tarnbrook 2.9.0 is available"},
      {"menuBar.update", {}, "Tarnbrook {{version}} is available"},
      {"menuBar.update", {{"other", "x"}}, "Tarnbrook {{version}} is available"},
      {"two", {{"b", "B"}, {"a", "A"}}, "A and B, then A again"},
      // A value that reads like a placeholder stays as it is, whichever comes first.
      {"two", {{"a", "{{b}}"}, {"b", "B"}}, "{{b}} and B, then {{b}} again"},
      {"two", {{"b", "{{a}}"}, {"a", "A"}}, "A and {{a}}, then A again"},
      {"two", {{"a", "1"}, {"a", "2"}, {"b", ""}}, "1 and , then 1 again"},
      {"odd", {{"a", "A"}, {" a ", "S"}}, "A S {{unclosed"},
      {"nested", {{"b", "B"}}, "{{aB"},
      {"missing.key", {{"a", "A"}}, "missing.key"},
  };
  for (const auto& c : cases) EXPECT_EQ(texts.Text(c.key, c.values), c.text) << c.key;
}

// Pins real wording, so editing one of these texts in a catalogue means editing it here. The
// Polish text has line breaks and letters outside ASCII on both sides of the filling, which must
// come through unchanged.
TEST(Catalogue, TheProgramsOwnTexts) {
  auto pl = Texts("pl");
  ASSERT_TRUE(pl) << pl.error().Text();
  EXPECT_EQ(pl->Text("fatalError.linuxBody", {{"detail", "brak pamięci"}}),
            "Tarnbrook napotkał problem i musi zostać zamknięty. Otwórz go ponownie z menu "
            "aplikacji. Jeśli to się powtarza, uruchom komputer ponownie.\n\nSzczegóły: brak "
            "pamięci");
  auto es = Texts("es");
  ASSERT_TRUE(es);
  EXPECT_EQ(es->Text("menuBar.signedInAs", {{"account", "ana@example.com"}}),
            "Sesión iniciada como ana@example.com");
  auto en = Texts("en");
  ASSERT_TRUE(en);
  EXPECT_EQ(en->Text("menuBar.update"), "Tarnbrook {{version}} is available");
  // Plural forms are never chosen natively: the base key is not a text.
  EXPECT_EQ(en->Text("aboutPage.notesSince", {{"count", "2"}}), "aboutPage.notesSince");
}

}  // namespace
}  // namespace tb::locales
