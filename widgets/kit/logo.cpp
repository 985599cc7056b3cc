/*
 * Turns PNG or JPEG bytes into premultiplied 32-bit pixels. DecodeLogo first takes the size from
 * the header by hand and refuses sides out of range, and only then lets libpng or libjpeg work.
 * That order bounds the pixel buffers before they are allocated. Each decoder compares the
 * library's own view of the size with the limit or the parsed size before it writes pixels.
 */
#include "widgets/kit/logo.h"

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace tbw {
namespace {

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

bool Fits(const ImageSize& s) {
  return s.width > 0 && s.height > 0 && s.width <= kMaxLogoSide && s.height <= kMaxLogoSide;
}

std::uint32_t Premultiplied(unsigned r, unsigned g, unsigned b, unsigned a) {
  // Adding 127 rounds to the nearest value: 200 at alpha 127 gives 25527 / 255 = 100, where plain
  // division would give 99.
  auto mul = [a](unsigned c) { return (c * a + 127) / 255; };
  return (a << 24) | (mul(r) << 16) | (mul(g) << 8) | mul(b);
}

std::optional<Image> DecodePng(std::string_view bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  // The header was checked already; libpng's own reading of it must agree.
  if (png.width > kMaxLogoSide || png.height > kMaxLogoSide) {
    // The read began but will not be finished, so libpng's state has to be released here.
    png_image_free(&png);
    return std::nullopt;
  }
  // libpng converts whatever the file holds to four bytes a pixel, which the i * 4 indexing below
  // relies on.
  png.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  Image out{static_cast<int>(png.width), static_cast<int>(png.height), {}};
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    const unsigned char* p = &rgba[i * 4];
    out.pixels[i] = Premultiplied(p[0], p[1], p[2], p[3]);
  }
  return out;
}

// `mgr` must stay the first member: libjpeg keeps a pointer to it, and JpegFail casts that pointer
// back to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the process. It must not return, so it jumps
// to the setjmp in DecodeJpegInto.
[[noreturn]] void JpegFail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Drops warnings and trace messages, so data that libjpeg only warns about still decodes.
void JpegQuiet(j_common_ptr, int) {}

// Fills `rgb` with 3 bytes a pixel. Kept free of objects with destructors, as
// libjpeg reports errors by a long jump out of its calls; `rgb` is sized by
// the caller from the checked header.
bool DecodeJpegInto(std::string_view bytes, const ImageSize& size, unsigned char* rgb) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  err.mgr.emit_message = JpegQuiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // `rgb` was sized from `size`, so a different width, height or component count would write
  // outside it.
  if (static_cast<int>(cinfo.output_width) != size.width ||
      static_cast<int>(cinfo.output_height) != size.height || cinfo.output_components != 3) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    // jpeg_read_scanlines advances output_scanline, which moves `row` on and ends the loop.
    JSAMPROW row = rgb + static_cast<std::size_t>(cinfo.output_scanline) * size.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

std::optional<Image> DecodeJpeg(std::string_view bytes, const ImageSize& size) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(size.width) * size.height * 3);
  if (!DecodeJpegInto(bytes, size, rgb.data())) return std::nullopt;
  Image out{size.width, size.height, {}};
  out.pixels.resize(static_cast<std::size_t>(size.width) * size.height);
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    // Alpha 255 leaves the colours unchanged.
    out.pixels[i] = Premultiplied(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], 255);
  }
  return out;
}

}  // namespace

LogoKind KindOf(std::string_view bytes) {
  static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr unsigned char kJpg[] = {0xFF, 0xD8, 0xFF};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0) return LogoKind::kPng;
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), kJpg, 3) == 0) return LogoKind::kJpg;
  return LogoKind::kNone;
}

std::optional<ImageSize> HeaderSize(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  switch (KindOf(bytes)) {
    case LogoKind::kNone:
      return std::nullopt;
    case LogoKind::kPng: {
      // Signature, then the IHDR chunk: length, type, width, height.
      if (n < 24 || std::memcmp(p + 12, "IHDR", 4) != 0) return std::nullopt;
      // The signature takes 8 bytes, the length 4 and the type 4, so the width starts at 16 and
      // the height at 20.
      std::uint32_t w = Be32(p + 16), h = Be32(p + 20);
      // A larger value would not fit the int fields.
      if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return std::nullopt;
      return ImageSize{static_cast<int>(w), static_cast<int>(h)};
    }
    case LogoKind::kJpg:
      break;
  }
  // Walk the markers after SOI to the first start-of-frame.
  std::size_t i = 2;
  // Each step needs the marker's two bytes and the two length bytes after it.
  while (i + 4 <= n) {
    if (p[i] != 0xFF) return std::nullopt;
    const unsigned char marker = p[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;  // markers without a length
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame before the data
    const std::size_t length = (std::size_t{p[i + 2]} << 8) | p[i + 3];
    // The length counts its own two bytes, so a smaller value is malformed.
    if (length < 2) return std::nullopt;
    // C4, C8 and CC lie in the range but start no frame.
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Two length bytes, one precision byte, then height before width: 7 bytes after the marker,
      // 9 with it.
      if (length < 7 || i + 9 > n) return std::nullopt;
      int h = (p[i + 5] << 8) | p[i + 6];
      int w = (p[i + 7] << 8) | p[i + 8];
      return ImageSize{w, h};
    }
    // A segment at 2 with length 16 puts the next marker at 20.
    i += 2 + length;
  }
  return std::nullopt;
}

std::optional<Image> DecodeLogo(std::string_view bytes) {
  auto size = HeaderSize(bytes);
  // HeaderSize may report a zero side; Fits refuses it here.
  if (!size || !Fits(*size)) return std::nullopt;
  if (KindOf(bytes) == LogoKind::kPng) return DecodePng(bytes);
  return DecodeJpeg(bytes, *size);
}

}  // namespace tbw
