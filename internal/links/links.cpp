/*
 * Sorts a program link by its host part, which names the action, checks the parameters that action
 * takes, and gives back a plain record or an error with a Refused payload. Read parses the link
 * once to learn the action, then passes the same raw text to that action's parser, which parses it
 * again and so also works when called alone. Add-profile data meets the same server and name rules
 * whether it comes from a link or back from the window through Check.
 */
#include "internal/links/links.h"

#include <fmt/format.h>
#include <glib.h>

#include "base/quote/quote.h"
#include "base/weburl/weburl.h"
#include "internal/address/address.h"
#include "internal/spaces/address.h"

namespace tb::links {
namespace {

constexpr std::string_view kScheme = "tarnbrook://";

// The text is formatted before detail is moved into the payload; the other way round it would be
// built from a moved-from string. Refuse(kInvalid, "connect") reads "link refused (invalid):
// connect".
std::unexpected<Error> Refuse(Refusal r, std::string detail) {
  std::string text = fmt::format("link refused ({}): {}", Word(r), detail);
  return Fail(Error::WithPayload(std::move(text), Refused{r, std::move(detail)}));
}

struct Action {
  std::string word;
  weburl::URL url;
};

Result<Action> ActionOf(std::string_view link) {
  // Measured before trimming, so white space around the link counts towards the limit.
  if (link.size() > kMaxLink) {
    return Refuse(Refusal::kInvalid, fmt::format("longer than {} bytes", kMaxLink));
  }
  auto url = weburl::Parse(weburl::TrimSpace(link));
  if (!url) return Refuse(Refusal::kInvalid, fmt::format("parse: {}", url.error()));
  if (url->scheme != "tarnbrook") {
    return Refuse(Refusal::kInvalid, fmt::format("scheme {}", Quote(url->scheme)));
  }
  if (!url->opaque.empty() || url->has_user || (!url->path.empty() && url->path != "/")) {
    return Refuse(Refusal::kInvalid, "unexpected form");
  }
  // A port stays part of the word, so "widget-space:80" matches no action. The word is made before
  // the URL is moved into the result.
  std::string word = AsciiLower(url->host);
  return Action{std::move(word), std::move(*url)};
}

Result<Action> ActionIs(std::string_view link, std::string_view want) {
  auto action = ActionOf(link);
  if (!action) return action;
  if (action->word != want) {
    return Refuse(Refusal::kUnknownAction, fmt::format("action {}", Quote(action->word)));
  }
  return action;
}

// One bad escape such as "%zz" refuses the whole link; parameters read before it are not used.
Result<weburl::Values> Query(const weburl::URL& url) {
  weburl::Values values;
  if (auto r = weburl::ParseQuery(url.raw_query, values); !r) {
    return Refuse(Refusal::kInvalid, fmt::format("query: {}", r.error()));
  }
  return values;
}

// An absent key and an empty value both give "", so callers cannot tell "name=" from no name.
std::string First(const weburl::Values& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() || it->second.empty() ? "" : it->second.front();
}

Result<AddProfile> FromServer(std::string_view server, std::string_view name) {
  auto s = address::ParseHTTPS(server);
  if (!s) return Refuse(Refusal::kServer, s.error().Text());
  std::string clean = CleanName(name);
  // Copied, not moved, because the host is still needed for the record below. A name of blanks
  // alone, "+%09+", ends up as "vpn.example.com".
  if (clean.empty()) clean = s->host;
  return AddProfile{std::move(clean), std::move(s->url), std::move(s->host)};
}

bool IsControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

void AppendRune(std::string& out, char32_t c) {
  // GLib writes up to six bytes and no terminating zero, so the returned length decides what is
  // appended.
  char buf[6];
  const gint n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string_view Word(Refusal r) {
  switch (r) {
    case Refusal::kNone:
      return "";
    case Refusal::kInvalid:
      return "invalid";
    case Refusal::kUnknownAction:
      return "unknownAction";
    case Refusal::kSpace:
      return "space";
    case Refusal::kServer:
      return "server";
  }
  return "invalid";
}

Refusal RefusalOf(const Error& err) {
  const auto* refused = err.Payload<Refused>();
  return refused == nullptr ? Refusal::kInvalid : refused->refusal;
}

void to_json(nlohmann::json& j, const AddProfile& p) {
  j = nlohmann::json{{"name", p.name}, {"server", p.server}, {"host", p.host}};
}

void from_json(const nlohmann::json& j, AddProfile& p) {
  j.at("name").get_to(p.name);
  j.at("server").get_to(p.server);
  j.at("host").get_to(p.host);
}

void to_json(nlohmann::json& j, const OpenSpace& s) {
  j = nlohmann::json{{"link", s.link}, {"host", s.host}, {"slug", s.slug}};
}

void to_json(nlohmann::json& j, const WidgetSpace& w) {
  j = nlohmann::json{
      {"profileId", w.profile_id}, {"host", w.host}, {"slug", w.slug}, {"connect", w.connect}};
}

void to_json(nlohmann::json& j, const Pending& p) {
  // Both branches must be json for the conditional to have one type. A missing record becomes
  // null, so its key is still there for the page.
  auto or_null = [](const auto& record) {
    return record ? nlohmann::json(*record) : nlohmann::json(nullptr);
  };
  j = nlohmann::json{{"link", or_null(p.link)},
                     {"space", or_null(p.space)},
                     {"widget", or_null(p.widget)},
                     {"refusal", Word(p.refusal)}};
}

bool Is(std::string_view text) {
  const std::string_view t = weburl::TrimSpace(text);
  return t.size() > kScheme.size() && EqualFoldAscii(t.substr(0, kScheme.size()), kScheme);
}

std::optional<std::string> Find(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (Is(a)) return a;
  }
  return std::nullopt;
}

// Works in two passes, so that dropped characters and collapsed blanks do not use up the length
// limit.
std::string CleanName(std::string_view text) {
  std::string spaced;
  bool blank = true;  // drops leading white space and collapses runs
  while (!text.empty()) {
    std::size_t width = 0;
    const char32_t c = DecodeRune(text, width);
    text.remove_prefix(width);
    // Must come before the control test: tab, newline and U+0085 are controls too, and "a\tb"
    // would otherwise become "ab" instead of "a b".
    if (weburl::IsSpace(c)) {
      if (!blank) spaced.push_back(' ');
      blank = true;
      continue;
    }
    // Leaves `blank` as it was, so a control between two blanks still gives one blank.
    if (IsControl(c) || g_unichar_type(static_cast<gunichar>(c)) == G_UNICODE_FORMAT) continue;
    AppendRune(spaced, c);
    blank = false;
  }
  std::string out;
  std::size_t runes = 0;
  // Counts characters, not bytes, so the cut never splits a multi-byte one. It may leave a blank
  // at the end, which is why trimming follows.
  for (std::string_view rest = spaced; !rest.empty() && runes < kMaxName; ++runes) {
    std::size_t width = 0;
    DecodeRune(rest, width);
    out.append(rest.substr(0, width));
    rest.remove_prefix(width);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

Result<AddProfile> Parse(std::string_view link) {
  auto action = ActionIs(link, "add-profile");
  if (!action) return Fail(action.error());
  auto query = Query(action->url);
  if (!query) return Fail(query.error());
  for (const auto& [key, values] : *query) {
    // First would quietly take the first of several values. This holds for unknown parameters too,
    // though a single one is ignored.
    if (values.size() > 1) {
      return Refuse(Refusal::kInvalid, fmt::format("parameter {} repeated", Quote(key)));
    }
  }
  return FromServer(First(*query, "url"), First(*query, "name"));
}

// The record's own host is not read; it is derived again from the server.
Result<AddProfile> Check(const AddProfile& p) { return FromServer(p.server, p.name); }

Result<OpenSpace> ParseOpenSpace(std::string_view link) {
  // Checked first so that another action is refused as unknownAction and not as a bad space.
  auto action = ActionIs(link, "open-space");
  if (!action) return Fail(action.error());
  auto target = spaces::ParseLink(link);
  if (!target) return Refuse(Refusal::kSpace, target.error().Text());
  return OpenSpace{target->Link(), target->address.host, target->address.slug};
}

Result<WidgetSpace> ParseWidgetSpace(std::string_view link) {
  auto action = ActionIs(link, "widget-space");
  if (!action) return Fail(action.error());
  if (!action->url.fragment.empty()) return Refuse(Refusal::kInvalid, "unexpected form");
  auto query = Query(action->url);
  if (!query) return Fail(query.error());
  for (const auto& [key, values] : *query) {
    // Stricter than Parse: an unknown parameter refuses the link instead of being ignored.
    if (values.size() > 1 || (key != "profile" && key != "url" && key != "connect")) {
      return Refuse(Refusal::kInvalid, fmt::format("parameter {}", Quote(key)));
    }
  }
  // The bare link of a widget that shows no space.
  if (query->empty()) return WidgetSpace{};

  WidgetSpace out;
  out.profile_id = First(*query, "profile");
  bool control = false;
  for (std::string_view rest = out.profile_id; !rest.empty();) {
    std::size_t width = 0;
    const char32_t c = DecodeRune(rest, width);
    rest.remove_prefix(width);
    // A byte that is not UTF-8 decodes as U+FFFD, which is no control.
    control = control || IsControl(c);
  }
  // The limit counts bytes after percent-decoding, not characters.
  if (out.profile_id.empty() || out.profile_id.size() > kMaxProfileID || control) {
    return Refuse(Refusal::kSpace, "profile");
  }

  auto url = weburl::Parse(First(*query, "url"));
  // A view into `url`, valid while that lives; the slug below takes a copy.
  std::string_view path = url ? std::string_view(url->path) : std::string_view();
  // With one leading slash gone, a slash still in the path means a second piece: "/s1/x" leaves
  // "s1/x" and is refused.
  if (path.starts_with('/')) path.remove_prefix(1);
  if (!url || url->scheme != "https" || url->has_user || url->force_query ||
      !url->raw_query.empty() || !url->fragment.empty() || url->host.empty() || path.empty() ||
      path.find('/') != std::string_view::npos) {
    return Refuse(Refusal::kSpace, "not a space's address");
  }
  out.host = AsciiLower(url->host);
  out.slug = std::string(path);

  const std::string connect = First(*query, "connect");
  // Absent and empty both mean false; "true" is refused.
  if (!connect.empty() && connect != "1") return Refuse(Refusal::kInvalid, "connect");
  out.connect = connect == "1";
  return out;
}

Result<Pending> Read(std::string_view link) {
  auto action = ActionOf(link);
  if (action && action->word == "widget-space") {
    auto w = ParseWidgetSpace(link);
    if (!w) return Fail(w.error());
    return Pending{.widget = std::move(*w)};
  }
  if (action && action->word == "open-space") {
    auto s = ParseOpenSpace(link);
    if (!s) return Fail(s.error());
    return Pending{.space = std::move(*s)};
  }
  // Also takes links that failed to parse and unknown actions: Parse meets the same failure and
  // supplies the refusal, so this branch must stay last.
  auto p = Parse(link);
  if (!p) return Fail(p.error());
  return Pending{.link = std::move(*p)};
}

}  // namespace tb::links
