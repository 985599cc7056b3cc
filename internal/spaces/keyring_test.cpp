// Talks to the Secret Service on the session bus: scripts/test starts an
// unlocked keyring of the run's own.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "base/log/capture.h"
#include "internal/spaces/tokens.h"
#include "settings/settings.h"

namespace tb::spaces {
namespace {

struct ToolRun {
  bool ok = false;
  std::string out;
};

// secret-tool with `input` on its standard input.
ToolRun SecretTool(const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<const gchar*> argv{"secret-tool"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError* err = nullptr;
  GSubprocess* p = g_subprocess_newv(
      argv.data(),
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
      &err);
  if (p == nullptr) {
    ADD_FAILURE() << "secret-tool: " << err->message;
    g_error_free(err);
    return {};
  }
  gchar* out = nullptr;
  ToolRun run;
  if (g_subprocess_communicate_utf8(p, input.c_str(), nullptr, &out, nullptr, &err)) {
    run.ok = g_subprocess_get_successful(p);
    run.out = out != nullptr ? out : "";
  } else {
    ADD_FAILURE() << "secret-tool: " << err->message;
    g_error_free(err);
  }
  g_free(out);
  g_object_unref(p);
  return run;
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the run's own keyring these tests would write to the user's.
    if (std::getenv("TB_TEST_KEYRING") == nullptr) {
      GTEST_FAIL() << "no test keyring: run under scripts/with-keyring, as scripts/test does";
    }
  }
  // Each test process keeps its items under a service of its own.
  const std::string service_ = "tarnbrook-test-" + std::to_string(getpid()) + "." +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
  Keyring keyring_{service_};
  const std::string token_ = "Tok_" + std::string(30, 'x') + "-9";

  ToolRun Lookup(const SessionKey& key) {
    return SecretTool({"lookup", "service", service_, "account", Account(key)});
  }
  void Store(const SessionKey& key, const std::string& secret) {
    ASSERT_TRUE(
        SecretTool({"store", "--label=test", "service", service_, "account", Account(key)}, secret)
            .ok);
  }
};

TEST_F(KeyringTest, RoundTripsTokensUnderEscapedAccounts) {
  const std::vector<std::string> ids = {"work", "a b:c", "\xC3\xA9quipe", "x/y%z"};
  log::Capture logs;
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    const SessionKey key{id, {"portal.example.com", "line-1"}};
    EXPECT_EQ(keyring_.Token(key).value(), "");
    ASSERT_TRUE(keyring_.SetToken(key, token_));
    EXPECT_EQ(keyring_.Token(key).value(), token_);
    // The item sits under the escaped account, in the marked Base64 form.
    auto seen = Lookup(key);
    ASSERT_TRUE(seen.ok);
    EXPECT_TRUE(seen.out.starts_with("tarnbrook:base64:")) << seen.out;
    EXPECT_EQ(seen.out.find(token_), std::string::npos);
    // Replacing keeps one item with the new secret.
    ASSERT_TRUE(keyring_.SetToken(key, token_ + "2"));
    EXPECT_EQ(keyring_.Token(key).value(), token_ + "2");
    ASSERT_TRUE(keyring_.RemoveToken(key));
    EXPECT_FALSE(Lookup(key).ok);
    EXPECT_EQ(keyring_.Token(key).value(), "");
    // Removing what is not there is no failure.
    EXPECT_TRUE(keyring_.RemoveToken(key));
  }
  // The accounts of different ids never meet.
  const SessionKey a{"a b", {"h.example.com", "s1"}}, b{"a%20b", {"h.example.com", "s1"}};
  ASSERT_TRUE(keyring_.SetToken(a, token_));
  EXPECT_EQ(keyring_.Token(b).value(), "");
  ASSERT_TRUE(keyring_.RemoveToken(a));
  EXPECT_TRUE(logs.Entries().empty());
}

TEST_F(KeyringTest, ReadsItemsOfOtherWritersAndNeverHandsOutABadSecret) {
  const SessionKey key{"work", {"portal.example.com", "line-1"}};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {token_, token_},
      {"  " + token_ + "\n", token_},
      {"tarnbrook:hex:" + std::string("616263646566676869306a6b6c6d6e6f70717273"),
       "abcdefghi0jklmnopqrs"},
      {std::string(201, 'a'), ""},
      {std::string(10, 'a') + " " + std::string(10, 'b'), ""},
      {"tarnbrook:base64:" + std::string("!!!!"), ""},
      {"tarnbrook:base64:YWJj", ""},  // decodes, but to no token
  };
  for (const auto& [stored, want] : cases) {
    SCOPED_TRACE(stored);
    Store(key, stored);
    auto got = keyring_.Token(key);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, want);
  }
  ASSERT_TRUE(keyring_.RemoveToken(key));
}

TEST_F(KeyringTest, RefusesToStoreWhatIsNoToken) {
  const SessionKey key{"work", {"portal.example.com", "line-1"}};
  auto r = keyring_.SetToken(key, std::string(19, 'a'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "not a session token");
  EXPECT_FALSE(Lookup(key).ok);
}

TEST(Keyring, DefaultServiceIsTheApplicationsOwn) {
  EXPECT_EQ(Keyring().ServiceName(), std::string(settings::kAppId) + ".spaces");
  EXPECT_EQ(Keyring("other").ServiceName(), "other");
}

TEST_F(KeyringTest, TokensKeepNothingInMemoryWhenTheStoreAccepts) {
  auto tokens = std::make_shared<Tokens>(std::make_shared<Keyring>(service_));
  const SessionKey key{"work", {"portal.example.com", "line-1"}};
  log::Capture logs;
  ASSERT_TRUE(tokens->SetToken(key, token_));
  // Another writer replaces the item: a memory copy would hide that.
  Store(key, token_ + "B");
  EXPECT_EQ(tokens->Token(key).value(), token_ + "B");
  ASSERT_TRUE(tokens->RemoveToken(key));
  EXPECT_EQ(tokens->Token(key).value(), "");
  EXPECT_TRUE(logs.Entries().empty());
}

}  // namespace
}  // namespace tb::spaces
