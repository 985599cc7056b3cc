// Server addresses: any text is refused or gives a canonical form that reads
// back as itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/weburl/weburl.h"
#include "internal/address/address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tb::weburl::Parse(text);
  auto server = tb::address::Parse(text);
  if (!server) return 0;
  if (server->url != "https://" + server->host) __builtin_trap();
  auto again = tb::address::ParseHTTPS(server->url);
  if (!again || again->host != server->host) __builtin_trap();
  return 0;
}
