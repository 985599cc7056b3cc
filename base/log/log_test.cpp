/*
 * Checks how log lines are formatted, how level words are parsed and which levels get through. The
 * first tests call FormatLine directly with a fixed time, so the expected text can be spelled out.
 * The last two send messages through the logging calls and read them back from a Capture. These
 * replace the fatal hook, one of them the clock too, and put them back before their locals go.
 */
#include "base/log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/log/capture.h"

namespace tb::log {
namespace {

using std::chrono::system_clock;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected times end in Z, so the zone is pinned here for each test; this also undoes the
    // Warsaw setting of another test.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // 2026-12-16T04:00:00Z
  const system_clock::time_point when_ = system_clock::from_time_t(1797393600);
};

// Spaces, quotes and newlines force the quoted form, and an empty message shows as a pair of
// quotes. A lone word stays bare. The newline is escaped, so one message remains one line.
TEST_F(LogTest, KeyValueLineQuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(
      FormatLine(Level::kWarn, when_,
                 "invalid DV_DAEMON_GRPC_MAX_MSG_SIZE value 0, must be positive, using default",
                 false),
      "time=\"2026-12-16T04:00:00Z\" level=warning msg=\"invalid "
      "DV_DAEMON_GRPC_MAX_MSG_SIZE value 0, must be positive, using default\"\n");
  EXPECT_EQ(FormatLine(Level::kInfo, when_, "started", false),
            "time=\"2026-12-16T04:00:00Z\" level=info msg=started\n");
  EXPECT_EQ(FormatLine(Level::kError, when_, "bad \"x\"\nnext", false),
            "time=\"2026-12-16T04:00:00Z\" level=error msg=\"bad \\\"x\\\"\\nnext\"\n");
  EXPECT_EQ(FormatLine(Level::kDebug, when_, "", false),
            "time=\"2026-12-16T04:00:00Z\" level=debug msg=\"\"\n");
}

TEST_F(LogTest, LocalTimeCarriesItsOffset) {
  setenv("TZ", "Europe/Warsaw", 1);
  // The C library takes up a changed TZ for certain only after tzset. Warsaw is one hour ahead in
  // December, so 04:00 UTC reads 05:00+01:00.
  tzset();
  EXPECT_EQ(FormatLine(Level::kInfo, when_, "x", false),
            "time=\"2026-12-16T05:00:00+01:00\" level=info msg=x\n");
}

TEST_F(LogTest, TerminalLineIsColouredColumns) {
  std::string line = FormatLine(Level::kWarn, when_, "disconnect on quit: failed", true);
  // Only the coloured level and the message are compared; what stands between the square brackets
  // is left open.
  EXPECT_TRUE(line.starts_with("\x1b[33mWARN\x1b[0m[")) << line;
  EXPECT_TRUE(line.ends_with("] disconnect on quit: failed\n")) << line;
  EXPECT_TRUE(FormatLine(Level::kError, when_, "x", true).starts_with("\x1b[31mERRO\x1b[0m["));
  EXPECT_TRUE(FormatLine(Level::kInfo, when_, "x", true).starts_with("\x1b[36mINFO\x1b[0m["));
}

TEST_F(LogTest, LevelWordsParseInAnyCase) {
  struct Case {
    const char* word;
    Level want;
  };
  for (auto c :
       {Case{"trace", Level::kTrace}, Case{"DEBUG", Level::kDebug}, Case{"Info", Level::kInfo},
        Case{"warn", Level::kWarn}, Case{"WARNING", Level::kWarn}, Case{"error", Level::kError},
        Case{"fatal", Level::kFatal}, Case{"PaNiC", Level::kPanic}}) {
    auto got = ParseLevel(c.word);
    ASSERT_TRUE(got.has_value()) << c.word;
    EXPECT_EQ(*got, c.want) << c.word;
  }
  // The whole word must match: a leading space or a trailing "s" is refused, and the error quotes
  // the text as given.
  for (const char* bad : {"", "verbose", " info", "warnings"}) {
    auto got = ParseLevel(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error().Text(), fmt::format("not a valid log level: \"{}\"", bad));
  }
}

TEST_F(LogTest, LevelFiltersAndFatalRunsItsHook) {
  Capture capture(Level::kWarn);
  SetClock([this] { return when_; });
  int fatal_calls = 0;
  // Counting instead of exiting lets the test go on after Fatal.
  SetFatalHook([&] { ++fatal_calls; });
  Debug("hidden {}", 1);
  Info("hidden too");
  Warn("shown {}", 2);
  Fatal("Tarnbrook has to close: {}", "boom");
  // The hook refers to a local and the clock to this fixture, so both are replaced before the
  // assertions, which may return early.
  SetFatalHook([] { std::exit(1); });
  SetClock([] { return system_clock::now(); });
  ASSERT_EQ(capture.Lines().size(), 2u);
  EXPECT_EQ(capture.Lines()[0], "time=\"2026-12-16T04:00:00Z\" level=warning msg=\"shown 2\"\n");
  EXPECT_EQ(capture.Lines()[1],
            "time=\"2026-12-16T04:00:00Z\" level=fatal msg=\"Tarnbrook has to close: boom\"\n");
  EXPECT_EQ(fatal_calls, 1);
}

// Each level lets through itself and the levels above it: "fatal" silences
// errors, "panic" silences fatal lines too, and the program still ends on a
// fatal line it did not print.
TEST_F(LogTest, EachLevelSilencesEverythingBelowIt) {
  struct Case {
    Level set;
    std::string shown;
  };
  const Case cases[] = {
      {Level::kTrace, "trace debug info warning error fatal"},
      {Level::kDebug, "debug info warning error fatal"},
      {Level::kInfo, "info warning error fatal"},
      {Level::kWarn, "warning error fatal"},
      {Level::kError, "error fatal"},
      {Level::kFatal, "fatal"},
      {Level::kPanic, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LevelName(c.set));
    int fatal_calls = 0;
    {
      Capture capture(c.set);
      SetFatalHook([&] { ++fatal_calls; });
      Trace("t");
      Debug("d");
      Info("i");
      Warn("w");
      Error("e");
      Fatal("f");
      SetFatalHook([] { std::exit(1); });
      std::string shown;
      for (const auto& e : capture.Entries()) {
        // The separator is added only once something is there, giving "error fatal" with no
        // leading space.
        shown += (shown.empty() ? "" : " ") + std::string(LevelName(e.level));
      }
      EXPECT_EQ(shown, c.shown);
    }
    // One call is expected at every level, even kPanic, where no entry is captured.
    EXPECT_EQ(fatal_calls, 1);
  }
}

}  // namespace
}  // namespace tb::log
