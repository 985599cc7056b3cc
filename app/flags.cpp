/*
 * Turns the command line into Flags, or into a text and an exit code to end with. ParseFlags looks
 * each name up in one table, which Usage also prints, so a new string option needs only a field
 * and a table row. Errors go through Failed, which appends the usage.
 */
#include "app/flags.h"

#include <array>
#include <optional>
#include <string_view>

namespace tb::app {

namespace {

struct Option {
  std::string_view name;
  std::string Flags::*field;
  std::string_view help;
};

const std::array<Option, 4> kOptions{{
    {"daemon-addr", &Flags::daemon_addr,
     "address of the Tarnbrook service (default: the installed service)"},
    {"link", &Flags::link,
     "a tarnbrook:// link to open, as if it had been clicked (for a development copy, which "
     "does not take links)"},
    {"log-level", &Flags::log_level, "log level: trace, debug, info, warn or error"},
    {"spaces-insecure-host", &Flags::spaces_insecure_host,
     "for development: a host:port on this computer whose spaces are read over plain http "
     "(the development portal); without it every space is https"},
}};

// Starts from a fresh Parsed, so options read before the error are dropped.
Parsed Failed(std::string reason) {
  Parsed p;
  p.end = true;
  p.code = 2;
  p.text = reason + "\n" + Usage();
  return p;
}

}  // namespace

std::string Usage() {
  std::string out = "Usage of tarnbrook:\n";
  for (const auto& o : kOptions) {
    // Written by hand, so it must match the initial value of Flags::log_level.
    std::string def = o.name == "log-level" ? " (default \"info\")" : "";
    out += "  -" + std::string(o.name) + " string\n    \t" + std::string(o.help) + def + "\n";
  }
  return out;
}

Parsed ParseFlags(const std::vector<std::string>& args) {
  Parsed p;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view a = args[i];
    // An empty argument or a lone "-" also ends the options and is kept in `args`.
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) {
      ++i;
      break;
    }
    std::string_view name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Failed("bad flag syntax: " + std::string(a));
    }
    std::optional<std::string> value;
    // Splits at the first "=": "--link=a=b" gives "a=b", and "--link=" gives an empty value
    // without taking the next argument.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") {
      p.end = true;
      p.code = 0;
      p.text = Usage();
      return p;
    }
    const Option* found = nullptr;
    for (const auto& o : kOptions) {
      if (o.name == name) found = &o;
    }
    if (found == nullptr) return Failed("flag provided but not defined: -" + std::string(name));
    if (!value) {
      if (i + 1 >= args.size()) {
        return Failed("flag needs an argument: -" + std::string(name));
      }
      // Taken even if it begins with a dash. A repeated option overwrites the earlier value.
      value = args[++i];
    }
    p.flags.*(found->field) = *value;
  }
  p.flags.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return p;
}

}  // namespace tb::app
