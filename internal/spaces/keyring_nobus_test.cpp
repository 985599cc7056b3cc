// Runs on a session bus of its own that can start no service, as on a desktop
// without a Secret Service: tokens then live in memory for the run.
#include <gtest/gtest.h>

#include "base/log/capture.h"
#include "internal/spaces/tokens.h"

namespace tb::spaces {
namespace {

TEST(TokensWithoutSecretService, KeepTheSessionInMemoryAndSaySo) {
  auto tokens = NewTokens();
  const SessionKey key{"work", {"portal.example.com", "line-1"}};
  const std::string token = "Tok_" + std::string(30, 'y');
  log::Capture logs;

  ASSERT_TRUE(tokens->SetToken(key, token));
  auto entries = logs.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, log::Level::kWarn);
  EXPECT_TRUE(entries[0].message.starts_with(
      "space session kept until Tarnbrook quits: write to the credential store: "))
      << entries[0].message;
  EXPECT_EQ(tokens->Token(key).value(), token);

  // Another key is not in memory: the failed read is no session, with a warning.
  EXPECT_EQ(tokens->Token({"home", key.address}).value(), "");
  entries = logs.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].level, log::Level::kWarn);
  EXPECT_TRUE(entries[1].message.starts_with("space session: read the credential store: "))
      << entries[1].message;

  // Removing drops the memory copy and reports the store's failure.
  auto removed = tokens->RemoveToken(key);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().Text().starts_with("remove from the credential store: "));
  EXPECT_EQ(tokens->Token(key).value(), "");

  for (const auto& line : logs.Lines()) EXPECT_EQ(line.find(token), std::string::npos);
}

}  // namespace
}  // namespace tb::spaces
