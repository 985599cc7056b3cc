// Any body a portal sends as a space must decode or be refused, never crash, and
// the record must always be one JSON value in valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/spaces/jsontree.h"
#include "internal/spaces/space.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto space = tb::spaces::DecodeSpace(body);
  if (!space) return 0;
  std::string out = tb::spaces::ToJson(*space);
  if (!tb::spaces::json::Tree::Parse(out) || tb::spaces::json::ValidUtf8(out) != out)
    __builtin_trap();
  const auto& headline = space->for_widget.headline;
  if (!headline.empty() && !tb::spaces::json::Tree::Parse(headline)) __builtin_trap();
  return 0;
}
