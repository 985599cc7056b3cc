/*
 * Turns the text of a space document into a Space record and writes that record out again as JSON
 * for the main window. DecodeSpace checks the header, insists on a slug and a name, then hands the
 * root object to one helper per part; a helper that cannot read its part returns an empty result,
 * so a bad part does not sink the document. The headline is taken twice from the same member:
 * decoded for the window, and as compact JSON for the widget. The sign-in has to be decoded before
 * the widget source, which takes its expiry from it.
 */
#include "internal/spaces/olddocs/space.h"

#include <cmath>

namespace tb::spaces::olddocs {

namespace {

using json::Value;

// In seconds: 366 days come to 31,622,400. SignInOf treats anything longer as unknown, which also
// keeps the rounded value well inside an int64.
constexpr double kLongestSession = 366.0 * 24 * 3600;

// Accepts "#1a2B3c" but not the short form "#fff". The length test comes first, so s[0] is never
// read from an empty text.
bool IsColour(std::string_view s) {
  if (s.size() != 7 || s[0] != '#') return false;
  for (char c : s.substr(1)) {
    // std::isxdigit is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes, hence the cast.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// An object member read as a record whose listed members are all texts; nothing
// when the member is missing or any of them has another type.
std::optional<Value> TextRecord(Value members, std::string_view name,
                                std::initializer_list<std::string_view> texts) {
  Value v = members.Get(name);
  if (!v.IsObject()) return std::nullopt;
  for (auto t : texts) {
    if (!read::TextOk(v.Get(t))) return std::nullopt;
  }
  return v;
}

// Brings a time text into the one UTC form the record uses. A missing text and one that does not
// parse both give "", so callers need only test for empty.
std::string UtcOrEmpty(const std::optional<std::string>& text) {
  if (!text) return "";
  auto ms = ParseTimeMs(*text);
  return ms ? FormatTimeUtc(*ms) : "";
}

// Types are checked for both members before either is used: a wrong type in one leaves both
// unknown. A length that is a number but out of range costs only the length, and the expiry is
// still read.
SignIn SignInOf(Value members) {
  SignIn s;
  Value access = members.Get("access");
  if (!access.IsObject() || !read::NumberOk(access.Get("sessionSeconds")) ||
      !read::TextOk(access.Get("sessionExpiresAt"))) {
    return s;
  }
  // Zero, negative and overlong lengths leave length_seconds at 0, which stands for unknown.
  // Fractions are rounded, so 3599.6 becomes 3600.
  if (auto secs = read::Number(access.Get("sessionSeconds"));
      secs && *secs > 0 && *secs <= kLongestSession) {
    s.length_seconds = static_cast<std::int64_t>(std::round(*secs));
  }
  s.ends_at = UtcOrEmpty(read::Text(access.Get("sessionExpiresAt")));
  return s;
}

// Builds the notice from access.ends, with access.expiresAt as a spare time. A wrong type in any
// member it uses, or a notice without text, drops the whole notice.
std::optional<AccessEnds> AccessEndsOf(Value members) {
  Value access = members.Get("access");
  if (!access.IsObject() || !read::TextOk(access.Get("expiresAt"))) return std::nullopt;
  Value ends = access.Get("ends");
  if (!read::ObjectOk(ends)) return std::nullopt;
  if (!ends.IsObject()) return std::nullopt;
  for (auto t : {"at", "text", "left", "tone"}) {
    if (!read::TextOk(ends.Get(t))) return std::nullopt;
  }
  if (!read::NumberOk(ends.Get("daysLeft"))) return std::nullopt;
  AccessEnds a;
  a.text = Sentence(read::TextOr(ends, "text"));
  if (a.text.empty()) return std::nullopt;
  a.left = Sentence(read::TextOr(ends, "left"));
  // Any tone other than "warn" falls back to plain, so the record holds just these two.
  a.tone = read::WordOf(ends, "tone") == "warn" ? Tone::kWarn : Tone::kPlain;
  a.at = UtcOrEmpty(read::Text(ends.Get("at")));
  // The notice's own time wins; the general expiry stands in when that time is missing or does not
  // parse.
  if (a.at.empty()) a.at = UtcOrEmpty(read::Text(access.Get("expiresAt")));
  if (auto days = read::Number(ends.Get("daysLeft")); days && *days >= 0) {
    // Capped before the cast, because converting a double outside the int64 range is undefined:
    // 1e30 gives 99999, while 2.9 is cut to 2. Negative counts never get here and leave 0.
    a.days_left = static_cast<std::int64_t>(std::min(*days, 99999.0));
  }
  return a;
}

// One wrongly typed member rejects the entry as a whole, so FiguresOf never builds a figure from
// half of it.
bool ReadsAsFigure(Value e) {
  if (!e.IsObject()) return false;
  for (auto t : {"label", "format", "text", "short", "unit", "state", "tone"}) {
    if (!read::TextOk(e.Get(t))) return false;
  }
  return true;
}

// Collects up to four usable figures. Skipped entries do not count towards the four: with five
// entries of which the first has a blank label, the other four are kept. KeptFigures differs here,
// as it goes by position.
std::optional<std::vector<Figure>> FiguresOf(Value list) {
  std::vector<Figure> figures;
  for (std::size_t i = 0; i < list.Size() && figures.size() < 4; ++i) {
    Value e = list.At(i);
    if (!ReadsAsFigure(e)) continue;
    std::string raw_label = read::TextOr(e, "label");
    // A view into raw_label, which therefore has to stay a named variable; the label is copied
    // only when it is assigned to f.label.
    std::string_view label = TrimSpace(raw_label);
    if (label.empty() || CountRunes(label) > 40) continue;
    Figure f;
    f.label = label;
    f.format = read::WordOf(e, "format") == "date" ? "date" : "number";
    f.state = LookOf(read::WordOf(e, "state"));
    // The state decides whether a value may appear. Without one the text, short text and warn tone
    // all stay at their defaults, and the latter two also need a text that is not blank.
    if (ShowsValue(f.state)) {
      f.text = TrimSpace(read::TextOr(e, "text"));
      if (!f.text.empty()) {
        f.short_text = TrimSpace(read::TextOr(e, "short"));
        if (read::WordOf(e, "tone") == "warn") f.tone = Tone::kWarn;
      }
    }
    // A date carries no unit, so one given for it is ignored.
    if (f.format == "number") f.unit = TrimSpace(read::TextOr(e, "unit"));
    figures.push_back(std::move(f));
  }
  // A single figure is not enough for a list; the headline then has none and null is written.
  if (figures.size() < 2) return std::nullopt;
  return figures;
}

// Checks a list before it is read. A list that is nothing passes, as does an entry that is
// nothing, so code reading the list afterwards must cope with entries lacking the listed members.
bool ListOfObjectsOk(Value v, std::initializer_list<std::string_view> texts,
                     std::initializer_list<std::string_view> numbers) {
  if (v.Nothing()) return true;
  if (!v.IsArray()) return false;
  for (std::size_t i = 0; i < v.Size(); ++i) {
    Value e = v.At(i);
    if (e.Nothing()) continue;
    if (!e.IsObject()) return false;
    for (auto t : texts) {
      if (!read::TextOk(e.Get(t))) return false;
    }
    for (auto n : numbers) {
      if (!read::NumberOk(e.Get(n))) return false;
    }
  }
  return true;
}

// Keeps one slot per element, so gaps hold their position: [1, null, 3] gives three slots with the
// middle one empty. No list at all gives nothing, which stays distinct from an empty list.
std::optional<std::vector<std::optional<double>>> NumbersOf(Value v) {
  if (!v.IsArray()) return std::nullopt;
  std::vector<std::optional<double>> out;
  out.reserve(v.Size());
  for (std::size_t i = 0; i < v.Size(); ++i) out.push_back(read::Number(v.At(i)));
  return out;
}

// Checks every member's type first and drops the whole headline on a mismatch, then copies. Only
// the entries of "figures" are judged one by one, later, in FiguresOf.
std::optional<Headline> HeadlineOf(Value members) {
  Value h = members.Get("headline");
  if (!h.IsObject()) return std::nullopt;
  for (auto t : {"label", "text", "detail", "state", "siteText", "short", "display", "alarm"}) {
    if (!read::TextOk(h.Get(t))) return std::nullopt;
  }
  for (auto n : {"level", "at", "until"}) {
    if (!read::NumberOk(h.Get(n))) return std::nullopt;
  }
  Value figures = h.Get("figures");
  if (!read::WholeOk(h.Get("bolts")) || !ListOfObjectsOk(h.Get("limits"), {}, {"at"}) ||
      !ListOfObjectsOk(h.Get("bars"), {"label"}, {"at"}) || !read::NumbersOk(h.Get("points")) ||
      !read::NumbersOk(h.Get("dashed")) || !(figures.Nothing() || figures.IsArray())) {
    return std::nullopt;
  }
  Headline out;
  out.label = read::TextOr(h, "label");
  if (out.label.empty()) return std::nullopt;
  out.state = LookOf(read::WordOf(h, "state"));
  out.glass = GlassOf(read::Number(h.Get("level")), read::Whole(h.Get("bolts")), out.state);
  // When the state shows no value, the text, detail, position, points and bar positions are left
  // empty, while the label, limits and dashed line are still copied.
  bool shows = ShowsValue(out.state);
  if (shows) {
    out.text = read::TextOr(h, "text");
    out.detail = read::TextOr(h, "detail");
    if (!out.text.empty()) {
      out.short_text = TrimSpace(read::TextOr(h, "short"));
      out.site_text = SiteText(read::Text(h.Get("siteText")), out.text);
    }
  }
  Cover& c = out.cover;
  c.display = read::TextOr(h, "display");
  // Without a number the default of 1 stays.
  if (auto until = read::Number(h.Get("until"))) c.until = ClampUnit(*until);
  // The document gives the alarm as a text and the record keeps a flag: any text that is not empty
  // sets it.
  c.alarm = !read::TextOr(h, "alarm").empty();
  // An empty list counts as no limits and is later written as null. An entry without a number
  // becomes 0 instead of being skipped, so the count of limits stays the same.
  if (Value limits = h.Get("limits"); limits.Size() > 0) {
    c.limits.emplace();
    for (std::size_t i = 0; i < limits.Size(); ++i) {
      c.limits->push_back(read::Number(limits.At(i).Get("at")).value_or(0));
    }
  }
  c.dashed = NumbersOf(h.Get("dashed"));
  Value bars = h.Get("bars");
  if (shows) {
    c.at = read::Number(h.Get("at"));
    c.points = NumbersOf(h.Get("points"));
  }
  // With a value to show, even an empty list is kept and written as []; without one, an empty list
  // is dropped and written as null. Bars of a headline that shows no value keep their labels but
  // lose their positions.
  if (bars.IsArray() && (shows || bars.Size() > 0)) {
    c.bars.emplace();
    for (std::size_t i = 0; i < bars.Size(); ++i) {
      Value b = bars.At(i);
      CoverBar bar{read::TextOr(b, "label"), std::nullopt};
      if (shows) bar.at = read::Number(b.Get("at"));
      c.bars->push_back(std::move(bar));
    }
  }
  out.figures = FiguresOf(figures);
  return out;
}

// Skips unreadable entries and keeps the others in document order. Ids are not compared, so
// entries sharing an id all stay.
std::vector<DashboardEntry> DashboardsOf(Value members) {
  std::vector<DashboardEntry> out;
  Value list = members.Get("dashboards");
  if (!list.IsArray()) return out;
  for (std::size_t i = 0; i < list.Size(); ++i) {
    Value e = list.At(i);
    if (!e.IsObject() || !read::TextOk(e.Get("id")) || !read::TextOk(e.Get("title")) ||
        !read::TextOk(e.Get("webPath")) || !read::BoolOk(e.Get("default"))) {
      continue;
    }
    DashboardEntry d;
    d.id = read::TextOr(e, "id");
    d.title = read::TextOr(e, "title");
    if (!ValidDashboardID(d.id) || d.title.empty()) continue;
    d.is_default = read::Bool(e.Get("default")).value_or(false);
    // A path that is not valid leaves web_path empty but does not cost the dashboard its entry.
    if (std::string path = read::TextOr(e, "webPath"); ValidPath(path)) d.web_path = path;
    out.push_back(std::move(d));
  }
  return out;
}

// Members copied to the widget headline, in the order they are written. A member not listed never
// reaches it; "siteText", which HeadlineOf reads, is one such.
constexpr std::string_view kWidgetHeadlineMembers[] = {
    "label", "format", "text",   "detail", "short",  "state", "level",  "bolts",  "display",
    "alarm", "at",     "limits", "bars",   "points", "until", "dashed", "figures"};

// Copies the listed members as they stand, whatever their types, and asks only for a label that is
// a non-empty text. The widget can therefore have a headline where HeadlineOf, with its stricter
// checks, returns none.
std::string WidgetHeadlineOf(Value members) {
  Value h = members.Get("headline");
  if (!h.IsObject()) return "";
  auto label = read::Text(h.Get("label"));
  if (!label || label->empty()) return "";
  json::Writer w;
  w.BeginObject();
  for (auto name : kWidgetHeadlineMembers) {
    Value v = h.Get(name);
    if (!v.Present()) continue;
    // The key is written only once KeptFigures has succeeded, since a key without a value would
    // break the JSON. A "figures" member that is nothing takes the plain copy below.
    if (name == "figures" && !v.Nothing()) {
      auto kept = KeptFigures(v);
      if (!kept) continue;
      w.Key(name);
      w.Verbatim(*kept);
      continue;
    }
    w.Member(name, v);
  }
  w.EndObject();
  return w.Take();
}

// Colour and logo path share one type check, so a wrong type in either loses both; a text that
// merely fails its own test loses only itself.
WidgetSource WidgetSourceOf(Value members, const SignIn& sign_in) {
  WidgetSource s;
  if (auto supplier = TextRecord(members, "supplier", {"color", "logoPath"})) {
    if (std::string colour = read::TextOr(*supplier, "color"); IsColour(colour)) {
      s.supplier_color = colour;
    }
    if (std::string path = read::TextOr(*supplier, "logoPath"); ValidPath(path)) {
      s.logo_path = path;
    }
  }
  if (!sign_in.ends_at.empty()) s.session_expires_at_ms = ParseTimeMs(sign_in.ends_at);
  s.headline = WidgetHeadlineOf(members);
  return s;
}

}  // namespace

// Works in two passes: the first rejects the list if any entry, even one past the fourth, is
// neither an object nor nothing; the second writes the first four positions. An entry that is
// nothing still uses up one of the four.
std::optional<std::string> KeptFigures(Value figures) {
  if (!figures.IsArray()) return std::nullopt;
  for (std::size_t i = 0; i < figures.Size(); ++i) {
    Value e = figures.At(i);
    if (!e.Nothing() && !e.IsObject()) return std::nullopt;
  }
  static constexpr std::string_view kMembers[] = {"label", "format", "text", "short",
                                                  "unit",  "state",  "tone"};
  json::Writer w;
  w.BeginArray();
  for (std::size_t i = 0; i < figures.Size() && i < 4; ++i) {
    Value e = figures.At(i);
    w.BeginObject();
    for (auto name : kMembers) {
      Value v = e.Get(name);
      if (!v.Present()) continue;
      w.Member(name, v);
    }
    w.EndObject();
  }
  w.EndArray();
  return w.Take();
}

Result<Space> DecodeSpace(std::string_view body) {
  auto tree = CheckHeader(body, "tarnbrook.space");
  if (!tree) return Fail(tree.error());
  Value m = tree->Root();
  Space s;
  s.slug = read::TextOr(m, "slug");
  s.name = read::TextOr(m, "name");
  // The last point of failure: from here on, missing or unreadable parts fall back to defaults.
  if (s.slug.empty() || s.name.empty()) return Fail(kNotDocument);
  if (std::string path = read::TextOr(m, "webPath"); ValidPath(path)) {
    s.web_path = std::move(path);
  } else {
    // A slug of "north" without a usable path gives "/north".
    s.web_path = "/" + s.slug;
  }
  s.refresh_seconds = RefreshInterval(m);
  if (auto supplier = TextRecord(m, "supplier", {"name"})) {
    s.organisation = TrimSpace(read::TextOr(*supplier, "name"));
  }
  if (auto freshness = TextRecord(m, "freshness", {"state"})) {
    s.freshness = LookOf(read::WordOf(*freshness, "state"));
  }
  s.sign_in = SignInOf(m);
  s.access_ends = AccessEndsOf(m);
  s.units = AppliedUnits(m);
  // Absent, the card stays empty and is left out of the JSON. Present, it is "row" or "medium" as
  // given, and "large" for anything else, including a value that is not a text.
  if (Value card = m.Get("card"); card.Present()) {
    std::string word = read::Text(card).value_or("");
    s.card = word == "row" || word == "medium" ? word : "large";
  }
  if (Value w = m.Get("widget");
      w.IsObject() && read::BoolOk(w.Get("allowed")) && read::BoolOk(w.Get("lockedDevice"))) {
    s.widget.allowed = read::Bool(w.Get("allowed")).value_or(false);
    // The lock counts only for an allowed widget, so locked_device is never true while allowed is
    // false.
    s.widget.locked_device = s.widget.allowed && read::Bool(w.Get("lockedDevice")).value_or(false);
  }
  s.for_widget = WidgetSourceOf(m, s.sign_in);
  s.headline = HeadlineOf(m);
  s.dashboards = DashboardsOf(m);
  return s;
}

namespace {

// Null stands for a missing list, so the receiver can tell it from an empty one.
void WriteNumbers(json::Writer& w, const std::optional<std::vector<std::optional<double>>>& v) {
  if (!v) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& x : *v) w.Optional(x);
  w.EndArray();
}

// Only the short and site texts are left out when empty. Other members are present in every
// headline, with null for the missing limits, bars, points, dashed line or figures.
void Write(json::Writer& w, const Headline& h) {
  w.BeginObject();
  w.Member("label", h.label);
  w.Member("text", h.text);
  w.Member("detail", h.detail);
  w.Member("state", Word(h.state));
  w.Key("glass");
  Write(w, h.glass);
  if (!h.short_text.empty()) {
    w.Member("short", h.short_text);
  }
  if (!h.site_text.empty()) {
    w.Member("siteText", h.site_text);
  }
  const Cover& c = h.cover;
  w.Key("cover");
  w.BeginObject();
  w.Member("display", c.display);
  w.Member("at", c.at);
  w.Key("limits");
  if (c.limits) {
    w.BeginArray();
    for (double x : *c.limits) w.Number(x);
    w.EndArray();
  } else {
    w.Null();
  }
  w.Key("bars");
  if (c.bars) {
    w.BeginArray();
    for (const auto& b : *c.bars) {
      w.BeginObject();
      w.Member("label", b.label);
      w.Member("at", b.at);
      w.EndObject();
    }
    w.EndArray();
  } else {
    w.Null();
  }
  w.Key("points");
  WriteNumbers(w, c.points);
  w.Member("until", c.until);
  w.Key("dashed");
  WriteNumbers(w, c.dashed);
  w.Member("alarm", c.alarm);
  w.EndObject();
  w.Key("figures");
  if (h.figures) {
    w.BeginArray();
    for (const auto& f : *h.figures) {
      w.BeginObject();
      w.Member("label", f.label);
      w.Member("format", f.format);
      w.Member("text", f.text);
      if (!f.short_text.empty()) {
        w.Member("short", f.short_text);
      }
      w.Member("unit", f.unit);
      w.Member("state", Word(f.state));
      w.Member("tone", Word(f.tone));
      w.EndObject();
    }
    w.EndArray();
  } else {
    w.Null();
  }
  w.EndObject();
}

}  // namespace

// Each key must be followed by exactly one value, hence the null branches for a missing notice or
// headline. Units and card are written only when set.
void Write(json::Writer& w, const Space& s) {
  w.BeginObject();
  w.Member("slug", s.slug);
  w.Member("name", s.name);
  w.Member("organisation", s.organisation);
  w.Member("refreshSeconds", s.refresh_seconds);
  w.Member("freshness", Word(s.freshness));
  w.Key("signIn");
  w.BeginObject();
  w.Member("lengthSeconds", s.sign_in.length_seconds);
  w.Member("endsAt", s.sign_in.ends_at);
  w.EndObject();
  w.Key("accessEnds");
  if (s.access_ends) {
    const AccessEnds& a = *s.access_ends;
    w.BeginObject();
    w.Member("at", a.at);
    w.Member("text", a.text);
    w.Member("left", a.left);
    w.Member("daysLeft", a.days_left);
    w.Member("tone", Word(a.tone));
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("headline");
  s.headline ? Write(w, *s.headline) : w.Null();
  w.Key("dashboards");
  w.BeginArray();
  for (const auto& d : s.dashboards) {
    w.BeginObject();
    w.Member("id", d.id);
    w.Member("title", d.title);
    w.Member("default", d.is_default);
    w.Member("webPath", d.web_path);
    w.EndObject();
  }
  w.EndArray();
  if (!s.units.empty()) {
    w.Member("units", s.units);
  }
  if (!s.card.empty()) {
    w.Member("card", s.card);
  }
  w.Member("webPath", s.web_path);
  w.Key("widget");
  w.BeginObject();
  w.Member("allowed", s.widget.allowed);
  w.Member("lockedDevice", s.widget.locked_device);
  w.EndObject();
  w.EndObject();
}

std::string ToJson(const Space& space) { return json::WriteText(space); }

}  // namespace tb::spaces::olddocs
