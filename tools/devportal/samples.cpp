// The demo's sample spaces: three sites of three suppliers with believable
// readings that move with the clock, their dashboards, trends and logos, and
// the e-mail sign-in (the code is always 123456) and demo sessions. Readings
// are written as a portal writes them: the number in the text, its unit
// beside it. Every space needs a session for everything but its logo, so a
// space never shows as live and then asks for a sign-in.
#include <cairo.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "tools/devportal/devportal.h"

namespace tb::devportal {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::system_clock;
// Sample cuts this off a path; what follows is the slug and then the page within the space.
constexpr std::string_view kPrefix = "/api/native/v1/spaces/";

// One row of the table below. The slug is the key in addresses, and logo is the file name without
// ".png".
struct SampleSpace {
  std::string slug, name, supplier, color, logo, quantity, unit;
  double capacity;  // of the headline quantity, for the detail text
  // The level in percent swings around base by up to swing, one full wave in period_hours. For 62,
  // 22 and 30 that is 40 to 84 over thirty hours, before the ripple LevelAt adds.
  double base, swing, period_hours;
};

// The table is built once and not changed afterwards, so the pointers Find returns into it stay
// valid.
const std::vector<SampleSpace>& Spaces() {
  static const std::vector<SampleSpace> kSpaces = {
      {"north-tank-farm", "North tank farm", "Harlow Fuels", "#1f6feb", "harlow", "Tank 3 level",
       "%", 58000, 62, 22, 30},
      {"riverside-pumps", "Riverside pumping station", "Riverside Water", "#0e8a6a", "riverside",
       "Wet well level", "%", 12000, 48, 30, 6},
      {"boiler-house", "Calder boiler house", "Calder Heat", "#c2410c", "calder", "Hot well level",
       "%", 9000, 70, 12, 12},
  };
  return kSpaces;
}

// Exact match on the slug, upper and lower case told apart; null when no space has it.
const SampleSpace* Find(std::string_view slug) {
  for (const auto& s : Spaces()) {
    if (s.slug == slug) return &s;
  }
  return nullptr;
}

// Milliseconds since the epoch, as a double because the JSON carries them as plain numbers.
// Present-day values, around 1.8e12, are far below 2^53, so whole milliseconds stay exact.
double Millis(Clock::time_point t) {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// The time in UTC, hence the fixed Z. Flooring to whole seconds first keeps a fraction out of the
// %S field.
std::string Stamp(Clock::time_point t) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(t));
}

// The level at a moment: a slow fill and draw with a little noise.
double LevelAt(const SampleSpace& s, Clock::time_point t) {
  // The level depends on nothing but the space and the moment. That is why the headline, the tank
  // panel and the trend agree with each other without any stored readings.
  const double hours = Millis(t) / 3'600'000.0;
  // One full sine per period: with a period of 6 hours, a quarter wave (1.5 hours) gives sin(pi /
  // 2) = 1, which puts the riverside well at 48 + 30 = 78.
  const double wave = std::sin(hours / s.period_hours * 2 * M_PI);
  // A second wave of about 52 minutes (2 * pi / 7.3 hours) and at most 0.8 points.
  const double ripple = std::sin(hours * 7.3) * 0.8;
  // The spaces above stay between 17.2 and 84.8, so the clamp matters once a row is added whose
  // base and swing reach past the ends of the scale.
  return std::clamp(s.base + s.swing * wave + ripple, 0.0, 100.0);
}

// The value is the number to draw with and the text is what a person reads. The text must leave
// out the unit, which stands on the panel around it; the age is in seconds.
Json Reading(double value, std::string text, int age = 4) {
  return {{"value", value}, {"text", std::move(text)}, {"state", "live"}, {"ageSeconds", age}};
}

// A whole number (not below zero) with its thousands grouped, as "12,409".
std::string Grouped(double value) {
  // Rounds to a whole number before the digits are grouped. A minus sign would count as a digit in
  // the loop, hence the lower bound of zero.
  const std::string digits = fmt::format("{:.0f}", value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three. For "12409" that is
    // at i = 2, with 5 - 2 = 3 left, which gives "12,409"; i > 0 keeps a comma off the front of
    // "980000".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A day as a portal words it, as "Mon 2 Mar".
std::string DayText(std::chrono::sys_days day) {
  const std::chrono::year_month_day date(day);
  // The day of the month goes through unsigned so that it prints as "2", where a %d would give
  // "02".
  return fmt::format("{:%a} {} {:%b}", day, static_cast<unsigned>(date.day()), day);
}

// The header list stays empty here; pages that are not JSON name their Content-Type themselves.
Reply JSON(int status, const Json& doc) { return Reply{status, {}, doc.dump()}; }

// The message is for a person to read; the reason is a fixed word a program can branch on, and the
// tests compare it.
Reply Refuse(int status, std::string message, std::string reason) {
  return JSON(status, {{"message", std::move(message)}, {"reason", std::move(reason)}});
}

// Looks at the form of the header alone: "Bearer " is 7 characters and at least 20 must follow. No
// issued token is remembered, so sessions do not depend on this process having handed them out. A
// token from Token() has 36 characters.
bool Authorised(const Recorded& r) {
  const auto auth = r.Header("Authorization");
  return auth && auth->starts_with("Bearer ") && auth->size() >= 7 + 20;
}

// One clock reading and one level serve the whole document, so the headline, its detail and the
// last point of the small trend describe the same moment.
Json SpaceDocument(const SampleSpace& s) {
  const auto now = Clock::now();
  const double level = LevelAt(s, now);
  Json points = Json::array();
  // Twenty-four hourly points, oldest first, the last one at now. Multiplying and dividing by ten
  // keeps one decimal: 61.37 becomes 61.4.
  for (int i = 23; i >= 0; --i) {
    points.push_back(std::round(LevelAt(s, now - std::chrono::hours(i)) * 10) / 10);
  }
  // The detail follows from the level: 62 percent of 58,000 L reads "35,960 L of 58,000 L". Bolts
  // cuts the level into steps of 12.5, so 62 gives 4 and a full 100 gives 8. The headline names no
  // unit, so its text carries the percent sign, while the figures keep number and unit apart. The
  // 45 days stand in three places and have to change together.
  return {
      {"schema", "tarnbrook.space"},
      {"version", 1},
      {"slug", s.slug},
      {"name", s.name},
      {"webPath", "/" + s.slug},
      {"refreshSeconds", 15},
      {"supplier",
       {{"name", s.supplier}, {"color", s.color}, {"logoPath", "/logos/" + s.logo + ".png"}}},
      {"freshness", {{"state", "live"}}},
      {"access",
       {{"sessionSeconds", 8 * 3600},
        {"ends",
         {{"at", Stamp(now + std::chrono::days(45))},
          {"text", "Shared with you until the end of the season."},
          {"left", "45 days left"},
          {"tone", "plain"},
          {"daysLeft", 45}}}}},
      {"units", "metric"},
      {"card", "medium"},
      {"widget", {{"allowed", true}, {"lockedDevice", false}}},
      {"headline",
       {{"label", s.quantity},
        {"text", fmt::format("{:.0f} %", level)},
        {"detail",
         fmt::format("{} L of {} L", Grouped(s.capacity * level / 100), Grouped(s.capacity))},
        {"state", "live"},
        {"display", "glass"},
        {"level", std::round(level * 10) / 10},
        {"bolts", static_cast<int>(level / 12.5)},
        {"limits", Json::array({{{"at", 0.15}}, {{"at", 0.9}}})},
        {"points", points},
        {"figures",
         Json::array(
             {{{"label", "Inflow"}, {"text", "1,240"}, {"unit", "L/h"}, {"state", "live"}},
              {{"label", "Outflow"}, {"text", "980"}, {"unit", "L/h"}, {"state", "live"}},
              {{"label", "Temperature"}, {"text", "11.4"}, {"unit", "°C"}, {"state", "live"}}})}}},
      {"dashboards",
       Json::array({{{"id", "overview"},
                     {"title", "Overview"},
                     {"webPath", "/" + s.slug + "/overview"},
                     {"default", true}},
                    {{"id", "equipment"}, {"title", "Equipment"}, {"default", false}}})},
  };
}

// An id other than "overview" gets the equipment panels and title; Sample lets just those two
// through.
Json DashboardDocument(const SampleSpace& s, std::string_view id) {
  const double level = LevelAt(s, Clock::now());
  Json panels = Json::array();
  if (id == "overview") {
    // The trend panels hold no points, just a trendPath and a range with which the reader asks for
    // them; TrendDocument answers. The id "level trend" contains a space, so it arrives there
    // percent-encoded. Each reading's text is the bare number, as the panel names the unit.
    panels = Json::array({
        {{"id", "level"},
         {"type", "tank"},
         {"title", s.quantity},
         {"unit", "%"},
         {"fill", level},
         {"reading", Reading(level, fmt::format("{:.0f}", level))},
         {"placement", {{"w", 4}}}},
        {{"id", "inflow"},
         {"type", "value"},
         {"title", "Inflow"},
         {"unit", "L/h"},
         {"reading", Reading(1240, "1,240")},
         {"placement", {{"w", 4}}}},
        {{"id", "pump-a"},
         {"type", "status"},
         {"title", "Pump A"},
         {"text", "Running"},
         {"tone", "ok"},
         {"caption", "Since 06:10"},
         {"reading", Reading(1, "Running")},
         {"placement", {{"w", 4}}}},
        {{"id", "level trend"},
         {"type", "trend"},
         {"title", "Level, last 72 hours"},
         {"unit", "%"},
         {"trendPath", "/trend"},
         {"range", "72h"},
         {"now", Reading(level, fmt::format("{:.0f}", level))},
         {"placement", {{"w", 12}}}},
        {{"id", "deliveries"},
         {"type", "trend"},
         {"title", "Deliveries, last 30 days"},
         {"unit", "L"},
         {"trendPath", "/trend"},
         {"range", "30d"},
         {"form", "bars"},
         {"bars", "sum"},
         {"placement", {{"w", 12}}}},
    });
  } else {
    // Nothing here moves with the clock, and there is no trend panel.
    panels = Json::array({
        {{"id", "notes"},
         {"type", "text"},
         {"body", "Pumps are serviced on the first Monday of each month."},
         {"placement", {{"w", 12}}}},
        {{"id", "pump-b"},
         {"type", "status"},
         {"title", "Pump B"},
         {"text", "Standby"},
         {"tone", "mute"},
         {"reading", Reading(0, "Standby")},
         {"placement", {{"w", 6}}}},
        {{"id", "clock"}, {"type", "clock"}, {"placement", {{"w", 6}}}},
    });
  }
  return {{"schema", "tarnbrook.native.dashboard"},
          {"version", 1},
          {"id", std::string(id)},
          {"title", id == "overview" ? "Overview" : "Equipment"},
          {"refreshSeconds", 15},
          {"timezone", "Europe/London"},
          {"site", {{"state", "live"}}},
          {"units", "metric"},
          {"panels", panels}};
}

// Two shapes share one schema name: "deliveries" gives thirty daily bars whatever range was asked
// for, and any other panel gives the level as a line over the range.
Json TrendDocument(const SampleSpace& s, std::string_view panel, std::string range) {
  // The steps keep the answers at a modest size: 72 hours at 15 minutes are 289 points, both ends
  // counted, and 30 days at 240 minutes are 181.
  static const std::map<std::string, std::pair<int, int>> kSpans = {
      // range: hours, minutes between points
      {"1h", {1, 1}}, {"24h", {24, 5}}, {"72h", {72, 15}}, {"7d", {168, 60}}, {"30d", {720, 240}},
  };
  // An empty or unknown range becomes a day, which also means the at() below finds its key.
  if (!kSpans.contains(range)) range = "24h";
  const auto now = Clock::now();
  if (panel == "deliveries") {
    Json days = Json::array();
    double total = 0, best = 0;
    std::string best_date, best_text;
    // A fresh generator with a fixed seed gives the same thirty amounts on each request. They
    // belong to the place in the row and not to the date, so at midnight UTC they move on by one
    // day.
    std::mt19937 rng(7);
    for (int i = 29; i >= 0; --i) {
      const auto day = std::chrono::floor<std::chrono::days>(now) - std::chrono::days(i);
      // The first draw leaves about one day in three without a delivery; otherwise a second draw
      // gives 4,000 to 12,999 litres.
      const double litres = (rng() % 3 == 0) ? 0.0 : 4000.0 + static_cast<double>(rng() % 9000);
      const std::string date = fmt::format("{:%Y-%m-%d}", day);
      total += litres;
      // Strictly greater, so of two equal days the earlier one is named as the highest.
      if (litres > best) {
        best = litres;
        best_date = date;
        best_text = DayText(day);
      }
      // A bar runs from one UTC midnight to the next. The last one, i = 0, is today, which is
      // still under way and therefore not whole.
      days.push_back({{"date", date},
                      {"dateText", DayText(day)},
                      {"fromMs", Millis(day)},
                      {"toMs", Millis(day + std::chrono::days(1))},
                      {"value", litres},
                      {"text", Grouped(litres)},
                      {"whole", i != 0}});
    }
    // The average divides by all thirty days, those without a delivery and the unfinished one
    // included.
    return {
        {"schema", "tarnbrook.native.trend"},
        {"version", 1},
        {"unit", "L"},
        {"range", "30d"},
        {"form", "bars"},
        {"bars", "sum"},
        {"days", days},
        {"average", {{"value", total / 30}, {"text", Grouped(total / 30)}}},
        {"highest",
         {{"value", best}, {"text", Grouped(best)}, {"date", best_date}, {"dateText", best_text}}}};
  }
  const auto [hours, step] = kSpans.at(range);
  const auto from = now - std::chrono::hours(hours);
  Json points = Json::array();
  // Each span is a whole number of steps, so the last point falls exactly on now, and the test has
  // to be <= to keep it.
  for (auto t = from; t <= now; t += std::chrono::minutes(step)) {
    // A point is a pair of milliseconds and level, not an object with names.
    points.push_back({Millis(t), std::round(LevelAt(s, t) * 10) / 10});
  }
  return {{"schema", "tarnbrook.native.trend"},
          {"version", 1},
          {"unit", "%"},
          {"range", range},
          {"series",
           Json::array({{{"points", points}, {"fromMs", Millis(from)}, {"toMs", Millis(now)}}})}};
}

// Cairo hands over the PNG in pieces, in order; the closure is the string that Logo collects them
// in.
cairo_status_t AppendPNG(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A round badge in the supplier's colour with its initial.
std::string Logo(const SampleSpace& s) {
  // Zeros first, so a colour that does not parse comes out black; "#1f6feb" gives 31, 111 and 235.
  unsigned r = 0, g = 0, b = 0;
  std::sscanf(s.color.c_str(), "#%02x%02x%02x", &r, &g, &b);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 128, 128);
  cairo_t* cr = cairo_create(surface);
  // A radius of 60 in a square of 128 leaves 4 pixels at the edges. A new ARGB32 surface starts
  // fully transparent, so the corners stay clear.
  cairo_arc(cr, 64, 64, 60, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 64);
  // This takes one byte, so a supplier's name has to begin with an ASCII letter.
  const std::string initial = s.supplier.substr(0, 1);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, initial.c_str(), &ext);
  // Centres the ink of the letter and not its advance width. With a width of 40 and a bearing of 4
  // the pen starts at 64 - 20 - 4 = 40, so the ink spans 44 to 84.
  cairo_move_to(cr, 64 - ext.width / 2 - ext.x_bearing, 64 - ext.height / 2 - ext.y_bearing);
  cairo_show_text(cr, initial.c_str());
  // The drawing context can go now, but the surface has to last until the PNG is written from it.
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(surface, AppendPNG, &png);
  cairo_surface_destroy(surface);
  return png;
}

// "dev-" and 32 hex digits. The generator is shared by every caller, and the lock keeps two of
// them from stepping it at once.
std::string Token() {
  static std::mt19937_64 rng{std::random_device{}()};
  static std::mutex mu;
  std::lock_guard lock(mu);
  return fmt::format("dev-{:016x}{:016x}", rng(), rng());
}

// The eight hours match the sessionSeconds that SpaceDocument states; change both together.
Json SessionDocument() {
  return {{"version", 1},
          {"token", Token()},
          {"expiresAt", Stamp(Clock::now() + std::chrono::hours(8))}};
}

}  // namespace

// The slug has to stay the last part of the address: the tests cut it out after the final slash.
std::vector<std::string> SampleAddresses() {
  std::vector<std::string> out;
  for (const auto& s : Spaces()) out.push_back(fmt::format("https://{}/{}", kHosts[0], s.slug));
  return out;
}

// An empty result means that no sample page answers this request, which is different from a
// refusal, a full reply with its own status. The order of the steps matters: releases and logos
// lie outside the API prefix, and signing in has to come before the check for a session.
std::optional<Reply> Sample(const Recorded& r) {
  if (auto notes = ReleaseSample(r)) return notes;
  if (r.method == "GET" && r.path.starts_with("/logos/")) {
    for (const auto& s : Spaces()) {
      if (r.path == "/logos/" + s.logo + ".png") {
        return Reply{200, {{"Content-Type", "image/png"}}, Logo(s)};
      }
    }
    return std::nullopt;
  }
  if (!r.path.starts_with(kPrefix)) return std::nullopt;
  std::vector<std::string> parts;
  std::string_view rest = std::string_view(r.path).substr(kPrefix.size());
  // Splits the rest at its slashes: "boiler-house/dashboards/overview" gives three parts. A slash
  // at the very end adds no part, but a doubled one gives an empty part that matches no page.
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    parts.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  if (parts.empty()) return std::nullopt;
  const SampleSpace* s = Find(parts[0]);
  // An unknown space is refused before the session is looked at, so it gives 404 with or without
  // one.
  if (s == nullptr) return Refuse(404, "There is no such space here.", "unknown_space");

  // The POST pages are how a caller gets a session, so they stand ahead of the check that the GET
  // pages share.
  if (r.method == "POST") {
    if (parts.size() == 2 && parts[1] == "sign-in") {
      return JSON(200, {{"version", 1},
                        {"message", "We sent a six-digit code to your e-mail address."},
                        {"pending", "pending-" + Token()},
                        {"nextCodeAt", Stamp(Clock::now() + std::chrono::seconds(30))}});
    }
    if (parts.size() == 3 && parts[1] == "sign-in" && parts[2] == "code") {
      // With exceptions off, a body that is not JSON becomes a discarded value, which is no
      // object, and so ends in the wrong_code refusal.
      const Json body = Json::parse(r.body, nullptr, false);
      if (body.is_object() && body.value("code", "") == "123456")
        return JSON(200, SessionDocument());
      return Refuse(400, "That code is not right. Check the latest e-mail and try again.",
                    "wrong_code");
    }
    // The bearer value is a demo key here, held to the same form as a session token, and is
    // exchanged for a new session.
    if (parts.size() == 2 && parts[1] == "demo-session") {
      if (!Authorised(r)) return Refuse(401, "This demo key is not known.", "sign_in");
      return JSON(200, SessionDocument());
    }
    return std::nullopt;
  }
  if (r.method != "GET") return std::nullopt;
  if (!Authorised(r)) return Refuse(401, "Sign in to see this space.", "sign_in");
  if (parts.size() == 1) return JSON(200, SpaceDocument(*s));
  // Naming both ids here is what keeps DashboardDocument from answering an unknown one with the
  // equipment page.
  if (parts.size() == 3 && parts[1] == "dashboards" &&
      (parts[2] == "overview" || parts[2] == "equipment")) {
    return JSON(200, DashboardDocument(*s, parts[2]));
  }
  // The parts are slug, "dashboards", dashboard, "panels", panel, "trend". The dashboard's id is
  // not compared, as the trend does not depend on it.
  if (parts.size() == 6 && parts[1] == "dashboards" && parts[3] == "panels" &&
      parts[5] == "trend") {
    std::string range;
    // Everything after "range=" is taken, so a further parameter behind it makes the range
    // unknown, and TrendDocument falls back to 24 hours.
    if (r.query.starts_with("range=")) range = r.query.substr(6);
    std::string panel = parts[4];
    // The path is still percent-encoded at this point. TrendDocument singles out "deliveries"
    // alone, so any other panel id gets the level as well.
    if (panel == "level%20trend") panel = "level trend";
    return JSON(200, TrendDocument(*s, panel, range));
  }
  return Refuse(404, "There is no such page in this space.", "unknown");
}

}  // namespace tb::devportal
