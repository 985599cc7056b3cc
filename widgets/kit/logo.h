// Supplier logos from the folder, decoded only as what their first bytes say
// (PNG or JPEG) and only when their header names a size the widgets can use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tbw {

inline constexpr int kMaxLogoSide = 2048;

enum class LogoKind { kNone, kPng, kJpg };
LogoKind KindOf(std::string_view bytes);

struct ImageSize {
  int width = 0;
  int height = 0;
  bool operator==(const ImageSize&) const = default;
};
// The size the header states, read without decoding: PNG's IHDR, JPEG's
// first start-of-frame.
std::optional<ImageSize> HeaderSize(std::string_view bytes);

// Premultiplied ARGB in native 32-bit words, rows without padding: cairo's
// CAIRO_FORMAT_ARGB32 with a stride of 4 x width.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};
// Nothing for another kind, a header over kMaxLogoSide on either side, or bytes
// that do not decode.
std::optional<Image> DecodeLogo(std::string_view bytes);

}  // namespace tbw
