// How every HTTPS request of the program checks the server: the peer and its
// host name always, against the system's trust store or the one the
// environment names (SSL_CERT_FILE, SSL_CERT_DIR; how the development
// portal's own authority is trusted).
#pragma once

#include <curl/curl.h>

namespace tb::trust {

void Verify(CURL* handle);

}  // namespace tb::trust
