#include "base/weburl/weburl.h"

#include <gtest/gtest.h>

namespace tb::weburl {
namespace {

struct Parts {
  std::string text;
  std::string scheme, opaque, user, host, path, query, fragment;
  bool force_query = false;
};

TEST(Parse, SplitsEveryPart) {
  const Parts cases[] = {
      {"https://Example.com", "https", "", "", "Example.com", "", "", ""},
      {"HTTPS://a.b:8443/x/y?q=1#top", "https", "", "", "a.b:8443", "/x/y", "q=1", "top"},
      {"https://u:p%40w@h.io/", "https", "", "u:p@w", "h.io", "/", "", ""},
      {"https://h.io/?", "https", "", "", "h.io", "/", "", "", true},
      {"https://h.io/a?b?c", "https", "", "", "h.io", "/a", "b?c", ""},
      {"mailto:x@y.z", "mailto", "x@y.z", "", "", "", "", ""},
      {"https:h.io", "https", "h.io", "", "", "", "", ""},
      {"example.com/slug", "", "", "", "", "example.com/slug", "", ""},
      {"//h.io/p", "", "", "", "h.io", "/p", "", ""},
      {"https://[::1]:80/", "https", "", "", "[::1]:80", "/", "", ""},
      {"https://h.io/a%20b%2Fc", "https", "", "", "h.io", "/a b/c", "", ""},
      {"https://b%C3%BCcher.de", "https", "", "",
       "b\xC3\xBC"
       "cher.de",
       "", "", ""},
      {"https://h.io/#a%23b", "https", "", "", "h.io", "/", "", "a#b"},
      {"https://h.io:", "https", "", "", "h.io:", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = Parse(c.text);
    ASSERT_TRUE(u) << u.error().Text();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->opaque, c.opaque);
    std::string user = u->username + (u->has_password ? ":" + u->password : "");
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(u->has_user, !c.user.empty());
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->raw_query, c.query);
    EXPECT_EQ(u->fragment, c.fragment);
    EXPECT_EQ(u->force_query, c.force_query);
  }
}

TEST(Parse, RefusesWithTheReadersWords) {
  const std::pair<std::string, std::string> cases[] = {
      {"://h.io", "parse \"://h.io\": missing protocol scheme"},
      {"https://h.io:x", "parse \"https://h.io:x\": invalid port \":x\" after host"},
      {"https://[::1", "parse \"https://[::1\": missing ']' in host"},
      {"https://[::1]x", "parse \"https://[::1]x\": invalid port \"x\" after host"},
      {"https://h.io/%zz", "parse \"https://h.io/%zz\": invalid URL escape \"%zz\""},
      {"https://h.io/%4", "parse \"https://h.io/%4\": invalid URL escape \"%4\""},
      {"https://h%41.io", "parse \"https://h%41.io\": invalid URL escape \"%41\""},
      {"https://h io", "parse \"https://h io\": invalid character \" \" in host name"},
      {"https://a\x01", "parse \"https://a\\x01\": invalid control character in URL"},
      {"https://a b@h.io", "parse \"https://a b@h.io\": invalid userinfo"},
      {"1a:b", "parse \"1a:b\": first path segment in URL cannot contain colon"},
      {"https://h.io/#%g", "parse \"https://h.io/#%g\": invalid URL escape \"%g\""},
  };
  for (const auto& [text, want] : cases) {
    auto u = Parse(text);
    ASSERT_FALSE(u) << text;
    EXPECT_EQ(u.error().Text(), want);
  }
}

TEST(Parse, HostnameAndPort) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"https://h.io:8443", "h.io", "8443"}, {"https://h.io:", "h.io", ""},
      {"https://[::1]:9/", "::1", "9"},      {"https://[fe80::1%25en0]", "fe80::1%en0", ""},
      {"https://h.io", "h.io", ""},
  };
  for (const auto& [text, host, port] : cases) {
    auto u = Parse(text);
    ASSERT_TRUE(u) << text;
    EXPECT_EQ(u->Hostname(), host) << text;
    EXPECT_EQ(u->Port(), port) << text;
  }
}

TEST(Parse, EscapedPathKeepsTheWrittenFormWhenValid) {
  EXPECT_EQ(Parse("https://h.io/a%2Fb/c")->EscapedPath(), "/a%2Fb/c");
  EXPECT_EQ(Parse("https://h.io/a%2fb")->EscapedPath(), "/a%2fb");
  // A raw blank is not a valid encoding: the path is encoded anew.
  EXPECT_EQ(Parse("https://h.io/\xC3\xA9")->EscapedPath(), "/%C3%A9");
}

TEST(Query, ReadsValuesAndReportsTheFirstFault) {
  Values v;
  ASSERT_TRUE(ParseQuery("b=2&a=1+x&a=%C3%A9&&c", v));
  EXPECT_EQ(v["a"], (std::vector<std::string>{"1 x", "\xC3\xA9"}));
  EXPECT_EQ(v["b"], (std::vector<std::string>{"2"}));
  EXPECT_EQ(v["c"], (std::vector<std::string>{""}));

  Values bad;
  auto r = ParseQuery("a=1;b=2&c=%x&d=4", bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "invalid semicolon separator in query");
  EXPECT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad["d"], (std::vector<std::string>{"4"}));
}

TEST(Escape, QueryAndPathSegmentRoundTrip) {
  EXPECT_EQ(QueryEscape("https://h.io/a b?c=d&e"), "https%3A%2F%2Fh.io%2Fa+b%3Fc%3Dd%26e");
  EXPECT_EQ(PathEscape("a/b c?d;e,f:g@h"), "a%2Fb%20c%3Fd%3Be%2Cf:g@h");
  for (const std::string s : {"a/b c?d", "\xC3\xA9~-._+", "%", ""}) {
    EXPECT_EQ(*QueryUnescape(QueryEscape(s)), s);
    EXPECT_EQ(*PathUnescape(PathEscape(s)), s);
  }
  EXPECT_EQ(EncodeQuery({{"url", {"https://h.io/s"}}, {"server", {"https://m.io"}}}),
            "server=https%3A%2F%2Fm.io&url=https%3A%2F%2Fh.io%2Fs");
}

}  // namespace
}  // namespace tb::weburl

namespace tb::weburl {
namespace {

TEST(TrimSpace, AsciiAndUnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace(" \t\xC2\xA0h.io\xE2\x80\xA8\xE3\x80\x80\n"), "h.io");
  EXPECT_EQ(TrimSpace("\xC2\xA0"), "");
  // A stray byte is no white space, even when it ends a white space character's bytes.
  EXPECT_EQ(TrimSpace("a\xA0"), "a\xA0");
  EXPECT_EQ(TrimSpace("\xE2\x80"), "\xE2\x80");
  EXPECT_EQ(TrimSpace("\xC3\xA9 "), "\xC3\xA9");
}

}  // namespace
}  // namespace tb::weburl
