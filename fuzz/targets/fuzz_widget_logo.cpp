// Any bytes kept as a supplier logo decode within the size limit or to nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "widgets/kit/logo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto image = tbw::DecodeLogo(bytes);
  if (!image) return 0;
  if (image->width < 1 || image->height < 1 || image->width > tbw::kMaxLogoSide ||
      image->height > tbw::kMaxLogoSide ||
      image->pixels.size() != static_cast<std::size_t>(image->width) * image->height) {
    __builtin_trap();
  }
  return 0;
}
