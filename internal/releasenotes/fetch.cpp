/*
 * Runs one blocking GET through libcurl and turns what comes back into a Fetched or an error.
 * HttpsGet configures a handle whose callbacks share one Transfer on its stack: OnHeader keeps the
 * status line, OnBody gathers or refuses the body, and OnProgress watches the context. A callback
 * can only tell curl to stop, so OnBody leaves its reason in a flag, and HttpsGet weighs the flags
 * with curl's result code to tell a deliberate stop from a failure.
 */
#include "internal/releasenotes/fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/curlload/curlload.h"
#include "base/curltrust/curltrust.h"

namespace tb::releasenotes {

const Error kTooLarge = Error::Fixed("too large");

namespace {

// Borrows the context and the handle; HttpsGet keeps both alive until curl_easy_perform has
// returned.
struct Transfer {
  const Context* ctx = nullptr;
  CURL* easy = nullptr;
  std::size_t max_body = 0;
  Fetched out;
  bool over = false;     // a 200 body passed its limit
  bool skipped = false;  // the body of another answer, not wanted
};

std::string_view StatusText(int status) {
  static constexpr std::array<std::pair<int, std::string_view>, 22> kTexts{{
      {200, "OK"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {410, "Gone"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  }};
  for (const auto& [code, text] : kTexts) {
    if (code == status) return text;
  }
  // An unlisted code has no text, and HttpsGet then shows the bare number, such as "418".
  return "";
}

long Status(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * n;
  // Only a 200 answer's body is read; any other ends the transfer here.
  if (Status(t->easy) != 200) {
    // Returning 0 for a piece that has bytes makes curl stop with CURLE_WRITE_ERROR; the flag lets
    // HttpsGet still treat this as an answer.
    t->skipped = true;
    return 0;
  }
  // The body comes in pieces, so the running total is tested before appending. A total equal to
  // max_body passes; one byte more stops the transfer.
  if (t->out.body.size() + bytes > t->max_body) {
    t->over = true;
    return 0;
  }
  t->out.body.append(data, bytes);
  return bytes;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * n;
  std::string_view line(data, bytes);
  // Cuts "HTTP/1.1 404 Not Found\r\n" to "404 Not Found". Each new status line replaces the last,
  // so the final answer's line stays after an interim one.
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    t->out.status_line = std::string(line);
  }
  return bytes;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero result makes curl end with CURLE_ABORTED_BY_CALLBACK.
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

}  // namespace

Result<Fetched> HttpsGet(const ContextPtr& ctx, const std::string& url, std::string_view user_agent,
                         std::size_t max_body, std::chrono::milliseconds limit) {
  if (auto err = ctx->Err()) return Fail(*err);
  if (auto loaded = curlload::Load(); !loaded) return Fail(loaded.error());
  if (auto deadline = ctx->Deadline()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    // Rounding up and the floor of 1 ms keep a deadline that is almost or just past from giving 0,
    // which curl takes as no timeout at all.
    limit = std::max(std::min(limit, left), std::chrono::milliseconds(1));
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Fail("no HTTP handle");
  CURL* h = easy.get();
  Transfer t;
  t.ctx = ctx.get();
  t.easy = h;
  t.max_body = max_body;
  char errbuf[CURL_ERROR_SIZE] = {};
  const std::string agent(user_agent);

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (!agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  // Curl calls the progress callback only when this is off.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  // A redirect is an answer like any other: the notes come from this server
  // over https or not at all.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curltrust::Verify(h);

  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_ABORTED_BY_CALLBACK && ctx->Done()) return Fail(*ctx->Err());
  // Tested before rc, because this stop also ends in CURLE_WRITE_ERROR and would otherwise show
  // curl's own text.
  if (t.over) return Fail(kTooLarge);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.skipped)) {
    return Fail(std::string(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc)));
  }
  t.out.status = static_cast<int>(Status(h));
  // HTTP/2 sends no reason phrase, so a bare "404" becomes "404 Not Found" here.
  if (t.out.status_line.empty() || t.out.status_line == std::to_string(t.out.status)) {
    const std::string_view text = StatusText(t.out.status);
    t.out.status_line =
        text.empty() ? std::to_string(t.out.status) : fmt::format("{} {}", t.out.status, text);
  }
  return std::move(t.out);
}

}  // namespace tb::releasenotes
