// Pasted texts: any text is refused or names a valid address whose link reads
// back as the same target.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/spaces/address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tb::spaces::Rules kNone;
  static const tb::spaces::Rules kDev = *tb::spaces::NewRules("127.0.0.1:8787");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto* rules : {&kNone, &kDev}) {
    auto target = rules->Pasted(text);
    if (!target) continue;
    if (!rules->Valid(target->address)) __builtin_trap();
    if (target->address.host == kDev.InsecureHost()) continue;  // links always say https
    auto back = tb::spaces::ParseLink(target->Link());
    if (!back || *back != *target) __builtin_trap();
  }
  return 0;
}
