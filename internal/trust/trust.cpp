/*
 * Turns on curl's server checks for one handle and lets the environment replace its certificate
 * locations.
 */
#include "internal/trust/trust.h"

#include <cstdlib>

namespace tb::trust {

void Verify(CURL* h) {
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty variable counts as unset, leaving curl's default.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  }
}

}  // namespace tb::trust
