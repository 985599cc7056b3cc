/*
 * Exercises the address rules through their public functions, from slugs and the development host
 * to pasted texts, links, moved refusals and portal errors. The reading tests are tables that pair
 * a text with a Want, and Check turns each row into assertions on either a fixed error or an exact
 * address and server host. Rules appear default-made, with no development host, or from Dev(), so
 * that one text can be refused under the first and read under the second. The tests share only
 * constants and can run in any order.
 */
#include "internal/spaces/address.h"

#include <gtest/gtest.h>

#include "internal/spaces/portalerror.h"

namespace tb::spaces {
namespace {

// Dereferences the result unchecked, so the literal must stay a host and port that NewRules
// accepts.
Rules Dev() { return *NewRules("127.0.0.1:8787"); }

// Expected outcome of reading a text: a host and slug, or one of the two errors.
struct Want {
  // Rows may leave out server, which then is "" and expects a target without a management host.
  std::string host, slug, server;
  // Null expects success; otherwise the error that must come back, compared by identity.
  const Error* err = nullptr;
};
// Only the address of the error is stored, so it does not matter whether the error itself, defined
// in another source file, has been constructed yet.
const Want kNotHTTPS{"", "", "", &kNotHttps};
const Want kNotSpace{"", "", "", &kNotSpaceAddress};

// A failing ASSERT leaves only this function, so the calling loop goes on to its next row; the
// trace names the row's text in the failure.
void Check(const Result<Target>& got, const Want& want, const std::string& text) {
  SCOPED_TRACE(text);
  if (want.err != nullptr) {
    // The message is evaluated only when the assertion fails, which is when got does hold a target
    // to print.
    ASSERT_FALSE(got) << got->address.String();
    EXPECT_TRUE(got.error().Is(*want.err)) << got.error().Text();
    return;
  }
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->address, (Address{want.host, want.slug}));
  EXPECT_EQ(got->server_host, want.server);
}

// Lengths 2 and 40 are the ends of the allowed range; 1 and 41 lie just outside.
TEST(Slug, Pattern) {
  EXPECT_TRUE(ValidSlug("ab"));
  EXPECT_TRUE(ValidSlug(std::string(40, 'z')));
  EXPECT_TRUE(ValidSlug("plant-7"));
  for (std::string bad : {std::string("a"), std::string(41, 'a'), std::string("Ab"),
                          std::string("a_b"), std::string("a.b"), std::string("")}) {
    EXPECT_FALSE(ValidSlug(bad)) << bad;
  }
}

TEST(NewRules, OnlyThisComputerWithAPort) {
  const std::pair<std::string, std::string> good[] = {
      {"", ""},
      {"  LOCALHOST:8787 ", "localhost:8787"},
      {"127.3.2.1:1", "127.3.2.1:1"},
      {"[::1]:8787", "[::1]:8787"},
      {"[::ffff:127.0.0.1]:80", "[::ffff:127.0.0.1]:80"},
      {"127.0.0.1:http", "127.0.0.1:http"},  // the port is not examined
  };
  for (const auto& [text, want] : good) {
    auto r = NewRules(text);
    ASSERT_TRUE(r) << text << ": " << r.error().Text();
    EXPECT_EQ(r->InsecureHost(), want);
  }
  // The two messages separate a text that does not split into host and port from one that does but
  // names another machine. "localhost:" fails the first way for want of a port, while ":8787"
  // splits into an empty host and fails the second way.
  const std::string kForm = "the insecure host is host:port, such as 127.0.0.1:8787";
  const std::string kLocal = "the insecure host must be this computer: 127.0.0.1, ::1 or localhost";
  const std::pair<std::string, std::string> bad[] = {
      {"localhost", kForm},
      {"localhost:", kForm},
      {"::1:80", kForm},
      {"[::1]", kForm},
      {"[::1]x:80", kForm},
      {"192.168.1.2:80", kLocal},
      {"portal.example.com:1", kLocal},
      {":8787", kLocal},
      {"[::2]:80", kLocal},
      {"127.000.0.1:80", kLocal},
  };
  for (const auto& [text, want] : bad) {
    auto r = NewRules(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().Text(), want) << text;
  }
}

TEST(Pasted, ReadsAddressesAndRefusesTheRest) {
  const Rules none;
  const Rules dev = Dev();
  // A text without a scheme is read as https. In the second row blanks are trimmed, the host is
  // lower-cased, the default port 443 is dropped, and only the first path segment becomes the
  // slug; in the third the port 8443 stays and the doubled slash is skipped. Slugs are never
  // lower-cased, so "Plant-7" is refused.
  const std::tuple<const Rules*, std::string, Want> cases[] = {
      {&none, "portal.example.com/plant-7", {"portal.example.com", "plant-7"}},
      {&none,
       " HTTPS://Portal.Example.com:443/plant-7/dashboards/x?a=1#b ",
       {"portal.example.com", "plant-7"}},
      {&none, "https://portal.example.com:8443//plant-7/", {"portal.example.com:8443", "plant-7"}},
      {&none, "https://Portal.example.com/Plant-7", kNotSpace},
      {&none, "http://portal.example.com/plant-7", kNotHTTPS},
      {&none, "http://portal.example.com/Plant-7", kNotSpace},  // slug first, then scheme
      {&none, "https://portal.example.com", kNotSpace},
      {&none, "https://me@portal.example.com/plant-7", kNotSpace},
      {&none, "https://10.1.1.1/plant-7", kNotSpace},
      {&none, "ftp://portal.example.com/plant-7", kNotSpace},
      {&none, "https://portal.example.com/%70lant", kNotSpace},
      {&none, "http://127.0.0.1:8787/plant-7", kNotHTTPS},
      {&dev, "http://127.0.0.1:8787/plant-7", {"127.0.0.1:8787", "plant-7"}},
      {&dev, "127.0.0.1:8787/plant-7", kNotSpace},  // https to the dev host is no DNS name
      {&dev, "http://127.0.0.1:8788/plant-7", kNotHTTPS},
      {&none, "", kNotSpace},
      {&none, "https://portal.example.com/plant-7\x7f", kNotSpace},
      {&none,
       "tarnbrook://open-space?url=https%3A%2F%2Fportal.example.com%2Fplant-7",
       {"portal.example.com", "plant-7"}},
      {&none, "TARNBROOK://open-space?url=http%3A%2F%2Fportal.example.com%2Fplant-7", kNotHTTPS},
  };
  for (const auto& [rules, text, want] : cases) Check(rules->Pasted(text), want, text);

  const std::string tail = "/" + std::string(40, 'a');
  const std::string host = "portal.example.com";
  std::string at_limit = host + tail;
  // Host and tail take 18 + 41 = 59 bytes, so 1989 blanks bring the text to exactly 2048, the
  // longest still read.
  at_limit = std::string(2048 - at_limit.size(), ' ') + at_limit;
  Check(none.Pasted(at_limit), {host, std::string(40, 'a')}, "2048 bytes with blanks");
  Check(none.Pasted("x" + std::string(2048, ' ')), kNotSpace, "2049 bytes");
  Check(none.Pasted(std::string(2049 - 8, 'a') + "/slug-ok"), kNotSpace, "2049 bytes");
}

// ParseLink takes no Rules, so no development host can be let through, and its url must be a bare
// https address: a scheme is required, and a query, fragment or further path segment refuses it.
TEST(ParseLink, ReadsOpenSpaceLinks) {
  const std::string url = "url=https%3A%2F%2Fportal.example.com%2Fplant-7";
  const std::string link = "tarnbrook://open-space?";
  // The second row shows what is tolerated: other letter case, a "/" after open-space, and a
  // server that is trimmed, lower-cased and stripped of port 443. Unknown or repeated parameters
  // refuse the whole link, and so does an encoded "?" with nothing after it.
  const std::pair<std::string, Want> cases[] = {
      {link + url, {"portal.example.com", "plant-7"}},
      {"  TarnBrook://Open-Space/?" + url + "&server=%20https%3A%2F%2FMgmt.Example.com%3A443 ",
       {"portal.example.com", "plant-7", "mgmt.example.com"}},
      {link + url + "&server=http%3A%2F%2Fmgmt.example.com", kNotHTTPS},
      {link + url + "&server=mgmt.example.com", kNotSpace},
      {link + url + "&server=https%3A%2F%2Fmgmt.example.com%2Fx", kNotSpace},
      {link + url + "&x=1", kNotSpace},
      {link + url + "&" + url, kNotSpace},
      {link + "url=", kNotSpace},
      {link + "server=https%3A%2F%2Fmgmt.example.com", kNotSpace},
      {link + url + "%3Fa%3D1", kNotSpace},
      {link + url + "%3F", kNotSpace},
      {link + url + "%23top", kNotSpace},
      {link + url + "%2Fmore", kNotSpace},
      {link + "url=http%3A%2F%2Fportal.example.com%2Fplant-7", kNotHTTPS},
      {link + "url=portal.example.com%2Fplant-7", kNotSpace},
      {link + url + ";x", kNotSpace},
      {link + url + "#frag", kNotSpace},
      {"tarnbrook://open-space/x?" + url, kNotSpace},
      {"tarnbrook://other?" + url, kNotSpace},
      {"tarnbrook:open-space?" + url, kNotSpace},
      {"https://open-space?" + url, kNotSpace},
      {"tarnbrook://me@open-space?" + url, kNotSpace},
  };
  for (const auto& [text, want] : cases) Check(ParseLink(text), want, text);
}

TEST(Link, RoundTripsAndAlwaysSaysHttps) {
  const Target targets[] = {
      {{"portal.example.com", "plant-7"}, ""},
      {{"portal.example.com:8443", "ab"}, "mgmt.example.com:9443"},
  };
  for (const auto& t : targets) {
    auto back = ParseLink(t.Link());
    ASSERT_TRUE(back) << t.Link();
    EXPECT_EQ(*back, t);
  }
  // Link writes server before url and percent-encodes ":" and "/"; the comparison is exact, so
  // parameter order matters here although ParseLink reads either order.
  EXPECT_EQ(targets[1].Link(),
            "tarnbrook://open-space?server=https%3A%2F%2Fmgmt.example.com%3A9443"
            "&url=https%3A%2F%2Fportal.example.com%3A8443%2Fab");

  // Origin belongs to Rules and can answer http for the development host. Link knows only the
  // Target and writes https for the same address.
  const Rules dev = Dev();
  auto pasted = dev.Pasted("http://127.0.0.1:8787/plant-7");
  ASSERT_TRUE(pasted);
  EXPECT_EQ(dev.Origin(pasted->address), "http://127.0.0.1:8787");
  EXPECT_EQ(pasted->Link(), "tarnbrook://open-space?url=https%3A%2F%2F127.0.0.1%3A8787%2Fplant-7");
}

// Valid accepts only the canonical form and repairs nothing: an upper-case letter or an explicit
// port 443 fails, though Pasted would have normalised both.
TEST(Rules, ValidOriginAndWebURL) {
  const Rules none;
  const Rules dev = Dev();
  EXPECT_TRUE(none.Valid({"portal.example.com:8443", "ab"}));
  EXPECT_FALSE(none.Valid({"Portal.example.com", "ab"}));
  EXPECT_FALSE(none.Valid({"portal.example.com:443", "ab"}));
  EXPECT_FALSE(none.Valid({"portal.example.com", "a"}));
  EXPECT_FALSE(none.Valid({"127.0.0.1:8787", "ab"}));
  EXPECT_TRUE(dev.Valid({"127.0.0.1:8787", "ab"}));

  const Address a{"portal.example.com", "plant-7"};
  EXPECT_EQ(none.Origin(a), "https://portal.example.com");
  // An empty path yields the space's own page with the slug added; a given path is joined to the
  // origin alone and must carry the slug itself.
  EXPECT_EQ(none.WebURL(a, ""), "https://portal.example.com/plant-7");
  EXPECT_EQ(none.WebURL(a, "/plant-7/terms?x=1"), "https://portal.example.com/plant-7/terms?x=1");
  // Bytes from 0x80 up pass unchanged, even 0xFF, which is not valid UTF-8.
  EXPECT_EQ(none.WebURL(a, "/\xC3\xA9\xFF"), "https://portal.example.com/\xC3\xA9\xFF");
  for (std::string bad : {"//evil.example.com", "/a b", "/a\\b", "x", "/a\tb", "/\x7f"}) {
    EXPECT_FALSE(none.WebURL(a, bad)) << bad;
  }
  // The leading "/" counts towards the 2048 bytes, so 1 + 2047 passes and 1 + 2048 does not.
  EXPECT_TRUE(ValidPath("/" + std::string(2047, 'a')));
  EXPECT_FALSE(ValidPath("/" + std::string(2048, 'a')));
}

// Makes a 404 refusal in which only the reason and the private origin vary, the two values that
// the Moved cases turn on.
Error NotFound(std::string reason, std::string origin) {
  PortalError pe;
  pe.code = std::string(code::kNotFound);
  pe.status = 404;
  pe.reason = std::move(reason);
  pe.private_origin = std::move(origin);
  return pe.AsError();
}

TEST(Moved, FollowsAPublicAddressRefusalToAnotherHost) {
  const Rules none;
  const Address old{"portal.example.com", "plant-7"};
  const std::pair<Error, std::optional<std::string>> cases[] = {
      {NotFound("public_address", " https://Private.Example.com/ "), "private.example.com"},
      {NotFound("public_address", "https://private.example.com:8443"), "private.example.com:8443"},
      {NotFound("public_address", "https://private.example.com/x"), std::nullopt},
      {NotFound("public_address", "https://private.example.com/?"), std::nullopt},
      {NotFound("public_address", "https://private.example.com/#x"), std::nullopt},
      {NotFound("public_address", "https://u@private.example.com"), std::nullopt},
      {NotFound("public_address", "https://PORTAL.example.com:443/"), std::nullopt},
      {NotFound("public_address", "http://private.example.com"), std::nullopt},
      {NotFound("public_address", "https://10.0.0.1"), std::nullopt},
      {NotFound("public_address", "::"), std::nullopt},
      {NotFound("gone", "https://private.example.com"), std::nullopt},
      {Error("space: not_found (404)"), std::nullopt},
  };
  for (const auto& [err, want] : cases) {
    // The refusal is wrapped first, so Moved has to find the portal error beneath an outer one.
    auto moved = none.Moved(Error::Wrap("read", err), old);
    ASSERT_EQ(moved.has_value(), want.has_value()) << err.Text();
    if (want) {
      // Only the host changes; the slug is carried over from the old address.
      EXPECT_EQ(*moved, (Address{*want, "plant-7"}));
    }
  }
  // An http origin counts as a move only when it is the development host of these very rules.
  auto dev = Dev().Moved(NotFound("public_address", "http://127.0.0.1:8787"), old);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->host, "127.0.0.1:8787");
}

TEST(PortalError, TextAndCode) {
  // Status is left unset, so the text carries the cause and no number; the second half sets a
  // status and clears the cause to get the other form.
  PortalError pe{.code = "unreachable", .cause = Error("connection refused")};
  EXPECT_EQ(pe.Text(), "space: unreachable: connection refused");
  pe.code = "not_found";
  pe.status = 404;
  pe.cause.reset();
  EXPECT_EQ(pe.AsError().Text(), "space: not_found (404)");
  EXPECT_EQ(CodeOf(Error::Wrap("x", pe.AsError())), "not_found");
  // An error that holds no portal error is given the code "unreachable".
  EXPECT_EQ(CodeOf(Error("other")), "unreachable");
}

}  // namespace
}  // namespace tb::spaces
