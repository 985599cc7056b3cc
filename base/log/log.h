// The process-wide levelled logger. Lines go to standard error: time, level and
// message as key=value pairs, or coloured aligned columns on a terminal.
//
// Level names are spelt with a k prefix: the generated service code declares
// plain enum values such as ERROR and WARN, so none of ours may be a macro or
// clash with them.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors/errors.h"

namespace tb::log {

enum class Level { kTrace, kDebug, kInfo, kWarn, kError, kFatal, kPanic };

// Parses trace, debug, info, warn, warning, error, fatal or panic in any letter case.
Result<Level> ParseLevel(std::string_view text);
// The word a line carries for the level ("warning" for kWarn).
std::string_view LevelName(Level level);

void SetLevel(Level level);
Level GetLevel();
bool Enabled(Level level);

// Where lines go. `terminal` chooses the coloured column form. The default
// writes to standard error, in the form its terminal check asks for.
// The sink gets the level and bare message beside the formatted line.
using Sink = std::function<void(Level level, std::string_view message, std::string_view line)>;
void SetSink(Sink sink, bool terminal);
void ResetSink();

// The clock that stamps lines; tests fix it.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
void SetClock(WallClock clock);

// What Fatal does after its line is written (exit(1) by default).
void SetFatalHook(std::function<void()> hook);

void Write(Level level, std::string_view message);

template <class... A>
void Trace(fmt::format_string<A...> f, A&&... a) {
  if (Enabled(Level::kTrace)) Write(Level::kTrace, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void Debug(fmt::format_string<A...> f, A&&... a) {
  if (Enabled(Level::kDebug)) Write(Level::kDebug, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void Info(fmt::format_string<A...> f, A&&... a) {
  if (Enabled(Level::kInfo)) Write(Level::kInfo, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void Warn(fmt::format_string<A...> f, A&&... a) {
  if (Enabled(Level::kWarn)) Write(Level::kWarn, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void Error(fmt::format_string<A...> f, A&&... a) {
  if (Enabled(Level::kError)) Write(Level::kError, fmt::format(f, std::forward<A>(a)...));
}
// Writes the line (silenced only under "panic"), then runs the fatal hook
// whatever the level.
template <class... A>
void Fatal(fmt::format_string<A...> f, A&&... a) {
  Write(Level::kFatal, fmt::format(f, std::forward<A>(a)...));
}

// Formats one line; exposed for the tests of the two forms.
std::string FormatLine(Level level, std::chrono::system_clock::time_point when,
                       std::string_view message, bool terminal);

}  // namespace tb::log
