// Sessions kept in the Secret Service on the session bus: scripts/test starts
// an unlocked keyring of the run's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tools/spacesfixture/spacesfixture.h"

namespace tb::spaces {
namespace {

using namespace testfixture;

class KeyringSessions : public SpacesTest {
 protected:
  void SetUp() override {
    // Without the run's own keyring this would write to the user's.
    if (std::getenv("TB_TEST_KEYRING") == nullptr) {
      GTEST_FAIL() << "no test keyring: run under scripts/with-keyring, as scripts/test does";
    }
    SpacesTest::SetUp();
    tokens_real_ = std::make_shared<Tokens>(keyring_);
  }
  std::shared_ptr<Spaces> MakeReal() {
    return std::make_shared<Spaces>(
        SpacesConfig{.client = client_,
                     .store = store_,
                     .tokens = tokens_real_,
                     .connections = connections_,
                     .browser = [](const std::string&) -> Result<void> { return {}; }});
  }
  std::shared_ptr<Keyring> keyring_ =
      std::make_shared<Keyring>("tarnbrook-test-" + std::to_string(getpid()) + ".spaces");
  std::shared_ptr<Tokens> tokens_real_;
};

TEST_F(KeyringSessions, EachProfileKeepsItsOwnSession) {
  auto s = MakeReal();
  const SpaceRef work = Remember("work"), home = Remember("home");
  connections_->Connect("work");
  ASSERT_EQ(s->SignIn(ctx_, work, "ann@example.test").outcome, "sent");
  ASSERT_EQ(s->SignInCode(ctx_, work, "123456").outcome, "done");
  const std::string kept = keyring_->Token(work.key()).value();
  EXPECT_TRUE(ValidToken(kept));
  EXPECT_EQ(keyring_->Token(home.key()).value(), "");
  ASSERT_EQ(s->Dashboard(ctx_, work, "overview", false).outcome, "ok");
  EXPECT_EQ(Sent().back().Header("Authorization"), "Bearer " + kept);

  // A new run of the program finds the session in the keyring.
  auto again = MakeReal();
  ASSERT_EQ(again->Dashboard(ctx_, work, "equipment", false).outcome, "ok");
  connections_->Connect("home");
  portal_->ClearRequests();
  EXPECT_EQ(again->Dashboard(ctx_, home, "overview", false).outcome, "signIn");
  EXPECT_TRUE(portal_->Requests().empty());

  again->ForgetProfile("work");
  EXPECT_EQ(keyring_->Token(work.key()).value(), "");
}

}  // namespace
}  // namespace tb::spaces
