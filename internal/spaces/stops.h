// The bytes that end a run of plain ones in a JSON string: quotes, backslashes
// and control bytes. The reader and the writer look for them sixteen bytes at
// a time, as masks of one bit a byte (bit i for the byte at p + i).
//
// Two forms that answer alike: SSE2, which every x86-64 has, and words of
// eight bytes for every other processor. A build may ask for the words on
// x86-64 too (TB_PORTABLE_SCAN), to try them where the tests run.
#pragma once

#include <bit>
#include <cstdint>

#include "internal/spaces/jsontree.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tb::spaces::json {

inline constexpr std::uint64_t kHighBits = 0x8080808080808080u;
inline constexpr std::uint64_t kOnes = 0x0101010101010101u;

namespace portable {

inline constexpr std::uint64_t kLowBits = ~kHighBits;

// The eight bytes at `p` with the first in the lowest byte, whatever the
// processor's byte order, so that bit i of a mask is the byte at p + i.
[[gnu::always_inline]] inline std::uint64_t LoadLittle(const char* p) {
  std::uint64_t w = LoadWord<std::uint64_t>(p);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

// The top bit of each byte that is zero, or below 0x20. The low seven bits are
// added apart from the top one, so no carry crosses into the next byte: each
// byte's answer is exact, not only the first one's.
[[gnu::always_inline]] inline std::uint64_t ZeroBytes(std::uint64_t w) {
  return ~(((w & kLowBits) + kLowBits) | w) & kHighBits;
}
[[gnu::always_inline]] inline std::uint64_t ControlBytes(std::uint64_t w) {
  return ~(((w & kLowBits) + (0x80 - 0x20) * kOnes) | w) & kHighBits;
}

// The top bits of a word's bytes as eight bits, byte i's as bit i: the
// multiplication moves each one into the top byte, with no two on one place.
[[gnu::always_inline]] inline unsigned Gather(std::uint64_t top_bits) {
  return static_cast<unsigned>(((top_bits >> 7) * 0x0102040810204080u) >> 56);
}

[[gnu::always_inline]] inline void StopMasks8(std::uint64_t w, unsigned& quotes, unsigned& others) {
  quotes = Gather(ZeroBytes(w ^ ('"' * kOnes)));
  others = Gather(ZeroBytes(w ^ ('\\' * kOnes)) | ControlBytes(w));
}

// The quotes, and the backslashes and control bytes, of the sixteen bytes at `p`.
[[gnu::always_inline]] inline void StopMasks(const char* p, unsigned& quotes, unsigned& others) {
  unsigned q0, o0, q1, o1;
  StopMasks8(LoadLittle(p), q0, o0);
  StopMasks8(LoadLittle(p + 8), q1, o1);
  quotes = q0 | q1 << 8;
  others = o0 | o1 << 8;
}

// All of them as one mask.
[[gnu::always_inline]] inline unsigned StopMask(const char* p) {
  unsigned quotes, others;
  StopMasks(p, quotes, others);
  return quotes | others;
}

// Whether any of the sixteen bytes at `p` is 0x80 or above.
[[gnu::always_inline]] inline bool AnyHigh(const char* p) {
  return ((LoadWord<std::uint64_t>(p) | LoadWord<std::uint64_t>(p + 8)) & kHighBits) != 0;
}

}  // namespace portable

#if defined(__SSE2__)
namespace sse2 {

// SSE2 compares bytes as signed: with the top bit flipped, the control bytes
// are the ones below 0xA0, and UTF-8's bytes of 0x80 and above sort above.
[[gnu::always_inline]] inline __m128i ControlBytes(__m128i v) {
  return _mm_cmplt_epi8(_mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80))),
                        _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80)));
}

[[gnu::always_inline]] inline void StopMasks(const char* p, unsigned& quotes, unsigned& others) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
  others = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(backslash, ControlBytes(v))));
}

[[gnu::always_inline]] inline unsigned StopMask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), ControlBytes(v))));
}

[[gnu::always_inline]] inline bool AnyHigh(const char* p) {
  return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) != 0;
}

}  // namespace sse2
#endif

#if defined(__SSE2__) && !defined(TB_PORTABLE_SCAN)
namespace scan = sse2;
#else
namespace scan = portable;
#endif

}  // namespace tb::spaces::json
