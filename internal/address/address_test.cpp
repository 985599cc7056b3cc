#include "internal/address/address.h"

#include <gtest/gtest.h>

namespace tb::address {
namespace {

struct Case {
  std::string text;
  std::string want;  // the host form, or the whole error text
};

TEST(ParseHTTPS, GivesTheCanonicalForms) {
  // The port "000000000443" is twelve digits long but loses its zeros before its length is judged,
  // so it counts as 443 and is dropped.
  const Case cases[] = {
      {"https://Portal.Example.COM.", "portal.example.com"},
      {"  https://portal.example.com/  ", "portal.example.com"},
      {"HTTPS://portal.example.com:443", "portal.example.com"},
      {"https://portal.example.com:443/", "portal.example.com"},
      {"https://portal.example.com:08443", "portal.example.com:8443"},
      {"https://portal.example.com:000000000443", "portal.example.com"},
      {"https://portal.example.com:", "portal.example.com"},
      {"https://portal.example.com.:1", "portal.example.com:1"},
      {"https://portal.example.com:65535", "portal.example.com:65535"},
      {"https://123.example.com", "123.example.com"},
      {"https://a-b.c-d.io", "a-b.c-d.io"},
  };
  for (const auto& c : cases) {
    auto got = ParseHTTPS(c.text);
    // Stops at the first bad row. The message, with its call to error(), is evaluated only on a
    // failure, when there is an error to read.
    ASSERT_TRUE(got) << c.text << ": " << got.error().Text();
    EXPECT_EQ(got->host, c.want) << c.text;
    EXPECT_EQ(got->url, "https://" + c.want) << c.text;
  }
}

TEST(ParseHTTPS, RefusesWithItsReason) {
  const Case cases[] = {
      {"http://portal.example.com", "scheme \"http\""},
      {"portal.example.com", "scheme \"\""},
      {"https://portal.example.com/x", "more than a host"},
      {"https://portal.example.com?", "more than a host"},
      {"https://portal.example.com/?a=1", "more than a host"},
      {"https://portal.example.com#top", "more than a host"},
      {"https://me@portal.example.com", "more than a host"},
      {"https:portal.example.com", "more than a host"},
      {"https://", "no host"},
      {"https://.:8443", "no host"},
      {"https://localhost", "host \"localhost\" is not a DNS name"},
      {"https://10.0.0.1", "host \"10.0.0.1\" is not a DNS name"},
      {"https://[::1]:8443", "host \"::1\" is not a DNS name"},
      {"https://my_host.example.com", "host \"my_host.example.com\" is not a DNS name"},
      {"https://example.123", "host \"example.123\" is not a DNS name"},
      {"https://-a.example.com", "host \"-a.example.com\" is not a DNS name"},
      {"https://a-.example.com", "host \"a-.example.com\" is not a DNS name"},
      {"https://a..example.com", "host \"a..example.com\" is not a DNS name"},
      {"https://Portal.example.com..", "host \"portal.example.com.\" is not a DNS name"},
      {"https://B%C3%BCcher.de",
       "host \"b\xC3\xBC"
       "cher.de\" is not a DNS name"},
      {"https://xn--bcher-kva.de:0", "port \"0\""},
      {"https://portal.example.com:65536", "port \"65536\""},
      {"https://portal.example.com:99999999999999999999", "port \"99999999999999999999\""},
      {"https://portal.example.com:x",
       "parse: parse \"https://portal.example.com:x\": invalid port \":x\" after host"},
  };
  for (const auto& c : cases) {
    auto got = ParseHTTPS(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Text(), "not a server address: " + c.want) << c.text;
  }
}

TEST(Parse, AddsHttpsToBareHostsAndRefusesBlank) {
  auto bare = Parse(" Portal.Example.com:8443 ");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->url, "https://portal.example.com:8443");

  // The bytes C2 A0 are a no-break space in UTF-8; it is trimmed like the tab and newline, so the
  // text counts as empty and not as a bad host.
  EXPECT_EQ(Parse("\xC2\xA0\t \n").error().Text(), "not a server address: empty");
  // A text with "://" gets no prefix, so its own scheme is judged.
  EXPECT_EQ(Parse("http://portal.example.com").error().Text(),
            "not a server address: scheme \"http\"");
  EXPECT_EQ(Parse("portal.example.com/x").error().Text(), "not a server address: more than a host");
}

TEST(DNSName, LengthLimits) {
  const std::string label63(63, 'a');
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 bytes.
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  EXPECT_TRUE(IsDNSName(longest));
  // One more byte makes 254 while the last label, now 62, is still within its limit, so the total
  // length alone decides.
  EXPECT_FALSE(IsDNSName(longest + "b"));
  // The whole name is 67 bytes, so this refusal comes from the 64-byte label.
  EXPECT_FALSE(IsDNSName(std::string(64, 'a') + ".io"));
  // With its dot the host is 254 bytes long; it passes because ParseHTTPS takes the dot off before
  // the length check.
  EXPECT_TRUE(ParseHTTPS("https://" + longest + "."));
  EXPECT_FALSE(ParseHTTPS("https://" + longest + "b"));
}

}  // namespace
}  // namespace tb::address
