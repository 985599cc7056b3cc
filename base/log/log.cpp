/*
 * Carries a message from Write to the installed sink or, without one, to standard error. The level
 * sits in an atomic of its own, while the sink, the clock and the fatal hook share one State under
 * a mutex. Write copies what it needs under that mutex and then formats, delivers and runs the
 * hook with the mutex free, so a sink or a hook may itself log. The defaults work without any
 * setup, so no setter has to be called first.
 */
#include "base/log/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/quote/quote.h"

namespace tb::log {
namespace {

// Kept out of State so that a call below the level costs one atomic read and no lock.
std::atomic<Level> g_level{Level::kInfo};

// `mu` guards all the other members. An empty `sink` stands for standard error, and `terminal`
// counts only beside a sink.
struct State {
  std::mutex mu;
  Sink sink;
  bool terminal = false;
  WallClock clock = [] { return std::chrono::system_clock::now(); };
  std::function<void()> fatal = [] { std::exit(1); };
};

State& S() {
  static State* s = new State();  // outlives every static that logs on exit
  return *s;
}

// Zero point of the seconds shown in the terminal form.
const auto kStart = std::chrono::system_clock::now();

// A value is quoted unless it holds only characters that read back unambiguously.
bool NeedsQuoting(std::string_view v) {
  // An empty value is written as a pair of quotes, so that the field does not look cut off.
  if (v.empty()) return true;
  for (char c : v) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!plain) return true;
  }
  return false;
}

std::string Rfc3339(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // The variant with a caller's buffer is needed because Write formats outside the lock, so
  // several threads may be here at once.
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off before dividing, so both parts come out positive: -12600 gives 12600 /
  // 3600 = 3 and 1800 / 60 = 30, written "-03:30".
  if (off < 0) off = -off;
  return fmt::format("{}{}{:02}:{:02}", buf, sign, off / 3600, (off % 3600) / 60);
}

}  // namespace

// Only the letter case is forgiven; a space around the word makes it fail. Each word LevelName
// gives for a level is accepted here.
Result<Level> ParseLevel(std::string_view text) {
  std::string lower;
  for (char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (lower == "trace") return Level::kTrace;
  if (lower == "debug") return Level::kDebug;
  if (lower == "info") return Level::kInfo;
  if (lower == "warn" || lower == "warning") return Level::kWarn;
  if (lower == "error") return Level::kError;
  if (lower == "fatal") return Level::kFatal;
  if (lower == "panic") return Level::kPanic;
  return Fail(fmt::format("not a valid log level: {}", Quote(text)));
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kTrace:
      return "trace";
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warning";
    case Level::kError:
      return "error";
    case Level::kFatal:
      return "fatal";
    case Level::kPanic:
      return "panic";
  }
  return "unknown";
}

void SetLevel(Level level) { g_level.store(level); }
Level GetLevel() { return g_level.load(); }
// Relies on the enumerators standing in rising order of severity.
bool Enabled(Level level) { return level >= g_level.load(); }

// Both values change under one lock, so Write never pairs a new sink with the old form.
void SetSink(Sink sink, bool terminal) {
  std::lock_guard lock(S().mu);
  S().sink = std::move(sink);
  S().terminal = terminal;
}

void ResetSink() { SetSink(nullptr, false); }

// Write calls the clock while holding the mutex, so a clock must not log or call a setter here: it
// would wait for itself. It must not be empty either, unlike the sink and the hook.
void SetClock(WallClock clock) {
  std::lock_guard lock(S().mu);
  S().clock = std::move(clock);
}

// With an empty hook, or one that returns, Fatal returns to its caller.
void SetFatalHook(std::function<void()> hook) {
  std::lock_guard lock(S().mu);
  S().fatal = std::move(hook);
}

std::string FormatLine(Level level, std::chrono::system_clock::time_point when,
                       std::string_view message, bool terminal) {
  if (!terminal) {
    std::string time = Rfc3339(when);
    // The time holds colons and is therefore quoted in each line.
    auto field = [](std::string_view v) { return NeedsQuoting(v) ? Quote(v) : std::string(v); };
    return fmt::format("time={} level={} msg={}\n", field(time), LevelName(level), field(message));
  }
  int colour = 36;
  switch (level) {
    case Level::kTrace:
    case Level::kDebug:
      colour = 37;
      break;
    case Level::kWarn:
      colour = 33;
      break;
    case Level::kError:
    case Level::kFatal:
    case Level::kPanic:
      colour = 31;
      break;
    case Level::kInfo:
      break;
  }
  std::string upper;
  // Four letters keep the columns aligned: "warning" gives WARN and "debug" DEBU. The subtraction
  // works because the names are all lower case.
  for (char c : LevelName(level).substr(0, 4)) upper.push_back(static_cast<char>(c - 'a' + 'A'));
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when - kStart).count();
  // A fixed or set-back clock can lie before kStart; such a line shows 0000.
  if (seconds < 0) seconds = 0;
  return fmt::format("\x1b[{}m{}\x1b[0m[{:04}] {}\n", colour, upper, seconds, message);
}

// Sinks are called without the lock, so calls from different threads can overlap and a sink must
// guard its own data.
void Write(Level level, std::string_view message) {
  Sink sink;
  bool terminal;
  std::chrono::system_clock::time_point now;
  std::function<void()> fatal;
  {
    std::lock_guard lock(S().mu);
    sink = S().sink;
    // Asked anew for each line, so the form follows standard error if it is redirected while the
    // program runs.
    terminal = sink ? S().terminal : isatty(STDERR_FILENO) == 1;
    now = S().clock();
    fatal = S().fatal;
  }
  // A fatal line under a higher level is silenced, but the program still ends.
  if (Enabled(level)) {
    std::string line = FormatLine(level, now, message, terminal);
    if (sink) {
      sink(level, message, line);
    } else {
      // One write call per line keeps lines from different threads whole.
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
  }
  // Runs last, when the line is out and the mutex free: exit runs the destructors of statics on
  // this thread, and one that logs would otherwise block. A line at the panic level does not run
  // the hook.
  if (level == Level::kFatal && fatal) fatal();
}

}  // namespace tb::log
