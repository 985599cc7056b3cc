/*
 * Sets the certificate checks on one easy handle, to be called before its transfer starts.
 */
#include "base/curltrust/curltrust.h"

#include <cstdlib>

namespace tb::curltrust {

void Verify(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty variable counts as unset and leaves the handle's current setting.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(easy, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
  }
}

}  // namespace tb::curltrust
