/*
 * Pins the widgets' texts to exact strings in English, Spanish and Polish, from the choice of a
 * language to the status line and the spoken label of a whole face. The later tests also cover how
 * text::Bounded cuts a text and how SpaceWidgetFace combines an identity, a state and a
 * SpaceWidgetText. Cases are mostly tables walked by one loop, around the two fixed moments kNow
 * and kEarlier, so no result depends on the real clock. The Text helper leaves the bundle at its
 * default, so the translated strings must be found through Bundle::Located() when the tests run.
 */
#include "widgets/kit/texts.h"

#include <gtest/gtest.h>

#include "widgets/kit/state.h"
#include "widgets/kit/text.h"

namespace tbw {
namespace {

// The two moments lie 26 hours 55 minutes apart with a midnight between them, in UTC as in Warsaw,
// so a reading at kEarlier seen from kNow needs its weekday and date.
constexpr Time kNow = 1797422400;      // 2026-12-16T12:00:00Z, a Wednesday
constexpr Time kEarlier = 1797325500;  // 2026-12-15T09:05:00Z

// A fixed default zone keeps the expected clock times independent of the machine's own zone.
SpaceWidgetText Text(WidgetLanguage language, const char* zone = "UTC") {
  return SpaceWidgetText(language, zone);
}

TEST(WidgetLanguageOf, OnlyTheFirstDashedPieceCounts) {
  // Empty pieces are skipped, so "-pl-" still gives Polish, while "--" has no piece at all and
  // falls back to English. An underscore does not separate: "es_ES" is one unknown piece.
  struct Case {
    std::optional<std::string> code;
    WidgetLanguage want;
  } cases[] = {{"es-ES", WidgetLanguage::kEs}, {"PL", WidgetLanguage::kPl},
               {"-pl-", WidgetLanguage::kPl},  {"pt-BR", WidgetLanguage::kEn},
               {"es_ES", WidgetLanguage::kEn}, {std::nullopt, WidgetLanguage::kEn},
               {"", WidgetLanguage::kEn},      {"--", WidgetLanguage::kEn}};
  // The substitute text tells a failing absent code apart from a failing empty one.
  for (const auto& c : cases) EXPECT_EQ(LanguageOf(c.code), c.want) << c.code.value_or("(none)");
  EXPECT_EQ(locale(WidgetLanguage::kPl), "pl_PL");
  EXPECT_EQ(word(WidgetLanguage::kEs), "es");
}

TEST(WidgetTexts, EveryKeyIsTranslatedInEachLanguage) {
  // The English text is itself the lookup key, so a translation that is absent shows up as the key
  // coming back unchanged. A key whose Spanish or Polish wording equals the English one could
  // therefore not be listed here.
  const std::vector<std::string> keys = {
      "Live",
      "as of %@",
      "as of %@ \u00B7 Not connected",
      "Open Tarnbrook to see this space",
      "Sign in to open",
      "Terms changed \u00B7 accept to open",
      "%@ no longer shares this space as a widget.",
      "This space is no longer shared as a widget.",
      "Connect",
      "My spaces",
      "No space is kept for widgets yet. Open a space whose organisation allows widgets in "
      "Tarnbrook.",
      "Past a limit",
      "Space",
      "_Cancel"};
  auto en = Text(WidgetLanguage::kEn);
  for (auto language : {WidgetLanguage::kEs, WidgetLanguage::kPl}) {
    auto t = Text(language);
    for (const auto& key : keys) {
      EXPECT_NE(t.tr(key), key) << word(language) << ": " << key;
      EXPECT_EQ(en.tr(key), key);
      if (key.find("%@") != std::string::npos) {
        // A translation has to keep its placeholder, or the time or the supplier's name would drop
        // out of the sentence unnoticed.
        EXPECT_NE(t.tr(key, {"<ARG>"}).find("<ARG>"), std::string::npos) << key;
      }
    }
  }
  EXPECT_EQ(Text(WidgetLanguage::kEs).connect(), "Conectar");
  EXPECT_EQ(Text(WidgetLanguage::kPl).MySpaces(), "Moje przestrzenie");
  // Arguments fill the placeholders from left to right: "a" and "b" are used and the surplus "c"
  // is dropped. In the next check the placeholder has no argument and stays as it is.
  EXPECT_EQ(en.tr("Unknown %@ key %@", {"a", "b", "c"}), "Unknown a key b");
  EXPECT_EQ(en.tr("Unknown %@"), "Unknown %@");
}

TEST(WidgetTexts, AMissingBundleShowsTheEnglishKeys) {
  // Without a table the lookup falls back to the key even for Polish, and the arguments are still
  // filled in.
  SpaceWidgetText t(WidgetLanguage::kPl, "UTC", Bundle{"/nonexistent"});
  EXPECT_EQ(t.PastALimit(), "Past a limit");
  EXPECT_EQ(t.tr("as of %@", {"09:05"}), "as of 09:05");
}

TEST(WidgetTexts, HeldTexts) {
  auto t = Text(WidgetLanguage::kEn);
  // These holds ignore the supplier, whether it is given or not; kTurnedOff is the one here whose
  // sentence changes with it.
  EXPECT_EQ(t.held(SpaceWidgetHold::kSignedOut, "X"), "Sign in to open");
  EXPECT_EQ(t.held(SpaceWidgetHold::kTerms, std::nullopt), "Terms changed \u00B7 accept to open");
  EXPECT_EQ(t.held(SpaceWidgetHold::kSessionEnded, "X"), "Open Tarnbrook to see this space");
  // A supplier of blanks counts as none, which avoids a sentence that starts with an empty name. A
  // real name loses the blanks and tabs around it.
  EXPECT_EQ(t.held(SpaceWidgetHold::kTurnedOff, "  "),
            "This space is no longer shared as a widget.");
  EXPECT_EQ(t.held(SpaceWidgetHold::kTurnedOff, std::nullopt),
            "This space is no longer shared as a widget.");
  EXPECT_EQ(t.held(SpaceWidgetHold::kTurnedOff, " \tNorth Wind  "),
            "North Wind no longer shares this space as a widget.");
  EXPECT_EQ(Text(WidgetLanguage::kEs).held(SpaceWidgetHold::kTurnedOff, "Norte"),
            "Norte ya no comparte este espacio como widget.");
}

TEST(WidgetTexts, AsOfShowsTheTimeAloneOnTheSameDay) {
  // Whether two moments share a day is judged in the text's own zone, not in UTC. The language
  // chooses the weekday and month words, so the same moment reads "Tue 15 Dec", "mar 15 dic" or
  // "wt. 15 gru".
  struct Case {
    WidgetLanguage language;
    const char* zone;
    Time date;
    const char* want;
  } cases[] = {
      {WidgetLanguage::kEn, "UTC", kNow - 3600, "11:00"},
      {WidgetLanguage::kEn, "UTC", kEarlier, "Tue 15 Dec 09:05"},
      {WidgetLanguage::kEn, "Europe/Warsaw", kEarlier, "Tue 15 Dec 10:05"},
      {WidgetLanguage::kEs, "UTC", kEarlier, "mar 15 dic 09:05"},
      {WidgetLanguage::kPl, "UTC", kEarlier, "wt. 15 gru 09:05"},
      // 23:30 UTC the day before is already the same day in Tokyo.
      {WidgetLanguage::kEn, "UTC", 1797377400, "Tue 15 Dec 23:30"},
      {WidgetLanguage::kEn, "Asia/Tokyo", 1797377400, "08:30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.language, c.zone).AsOf(c.date, kNow), c.want) << c.zone << " " << c.date;
  }
  // Extreme times from a file format without failing.
  EXPECT_FALSE(Text(WidgetLanguage::kEn).AsOf(kTimeLimit, kNow).empty());
  // This value fits no integer type, and converting it directly to one would be undefined
  // behaviour, so the formatting has to bring it into range first.
  EXPECT_FALSE(Text(WidgetLanguage::kEn).AsOf(-1e300, kNow).empty());
}

TEST(WidgetTexts, StatusAndSpokenLabel) {
  auto en = Text(WidgetLanguage::kEn);
  auto north = SpaceWidgetIdentity::Of({"p1", "h", "north"}, "North");
  // The blanks around the name show that the status text trims it: the turned-off sentence below
  // starts with "Wind".
  north.supplier_name = " Wind ";
  SpaceWidgetReading r{
      .headline = Headline{.label = "Level", .text = "42 %", .state = SpaceLook::kLive},
      .read_at = kEarlier};
  using Look = SpaceWidgetState::Look;
  auto live = SpaceWidgetState::Shown(r, Look::kLive);
  EXPECT_EQ(en.status(live, north, kNow), "Live");
  EXPECT_EQ(en.status(SpaceWidgetState::Shown(r, Look::kOld), north, kNow),
            "as of Tue 15 Dec 09:05");
  // Seen one minute after the reading the day is the same, so the time stands alone in front of
  // the connection note.
  EXPECT_EQ(Text(WidgetLanguage::kPl)
                .status(SpaceWidgetState::Shown(r, Look::kNotConnected), north, kEarlier + 60),
            "stan z 09:05 \u00B7 Brak połączenia");
  EXPECT_EQ(en.status(SpaceWidgetState::Missing(), std::nullopt, kNow),
            "Open Tarnbrook to see this space");
  EXPECT_EQ(en.status(SpaceWidgetState::Held(SpaceWidgetHold::kTurnedOff), north, kNow),
            "Wind no longer shares this space as a widget.");

  // The order is name, label, value and status. Figures are asked for, but this headline has none,
  // so its own label and text are spoken.
  EXPECT_EQ(en.spoken(live, north, kNow, true), "North, Level, 42 %, Live");
  // Without an identity the program's name takes the place of the space's name.
  EXPECT_EQ(en.spoken(SpaceWidgetState::Missing(), std::nullopt, kNow, true),
            "Tarnbrook, Open Tarnbrook to see this space");

  // Each figure tries one rule of the spoken label. Flow is live and warns, so "Past a limit"
  // follows its unit. Since has the format "date", so its unit "d" is left out. Temp is missing,
  // so a dash replaces "20" and its warning is not spoken.
  r.headline->figures = std::vector<Figure>{
      {.label = "Flow", .text = "12", .unit = "l/s", .state = SpaceLook::kLive, .tone = "warn"},
      {.label = "Since", .format = "date", .text = "1 Dec", .unit = "d", .state = SpaceLook::kLive},
      {.label = "Temp", .text = "20", .state = SpaceLook::kMissing, .tone = "warn"}};
  auto figures = SpaceWidgetState::Shown(r, Look::kLive);
  EXPECT_EQ(en.spoken(figures, north, kNow, true),
            "North, Flow, 12 l/s, Past a limit, Since, 1 Dec, Temp, \u2014, Live");
  EXPECT_EQ(en.spoken(figures, north, kNow, false), "North, Level, 42 %, Live");
}

TEST(WidgetTexts, HostInitials) {
  // Two words give the first letter of each, a single word its first two letters. Punctuation only
  // separates words, so "portal.example:8443" gives P and E; a digit counts as an initial, and a
  // combining accent stays with its letter.
  struct Case {
    const char* title;
    const char* want;
  } cases[] = {{"North Wind Power", "NW"},
               {"harbour", "HA"},
               {"q", "Q"},
               {"", ""},
               {"-- · !", ""},
               {"portal.example:8443", "PE"},
               {"ölwerk", "ÖL"},
               {"  3 rivers", "3R"},
               {"e\u0301cole", "E\u0301C"}};
  for (const auto& c : cases) EXPECT_EQ(HostInitials(c.title), c.want) << c.title;
}

TEST(WidgetText, BoundedStopsBetweenWholeCharacters) {
  // Three emoji held together by two zero-width joiners, which readers see as one character.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 5 code points
  struct Case {
    const char* what;
    std::string text;
    std::size_t n;
    std::string want;
  } cases[] = {
      {"shorter", "Tank", 9, "Tank"},
      {"exactly as long", "Tank", 4, "Tank"},
      {"letters", "Tank north", 4, "Tank"},
      {"two, three and four byte sequences count once", "\u00e9\u6c34\U0001F30A!", 3,
       "\u00e9\u6c34\U0001F30A"},
      {"a mark after the cut holds its letter back", "ab\u0301c", 2, "a"},
      {"a mark before the cut stays with its letter", "ab\u0301c", 3, "ab\u0301"},
      {"a joined emoji is kept whole or left out", "x" + family + "y", 4, "x"},
      {"a joined emoji that fits", "x" + family + "y", 6, "x" + family},
      {"flags pair from the start", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 3,
       "\U0001F1EB\U0001F1F7"},
      {"a first character longer than the bound is cut by code points",
       "a\u0301\u0301\u0301\u0301b", 3, "a\u0301\u0301"},
      {"nothing", "Tank", 0, ""},
  };
  // The bound counts code points, but the cut falls back to the last whole character. With a bound
  // of 2, "ab" plus an accent would lose only the accent, so the b goes too and "a" remains. Just
  // when the very first character exceeds the bound is it split.
  for (const auto& c : cases) EXPECT_EQ(text::Bounded(c.text, c.n), c.want) << c.what;
  // A long text keeps exactly the bound.
  const std::string huge(1 << 20, 'x');
  // The text is plain ASCII, so its size in bytes equals its count of characters.
  EXPECT_EQ(text::Bounded(huge, 4096).size(), 4096u);
}

TEST(WidgetFace, MembersFollowTheIdentity) {
  auto north = SpaceWidgetIdentity::Of({"p1", "h", "north"}, "North");
  SpaceWidgetReading r{
      .headline =
          Headline{
              .label = "Level",
              .text = "42 %",
              .state = SpaceLook::kLive,
              .figures = std::vector<Figure>{{.label = "A", .text = "1", .state = SpaceLook::kLive},
                                             {.label = "B", .state = SpaceLook::kLive}}},
      .read_at = kNow - 5};
  // The identity belongs to profile "p1" and the state is worked out for "p2", so a reading only
  // five seconds old still shows as not connected. Its time is 11:59:55 and reads 11:59, since the
  // minutes are cut and not rounded.
  SpaceWidgetFace face{north, SpaceWidgetState::of(north, r, kNow, "p2"), std::nullopt, kNow,
                       Text(WidgetLanguage::kEn)};
  EXPECT_EQ(face.name(), "North");
  EXPECT_EQ(face.status(), "as of 11:59 \u00B7 Not connected");
  EXPECT_EQ(face.spoken(), "North, Level, 42 %, as of 11:59 \u00B7 Not connected");
  EXPECT_EQ(face.spoken(WidgetSize::kSmall), face.spoken());
  // The large size speaks the figures in place of the headline's value. B is live but has no text,
  // so it is spoken as a dash.
  EXPECT_EQ(face.spoken(WidgetSize::kLarge),
            "North, A, 1, B, \u2014, as of 11:59 \u00B7 Not connected");
  EXPECT_EQ(face.url(), "tarnbrook://widget-space?profile=p1&url=https://h/north");
  EXPECT_EQ(face.ConnectUrl(), "tarnbrook://widget-space?profile=p1&url=https://h/north&connect=1");

  // With no identity there is no profile or address to name, so both links shrink to the bare one,
  // without the connect flag.
  SpaceWidgetFace none{std::nullopt, SpaceWidgetState::Missing(), std::nullopt, kNow,
                       Text(WidgetLanguage::kEn)};
  EXPECT_EQ(none.name(), "Tarnbrook");
  EXPECT_EQ(none.url(), "tarnbrook://widget-space");
  EXPECT_EQ(none.ConnectUrl(), "tarnbrook://widget-space");
}

}  // namespace
}  // namespace tbw
