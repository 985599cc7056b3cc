/*
 * Checks how addresses map to targets and options, how pipe names expand, and how the size
 * variable is read, refused and clamped. Each test that depends on the limit sets or clears the
 * variable through ScopedEnv first, because DialTarget reads the environment itself. Warnings are
 * observed through a log capture.
 */
#include "client/internal/daemonaddr/daemonaddr.h"

#include <gtest/gtest.h>

#include "base/log/capture.h"
#include "base/testing/testing.h"

namespace tb::daemonaddr {
namespace {

using tb::testing::ScopedEnv;

TEST(DialTarget, AddressForms) {
  // Unset, so the limit compared below is the default whatever the surrounding environment holds.
  ScopedEnv env(std::string(kMaxMsgSizeVariable), std::nullopt);
  struct Case {
    std::string_view address, target;
    std::size_t options;
  };
  const Case cases[] = {
      {"unix:///var/run/tarnbrook.sock", "unix:///var/run/tarnbrook.sock", 2},
      {"tcp://127.0.0.1:41641", "127.0.0.1:41641", 2},
      {"tcp://", "", 2},
      {"TCP://127.0.0.1:1", "TCP://127.0.0.1:1", 2},
      {"xtcp://host:1", "xtcp://host:1", 2},
      {"", "", 2},
      {"npipe://", "passthrough:///drovane-daemon-pipe", 3},
      {"npipe://svc", "passthrough:///drovane-daemon-pipe", 3},
      {"NPIPE://svc", "NPIPE://svc", 2},
  };
  for (const auto& c : cases) {
    Dial d = DialTarget(c.address);
    EXPECT_EQ(d.target, c.target) << c.address;
    EXPECT_EQ(d.options.Count(), c.options) << c.address;
    EXPECT_NE(d.options.credentials, nullptr);
    EXPECT_EQ(d.options.max_recv_msg_size, kDefaultMaxRecvMsgSize);
  }
  EXPECT_EQ(kPipeTarget.size(), 34u);
}

TEST(PipePaths, PrefixesUnlessAlreadyAPipePath) {
  // An empty name is not refused; it leaves the two bare prefixes.
  EXPECT_EQ(PipePaths(""), (std::vector<std::string>{
                               "\\\\.\\pipe\\ProtectedPrefix\\Administrators\\", "\\\\.\\pipe\\"}));
  EXPECT_EQ(PipePaths("svc"),
            (std::vector<std::string>{"\\\\.\\pipe\\ProtectedPrefix\\Administrators\\svc",
                                      "\\\\.\\pipe\\svc"}));
  // A path that is already complete yields one entry, with no ProtectedPrefix variant.
  EXPECT_EQ(PipePaths("\\\\server\\pipe\\x"),
            (std::vector<std::string>{"\\\\server\\pipe\\x"}));
  Dial d = DialTarget("npipe://svc");
  ASSERT_TRUE(d.options.pipe_paths.has_value());
  EXPECT_EQ(*d.options.pipe_paths, PipePaths("svc"));
  EXPECT_EQ(DialPipePaths(*d.options.pipe_paths).Text(),
            "named pipes are only supported on Windows");
}

TEST(MaxRecvMsgSize, ReadsTheVariableOnEveryCall) {
  struct Case {
    std::optional<std::string> value;
    std::int64_t want;
    std::string warning;  // empty: nothing logged
  };
  const std::string v = "DV_DAEMON_GRPC_MAX_MSG_SIZE";
  // "0" and "-5" parse and are then refused by the range check, so their warning shows a bare
  // number; text that fails to parse is shown quoted, with the parser's reason. Some rows give
  // only the beginning of the message, which is enough for the prefix comparison below.
  const Case cases[] = {
      {std::nullopt, kDefaultMaxRecvMsgSize, ""},
      {"", kDefaultMaxRecvMsgSize, ""},
      {"1", 1, ""},
      {"+1048576", 1048576, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"0", kDefaultMaxRecvMsgSize, "invalid " + v + " value 0, must be positive, using default"},
      {"-5", kDefaultMaxRecvMsgSize, "invalid " + v + " value -5, must be positive, using default"},
      {"16MiB", kDefaultMaxRecvMsgSize,
       "invalid " + v + " value \"16MiB\", using default: parsing \"16MiB\": invalid syntax"},
      {" 5", kDefaultMaxRecvMsgSize,
       "invalid " + v + " value \" 5\", using default: parsing \" 5\": invalid syntax"},
      {"5 ", kDefaultMaxRecvMsgSize, "invalid " + v + " value \"5 \", using default"},
      {"1_000", kDefaultMaxRecvMsgSize, "invalid " + v + " value \"1_000\", using default"},
      {"+", kDefaultMaxRecvMsgSize, "invalid " + v + " value \"+\", using default"},
      {"123456789012345678901234567890", kDefaultMaxRecvMsgSize,
       "invalid " + v +
           " value \"123456789012345678901234567890\", using default: parsing "
           "\"123456789012345678901234567890\": value out of range"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each row keeps the line counts below from including earlier rows'
    // warnings.
    log::Capture capture;
    ScopedEnv env(v, c.value);
    EXPECT_EQ(MaxRecvMsgSize(), c.want) << c.value.value_or("(unset)");
    if (c.warning.empty()) {
      EXPECT_TRUE(capture.Lines().empty()) << c.value.value_or("(unset)");
    } else {
      ASSERT_EQ(capture.Lines().size(), 1u) << c.value.value_or("(unset)");
      auto entry = capture.Entries()[0];
      EXPECT_EQ(entry.level, log::Level::kWarn);
      EXPECT_TRUE(entry.message.starts_with(c.warning)) << entry.message;
      // Each dial reads the variable again and warns again.
      DialTarget("unix:///x");
      EXPECT_EQ(capture.Lines().size(), 2u);
    }
  }
}

TEST(DialOptions, ClampsTheLimitToWhatGrpcTakes) {
  // INT64_MAX is a valid value for MaxRecvMsgSize, so it reaches Arguments whole and the narrowing
  // happens there.
  ScopedEnv env("DV_DAEMON_GRPC_MAX_MSG_SIZE", "9223372036854775807");
  Dial d = DialTarget("unix:///x");
  grpc::ChannelArguments args = d.options.Arguments();
  grpc_channel_args raw = args.c_channel_args();
  // Without this flag the test would pass when the argument is missing, since the loop would then
  // compare nothing.
  bool found = false;
  for (size_t i = 0; i < raw.num_args; ++i) {
    if (std::string(raw.args[i].key) == GRPC_ARG_MAX_RECEIVE_MESSAGE_LENGTH) {
      EXPECT_EQ(raw.args[i].value.integer, INT_MAX);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tb::daemonaddr
