#include "internal/spaces/stops.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace tb::spaces::json {
namespace {

struct Form {
  const char* name;
  void (*stop_masks)(const char*, unsigned&, unsigned&);
  unsigned (*stop_mask)(const char*);
  bool (*any_high)(const char*);
};

// Every form this processor runs: the words everywhere, SSE2 where it has it.
std::vector<Form> Forms() {
  std::vector<Form> forms{{"portable", portable::StopMasks, portable::StopMask, portable::AnyHigh}};
#if defined(__SSE2__)
  forms.push_back({"sse2", sse2::StopMasks, sse2::StopMask, sse2::AnyHigh});
#endif
  return forms;
}

// The masks of a block as a byte at a time finds them.
void ExpectMasks(const Form& form, const std::array<unsigned char, 16>& block) {
  char bytes[16];
  std::memcpy(bytes, block.data(), sizeof bytes);
  unsigned quotes = 0, others = 0;
  bool high = false;
  for (unsigned i = 0; i < 16; ++i) {
    unsigned char c = block[i];
    if (c == '"') quotes |= 1u << i;
    if (c == '\\' || c < 0x20) others |= 1u << i;
    high = high || c >= 0x80;
  }
  unsigned got_quotes = ~0u, got_others = ~0u;
  form.stop_masks(bytes, got_quotes, got_others);
  auto shown = [&] {
    std::string s;
    for (unsigned char c : block) s += fmt::format("{:02x} ", c);
    return s;
  };
  ASSERT_EQ(got_quotes, quotes) << form.name << ": " << shown();
  ASSERT_EQ(got_others, others) << form.name << ": " << shown();
  ASSERT_EQ(form.stop_mask(bytes), quotes | others) << form.name << ": " << shown();
  ASSERT_EQ(form.any_high(bytes), high) << form.name << ": " << shown();
}

// The reader keeps the masks of 64 bytes and finds several strings' ends in
// them, so every bit counts, not only the first: a carry or borrow that
// marked a byte beside a real stop would end the next string early. Every
// pair of byte values side by side at every place, then blocks full of the
// bytes on either side of the stops.
TEST(Stops, EachFormMarksExactlyTheStopBytes) {
  for (const Form& form : Forms()) {
    for (unsigned at = 0; at + 1 < 16; ++at) {
      for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
          std::array<unsigned char, 16> block;
          block.fill('a');
          block[at] = static_cast<unsigned char>(a);
          block[at + 1] = static_cast<unsigned char>(b);
          ExpectMasks(form, block);
          if (HasFatalFailure()) return;
        }
      }
    }
    constexpr unsigned char kNear[] = {0x00, 0x01, 0x1f, 0x20, 0x21, '"',  '#',  '\\', ']',
                                       '[',  'a',  0x7f, 0x80, 0x9f, 0xa0, 0xc3, 0xfe, 0xff};
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kNear) - 1);
    for (int n = 0; n < 100000; ++n) {
      std::array<unsigned char, 16> block;
      for (auto& c : block) c = kNear[pick(random)];
      ExpectMasks(form, block);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tb::spaces::json
