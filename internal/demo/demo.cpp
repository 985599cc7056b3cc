/*
 * Fetches the demo organisation's roles document over HTTPS, decodes it and answers lookups on the
 * result. Fetch drives one libcurl transfer until it ends or the context does, then hands the
 * bounded body to Decode. Decode checks the shape of the fields it knows, then the version, and
 * then filters the roles into the list, the key map and the space map of Document, so a listed
 * role has a key but perhaps no space. IsServer and End stand apart and need no document.
 */
#include "internal/demo/demo.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/curlload/curlload.h"
#include "base/curltrust/curltrust.h"
#include "base/quote/quote.h"
#include "base/weburl/weburl.h"
#include "settings/settings.h"

namespace tb::demo {

const Error kDemoTooNew = Error::Fixed("the demo needs a newer Tarnbrook");
const Error kNoUsableDemoRole = Error::Fixed("no usable demo role");

namespace {

using Ordered = nlohmann::ordered_json;

// A shape error names the key, never the document's bytes.
struct ShapeError {
  std::string text;
};

// Calls each(field, value) for every member whose key matches one of the
// fields regardless of letter case, in the document's order, so a later
// spelling of a key wins as it would for a plain assignment.
template <class Each>
void Members(const Ordered& object, std::initializer_list<std::string_view> fields, Each each) {
  // Document order is why the ordered JSON type matters: for "id" followed by "ID", the second is
  // read last and wins, while a sorted object would visit "ID" first.
  for (auto it = object.begin(); it != object.end(); ++it) {
    for (std::string_view field : fields) {
      if (EqualFoldAscii(it.key(), field)) {
        each(field, it.value());
        break;
      }
    }
  }
}

// Null leaves the field as it is.
void ReadText(const Ordered& v, std::string_view key, std::string& out) {
  if (v.is_null()) return;
  if (!v.is_string()) throw ShapeError{fmt::format("{} is not a text", Quote(key))};
  out = v.get<std::string>();
}

// The parser stores -5 as signed and 60 as unsigned, and is_number_integer holds for both, hence
// the two branches. An unsigned value above the signed maximum, such as 9223372036854775808, is
// refused rather than wrapped; 1.5 is a float and refused too.
void ReadInteger(const Ordered& v, std::string_view key, std::int64_t& out) {
  if (v.is_null()) return;
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return;
  }
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return;
  }
  throw ShapeError{fmt::format("{} is not an integer", Quote(key))};
}

void ReadTexts(const Ordered& v, std::string_view key, std::vector<std::string>& out) {
  if (v.is_null()) return;
  if (!v.is_array()) throw ShapeError{fmt::format("{} is not a list", Quote(key))};
  // A second spelling of the key replaces the first list instead of adding to it. A null item
  // becomes an empty text.
  out.clear();
  for (const auto& item : v) {
    std::string text;
    ReadText(item, key, text);
    out.push_back(std::move(text));
  }
}

// "no usable demo role: " and the cause, still kErrNoUsableDemoRole.
Error Unusable(std::string_view cause) {
  return Error::WithCause(fmt::format("{}: {}", kNoUsableDemoRole.Text(), cause),
                          kNoUsableDemoRole);
}

struct WireSpace {
  std::string url;
  std::string token;
};

struct WireRole {
  Role role;
  std::string setup_key;
  std::optional<WireSpace> space;
};

// A null role gives an empty one, which Decode later drops for its missing id; another non-object
// fails the whole document.
WireRole ReadRole(const Ordered& v) {
  WireRole r;
  if (v.is_null()) return r;
  if (!v.is_object()) throw ShapeError{"a role is not an object"};
  Members(
      v,
      {"id", "title", "subtitle", "summary", "sees", "notIncluded", "symbol", "setupKey", "space"},
      [&](std::string_view field, const Ordered& value) {
        if (field == "id") ReadText(value, field, r.role.id);
        if (field == "title") ReadText(value, field, r.role.title);
        if (field == "subtitle") ReadText(value, field, r.role.subtitle);
        if (field == "summary") ReadText(value, field, r.role.summary);
        if (field == "sees") ReadTexts(value, field, r.role.sees);
        if (field == "notIncluded") ReadTexts(value, field, r.role.not_included);
        if (field == "symbol") ReadText(value, field, r.role.symbol);
        if (field == "setupKey") ReadText(value, field, r.setup_key);
        if (field == "space") {
          if (value.is_null()) {
            // Unlike the text fields, a null here undoes an earlier spelling of "space".
            r.space.reset();
            return;
          }
          if (!value.is_object()) throw ShapeError{"\"space\" is not an object"};
          WireSpace s;
          Members(value, {"url", "token"}, [&](std::string_view f, const Ordered& x) {
            ReadText(x, f, f == "url" ? s.url : s.token);
          });
          r.space = std::move(s);
        }
      });
  return r;
}

}  // namespace

void to_json(nlohmann::json& j, const Role& r) {
  j = nlohmann::json{{"id", r.id},           {"title", r.title}, {"subtitle", r.subtitle},
                     {"summary", r.summary}, {"sees", r.sees},   {"notIncluded", r.not_included},
                     {"symbol", r.symbol}};
  // An empty list is written as a list, never as null.
  if (r.sees.empty()) j["sees"] = nlohmann::json::array();
  if (r.not_included.empty()) j["notIncluded"] = nlohmann::json::array();
}

std::pair<std::string, bool> Document::Key(std::string_view role_id) const {
  auto it = keys_.find(role_id);
  if (it == keys_.end()) return {"", false};
  return {it->second, true};
}

std::pair<Role, bool> Document::Role(std::string_view role_id) const {
  for (const auto& r : roles_) {
    if (r.id == role_id) return {r, true};
  }
  return {{}, false};
}

std::pair<Space, bool> Document::SpaceOf(std::string_view role_id) const {
  auto it = spaces_.find(role_id);
  if (it == spaces_.end()) return {{}, false};
  return {it->second, true};
}

// Runs in stages: parse, check shapes, check the version, then filter. A wrong type in a known
// field fails the document as a whole, while an incomplete role is merely left out. A JSON null
// counts as an empty document and ends as kNoUsableDemoRole.
Result<Document> Decode(std::string_view body) {
  Ordered doc;
  try {
    doc = Ordered::parse(body);
  } catch (const Ordered::parse_error& e) {
    // The library's own message quotes what it read: name the place only.
    return Fail(Unusable(fmt::format("the document is not JSON (at byte {})", e.byte)));
  }
  std::int64_t version = 0;
  std::int64_t minutes = 0;
  Document out;
  std::vector<WireRole> roles;
  try {
    if (!doc.is_null() && !doc.is_object()) throw ShapeError{"the document is not an object"};
    if (doc.is_object()) {
      Members(doc, {"version", "tenant", "sessionMinutes", "roles"},
              [&](std::string_view field, const Ordered& value) {
                if (field == "version") ReadInteger(value, field, version);
                if (field == "tenant") ReadText(value, field, out.tenant_);
                if (field == "sessionMinutes") ReadInteger(value, field, minutes);
                if (field == "roles") {
                  if (value.is_null()) return;
                  if (!value.is_array()) throw ShapeError{"\"roles\" is not a list"};
                  roles.clear();
                  for (const auto& item : value) roles.push_back(ReadRole(item));
                }
              });
    }
  } catch (const ShapeError& e) {
    return Fail(Unusable(e.text));
  }
  // A missing version stays 0 and passes. The test comes ahead of the role filter, so
  // {"version":7} asks for a newer program instead of reporting missing roles.
  if (version > 1) return Fail(kDemoTooNew);
  out.minutes_ = kDefaultMinutes;
  // Limited while still 64 bits wide, so a huge number cannot wrap in the cast: 500 gives 240, 30
  // stays 30, and 0 or -5 keeps the default 60.
  if (minutes > 0) out.minutes_ = static_cast<int>(std::min<std::int64_t>(minutes, kMaxMinutes));
  for (auto& r : roles) {
    if (r.role.id.empty() || r.role.title.empty() || r.setup_key.empty()) continue;
    // The first usable role with an id wins. Skipping before the inserts below keeps a duplicate's
    // key and space from mixing with the first one's.
    if (out.keys_.contains(r.role.id)) continue;
    out.keys_.emplace(r.role.id, r.setup_key);
    if (r.space && !r.space->token.empty() && r.space->url.starts_with("https://")) {
      out.spaces_.emplace(r.role.id, Space{r.space->url, r.space->token});
    }
    out.roles_.push_back(std::move(r.role));
  }
  if (out.roles_.empty()) return Fail(kNoUsableDemoRole);
  return out;
}

namespace {

// One transfer; the context's end wakes the loop that drives it.
struct Transfer {
  std::mutex mu;  // guards multi and cancelled
  CURLM* multi = nullptr;
  bool cancelled = false;

  std::string body;
  bool over = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * n;
  // Cannot go below zero, as the body never grows past kMaxDocument. A chunk that fills the room
  // exactly is still taken.
  const std::size_t room = kMaxDocument - t->body.size();
  // What lies beyond the limit is not read: the cut document fails to decode.
  if (bytes > room) {
    t->body.append(data, room);
    t->over = true;
    // A count other than the one offered makes libcurl end the transfer with CURLE_WRITE_ERROR,
    // which Fetch expects when over is set.
    return 0;
  }
  t->body.append(data, bytes);
  return bytes;
}

}  // namespace

Result<Document> Fetch(const ContextPtr& ctx, const std::optional<HTTPClient>& client) {
  const HTTPClient options = client.value_or(HTTPClient{});
  if (auto err = ctx->Err()) return Fail(Unusable(err->Text()));
  if (auto loaded = curlload::Load(); !loaded) return Fail(Unusable(loaded.error().Text()));

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              curl_multi_cleanup);
  if (!easy || !multi) return Fail(Unusable("no HTTP handle"));
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Accept: application/json"), curl_slist_free_all);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connect_to(nullptr,
                                                                         curl_slist_free_all);
  for (const auto& entry : options.connect_to) {
    // Appending returns the head of the list; release comes first so that reset does not free the
    // list being extended.
    connect_to.reset(curl_slist_append(connect_to.release(), entry.c_str()));
  }
  auto transfer = std::make_shared<Transfer>();
  char errbuf[CURL_ERROR_SIZE] = {};
  const std::string url = DocumentURL();
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // A redirect is an answer of its own (not 200), never followed.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curltrust::Verify(h);
  if (connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return Fail(Unusable("no HTTP handle"));
  {
    std::lock_guard lock(transfer->mu);
    transfer->multi = multi.get();
  }
  // The callback may run on another thread and outlast this function, so it owns a share of
  // transfer and wakes the handle under mu. A wake-up sent before the poll starts is not lost: the
  // next poll returns at once.
  const auto registration = ctx->OnDone([transfer] {
    std::lock_guard lock(transfer->mu);
    transfer->cancelled = true;
    if (transfer->multi != nullptr) curl_multi_wakeup(transfer->multi);
  });
  std::optional<CURLcode> result;
  while (true) {
    {
      std::lock_guard lock(transfer->mu);
      if (transfer->cancelled) break;
    }
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    if (result || running == 0) break;
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  ctx->Remove(registration);
  {
    std::lock_guard lock(transfer->mu);
    // Clearing the pointer under the lock comes before the multi handle is destroyed; a callback
    // still on its way then finds null.
    transfer->multi = nullptr;
  }
  curl_multi_remove_handle(multi.get(), h);

  // No result means that the loop was left by cancellation, or that nothing was running and no
  // message came; kCanceled stands in when the context has no error.
  if (!result) return Fail(Unusable(ctx->Err().value_or(kCanceled).Text()));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A body cut by OnBody is let through to the status check and the decoder; other transfer errors
  // end here.
  if (*result != CURLE_OK && !(transfer->over && *result == CURLE_WRITE_ERROR)) {
    return Fail(Unusable(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(*result)));
  }
  if (status != 200) return Fail(Unusable(fmt::format("HTTP {}", status)));
  return Decode(transfer->body);
}

bool IsServer(std::string_view address) {
  std::string text(weburl::TrimSpace(address));
  if (text.empty()) return false;
  if (text.find("://") == std::string::npos) text = "https://" + text;
  auto url = weburl::Parse(text);
  if (!url) return false;
  std::string host = url->Hostname();
  if (host.ends_with(".")) host.pop_back();
  return EqualFoldAscii(host, settings::kDemoHost);
}

std::string DocumentURL() {
  return fmt::format("https://{}{}", settings::kDemoHost, kDocumentPath);
}

// There is no upper bound here; the limit of kMaxMinutes is applied in Decode.
Time End(Time start, int minutes) {
  if (minutes < 1) minutes = kDefaultMinutes;
  return start + std::chrono::minutes(minutes);
}

}  // namespace tb::demo
