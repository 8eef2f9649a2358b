// Bitmap backend: decoding and encoding BMP, PNG, GIF, JPEG and TIFF, and
// the pixel operations that need no value of the language (crop, scale,
// flip). BMP is our own code; PNG, JPEG, GIF and TIFF go through libpng,
// libjpeg-turbo, giflib and libtiff.
//
// Every pixel that crosses this module is the 32-bit word
// A << 24 | R << 16 | G << 8 | B (straight alpha), rows top to bottom and
// contiguous, so pixel (x, y) is word y * width + x and the bytes lie in
// memory as B, G, R, A.
//
// Encoded input is untrusted: every decoder checks lengths against the
// input, refuses pictures wider or higher than MAX_SIDE or holding more
// than MAX_PIXELS pixels before allocating them, and answers false instead
// of reading outside its input or raising. A file is read only when it is a
// regular file no larger than MAX_FILE_BYTES. Nothing here raises a
// language error: the image datatype turns false into its error.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyn::bitmap {

// The format index the image codecs and the encoder use.
enum Format : int32_t { IMAGE_BMP = 0, IMAGE_PNG = 1, IMAGE_GIF = 2, IMAGE_JPEG = 3, IMAGE_TIFF = 4 };

// An image cell keeps width and height in 16 bits each.
constexpr uint32_t MAX_SIDE = 65535;
// The largest picture a decoder accepts: 256 MB of pixels, far beyond any
// picture a console shows, small enough that a forged header cannot make us
// reserve gigabytes.
constexpr uint64_t MAX_PIXELS = 64u * 1024 * 1024;
// The largest image file read.
constexpr uint64_t MAX_FILE_BYTES = 512u * 1024 * 1024;

struct Pixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> data;  // width * height words
};

// The format whose signature the bytes start with, or -1 (a shorter input
// matches no signature).
int32_t known_format(const uint8_t* bytes, size_t n);

// Decodes the first picture of encoded bytes of any of the five formats.
bool decode(const uint8_t* bytes, size_t n, Pixels& out);
// Reads and decodes a file (a local path); false for anything that is not a
// readable regular file of a known format.
bool decode_file(const std::string& path, Pixels& out);
// Encodes width * height pixels in the format; false for an unknown format
// index or an encoder failure. Width and height must be at least 1.
bool encode(const uint32_t* pixels, uint32_t width, uint32_t height, int32_t format,
            std::vector<uint8_t>& out);

// The rectangle (x, y, w, h), which must lie inside the source, copied out.
void crop(const uint32_t* src, uint32_t src_width, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
          uint32_t* dst);
// Nearest-neighbour scaling to w x h (both at least 1): destination pixel
// (i, j) takes source pixel (i * sw / w, j * sh / h).
void resize(const uint32_t* src, uint32_t sw, uint32_t sh, uint32_t w, uint32_t h, uint32_t* dst);
// Rows in reverse order.
void flip_vertical(const uint32_t* src, uint32_t w, uint32_t h, uint32_t* dst);

}  // namespace vyn::bitmap
