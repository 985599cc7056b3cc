/*
 * Runs one command of tarnbrook-widgets and turns its outcome into an exit code. Main picks the
 * command and Parse splits the remaining words into options and bare words; for render and
 * timeline, Choose then checks them and fills a Chosen. The commands that need data read the
 * shared store once into a WidgetData, after their arguments have passed, and work from that one
 * reading. Results go to out and problems to err, so JSON on out can be piped on.
 */
#include "widgets/program/cli.h"

#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>

#include "widgets/program/host.h"
#include "widgets/program/render.h"

namespace tbw {
namespace {

constexpr const char* kUsage = R"(usage: tarnbrook-widgets COMMAND [OPTIONS]

commands:
  render     draw one widget to a PNG file
               --kind space|my-spaces  --family small|medium|large|extra-large
               --space ID  --at SECONDS  --look full-color|accented|vibrant
               --scheme light|dark  --scale N  --out FILE  [--dump-layout FILE|-]
  timeline   a widget's timeline as JSON   --kind K [--space ID] [--at SECONDS]
  entities   the spaces a widget can show as JSON [ID ...]
  inspect    the widgets folder as the widgets read it, as JSON
  run        show the configured widgets on the desktop
  reload     ask every running host to draw its widgets again
)";

// Option names are kept without their dashes. An option given twice keeps its last value.
struct Args {
  std::map<std::string, std::string> options;
  std::vector<std::string> words;
};

// "--name value" pairs and bare words; nothing for a name without its value.
std::optional<Args> Parse(const std::vector<std::string>& argv, std::size_t from) {
  Args a;
  for (std::size_t i = from; i < argv.size(); ++i) {
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    if (argv[i].rfind("--", 0) == 0) {
      if (i + 1 >= argv.size()) return std::nullopt;
      // The next word is taken as the value whatever it looks like. That lets "--at -5" and
      // "--dump-layout -" work, but it also means that "--out --scale" names a file called
      // "--scale".
      a.options[argv[i].substr(2)] = argv[i + 1];
      ++i;
    } else {
      a.words.push_back(argv[i]);
    }
  }
  return a;
}

// Returns the usage exit code, so that a caller can report a problem and leave in one statement.
int Usage(std::ostream& err, const std::string& problem) {
  err << "tarnbrook-widgets: " << problem << "\n" << kUsage;
  return 2;
}

// Seconds since the Unix epoch with their fraction, the same unit that --at takes.
Time Now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::optional<double> Number(const std::string& s) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The whole text has to be a number: "12x" stops at the x and is refused. An empty text would
  // otherwise pass as 0, and strtod also accepts "inf" and "nan" and gives infinity for "1e999",
  // which the last test rejects.
  if (s.empty() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The request and moment named by the options; a problem text otherwise.
struct Chosen {
  WidgetRequest request;
  Time at = 0;
  // Pixels for each point: at 2, a widget of 364 by 382 points becomes an image of 728 by 764.
  double scale = 2;
};

// Each command passes the names it understands, so an option that is valid for render is still an
// error for timeline. The first problem found ends the check and is returned as text for Usage.
std::variant<Chosen, std::string> Choose(const Args& a, const std::vector<std::string>& allowed) {
  for (const auto& [name, value] : a.options) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      return "unknown option --" + name;
    }
  }
  Chosen c;
  // The current time is only the default; --at replaces it, which makes a drawing or a timeline
  // repeatable.
  c.at = Now();
  auto get = [&](const char* name) -> std::optional<std::string> {
    auto it = a.options.find(name);
    if (it == a.options.end()) return std::nullopt;
    return it->second;
  };
  if (auto v = get("kind")) {
    auto kind = KindOfWord(*v);
    if (!kind) return "unknown kind " + *v;
    c.request.kind = *kind;
  }
  if (auto v = get("family")) c.request.size = SizeOfFamily(*v);
  if (auto v = get("space")) c.request.space = *v;
  if (auto v = get("at")) {
    auto t = Number(*v);
    // Number has already refused infinity and NaN, so comparing the magnitude is enough to bound
    // the time on both sides.
    if (!t || std::abs(*t) > kTimeLimit) return "malformed --at " + *v;
    c.at = *t;
  }
  if (auto v = get("look")) {
    auto look = LookOfWord(*v);
    if (!look) return "unknown look " + *v;
    c.request.look = *look;
  }
  if (auto v = get("scheme")) {
    if (*v != "light" && *v != "dark") return "unknown scheme " + *v;
    c.request.dark = *v == "dark";
  }
  if (auto v = get("scale")) {
    auto s = Number(*v);
    // Beyond 8 pixels a point a large widget would take hundreds of megabytes.
    if (!s || *s < 0.25 || *s > 8) return "malformed --scale " + *v;
    c.scale = *s;
  }
  return c;
}

bool WriteText(const std::string& path, const std::string& text, std::ostream& out) {
  // A dash stands for the command's own output stream instead of a file.
  if (path == "-") {
    out << text << "\n";
    return true;
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text << "\n";
  // A file that could not be opened leaves the stream failed, the writes do not clear that, and
  // the caller sees false.
  return static_cast<bool>(f);
}

int Render(const Args& a, std::ostream& out, std::ostream& err) {
  auto chosen =
      Choose(a, {"kind", "family", "space", "at", "look", "scheme", "scale", "out", "dump-layout"});
  if (auto* problem = std::get_if<std::string>(&chosen)) return Usage(err, *problem);
  const Chosen& c = std::get<Chosen>(chosen);
  auto out_path = a.options.find("out");
  auto dump = a.options.find("dump-layout");
  // Either output is enough and both may be given; the widget is then drawn once and serves the
  // two.
  if (out_path == a.options.end() && dump == a.options.end()) {
    return Usage(err, "render needs --out or --dump-layout");
  }
  const WidgetData data = WidgetData::Read(SpaceWidgetStore::shared());
  Rendered r = RenderWidget(c.request, data, c.at, c.scale);
  // The image is written first, so when it fails the command stops and no layout is written.
  if (out_path != a.options.end() &&
      cairo_surface_write_to_png(r.surface.get(), out_path->second.c_str()) !=
          CAIRO_STATUS_SUCCESS) {
    err << "tarnbrook-widgets: could not write " << out_path->second << "\n";
    return 1;
  }
  if (dump != a.options.end() && !WriteText(dump->second, Dump(r.root).dump(2), out)) {
    err << "tarnbrook-widgets: could not write " << dump->second << "\n";
    return 1;
  }
  return 0;
}

int TimelineCommand(const Args& a, std::ostream& out, std::ostream& err) {
  auto chosen = Choose(a, {"kind", "space", "at"});
  if (auto* problem = std::get_if<std::string>(&chosen)) return Usage(err, *problem);
  const Chosen& c = std::get<Chosen>(chosen);
  const WidgetData data = WidgetData::Read(SpaceWidgetStore::shared());
  nlohmann::json j;
  // The output carries the full kind identifier, even where the command line used a short word
  // such as "my-spaces".
  j["kind"] = c.request.kind == WidgetKind::kSpace ? SpaceKind() : MySpacesKind();
  j["entries"] = nlohmann::json::array();
  // The two kinds differ in shape: an entry of a single space has one "face", an entry of
  // my-spaces has a "faces" array. A reader has to look at "kind" first.
  if (c.request.kind == WidgetKind::kSpace) {
    const auto t = SpaceTimeline(c.request.space, data, c.at);
    for (const auto& e : t.entries)
      j["entries"].push_back({{"date", e.date}, {"face", FaceJson(e.face)}});
    j["reloadAfter"] = t.reload_after;
  } else {
    const auto t = MySpacesTimeline(data, c.at);
    for (const auto& e : t.entries) {
      nlohmann::json faces = nlohmann::json::array();
      for (const auto& f : e.faces) faces.push_back(FaceJson(f));
      j["entries"].push_back({{"date", e.date}, {"faces", faces}});
    }
    j["reloadAfter"] = t.reload_after;
  }
  out << j.dump(2) << "\n";
  return 0;
}

int EntitiesCommand(const Args& a, std::ostream& out, std::ostream& err) {
  if (!a.options.empty()) return Usage(err, "entities takes no options");
  const WidgetData data = WidgetData::Read(SpaceWidgetStore::shared());
  nlohmann::json j;
  // With IDs the result is a plain array of the entities found; without any it is an object with
  // "suggested" groups and a "default".
  if (!a.words.empty()) {
    j = nlohmann::json::array();
    for (const auto& e : Entities(a.words, data)) j.push_back(e.json());
  } else {
    j["suggested"] = nlohmann::json::array();
    for (const auto& s : SuggestedEntities(data)) {
      nlohmann::json items = nlohmann::json::array();
      for (const auto& e : s.items) items.push_back(e.json());
      j["suggested"].push_back({{"title", s.title}, {"items", items}});
    }
    auto d = DefaultEntity(data);
    // An explicit null keeps the "default" key present when there is no space to offer.
    j["default"] = d ? d->json() : nlohmann::json(nullptr);
  }
  out << j.dump(2) << "\n";
  return 0;
}

}  // namespace

int Main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  // The first element is the program's own name, so a command needs at least two.
  if (argv.size() < 2) return Usage(err, "no command");
  const std::string& command = argv[1];
  // Help is answered before the options are parsed, so it works whatever follows it, and it goes
  // to out with code 0 because it was asked for.
  if (command == "-h" || command == "--help" || command == "help") {
    out << kUsage;
    return 0;
  }
  auto args = Parse(argv, 2);
  if (!args) return Usage(err, "an option lacks its value");
  if (command == "render") return Render(*args, out, err);
  if (command == "timeline") return TimelineCommand(*args, out, err);
  if (command == "entities") return EntitiesCommand(*args, out, err);
  if (command == "inspect") {
    if (!args->options.empty() || !args->words.empty()) return Usage(err, "inspect takes nothing");
    out << InspectJson(WidgetData::Read(SpaceWidgetStore::shared())).dump(2) << "\n";
    return 0;
  }
  if (command == "reload") return SendReload(err);
  if (command == "run") {
    if (!args->options.empty() || !args->words.empty()) return Usage(err, "run takes nothing");
    return RunHost(err);
  }
  return Usage(err, "unknown command " + command);
}

}  // namespace tbw
