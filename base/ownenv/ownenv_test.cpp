// A process's own settings in its environment stay with it: the environment
// a program it starts gets holds the user's values.
#include "base/ownenv/ownenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "base/testing/testing.h"

namespace tb::ownenv {
namespace {

bool Has(const std::vector<std::string>& env, const std::string& entry) {
  return std::ranges::find(env, entry) != env.end();
}

TEST(OwnEnvTest, ProgramsStartedGetTheUsersValuesBack) {
  testing::ScopedEnv user_set("TB_TEST_SET", "user");
  testing::ScopedEnv user_unset("TB_TEST_UNSET", std::nullopt);
  testing::ScopedEnv user_kept("TB_TEST_KEPT", "user");
  testing::ScopedEnv user_default("TB_TEST_DEFAULT", std::nullopt);
  testing::ScopedEnv other("TB_TEST_OTHER", "theirs");
  Set("TB_TEST_SET", "own");
  Set("TB_TEST_UNSET", "own");
  // A second setting is the process's too: the user's value stays the one
  // to give back.
  Set("TB_TEST_UNSET", "own again");
  // Where the user has a value of their own, a default leaves it.
  Set("TB_TEST_KEPT", "own", /*overwrite=*/false);
  Set("TB_TEST_DEFAULT", "own", /*overwrite=*/false);

  // This process runs with its own settings.
  EXPECT_STREQ(std::getenv("TB_TEST_SET"), "own");
  EXPECT_STREQ(std::getenv("TB_TEST_UNSET"), "own again");
  EXPECT_STREQ(std::getenv("TB_TEST_KEPT"), "user");
  EXPECT_STREQ(std::getenv("TB_TEST_DEFAULT"), "own");

  const std::vector<std::string> env = UserEnvironment();
  EXPECT_TRUE(Has(env, "TB_TEST_SET=user"));
  EXPECT_TRUE(Has(env, "TB_TEST_KEPT=user"));
  EXPECT_TRUE(Has(env, "TB_TEST_OTHER=theirs"));
  for (const auto& entry : env) {
    EXPECT_FALSE(entry.starts_with("TB_TEST_UNSET=") || entry.starts_with("TB_TEST_DEFAULT="))
        << entry;
    EXPECT_FALSE(entry.starts_with("TB_TEST_") && entry.find("=own") != std::string::npos) << entry;
  }
  EXPECT_EQ(Changed(), (UserValues{{"TB_TEST_SET", "user"},
                                   {"TB_TEST_UNSET", std::nullopt},
                                   {"TB_TEST_DEFAULT", std::nullopt}}));
}

}  // namespace
}  // namespace tb::ownenv
