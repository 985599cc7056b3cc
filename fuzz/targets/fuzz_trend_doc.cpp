// Any body a portal sends as a trend must decode or be refused, never crash, and
// the record must always be one JSON value in valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/spaces/jsontree.h"
#include "internal/spaces/trend.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto doc = tb::spaces::DecodeTrend(body);
  if (!doc) return 0;
  std::string out = tb::spaces::ToJson(*doc);
  if (!tb::spaces::json::Tree::Parse(out) || tb::spaces::json::ValidUtf8(out) != out)
    __builtin_trap();
  return 0;
}
