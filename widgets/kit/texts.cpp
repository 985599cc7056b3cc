/*
 * Produces the sentences a widget shows or speaks, in one of three languages. A text object loads
 * its translation table once; tr() looks phrases up there by their English wording, and status()
 * and spoken() build on it from a widget state. Times of reading are formatted through ICU in the
 * object's own time zone and language. HostInitials stands apart and needs neither table nor
 * state.
 */
#include "widgets/kit/texts.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "widgets/kit/folder.h"
#include "widgets/kit/state.h"
#include "widgets/kit/text.h"

namespace tbw {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// Never returns null: an unreadable file or one that is not a JSON object gives an empty table,
// and tr() then falls back to its English keys.
std::shared_ptr<const Table> LoadTable(const Bundle& bundle, WidgetLanguage language) {
  auto table = std::make_shared<Table>();
  auto bytes =
      ReadBounded(bundle.Path("Texts/" + std::string(word(language)) + ".json"), kMaxRecordBytes);
  if (!bytes) return table;
  // The last argument turns exceptions off; broken JSON comes back as a discarded value, which
  // fails the object test below.
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  if (!j.is_object()) return table;
  for (const auto& [key, value] : j.items()) {
    if (value.is_string()) table->emplace(key, value.get<std::string>());
  }
  return table;
}

// The calendar takes ownership of the zone. An unknown zone id is no failure, since ICU then
// supplies a zone that behaves as GMT.
std::unique_ptr<icu::Calendar> CalendarIn(const std::string& zone) {
  UErrorCode status = U_ZERO_ERROR;
  auto cal = std::make_unique<icu::GregorianCalendar>(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), status);
  if (U_FAILURE(status)) return nullptr;
  return cal;
}

// Milliseconds for ICU, from a time that may come from a file.
UDate Millis(Time t) {
  // NaN has to be caught first, because clamp compares and would let it through.
  if (std::isnan(t)) return 0;
  return std::clamp(t, -kTimeLimit, kTimeLimit) * 1000.0;
}

std::string Format(const char* pattern, UDate at, const icu::Calendar& cal,
                   WidgetLanguage language) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString(pattern), icu::Locale(locale(language).data()),
                               status);
  if (U_FAILURE(status)) return "";
  // The calendar carries the time zone; without it the format would use the process default.
  format.setCalendar(cal);
  icu::UnicodeString out;
  format.format(at, out);
  std::string s;
  out.toUTF8String(s);
  return s;
}

}  // namespace

WidgetLanguage LanguageOf(const std::optional<std::string>& code) {
  std::string lower = text::Lower(code.value_or(""));
  std::string first;
  std::size_t start = 0;
  // Takes the first part between hyphens that is not empty: "es-MX" gives "es", and so does "-es".
  // An empty code leaves first empty and ends as English.
  while (start <= lower.size()) {
    std::size_t end = lower.find('-', start);
    if (end == std::string::npos) end = lower.size();
    if (end > start) {
      first = lower.substr(start, end - start);
      break;
    }
    start = end + 1;
  }
  if (first == "es") return WidgetLanguage::kEs;
  if (first == "pl") return WidgetLanguage::kPl;
  return WidgetLanguage::kEn;
}

namespace {
struct LanguageNames {
  std::string_view word;
  std::string_view locale;
};
// In the order of WidgetLanguage.
constexpr LanguageNames kLanguages[] = {{"en", "en_GB"}, {"es", "es_ES"}, {"pl", "pl_PL"}};
}  // namespace

std::string_view word(WidgetLanguage language) {
  // The enum value is the index, so a new language needs its row at the matching position.
  return kLanguages[static_cast<int>(language)].word;
}

std::string_view locale(WidgetLanguage language) {
  return kLanguages[static_cast<int>(language)].locale;
}

SpaceWidgetText::SpaceWidgetText(WidgetLanguage language, std::string time_zone,
                                 const Bundle& bundle)
    : language_(language), time_zone_(std::move(time_zone)), table_(LoadTable(bundle, language)) {}

// Fills each "%@" from left to right. A placeholder without an argument disappears, and surplus
// arguments are ignored. Inserted text is not scanned again, so a supplier name that contains "%@"
// stays as it is.
std::string SpaceWidgetText::tr(std::string_view key,
                                const std::vector<std::string>& arguments) const {
  auto it = table_->find(key);
  std::string_view found = it == table_->end() ? key : std::string_view(it->second);
  // Without arguments the phrase is returned untouched, placeholders included.
  if (arguments.empty()) return std::string(found);
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i] == '%' && i + 1 < found.size() && found[i + 1] == '@') {
      if (next < arguments.size()) out += arguments[next++];
      ++i;
    } else {
      out += found[i];
    }
  }
  return out;
}

std::string SpaceWidgetText::held(SpaceWidgetHold hold,
                                  const std::optional<std::string>& supplier) const {
  switch (hold) {
    case SpaceWidgetHold::kSignedOut:
      return tr("Sign in to open");
    case SpaceWidgetHold::kTerms:
      return tr("Terms changed \u00B7 accept to open");
    case SpaceWidgetHold::kSessionEnded:
      return OpenApp();
    case SpaceWidgetHold::kTurnedOff:
      break;
  }
  // A supplier name that is missing or only whitespace leads to the sentence without a name.
  std::string name = text::Trim(supplier.value_or(""));
  if (!name.empty()) return tr("%@ no longer shares this space as a widget.", {name});
  return tr("This space is no longer shared as a widget.");
}

std::string SpaceWidgetText::status(const SpaceWidgetState& state,
                                    const std::optional<SpaceWidgetIdentity>& id, Time now) const {
  switch (state.kind()) {
    case SpaceWidgetState::Kind::kHeld:
      // Safe to dereference because Held() is the only factory that makes this kind, and it sets
      // the hold.
      return held(*state.hold(), id ? id->supplier_name : std::nullopt);
    case SpaceWidgetState::Kind::kMissing:
      return OpenApp();
    case SpaceWidgetState::Kind::kShown:
      break;
  }
  // Only Shown() makes the remaining kind, and it sets both look and reading, so neither is empty
  // from here on.
  switch (*state.look()) {
    case SpaceWidgetState::Look::kLive:
      return tr("Live");
    case SpaceWidgetState::Look::kOld:
      return tr("as of %@", {AsOf(state.reading()->read_at, now)});
    case SpaceWidgetState::Look::kNotConnected:
      break;
  }
  return tr("as of %@ \u00B7 Not connected", {AsOf(state.reading()->read_at, now)});
}

std::string SpaceWidgetText::AsOf(Time date, Time now) const {
  auto cal = CalendarIn(time_zone_);
  if (!cal) return "";
  UErrorCode status = U_ZERO_ERROR;
  // Moves the shared calendar to the given time. Era, year and day of year together identify one
  // local day, so equal day numbers in different years do not match.
  auto day = [&](UDate at) {
    cal->setTime(at, status);
    return std::tuple(cal->get(UCAL_ERA, status), cal->get(UCAL_EXTENDED_YEAR, status),
                      cal->get(UCAL_DAY_OF_YEAR, status));
  };
  const UDate at = Millis(date);
  // Days are compared, not hours: a reading from 23:50 seen at 00:05 is only 15 minutes old but is
  // shown with its date. The calendar's final position does not matter, as Format is given the
  // time itself.
  const bool same_day = day(at) == day(Millis(now));
  if (U_FAILURE(status)) return "";
  return Format(same_day ? "HH:mm" : "EEE d MMM HH:mm", at, *cal, language_);
}

// Speaks the name, then either the figures or the headline, then the status, for example "North,
// Level, 42 %, Live". Held and missing states have no figures or value, so only name and status
// remain.
std::string SpaceWidgetText::spoken(const SpaceWidgetState& state,
                                    const std::optional<SpaceWidgetIdentity>& id, Time now,
                                    bool figures) const {
  std::vector<std::string> parts{id ? id->name : "Tarnbrook"};
  auto shown = state.figures();
  if (figures && !shown.empty()) {
    for (const Figure& f : shown) {
      parts.push_back(f.label);
      // A figure without a value is spoken as a dash, which keeps its label from running into the
      // next one.
      std::string value = f.value().value_or("\u2014");
      if (auto unit = f.ShownUnit()) value += " " + *unit;
      parts.push_back(value);
      if (f.warn()) parts.push_back(PastALimit());
    }
  } else if (auto value = state.value(false)) {
    // Reached also when figures were asked for but there are none, so a larger widget still speaks
    // its headline.
    if (auto label = state.label()) parts.push_back(*label);
    parts.push_back(*value);
  }
  parts.push_back(status(state, id, now));
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

std::string SpaceWidgetText::OpenApp() const { return tr("Open Tarnbrook to see this space"); }
std::string SpaceWidgetText::connect() const { return tr("Connect"); }
std::string SpaceWidgetText::MySpaces() const { return tr("My spaces"); }
std::string SpaceWidgetText::NothingKept() const {
  return tr(
      "No space is kept for widgets yet. Open a space whose organisation allows widgets in "
      "Tarnbrook.");
}
std::string SpaceWidgetText::PastALimit() const { return tr("Past a limit"); }

// Splits the title at each cluster that does not start with a letter or number: "North Sea Grid"
// gives "NS", "O'Brien" gives "OB" and "north" gives "NO".
std::string HostInitials(std::string_view title) {
  std::vector<std::string> words;
  std::string current;
  for (const std::string& g : text::Graphemes(title)) {
    if (text::IsLetterOrNumber(g)) {
      current += g;
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      // A moved-from string has an unspecified content, so it is cleared before the next word
      // starts.
      current.clear();
    }
  }
  // The last word has no separator after it and is added here.
  if (!current.empty()) words.push_back(std::move(current));
  if (words.empty()) return "";
  // Upper runs after the cut and can lengthen the text, as "ß" becomes "SS", so the result may
  // exceed two letters.
  if (words.size() == 1) return text::Upper(text::Prefix(words[0], 2));
  return text::Upper(text::Prefix(words[0], 1) + text::Prefix(words[1], 1));
}

}  // namespace tbw
