// Program links: any text is refused with a word, or read into a record that
// reads back the same way; profile names come out clean.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/links/links.h"

namespace {

// A trap ends the process whatever the build flags, so the fuzzer keeps the input.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tb::links;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string name = CleanName(text);
  // Cleaning must settle in one pass: a clean name comes back unchanged.
  Check(CleanName(name) == name);
  Check(name.empty() || (name.front() != ' ' && name.back() != ' '));

  auto read = Read(text);
  if (!read) {
    // A refusal is a normal outcome, but it must carry both a reason and its payload.
    Check(RefusalOf(read.error()) != Refusal::kNone);
    Check(read.error().Payload<Refused>() != nullptr);
    return 0;
  }
  const Pending& p = *read;
  // Exactly one kind is set, so the sum is 1, as in 1 + 0 + 0.
  Check(int(p.link.has_value()) + int(p.space.has_value()) + int(p.widget.has_value()) == 1);
  Check(p.refusal == Refusal::kNone);
  if (p.link) {
    Check(!p.link->name.empty() && p.link->server == "https://" + p.link->host);
    // Qualified to reach the library's function rather than the helper above.
    auto again = tb::links::Check(*p.link);
    Check(again && *again == *p.link);
  }
  if (p.space) {
    auto again = ParseOpenSpace(p.space->link);
    Check(again && *again == *p.space);
  }
  // A widget without a profile is accepted, and the limits below don't apply to it.
  if (p.widget && !p.widget->profile_id.empty()) {
    Check(p.widget->profile_id.size() <= kMaxProfileID);
    Check(!p.widget->host.empty() && !p.widget->slug.empty());
    Check(p.widget->slug.find('/') == std::string::npos);
  }
  return 0;
}
