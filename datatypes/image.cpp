/*
 * Stores an image as a cell with a head position and a packed size, plus a collected buffer that
 * holds a short header and one 32-bit ARGB word per pixel. Index arguments pass through
 * position_index, pixel addresses come from pixels, and changes are announced through report. An
 * image with a zero side has node 0 and no buffer. Tuples and alpha binaries count transparency
 * while pixels count opacity, so those conversions take 255 minus the byte. A collection may move
 * buffers, so a pixel address has to be fetched after the last allocation before its use.
 */
#include "datatypes/image.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "datatypes/binary.h"
#include "datatypes/error.h"
#include "datatypes/file.h"
#include "datatypes/pair.h"
#include "datatypes/point.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/tuple.h"
#include "platform/bitmap.h"
#include "platform/pixel_geometry.h"
#include "runtime/collector.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/unicode.h"

namespace vyn::image {

namespace {

// Text form: pixels per line, and the pixel bytes past which the digits
// start on a line of their own.
constexpr int32_t PIXELS_PER_LINE = 10;
constexpr int32_t INLINE_BYTES = 30;

inline uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }
// Each side has 16 bits, with the height in the upper half, which is why make_blank refuses larger
// sides before it gets here.
inline uint32_t size_word(uint32_t w, uint32_t h) { return h << 16 | w; }
// The result can equal the pixel count, which is the tail and not a readable pixel.
inline int32_t head_of(const Cell* img) { return std::clamp(img->head(), 0, pixel_count(img)); }

// A new record of width x height pixels (1..65535 each).
Node new_record(uint32_t w, uint32_t h) {
  uint64_t n = static_cast<uint64_t>(w) * h;
  // The limit is tested before the byte count is formed in 32 bits, where 65535 x 65535 pixels of
  // 4 bytes would wrap. Only the header is written below; setting the pixels is left to the
  // caller.
  if (n > bitmap::MAX_PIXELS) fire(err::internal_no_memory);
  uint32_t bytes = RECORD_HEADER + static_cast<uint32_t>(n) * 4;
  Node node = memory::make_bytes(bytes);
  SeriesBuffer* b = memory::buffer(node);
  b->used = bytes;
  uint32_t header[4] = {0, w, h, 0};
  std::memcpy(b->data(), header, sizeof header);
  return node;
}

void report(const Cell* img, const Cell& word, const Cell* value, int32_t index, int32_t part) {
  series::report_change(img, word.w2, value, index, part);
}

// The pixel a tuple stands for: its fourth byte is the transparency.
uint32_t tuple_pixel(const Cell* t) {
  uint32_t alpha = tuple::length(t) >= 4 ? 255u - tuple::byte_at(t, 3) : 255u;
  return argb(alpha, tuple::byte_at(t, 0), tuple::byte_at(t, 1), tuple::byte_at(t, 2));
}

[[noreturn]] void fire_arg(uint16_t code, const Cell* value) {
  Root v(*value);
  fire(code, v);
}

[[noreturn]] void fire_bad_part(const Cell* part) {
  Root ref(refs::part), v(*part);
  fire(err::script_invalid_refine_arg, ref, v);
}

// A new independent image in `target` holding the rectangle (x, y, w, h),
// which lies inside the source; an empty rectangle gives an image without
// pixels.
Cell* copy_rect(Cell* img, Cell* target, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return make_blank(target, 0, 0);
  // The source is held in a root because make_blank overwrites the target and allocates. Both
  // pixel addresses are taken after that, in the call to crop.
  Root src(*img);
  make_blank(target, w, h);
  bitmap::crop(pixels(src), width_of(src), static_cast<uint32_t>(x), static_cast<uint32_t>(y),
               static_cast<uint32_t>(w), static_cast<uint32_t>(h), pixels(target));
  return target;
}

// Fills a new image's pixels as make gives them: rgb bytes and alpha
// (transparency) bytes from their heads, or one colour; white and opaque
// where the data runs out.
void fill(Cell* img, const Cell* rgb, const Cell* alpha, const Cell* colour) {
  uint32_t* px = pixels(img);
  int32_t n = pixel_count(img);
  if (!px) return;
  // A colour brings its own transparency, so alpha bytes passed along with it are not read.
  if (colour) {
    std::fill(px, px + n, tuple_pixel(colour));
    return;
  }
  Root r, a;
  if (rgb) r.cell = *rgb;
  if (alpha) a.cell = *alpha;
  // Rounded down to whole pixels: 10 bytes colour three pixels and the last byte is dropped. The
  // alpha length is tested separately in the loop, so a pixel can have given colour and default
  // alpha, or the reverse.
  int32_t rgb_len = rgb ? binary::rs_length(r) / 3 * 3 : 0;
  int32_t alpha_len = alpha ? binary::rs_length(a) : 0;
  const uint8_t* rb = rgb ? binary::rs_head(r) : nullptr;
  const uint8_t* ab = alpha ? binary::rs_head(a) : nullptr;
  px = pixels(img);
  for (int32_t i = 0; i < n; i++) {
    uint32_t red = 255, green = 255, blue = 255, al = 255;
    if (3 * i < rgb_len) red = rb[3 * i], green = rb[3 * i + 1], blue = rb[3 * i + 2];
    if (i < alpha_len) al = 255u - ab[i];
    px[i] = argb(al, red, green, blue);
  }
}

// Stops at INT32_MIN instead of wrapping. Without a limit the output goes on after the budget is
// spent, and a large image can take away more than 32 bits hold.
int32_t budget_minus(int32_t part, int64_t n) {
  int64_t r = static_cast<int64_t>(part) - n;
  return r < INT32_MIN ? INT32_MIN : static_cast<int32_t>(r);
}

// Collects the text in a std::string and appends it once at the end, so buf does not grow while px
// points into the image. The budget ends the output early only when arg is given; a cut falls
// after a whole pixel and leaves out the closing brackets.
int32_t serialize(Cell* value, Cell* buf, bool only, bool flat, Cell* arg, int32_t part, int32_t indent) {
  static const char digits[] = "0123456789ABCDEF";
  uint32_t w = width_of(value), h = height_of(value);
  std::string text;
  auto hex = [&](uint32_t byte) {
    text += digits[byte >> 4 & 15];
    text += digits[byte & 15];
  };
  // Digits are indented by indent levels of four spaces and the closing brace by one level less.
  // mold adds one to its indent, so at top level the digits get four spaces and the brace none;
  // form passes 0, and std::max keeps the outer count from going below zero.
  const std::string inner = "\n" + std::string(4 * static_cast<size_t>(std::max(indent, 0)), ' ');
  const std::string outer = "\n" + std::string(4 * static_cast<size_t>(std::max(indent - 1, 0)), ' ');
  if (!only) {
    text += "make image! [";
    part = budget_minus(part, 13);
  }
  std::string dims = std::to_string(w) + "x" + std::to_string(h);
  text += dims;
  part = budget_minus(part, static_cast<int64_t>(dims.size()) - 1);
  const uint32_t* px = pixels(value);
  bool cut = false;
  if (!px) {
    text += " #{}]";
    part = budget_minus(part, 5);
  } else {
    int32_t n = pixel_count(value), head = head_of(value);
    int32_t shown = n - head;
    // Counted at four bytes a pixel: 7 pixels make 28 and stay on the line, 8 make 32 and start a
    // new one.
    bool lines = !flat && shown * 4 > INLINE_BYTES;
    text += " #{";
    part = budget_minus(part, 2);
    if (lines) text += inner;
    bool transparent = false;
    for (int32_t i = head; i < n && !cut; i++) {
      uint32_t v = px[i];
      hex(v >> 16);
      hex(v >> 8);
      hex(v);
      part = budget_minus(part, 6);
      if (!flat && (i - head + 1) % PIXELS_PER_LINE == 0) text += inner;
      // One pixel that is not opaque is enough to print the second binary, with the transparency
      // bytes.
      if ((v >> 24) != 255) transparent = true;
      if (arg && part <= 0) cut = true;
    }
    if (!cut) {
      // After a full row of ten the loop has already broken the line, so only an incomplete last
      // row needs a break before the brace.
      if (lines && shown % PIXELS_PER_LINE != 0) text += outer;
      text += "}";
      part = budget_minus(part, 1);
      if (transparent) {
        text += " #{";
        text += inner;
        part = budget_minus(part, 4);
        for (int32_t i = 0; i < n && !cut; i++) {
          hex(255u - (px[i] >> 24));
          part = budget_minus(part, 1);
          if (!flat && (i + 1) % PIXELS_PER_LINE == 0) text += inner;
          if (arg && part <= 0) cut = true;
        }
        if (!cut) {
          text += outer;
          text += "}";
          part = budget_minus(part, 2);
        }
      }
    }
    if (!cut && !only) {
      text += "]";
      part = budget_minus(part, 1);
    }
  }
  string::append_bytes(buf, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  return part;
}

// ---------------------------------------------------------------- actions

Cell* make(Cell* proto, Cell* given, int32_t type);
Cell* to(Cell* proto, Cell* given, int32_t type);

Cell* copy(Cell* img, Cell* target, Cell* part, bool deep, Cell* types);

// Takes a pair as the size of a white image, or a block of size, then a binary or tuple, then an
// alpha binary. Any other argument goes to the conversion.
Cell* make(Cell* proto, Cell* given, int32_t type) {
  Cell* result = make_unset(stack::push_cell());
  if (given->is(T_PAIR)) {
    // A negative side becomes 0, and a zero side gives an image without pixels rather than an
    // error.
    make_blank(result, std::max(pair::x_of(given), 0), std::max(pair::y_of(given), 0));
    fill(result, nullptr, nullptr, nullptr);
    return result;
  }
  if (!given->is(T_BLOCK)) return to(proto, given, type);
  int32_t len = static_cast<int32_t>(memory::buffer(given->node())->length()) - std::max(given->head(), 0);
  const Cell* items = memory::cells(given->node()) + given->head();
  // An empty block stands for a copy of the prototype, which must then be an image itself.
  if (len <= 0) {
    if (!proto->is(T_IMAGE)) fire_arg(err::script_invalid_arg, given);
    return copy(proto, result, nullptr, false, nullptr);
  }
  // The items are copied into roots because they lie in the block's buffer, which the allocation
  // in make_blank may move. Their types are checked first, so a bad argument raises its error
  // before pixels are allocated.
  Root size(items[0]), data, alpha;
  if (!size->is(T_PAIR)) fire_arg(err::script_invalid_arg, size);
  bool has_data = len > 1, has_alpha = len > 2;
  if (has_data) {
    data.cell = items[1];
    if (!data->is(T_BINARY) && !data->is(T_TUPLE)) fire_arg(err::script_invalid_arg, data);
  }
  if (has_alpha) {
    alpha.cell = items[2];
    if (!alpha->is(T_BINARY)) fire_arg(err::script_invalid_arg, alpha);
  }
  make_blank(result, std::max(pair::x_of(size), 0), std::max(pair::y_of(size), 0));
  // A tuple in second place colours the whole image: [2x2 255.0.0] gives four opaque red pixels.
  bool colour = has_data && data->is(T_TUPLE);
  fill(result, has_data && !colour ? data.get() : nullptr, has_alpha ? alpha.get() : nullptr,
       colour ? data.get() : nullptr);
  return result;
}

// A face gives no image in the text UI, so it is refused like any other
// value that is not an image.
Cell* to(Cell* proto, Cell* given, int32_t) {
  // The result has its own pixels, and like any copy it starts at the head of the given image.
  if (!given->is(T_IMAGE)) fire_bad_to_arg(T_IMAGE, given);
  Cell* result = make_unset(stack::push_cell());
  return copy(given, result, nullptr, false, nullptr);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return serialize(value, buffer, false, false, arg, part, 0);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool, bool flat, Cell* arg, int32_t part, int32_t indent) {
  return serialize(value, buffer, only, flat, arg, part, indent + 1);
}

// Gives none for a position outside the image and for position 0, where poke raises an error
// instead.
Cell* pick(Cell* img, int32_t, Cell* index_cell) {
  bool off = false;
  int32_t i = position_index(img, index_cell, 1, &off);
  Cell* out = stack::push_cell();
  if (off) return make_none(out);
  return pick_pixel(img, i, out);
}

Cell* poke(Cell* img, int32_t, Cell* value, Cell* index_cell) {
  bool off = false;
  int32_t i = position_index(img, index_cell, 1, &off);
  if (off) fire_arg(err::script_out_of_range, index_cell);
  if (!value->is(T_TUPLE)) fire_arg(err::script_invalid_arg, value);
  pixels(img)[i] = tuple_pixel(value);
  // Reported once the pixel is in place, with its index from the start of the image and not from
  // the head.
  report(img, words::poke, value, i, 1);
  return value;
}

// A null value means the path is read, otherwise it is set. Integers and pairs address one pixel;
// words name the size or a set of channels.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool, bool, bool,
                bool) {
  if (element->is(T_INTEGER) || element->is(T_PAIR))
    return value ? poke(parent, 0, value, element) : pick(parent, 0, element);
  if (is_any_word(element->type())) {
    uint32_t s = symbol::resolve(element->w2);
    // The size can only be read. With a value the word falls through, gets mode -1 and ends in the
    // invalid path error.
    if (s == symbol::resolve(sym::size) && !value)
      return pair::push(static_cast<int32_t>(width_of(parent)), static_cast<int32_t>(height_of(parent)));
    // The mode numbers are those of extract_data and set_data: 2 for whole pixels, 1 for the
    // colours, 0 for transparency.
    int32_t mode = s == symbol::resolve(sym::argb) ? 2 : s == symbol::resolve(sym::rgb) ? 1
                 : s == symbol::resolve(sym::alpha) ? 0 : -1;
    if (mode >= 0) return value ? set_data(parent, value, mode) : extract_data(parent, mode);
  }
  pair::fire_invalid_path(path, element);
}

// Returns -2 when the other value is no image or the operation is not one of those listed, and
// otherwise -1, 0 or 1.
int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (!b->is(T_IMAGE)) return -2;
  // The same record at the same head needs no look at the pixels. Past this test the heads take no
  // part, and whole images are compared.
  if (a->node() == b->node() && a->head() == b->head()) {
    if (op == C_SAME || op == C_EQUAL || op == C_NOT_EQUAL || op == C_STRICT_EQUAL) return 0;
  }
  if (op == C_SAME) return -1;
  if (op != C_EQUAL && op != C_NOT_EQUAL && op != C_STRICT_EQUAL && op != C_SORT && op != C_CASE_SORT &&
      op != C_FIND)
    return -2;
  int32_t na = pixel_count(a), nb = pixel_count(b);
  if (na != nb) return na < nb ? -1 : 1;
  if (a->w3 == 0 && b->w3 == 0) return 0;
  const uint32_t* pa = pixels(a);
  const uint32_t* pb = pixels(b);
  if (!pa || !pb) return pa == pb ? 0 : (pa ? 1 : -1);
  // This order follows the bytes in memory: on a little-endian machine the blue byte of a pixel
  // counts first. It is a fixed order for sorting, not one by brightness.
  int c = std::memcmp(pa, pb, static_cast<size_t>(na) * 4);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Moves the head in the argument cell itself, which is also the frame's result. With base 1 the
// position 1 leaves the head where it is; skip uses base 0, where 0 does so.
void at() {
  Cell* img = stack::arguments;
  img->set_head(position_index(img, stack::arguments + 1, 1, nullptr));
}

void skip() {
  Cell* img = stack::arguments;
  img->set_head(position_index(img, stack::arguments + 1, 0, nullptr));
}

void next() {
  Cell* img = stack::arguments;
  // The head may step onto the tail but not past it, so a further call there changes nothing.
  if (img->head() + 1 <= pixel_count(img)) img->set_head(img->head() + 1);
}

void tail() { stack::arguments->set_head(pixel_count(stack::arguments)); }

void tail_q() { make_logic(stack::arguments, stack::arguments->head() >= pixel_count(stack::arguments)); }

// Counts all pixels wherever the head is.
int32_t length_q(Cell* img) { return pixel_count(img); }

// Writes one pixel from a tuple, or pastes an image as a rectangle with its top left corner at the
// head. The head ends up behind what was written.
Cell* change(Cell* img, Cell* value, int32_t part, bool, int32_t dup) {
  if (dup > 1 || part >= 0) fire(err::internal_not_done);
  int32_t n = pixel_count(img);
  int32_t head = img->head() < 0 ? 0 : img->head();
  if (value->is(T_TUPLE)) {
    report(img, words::change, value, head, 1);
    if (head >= n) {
      Root pos;
      // The error shows the position counted from 1.
      make_integer(pos, head + 1);
      fire(err::script_out_of_range, pos);
    }
    pixels(img)[head] = tuple_pixel(value);
    img->set_head(head + 1);
    report(img, words::changed, value, head, 1);
    return img;
  }
  if (!value->is(T_IMAGE)) fire_with_datatype(err::script_invalid_type, value->type());
  // Pasting at the tail changes nothing and reports nothing. It also keeps a width of 0 away from
  // the divisions below, since such an image has no pixels.
  if (head >= n) return img;
  report(img, words::change, value, head, 1);
  int32_t w = static_cast<int32_t>(width_of(img)), h = static_cast<int32_t>(height_of(img));
  int32_t x0 = head % w, y0 = head / w;
  int32_t sw = static_cast<int32_t>(width_of(value)), sh = static_cast<int32_t>(height_of(value));
  // What would stick out at the right or bottom edge is clipped, not wrapped into the next row.
  int32_t cols = std::min(sw, w - x0), rows = std::min(sh, h - y0);
  uint32_t* dst = pixels(img);
  const uint32_t* src = pixels(value);
  int32_t written = 0;
  if (src && cols > 0 && rows > 0) {
    // Rows are moved one at a time because the two images differ in width. memmove is needed since
    // value may share the record of img, where a row can overlap its destination.
    for (int32_t j = 0; j < rows; j++)
      std::memmove(dst + static_cast<size_t>(y0 + j) * w + x0, src + static_cast<size_t>(j) * sw,
                   static_cast<size_t>(cols) * 4);
    written = cols * rows;
  }
  int32_t last_row = rows > 0 ? y0 + rows - 1 : y0;
  // The head goes just right of the last row written. In an image 10 wide, 3x2 pixels pasted at
  // head 12 start at column 2 of row 1 and leave the head at 25; a paste that reaches the right
  // edge leaves it at the start of the next row.
  img->set_head(last_row * w + std::min(x0 + sw, w));
  report(img, words::changed, value, head, written);
  return img;
}

// Copies rectangles, not runs of pixels: the head gives a corner, and part gives a size or a
// second position.
Cell* copy(Cell* img, Cell* target, Cell* part, bool, Cell*) {
  int32_t w = static_cast<int32_t>(width_of(img)), h = static_cast<int32_t>(height_of(img));
  if (w == 0 || h == 0 || !img->node()) return make_blank(target, 0, 0);
  int32_t n = w * h;
  int32_t head = head_of(img);
  int32_t x0 = head % w, y0 = head / w;
  if (!part) {
    if (head >= n) return make_blank(target, 0, 0);
    // Everything right of and below the head: in a 10x5 image with head 23, column 3 of row 2, the
    // copy is 7x3.
    return copy_rect(img, target, x0, y0, w - x0, h - y0);
  }
  if (part->is(T_INTEGER)) fire(err::internal_not_done);
  if (part->is(T_PAIR)) {
    int32_t sx = pair::x_of(part), sy = pair::y_of(part);
    // Here the head is the top left corner, and a size that reaches past an edge is cut to fit.
    if (sx > 0 && sy > 0 && head < n)
      return copy_rect(img, target, x0, y0, std::min(sx, w - x0), std::min(sy, h - y0));
    if (sx < 0 && sy < 0 && head > 0) {
      // Columns end just before the head's column (column 0 counts as w);
      // rows end with the head's row (the last row for a head at the tail).
      int32_t end_x = x0 == 0 ? w : x0;
      int32_t end_y = head >= n ? h - 1 : y0;
      // In a 10x5 image with head 23, a part of -2x-2 gives end_x 3, end_y 2, left 1 and top 1, so
      // columns 1 to 2 of rows 1 to 2 are copied.
      int32_t left = std::max(0, end_x + sx), top = std::max(0, end_y + 1 + sy);
      return copy_rect(img, target, left, top, end_x - left, end_y + 1 - top);
    }
    // A pair with a zero or with mixed signs selects nothing, as does one pointing away from the
    // pixels at either end.
    return make_blank(target, 0, 0);
  }
  if (part->is(T_IMAGE)) {
    // Two positions span a rectangle only within one pixel record, so an equal but separate image
    // is refused.
    if (part->node() != img->node()) fire_bad_part(part);
    int32_t other = std::clamp(part->head(), 0, n);
    // The positions may come in either order, and the column and row of the later one are
    // excluded. At width 10, positions 12 and 35 select columns 2 to 4 of rows 1 to 2; a later
    // position on the same row, or not further right, gives an empty image.
    int32_t lo = std::min(head, other), hi = std::max(head, other);
    int32_t lx = lo % w, ly = lo / w, hx = hi % w, hy = hi / w;
    return copy_rect(img, target, lx, ly, hx - lx, hy - ly);
  }
  fire_bad_part(part);
}

}  // namespace

// ---------------------------------------------------------------- module interface

uint32_t* pixels(const Cell* img) {
  // Null means there are no pixels, which callers test instead of the size. Otherwise the address
  // holds until the next allocation that may move the buffer.
  if (!img->node()) return nullptr;
  return reinterpret_cast<uint32_t*>(memory::buffer(img->node())->data() + RECORD_HEADER);
}

// Sets the size and allocates the record but leaves the pixels for the caller to fill. The cell is
// written after the allocation, so c must not lie in a buffer that can move.
Cell* make_blank(Cell* c, int32_t width, int32_t height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  if (static_cast<uint32_t>(width) > bitmap::MAX_SIDE || static_cast<uint32_t>(height) > bitmap::MAX_SIDE) {
    Root size;
    pair::make_at(size, width, height);
    fire(err::script_invalid_arg, size);
  }
  uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  // Cleared first, so a collection during the allocation does not meet a half-built or outdated
  // image in this cell.
  make_unset(c);
  Node node = w && h ? new_record(w, h) : 0;
  *c = Cell{T_IMAGE, 0, node, size_word(w, h)};
  return c;
}

Cell* make_from_pixels(Cell* c, uint32_t width, uint32_t height, const uint32_t* px) {
  make_blank(c, static_cast<int32_t>(width), static_cast<int32_t>(height));
  // The source must be tightly packed rows outside collected memory, because make_blank has
  // allocated since the caller took its address. It is not read when a side is 0.
  if (uint32_t* dst = pixels(c)) std::memcpy(dst, px, static_cast<size_t>(width) * height * 4);
  return c;
}

Cell* push(const Cell* img) { return stack::push(img); }

bool known_format_q(Cell* bin) {
  return bitmap::known_format(binary::rs_head(bin), static_cast<size_t>(binary::rs_length(bin))) >= 0;
}

Cell* decode_binary(Cell* bin) {
  Cell* out = make_none(stack::push_cell());
  // Unknown data gives none, so callers can test the result, while data of a known format that
  // fails to decode raises an error.
  if (!known_format_q(bin)) return out;
  bitmap::Pixels px;
  if (!bitmap::decode(binary::rs_head(bin), static_cast<size_t>(binary::rs_length(bin)), px))
    fire(err::access_bad_media);
  return make_from_pixels(out, px.width, px.height, px.data.data());
}

Cell* decode_file(Cell* target, Cell* file) {
  // The target is cleared before the file argument is read, so the two must be different cells.
  make_unset(target);
  std::string path;
  if (file->is(T_FILE) || file->is(T_STRING)) {
    Root local;
    string::rs_make_at(local, 64);
    file::to_local_path(file, local, false);
    unicode::to_utf8(local, path);
  }
  bitmap::Pixels px;
  // An argument that is neither a file nor a string leaves the path empty and ends in the same
  // error as a file that cannot be decoded.
  if (path.empty() || !bitmap::decode_file(path, px)) fire_arg(err::access_cannot_open, file);
  return make_from_pixels(target, px.width, px.height, px.data.data());
}

Cell* decode(Cell* data) {
  if (data->is(T_BINARY)) return decode_binary(data);
  Cell* out = make_unset(stack::push_cell());
  return decode_file(out, data);
}

Cell* encode(Cell* img, Cell* target, int32_t format) {
  if (width_of(img) == 0 || height_of(img) == 0 || !img->node()) fire(err::access_bad_media);
  std::vector<uint8_t> bytes;
  if (!bitmap::encode(pixels(img), width_of(img), height_of(img), format, bytes)) fire(err::access_bad_media);
  Cell* out = binary::load(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Without a target the new binary stays on the stack as the result. With one, the cell is copied
  // there and the temporary is popped, so the stack depth is as before.
  if (!target) return out;
  *target = *out;
  stack::pop(1);
  return target;
}

// Covers the whole image, whatever the head. The buffer is sized in advance from 4, 3 or 1 bytes
// per pixel, so the loop writes without checks and the length is set at the end.
Cell* extract_data(Cell* img, int32_t mode) {
  int32_t n = pixel_count(img);
  int32_t unit = mode == 2 ? 4 : mode == 1 ? 3 : 1;
  Cell* out = binary::make_at(stack::push_cell(), static_cast<uint32_t>(n * unit));
  if (!n || !img->node()) return out;
  SeriesBuffer* b = memory::buffer(out->node());
  uint8_t* dst = b->data();
  const uint32_t* px = pixels(img);
  // Whole pixels are copied as they lie in memory, so their alpha byte is opacity and their byte
  // order the machine's. set_data takes the same bytes back in this mode.
  if (mode == 2) {
    std::memcpy(dst, px, static_cast<size_t>(n) * 4);
  } else {
    for (int32_t i = 0; i < n; i++) {
      uint32_t v = px[i];
      if (mode == 1) {
        *dst++ = static_cast<uint8_t>(v >> 16);
        *dst++ = static_cast<uint8_t>(v >> 8);
        *dst++ = static_cast<uint8_t>(v);
      } else {
        *dst++ = static_cast<uint8_t>(255u - (v >> 24));
      }
    }
  }
  b->used = static_cast<uint32_t>(n * unit);
  return out;
}

// Overwrites one set of channels in every pixel, or in as many as a binary has bytes for; surplus
// bytes are ignored and the remaining pixels keep their values.
Cell* set_data(Cell* img, Cell* value, int32_t mode) {
  int32_t n = pixel_count(img);
  if (!n || !img->node()) return value;
  uint32_t* px = pixels(img);
  if (value->is(T_BINARY)) {
    int32_t len = binary::rs_length(value);
    const uint8_t* src = binary::rs_head(value);
    if (mode == 2) {
      std::memcpy(px, src, static_cast<size_t>(std::min(4 * n, len)));
    } else if (mode == 1) {
      // Only whole triples count: 8 bytes recolour two pixels. The mask keeps each pixel's alpha.
      int32_t k = std::min(n, len / 3);
      for (int32_t i = 0; i < k; i++)
        px[i] = (px[i] & 0xFF000000u) | argb(0, src[3 * i], src[3 * i + 1], src[3 * i + 2]);
    } else {
      int32_t k = std::min(n, len);
      for (int32_t i = 0; i < k; i++) px[i] = (px[i] & 0xFFFFFFu) | (255u - src[i]) << 24;
    }
  } else if (value->is(T_TUPLE) || value->is(T_INTEGER)) {
    uint32_t c = value->is(T_INTEGER) ? value->w2
                                      : static_cast<uint32_t>(tuple::byte_at(value, 0)) |
                                            static_cast<uint32_t>(tuple::byte_at(value, 1)) << 8 |
                                            static_cast<uint32_t>(tuple::byte_at(value, 2)) << 16 |
                                            static_cast<uint32_t>(tuple::length(value) >= 4 ? tuple::byte_at(value, 3) : 0) << 24;
    uint32_t r = c & 255, g = c >> 8 & 255, b = c >> 16 & 255, t = c >> 24;
    for (int32_t i = 0; i < n; i++) {
      if (mode == 2) px[i] = argb(255u - t, r, g, b);
      else if (mode == 1) px[i] = (px[i] & 0xFF000000u) | argb(0, r, g, b);
      else px[i] = (px[i] & 0xFFFFFFu) | ((255u - c) & 255u) << 24;
    }
  } else {
    fire_arg(err::script_invalid_arg, value);
  }
  report(img, words::poke, value, img->head(), n);
  return value;
}

// Turns an integer or pair, relative to the head, into a pixel index clamped to 0 up to the pixel
// count. The flag tells the clamped cases apart, as the index alone cannot. The sums are 64-bit,
// so a large row times the width does not overflow.
int32_t position_index(Cell* img, const Cell* pos, int32_t base, bool* out_of_range) {
  int64_t w = width_of(img), h = height_of(img), n = w * h;
  int64_t offset;
  bool off = false;
  if (pos->is(T_INTEGER)) {
    offset = pos->i2();
  } else if (pos->is(T_PAIR)) {
    int64_t x = pair::x_of(pos), y = pair::y_of(pos);
    off = base == 1 ? !(x >= 1 && x <= w && y >= 1 && y <= h) : !(x >= 0 && x < w && y >= 0 && y < h);
    // With base 1 rows count from 1 but the offset needs full rows above: at width 10, 3x2 gives
    // 13 and, from head 0, index 12. With base 0 the same pair gives 23.
    if (base == 1 && y > 0) y--;
    offset = y * w + x;
  } else {
    fire_arg(err::script_invalid_arg, pos);
  }
  // There is no element 0 between 1 and -1. From head 5, position 1 is index 5 and -1 is index 4,
  // so no base is taken off for zero or negative offsets.
  if (base == 1 && offset <= 0) base = 0;
  int64_t index = static_cast<int64_t>(img->head()) + offset - base;
  if (index < 0) {
    index = 0;
    offset = 0;
  } else if (index >= n) {
    index = n;
    offset = 0;
  }
  // Besides a literal 0, this catches both clamped cases above, which set the offset to 0 for that
  // purpose.
  if (offset == 0) off = true;
  if (out_of_range) *out_of_range = off;
  return static_cast<int32_t>(index);
}

Cell* pick_pixel(const Cell* img, int32_t index, Cell* out) {
  if (index < 0 || index >= pixel_count(img) || !img->node()) return make_none(out);
  uint32_t v = pixels(img)[index];
  *out = Cell{T_TUPLE, 0, 0, 0};
  // The tuple has four parts even for an opaque pixel, lowest byte first: FF102030h becomes
  // 16.32.48.0.
  return tuple::make_at_words(out, 4, (v >> 16 & 255) | (v >> 8 & 255) << 8 | (v & 255) << 16 | (255u - (v >> 24)) << 24,
                              0, 0);
}

// Sets n words to the n pixels from the head on; words past the last pixel get none. The head is
// not moved here, so advancing it is up to the caller.
void foreach_next(Cell* words, Cell* img, int32_t n) {
  Root ws(*words), im(*img);
  for (int32_t i = 0; i < n; i++) {
    Root v;
    pick_pixel(im, im->head() + i, v);
    // The word's address is looked up again in each round, since setting the previous word may
    // have moved the block's buffer.
    Root word(memory::cells(ws->node())[ws->head() + i]);
    context::set(word, v);
  }
}

// Scales the whole image, whatever its head, and the new image starts at its first pixel. A side
// of zero or less gives an image without pixels.
Cell* push_resized(Cell* img, int32_t width, int32_t height) {
  Root src(*img);
  Cell* out = make_unset(stack::push_cell());
  if (width <= 0 || height <= 0 || !src->node()) return make_blank(out, 0, 0);
  make_blank(out, width, height);
  bitmap::resize(pixels(src), width_of(src), height_of(src), static_cast<uint32_t>(width),
                 static_cast<uint32_t>(height), pixels(out));
  return out;
}

Cell* push_flipped(Cell* img) {
  Root src(*img);
  Cell* out = make_unset(stack::push_cell());
  make_blank(out, static_cast<int32_t>(width_of(src)), static_cast<int32_t>(height_of(src)));
  if (pixels(out)) bitmap::flip_vertical(pixels(src), width_of(src), height_of(src), pixels(out));
  return out;
}

// Nothing is pinned: the caller must be done with the address before a collection can run, and
// must then call unlock_pixels so that a change is reported.
uint32_t* lock_pixels(Cell* img) { return pixels(img); }

void unlock_pixels(Cell* img, bool modified) {
  if (modified) report(img, words::poke, nullptr, -1, -1);
}

// Draws the image, or a crop given as two cells for offset and size, into the shape set by one to
// four corners. The target becomes the mapped image, or none on failure, and box is written only
// on success.
Cell* quad_transform(Cell* img, Cell* target, const Cell* crop, const Cell* corners, int32_t count,
                     int32_t box[4]) {
  using namespace pixel_geometry;
  int32_t iw = static_cast<int32_t>(width_of(img)), ih = static_cast<int32_t>(height_of(img));
  int32_t cx = 0, cy = 0, cw = iw, ch = ih;
  if (crop) {
    cx = pair::x_of(crop);
    cy = pair::y_of(crop);
    // The size is cut at the right and bottom edges. A crop left without width or height gives
    // none further down.
    cw = std::min(pair::x_of(crop + 1), iw - cx);
    ch = std::min(pair::y_of(crop + 1), ih - cy);
  }
  auto corner = [&](int32_t i) {
    const Cell* c = corners + i;
    if (c->is(T_POINT2D)) return Point{point_coord(c, 0), point_coord(c, 1)};
    return Point{static_cast<float>(pair::x_of(c)), static_cast<float>(pair::y_of(c))};
  };
  Quad q;
  switch (count) {
    case 1: {
      Point a = corner(0);
      q.p[0] = a;
      // One corner keeps the natural size, two are opposite corners of an upright rectangle.
      q.p[1] = {a.x + cw, a.y};
      q.p[2] = {a.x + cw, a.y + ch};
      q.p[3] = {a.x, a.y + ch};
      break;
    }
    case 2: {
      Point a = corner(0), b = corner(1);
      q.p[0] = a;
      q.p[1] = {b.x, a.y};
      q.p[2] = b;
      q.p[3] = {a.x, b.y};
      break;
    }
    case 3: {
      Point a = corner(0), b = corner(1), d = corner(2);
      q.p[0] = a;
      q.p[1] = b;
      // Three corners make a parallelogram, with the fourth point computed: 0x0, 10x2 and 3x8 give
      // 13x10.
      q.p[2] = {b.x + d.x - a.x, b.y + d.y - a.y};
      q.p[3] = d;
      break;
    }
    case 4:
      q.p[0] = corner(0);
      q.p[1] = corner(1);
      // Corners arrive row by row, but the quad runs around its outline, so the last two change
      // places.
      q.p[2] = corner(3);
      q.p[3] = corner(2);
      break;
    default:
      return make_none(target);
  }
  // Both tests look at the quad before either mirroring changes it. Corners 100x0 and 0x50 run
  // right to left, so the quad is mirrored for mapping and box gets a negative width to tell the
  // caller.
  bool mirror_x = q.p[0].x > q.p[1].x, mirror_y = q.p[1].y > q.p[2].y;
  if (mirror_x) quad::mirror_x(q, q.p[0].x);
  if (mirror_y) quad::mirror_y(q, q.p[0].y);
  std::optional<Mapped> m;
  if (const uint32_t* px = pixels(img)) {
    if (crop) {
      std::vector<uint32_t> scratch;
      if (cw > 0 && ch > 0 && pixel_geometry::copy_rect(px, iw, ih, cx, cy, cw, ch, scratch)) m = map_to_quad(scratch.data(), cw, ch, q);
    } else {
      m = map_to_quad(px, iw, ih, q);
    }
  }
  if (!m) return make_none(target);
  make_from_pixels(target, static_cast<uint32_t>(m->width), static_cast<uint32_t>(m->height), m->pixels.data());
  report(target, words::poke, nullptr, -1, -1);
  box[0] = m->x;
  box[1] = m->y;
  box[2] = mirror_x ? -m->width : m->width;
  box[3] = mirror_y ? -m->height : m->height;
  return target;
}

void init() {
  ActionSlots s;
  // Inherited one by one, not with inherit_all, so a series action must be listed here or set
  // below to be offered for images.
  for (Action a : {A_BACK, A_HEAD, A_HEAD_Q, A_INDEX_Q, A_MODIFY}) s.inherit(a);
  s.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_TO, static_cast<MakeFn>(to))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_EVAL_PATH, static_cast<EvalPathFn>(eval_path))
      .set(A_COMPARE, static_cast<CompareFn>(compare))
      .set(A_AT, static_cast<FrameFn>(at))
      .set(A_CHANGE, static_cast<ChangeFn>(change))
      .set(A_COPY, static_cast<CopyFn>(copy))
      .set(A_LENGTH_Q, static_cast<LengthFn>(length_q))
      .set(A_NEXT, static_cast<FrameFn>(next))
      .set(A_PICK, static_cast<PickFn>(pick))
      .set(A_POKE, static_cast<PokeFn>(poke))
      .set(A_SKIP, static_cast<FrameFn>(skip))
      .set(A_TAIL, static_cast<FrameFn>(tail))
      .set(A_TAIL_Q, static_cast<FrameFn>(tail_q));
  datatype::register_type(T_IMAGE, T_SERIES, "image!", s);
}

}  // namespace vyn::image
