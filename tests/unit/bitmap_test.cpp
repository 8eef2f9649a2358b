// The bitmap backend's codecs on plain memory: round trips through every
// format, BMP layouts written by hand, untrusted input (truncated, forged
// sizes, files that are no regular files), and the pixel geometry helpers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bitmap.h"
#include "platform/pixel_geometry.h"

namespace vyn {
namespace {

using bitmap::Pixels;

// A 5 x 3 picture: distinct colours, and alphas of 0, 128 and 255.
std::vector<uint32_t> sample() {
  std::vector<uint32_t> px(15);
  for (uint32_t i = 0; i < 15; i++) {
    // The picture is 5 wide, so i % 5 is the column: column 1 gets alpha 128, column 3 gets 0, the
    // rest 255.
    uint32_t a = i % 5 == 1 ? 128 : i % 5 == 3 ? 0 : 255;
    // No term outgrows its byte at i = 14 (red 238, green 73, blue 101), so channels never spill
    // into each other. Pixel 3 is 0x0033D818: fully transparent yet coloured, so an exact round
    // trip must keep the colour under alpha 0.
    px[i] = a << 24 | (i * 17) << 16 | (255 - i * 13) << 8 | (i * 7 + 3);
  }
  return px;
}

std::vector<uint32_t> opaque(std::vector<uint32_t> px) {
  // Only the alpha byte is set; the colours under the transparent pixels become visible as they
  // are.
  for (uint32_t& v : px) v |= 0xFF000000u;
  return px;
}

std::vector<uint8_t> encoded(const std::vector<uint32_t>& px, uint32_t w, uint32_t h, int32_t format) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(bitmap::encode(px.data(), w, h, format, out)) << "format " << format;
  return out;
}

int channel_distance(uint32_t a, uint32_t b) {
  int d = 0;
  // The result is the largest difference over all four bytes, alpha included, so a tolerance on it
  // also bounds the alpha. The casts to int come before the subtraction because an unsigned
  // difference would wrap.
  for (int s = 0; s < 32; s += 8) d = std::max(d, std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)));
  return d;
}

TEST(BitmapCodecs, LosslessFormatsRoundTripWithAlpha) {
  const std::vector<uint32_t> px = sample();
  for (int32_t f : {bitmap::IMAGE_PNG, bitmap::IMAGE_BMP, bitmap::IMAGE_TIFF}) {
    std::vector<uint8_t> bytes = encoded(px, 5, 3, f);
    // The signature check must answer with the same number that was passed to the encoder.
    EXPECT_EQ(bitmap::known_format(bytes.data(), bytes.size()), f);
    Pixels back;
    ASSERT_TRUE(bitmap::decode(bytes.data(), bytes.size(), back)) << "format " << f;
    EXPECT_EQ(back.width, 5u);
    EXPECT_EQ(back.height, 3u);
    EXPECT_EQ(back.data, px) << "format " << f;
  }
}

TEST(BitmapCodecs, OpaqueBmpIs24BitAndRoundTrips) {
  const std::vector<uint32_t> px = opaque(sample());
  std::vector<uint8_t> bytes = encoded(px, 5, 3, bitmap::IMAGE_BMP);
  // Byte 28 is the low byte of the bit count: 14 bytes of file header, then offset 14 in the info
  // header. With no alpha to keep, 24 bits suffice.
  EXPECT_EQ(bytes[28], 24);
  EXPECT_EQ(bytes.size(), 14u + 40 + 3 * 16);  // rows of 15 bytes padded to 16
  Pixels back;
  ASSERT_TRUE(bitmap::decode(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back.data, px);
}

TEST(BitmapCodecs, GifKeepsFewColoursAndCutsAlphaAtOneHalf) {
  const std::vector<uint32_t> px = sample();
  std::vector<uint8_t> bytes = encoded(px, 5, 3, bitmap::IMAGE_GIF);
  Pixels back;
  ASSERT_TRUE(bitmap::decode(bytes.data(), bytes.size(), back));
  for (size_t i = 0; i < px.size(); i++) {
    // The cut is at 128: column 1, with alpha exactly 128, must come back opaque, and only column
    // 3 becomes transparent. For transparent pixels just the alpha is compared, as their colour
    // need not survive.
    if ((px[i] >> 24) < 128) EXPECT_EQ(back.data[i] >> 24, 0u) << i;
    else EXPECT_EQ(back.data[i], px[i] | 0xFF000000u) << i;
  }
}

TEST(BitmapCodecs, GifOfManyColoursTakesTheNearestOfItsCube) {
  std::vector<uint32_t> px(32 * 32);
  // Multiplying by an odd constant is reversible modulo 2^24, so the 1024 pixels have 1024
  // different colours, more than the 256 entries a GIF colour table can hold. That forces the
  // encoder to approximate.
  for (uint32_t i = 0; i < px.size(); i++) px[i] = 0xFF000000u | (i * 2654435761u & 0xFFFFFF);
  std::vector<uint8_t> bytes = encoded(px, 32, 32, bitmap::IMAGE_GIF);
  Pixels back;
  ASSERT_TRUE(bitmap::decode(bytes.data(), bytes.size(), back));
  for (size_t i = 0; i < px.size(); i++) EXPECT_LE(channel_distance(back.data[i], px[i]), 26) << i;
}

TEST(BitmapCodecs, JpegIsCloseAndOpaque) {
  std::vector<uint32_t> px(16 * 16);
  // Red rises by 16 per column and green by 16 per row while blue stays at 0x80. Such smooth ramps
  // lose little in JPEG, which is what makes a tolerance as small as 12 workable.
  for (uint32_t y = 0; y < 16; y++)
    for (uint32_t x = 0; x < 16; x++) px[y * 16 + x] = 0xFF000000u | (x * 16) << 16 | (y * 16) << 8 | 0x80;
  std::vector<uint8_t> bytes = encoded(px, 16, 16, bitmap::IMAGE_JPEG);
  Pixels back;
  ASSERT_TRUE(bitmap::decode(bytes.data(), bytes.size(), back));
  for (size_t i = 0; i < px.size(); i++) EXPECT_LE(channel_distance(back.data[i], px[i]), 12) << i;
}

TEST(BitmapCodecs, EncoderRefusesBadArguments) {
  uint32_t px = 0;
  std::vector<uint8_t> out;
  // Format 5 lies just past the numbers 0 to 4 that the truncation test encodes with.
  EXPECT_FALSE(bitmap::encode(&px, 1, 1, 5, out));
  EXPECT_FALSE(bitmap::encode(&px, 0, 1, bitmap::IMAGE_PNG, out));
}

TEST(BitmapCodecs, Signatures) {
  // The length is kept apart from the text because the TIFF signatures contain zero bytes, where
  // strlen would stop short. It also lets a cut signature such as "GIF89" be tested at its exact
  // size.
  struct Case {
    const char* bytes;
    size_t n;
    int32_t format;
  };
  const Case cases[] = {
      {"\x89PNG", 4, bitmap::IMAGE_PNG},   {"\x89PN", 3, -1},
      {"\xFF\xD8\xFF", 3, bitmap::IMAGE_JPEG}, {"BM", 2, bitmap::IMAGE_BMP},
      {"GIF87a", 6, bitmap::IMAGE_GIF},    {"GIF89a", 6, bitmap::IMAGE_GIF},
      {"GIF88a", 6, -1},                   {"GIF89", 5, -1},
      {"II*\0", 4, bitmap::IMAGE_TIFF},    {"MM\0*", 4, bitmap::IMAGE_TIFF},
      {"MM*\0", 4, -1},                    {"", 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bitmap::known_format(reinterpret_cast<const uint8_t*>(c.bytes), c.n), c.format) << c.bytes;
}

// ---------------------------------------------------------------- BMP by hand

void le16(std::vector<uint8_t>& o, uint32_t v) {
  // Low byte first: 0x1234 is stored as 34 12. In the next line the shift binds tighter than the
  // mask.
  o.push_back(v & 255);
  o.push_back(v >> 8 & 255);
}
void le32(std::vector<uint8_t>& o, uint32_t v) {
  le16(o, v & 0xFFFF);
  le16(o, v >> 16);
}

// A BMP with a 40-byte header, the given palette (B, G, R, 0 entries) and
// pixel bytes as they lie in the file.
std::vector<uint8_t> bmp(int32_t w, int32_t h, uint16_t bpp, uint32_t compression, const std::vector<uint32_t>& palette,
                         const std::vector<uint8_t>& data) {
  std::vector<uint8_t> o = {'B', 'M'};
  // The pixels follow the 14-byte file header, the 40-byte info header and 4 bytes per palette
  // entry, so a two-colour palette puts them at 62. Nothing here checks the arguments, which lets
  // the tests write impossible sizes and depths.
  uint32_t off = 14 + 40 + 4 * static_cast<uint32_t>(palette.size());
  le32(o, off + static_cast<uint32_t>(data.size()));
  le32(o, 0);
  le32(o, off);
  le32(o, 40);
  le32(o, static_cast<uint32_t>(w));
  // A negative height keeps its two's complement bits, so -2 is written as FE FF FF FF; in a BMP
  // that marks rows stored top-down.
  le32(o, static_cast<uint32_t>(h));
  le16(o, 1);
  le16(o, bpp);
  le32(o, compression);
  le32(o, static_cast<uint32_t>(data.size()));
  le32(o, 0);
  le32(o, 0);
  le32(o, static_cast<uint32_t>(palette.size()));
  le32(o, 0);
  for (uint32_t c : palette) le32(o, c);
  o.insert(o.end(), data.begin(), data.end());
  return o;
}

TEST(BitmapBmp, Layouts) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<uint32_t> expected;
  };
  const std::vector<uint32_t> pal = {0x000000FF, 0x0000FF00};  // blue, green
  // Some cases traced: 0xA0 starts with bits 1, 0, 1, giving green, blue, green. The 16-bit value
  // is 0x7C1F, red 31 and blue 31, each widened to 255. In the RLE8 data, 3 1 is a run of three
  // greens for the bottom row and 0 0 ends the line; 0 3 introduces three literal indices 0 1 0
  // plus a pad byte, and 0 1 ends the picture.
  const Case cases[] = {
      // Bottom-up rows padded to 4 bytes: the file's first row is the picture's last.
      {"24-bit", bmp(1, 2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}), {0xFF060504, 0xFF030201}},
      {"24-bit top-down", bmp(1, -2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}), {0xFF030201, 0xFF060504}},
      {"8-bit palette", bmp(2, 1, 8, 0, pal, {1, 0, 0, 0}), {0xFF00FF00, 0xFF0000FF}},
      {"index past the palette is black", bmp(1, 1, 8, 0, pal, {7, 0, 0, 0}), {0xFF000000}},
      {"1-bit", bmp(3, 1, 1, 0, pal, {0xA0, 0, 0, 0}), {0xFF00FF00, 0xFF0000FF, 0xFF00FF00}},
      {"4-bit", bmp(2, 1, 4, 0, pal, {0x10, 0, 0, 0}), {0xFF00FF00, 0xFF0000FF}},
      {"16-bit 5-5-5", bmp(1, 1, 16, 0, {}, {0x1F, 0x7C, 0, 0}), {0xFFFF00FF}},
      {"32-bit without masks is opaque", bmp(1, 1, 32, 0, {}, {1, 2, 3, 4}), {0xFF030201}},
      {"RLE8", bmp(3, 2, 8, 1, pal, {3, 1, 0, 0, 0, 3, 0, 1, 0, 0, 0, 1}), {0xFF0000FF, 0xFF00FF00, 0xFF0000FF, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00}},
  };
  for (const Case& c : cases) {
    Pixels out;
    ASSERT_TRUE(bitmap::decode(c.file.data(), c.file.size(), out)) << c.name;
    EXPECT_EQ(out.data, c.expected) << c.name;
  }
}

TEST(BitmapBmp, RefusesForgedHeaders) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  // The file really holds one palette entry; byte 46 is the low byte of the colour count in the
  // info header.
  std::vector<uint8_t> bad_palette = bmp(1, 1, 8, 0, {0}, {0, 0, 0, 0});
  bad_palette[46] = 200;  // colours in the table: far more than the file holds
  std::vector<uint8_t> bad_offset = bmp(1, 1, 24, 0, {}, {0, 0, 0, 0});
  // Bytes 10 to 13 hold the pixel offset, low byte first. It was 54 (0x36) and becomes 0x7F0000F0,
  // far past the end of the file.
  bad_offset[10] = 0xF0;
  bad_offset[13] = 0x7F;
  // Each file breaks one rule. "Rows past the end" needs 4 rows of 12 bytes but carries 4 bytes;
  // INT32_MIN has no positive counterpart in 32 bits, so a plain negation to get the row count
  // would overflow.
  const Case cases[] = {
      {"wider than an image can be", bmp(70000, 1, 24, 0, {}, {0, 0, 0, 0})},
      {"a forged height", bmp(1, 0x7FFFFFFF, 24, 0, {}, {0, 0, 0, 0})},
      {"the smallest height", bmp(1, INT32_MIN, 24, 0, {}, {0, 0, 0, 0})},
      {"rows past the end", bmp(4, 4, 24, 0, {}, {0, 0, 0, 0})},
      {"zero width", bmp(0, 1, 24, 0, {}, {0, 0, 0, 0})},
      {"palette past the end", bad_palette},
      {"pixels offset past the end", bad_offset},
      {"unknown depth", bmp(1, 1, 7, 0, {}, {0, 0, 0, 0})},
      {"unknown compression", bmp(1, 1, 24, 9, {}, {0, 0, 0, 0})},
      {"RLE8 at 24 bits", bmp(1, 1, 24, 1, {}, {0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    Pixels out;
    EXPECT_FALSE(bitmap::decode(c.file.data(), c.file.size(), out)) << c.name;
    // A refusal must also leave no pixels behind in the output.
    EXPECT_TRUE(out.data.empty()) << c.name;
  }
}

// Every prefix of a valid file of every format decodes or is refused,
// without reading past it (the sanitizer build checks the reads).
TEST(BitmapCodecs, TruncatedInputIsSafe) {
  const std::vector<uint32_t> px = sample();
  for (int32_t f = 0; f <= 4; f++) {
    std::vector<uint8_t> bytes = encoded(px, 5, 3, f);
    for (size_t cut = 0; cut < bytes.size(); cut++) {
      // The prefix is copied into a buffer of its own, so a read past the cut leaves the
      // allocation and the sanitizer sees it; reading from the full file would hide it.
      std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(cut));
      Pixels out;
      // A cut file may still decode, but then the picture must have its full 5 x 3 pixels, not a
      // shortened array.
      if (bitmap::decode(prefix.data(), prefix.size(), out)) EXPECT_EQ(out.data.size(), 15u);
    }
    Pixels header_only;
    // Eight bytes are enough to recognise the format but not to describe a picture, so here
    // refusal is required rather than merely allowed.
    EXPECT_FALSE(bitmap::decode(bytes.data(), 8, header_only)) << "format " << f;
  }
}

TEST(BitmapCodecs, ForgedSizesAreRefusedBeforeAllocating) {
  // A TIFF whose width says 65536.
  std::vector<uint8_t> tiff = encoded(sample(), 5, 3, bitmap::IMAGE_TIFF);
  Pixels out;
  std::vector<uint8_t> big = tiff;
  bool patched = false;
  // A TIFF directory entry is 12 bytes: tag, type, count, then the value at offset 8. The search
  // starts after the 8-byte file header and matches the low-byte-first form of tag 256, which is
  // 00 01.
  for (size_t i = 8; i + 12 <= big.size(); i++) {
    // The first IFD entry for ImageWidth (tag 256, type SHORT or LONG).
    if (big[i] == 0 && big[i + 1] == 1 && (big[i + 2] == 3 || big[i + 2] == 4) && big[i + 3] == 0) {
      // The type becomes LONG because 65536 does not fit in a SHORT.
      big[i + 2] = 4;
      big[i + 8] = 0;
      big[i + 9] = 0;
      big[i + 10] = 1;  // 65536
      big[i + 11] = 0;
      patched = true;
      break;
    }
  }
  // An unpatched copy would decode normally, so this tells a failed search apart from a decoder
  // that accepts the forged width.
  ASSERT_TRUE(patched);
  EXPECT_FALSE(bitmap::decode(big.data(), big.size(), out));
  patched = false;
  // A GIF whose first picture is 65535 x 65535 (more pixels than accepted).
  std::vector<uint8_t> gif = encoded(sample(), 5, 3, bitmap::IMAGE_GIF);
  // The signature and screen descriptor take 13 bytes and a 256-colour table 768, so the search
  // starts at 781. Inside the table a colour byte could equal 0x2C and be mistaken for the
  // descriptor.
  for (size_t i = 13 + 3 * 256; i + 10 < gif.size(); i++) {  // past the colour table
    if (gif[i] == 0x2C) {  // image descriptor
      // After the marker come left and top, two bytes each, then width at offsets 5 and 6 and
      // height at 7 and 8.
      gif[i + 5] = gif[i + 6] = gif[i + 7] = gif[i + 8] = 0xFF;
      patched = true;
      break;
    }
  }
  ASSERT_TRUE(patched);
  EXPECT_FALSE(bitmap::decode(gif.data(), gif.size(), out));
  EXPECT_TRUE(out.data.empty());
}

TEST(BitmapFiles, OnlyRegularFilesAreRead) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char dir[] = "/tmp/vynbmpXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string d = dir;
  std::vector<uint8_t> png = encoded(sample(), 5, 3, bitmap::IMAGE_PNG);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is decoded below.
  std::ofstream(d + "/a.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<long>(png.size()));
  // Opening a FIFO for reading normally blocks until a writer appears, so a decoder that simply
  // opened it would hang the test.
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  Pixels out;
  EXPECT_TRUE(bitmap::decode_file(d + "/a.png", out));
  EXPECT_EQ(out.data, sample());
  EXPECT_FALSE(bitmap::decode_file(d, out));            // a folder
  EXPECT_FALSE(bitmap::decode_file(d + "/fifo", out));  // returns at once, no writer needed
  EXPECT_FALSE(bitmap::decode_file(d + "/none.png", out));
  // rmdir removes only an empty folder, so both entries have to go first.
  unlink((d + "/a.png").c_str());
  unlink((d + "/fifo").c_str());
  rmdir(dir);
}

TEST(BitmapOps, CropResizeFlip) {
  const std::vector<uint32_t> px = sample();  // 5 x 3
  std::vector<uint32_t> out(4);
  // The arguments after the source are its width 5, then x 3, y 1, and a size of 2 x 2; the 3 is
  // not the picture's height. The first pixel taken is 1 * 5 + 3 = 8. The source height is not
  // passed, so the caller must keep the rectangle inside the picture.
  bitmap::crop(px.data(), 5, 3, 1, 2, 2, out.data());
  EXPECT_EQ(out, (std::vector<uint32_t>{px[8], px[9], px[13], px[14]}));
  std::vector<uint32_t> big(10 * 6);
  // Doubling both sides repeats each source pixel without blending, so columns 0 and 1 both show
  // pixel 0 and column 2 shows pixel 1.
  bitmap::resize(px.data(), 5, 3, 10, 6, big.data());
  EXPECT_EQ(big[0], px[0]);
  EXPECT_EQ(big[1], px[0]);
  EXPECT_EQ(big[2], px[1]);
  EXPECT_EQ(big[59], px[14]);
  std::vector<uint32_t> small(2);
  // Shrinking picks pixels too: column 1 of 2 maps to 1 * 5 / 2 = 2, rounded down.
  bitmap::resize(px.data(), 5, 3, 2, 1, small.data());
  EXPECT_EQ(small, (std::vector<uint32_t>{px[0], px[2]}));
  std::vector<uint32_t> flipped(15);
  bitmap::flip_vertical(px.data(), 5, 3, flipped.data());
  EXPECT_EQ(flipped[0], px[10]);
  EXPECT_EQ(flipped[14], px[4]);
}

// ---------------------------------------------------------------- geometry

using namespace pixel_geometry;

Quad rect(float x0, float y0, float x1, float y1) {
  Quad q;
  // The corners run round the outline, not row by row; swapping the last two would make the quad
  // cross itself.
  q.p[0] = {x0, y0};
  q.p[1] = {x1, y0};
  q.p[2] = {x1, y1};
  q.p[3] = {x0, y1};
  return q;
}

TEST(PixelGeometry, VectorsAndQuads) {
  Vec2 v;
  // From (1, 1) to (4, 5) is the vector (3, 4), hence length 5 and, once normalized, (0.6, 0.8).
  vec2::from_points(v, 1, 1, 4, 5);
  EXPECT_DOUBLE_EQ(vec2::length(v), 5);
  vec2::normalize(v);
  EXPECT_DOUBLE_EQ(v.x, 0.6);
  EXPECT_DOUBLE_EQ(vec2::dot(v, v), 1);
  Vec2 r;
  vec2::set(r, 1, 0);
  // The angle is in degrees. Both results are compared with a tolerance, since the cosine of 90
  // degrees does not come out as exactly 0 in floating point.
  vec2::rotate(r, 90);
  EXPECT_NEAR(r.x, 0, 1e-9);
  EXPECT_NEAR(r.y, 1, 1e-9);
  EXPECT_TRUE(vec2::turns_left_q(0, 1, 0, 0, 1, 0));  // (P - A) x (B - A) < 0
  EXPECT_TRUE(vec2::turns_right_q(0, -1, 0, 0, 1, 0));
  EXPECT_DOUBLE_EQ(vec2::line_distance(3, 4, 0, 0, 10, 0), 4);

  Quad unit = rect(0, 0, 1, 1);
  EXPECT_TRUE(quad::contains_q(unit, 0.5f, 0.5f));
  EXPECT_TRUE(quad::contains_q(unit, 0, 0.5f));  // on an edge
  EXPECT_FALSE(quad::contains_q(unit, 2, 0.5f));
  // Mirroring works in place about the given line: x = 0 about 1 becomes 2 * 1 - 0 = 2. The y
  // mirror below then acts on the already mirrored quad.
  quad::mirror_x(unit, 1);
  EXPECT_FLOAT_EQ(unit.p[0].x, 2);
  quad::mirror_y(unit, 0);
  EXPECT_FLOAT_EQ(unit.p[2].y, -1);
}

TEST(PixelGeometry, CopyRect) {
  const std::vector<uint32_t> px = sample();  // 5 x 3
  std::vector<uint32_t> out;
  EXPECT_FALSE(copy_rect(px.data(), 5, 3, 5, 0, 1, 1, out));  // x at the width
  EXPECT_FALSE(copy_rect(px.data(), 5, 3, -1, 0, 1, 1, out));
  // Unlike crop, this takes the source height and trims: from (3, 1) only 2 columns and 2 rows
  // remain of the 10 x 10 asked for, and the output is sized to those 4 pixels.
  ASSERT_TRUE(copy_rect(px.data(), 5, 3, 3, 1, 10, 10, out));  // cut at both edges
  EXPECT_EQ(out, (std::vector<uint32_t>{px[8], px[9], px[13], px[14]}));
}

TEST(PixelGeometry, MapToQuad) {
  const std::vector<uint32_t> px = {0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
  auto m = map_to_quad(px.data(), 2, 2, rect(0, 0, 2, 2));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->x, 0);
  EXPECT_EQ(m->y, 0);
  EXPECT_EQ(m->width, 2);
  EXPECT_EQ(m->height, 2);
  EXPECT_EQ(m->pixels[0], px[0]);  // the corner takes the first pixel whole
  EXPECT_FALSE(map_to_quad(px.data(), 0, 2, rect(0, 0, 2, 2)));
  // A quad off the origin keeps its box; outside points stay 0.
  Quad tri = rect(10, 20, 14, 24);
  tri.p[2] = {10, 24};  // degenerate: a triangle
  auto t = map_to_quad(px.data(), 2, 2, tri);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->x, 10);
  EXPECT_EQ(t->y, 20);
  // Index 15 is row 3, column 3 of the 4-wide box, around (13, 23). The triangle's slanted side
  // runs from (14, 20) to (10, 24), so this point lies well beyond it.
  EXPECT_EQ(t->pixels[3 * 4 + 3], 0u);
  auto resized = transform_to_quad(px.data(), 2, 2, 4, 4);
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->size(), 16u);
  EXPECT_EQ((*resized)[0], px[0]);
}

TEST(PixelGeometry, Yuy2) {
  const uint8_t grey[] = {0x80, 0x80, 0x80, 0x80};
  uint32_t out[2];
  // Four YUY2 bytes, Y0 U Y1 V, describe two pixels that share one colour pair. Chroma of 0x80 is
  // neutral, so each channel equals the brightness.
  yuy2_to_rgba(2, 1, grey, out);
  EXPECT_EQ(out[0], 0xFF808080u);
  EXPECT_EQ(out[1], 0xFF808080u);
  // The brightnesses are 100 and 200. The first pixel's red needs 155 added to reach 255, so a sum
  // that wrapped instead of clamping would show up here.
  const uint8_t red_shift[] = {100, 128, 200, 255};  // v = 127: more red
  yuy2_to_rgba(2, 1, red_shift, out);
  EXPECT_EQ(out[0] & 0xFF, 255u);  // R in the lowest byte, clamped
  EXPECT_EQ(out[1] & 0xFF, 255u);
  EXPECT_EQ(out[0] >> 16 & 0xFF, 100u);  // B unchanged without u
}

}  // namespace
}  // namespace vyn
