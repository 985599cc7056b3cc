/*
 * Feeds link texts to an inbox and checks what Take returns, how often the notification ran and
 * which log lines appeared. Whole Pending values are compared, so a field left over from an
 * earlier link would fail a test. The known test and the notification are also made to call back
 * into the inbox, which a held lock would not allow.
 */
#include "internal/links/inbox.h"

#include <gtest/gtest.h>

#include "base/log/capture.h"

namespace tb::links {
namespace {

const std::string kWidget =
    "tarnbrook://widget-space?profile=work&url=https://portal.example.com/line-1&connect=1";

class InboxTest : public ::testing::Test {
 protected:
  int notified_ = 0;
  Inbox inbox_{[this] { ++notified_; }};
  log::Capture logs_;
};

TEST_F(InboxTest, KeepsOnlyTheLatestLinkAndHandsItOutOnce) {
  inbox_.Receive("tarnbrook://add-profile?url=https://vpn.example.com");
  inbox_.Receive("tarnbrook://widget-space");
  EXPECT_EQ(notified_, 2);
  // The first link's record is gone, not merged, and a widget link without a profile passes though
  // no known test is set.
  EXPECT_EQ(inbox_.Take(), (Pending{.widget = WidgetSpace{}}));
  EXPECT_EQ(inbox_.Take(), Pending{});
  EXPECT_TRUE(logs_.Logged(log::Level::kInfo, "a desktop widget's link received"));
  EXPECT_TRUE(logs_.Logged(log::Level::kInfo, "link to add a profile received"));
}

TEST_F(InboxTest, ARefusedLinkKeepsOnlyItsWordAndReplacesAnAcceptedOne) {
  inbox_.Receive("tarnbrook://open-space?url=https://portal.example.com/line-1");
  EXPECT_TRUE(logs_.Logged(log::Level::kInfo, "link to open a space received"));
  // Only the scheme differs from the accepted link above: http instead of https.
  inbox_.Receive("tarnbrook://open-space?url=http://portal.example.com/line-1");
  EXPECT_EQ(notified_, 2);
  EXPECT_EQ(inbox_.Take(), (Pending{.refusal = Refusal::kSpace}));
  EXPECT_TRUE(logs_.Logged(log::Level::kWarn, "link refused: space"));
  EXPECT_TRUE(
      logs_.Logged(log::Level::kDebug, "link: link refused (space): a space's address is https"));
}

TEST_F(InboxTest, IgnoresTextsThatAreNoProgramLinks) {
  inbox_.Receive("https://portal.example.com/line-1");
  // The bare scheme counts as no link at all: no notification, and no refusal left waiting.
  inbox_.Receive("tarnbrook://");
  EXPECT_EQ(notified_, 0);
  EXPECT_EQ(inbox_.Take(), Pending{});
}

TEST_F(InboxTest, AWidgetLinkToAnUnlistedSpaceOpensTheList) {
  // Before any known test, every widget link with a profile opens the list.
  inbox_.Receive(kWidget);
  EXPECT_EQ(inbox_.Take(), (Pending{.widget = WidgetSpace{}}));
  EXPECT_TRUE(logs_.Logged(
      log::Level::kInfo,
      "a widget's link to a space this computer does not list: the Spaces list opens"));

  std::vector<std::string> asked;
  inbox_.SetKnown(
      [&](const std::string& profile, const std::string& host, const std::string& slug) {
        // The inbox's lock is free while the test runs.
        inbox_.SetKnown(nullptr);
        // The call above has just replaced the stored function; the one running is the inbox's
        // copy, so its captures still stand.
        asked.push_back(profile + " " + host + " " + slug);
        return profile == "work";
      });
  inbox_.Receive(kWidget);
  EXPECT_EQ(asked, std::vector<std::string>{"work portal.example.com line-1"});
  EXPECT_EQ(inbox_.Take(),
            (Pending{.widget = WidgetSpace{"work", "portal.example.com", "line-1", true}}));
}

TEST(Inbox, NotifiesOutsideItsLock) {
  // The window takes the link from inside the notification.
  Inbox* inbox = nullptr;
  Pending taken;
  Inbox self{[&] { taken = inbox->Take(); }};
  // The callback reads this pointer only when it runs, so it must be set before Receive.
  inbox = &self;
  self.Receive("tarnbrook://widget-space");
  EXPECT_EQ(taken, (Pending{.widget = WidgetSpace{}}));
}

}  // namespace
}  // namespace tb::links
