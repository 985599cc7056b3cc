/*
 * Checks the link code from outside: which record an accepted link gives, and which refusal word,
 * detail and error text a refused one gives. The main table sends whole links through Read, with
 * small helpers building the outcome each row expects. The other tests call single functions for
 * what that table does not reach, such as a parser given another action's link, names cleaned on
 * their own, a record read again, and the JSON keys.
 */
#include "internal/links/links.h"

#include <gtest/gtest.h>

namespace tb::links {
namespace {

// With kNone the result is compared with `pending`; with another refusal `pending` is not looked
// at. An empty detail means the row does not pin the detail's wording.
struct Want {
  Refusal refusal = Refusal::kNone;
  std::string detail;  // of a refusal
  Pending pending;     // of an accepted link
};

// Inside this unnamed namespace the function hides the struct of the same name, which therefore
// has to be written links::Refused below.
Want Refused(Refusal r, std::string detail) { return Want{r, std::move(detail), {}}; }
// Give the host as it should come out, in lower case and without a default port, since the
// expected server is built from it.
Want Profile(std::string name, std::string host) {
  return Want{.pending = {.link = AddProfile{std::move(name), "https://" + host, host}}};
}
// The link comes last here but is the first field of OpenSpace.
Want Space(std::string host, std::string slug, std::string link) {
  return Want{.pending = {.space = OpenSpace{std::move(link), std::move(host), std::move(slug)}}};
}
Want Widget(std::string profile, std::string host, std::string slug, bool connect) {
  return Want{.pending = {.widget = WidgetSpace{std::move(profile), std::move(host),
                                                std::move(slug), connect}}};
}

// Pads a link with a query parameter to exactly `size` bytes.
std::string Sized(std::string link, std::size_t size) {
  // The link must already have a query and leave room for these five bytes, or the subtraction
  // below wraps around. Parse ignores the unknown "pad", so just the length changes; a
  // widget-space link would be refused for it.
  link += "&pad=";
  link.append(size - link.size(), 'x');
  return link;
}

TEST(Read, EveryFormOfLink) {
  // Already in canonical form, so one row uses it both as input and as the link expected back.
  const std::string space_link =
      "tarnbrook://open-space?url=https%3A%2F%2Fportal.example.com%2Fline-1";
  // Rows append "&..." to this to vary one thing at a time.
  const std::string widget =
      "tarnbrook://widget-space?profile=work&url=https%3A%2F%2Fportal.example.com%2Fline-1";
  struct Case {
    std::string name;
    std::string link;
    Want want;
  };
  // Limits are tested on both sides: 2048 and 2049 bytes for a link, 128 and 129 for a profile.
  // Values are percent-decoded before they are judged, so "a%C2%85b" holds the control U+0085, and
  // "s1%3Fa" gives the inner address a query. "only connect" shows the order of checks: connect
  // itself is fine, but the missing profile is met first.
  const std::vector<Case> cases = {
      // add-profile
      {"add a profile", "tarnbrook://add-profile?url=https://vpn.example.com&name=Work",
       Profile("Work", "vpn.example.com")},
      {"capitals in scheme and action", "TARNBROOK://Add-Profile/?url=https://VPN.example.com",
       Profile("vpn.example.com", "vpn.example.com")},
      {"unknown parameters and a fragment are ignored",
       "tarnbrook://add-profile?url=https://vpn.example.com&x=1#top",
       Profile("vpn.example.com", "vpn.example.com")},
      {"blank name gives the host",
       "tarnbrook://add-profile?url=https://vpn.example.com&name=+%09+",
       Profile("vpn.example.com", "vpn.example.com")},
      {"name with tabs, newlines and a zero-width space",
       "tarnbrook://add-profile?url=https://vpn.example.com&name=%09My%0A%0A+Work%E2%80%8B+",
       Profile("My Work", "vpn.example.com")},
      {"no url", "tarnbrook://add-profile?name=x",
       Refused(Refusal::kServer, "not a server address: scheme \"\"")},
      {"url twice", "tarnbrook://add-profile?url=https://a.example.com&url=https://b.example.com",
       Refused(Refusal::kInvalid, "parameter \"url\" repeated")},
      {"an http server", "tarnbrook://add-profile?url=http://vpn.example.com",
       Refused(Refusal::kServer, "")},
      {"a longer path", "tarnbrook://add-profile/extra?url=https://vpn.example.com",
       Refused(Refusal::kInvalid, "unexpected form")},
      {"user information", "tarnbrook://me@add-profile?url=https://vpn.example.com",
       Refused(Refusal::kInvalid, "unexpected form")},
      {"opaque", "tarnbrook:add-profile", Refused(Refusal::kInvalid, "unexpected form")},
      {"another scheme", "https://add-profile?url=https://vpn.example.com",
       Refused(Refusal::kInvalid, "scheme \"https\"")},
      {"unknown action", "tarnbrook://remove-profile?url=https://vpn.example.com",
       Refused(Refusal::kUnknownAction, "action \"remove-profile\"")},
      {"a port makes the action unknown", "tarnbrook://widget-space:80?profile=work",
       Refused(Refusal::kUnknownAction, "action \"widget-space:80\"")},
      {"bad query", "tarnbrook://add-profile?url=%zz", Refused(Refusal::kInvalid, "")},
      {"unparseable", "tarnbrook://add-profile:x:y/", Refused(Refusal::kInvalid, "")},
      {"2048 bytes", Sized("tarnbrook://add-profile?url=https://vpn.example.com", 2048),
       Profile("vpn.example.com", "vpn.example.com")},
      {"2049 bytes", Sized("tarnbrook://add-profile?url=https://vpn.example.com", 2049),
       Refused(Refusal::kInvalid, "longer than 2048 bytes")},
      // open-space
      {"open a space", space_link, Space("portal.example.com", "line-1", space_link)},
      {"open a space with a server",
       "tarnbrook://open-space?url=https://portal.example.com/line-1&server=https://"
       "VPN.example.com",
       Space("portal.example.com", "line-1",
             "tarnbrook://open-space?server=https%3A%2F%2Fvpn.example.com&url=https%3A%2F%2Fportal."
             "example.com%2Fline-1")},
      {"an http space", "tarnbrook://open-space?url=http://portal.example.com/line-1",
       Refused(Refusal::kSpace, "a space's address is https")},
      {"no space", "tarnbrook://open-space", Refused(Refusal::kSpace, "not a space's address")},
      // widget-space
      {"bare widget link", "tarnbrook://widget-space", Widget("", "", "", false)},
      {"bare widget link with a slash and a question mark", "tarnbrook://widget-space/?",
       Widget("", "", "", false)},
      {"widget link", widget, Widget("work", "portal.example.com", "line-1", false)},
      {"widget link that connects", widget + "&connect=1",
       Widget("work", "portal.example.com", "line-1", true)},
      {"an empty connect is no connect",
       widget + "&connect=", Widget("work", "portal.example.com", "line-1", false)},
      {"host keeps its port, in lower case",
       "tarnbrook://widget-space?profile=w%20k&url=https://Portal.Example.com:8443/line-1",
       Widget("w k", "portal.example.com:8443", "line-1", false)},
      {"connect=true", widget + "&connect=true", Refused(Refusal::kInvalid, "connect")},
      {"extra parameter", widget + "&x=1", Refused(Refusal::kInvalid, "parameter \"x\"")},
      {"repeated profile", widget + "&profile=home",
       Refused(Refusal::kInvalid, "parameter \"profile\"")},
      {"fragment", widget + "#x", Refused(Refusal::kInvalid, "unexpected form")},
      {"128-byte profile",
       "tarnbrook://widget-space?url=https://h.example.com/s1&profile=" + std::string(128, 'p'),
       Widget(std::string(128, 'p'), "h.example.com", "s1", false)},
      {"129-byte profile",
       "tarnbrook://widget-space?url=https://h.example.com/s1&profile=" + std::string(129, 'p'),
       Refused(Refusal::kSpace, "profile")},
      {"no profile", "tarnbrook://widget-space?url=https://h.example.com/s1",
       Refused(Refusal::kSpace, "profile")},
      {"control character in the profile",
       "tarnbrook://widget-space?url=https://h.example.com/s1&profile=a%C2%85b",
       Refused(Refusal::kSpace, "profile")},
      {"second path piece", "tarnbrook://widget-space?profile=w&url=https://h.example.com/s1/x",
       Refused(Refusal::kSpace, "not a space's address")},
      {"no path", "tarnbrook://widget-space?profile=w&url=https://h.example.com/",
       Refused(Refusal::kSpace, "not a space's address")},
      {"http space", "tarnbrook://widget-space?profile=w&url=http://h.example.com/s1",
       Refused(Refusal::kSpace, "not a space's address")},
      {"space with a query", "tarnbrook://widget-space?profile=w&url=https://h.example.com/s1%3Fa",
       Refused(Refusal::kSpace, "not a space's address")},
      {"only connect", "tarnbrook://widget-space?connect=1", Refused(Refusal::kSpace, "profile")},
  };
  for (const auto& c : cases) {
    // Names the row in each failure message, as all rows share the same assertions.
    SCOPED_TRACE(c.name);
    auto got = Read(c.link);
    if (c.want.refusal == Refusal::kNone) {
      // ASSERT leaves the whole test, so `*got` below is not reached without a value; the
      // remaining rows do not run then.
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want.pending);
      // The checks below read the error, which an accepted link does not have.
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(RefusalOf(got.error()), c.want.refusal) << got.error().Text();
    const auto* refused = got.error().Payload<links::Refused>();
    // Needed besides the check above, because RefusalOf also answers kInvalid for an error with no
    // payload.
    ASSERT_NE(refused, nullptr);
    if (!c.want.detail.empty()) {
      EXPECT_EQ(refused->detail, c.want.detail);
    }
    // Built from the payload's own detail, so the wording around it is checked even in rows that
    // leave the detail open.
    EXPECT_EQ(got.error().Text(),
              "link refused (" + std::string(Word(c.want.refusal)) + "): " + refused->detail);
  }
}

TEST(Read, EachParserRefusesTheOtherActions) {
  // "x" is no address, yet the refusal is unknownAction: the action is judged before the
  // parameters.
  EXPECT_EQ(RefusalOf(Parse("tarnbrook://open-space?url=x").error()), Refusal::kUnknownAction);
  // This link is valid for its own parser, so the action alone can be the reason here.
  EXPECT_EQ(RefusalOf(ParseOpenSpace("tarnbrook://widget-space").error()), Refusal::kUnknownAction);
  EXPECT_EQ(RefusalOf(ParseWidgetSpace("tarnbrook://add-profile").error()),
            Refusal::kUnknownAction);
  // An error without a Refused payload falls back to kInvalid.
  EXPECT_EQ(RefusalOf(Error("other")), Refusal::kInvalid);
}

TEST(CleanName, Table) {
  // Some literals are split because a hex escape takes in all hex digits after it: "\x85" directly
  // followed by "b" would be one escape. In the last row 127 letters and two two-byte characters
  // make 129 characters; the second is cut whole, leaving 128 characters in 129 bytes. In the row
  // before it the 128th character is a blank, which is then trimmed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  a\t\tb \n c  ", "a b c"},
      {"a\xC2\x85"
       "b\xC2\xA0"
       "c",
       "a b c"},  // U+0085 and U+00A0 are white space
      {"a\x01"
       "b\x7F"
       "c\xC2\x9F"
       "d",
       "abcd"},
      {"a\xC2\xAD"
       "b\xE2\x80\x8B"
       "c\xE2\x80\xAE"
       "d\xEF\xBB\xBF",
       "abcd"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {std::string(200, 'n'), std::string(128, 'n')},
      {std::string(127, 'n') + " x", std::string(127, 'n')},
      {std::string(127, 'n') + "\xC3\xA9\xC3\xA9", std::string(127, 'n') + "\xC3\xA9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanName(in), want) << in;
}

TEST(Check, ReadsTheWindowsRecordAgain) {
  // The host passed in must not survive: the result takes it from the server, whose capitals and
  // default port 443 go as well.
  auto p = Check({.name = " My\tWork ", .server = "https://VPN.example.com:443", .host = "evil"});
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(*p, (AddProfile{"My Work", "https://vpn.example.com", "vpn.example.com"}));
  // Without a scheme the server is refused, even though the name is fine.
  auto bad = Check({.name = "x", .server = "vpn.example.com"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(RefusalOf(bad.error()), Refusal::kServer);
}

TEST(IsAndFind, RecogniseOnlyProgramLinks) {
  EXPECT_TRUE(Is("  TarnBrook://x "));
  // The scheme alone is 12 characters and Is wants more; the next line shows that blanks around it
  // do not make up the difference.
  EXPECT_FALSE(Is("tarnbrook://"));
  EXPECT_FALSE(Is(" tarnbrook:// "));
  EXPECT_FALSE(Is("https://tarnbrook.app"));
  // Two arguments qualify; the earlier one is returned with its blanks, which parsing trims later.
  EXPECT_EQ(Find({"--flag", " tarnbrook://open-space ", "tarnbrook://add-profile"}),
            " tarnbrook://open-space ");
  EXPECT_EQ(Find({"--flag", "tarnbrook://"}), std::nullopt);
}

TEST(Pending, JsonCarriesEveryKey) {
  nlohmann::json empty = Pending{};
  // Compares the whole object, so a missing or additional key fails. The order of keys in the text
  // does not matter, since the library keeps an object's keys sorted.
  EXPECT_EQ(empty,
            nlohmann::json::parse(R"({"link":null,"space":null,"widget":null,"refusal":""})"));
  nlohmann::json widget = Pending{.widget = WidgetSpace{"w", "h", "s", true}};
  // Pins the key "profileId", which differs from the field's name, and connect as a JSON boolean,
  // not the link's "1".
  EXPECT_EQ(widget["widget"],
            nlohmann::json::parse(R"({"profileId":"w","host":"h","slug":"s","connect":true})"));
  nlohmann::json refused = Pending{.refusal = Refusal::kUnknownAction};
  EXPECT_EQ(refused["refusal"], "unknownAction");
  nlohmann::json profile = Pending{.link = AddProfile{"n", "https://h", "h"}};
  EXPECT_EQ(profile["link"],
            nlohmann::json::parse(R"({"name":"n","server":"https://h","host":"h"})"));
}

}  // namespace
}  // namespace tb::links
