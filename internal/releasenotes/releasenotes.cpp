/*
 * Reads the published release list, picks one app's releases between two versions, and works out
 * what an update brought. Client::Between drives the reading: List hands it the kept list or a
 * fresh one made by Get and Decode, and Between then filters, sorts and, if needed, adds an entry
 * for the target version. Get sorts HTTP answers into a body, an absence or an error. UpdatedOf is
 * separate from the client and relies only on version comparison and the callback it is given.
 */
#include "internal/releasenotes/releasenotes.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/log/log.h"
#include "base/quote/quote.h"
#include "base/weburl/weburl.h"
#include "internal/releasenotes/fetch.h"
#include "settings/settings.h"

namespace tb::releasenotes {

using Json = nlohmann::json;

const Error kNoApp = Error::Fixed("no app for this system is published");

void to_json(Json& j, const Release& r) {
  j = Json{{"version", r.version}, {"date", r.date}, {"notes", r.notes}};
}

void to_json(Json& j, const Updated& u) { j = Json{{"from", u.from}, {"to", u.to}}; }

std::string ServerAddress() { return "https://" + std::string(settings::kDownloadHost); }

std::string UserAgent(std::string_view version) {
  return "tarnbrook-desktop/" + std::string(version);
}

namespace {

// The member `key` of `object` when it is of the wanted kind; null and
// absence read as none. The message names the key, never the document's bytes.
template <class Kind>
Result<const Json*> Member(const Json& object, std::string_view key, Kind is_kind,
                           std::string_view kind) {
  // On a value that is not an object, find gives end(), which would read as absence; callers
  // therefore check is_object first.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  if (!is_kind(*it)) return Fail(fmt::format("{} is not {}", Quote(key), kind));
  // Points into the parsed document, so it is good only while that document lives.
  return &*it;
}

Result<std::string> Text(const Json& object, std::string_view key) {
  auto m = Member(
      object, key, [](const Json& v) { return v.is_string(); }, "a text");
  if (!m) return Fail(m.error());
  // A missing or null text becomes "", so a release without a date or notes is still accepted.
  return *m == nullptr ? std::string() : (*m)->get<std::string>();
}

Result<const Json*> List(const Json& object, std::string_view key) {
  return Member(
      object, key, [](const Json& v) { return v.is_array(); }, "a list");
}

Result<std::vector<Release>> Collect(const Json& doc, std::string_view app) {
  auto apps = List(doc, "apps");
  if (!apps) return Fail(apps.error());
  std::vector<Release> out;
  if (*apps == nullptr) return out;
  for (const Json& a : **apps) {
    if (!a.is_object()) return Fail("an app is not an object");
    auto id = Text(a, "id");
    if (!id) return Fail(id.error());
    // Entries of other apps are passed over before their releases are looked at. The loop goes on
    // after a match, so several entries with the same id are joined.
    if (*id != app) continue;
    auto releases = List(a, "releases");
    if (!releases) return Fail(releases.error());
    if (*releases == nullptr) continue;
    for (const Json& r : **releases) {
      if (!r.is_object()) return Fail("a release is not an object");
      Release release;
      // Pairs each key with a pointer to the field it fills; `release` may be moved away only
      // after this loop.
      for (auto [key, field] : {std::pair{"version", &release.version},
                                {"date", &release.date},
                                {"notes", &release.notes}}) {
        auto text = Text(r, key);
        if (!text) return Fail(text.error());
        *field = std::move(*text);
      }
      release.notes = std::string(weburl::TrimSpace(release.notes));
      out.push_back(std::move(release));
    }
  }
  return out;
}

// The releases of `app` in file order, notes trimmed. The schema is read
// first, so a file of another schema says so whatever its shape.
Result<std::vector<Release>> Decode(std::string_view body, std::string_view app) {
  // The last argument turns exceptions off: malformed input gives a discarded value, tested next.
  const Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded()) return Fail("read releases.json: not a JSON document");
  if (!doc.is_object()) return Fail("read releases.json: not a JSON object");
  auto schema = Member(
      doc, "schema", [](const Json& v) { return v.is_number_integer(); }, "a whole number");
  if (!schema) return Fail("read releases.json", schema.error());
  // A file without a schema counts as schema 0 and is refused below.
  const long long number = *schema == nullptr ? 0 : (*schema)->get<long long>();
  if (number != 1) return Fail(fmt::format("releases.json has schema {}, not 1", number));
  auto releases = Collect(doc, app);
  if (!releases) return Fail("read releases.json", releases.error());
  return releases;
}

}  // namespace

Client::Client(std::string base, std::string app, std::string user_agent, ClientOptions options)
    : base_(std::move(base)),
      app_(std::move(app)),
      user_agent_(std::move(user_agent)),
      now_(options.now ? std::move(options.now) : [] { return std::chrono::steady_clock::now(); }) {
}

Result<std::optional<std::string>> Client::Get(const ContextPtr& ctx, std::string_view name) const {
  auto fetched = HttpsGet(ctx, base_ + "/" + std::string(name), user_agent_, kMaxBody,
                          std::chrono::duration_cast<std::chrono::milliseconds>(kRequestLimit));
  if (!fetched) {
    if (fetched.error().Is(kTooLarge)) {
      return Fail(fmt::format("read {}: larger than {} bytes", name, kMaxBody));
    }
    return Fail(fmt::format("read {}", name), fetched.error());
  }
  switch (fetched->status) {
    case 200:
      return std::optional<std::string>(std::move(fetched->body));
    // Both answers mean absence, not failure. The caller decides what that is worth: List fails,
    // while Between goes on with empty notes.
    case 403:
    case 404:
      return std::optional<std::string>();
    default:
      // Redirects end here too, since they are not followed: "read releases.json: 302 Found".
      return Fail(fmt::format("read {}: {}", name, fetched->status_line));
  }
}

Result<std::vector<Release>> Client::List(const ContextPtr& ctx) {
  {
    std::lock_guard lock(mu_);
    // The list is reused at an age of 299 s and read again at 300 s. Callers get a copy, which
    // they may change without the lock.
    if (listed_ && now_() - listed_at_ < kListLife) return *listed_;
  }
  auto body = Get(ctx, "releases.json");
  if (!body) return Fail(body.error());
  if (!*body) return Fail("releases.json is not published");
  auto releases = Decode(**body, app_);
  if (!releases) return Fail(releases.error());
  std::lock_guard lock(mu_);
  // Reached only after a successful decode, so a failed read leaves the kept list and its time
  // untouched. The lifetime counts from here, after the download.
  listed_ = *releases;
  listed_at_ = now_();
  return releases;
}

// When the list lacks `to` (a pre-release, or a release not yet listed),
// `to` still heads the answer: a pre-release with the notes of its own file,
// a release with none.
Result<std::vector<Release>> Client::Between(const ContextPtr& ctx, std::string_view from,
                                             std::string_view to) {
  if (app_.empty()) return Fail(kNoApp);
  const auto last = Parse(to);
  if (!last) return Fail(fmt::format("version {} is not one", Quote(to)));
  auto listed = List(ctx);
  if (!listed) return Fail(listed.error());
  // May be empty; then only an entry equal to `to` is kept below.
  const auto first = Parse(from);

  std::vector<std::pair<Version, Release>> kept;
  for (auto& r : *listed) {
    const auto v = Parse(r.version);
    // Drops entries whose version does not parse and those newer than `to`.
    if (!v || Compare(*v, *last) > 0) continue;
    // From 2.6.0 to 2.8.0 this keeps 2.7.0 and 2.8.0 but not 2.6.0.
    if (first ? Compare(*v, *first) > 0 : Compare(*v, *last) == 0) {
      kept.emplace_back(*v, std::move(r));
    }
  }
  // Stable, so entries whose versions compare equal stay in file order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return Compare(a.first, b.first) > 0; });
  std::vector<Release> out;
  out.reserve(kept.size() + 1);
  // Compares text, not versions: with `to` "2.7.1", a listed "v2.7.1" is kept but does not count
  // as the head, so an entry for "2.7.1" is put before it.
  if (kept.empty() || kept.front().second.version != to) {
    Release head{std::string(to), "", ""};
    if (!last->pre.empty()) {
      // Parse admits only identifier characters, and the segment is escaped
      // all the same: the text never steps out of its folder.
      auto notes = Get(ctx, weburl::PathEscape(app_) + "/" + weburl::PathEscape(to) + "/notes.md");
      if (!notes) return Fail(notes.error());
      if (*notes) head.notes = std::string(weburl::TrimSpace(**notes));
    }
    out.push_back(std::move(head));
  }
  for (auto& [v, r] : kept) out.push_back(std::move(r));
  return out;
}

Updated UpdatedOf(const std::function<Noted(std::string_view version)>& note,
                  std::string_view running) {
  const auto now = Parse(running);
  // Must come before note(), which would otherwise record a text that is no version.
  if (!now) return {};
  Noted noted = note(running);
  // A failed recording is only logged; the answer still follows from what was found.
  if (noted.error) log::Warn("record the version running: {}", *noted.error);
  if (!noted.previous.empty()) {
    const auto before = Parse(noted.previous);
    // The same version, a downgrade or an unreadable earlier text tells nothing. 2.8.0-rc.2 counts
    // as older than 2.8.0.
    if (before && Compare(*before, *now) < 0) return {noted.previous, std::string(running)};
    return {};
  }
  if (noted.existed) return {"", std::string(running)};
  return {};
}

}  // namespace tb::releasenotes
