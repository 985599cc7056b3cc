/*
 * Performs one blocking HTTPS request with libcurl and gathers the answer in memory. Send sets up
 * the handle and the time limit, then curl calls back into OnBody for the data and OnProgress to
 * ask whether to go on. Both callbacks share one Transfer on Send's stack, which is valid because
 * the transfer ends before Send returns.
 */
#include "internal/signin/https.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "base/curlload/curlload.h"

namespace tb::signin::https {
namespace {

struct Transfer {
  const ContextPtr* ctx = nullptr;
  std::size_t max_body = 0;
  Answer answer;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Cannot go below zero, because the body is never let grow past max_body. A body of exactly
  // max_body bytes fits and is not marked as cut.
  const size_t room = t->max_body - t->answer.body.size();
  if (n > room) {
    t->answer.body.append(data, room);
    t->answer.cut = true;
    // Stops the transfer: the rest is never read.
    return CURL_WRITEFUNC_ERROR;
  }
  t->answer.body.append(data, n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A non-zero result makes curl abort, which is how a context that ends mid-transfer stops it.
  return (*t->ctx)->Err() ? 1 : 0;
}

// Frees the header list and the handle on each way out of Send, early failures included.
struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (h != nullptr) curl_easy_cleanup(h);
  }
};

}  // namespace

Result<Answer> Send(const ContextPtr& ctx, const Request& request) {
  if (auto err = ctx->Err()) return Fail(*err);
  if (auto loaded = curlload::Load(); !loaded) return Fail(loaded.error());
  Easy easy;
  if (easy.h == nullptr) return Fail("no HTTP handle");
  CURL* h = easy.h;
  for (const auto& header : request.headers) {
    easy.headers = curl_slist_append(easy.headers, header.c_str());
  }
  // A name with nothing after the colon tells curl to leave out the Expect header it may otherwise
  // add to a POST.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  Transfer t;
  t.ctx = &ctx;
  t.max_body = request.max_body;

  // The shorter of the request's own limit and the time left to the context's deadline wins: 30 s
  // against 4 s left gives 4 s.
  auto limit = request.limit;
  if (auto deadline = ctx->Deadline()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    if (left < limit) limit = left;
  }
  // Must come before the timeout is set, since curl takes 0 as no timeout at all.
  if (limit.count() <= 0) return Fail(kDeadlineExceeded);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  if (request.form) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // Curl keeps this pointer without copying the bytes, so the request must stay unchanged until
    // the transfer is done.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.form->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.form->size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // Keeps curl from using signals for timeouts, which would not suit a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  // A redirect could carry a sign-in's form to another host: it is an answer.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system's trust store, or the one the environment names (how the
  // development doubles' own authority is trusted).
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  }

  const CURLcode done = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.answer.status = static_cast<int>(status);
  // A write error caused by the body limit counts as an answer, so it is sorted out before the
  // failures below.
  if (done == CURLE_WRITE_ERROR && t.answer.cut) return std::move(t.answer);
  // Asked before curl's own code, so an ended context is reported as itself and not as an aborted
  // transfer.
  if (auto err = ctx->Err()) return Fail(*err);
  if (done != CURLE_OK) return Fail(curl_easy_strerror(done));
  return std::move(t.answer);
}

}  // namespace tb::signin::https
