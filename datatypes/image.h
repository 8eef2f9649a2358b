// image!: a raster image, a series of 32-bit pixels row after row, with a
// position (head) like any series.
//
// Cell: word 1 the head (a pixel index from 0 to width x height), word 2 the
// node of the image's bitmap record (0 for an image without pixels), word 3
// the size word, width in bits 0-15 and height in bits 16-31.
//
// The bitmap record is a byte series: a 16-byte header (flags, width,
// height, reserved) and then the pixels, each the word
// A << 24 | R << 16 | G << 8 | B (platform/bitmap.h). Being a series, the
// record lives, moves and dies with the image cells that refer to it: copies
// of a cell share it, copy, make and to give new ones. A pixel address from
// pixels() is valid until the next allocation.
//
// A colour as a value is a 4-byte tuple R.G.B.T whose fourth byte is the
// transparency T = 255 - A; a 3-byte tuple is an opaque colour. The channel
// binaries: rgb (R, G, B per pixel), alpha (255 - A per pixel), argb (the
// pixel words in little-endian order B, G, R, A; also the pixel form of the
// Vynbin image record).
//
// Cells passed in must be stable (argument stack or Root guards).
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::image {

constexpr uint32_t RECORD_HEADER = 16;

inline uint32_t width_of(const Cell* c) { return c->w3 & 0xFFFFu; }
inline uint32_t height_of(const Cell* c) { return c->w3 >> 16; }
inline int32_t pixel_count(const Cell* c) { return static_cast<int32_t>(width_of(c) * height_of(c)); }

// The image's pixels, or null for an image without a record.
uint32_t* pixels(const Cell* img);

// Turns the stable cell into an image at head 0 of width x height pixels
// (uninitialised), or without a record when either is 0. Sizes above 65535
// raise script invalid-arg with the size; more pixels than the backend
// accepts, internal no-memory.
Cell* make_blank(Cell* c, int32_t width, int32_t height);
// The same, filled with a copy of the pixels (which must not lie in a
// series buffer).
Cell* make_from_pixels(Cell* c, uint32_t width, uint32_t height, const uint32_t* px);
// A copy of the cell pushed on the argument stack.
Cell* push(const Cell* img);

// Codec entry points. decode: a binary! through decode_binary, anything
// else as a file through decode_file; the result is pushed.
Cell* decode(Cell* data);
// None for bytes of no known format; access bad-media when decoding fails.
Cell* decode_binary(Cell* bin);
// Access cannot-open with the file when it cannot be read and decoded.
Cell* decode_file(Cell* target, Cell* file);
// The encoded binary! in the target (pushed when the target is null);
// access bad-media for an image of width or height 0.
Cell* encode(Cell* img, Cell* target, int32_t format);
bool known_format_q(Cell* bin);

// Channels: mode 0 alpha, 1 rgb, 2 argb.
Cell* extract_data(Cell* img, int32_t mode);              // pushed binary!
Cell* set_data(Cell* img, Cell* value, int32_t mode);      // the value
// The pixel index of an integer! or pair! position (base 1 for pick, poke
// and at, 0 for skip); *out_of_range (may be null) tells a position off the
// image.
int32_t position_index(Cell* img, const Cell* pos, int32_t base, bool* out_of_range);
// The pixel at the index as a tuple into `out`; none at width x height.
Cell* pick_pixel(const Cell* img, int32_t index, Cell* out);
// foreach over an image: the n words of the block get the pixels from the head.
void foreach_next(Cell* words, Cell* img, int32_t n);
// A new image scaled to width x height (nearest neighbour), pushed.
Cell* push_resized(Cell* img, int32_t width, int32_t height);
// A new image flipped top to bottom, pushed.
Cell* push_flipped(Cell* img);
// Raw pixel access for the backends: the address (null without a record)
// and, once written, the owner told of a poke.
uint32_t* lock_pixels(Cell* img);
void unlock_pixels(Cell* img, bool modified);

// The image mapped onto up to four corners (`count` consecutive pair! or
// point2D! cells from `corners`) into a new image in the target (none when
// nothing maps); `crop` is null or two consecutive pair! cells (offset,
// size). box gets x, y, width, height, the width negated when mirrored in
// x and the height when mirrored in y.
Cell* quad_transform(Cell* img, Cell* target, const Cell* crop, const Cell* corners, int32_t count,
                     int32_t box[4]);

void init();

}  // namespace vyn::image
