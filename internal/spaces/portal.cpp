/*
 * Talks to a portal over HTTP: fetches a space's documents and logo, runs its sign-in, and turns
 * refusals and failures into PortalError values. The public calls build a URL and hand a Request
 * to Send, which sets up a curl handle, queues it on the current Transport and blocks until that
 * transport's thread marks it done. A Pending holds one transfer and is shared by both threads:
 * the worker fills it, and the caller reads the outcome once done is set. Reconnected puts a new
 * Transport in place while the old one finishes what it has.
 */
#include "internal/spaces/portal.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/curlload/curlload.h"
#include "base/curltrust/curltrust.h"
#include "base/quote/quote.h"
#include "base/threads/threads.h"
#include "base/weburl/weburl.h"

namespace tb::spaces {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

// Sizes in bytes. A longer pending value makes the sign-in answer unreadable, a longer private
// origin is left out of the error, and a longer panel id is refused before sending.
constexpr std::size_t kMaxPending = 4096;
constexpr std::size_t kMaxPrivateOrigin = 2048;
constexpr std::size_t kMaxPanelID = 240;
constexpr long kRetryAfterCap = 3600;
// Connections idle longer than this are not used again: a path that changed
// under an idle connection (a new organisation's connection) is never tried.
constexpr long kMaxIdleSeconds = 10;
// Both in seconds, and typed long because curl_easy_setopt is variadic and reads these options as
// long.
constexpr long kKeepAliveIdle = 10;
constexpr long kKeepAliveInterval = 5;

// Status stays 0 when the failure came before any HTTP answer, for example when an id is refused
// before sending.
Error Portal(std::string_view code, int status = 0, std::optional<Error> cause = std::nullopt) {
  PortalError pe;
  pe.code = std::string(code);
  pe.status = status;
  pe.cause = std::move(cause);
  return pe.AsError();
}

// Reads a JSON object's members the lenient way answers are read: the whole
// body must be JSON, the top an object (or null), and each wanted member,
// matched exactly or else ignoring case, of its type or null. Unknown members
// are ignored.
struct Wanted {
  std::string_view key;
  bool number = false;
};
// Returns nullopt for the whole body when one wanted member has the wrong type: {"message": 5}
// loses its other members too. The map's keys are views of the names passed in, which must outlive
// it; the callers here pass string literals.
std::optional<std::map<std::string_view, Json>> ReadMembers(std::string_view body,
                                                            std::initializer_list<Wanted> keys) {
  // With exceptions turned off, a syntax error yields a discarded value instead of a throw.
  Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded() || !(doc.is_object() || doc.is_null())) return std::nullopt;
  std::map<std::string_view, Json> out;
  if (doc.is_null()) return out;
  for (const auto& want : keys) {
    const Json* found = nullptr;
    if (auto it = doc.find(want.key); it != doc.end()) {
      found = &*it;
    } else {
      // Json keeps its members sorted by name, so among several other spellings the first in byte
      // order wins: "Message" before "mESSAGE".
      for (auto it2 = doc.begin(); it2 != doc.end(); ++it2) {
        if (EqualFoldAscii(it2.key(), want.key)) {
          found = &*it2;
          break;
        }
      }
    }
    // A null counts as absent. An exact name holding null still ends the search, so another
    // spelling does not replace it.
    if (found == nullptr || found->is_null()) continue;
    if (want.number ? !found->is_number() : !found->is_string()) return std::nullopt;
    out[want.key] = *found;
  }
  return out;
}

// Absent, null and "" all come back as ""; a caller that must tell absence apart asks the map
// itself, as StartSignIn does for nextCodeAt.
std::string TextOf(const std::map<std::string_view, Json>& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second.get<std::string>();
}
// A missing version reads as 0 and so passes the callers' test for versions above 1.
double NumberOf(const std::map<std::string_view, Json>& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second.get<double>();
}

// Whole decimal seconds, an optional sign allowed; 1..3600 s, else zero.
std::chrono::seconds ReadRetryAfter(std::string_view text) {
  text = weburl::TrimSpace(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::chrono::seconds(0);
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::chrono::seconds(0);
    // Growth stops once the value passes the cap, so a long run of digits cannot overflow: "99999"
    // goes 9, 99, 999, 9999, stays there, and is cut to 3600. The loop still runs on, so that a
    // later non-digit gives zero.
    if (value <= kRetryAfterCap) value = value * 10 + (c - '0');
  }
  if (negative || value <= 0) return std::chrono::seconds(0);
  return std::chrono::seconds(std::min(value, kRetryAfterCap));
}

std::string JoinHeader(std::string_view name, std::string_view value) {
  return fmt::format("{}: {}", name, value);
}

// Invalid UTF-8 in a value, such as a pasted email, is replaced by U+FFFD; the default handler
// would throw from dump.
std::string EncodeBody(std::initializer_list<std::pair<std::string, std::string>> members) {
  Json body = Json::object();  // keys come out sorted
  for (const auto& [k, v] : members) body[k] = v;
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// --- text helpers -----------------------------------------------------------

bool ValidToken(std::string_view token) {
  // The allowed characters leave out spaces and line breaks, so an accepted token cannot split or
  // extend the Authorization header it is put into.
  if (token.size() < 20 || token.size() > 200) return false;
  for (const char c : token) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-')) {
      return false;
    }
  }
  return true;
}

// Keeps the first word of the version if it holds only digits and dots: "1.4.2 beta" gives 1.4.2,
// while "dev" or an empty text gives 0.
std::string UserAgent(std::string_view version) {
  std::string_view word = weburl::TrimSpace(version);
  word = word.substr(0, word.find(' '));
  bool ok = !word.empty();
  for (const char c : word) {
    if (!((c >= '0' && c <= '9') || c == '.')) ok = false;
  }
  return fmt::format("Tarnbrook/{} (Linux; Linux)", ok ? word : "0");
}

// Goes by the leading bytes alone, not by a content type or a file name. Logo treats "" as
// unreadable.
std::string LogoKind(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "jpg";
  return "";
}

// Carries status 200 because the portal did answer, only with a document that cannot be used.
Error DocumentError(bool too_new) {
  return Portal(too_new ? code::kTooNew : code::kUnreadable, 200);
}

// The status alone picks the code; the body can only add details. A body that is not JSON or has a
// member of the wrong type still gives a usable error, with its code and retry time. Redirects and
// other unlisted statuses end up as kUnavailable.
Error Refusal(int status, std::string_view body, std::string_view retry_after) {
  PortalError pe;
  pe.status = status;
  switch (status) {
    case 400:
      pe.code = code::kBadRequest;
      break;
    case 401:
      pe.code = code::kSignIn;
      break;
    case 403:
      pe.code = code::kTermsRequired;
      break;
    case 404:
      pe.code = code::kNotFound;
      break;
    default:
      pe.code = code::kUnavailable;
  }
  auto m =
      ReadMembers(body, {{"message"}, {"reason"}, {"termsPath"}, {"privateOrigin"}, {"endedAt"}});
  if (m) {
    pe.message = Sentence(TextOf(*m, "message"));
    pe.reason = TextOf(*m, "reason");
    // A path that fails ValidPath is dropped without spoiling the rest of the refusal.
    if (std::string terms = TextOf(*m, "termsPath"); ValidPath(terms)) pe.terms_path = terms;
    // Taken over only from a 404 whose reason is "public_address"; with any other refusal the
    // member is ignored.
    if (std::string origin = TextOf(*m, "privateOrigin"); pe.code == code::kNotFound &&
                                                          pe.reason == "public_address" &&
                                                          origin.size() <= kMaxPrivateOrigin) {
      pe.private_origin = origin;
    }
    // Asked after code, status and reason are filled in. An end time that does not parse leaves
    // ended_at untouched.
    if (pe.AccessEnded()) {
      if (auto t = ParseTime(TextOf(*m, "endedAt"))) pe.ended_at = *t;
    }
  }
  pe.retry_after = ReadRetryAfter(retry_after);
  return pe.AsError();
}

// --- transport --------------------------------------------------------------

// One connection pool: a multi handle driven by its own thread, which runs
// every transfer handed to it, so concurrent requests to one portal share its
// HTTP/2 connection. A retired transport finishes the transfers it has and
// then closes its connections.
class Client::Transport {
 public:
  // One transfer with everything libcurl points into while it runs. Send, the queues, the worker's
  // map and the cancel callback share ownership, so it lives until the last of them lets go.
  struct Pending {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* resolve = nullptr;
    std::string body_out;  // the request body; libcurl reads it in place
    char errbuf[CURL_ERROR_SIZE] = {};
    std::size_t max_ok_body = kMaxBody;

    // Written by the transport's thread while the transfer runs.
    std::string body;
    // Set when OnBody stops the transfer for size, so that Send can tell this from a network
    // failure.
    bool over = false;
    std::string retry_after;
    bool retry_after_seen = false;

    // Guards done, canceled and result. The fields above are written without it, but the caller
    // reads them only after seeing done under this lock, which orders the two threads.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool canceled = false;
    CURLcode result = CURLE_OK;

    // The easy handle goes first because it still refers to both lists. By then Run has taken it
    // off the multi handle, or it was never added.
    ~Pending() {
      if (easy != nullptr) curl_easy_cleanup(easy);
      curl_slist_free_all(headers);
      curl_slist_free_all(resolve);
    }
  };

  // The thread starts last, when multi_ is set up; from then on the worker drives it.
  Transport() : multi_(curl_multi_init()) {
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    worker_ = std::thread([this] { Run(); });
  }
  // Joining waits for the transfers still running, so destruction may block until they end or time
  // out.
  ~Transport() {
    Retire();
    worker_.join();
  }

  // False when the transport has closed; the caller takes the current one.
  bool Submit(const std::shared_ptr<Pending>& p) {
    // Run sets closed_ under this same lock and only with an empty queue, so a transfer accepted
    // here is certain to be picked up.
    std::lock_guard lock(mu_);
    if (closed_) return false;
    incoming_.push_back(p);
    curl_multi_wakeup(multi_);
    return true;
  }

  // Only queues the wish; the worker does the removal, as the multi handle must not be changed
  // from another thread. Once closed, nothing is running and there is nothing to cancel.
  void Cancel(const std::shared_ptr<Pending>& p) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    cancels_.push_back(p);
    curl_multi_wakeup(multi_);
  }

  // Does not refuse new work at once: Submit still succeeds until the worker finds nothing queued
  // or running and closes.
  void Retire() {
    std::lock_guard lock(mu_);
    retiring_ = true;
    if (!closed_) curl_multi_wakeup(multi_);
  }

 private:
  // The caller's shared_ptr keeps p alive through the notification, even if the waiting thread
  // wakes and drops its own reference.
  static void Complete(const std::shared_ptr<Pending>& p, CURLcode result, bool canceled) {
    std::lock_guard lock(p->mu);
    p->result = result;
    p->canceled = canceled;
    p->done = true;
    p->cv.notify_all();
  }

  // Each round takes the queues, adds, cancels, lets curl work, reports what finished and then
  // sleeps. The lock is held only while the queues are swapped, so callers do not wait for network
  // work.
  void Run() {
    threads::Name("tb-portal");
    std::map<CURL*, std::shared_ptr<Pending>> running;
    while (true) {
      std::vector<std::shared_ptr<Pending>> add, cancel;
      {
        std::lock_guard lock(mu_);
        add.swap(incoming_);
        cancel.swap(cancels_);
        // Checked together with the swap: a transfer submitted just before is in add and keeps the
        // loop going, and one submitted later sees closed_ and goes to another transport.
        if (retiring_ && add.empty() && running.empty()) {
          closed_ = true;
          break;
        }
      }
      // Additions come before cancels, so a transfer submitted and cancelled within one round is
      // found in running and stopped.
      for (auto& p : add) {
        if (curl_multi_add_handle(multi_, p->easy) != CURLM_OK) {
          Complete(p, CURLE_FAILED_INIT, false);
          continue;
        }
        running[p->easy] = p;
      }
      for (auto& p : cancel) {
        auto it = running.find(p->easy);
        // The transfer finished before its cancel was handled; its real result stands.
        if (it == running.end()) continue;
        curl_multi_remove_handle(multi_, p->easy);
        running.erase(it);
        // Send looks at canceled first, so the result code given here is not reported.
        Complete(p, CURLE_ABORTED_BY_CALLBACK, true);
      }
      int still = 0;
      curl_multi_perform(multi_, &still);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = running.find(msg->easy_handle);
        // Copied now because removing the handle makes msg invalid.
        const CURLcode result = msg->data.result;
        curl_multi_remove_handle(multi_, msg->easy_handle);
        if (it == running.end()) continue;
        auto p = it->second;
        running.erase(it);
        Complete(p, result, false);
      }
      // Sleeps until curl's own next timer or a socket wants it, or until
      // Submit, Cancel or Retire wake it: an idle client costs no wake-ups.
      curl_multi_poll(multi_, nullptr, 0, std::numeric_limits<int>::max(), nullptr);
    }
    // Reached with running empty, so no easy handle is still attached when the multi handle goes.
    curl_multi_cleanup(multi_);
  }

  // Used by the worker alone after construction, except for curl_multi_wakeup, which libcurl
  // allows from any thread.
  CURLM* multi_;
  std::mutex mu_;
  bool closed_ = false;
  bool retiring_ = false;
  std::vector<std::shared_ptr<Pending>> incoming_;
  std::vector<std::shared_ptr<Pending>> cancels_;
  std::thread worker_;
};

namespace {

using Pending = Client::Transport::Pending;

// libcurl's write callback, run on the transport's thread. Returning fewer bytes than offered
// aborts the transfer with a write error.
std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* p = static_cast<Pending*>(user);
  const std::size_t bytes = size * n;
  std::size_t limit = kMaxBody;
  if (p->max_ok_body < kMaxBody) {
    // A smaller limit (a logo's) holds for the document only; refusals keep the common one.
    long status = 0;
    curl_easy_getinfo(p->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) limit = p->max_ok_body;
  }
  // Tested before appending, so the body never grows past the limit: with 90 bytes held and a
  // limit of 100, a piece of 20 is dropped whole and the transfer ends.
  if (p->body.size() + bytes > limit) {
    p->over = true;
    return 0;
  }
  p->body.append(data, bytes);
  return bytes;
}

// Called once for each complete header line. Only the first Retry-After of an answer counts.
std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* p = static_cast<Pending*>(user);
  const std::size_t bytes = size * n;
  const std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {  // a new answer (after an interim one): start over
    p->retry_after.clear();
    p->retry_after_seen = false;
    return bytes;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && !p->retry_after_seen &&
      EqualFoldAscii(line.substr(0, colon), "retry-after")) {
    p->retry_after = std::string(weburl::TrimSpace(line.substr(colon + 1)));
    p->retry_after_seen = true;
  }
  return bytes;
}

}  // namespace

// --- client -----------------------------------------------------------------

Client::Client(Rules rules, std::string_view version)
    : rules_(std::move(rules)), user_agent_(UserAgent(version)) {}

// Where this drops the last reference to a transport, its thread is joined, so the call can wait
// for running transfers.
Client::~Client() {
  std::lock_guard lock(mu_);
  transport_.reset();
  retired_.clear();
}

// Both callbacks are asked anew by Send, so a changed setting reaches the next request; an empty
// answer leaves the header out. Units go with GET requests only.
void Client::SetUnits(std::function<std::string()> units) { units_ = std::move(units); }
void Client::SetLanguage(std::function<std::string()> language) { language_ = std::move(language); }
void Client::SetResolveForTesting(std::vector<std::string> entries) {
  resolve_ = std::move(entries);
}

// Requests already under way stay on the old transport and its connections; those that start
// afterwards connect afresh.
void Client::Reconnected() {
  // Declared ahead of the lock so that it is destroyed after the unlock: ~Transport joins a
  // thread, and CurrentTransport would otherwise be held up meanwhile.
  std::vector<std::shared_ptr<Transport>> done;
  {
    std::lock_guard lock(mu_);
    if (!transport_) return;  // no request yet: the first makes the pool
    transport_->Retire();
    retired_.push_back(std::move(transport_));
    transport_ = std::make_shared<Transport>();
    // Transports nobody holds any more have finished: let them go outside the lock.
    for (auto it = retired_.begin(); it != retired_.end();) {
      if (it->use_count() == 1) {
        done.push_back(std::move(*it));
        it = retired_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// The pool and its thread, like libcurl itself, wait for the first request:
// many sessions make none for minutes, some never.
std::shared_ptr<Client::Transport> Client::CurrentTransport() {
  std::lock_guard lock(mu_);
  if (!transport_) transport_ = std::make_shared<Transport>();
  return transport_;
}

// Callers build this URL before the address is checked; Send refuses an invalid address before
// using it.
std::string Client::API(const Address& a) const {
  return rules_.Origin(a) + "/api/native/v1/spaces/" + a.slug;
}

// Blocks the calling thread until the answer is complete, the context ends or the time limit
// passes. Only status 200 returns an Answer. Early returns need no cleanup, as Pending's
// destructor frees the handle and lists.
Result<Client::Answer> Client::Send(const ContextPtr& ctx, const Address& a, const Request& r) {
  if (!rules_.Valid(a)) return Fail(Portal(code::kNotFound));
  if (auto loaded = curlload::Load(); !loaded) {
    return Fail(Portal(code::kUnreachable, 0, loaded.error()));
  }

  auto p = std::make_shared<Pending>();
  p->max_ok_body = r.max_ok_body;
  p->easy = curl_easy_init();
  if (p->easy == nullptr) return Fail(Portal(code::kUnreachable, 0, Error("no HTTP handle")));
  CURL* h = p->easy;

  p->headers = curl_slist_append(p->headers, "Accept: application/json");
  p->headers = curl_slist_append(p->headers, JoinHeader("Tarnbrook-Draws", kDraws).c_str());
  const bool get = std::string_view(r.method) == "GET";
  if (get && units_) {
    if (const std::string units = units_(); !units.empty()) {
      p->headers = curl_slist_append(p->headers, JoinHeader("Tarnbrook-Units", units).c_str());
    }
  }
  if (language_) {
    if (const std::string language = language_(); !language.empty()) {
      p->headers = curl_slist_append(p->headers, JoinHeader("Accept-Language", language).c_str());
    }
  }
  // libcurl would name a form for a POST without a type of its own.
  p->headers =
      curl_slist_append(p->headers, r.body ? "Content-Type: application/json" : "Content-Type:");
  // An empty Expect keeps libcurl from asking for "100 Continue" and waiting for it before sending
  // a larger body.
  p->headers = curl_slist_append(p->headers, "Expect:");
  if (!r.token.empty()) {
    // An ill-formed token counts as being signed out, and nothing is sent.
    if (!ValidToken(r.token)) return Fail(Portal(code::kSignIn));
    p->headers = curl_slist_append(
        p->headers, JoinHeader("Authorization", "Bearer " + std::string(r.token)).c_str());
  }

  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, p->headers);
  if (get) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // Kept in the Pending because CURLOPT_POSTFIELDS does not copy: the text must stay in place
    // until the transfer ends.
    p->body_out = r.body.value_or("");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, p->body_out.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p->body_out.size()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, p.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, p.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, p->errbuf);
  // Keeps libcurl from using signals for timeouts, which do not suit a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(kRequestLimit.count() * 1000));
  // Redirects are answers, never followed; only https leaves the program, and
  // plain http only to the development host.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  const char* protocols = rules_.Origin(a).starts_with("http://") ? "http" : "https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  if (protocols == std::string_view("http")) {
    // The development host is this computer: a proxy would carry the token in
    // plain text and reach its own loopback instead.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Waits for a connection being set up to show whether it can be shared, instead of opening a
  // second one beside it.
  curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdle);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveInterval);
  curltrust::Verify(h);
  for (const auto& entry : resolve_) p->resolve = curl_slist_append(p->resolve, entry.c_str());
  if (p->resolve != nullptr) curl_easy_setopt(h, CURLOPT_RESOLVE, p->resolve);

  // Last look before queueing, so a context that has already ended costs no connection.
  if (auto err = ctx->Err()) return Fail(Portal(code::kUnreachable, 0, *err));

  std::shared_ptr<Transport> transport;
  // The transport may be retired and close between the two calls. Reconnected installs the new one
  // under the lock CurrentTransport takes, so the next round gets an open one.
  do {
    transport = CurrentTransport();
  } while (!transport->Submit(p));
  // Holds the transport as well as the transfer, so Cancel has a live object to call even after
  // Reconnected has let go of it.
  const auto registration = ctx->OnDone([transport, p] { transport->Cancel(p); });
  {
    std::unique_lock lock(p->mu);
    // The predicate covers a transfer that completed before the wait began, as well as spurious
    // wake-ups.
    p->cv.wait(lock, [&] { return p->done; });
  }
  ctx->Remove(registration);

  long status = 0;
  // The worker has detached the handle before setting done, so this thread may use it again.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (p->canceled) {
    return Fail(
        Portal(code::kUnreachable, static_cast<int>(status), ctx->Err().value_or(kCanceled)));
  }
  // Must come before the test of result: stopping for size also leaves a write error there, which
  // would be reported as unreachable.
  if (p->over) return Fail(Portal(code::kUnreadable, static_cast<int>(status)));
  if (p->result != CURLE_OK) {
    // The buffer holds the more detailed text; when curl left it empty, the general text for the
    // code serves.
    const std::string cause = p->errbuf[0] != '\0' ? p->errbuf : curl_easy_strerror(p->result);
    return Fail(Portal(code::kUnreachable, static_cast<int>(status), Error(cause)));
  }
  Answer answer{static_cast<int>(status), std::move(p->body), std::move(p->retry_after)};
  if (answer.status != 200) return Fail(Refusal(answer.status, answer.body, answer.retry_after));
  return answer;
}

Result<std::string> Client::Get(const ContextPtr& ctx, const Address& a, std::string url,
                                std::string_view token, std::size_t max_ok_body) {
  auto answer = Send(ctx, a, Request{"GET", std::move(url), token, std::nullopt, max_ok_body});
  if (!answer) return Fail(answer.error());
  return std::move(answer->body);
}

Result<std::string> Client::SpaceBody(const ContextPtr& ctx, const Address& a,
                                      std::string_view token) {
  return Get(ctx, a, API(a), token);
}

Result<std::string> Client::DashboardBody(const ContextPtr& ctx, const Address& a,
                                          std::string_view token, std::string_view dashboard_id,
                                          bool open) {
  // Checked here because the id goes into the path without escaping.
  if (!ValidDashboardID(dashboard_id)) return Fail(Portal(code::kNotFound));
  return Get(ctx, a, API(a) + "/dashboards/" + std::string(dashboard_id) + (open ? "?open=1" : ""),
             token);
}

Result<std::string> Client::TrendBody(const ContextPtr& ctx, const Address& a,
                                      std::string_view token, std::string_view dashboard_id,
                                      std::string_view panel_id, std::string_view range) {
  // "." and ".." are refused since escaping leaves dots alone, and as path segments they would be
  // resolved away and lead to another address.
  bool panel_ok =
      !panel_id.empty() && panel_id != "." && panel_id != ".." && panel_id.size() <= kMaxPanelID;
  for (const char c : panel_id) {
    // The cast matters where char is signed: bytes of 128 and up, as in UTF-8 text, would be
    // negative and be taken for control characters.
    if (static_cast<unsigned char>(c) < 32 || c == 127) panel_ok = false;
  }
  if (!panel_ok || !ValidDashboardID(dashboard_id)) return Fail(Portal(code::kNotFound));
  std::string url = API(a) + "/dashboards/" + std::string(dashboard_id) + "/panels/" +
                    weburl::PathEscape(panel_id) + "/trend";
  // An unknown range is left out rather than refused, so the portal picks its own.
  if (KnownRange(range)) url += "?range=" + std::string(range);
  return Get(ctx, a, std::move(url), token);
}

Result<std::string> Client::Logo(const ContextPtr& ctx, const Address& a, std::string_view token,
                                 std::string_view path) {
  if (!ValidPath(path)) return Fail(Portal(code::kNotFound));
  // The smaller limit applies to the 200 answer; a refusal may still be as long as any other.
  auto body = Get(ctx, a, rules_.Origin(a) + std::string(path), token, kMaxLogo);
  if (!body) return body;
  if (body->size() > kMaxLogo || LogoKind(*body).empty()) {
    return Fail(Portal(code::kUnreadable, 200));
  }
  return body;
}

// Asks without a token. Being told to sign in or accept terms proves the space is there, and only
// kNotFound means no; other failures are returned, since they settle nothing.
Result<bool> Client::Exists(const ContextPtr& ctx, const Address& a) {
  auto body = Get(ctx, a, API(a), "");
  if (body) return true;
  const std::string code = CodeOf(body.error());
  if (code == code::kSignIn || code == code::kTermsRequired) return true;
  if (code == code::kNotFound) return false;
  return Fail(body.error());
}

// An empty pending starts a new sign-in; otherwise the earlier value is sent along with the email.
Result<SignInStart> Client::StartSignIn(const ContextPtr& ctx, const Address& a,
                                        std::string_view email, std::string_view pending) {
  std::string body =
      pending.empty()
          ? EncodeBody({{"email", std::string(email)}})
          : EncodeBody({{"email", std::string(email)}, {"pending", std::string(pending)}});
  auto answer = Send(ctx, a, Request{"POST", API(a) + "/sign-in", "", std::move(body)});
  if (!answer) return Fail(answer.error());
  auto m = ReadMembers(answer->body, {{"version", true}, {"message"}, {"pending"}, {"nextCodeAt"}});
  if (!m) return Fail(DocumentError(false));
  SignInStart start;
  start.pending = TextOf(*m, "pending");
  // The pending value is needed for FinishSignIn, so an answer without one is useless. This is
  // tested before the version, so such an answer is unreadable even when its version is above 1.
  if (start.pending.empty() || start.pending.size() > kMaxPending) {
    return Fail(DocumentError(false));
  }
  if (NumberOf(*m, "version") > 1) return Fail(DocumentError(true));
  start.message = Sentence(TextOf(*m, "message"));
  if (m->contains("nextCodeAt")) start.next_code_at = ParseTime(TextOf(*m, "nextCodeAt"));
  return start;
}

namespace {

// Shared by both ways to a session. A missing or ill-formed token makes the answer unreadable,
// whatever its version; an expiry that does not parse is tolerated and leaves expires_at at its
// default.
Result<Session> ReadSession(std::string_view body) {
  auto m = ReadMembers(body, {{"version", true}, {"token"}, {"expiresAt"}});
  if (!m || !ValidToken(TextOf(*m, "token"))) return Fail(DocumentError(false));
  if (NumberOf(*m, "version") > 1) return Fail(DocumentError(true));
  Session s;
  s.token = TextOf(*m, "token");
  if (auto t = ParseTime(TextOf(*m, "expiresAt"))) s.expires_at = *t;
  return s;
}

}  // namespace

Result<Session> Client::FinishSignIn(const ContextPtr& ctx, const Address& a,
                                     std::string_view pending, std::string_view code) {
  std::string body = EncodeBody({{"code", std::string(code)}, {"pending", std::string(pending)}});
  auto answer = Send(ctx, a, Request{"POST", API(a) + "/sign-in/code", "", std::move(body)});
  if (!answer) return Fail(answer.error());
  return ReadSession(answer->body);
}

// The key travels as the bearer token of a POST with an empty body, so it must have a token's
// form.
Result<Session> Client::DemoSession(const ContextPtr& ctx, const Address& a, std::string_view key) {
  if (!ValidToken(key)) return Fail(Portal(code::kSignIn));
  auto answer = Send(ctx, a, Request{"POST", API(a) + "/demo-session", key, std::nullopt});
  if (!answer) return Fail(answer.error());
  return ReadSession(answer->body);
}

}  // namespace tb::spaces
