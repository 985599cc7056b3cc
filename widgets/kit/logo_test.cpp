/*
 * Checks the logo reader against images made on the spot with libpng and libjpeg, so the expected
 * size and colour of each are known exactly. Png and Jpeg return encoded files as strings, which
 * the tests pass whole, cut short or overwritten to KindOf, HeaderSize and DecodeLogo. The cases
 * go from recognising the kind, through reading the header, to decoding pixels, and then to
 * refusals for size and damage.
 */
#include "widgets/kit/logo.h"

#include <gtest/gtest.h>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tbw {
namespace {

// An RGBA PNG whose every pixel is `rgba`.
std::string Png(int width, int height, std::uint32_t rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    // Red is the highest byte of `rgba` and alpha the lowest, so 0xFF000080 gives the bytes 255,
    // 0, 0, 128.
    pixels[i] = rgba >> 24;
    pixels[i + 1] = (rgba >> 16) & 255;
    pixels[i + 2] = (rgba >> 8) & 255;
    pixels[i + 3] = rgba & 255;
  }
  png_alloc_size_t size = 0;
  // With no buffer, libpng just stores the size needed in `size`; the second call writes into a
  // string of that length.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// A grey baseline JPEG.
std::string Jpeg(int width, int height, bool progressive = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3, 128);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    // The library advances next_scanline itself, so this one grey row serves for the full height.
    jpeg_write_scanlines(&c, &r, 1);
  }
  // `buf` and `size` are final only after this call. The memory destination allocates the buffer
  // with malloc and leaves it to the caller, hence the copy and the free below.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  std::free(buf);
  return out;
}

TEST(Logo, KindsComeFromTheFirstBytes) {
  EXPECT_EQ(KindOf(Png(1, 1, 0)), LogoKind::kPng);
  EXPECT_EQ(KindOf(Jpeg(1, 1)), LogoKind::kJpg);
  for (std::string bytes : {std::string("GIF89a\1\0\1\0"), std::string("\x89PNG\r\n\x1a"),
                            std::string("\xFF\xD8"), std::string(), std::string("<svg/>")}) {
    EXPECT_EQ(KindOf(bytes), LogoKind::kNone);
    EXPECT_FALSE(DecodeLogo(bytes));
  }
}

TEST(Logo, HeadersGiveTheSizeWithoutDecoding) {
  EXPECT_EQ(HeaderSize(Png(3, 2, 0)), (ImageSize{3, 2}));
  EXPECT_EQ(HeaderSize(Jpeg(5, 7)), (ImageSize{5, 7}));
  EXPECT_EQ(HeaderSize(Jpeg(9, 4, true)), (ImageSize{9, 4}));
  // The first 24 bytes of a PNG are enough; a JPEG needs its frame marker.
  EXPECT_EQ(HeaderSize(Png(300, 200, 0).substr(0, 24)), (ImageSize{300, 200}));
  // The size ends at byte 24: 8 of signature, 8 of chunk length and type, 4 of width, 4 of height.
  // One byte less cuts the height.
  EXPECT_FALSE(HeaderSize(Png(3, 2, 0).substr(0, 23)));
  // The explicit lengths keep the zero bytes inside these literals. The first ends within its APP0
  // segment; the second reaches start of scan with no frame before it.
  EXPECT_FALSE(HeaderSize(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10)));
  EXPECT_FALSE(HeaderSize(std::string("\xFF\xD8\xFF\xDA\x00\x02", 6)));
}

TEST(Logo, DecodesPremultipliedPixels) {
  auto png = DecodeLogo(Png(2, 3, 0xFF000080));  // red at half opacity
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 2);
  EXPECT_EQ(png->height, 3);
  ASSERT_EQ(png->pixels.size(), 6u);
  // Premultiplied red is 255 * 128 / 255 = 128, so alpha and red are both 0x80.
  EXPECT_EQ(png->pixels[5], 0x80800000u);

  auto jpg = DecodeLogo(Jpeg(4, 2));
  ASSERT_TRUE(jpg);
  EXPECT_EQ(jpg->width, 4);
  ASSERT_EQ(jpg->pixels.size(), 8u);
  EXPECT_EQ(jpg->pixels[0] >> 24, 0xFFu);
  // JPEG is lossy, so the grey may come back slightly off 128.
  EXPECT_NEAR(static_cast<int>(jpg->pixels[0] & 255), 128, 2);
  EXPECT_TRUE(DecodeLogo(Jpeg(3, 3, true)));
}

TEST(Logo, RefusesSidesOver2048FromTheHeader) {
  EXPECT_TRUE(DecodeLogo(Png(2048, 1, 0)));
  EXPECT_FALSE(DecodeLogo(Png(2049, 1, 0)));
  EXPECT_FALSE(DecodeLogo(Png(1, 2049, 0)));
  EXPECT_TRUE(DecodeLogo(Jpeg(1, 2048)));
  EXPECT_FALSE(DecodeLogo(Jpeg(2049, 1)));
  // A header that claims a huge image over a few bytes of data.
  std::string png = Png(1, 1, 0);
  // Byte 16 is the top byte of the big-endian width, which turns 1 into 0x7F000001.
  png[16] = 0x7F;
  EXPECT_EQ(HeaderSize(png)->width, 0x7F000001);
  EXPECT_FALSE(DecodeLogo(png));
}

TEST(Logo, DamagedBytesDecodeToNothing) {
  std::string png = Png(16, 16, 0x12345678);
  std::string jpg = Jpeg(16, 16);
  EXPECT_FALSE(DecodeLogo(png.substr(0, png.size() / 2)));
  EXPECT_FALSE(DecodeLogo(jpg.substr(0, 40)));
  std::string corrupt = jpg;
  // The last two bytes, the end-of-image marker, stay intact.
  for (std::size_t i = corrupt.size() / 2; i < corrupt.size() - 2; ++i) corrupt[i] = '\xFF';
  (void)DecodeLogo(corrupt);  // may decode with grey blocks; must not fail hard
}

}  // namespace
}  // namespace tbw
