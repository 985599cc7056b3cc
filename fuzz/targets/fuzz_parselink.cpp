// Open-space links: any text is refused or gives a target whose canonical link
// reads back as the same target.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/spaces/address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto target = tb::spaces::ParseLink(text);
  if (!target) return 0;
  static const tb::spaces::Rules kNone;
  if (!kNone.Valid(target->address)) __builtin_trap();
  auto back = tb::spaces::ParseLink(target->Link());
  if (!back || *back != *target) __builtin_trap();
  return 0;
}
