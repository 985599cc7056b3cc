// How every HTTPS request of the program checks the server: its certificate
// and its name, against the system's trust store or the one the environment
// names (SSL_CERT_FILE, SSL_CERT_DIR), which is how the development servers'
// own authority is trusted.
#pragma once

#include <curl/curl.h>

namespace tb::curltrust {

void Verify(CURL* easy);

}  // namespace tb::curltrust
