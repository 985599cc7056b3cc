// Server addresses: whether a text names an organisation's server, in one
// canonical form. A server address is an https origin: a DNS host name and an
// optional port, nothing else.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/errors.h"

namespace tb::address {

struct Server {
  std::string url;   // "https://" + host
  std::string host;  // lower case, no trailing dot, ":port" unless the port is 443
};

// Every refusal reads "not a server address: " and the reason; callers pass the
// whole text on and never tell reasons apart.

// The strict form: the text must already be an https URL.
Result<Server> ParseHTTPS(std::string_view text);
// The lenient form for what users type: blank texts are refused and a text
// without "://" is read as https.
Result<Server> Parse(std::string_view text);

// At most 253 bytes, two or more labels of 1 to 63 bytes of a-z, 0-9 and "-"
// (not at a label's ends), the last label not all digits. The text must be in
// lower case already.
bool IsDNSName(std::string_view host);

}  // namespace tb::address
