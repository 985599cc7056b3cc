#include "internal/spaces/tokens.h"

#include <gtest/gtest.h>

#include "base/log/capture.h"
#include "internal/spaces/portal.h"
#include "platform/keychain/keychain.h"

namespace tb::spaces {
namespace {

const SessionKey kKey{"work", {"portal.example.com", "line-1"}};
// 24 characters with both "_" and "-", so it passes ValidToken and a Flaky with no failure flag
// set accepts it.
const std::string kToken = "abcdefghij_ABCDEFGH-0123";

TEST(Account, EscapesTheProfileIdByteByByte) {
  // Escaping works on bytes, not characters: the one letter "\xC3\xA9" becomes "%C3%A9". The "%"
  // is itself escaped to "%25", so an id that already looks escaped cannot share an account with
  // another id.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"work", "space:work:portal.example.com/line-1"},
      {"a b:c", "space:a%20b%3Ac:portal.example.com/line-1"},
      {"\xC3\xA9", "space:%C3%A9:portal.example.com/line-1"},
      {"A-z.0_9", "space:A-z.0_9:portal.example.com/line-1"},
      {"a/b%c", "space:a%2Fb%25c:portal.example.com/line-1"},
  };
  for (const auto& [id, want] : cases) {
    EXPECT_EQ(Account({id, kKey.address}), want) << id;
  }
}

TEST(ValidToken, Edges) {
  EXPECT_TRUE(ValidToken(std::string(20, 'a')));
  EXPECT_TRUE(ValidToken(std::string(200, 'Z')));
  EXPECT_FALSE(ValidToken(std::string(19, 'a')));
  EXPECT_FALSE(ValidToken(std::string(201, 'a')));
  // Each odd string follows 20 good letters, which keeps the length between 20 and 200, so only
  // the character can cause the refusal.
  for (std::string_view odd : {".", "=", " ", "+", "/", "\xC3\xA9"}) {
    EXPECT_FALSE(ValidToken(std::string(20, 'a') + std::string(odd))) << odd;
  }
}

TEST(KeychainForm, DecodesEveryStoredForm) {
  EXPECT_EQ(keychain::Encode("ab"), "tarnbrook:base64:YWI=");
  // Lengths 0 to 4 go through every base64 padding case ("a" needs two "=", "ab" one, "abc" none),
  // and the last secret holds bytes that are not text.
  for (std::string_view secret : {"", "a", "ab", "abc", "abcd", "\x01\xff"}) {
    EXPECT_EQ(keychain::Decode(keychain::Encode(secret)), secret);
  }
  // Surrounding white space is dropped, hex digits count in either case, and a value without a
  // mark comes back as it is. The last four fail through padding in the middle, missing padding,
  // an odd number of digits and letters that are not hex.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  tarnbrook:base64:YWJj\n", "abc"},
      {"tarnbrook:hex:616263", "abc"},
      {"tarnbrook:hex:6A6b", "jk"},
      {" bare-token ", "bare-token"},
      // Marked values that do not decode are handed back as stored, and then
      // fail the token pattern.
      {"tarnbrook:base64:YW=j", "tarnbrook:base64:YW=j"},
      {"tarnbrook:base64:YWJ", "tarnbrook:base64:YWJ"},
      {"tarnbrook:hex:6", "tarnbrook:hex:6"},
      {"tarnbrook:hex:zz", "tarnbrook:hex:zz"},
  };
  for (const auto& [stored, want] : cases) EXPECT_EQ(keychain::Decode(stored), want) << stored;
}

// A system store that fails as told and keeps what it accepts.
class Flaky : public TokenStore {
 public:
  Result<void> RemoveToken(const SessionKey& key) override {
    ++removes;
    (void)kept.SetToken(key, "");  // the in-memory store it keeps cannot fail
    // The kept token is blanked before this check, so a reported failure does not mean that the
    // token is still there.
    if (fail_remove) return Fail("remove from the credential store: locked");
    return {};
  }
  Result<void> SetToken(const SessionKey& key, const std::string& token) override {
    if (fail_write) return Fail("write to the credential store: refused");
    if (!ValidToken(token)) return Fail("not a session token");
    return kept.SetToken(key, token);
  }
  Result<std::string> Token(const SessionKey& key) override {
    // Counted before the failure check, so failed reads count too.
    ++reads;
    if (fail_read) return Fail("read the credential store: locked");
    return kept.Token(key);
  }
  bool fail_read = false, fail_write = false, fail_remove = false;
  int reads = 0, removes = 0;
  MemoryTokens kept;
};

bool AnyLineHolds(const log::Capture& logs, std::string_view secret) {
  for (const auto& line : logs.Lines()) {
    if (line.find(secret) != std::string::npos) return true;
  }
  return false;
}

TEST(Tokens, KeepsARefusedTokenInMemoryUntilItIsRemoved) {
  auto system = std::make_shared<Flaky>();
  system->fail_write = true;
  Tokens tokens(system);
  log::Capture logs;
  ASSERT_TRUE(tokens.SetToken(kKey, kToken));
  EXPECT_TRUE(logs.Logged(log::Level::kWarn,
                          "space session kept until Tarnbrook quits: write to the credential "
                          "store: refused"));
  EXPECT_EQ(tokens.Token(kKey).value(), kToken);
  EXPECT_EQ(system->reads, 0);  // the memory copy answers alone
  ASSERT_TRUE(tokens.RemoveToken(kKey));
  // With the memory copy gone, this read reaches the system store, which refused the token earlier
  // and so holds nothing.
  EXPECT_EQ(tokens.Token(kKey).value(), "");
  EXPECT_FALSE(AnyLineHolds(logs, kToken));
}

TEST(Tokens, KeepsATokenThatIsNoSessionTokenInMemoryOnly) {
  auto system = std::make_shared<Flaky>();
  Tokens tokens(system);
  log::Capture logs;
  // The first is one character too short; the other two have a valid length of 20 but end in a
  // character the pattern refuses.
  for (const std::string& odd :
       {std::string(19, 'a'), std::string(19, 'a') + ".", std::string(19, 'a') + "="}) {
    ASSERT_TRUE(tokens.SetToken(kKey, odd));
    EXPECT_TRUE(logs.Logged(log::Level::kWarn,
                            "space session kept until Tarnbrook quits: not a session token"));
    EXPECT_EQ(tokens.Token(kKey).value(), odd);
    EXPECT_EQ(system->kept.Token(kKey).value(), "");
  }
}

TEST(Tokens, AStoredTokenReplacesTheMemoryCopy) {
  auto system = std::make_shared<Flaky>();
  Tokens tokens(system);
  system->fail_write = true;
  ASSERT_TRUE(tokens.SetToken(kKey, kToken));
  system->fail_write = false;
  const std::string newer = kToken + "x";
  ASSERT_TRUE(tokens.SetToken(kKey, newer));
  system->fail_write = true;
  EXPECT_EQ(tokens.Token(kKey).value(), newer);
  // The single read shows that the accepted write dropped the memory copy. Had it stayed, Token
  // would have returned the older token with no read at all.
  EXPECT_EQ(system->reads, 1);
}

// Without a credential store the widget refresher reads every kept space's
// token at every pass: one warning per space and run, not one per read.
TEST(Tokens, AFailedReadIsNoSessionWarnedOncePerSpace) {
  auto system = std::make_shared<Flaky>();
  system->fail_read = true;
  Tokens tokens(system);
  log::Capture logs;
  const SessionKey other{kKey.profile_id, {kKey.address.host, "other-space"}};
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(tokens.Token(kKey).value(), "");
    EXPECT_EQ(tokens.Token(other).value(), "");
  }
  // Three rounds over two spaces make six reads: only the warning is limited to one per space,
  // while the failure is not remembered and the store is asked again each time.
  EXPECT_EQ(system->reads, 6);
  auto entries = logs.Entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    EXPECT_EQ(e.level, log::Level::kWarn);
    EXPECT_EQ(e.message, "space session: read the credential store: locked");
  }
}

TEST(Tokens, RemovingReturnsTheSystemsFailureButDropsTheMemoryCopy) {
  auto system = std::make_shared<Flaky>();
  system->fail_write = true;
  system->fail_remove = true;
  Tokens tokens(system);
  log::Capture logs;
  ASSERT_TRUE(tokens.SetToken(kKey, kToken));
  auto r = tokens.RemoveToken(kKey);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "remove from the credential store: locked");
  // Reads do not fail here, so "" means that both stores are empty, not that a failure was taken
  // for no session.
  EXPECT_EQ(tokens.Token(kKey).value(), "");
}

}  // namespace
}  // namespace tb::spaces
