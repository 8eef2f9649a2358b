// binary!: the byte-series routines every byte-producing module calls, the
// datatype's actions (conversions, text form, comparison, insertion,
// trimming, bitwise operations) and the base-2/16/58/64 codecs.
//
// A binary takes the series navigation, search, pick/poke and removal
// slots from string! and series!, which treat it as a string of 1-byte
// units whose elements are integer! bytes. The writers here gather the
// bytes of the value first, so that an error (a byte out of range, an
// unconvertible value) leaves the series as it was, and re-read buffer
// addresses after every call that can allocate.
#include "datatypes/binary.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "datatypes/dispatch.h"
#include "datatypes/image.h"
#include "datatypes/string.h"
#include "datatypes/string_internal.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "runtime/collector.h"
#include "runtime/cycle_stack.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/unicode.h"

namespace vyn::binary {

using memory::buffer;

Cell* make_at(Cell* c, uint32_t capacity) {
  // A collection during the allocation must see a harmless cell.
  uint32_t flags = c->header & ~HDR_TYPE_MASK;
  // The cell's other header flags survive; only the type is replaced, first by unset! and then by
  // binary!.
  c->header = flags | T_UNSET;
  Node n = memory::make_bytes(capacity);
  *c = Cell{flags | T_BINARY, 0, n, 0};
  return c;
}

Cell* make_in(Cell* block, uint32_t capacity) {
  Cell* c = memory::alloc_tail_cell(block->node());
  return make_at(c, capacity);  // the new tail cell is unset! until the series exists
}

Cell* load_raw(const uint8_t* bytes, int32_t n, Cell* block) {
  // A null source or a negative count gives an empty binary.
  if (!bytes || n < 0) n = 0;
  // The source may lie in a series buffer that the allocations below move.
  std::vector<uint8_t> copy(bytes, bytes + n);
  // Rooted because taking the new cell below can allocate, and no cell refers to this series yet.
  NodeRoot node(memory::make_bytes(static_cast<uint32_t>(n)));
  SeriesBuffer* b = buffer(node);
  if (n) std::memcpy(b->data(), copy.data(), static_cast<size_t>(n));
  b->used = static_cast<uint32_t>(n);
  // With a block the cell is added at the block's tail. Without one it stays on the stack, and the
  // caller has to pop it.
  Cell* c = block ? memory::alloc_tail_cell(block->node()) : stack::push_cell();
  *c = Cell{T_BINARY, 0, node.node, 0};
  return c;
}

Cell* push(const Cell* bin) { return stack::push(bin); }

namespace {
// Several cells can share one buffer, so a removal through one can leave the head of another past
// the end. Such a head is moved to the end and stored in the cell, which then reads as empty. A
// negative head counts as 0 but is not written back.
int32_t clamped_head(Cell* bin) {
  SeriesBuffer* b = buffer(bin->node());
  int32_t len = static_cast<int32_t>(b->used);
  int32_t h = bin->head();
  if (h > len) {
    bin->set_head(len);
    return len;
  }
  return h < 0 ? 0 : h;
}

// Operator codes of the bitwise actions.
constexpr int32_t OP_OR = 5;
constexpr int32_t OP_AND = 6;
constexpr int32_t OP_XOR = 7;

bool report_change_q(const Cell* series, const Cell& word, const Cell* value, int32_t index, int32_t part) {
  return string::detail::report_change(series, word.w2, value, index, part);
}

// Stops at the smallest int32 instead of wrapping, so a budget that is used up cannot turn
// positive again on a very long binary.
inline int32_t budget_minus(int32_t part, int64_t n) {
  int64_t r = static_cast<int64_t>(part) - n;
  return r < INT32_MIN ? INT32_MIN : static_cast<int32_t>(r);
}
}  // namespace

int32_t rs_length(Cell* bin) {
  int32_t h = clamped_head(bin);
  return static_cast<int32_t>(buffer(bin->node())->used) - h;
}

uint8_t* rs_head(Cell* bin) { return buffer(bin->node())->data() + clamped_head(bin); }

uint8_t* rs_tail(Cell* bin) { return buffer(bin->node())->tail(); }

bool rs_tail_q(Cell* bin) { return rs_length(bin) == 0; }

// The offset counts from the start of the buffer, not from the cell's head, and is not checked
// against the length.
int32_t get_byte(const Cell* bin, int32_t offset) { return buffer(bin->node())->data()[offset]; }

// Keeps the low eight bits without a range check, so 300 is stored as 44. bytes_of, in contrast,
// raises an error for such an integer.
void value_to_byte(uint8_t* dst, const Cell* value) {
  if (!value->is(T_INTEGER) && !value->is(T_CHAR)) fire(err::script_invalid_arg, value);
  *dst = static_cast<uint8_t>(value->w2);
}

// Writes the hexadecimal text and answers what is left of the `part` budget, which can be
// negative. Three bytes with a budget of 10 cost 2 for the opening, 6 for the digits and 1 for the
// closing brace, so 1 is returned.
int32_t serialize(Cell* value, Cell* buf, bool only, bool all, bool flat, Cell* arg, int32_t part,
                  bool mold, int32_t indent) {
  // The digits are gathered first: appending to the buffer may move the
  // binary's own bytes (the collector runs on allocation).
  int32_t len = rs_length(value);
  std::vector<uint8_t> bytes(rs_head(value), rs_head(value) + len);
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  const std::string inner = "\n" + std::string(4 * static_cast<size_t>(std::max(indent + 1, 0)), ' ');
  const std::string outer = "\n" + std::string(4 * static_cast<size_t>(std::max(indent, 0)), ' ');
  // More than 30 bytes are laid out over several lines unless `flat` is set. Forty bytes at indent
  // 0 give an opening line, a line of 32 bytes, a line of 8 and the closing brace on its own line,
  // with the digit lines indented by four spaces.
  bool lines = len > 30 && !flat;
  bool cut = false;
  if (!only) {
    text += "#{";
    part = budget_minus(part, 2);
  }
  if (lines) {
    text += inner;
    part = budget_minus(part, static_cast<int64_t>(inner.size()));
  }
  for (int32_t i = 0; i < len; i++) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
    part = budget_minus(part, 2);
    if (!flat && (i + 1) % 32 == 0) {
      text += inner;
      part = budget_minus(part, static_cast<int64_t>(inner.size()));
    }
    // The budget ends the text early only when `arg` is given; otherwise it is merely counted
    // down. A cut text gets no closing brace.
    if (arg && part <= 0) {
      cut = true;
      break;
    }
  }
  if (!cut) {
    if (lines && len % 32 != 0) {
      text += outer;
      part = budget_minus(part, static_cast<int64_t>(outer.size()));
    }
    if (!only) {
      text += '}';
      part = budget_minus(part, 1);
    }
  }
  string::append_bytes(buf, reinterpret_cast<const uint8_t*>(text.data()),
                       static_cast<int32_t>(text.size()));
  return part;
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return serialize(value, buffer, false, false, false, arg, part, false, 0);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return serialize(value, buffer, only, all, flat, arg, part, true, indent);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  // -2 says that the types cannot be compared. The other answers are -1, 0 and 1.
  if (!b->is(T_BINARY)) return -2;
  // Sameness means the same series at the same position. Equal bytes in two separate buffers are
  // not the same.
  if (op == C_SAME)
    return (a->node() == b->node() && a->head() == b->head()) ? 0 : 1;
  int32_t la = rs_length(a), lb = rs_length(b);
  const uint8_t* pa = rs_head(a);
  const uint8_t* pb = rs_head(b);
  int32_t n = std::min(la, lb);
  // memcmp compares unsigned bytes, so #{FF} is above #{01}. When the shared length is equal the
  // shorter one is less: #{0102} comes before #{010200}.
  int r = n ? std::memcmp(pa, pb, static_cast<size_t>(n)) : 0;
  if (r) return r < 0 ? -1 : 1;
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

// ---------------------------------------------------------------- codecs

namespace {

const char BASE16_DIGITS[] = "0123456789ABCDEF";
const char BASE58_DIGITS[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
const char BASE64_DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Marks of the decoding tables (a digit value is below 64).
constexpr uint8_t SKIP = 0x40;
constexpr uint8_t PAD = 0x41;
constexpr uint8_t INVALID = 0x80;

// Base 58 works a chunk of digits at a time: 58^5 is the largest power
// that fits 32 bits, so one long division by it yields five digits, and one
// multiply-add takes in five. That keeps the method's quadratic cost about
// twenty times below a digit at a time.
constexpr uint32_t B58_CHUNK = 5;
// 58^5 is 656356768. A remainder below it shifted left by 32 bits, plus one limb, still fits 64
// bits, and the quotient fits 32.
constexpr uint32_t B58_POWER = 58u * 58u * 58u * 58u * 58u;

// Lookup tables for the codecs, indexed by a 7-bit character. Every entry starts as INVALID, so
// only listed characters are accepted; callers must reject or stop at codes above 7Fh before they
// index.
struct Tables {
  uint8_t b64[128];
  uint8_t b58[128];
  uint8_t b16[128];
  uint16_t b64_pairs[4096];  // 12 bits -> their two characters
  Tables() {
    std::memset(b64, INVALID, sizeof b64);
    std::memset(b58, INVALID, sizeof b58);
    std::memset(b16, INVALID, sizeof b16);
    for (int i = 0; i < 64; i++) b64[static_cast<uint8_t>(BASE64_DIGITS[i])] = static_cast<uint8_t>(i);
    for (int i = 0; i < 58; i++) b58[static_cast<uint8_t>(BASE58_DIGITS[i])] = static_cast<uint8_t>(i);
    for (int i = 0; i < 16; i++) {
      b16[static_cast<uint8_t>(BASE16_DIGITS[i])] = static_cast<uint8_t>(i);
      b16[static_cast<uint8_t>(std::tolower(BASE16_DIGITS[i]))] = static_cast<uint8_t>(i);
    }
    // Blanks and the apostrophe (a digit group separator) between symbols.
    for (uint8_t c : {0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x20, 0x27}) b64[c] = b58[c] = SKIP;
    // Padding has a meaning in base 64 only. In the base 58 table "=" stays INVALID.
    b64['='] = PAD;
    for (int i = 0; i < 4096; i++) {
      // For i = 4D6h the upper six bits are 19, "T", and the lower six are 22, "W". The first
      // character goes into the low byte, so copying the 16-bit value on a little-endian machine
      // writes "TW".
      auto lo = static_cast<uint8_t>(BASE64_DIGITS[i >> 6]);
      auto hi = static_cast<uint8_t>(BASE64_DIGITS[i & 63]);
      b64_pairs[i] = static_cast<uint16_t>(lo | (hi << 8));  // memory order: first, second
    }
  }
};
const Tables& tables() {
  // Built on first use and constant afterwards.
  static const Tables t;
  return t;
}

// Reads one character of a text stored in units of 1, 2 or 4 bytes, so the decoders work on any
// string without converting it first.
inline uint32_t char_at(const uint8_t* text, size_t i, uint32_t unit) {
  switch (unit) {
    case 1: return text[i];
    case 2: return static_cast<uint32_t>(text[2 * i] | (text[2 * i + 1] << 8));
    default: { uint32_t v; std::memcpy(&v, text + 4 * i, 4); return v; }
  }
}

// Passes a ";" comment: the position of the line feed that ends it, or n
// when the text ends first.
inline size_t comment_end(const uint8_t* text, size_t i, size_t n, uint32_t unit) {
  while (i < n && char_at(text, i, unit) != '\n') i++;
  // The answer is the position of the line feed itself, not the one after it. The decoders either
  // step over it with their loop increment or read it as a blank.
  return i;
}

}  // namespace

// The room a caller must provide for an encoding. It is exact for bases 2, 16 and 64. For base 58
// it is an upper bound, since a byte takes about 1.37 digits and a leading zero byte takes one.
uint64_t encoded_size(int32_t base, uint64_t n) {
  switch (base) {
    case 2: return 8 * n;
    case 16: return 2 * n;
    case 58: return 2 * n;
    default: return (n + 2) / 3 * 4;
  }
}

// The room a decoder may fill, counted as if every character were a symbol; blanks and comments
// only make the result shorter. Base 58 needs a full byte per character because each leading "1"
// stands for a zero byte.
uint64_t decoded_capacity(int32_t base, uint64_t n) {
  switch (base) {
    case 2: return n / 8;
    case 16: return n / 2;
    // Rounded up to whole groups: five characters get room for six bytes.
    case 58: return n;
    default: return (n + 3) / 4 * 3;
  }
}

uint8_t* encode_2(uint8_t* dst, const uint8_t* src, size_t n) {
  // The highest bit comes first, so 05h is written as 00000101.
  for (size_t i = 0; i < n; i++)
    for (int b = 7; b >= 0; b--) *dst++ = (src[i] >> b) & 1 ? '1' : '0';
  return dst;
}

uint8_t* encode_16(uint8_t* dst, const uint8_t* src, size_t n) {
  for (size_t i = 0; i < n; i++) {
    *dst++ = static_cast<uint8_t>(BASE16_DIGITS[src[i] >> 4]);
    *dst++ = static_cast<uint8_t>(BASE16_DIGITS[src[i] & 15]);
  }
  return dst;
}

uint8_t* encode_58(uint8_t* dst, const uint8_t* src, size_t n) {
  // Leading zero bytes have no effect on the number's value, so they are counted here and written
  // as one "1" each. The bytes 00 01 00 are one zero and the number 256, which is 4 * 58 + 24, and
  // give "15R".
  size_t zeros = 0;
  while (zeros < n && src[zeros] == 0) zeros++;
  // The number as 32-bit limbs, most significant first.
  size_t bytes = n - zeros;
  std::vector<uint32_t> limbs((bytes + 3) / 4, 0);
  for (size_t i = 0; i < bytes; i++) {
    // Limbs are filled from the last byte backwards. With five bytes the first limb holds one byte
    // and the second holds four.
    size_t from_end = bytes - 1 - i;
    limbs[limbs.size() - 1 - from_end / 4] |= static_cast<uint32_t>(src[zeros + i]) << (8 * (from_end % 4));
  }
  std::vector<uint8_t> digits;  // least significant first
  digits.reserve(bytes * 138 / 100 + B58_CHUNK);
  size_t first = 0;
  // Each pass divides the whole number by 58^5 in place and takes the remainder as five digits.
  // Limbs that have become zero at the front are left out of the next pass, and the loop ends when
  // none remain.
  while (first < limbs.size()) {
    uint64_t rem = 0;
    for (size_t i = first; i < limbs.size(); i++) {
      uint64_t cur = (rem << 32) | limbs[i];
      limbs[i] = static_cast<uint32_t>(cur / B58_POWER);
      rem = cur % B58_POWER;
    }
    while (first < limbs.size() && limbs[first] == 0) first++;
    // All five digits are stored even when the upper ones are zero, because inside the number they
    // hold a place. Only the zeros on top of the last chunk are surplus, and they are removed
    // after the loop.
    for (uint32_t k = 0; k < B58_CHUNK; k++) {
      digits.push_back(static_cast<uint8_t>(rem % 58));
      rem /= 58;
    }
  }
  while (!digits.empty() && digits.back() == 0) digits.pop_back();
  for (size_t i = 0; i < zeros; i++) *dst++ = '1';
  // The digits were collected from the lowest up, so they are written in reverse.
  for (size_t i = digits.size(); i-- > 0;) *dst++ = static_cast<uint8_t>(BASE58_DIGITS[digits[i]]);
  return dst;
}

uint8_t* encode_64(uint8_t* dst, const uint8_t* src, size_t n) {
  const uint16_t* pairs = tables().b64_pairs;
  size_t i = 0;
  // Two groups a step: eight source bytes loaded at once (the last two
  // belong to the next step), eight characters stored at once.
  for (; i + 8 <= n; i += 6) {
    uint64_t w;
    // Eight bytes are read although six are used, which is why the loop needs i + 8 <= n. After
    // the byte swap the first source byte is on top, and the four 12-bit pieces start at bits 52,
    // 40, 28 and 16.
    std::memcpy(&w, src + i, 8);
    w = __builtin_bswap64(w);
    uint64_t out = static_cast<uint64_t>(pairs[(w >> 52) & 0xFFF]) |
                   static_cast<uint64_t>(pairs[(w >> 40) & 0xFFF]) << 16 |
                   static_cast<uint64_t>(pairs[(w >> 28) & 0xFFF]) << 32 |
                   static_cast<uint64_t>(pairs[(w >> 16) & 0xFFF]) << 48;
    std::memcpy(dst, &out, 8);
    dst += 8;
  }
  // Takes the whole groups the wide loop had to leave because fewer than eight bytes remained.
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (static_cast<uint32_t>(src[i]) << 16) | (static_cast<uint32_t>(src[i + 1]) << 8) | src[i + 2];
    std::memcpy(dst, &pairs[v >> 12], 2);
    std::memcpy(dst + 2, &pairs[v & 0xFFF], 2);
    dst += 4;
  }
  // One or two bytes are left, and missing bits count as zero. The single byte 4D gives "TQ==",
  // and 4D 61 gives "TWE=".
  if (size_t rest = n - i) {
    uint32_t v = (static_cast<uint32_t>(src[i]) << 16) | (rest == 2 ? static_cast<uint32_t>(src[i + 1]) << 8 : 0);
    *dst++ = static_cast<uint8_t>(BASE64_DIGITS[(v >> 18) & 63]);
    *dst++ = static_cast<uint8_t>(BASE64_DIGITS[(v >> 12) & 63]);
    *dst++ = rest == 2 ? static_cast<uint8_t>(BASE64_DIGITS[(v >> 6) & 63]) : '=';
    *dst++ = '=';
  }
  return dst;
}

// Answers the byte count, or -1 for a character that is neither digit, blank nor comment. The
// digits must make up whole bytes, so seven of them are also an error.
int64_t decode_2(const uint8_t* text, size_t n, uint32_t unit, uint8_t* out) {
  int64_t written = 0;
  uint32_t acc = 0, bits = 0;
  for (size_t i = 0; i < n; i++) {
    uint32_t c = char_at(text, i, unit);
    if (c <= 0x20) continue;
    if (c == ';') {
      i = comment_end(text, i, n, unit);
      if (i >= n) break;
      continue;  // the line feed is a blank
    }
    if (c != '0' && c != '1') return -1;
    acc = (acc << 1) | (c - '0');
    if (++bits == 8) {
      out[written++] = static_cast<uint8_t>(acc);
      acc = bits = 0;
    }
  }
  return bits ? -1 : written;
}

// A character above 7Fh is no hexadecimal digit: folding it to 7 bits would
// let, say, U+00B1 pass for "1".
int64_t decode_16(const uint8_t* text, size_t n, uint32_t unit, uint8_t* out) {
  const uint8_t* t = tables().b16;
  int64_t written = 0;
  uint32_t acc = 0;
  bool half = false;
  for (size_t i = 0; i < n; i++) {
    uint32_t c = char_at(text, i, unit);
    if (c <= 0x20) continue;
    if (c == ';') {
      i = comment_end(text, i, n, unit);
      if (i >= n) break;
      continue;
    }
    if (c > 0x7F || t[c] == INVALID) return -1;
    // `acc` is never cleared: the cast to a byte keeps just the last two digits.
    acc = (acc << 4) | t[c];
    if (half) out[written++] = static_cast<uint8_t>(acc);
    half = !half;
  }
  return written;  // an odd last digit is dropped
}

// Collects the digit values, turns the leading zeros into zero bytes and the rest into one large
// number, which is then written from its highest byte down. "15R" gives 00 01 00.
int64_t decode_58(const uint8_t* text, size_t n, uint32_t unit, uint8_t* out) {
  const uint8_t* t = tables().b58;
  std::vector<uint8_t> digits;
  digits.reserve(n);
  for (size_t i = 0; i < n; i++) {
    uint32_t c = char_at(text, i, unit);
    if (c > 0x7F) break;  // ends the input
    if (c == ';') {
      i = comment_end(text, i, n, unit);
      if (i >= n) break;
      continue;
    }
    uint8_t v = t[c];
    if (v == SKIP) continue;
    if (v == INVALID) return -1;
    digits.push_back(v);
  }
  size_t zeros = 0;
  while (zeros < digits.size() && digits[zeros] == 0) zeros++;
  // The number as 32-bit limbs, least significant first, taking in the
  // digits a chunk at a time.
  std::vector<uint32_t> limbs;
  limbs.reserve(digits.size() * 733 / 1000 / 4 + 2);
  for (size_t i = zeros; i < digits.size();) {
    // The last chunk may hold fewer than five digits, so the multiplier is built with it: two
    // remaining digits multiply by 58 * 58.
    uint32_t take = static_cast<uint32_t>(std::min<size_t>(B58_CHUNK, digits.size() - i));
    uint64_t mul = 1, add = 0;
    for (uint32_t k = 0; k < take; k++, i++) {
      mul *= 58;
      add = add * 58 + digits[i];
    }
    // Multiplies the whole number by `mul` and adds the chunk, passing the upper 32 bits on as the
    // carry. A limb times 58^5 plus a carry fits 64 bits. A carry left at the end becomes a new
    // top limb.
    for (uint32_t& l : limbs) {
      uint64_t cur = static_cast<uint64_t>(l) * mul + add;
      l = static_cast<uint32_t>(cur);
      add = cur >> 32;
    }
    if (add) limbs.push_back(static_cast<uint32_t>(add));
  }
  int64_t written = 0;
  for (size_t i = 0; i < zeros; i++) out[written++] = 0;
  bool leading = true;
  for (size_t i = limbs.size(); i-- > 0;) {
    for (int s = 24; s >= 0; s -= 8) {
      auto b = static_cast<uint8_t>(limbs[i] >> s);
      // Only zero bytes above the first non-zero byte are dropped, and the flag spans limbs, so
      // zeros inside the number stay.
      if (leading && b == 0) continue;
      leading = false;
      out[written++] = b;
    }
  }
  return written;
}

int64_t decode_64(const uint8_t* text, size_t n, uint32_t unit, uint8_t* out) {
  const uint8_t* t = tables().b64;
  uint8_t* o = out;
  uint32_t acc = 0, symbols = 0;
  size_t i = 0;
  while (true) {
    // Whole groups of four plain symbols, the bulk of any real text.
    if (unit == 1 && symbols == 0) {
      while (i + 4 <= n) {
        uint8_t c0 = text[i], c1 = text[i + 1], c2 = text[i + 2], c3 = text[i + 3];
        // Characters above 7Fh would index past the table, so this is tested before the lookup.
        // The slow path then answers -1 for them.
        if ((c0 | c1 | c2 | c3) & 0x80) break;
        uint32_t a = t[c0], b = t[c1], c = t[c2], d = t[c3];
        if ((a | b | c | d) & 0xC0) break;
        uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        o[0] = static_cast<uint8_t>(v >> 16);
        o[1] = static_cast<uint8_t>(v >> 8);
        o[2] = static_cast<uint8_t>(v);
        o += 3;
        i += 4;
      }
    }
    if (i >= n) break;
    uint32_t c = char_at(text, i++, unit);
    if (c == ';') {
      // `i` stays on the line feed, which the table marks as SKIP, so the next step passes it.
      i = comment_end(text, i, n, unit);
      if (i >= n) break;
      continue;
    }
    if (c > 0x7F) return -1;
    uint8_t v = t[c];
    if (v == SKIP) continue;
    if (v == INVALID) return -1;
    if (v == PAD) {
      // The padding ends the text; what follows it is not read.
      if (symbols < 2) return -1;
      break;
    }
    acc = (acc << 6) | v;
    if (++symbols == 4) {
      o[0] = static_cast<uint8_t>(acc >> 16);
      o[1] = static_cast<uint8_t>(acc >> 8);
      o[2] = static_cast<uint8_t>(acc);
      o += 3;
      acc = symbols = 0;
    }
  }
  // A last group of 2 or 3 symbols, padded or not, carries 1 or 2 whole
  // bytes; a lone symbol carries none.
  if (symbols == 2) {
    *o++ = static_cast<uint8_t>(acc >> 4);
  } else if (symbols == 3) {
    *o++ = static_cast<uint8_t>(acc >> 10);
    *o++ = static_cast<uint8_t>(acc >> 2);
  }
  return o - out;
}

uint8_t* encode(int32_t base, uint8_t* dst, const uint8_t* src, size_t n) {
  switch (base) {
    case 2: return encode_2(dst, src, n);
    case 16: return encode_16(dst, src, n);
    case 58: return encode_58(dst, src, n);
    default: return encode_64(dst, src, n);
  }
}

// The counterpart of encode(). A base other than 2, 16 or 58 is taken as 64. `out` needs the room
// decoded_capacity() gives for the same n.
int64_t decode(int32_t base, const uint8_t* text, size_t n, uint32_t unit, uint8_t* out) {
  switch (base) {
    case 2: return decode_2(text, n, unit, out);
    case 16: return decode_16(text, n, unit, out);
    case 58: return decode_58(text, n, unit, out);
    default: return decode_64(text, n, unit, out);
  }
}

bool decode_text(int32_t base, Cell* text, Cell* out) {
  int32_t n = string::rs_length(text);
  uint64_t cap = decoded_capacity(base, static_cast<uint64_t>(n));
  Root bin;
  make_at(bin, static_cast<uint32_t>(cap));
  // Addresses are taken after the allocation, which may move the text.
  SeriesBuffer* tb = buffer(text->node());
  uint32_t unit = string::unit_of(tb);
  // The length from the head is subtracted from the full length to find the starting character,
  // and this is scaled by the unit size. It works from the `n` measured before the allocation.
  const uint8_t* p = tb->data() + (static_cast<size_t>(tb->length()) - static_cast<size_t>(n)) * unit;
  int64_t written = decode(base, p, static_cast<size_t>(n), unit, buffer(bin->node())->data());
  // On a decoding error `out` is untouched, and the half-filled binary is left to the collector.
  if (written < 0) return false;
  buffer(bin->node())->used = static_cast<uint32_t>(written);
  *out = *bin.get();
  return true;
}

Cell* from_issue(Cell* issue, Cell* out) {
  // The text is taken off the stack at once and kept in a root, so the stack is level again even
  // if the decoding fails and raises an error.
  Root text(*word::push_text(issue));
  stack::pop(1);
  if (!decode_text(16, text, out)) fire(err::script_invalid_data, issue);
  return out;
}

// ---------------------------------------------------------------- bytes of a value

namespace {

void append_utf8_text(Cell* text, int64_t limit, std::vector<uint8_t>& out) {
  std::string utf8;
  unicode::to_utf8(text, utf8);
  // The limit counts UTF-8 bytes, not characters.
  size_t n = std::min<size_t>(utf8.size(), static_cast<size_t>(limit));
  out.insert(out.end(), utf8.begin(), utf8.begin() + static_cast<std::ptrdiff_t>(n));
}

// Leaves the cycle stack however the walk ends; leaving never raises, so an
// unwinding error goes on undisturbed.
struct CycleGuard {
  explicit CycleGuard(Node n) { cycle_stack::enter(n); }
  ~CycleGuard() { cycle_stack::leave(); }
};

[[noreturn]] void bad_to_arg(const Cell* value) {
  Cell dt;
  make_datatype(&dt, T_BINARY);
  fire(err::script_bad_to_arg, &dt, value);
}

bool block_like(uint8_t t) { return t == T_BLOCK || t == T_PAREN || t == T_HASH; }

}  // namespace

// Adds the bytes that a value stands for to `out`. A positive `part` limits them. With
// `form_others` set, values without a byte form are formed to text first; without it they raise an
// error. append() refuses them and change() accepts them.
void bytes_of(Cell* value, int32_t part, bool only, bool form_others, std::vector<uint8_t>& out) {
  const int64_t limit = part > 0 ? part : INT64_MAX;
  uint8_t t = value->type();
  switch (t) {
    case T_CHAR: {
      uint8_t enc[4];
      int32_t n = unicode::encode_utf8_char(value->i2(), enc);
      out.insert(out.end(), enc, enc + std::min<int64_t>(n, limit));
      return;
    }
    case T_INTEGER: {
      int32_t v = value->i2();
      // Both signed and unsigned bytes are accepted, so -1 and 255 give FF. Anything outside -128
      // to 255 is an error.
      if (v < -128 || v > 255) fire(err::script_invalid_arg, value);
      out.push_back(static_cast<uint8_t>(v));
      return;
    }
    case T_BINARY: {
      int32_t n = static_cast<int32_t>(std::min<int64_t>(rs_length(value), limit));
      const uint8_t* p = rs_head(value);
      out.insert(out.end(), p, p + n);
      return;
    }
    case T_TUPLE: {
      int32_t n = static_cast<int32_t>(std::min<int64_t>(tuple::length(value), limit));
      for (int32_t i = 0; i < n; i++) out.push_back(tuple::byte_at(value, i));
      return;
    }
    default:
      break;
  }
  if (block_like(t)) {
    // The block is on the cycle stack while its elements are walked, including nested calls for
    // blocks inside it.
    CycleGuard guard(value->node());
    SeriesBuffer* b = buffer(value->node());
    int32_t len = static_cast<int32_t>(b->length());
    int32_t head = std::clamp(value->head(), 0, len);
    int32_t count = len - head;
    // Without `only`, `part` counts elements of the block. With it, `part` is a byte budget shared
    // by all elements: 3 on a block of #{0102} and #{030405} gives 01 02 03.
    if (!only && part >= 0 && part < count) count = part;
    int64_t left = limit;
    for (int32_t i = 0; i < count; i++) {
      if (only && left <= 0) break;
      // Forming an element may allocate and move the block's cells.
      b = buffer(value->node());
      // The length is read again for each element, so the walk ends if the block has become
      // shorter meanwhile.
      if (head + i >= static_cast<int32_t>(b->length())) break;
      Root element(b->cells()[head + i]);
      size_t before = out.size();
      int32_t element_part = only ? static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX)) : -1;
      bytes_of(element, element_part, only, form_others, out);
      left -= static_cast<int64_t>(out.size() - before);
    }
    return;
  }
  if (is_any_string(t)) {
    append_utf8_text(value, limit, out);
    return;
  }
  if (!form_others) bad_to_arg(value);
  // form_value leaves its string on the stack, so it is rooted and popped before its text is read.
  Root formed(*actions::form_value(value));
  stack::pop(1);
  append_utf8_text(formed, limit, out);
}

// ---------------------------------------------------------------- to

Cell* to(Cell* proto, Cell* given, int32_t) {
  std::vector<uint8_t> bytes;
  auto big_endian = [&](uint64_t v, int32_t n) {
    for (int32_t s = 8 * (n - 1); s >= 0; s -= 8) bytes.push_back(static_cast<uint8_t>(v >> s));
  };
  uint8_t t = given->type();
  switch (t) {
    case T_INTEGER:
      // An integer always gives four bytes, highest first, so 1 becomes 00000001.
      big_endian(static_cast<uint32_t>(given->i2()), 4);
      break;
    case T_FLOAT: case T_PERCENT: {
      double d = given->f();
      uint64_t bits;
      // The float's 64-bit pattern is converted, not its numeric value: 1.0 gives
      // 3FF0000000000000.
      std::memcpy(&bits, &d, 8);
      big_endian(bits, 8);
      break;
    }
    case T_CHAR: case T_TUPLE:
      bytes_of(given, -1, false, false, bytes);
      break;
    case T_ISSUE: {
      Root out;
      from_issue(given, out);
      *proto = *out.get();
      return proto;
    }
    case T_BITSET: {
      SeriesBuffer* b = buffer(given->node());
      bytes.assign(b->data(), b->data() + b->used);
      break;
    }
    case T_BINARY:
      // Copies from the head on, so the result has its own buffer and changes to it do not reach
      // the source.
      bytes_of(given, -1, false, false, bytes);
      break;
    case T_IMAGE: {
      Cell* c = image::extract_data(given, 2);
      *proto = *c;
      stack::pop(1);
      return proto;
    }
    default:
      if (is_any_string(t)) {
        bytes_of(given, -1, false, false, bytes);
      } else if (block_like(t)) {
        Root out;
        make_at(out, 16);
        // The elements are joined by the ordinary append. That also puts the head of `out` back to
        // 0.
        append(out, given, -1, false, 1, true);
        *proto = *out.get();
        return proto;
      } else {
        bad_to_arg(given);
      }
  }
  Cell* c = load(bytes.data(), static_cast<int32_t>(bytes.size()));
  *proto = *c;
  stack::pop(1);
  return proto;
}

// ---------------------------------------------------------------- append, insert, change

namespace {

// The byte count a series may reach.
constexpr uint64_t MAX_BYTES = 0x7FFFFFF0u;

uint64_t checked_total(uint64_t n, int32_t dup) {
  uint64_t total = n * static_cast<uint64_t>(dup);
  // The callers run this before they report or move anything, so a repeat that is too large leaves
  // the series as it was.
  if (dup < 0 || total > MAX_BYTES) fire(err::internal_no_memory);
  return total;
}

// Room for `length` bytes, grown by doubling when that is enough.
SeriesBuffer* reserve(Node n, uint64_t length) {
  // Addresses taken from the buffer earlier must not be used after this call, since growth can
  // move it. A size of 16 grows to 32 for 20 bytes, but to exactly 100 for 100.
  SeriesBuffer* b = buffer(n);
  if (length <= b->size) return b;
  uint64_t size = std::max<uint64_t>(length, 2 * static_cast<uint64_t>(b->size));
  if (size > MAX_BYTES) size = length;
  return memory::expand_series(n, static_cast<size_t>(size));
}

inline void report(const Cell* series, const Cell& word, const Cell* value, int32_t index, int32_t part) {
  string::detail::report_change(series, word.w2, value, index, part);
}

}  // namespace

// Serves both append and insert. An insert of #{AA} twice at index 1 of #{0102} moves the last
// byte two places, gives 01 AA AA 02 and leaves the head at 3, behind the new bytes. An append
// leaves the head at 0.
Cell* append(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool append_) {
  if (dup <= 0) return series;
  int32_t head = clamped_head(series);
  std::vector<uint8_t> bytes;
  // The common case, a binary appended to a binary once, copies no more
  // than once.
  bool direct = value->is(T_BINARY) && value->node() != series->node();
  int64_t n;
  if (direct) {
    n = std::min<int64_t>(rs_length(value), part > 0 ? part : INT64_MAX);
  } else {
    // This path also takes a series appended to itself: its bytes are copied out before the buffer
    // grows or shifts.
    bytes_of(value, part, only, false, bytes);
    n = static_cast<int64_t>(bytes.size());
  }
  if (n == 0) return series;
  uint64_t total = checked_total(static_cast<uint64_t>(n), dup);
  uint32_t length = buffer(series->node())->used;
  if (length + total > MAX_BYTES) fire(err::internal_no_memory);
  const Cell& before = append_ ? words::append : words::insert;
  const Cell& after = append_ ? words::appended : words::inserted;
  int32_t told_part = part < 0 ? 1 : part;
  bool owned = report_change_q(series, before, value, append_ ? static_cast<int32_t>(length) : head, part);
  // The owner's handler may have changed the series.
  length = buffer(series->node())->used;
  head = clamped_head(series);
  SeriesBuffer* b = reserve(series->node(), length + total);
  uint32_t at = append_ || head >= static_cast<int32_t>(length) ? length : static_cast<uint32_t>(head);
  uint8_t* dst = b->data() + at;
  // Opens the gap before the new bytes are written. The two ranges overlap whenever the tail is
  // longer than the gap, so memcpy would not do.
  if (at < length) std::memmove(dst + total, dst, length - at);
  if (direct) std::memmove(dst, rs_head(value), static_cast<size_t>(n));
  else std::memcpy(dst, bytes.data(), static_cast<size_t>(n));
  if (dup > 1) string::detail::fill_by_doubling(dst, static_cast<uint64_t>(n), total);
  b->used = static_cast<uint32_t>(length + total);
  if (owned) report(series, after, value, append_ ? static_cast<int32_t>(length) : head, told_part);
  series->set_head(append_ ? 0 : static_cast<int32_t>(at + total));
  return series;
}

// Overwrites bytes at the head and leaves the head behind the new ones. On #{01020304} at index 1,
// the value #{AA} gives 01 AA 03 04 without a part. With a part of 2 it gives 01 AA 04.
Cell* change(Cell* series, Cell* value, int32_t part, bool, int32_t dup) {
  if (dup <= 0) return series;
  int32_t head = clamped_head(series);
  std::vector<uint8_t> bytes;
  bytes_of(value, -1, false, true, bytes);
  uint64_t total = checked_total(bytes.size(), dup);
  uint32_t length = buffer(series->node())->used;
  uint32_t avail = length - static_cast<uint32_t>(head);
  // A given part says how many old bytes disappear; otherwise as many go as come in. Both are held
  // to what lies behind the head, so writing past the end makes the series longer.
  uint64_t replaced = part >= 0 ? std::min<uint64_t>(static_cast<uint32_t>(part), avail) : std::min<uint64_t>(total, avail);
  uint64_t new_length = length + total - replaced;
  if (new_length > MAX_BYTES) fire(err::internal_no_memory);
  bool owned = report_change_q(series, words::change, nullptr, head, static_cast<int32_t>(replaced));
  length = buffer(series->node())->used;
  head = clamped_head(series);
  // The owner may have shortened the series during the report, so the count is held to the bytes
  // that are there now.
  replaced = std::min<uint64_t>(replaced, length - static_cast<uint32_t>(head));
  new_length = length + total - replaced;
  SeriesBuffer* b = reserve(series->node(), new_length);
  uint8_t* dst = b->data() + head;
  // Closes or opens the space between the new bytes and the rest of the series. With equal counts
  // nothing has to move.
  if (total != replaced) std::memmove(dst + total, dst + replaced, length - head - replaced);
  if (!bytes.empty()) {
    std::memcpy(dst, bytes.data(), bytes.size());
    if (dup > 1) string::detail::fill_by_doubling(dst, bytes.size(), total);
  }
  b->used = static_cast<uint32_t>(new_length);
  if (owned) report(series, words::changed, nullptr, head, static_cast<int32_t>(total));
  series->set_head(static_cast<int32_t>(head + total));
  return series;
}

// ---------------------------------------------------------------- trim, bitwise

void trim_zeros(Cell* bin, bool head, bool tail) {
  int32_t h = clamped_head(bin);
  SeriesBuffer* b = buffer(bin->node());
  uint8_t* p = b->data();
  int32_t from = h, end = static_cast<int32_t>(b->used);
  // With neither flag, or with both, the two ends are trimmed; one flag alone limits it to that
  // end. 00 01 00 02 00 becomes 01 00 02, as zeros between other bytes stay.
  if (head || !tail)
    while (from < end && p[from] == 0) from++;
  if (tail || !head)
    while (end > from && p[end - 1] == 0) end--;
  // The kept bytes move to the head position, so whatever lies before the head is preserved.
  std::memmove(p + h, p + from, static_cast<size_t>(end - from));
  b->used = static_cast<uint32_t>(h + end - from);
}

Cell* trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with) {
  // `auto_` and `lines` alone are refused before the owner hears of a change. Together with `with`
  // or `all` they have no effect.
  if (!with && !all && (auto_ || lines)) fire(err::internal_not_done);
  int32_t at = clamped_head(series);
  bool owned = report_change_q(series, words::trim, nullptr, at, 0);
  if (with) {
    string::trim_with(series, with);
  } else if (all) {
    // Removing all zeros is the same work as trimming with the integer 0, so the string routine
    // does it, inner zeros included.
    Cell zero;
    make_integer(&zero, 0);
    string::trim_with(series, &zero);
  } else {
    trim_zeros(series, head, tail);
  }
  if (owned) report(series, words::trimmed, nullptr, at, 0);
  return series;
}

// Flips the bytes from the head on in the series itself, so every cell that shares the buffer sees
// the result. 0F becomes F0.
Cell* complement(Cell* bin) {
  uint8_t* p = rs_head(bin);
  int32_t n = rs_length(bin);
  for (int32_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(~p[i]);
  return bin;
}

// Takes its operands from the stack, puts a new binary in the place of the first and lets the
// stack end there. Neither operand's bytes change.
void bitwise_op(int32_t op) {
  Cell* a = stack::arguments;
  Cell* b = a + 1;
  if (!b->is(T_BINARY)) fire(err::script_invalid_arg, b);
  int32_t la = rs_length(a), lb = rs_length(b);
  int32_t n = std::max(la, lb);
  Root out;
  make_at(out, static_cast<uint32_t>(n));
  // Read after the result is allocated, since that may move both operands.
  const uint8_t* pa = rs_head(a);
  const uint8_t* pb = rs_head(b);
  uint8_t* d = buffer(out->node())->data();
  int32_t common = std::min(la, lb);
  const uint8_t* longer = la > lb ? pa : pb;
  for (int32_t i = 0; i < common; i++)
    d[i] = op == OP_AND ? pa[i] & pb[i] : op == OP_OR ? pa[i] | pb[i] : pa[i] ^ pb[i];
  // Past the shorter operand the missing bytes count as zero. #{FF0F} with #{0F} gives 0F00 for
  // and, FF0F for or, and F00F for xor.
  for (int32_t i = common; i < n; i++) d[i] = op == OP_AND ? 0 : longer[i];
  buffer(out->node())->used = static_cast<uint32_t>(n);
  *a = *out.get();
  stack::top = a + 1;
}

void init() {
  // The series navigation and search slots are string!'s and series!'s
  // (string! is registered before).
  ActionSlots s;
  for (Action a : {A_MAKE, A_RANDOM, A_REFLECT, A_EVAL_PATH, A_AT, A_BACK, A_CLEAR, A_COPY, A_FIND,
                   A_HEAD, A_HEAD_Q, A_INDEX_Q, A_LENGTH_Q, A_MOVE, A_NEXT, A_PICK, A_POKE, A_REMOVE,
                   A_REVERSE, A_SELECT, A_SORT, A_SKIP, A_SWAP, A_TAIL, A_TAIL_Q, A_TAKE, A_MODIFY})
    s.inherit(a);
  // Append and insert share one function and differ in the flag it is called with. The three
  // bitwise slots wrap bitwise_op with a fixed code, because a frame function takes no arguments.
  s.set(A_TO, static_cast<MakeFn>(to))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COMPARE, static_cast<CompareFn>(compare))
      .set(A_AND_T, static_cast<FrameFn>([] { bitwise_op(OP_AND); }))
      .set(A_COMPLEMENT, static_cast<UnaryFn>(complement))
      .set(A_OR_T, static_cast<FrameFn>([] { bitwise_op(OP_OR); }))
      .set(A_XOR_T, static_cast<FrameFn>([] { bitwise_op(OP_XOR); }))
      .set(A_APPEND, static_cast<InsertFn>(append))
      .set(A_CHANGE, static_cast<ChangeFn>(change))
      .set(A_INSERT, static_cast<InsertFn>(append))
      .set(A_TRIM, static_cast<TrimFn>(trim));
  datatype::register_type(T_BINARY, T_STRING, "binary!", s);
}

}  // namespace vyn::binary
