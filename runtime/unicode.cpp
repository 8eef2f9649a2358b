// Unicode codecs between string! storage (1-, 2- or 4-byte units holding
// code points) and external UTF-8 / UTF-16LE text, plus terminal widths.
#include "runtime/unicode.h"

#include <array>
#include <cstring>
#include <iterator>
#include <vector>

#include "runtime/errors.h"
#include "runtime/collector.h"
#include "runtime/heap.h"

namespace vyn::unicode {

namespace {

// ---------------------------------------------------------------------------
// The UTF-8 automaton: 256 byte classes followed by the transition table,
// entry 256 + state + class. States are multiples of 12; 0 accepts, 12
// rejects. Built at compile time from the byte classes and the allowed
// continuation ranges, so the table cannot hold a mistyped entry.

constexpr uint8_t S_ACCEPT = 0, S_REJECT = 12, S_CONT1 = 24, S_CONT2 = 36, S_E0 = 48,
                  S_ED = 60, S_F0 = 72, S_F1 = 84, S_F4 = 96;

// The class numbers do double duty: besides choosing a table column, the class of a lead byte is
// the shift that strips its length bits in fast_decode. E2h has class 3, and FFh >> 3 = 1Fh leaves
// 02h; E0h and F0h have classes 10 and 11, which shift the mask to 0, right because their payload
// bits are all zero. Renumbering a lead class therefore breaks decoding even if the transitions
// are changed to match. Class 8 marks bytes that can't occur in UTF-8: C0h, C1h and F5h upward.
constexpr uint8_t byte_class(int b) {
  if (b < 0x80) return 0;
  if (b < 0x90) return 1;
  if (b < 0xA0) return 9;
  if (b < 0xC0) return 7;
  if (b < 0xC2) return 8;
  if (b < 0xE0) return 2;
  if (b == 0xE0) return 10;
  if (b < 0xED) return 3;
  if (b == 0xED) return 4;
  if (b < 0xF0) return 3;
  if (b == 0xF0) return 11;
  if (b < 0xF4) return 6;
  if (b == 0xF4) return 5;
  return 8;
}

// The size is 256 classes plus 9 states of 12 columns each, 256 + 108 = 364. A new state or class
// has to change this number and the multiples of 12 together.
constexpr std::array<uint8_t, 364> build_dfa() {
  std::array<uint8_t, 364> t{};
  for (int b = 0; b < 256; b++) t[b] = byte_class(b);
  // Rejection is the default, so the set calls below list just the legal transitions, and the rows
  // of the reject state and of class 8 need no entries.
  for (int i = 256; i < 364; i++) t[i] = S_REJECT;
  auto set = [&t](int state, int cls, uint8_t next) { t[256 + state + cls] = next; };
  // From the start state: the lead byte decides how many continuations follow.
  set(S_ACCEPT, 0, S_ACCEPT);
  set(S_ACCEPT, 2, S_CONT1);
  set(S_ACCEPT, 3, S_CONT2);
  set(S_ACCEPT, 4, S_ED);
  set(S_ACCEPT, 5, S_F4);
  set(S_ACCEPT, 6, S_F1);
  set(S_ACCEPT, 10, S_E0);
  set(S_ACCEPT, 11, S_F0);
  // Continuation classes: 1 = 80-8F, 9 = 90-9F, 7 = A0-BF.
  for (int c : {1, 9, 7}) {
    set(S_CONT1, c, S_ACCEPT);
    set(S_CONT2, c, S_CONT1);
    set(S_F1, c, S_CONT2);
  }
  set(S_E0, 7, S_CONT1);                        // E0 A0-BF: no overlong forms
  set(S_ED, 1, S_CONT1);                        // ED 80-9F: no surrogates
  set(S_ED, 9, S_CONT1);
  set(S_F0, 9, S_CONT2);                        // F0 90-BF: no overlong forms
  set(S_F0, 7, S_CONT2);
  set(S_F4, 1, S_CONT2);                        // F4 80-8F: nothing above 10FFFFh
  return t;
}

constexpr std::array<uint8_t, 364> kUtf8Dfa = build_dfa();

inline bool is_cont(uint8_t b) { return (b & 0xC0) == 0x80; }

// Raises access error invalid-utf8 with up to 4 bytes from `p` as a binary!.
[[noreturn]] void invalid_utf8(const uint8_t* p, uint32_t avail) {
  // Callers pass everything that is left of the input, so the error shows the bad sequence and
  // perhaps the start of what follows it, never more than 4 bytes.
  uint32_t n = avail < 4 ? avail : 4;
  uint8_t bytes[4] = {0, 0, 0, 0};
  std::memcpy(bytes, p, n);  // p may point into a buffer that the allocation moves
  // Rooted because firing the error, like the allocation before it, may run code that needs the
  // binary to stay reachable.
  Root arg;
  Node bin = memory::make_series(n ? n : 1, 1);
  SeriesBuffer* b = memory::buffer(bin);
  std::memcpy(b->data(), bytes, n);
  b->used = n;
  make_series_cell(arg.get(), T_BINARY, bin);
  fire(err::access_invalid_utf8, arg.get());
}

[[noreturn]] void invalid_char(int32_t cp) {
  Cell arg;
  make_integer(&arg, cp);
  fire(err::script_invalid_char, &arg);
}

// Stores the low bits without a range check, so the caller must have picked a unit wide enough for
// the character: 20ACh written with unit 1 would leave just ACh. The copies by memcpy put no
// alignment demand on p.
inline void put_unit(uint8_t* p, uint32_t unit, int32_t cp) {
  switch (unit) {
    case 1: *p = static_cast<uint8_t>(cp); break;
    case 2: {
      uint16_t v = static_cast<uint16_t>(cp);
      std::memcpy(p, &v, 2);
      break;
    }
    default: std::memcpy(p, &cp, 4); break;
  }
}

// Units of 1 and 2 bytes widen without sign, so they never give a negative code point; a 4-byte
// unit comes back as stored, and the encoders check its range.
inline int32_t get_unit(const uint8_t* p, uint32_t unit) {
  switch (unit) {
    case 1: return *p;
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// Guards the default branches of put_unit and get_unit, which would take any other unit for 4
// bytes.
inline void check_unit(uint32_t unit) {
  if (unit != 1 && unit != 2 && unit != 4) runtime_error(rterr::no_switch);
}

// Widening: rewrite the used part from the last character to the first, so
// no character is overwritten before it is read.
SeriesBuffer* widen(Node n, uint32_t from, uint32_t to) {
  SeriesBuffer* b = memory::buffer(n);
  size_t count = b->used / from;
  // Asks for one character more than the text holds, so an append right after widening finds room.
  // Three characters going from 1 to 2 bytes ask for 3 * 2 + 2 = 8.
  size_t need = count * to + to;
  if (b->size < need) {
    // The expansion may move the buffer, so the node is rooted and b is replaced by the buffer
    // that comes back.
    NodeRoot keep(n);
    b = memory::expand_series(keep, need);
  }
  uint8_t* d = b->data();
  // For "abc" going from 1 to 2 bytes, c moves from byte 2 to bytes 4-5, then b from byte 1 to
  // bytes 2-3, then a to bytes 0-1. Running forward, a would overwrite b before b was read.
  for (size_t i = count; i-- > 0;) put_unit(d + i * to, to, get_unit(d + i * from, from));
  // The byte length and the unit change together, since the character count is derived from both.
  b->used = static_cast<uint32_t>(count * to);
  b->set_unit(to);
  return b;
}

}  // namespace

SeriesBuffer* widen_1_to_2(Node n) { return widen(n, 1, 2); }
SeriesBuffer* widen_1_to_4(Node n) { return widen(n, 1, 4); }
SeriesBuffer* widen_2_to_4(Node n) { return widen(n, 2, 4); }

// ---------------------------------------------------------------------------
// Decoding

namespace {

// Every byte read is consumed: the sequence's own bytes, or the byte that
// made it invalid; nothing past it is looked at. With `nul_ends`, a NUL
// inside a sequence is the text's terminator: it ends the sequence and
// stays unconsumed.
template <bool nul_ends>
const uint8_t* fast_decode(const uint8_t* p, const uint8_t* end, int32_t* cp) {
  // Nothing to read answers -1 with p unmoved, so a caller that loops must test for the end
  // itself; -1 alone does not show that a byte was consumed.
  if (p >= end) {
    *cp = -1;
    return p;
  }
  uint8_t b = *p++;
  uint8_t c = kUtf8Dfa[b];
  // Drops the length bits of the lead byte. For E2 82 AC this gives 02h; the loop then makes (02h
  // << 6) | 02h = 82h and (82h << 6) | 2Ch = 20ACh.
  uint32_t v = (0xFFu >> c) & b;
  // The start state is 0, so the class alone indexes its row. An ASCII byte accepts at once, and a
  // stray continuation or an impossible lead rejects at once; neither enters the loop.
  uint32_t state = kUtf8Dfa[256 + c];
  while (state != S_ACCEPT && state != S_REJECT) {
    // A sequence cut off here answers -1 like a malformed one, so callers that must tell the two
    // apart use decode_utf8_char_strict.
    if (p >= end || (nul_ends && *p == 0)) {
      *cp = -1;
      return p;
    }
    b = *p++;
    v = (v << 6) | (b & 0x3Fu);
    // The byte that causes the rejection is already behind p: in C3 41 the 41h is swallowed with
    // its lead, and both bytes make one -1.
    state = kUtf8Dfa[256 + state + kUtf8Dfa[b]];
  }
  *cp = state == S_ACCEPT ? static_cast<int32_t>(v) : -1;
  return p;
}

}  // namespace

// The end is the sole limit here, so a NUL inside a sequence is an ordinary invalid byte and is
// consumed.
const uint8_t* fast_decode_utf8_char(const uint8_t* p, const uint8_t* end, int32_t* cp) {
  return fast_decode<false>(p, end, cp);
}

// For NUL-terminated text whose length isn't known. A NUL as the first byte decodes as code point
// 0 and p moves past it, so the caller has to look for the terminator before each call.
const uint8_t* fast_decode_utf8_char(const uint8_t* p, int32_t* cp) {
  return fast_decode<true>(p, p + 4, cp);  // no sequence is longer than 4 bytes
}

// Each malformed or cut-off sequence counts as one character, the same steps that skip_utf8_chars
// takes, so counts from here can be used to skip there. The loop ends because a decode with start
// < end consumes at least one byte.
int32_t count_utf8_chars(const uint8_t* start, const uint8_t* end) {
  int32_t n = 0;
  int32_t cp;
  while (start < end) {
    start = fast_decode_utf8_char(start, end, &cp);
    n++;
  }
  return n;
}

// Stops early at the end of the text; a zero or negative n returns start unchanged.
const uint8_t* skip_utf8_chars(const uint8_t* start, const uint8_t* end, int32_t n) {
  int32_t cp;
  while (n-- > 0 && start < end) start = fast_decode_utf8_char(start, end, &cp);
  return start;
}

// Answers 0 for an ASCII byte and for a continuation byte alike. The tests run from the longest
// pattern down because the patterns nest: F0h also has the bits of E0h and C0h set. The lead is
// not validated, so FFh answers 4.
int32_t utf8_seq_length(uint8_t lead) {
  if ((lead & 0xF0) == 0xF0) return 4;
  if ((lead & 0xE0) == 0xE0) return 3;
  if ((lead & 0xC0) == 0xC0) return 2;
  return 0;
}

// On entry *avail is the number of bytes at p, on success the number consumed. The answer -1 means
// more bytes are needed and leaves *avail as it was; malformed input raises instead. Streaming
// callers can therefore keep the tail after -1 and retry once more input has come.
int32_t decode_utf8_char_strict(const uint8_t* p, int32_t* avail) {
  uint32_t have = *avail > 0 ? static_cast<uint32_t>(*avail) : 0;
  if (have == 0) return -1;
  uint8_t b0 = p[0];
  if (b0 < 0x80) {
    *avail = 1;
    return b0;
  }
  uint32_t len;
  uint32_t cp;
  // The smallest code point that needs this length; a lower result is an overlong form, which the
  // final test refuses.
  int32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  } else {
    invalid_utf8(p, have);  // stray continuation, C0/C1 overlong lead, F5h and above
  }
  // Bytes that are there must already be continuations, even when the
  // sequence is cut short by the end of the input.
  uint32_t present = have < len ? have : len;
  // With two bytes available, E2 41 raises here, while E2 82 passes and answers -1 below.
  for (uint32_t i = 1; i < present; i++)
    if (!is_cont(p[i])) invalid_utf8(p, have);
  if (have < len) return -1;
  for (uint32_t i = 1; i < len; i++) cp = (cp << 6) | (p[i] & 0x3Fu);
  int32_t v = static_cast<int32_t>(cp);
  // The lead byte alone doesn't rule out every bad value: E0 80 80 gives 0, ED A0 80 gives D800h
  // and F4 90 80 80 gives 110000h. Such a sequence is refused only once it is complete; its first
  // bytes alone still answer -1.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) invalid_utf8(p, have);
  *avail = static_cast<int32_t>(len);
  return v;
}

// ---------------------------------------------------------------------------
// Encoding

int32_t utf8_length_of(int32_t cp) {
  // The range check for the encoders below, which go through this function before they write a
  // byte. Surrogate values are within the range and get length 3.
  if (cp < 0 || cp > 0x10FFFF) invalid_char(cp);
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

// Counts the encoded bytes without a terminator. The distance from start to end must be a whole
// number of units, or the last read would run past end.
int32_t utf8_string_size(const uint8_t* start, const uint8_t* end, uint32_t unit) {
  check_unit(unit);
  // Summed in 64 bits, so the test against the int32 limit sees the true total.
  int64_t total = 0;
  for (; start < end; start += unit) total += utf8_length_of(get_unit(start, unit));
  if (total > 0x7FFFFFFF) fire(err::internal_no_memory);
  return static_cast<int32_t>(total);
}

// Writes 1 to 4 bytes without a terminator, so dst needs room for 4 unless the caller knows the
// length. For 20ACh the top 4 bits give E2h, the middle 6 give 82h and the low 6 give ACh.
int32_t encode_utf8_char(int32_t cp, uint8_t* dst) {
  int32_t len = utf8_length_of(cp);
  uint32_t v = static_cast<uint32_t>(cp);
  switch (len) {
    case 1: dst[0] = static_cast<uint8_t>(v); break;
    case 2:
      dst[0] = static_cast<uint8_t>(0xC0 | (v >> 6));
      dst[1] = static_cast<uint8_t>(0x80 | (v & 0x3F));
      break;
    case 3:
      dst[0] = static_cast<uint8_t>(0xE0 | (v >> 12));
      dst[1] = static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F));
      dst[2] = static_cast<uint8_t>(0x80 | (v & 0x3F));
      break;
    default:
      dst[0] = static_cast<uint8_t>(0xF0 | (v >> 18));
      dst[1] = static_cast<uint8_t>(0x80 | ((v >> 12) & 0x3F));
      dst[2] = static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F));
      dst[3] = static_cast<uint8_t>(0x80 | (v & 0x3F));
      break;
  }
  return len;
}

// Cuts inside a character when room runs out: 20ACh with room 2 writes E2 82 and answers 2.
// Encoding into seq first keeps dst untouched beyond room, and also when the code point is out of
// range and raises.
int32_t encode_utf8_char_part(int32_t cp, uint8_t* dst, int32_t room) {
  if (room <= 0) return 0;
  uint8_t seq[4];
  int32_t len = encode_utf8_char(cp, seq);
  if (room < len) len = room;
  std::memcpy(dst, seq, static_cast<size_t>(len));
  return len;
}

// Answers 0 for a value outside the Unicode range where the UTF-8 encoder raises, so the caller
// decides what to do. dst needs room for 2 units.
int32_t encode_utf16_char(int32_t cp, uint16_t* dst) {
  if (cp < 0 || cp > 0x10FFFF) return 0;
  if (cp < 0x10000) {
    dst[0] = static_cast<uint16_t>(cp);
    return 1;
  }
  // Taking off 10000h leaves 20 bits, split into two halves of 10. For 1F600h v is F600h, giving
  // D800h + 3Dh = D83Dh and DC00h + 200h = DE00h.
  uint32_t v = static_cast<uint32_t>(cp) - 0x10000u;
  dst[0] = static_cast<uint16_t>(0xD800u + (v >> 10));
  dst[1] = static_cast<uint16_t>(0xDC00u + (v & 0x3FFu));
  return 2;
}

// Widens byte by byte with no UTF-8 decoding, so a multi-byte character would become several
// units. dst must hold one unit per byte plus the terminator.
uint16_t* cstring_to_utf16(const char* src, uint16_t* dst) {
  uint16_t* d = dst;
  for (auto* s = reinterpret_cast<const uint8_t*>(src); *s; s++) *d++ = *s;
  *d = 0;
  return dst;
}

// ---------------------------------------------------------------------------
// String values to external text

namespace {

// The characters of a string cell from its head (clamped to the tail).
struct Span {
  // Points into the series buffer, so a span goes stale at the next allocation and has to be taken
  // again.
  const uint8_t* start;
  // In characters, not bytes.
  uint32_t count;
  uint32_t unit;
};

// A negative part takes everything up to the tail, and a larger part is cut to what is there:
// length 5, head 3 and part 10 give 2 characters. Clamping the head keeps len - head from wrapping
// round when the series has become shorter than the cell's head.
Span span_of(const Cell* s, int32_t part) {
  SeriesBuffer* b = memory::buffer(s->node());
  uint32_t unit = b->unit();
  check_unit(unit);
  uint32_t len = b->length();
  int32_t h = s->head();
  uint32_t head = h < 0 ? 0 : (static_cast<uint32_t>(h) > len ? len : static_cast<uint32_t>(h));
  uint32_t n = len - head;
  if (part >= 0 && static_cast<uint32_t>(part) < n) n = static_cast<uint32_t>(part);
  return Span{b->data() + static_cast<size_t>(head) * unit, n, unit};
}

}  // namespace

// The string cell keeps its conversion buffer in w3, and later conversions reuse it, growing it
// when it is too small. The address therefore holds until the next allocation or the next
// conversion of the same cell, whichever comes first.
uint8_t* scratch_buffer(Cell* s, uint32_t size) {
  if (size == 0) size = 1;
  if (s->w3 == 0) {
    Node n = memory::make_bytes(size);
    s->w3 = n;
    return memory::buffer(n)->data();
  }
  SeriesBuffer* b = memory::buffer(s->w3);
  if (b->size < size) {
    NodeRoot keep(s->w3);
    b = memory::expand_series(keep, size);
    // The expansion may renumber the node, so the cell takes the current one back from the root.
    s->w3 = keep;
  }
  return b->data();
}

// *part goes in as a character limit, negative for all, and comes out as the number of bytes
// written without the NUL. The text ends up in the cell's conversion buffer, whose node is
// returned.
Node string_to_utf8(Cell* s, int32_t* part, bool crlf) {
  Span sp = span_of(s, *part);
  // The worst case for each unit: a code point up to FFh takes 2 bytes, one up to FFFFh takes 3,
  // and any other 4. A line feed turned into CR LF takes 2 as well, so crlf needs no extra room.
  // Three 1-byte characters reserve (3 + 1) * 2 = 8, the additional one leaving space for the NUL.
  size_t w = sp.unit == 1 ? 2 : (sp.unit == 2 ? 3 : 4);
  size_t reserve = (static_cast<size_t>(sp.count) + 1) * w;
  if (reserve > 0x7FFFFFF0u) fire(err::internal_no_memory);
  uint8_t* out = scratch_buffer(s, static_cast<uint32_t>(reserve));
  sp = span_of(s, *part);  // the allocation may have moved the string
  uint8_t* d = out;
  const uint8_t* p = sp.start;
  for (uint32_t i = 0; i < sp.count; i++, p += sp.unit) {
    int32_t cp = get_unit(p, sp.unit);
    if (crlf && cp == '\n') *d++ = '\r';
    d += encode_utf8_char(cp, d);
  }
  *d = 0;
  int32_t bytes = static_cast<int32_t>(d - out);
  // The used length leaves out the NUL, which lies just past it.
  memory::buffer(s->w3)->used = static_cast<uint32_t>(bytes);
  *part = bytes;
  return s->w3;
}

// The pointer leads into the cell's conversion buffer and is valid no longer than that buffer
// stays put.
const char* to_utf8(Cell* s, int32_t* part) {
  Node n = string_to_utf8(s, part, false);
  return reinterpret_cast<const char*>(memory::buffer(n)->data());
}

const char* to_utf8_crlf(Cell* s, int32_t* part, bool crlf) {
  Node n = string_to_utf8(s, part, crlf);
  return reinterpret_cast<const char*>(memory::buffer(n)->data());
}

// Performs no bounds check and no allocation: dst must have the size that utf8_string_size reports
// for these characters, plus one byte with nul. The answer leaves the NUL out. Here a part of 0
// writes no characters.
int32_t string_to_utf8_at(const Cell* s, uint8_t* dst, int32_t part, bool nul) {
  Span sp = span_of(s, part);
  uint8_t* d = dst;
  const uint8_t* p = sp.start;
  for (uint32_t i = 0; i < sp.count; i++, p += sp.unit) d += encode_utf8_char(get_unit(p, sp.unit), d);
  if (nul) *d = 0;
  return static_cast<int32_t>(d - dst);
}

// Fills at most room bytes, and the last character may be cut: two characters 20ACh with room 4
// give E2 82 AC E2. Unlike in string_to_utf8_at, a part of 0 means the whole string.
int32_t string_to_utf8_into(const Cell* s, uint8_t* dst, int32_t room, int32_t part, bool nul) {
  Span sp = span_of(s, part > 0 ? part : -1);
  int32_t written = 0;
  const uint8_t* p = sp.start;
  for (uint32_t i = 0; i < sp.count && written < room; i++, p += sp.unit)
    written += encode_utf8_char_part(get_unit(p, sp.unit), dst + written, room - written);
  // Room does not include the terminator, so with nul set dst must be one byte longer than room.
  if (nul) dst[written] = 0;
  return written;
}

// Appends to out and leaves the cell and its conversion buffer alone. No series is allocated on
// the way, so the span needs no second look after the reserve.
void to_utf8(const Cell* s, std::string& out, int32_t part, bool crlf) {
  Span sp = span_of(s, part);
  // A lower bound of one byte per character; the string grows by itself for longer ones.
  out.reserve(out.size() + sp.count);
  uint8_t seq[4];
  const uint8_t* p = sp.start;
  for (uint32_t i = 0; i < sp.count; i++, p += sp.unit) {
    int32_t cp = get_unit(p, sp.unit);
    if (crlf && cp == '\n') out.push_back('\r');
    int32_t n = encode_utf8_char(cp, seq);
    out.append(reinterpret_cast<const char*>(seq), static_cast<size_t>(n));
  }
}

// Counts the bytes needed beyond 2 per character: 2 more for the second half of a surrogate pair
// and 2 for a CR. Line feeds count whether or not the caller converts them, so without crlf the
// answer is an upper limit.
int32_t utf16_extra_size(const uint8_t* start, const uint8_t* end, uint32_t unit) {
  check_unit(unit);
  int64_t extra = 0;
  for (; start < end; start += unit) {
    int32_t cp = get_unit(start, unit);
    if (cp == '\n' || cp >= 0x10000) extra += 2;
  }
  if (extra > 0x7FFFFFFF) fire(err::internal_no_memory);
  return static_cast<int32_t>(extra);
}

// *part goes in as a character limit and comes out as the number of 16-bit units without the
// terminator. With crlf, the characters a, line feed and 1F600h need 2 * 3 + 2 + 4 = 12 bytes: a,
// CR, LF, two surrogates and the closing 0.
const uint16_t* string_to_utf16(Cell* s, int32_t* part, bool crlf) {
  Span sp = span_of(s, *part);
  size_t size = 2 * static_cast<size_t>(sp.count) + 2 +
                static_cast<size_t>(utf16_extra_size(sp.start, sp.start + static_cast<size_t>(sp.count) * sp.unit, sp.unit));
  if (size > 0x7FFFFFF0u) fire(err::internal_no_memory);
  auto* out = reinterpret_cast<uint16_t*>(scratch_buffer(s, static_cast<uint32_t>(size)));
  // Taken again because growing the conversion buffer may have moved the string.
  sp = span_of(s, *part);
  uint16_t* d = out;
  const uint8_t* p = sp.start;
  // A 2-byte unit holds values up to FFFFh, and those are their own UTF-16 form, so without
  // line-end conversion the characters copy as they are.
  if (sp.unit == 2 && !crlf) {
    std::memcpy(d, p, 2 * static_cast<size_t>(sp.count));
    d += sp.count;
  } else {
    for (uint32_t i = 0; i < sp.count; i++, p += sp.unit) {
      int32_t cp = get_unit(p, sp.unit);
      if (crlf && cp == '\n') *d++ = '\r';
      int32_t n = encode_utf16_char(cp, d);
      // On this path *part and the buffer's used length keep their earlier values, so neither
      // describes the partial output.
      if (n == 0) return nullptr;  // not a code point: no UTF-16 form
      d += n;
    }
  }
  *d = 0;
  int32_t units = static_cast<int32_t>(d - out);
  // The series counts bytes while *part counts 16-bit units, hence the factor 2.
  memory::buffer(s->w3)->used = static_cast<uint32_t>(units) * 2;
  *part = units;
  return out;
}

// The length is dropped, so callers find the end by the closing 0 unit. Line feeds come out as CR
// LF.
const uint16_t* to_utf16(Cell* s) {
  int32_t part = -1;
  return string_to_utf16(s, &part, true);
}

// ---------------------------------------------------------------------------
// External text to string values

Node string_from_utf8(const uint8_t* src, uint32_t size, Cell* target, int32_t* unconsumed, bool cr) {
  // Empty input hands back the target's node with its contents as they were and writes nothing to
  // *unconsumed; without a target it makes an empty string.
  if (size == 0) return target ? target->node() : memory::make_series(1, 1);
  // The source may lie in a series buffer that the allocations below move.
  std::vector<uint8_t> in(src, src + size);
  const uint8_t* p = in.data();
  const uint8_t* end = p + size;
  // Skips a byte order mark, at the very start only; it adds no character to the string.
  if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;

  // Two passes over the text: the first checks it (malformed input raises
  // before the target is touched) and finds the count and the narrowest
  // unit; the second stores.
  const uint8_t* text = p;
  // Both passes go through this one loop, so the characters stored are exactly those counted. It
  // answers the place where it stopped, which lies before end only when the last character is
  // incomplete.
  auto walk = [&](auto&& store) {
    const uint8_t* q = text;
    while (q < end) {
      int32_t avail = static_cast<int32_t>(end - q);
      int32_t cp = decode_utf8_char_strict(q, &avail);
      // Negative means a cut-off character, since malformed bytes have already raised.
      if (cp < 0) break;
      q += avail;
      if (cr && cp == '\r') {
        // q is already past the CR. Before a line feed the CR is dropped and the line feed stored
        // on the next turn; a lone CR becomes a line feed. So CR LF b CR c gives LF b LF c.
        if (q < end && *q == '\n') continue;
        cp = '\n';
      }
      store(cp);
    }
    return q;
  };
  int32_t top = 0;
  uint32_t count = 0;
  p = walk([&](int32_t cp) {
    if (cp > top) top = cp;
    count++;
  });
  uint32_t left = static_cast<uint32_t>(end - p);
  if (left && !unconsumed) invalid_utf8(p, left);  // a whole text may not end inside a character

  // Chosen by the highest code point: text made of E9h and 20ACh gets unit 2, so its two
  // characters take 4 bytes, while E9h alone fits unit 1.
  uint32_t need = top > 0xFFFF ? 4 : (top > 0xFF ? 2 : 1);
  Node n;
  SeriesBuffer* b;
  if (target) {
    n = target->node();
    b = memory::buffer(n);
    uint32_t unit = b->unit();
    check_unit(unit);
    // A target already wider than the text needs keeps its unit; this function never narrows it.
    if (need < unit) need = unit;
    size_t bytes = static_cast<size_t>(count) * need;
    // The new text replaces the old from the first byte, so the room needed is that of the new
    // text alone, whatever the target held.
    if (b->size < bytes) {
      NodeRoot keep(n);
      b = memory::expand_series(keep, bytes);
      // The expansion may renumber the node, so the result is read back from the root.
      n = keep;
    }
    b->set_unit(need);
  } else {
    n = memory::make_series(count ? count : 1, need);
    b = memory::buffer(n);
  }
  uint8_t* d = b->data();
  // Cannot raise: it reads the private copy that the first pass has already checked.
  walk([&](int32_t cp) {
    put_unit(d, need, cp);
    d += need;
  });
  b->used = count * need;
  // Written only when bytes are left over or nothing was decoded; otherwise the caller's value
  // stays, so the caller should set it beforehand. For 61 E2 82 the string is "a" and *unconsumed
  // becomes 2.
  if (unconsumed && (left || count == 0)) *unconsumed = static_cast<int32_t>(left);
  return n;
}

// For complete texts: without an unconsumed pointer, a character cut off at the end raises like
// any malformed one.
Node load_utf8(const uint8_t* src, uint32_t size) { return string_from_utf8(src, size, nullptr, nullptr, false); }

// For text that comes in chunks: the caller puts the unconsumed bytes in front of the next chunk.
// Each call replaces the target's text.
Node load_utf8_into(const uint8_t* src, uint32_t size, Cell* target, int32_t* unconsumed) {
  return string_from_utf8(src, size, target, unconsumed, false);
}

// A surrogate settles the matter at once, because the pair stands for a code point above FFFFh. A
// lone one also answers 4, which is what makes string_from_utf16le check the pairing.
uint32_t utf16_unit_needed(const uint16_t* src, uint32_t units) {
  uint32_t unit = 1;
  for (uint32_t i = 0; i < units; i++) {
    uint32_t hi = src[i] >> 8;
    if (hi >= 0xD8 && hi <= 0xDF) return 4;
    if (hi) unit = 2;
  }
  return unit;
}

// Counts units in 16-bit steps, not characters. With a target, its text is replaced from the first
// character; a null src reads the units from the target's conversion buffer in w3. With cr set,
// each CR is dropped, even one that no line feed follows.
Node string_from_utf16le(const uint16_t* src, uint32_t units, Cell* target, bool cr) {
  // Copy first: the source may be the target's own conversion cache, or
  // any buffer that the allocations below move.
  std::vector<uint16_t> in(units);
  if (units) {
    const uint16_t* from = src;
    if (!from) {
      if (!target || !target->w3) fire(err::script_invalid_arg);
      SeriesBuffer* cache = memory::buffer(target->w3);
      // The limit is the buffer's capacity, not its used length.
      if (static_cast<size_t>(units) * 2 > cache->size) fire(err::script_past_end);
      from = reinterpret_cast<const uint16_t*>(cache->data());
    }
    std::memcpy(in.data(), from, static_cast<size_t>(units) * 2);
  }
  uint32_t unit = utf16_unit_needed(in.data(), units);
  // Surrogates must come in pairs; a lone one is refused before anything
  // is stored.
  if (unit == 4) {
    for (uint32_t i = 0; i < units; i++) {
      uint16_t u = in[i];
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 1 < units && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
          // Steps over the low half, so the test for a lone low surrogate below doesn't see it.
          i++;
          continue;
        }
        invalid_char(u);
      }
      if (u >= 0xDC00 && u <= 0xDFFF) invalid_char(u);
    }
  }
  Node n;
  SeriesBuffer* b;
  if (target) {
    n = target->node();
    b = memory::buffer(n);
    // One character per unit is the upper limit, since pairs merge into one and dropped CRs store
    // nothing.
    size_t bytes = static_cast<size_t>(units) * unit;
    if (b->size < bytes) {
      NodeRoot keep(n);
      b = memory::expand_series(keep, bytes);
      n = keep;
    }
    // Sets the unit the new text needs, which may be narrower than before; the old characters are
    // replaced, so none of them has to survive the change.
    b->set_unit(unit);
  } else {
    if (units == 0) unit = 2;
    n = memory::make_series(units ? units : 1, unit);
    b = memory::buffer(n);
  }
  uint8_t* d = b->data();
  uint32_t count = 0;
  // Unit 2 means no surrogates were found, so the 16-bit units already are the code points and
  // copy in one go.
  if (unit == 2 && !cr) {
    if (units) std::memcpy(d, in.data(), static_cast<size_t>(units) * 2);
    count = units;
  } else {
    for (uint32_t i = 0; i < units; i++) {
      int32_t cp = in[i];
      if (cr && cp == '\r') continue;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        // Reading in[i + 1] stays in bounds because the pairing was checked above. D83D DE00 gives
        // (3Dh << 10) | 200h = F600h, plus 10000h = 1F600h.
        cp = static_cast<int32_t>((((in[i] & 0x3FFu) << 10) | (in[i + 1] & 0x3FFu)) + 0x10000u);
        i++;
      }
      put_unit(d + static_cast<size_t>(count) * unit, unit, cp);
      count++;
    }
  }
  b->used = count * unit;
  return n;
}

// ---------------------------------------------------------------------------
// Display width

namespace {

// Zero-width: nonspacing and enclosing marks (Unicode 14.0), a few format
// characters, and the Hangul medial vowels and final consonants. 339 ranges.
constexpr int32_t kZeroWidth[] = {
    0x300, 0x36F, 0x483, 0x489, 0x591, 0x5BD, 0x5BF, 0x5BF, 0x5C1, 0x5C2, 0x5C4, 0x5C5,
    0x5C7, 0x5C7, 0x600, 0x605, 0x610, 0x61A, 0x61C, 0x61C, 0x64B, 0x65F, 0x670, 0x670,
    0x6D6, 0x6DD, 0x6DF, 0x6E4, 0x6E7, 0x6E8, 0x6EA, 0x6ED, 0x70F, 0x70F, 0x711, 0x711,
    0x730, 0x74A, 0x7A6, 0x7B0, 0x7EB, 0x7F3, 0x7FD, 0x7FD, 0x816, 0x819, 0x81B, 0x823,
    0x825, 0x827, 0x829, 0x82D, 0x859, 0x85B, 0x898, 0x89F, 0x8CA, 0x8E1, 0x8E3, 0x902,
    0x93A, 0x93A, 0x93C, 0x93C, 0x941, 0x948, 0x94D, 0x94D, 0x951, 0x957, 0x962, 0x963,
    0x981, 0x981, 0x9BC, 0x9BC, 0x9C1, 0x9C4, 0x9CD, 0x9CD, 0x9E2, 0x9E3, 0x9FE, 0x9FE,
    0xA01, 0xA02, 0xA3C, 0xA3C, 0xA41, 0xA42, 0xA47, 0xA48, 0xA4B, 0xA4D, 0xA51, 0xA51,
    0xA70, 0xA71, 0xA75, 0xA75, 0xA81, 0xA82, 0xABC, 0xABC, 0xAC1, 0xAC5, 0xAC7, 0xAC8,
    0xACD, 0xACD, 0xAE2, 0xAE3, 0xAFA, 0xAFF, 0xB01, 0xB01, 0xB3C, 0xB3C, 0xB3F, 0xB3F,
    0xB41, 0xB44, 0xB4D, 0xB4D, 0xB55, 0xB56, 0xB62, 0xB63, 0xB82, 0xB82, 0xBC0, 0xBC0,
    0xBCD, 0xBCD, 0xC00, 0xC00, 0xC04, 0xC04, 0xC3C, 0xC3C, 0xC3E, 0xC40, 0xC46, 0xC48,
    0xC4A, 0xC4D, 0xC55, 0xC56, 0xC62, 0xC63, 0xC81, 0xC81, 0xCBC, 0xCBC, 0xCBF, 0xCBF,
    0xCC6, 0xCC6, 0xCCC, 0xCCD, 0xCE2, 0xCE3, 0xD00, 0xD01, 0xD3B, 0xD3C, 0xD41, 0xD44,
    0xD4D, 0xD4D, 0xD62, 0xD63, 0xD81, 0xD81, 0xDCA, 0xDCA, 0xDD2, 0xDD4, 0xDD6, 0xDD6,
    0xE31, 0xE31, 0xE34, 0xE3A, 0xE47, 0xE4E, 0xEB1, 0xEB1, 0xEB4, 0xEBC, 0xEC8, 0xECD,
    0xF18, 0xF19, 0xF35, 0xF35, 0xF37, 0xF37, 0xF39, 0xF39, 0xF71, 0xF7E, 0xF80, 0xF84,
    0xF86, 0xF87, 0xF8D, 0xF97, 0xF99, 0xFBC, 0xFC6, 0xFC6, 0x102D, 0x1030, 0x1032, 0x1037,
    0x1039, 0x103A, 0x103D, 0x103E, 0x1058, 0x1059, 0x105E, 0x1060, 0x1071, 0x1074, 0x1082, 0x1082,
    0x1085, 0x1086, 0x108D, 0x108D, 0x109D, 0x109D, 0x1160, 0x11FF, 0x135D, 0x135F, 0x1712, 0x1714,
    0x1732, 0x1733, 0x1752, 0x1753, 0x1772, 0x1773, 0x17B4, 0x17B5, 0x17B7, 0x17BD, 0x17C6, 0x17C6,
    0x17C9, 0x17D3, 0x17DD, 0x17DD, 0x180B, 0x180D, 0x180F, 0x180F, 0x1885, 0x1886, 0x18A9, 0x18A9,
    0x1920, 0x1922, 0x1927, 0x1928, 0x1932, 0x1932, 0x1939, 0x193B, 0x1A17, 0x1A18, 0x1A1B, 0x1A1B,
    0x1A56, 0x1A56, 0x1A58, 0x1A5E, 0x1A60, 0x1A60, 0x1A62, 0x1A62, 0x1A65, 0x1A6C, 0x1A73, 0x1A7C,
    0x1A7F, 0x1A7F, 0x1AB0, 0x1ACE, 0x1B00, 0x1B03, 0x1B34, 0x1B34, 0x1B36, 0x1B3A, 0x1B3C, 0x1B3C,
    0x1B42, 0x1B42, 0x1B6B, 0x1B73, 0x1B80, 0x1B81, 0x1BA2, 0x1BA5, 0x1BA8, 0x1BA9, 0x1BAB, 0x1BAD,
    0x1BE6, 0x1BE6, 0x1BE8, 0x1BE9, 0x1BED, 0x1BED, 0x1BEF, 0x1BF1, 0x1C2C, 0x1C33, 0x1C36, 0x1C37,
    0x1CD0, 0x1CD2, 0x1CD4, 0x1CE0, 0x1CE2, 0x1CE8, 0x1CED, 0x1CED, 0x1CF4, 0x1CF4, 0x1CF8, 0x1CF9,
    0x1DC0, 0x1DFF, 0x20D0, 0x20F0, 0x2CEF, 0x2CF1, 0x2D7F, 0x2D7F, 0x2DE0, 0x2DFF, 0x302A, 0x302D,
    0x3099, 0x309A, 0xA66F, 0xA672, 0xA674, 0xA67D, 0xA69E, 0xA69F, 0xA6F0, 0xA6F1, 0xA802, 0xA802,
    0xA806, 0xA806, 0xA80B, 0xA80B, 0xA825, 0xA826, 0xA82C, 0xA82C, 0xA8C4, 0xA8C5, 0xA8E0, 0xA8F1,
    0xA8FF, 0xA8FF, 0xA926, 0xA92D, 0xA947, 0xA951, 0xA980, 0xA982, 0xA9B3, 0xA9B3, 0xA9B6, 0xA9B9,
    0xA9BC, 0xA9BD, 0xA9E5, 0xA9E5, 0xAA29, 0xAA2E, 0xAA31, 0xAA32, 0xAA35, 0xAA36, 0xAA43, 0xAA43,
    0xAA4C, 0xAA4C, 0xAA7C, 0xAA7C, 0xAAB0, 0xAAB0, 0xAAB2, 0xAAB4, 0xAAB7, 0xAAB8, 0xAABE, 0xAABF,
    0xAAC1, 0xAAC1, 0xAAEC, 0xAAED, 0xAAF6, 0xAAF6, 0xABE5, 0xABE5, 0xABE8, 0xABE8, 0xABED, 0xABED,
    0xD7B0, 0xD7C6, 0xD7CB, 0xD7FB, 0xFB1E, 0xFB1E, 0xFE00, 0xFE0F, 0xFE20, 0xFE2F,
    0x101FD, 0x101FD, 0x102E0, 0x102E0, 0x10376, 0x1037A, 0x10A01, 0x10A03, 0x10A05, 0x10A06,
    0x10A0C, 0x10A0F, 0x10A38, 0x10A3A, 0x10A3F, 0x10A3F, 0x10AE5, 0x10AE6, 0x10D24, 0x10D27,
    0x10EAB, 0x10EAC, 0x10F46, 0x10F50, 0x10F82, 0x10F85, 0x11001, 0x11001, 0x11038, 0x11046,
    0x11070, 0x11070, 0x11073, 0x11074, 0x1107F, 0x11081, 0x110B3, 0x110B6, 0x110B9, 0x110BA,
    0x110C2, 0x110C2, 0x11100, 0x11102, 0x11127, 0x1112B, 0x1112D, 0x11134, 0x11173, 0x11173,
    0x11180, 0x11181, 0x111B6, 0x111BE, 0x111C9, 0x111CC, 0x111CF, 0x111CF, 0x1122F, 0x11231,
    0x11234, 0x11234, 0x11236, 0x11237, 0x1123E, 0x1123E, 0x112DF, 0x112DF, 0x112E3, 0x112EA,
    0x11300, 0x11301, 0x1133B, 0x1133C, 0x11340, 0x11340, 0x11366, 0x1136C, 0x11370, 0x11374,
    0x11438, 0x1143F, 0x11442, 0x11444, 0x11446, 0x11446, 0x1145E, 0x1145E, 0x114B3, 0x114B8,
    0x114BA, 0x114BA, 0x114BF, 0x114C0, 0x114C2, 0x114C3, 0x115B2, 0x115B5, 0x115BC, 0x115BD,
    0x115BF, 0x115C0, 0x115DC, 0x115DD, 0x11633, 0x1163A, 0x1163D, 0x1163D, 0x1163F, 0x11640,
    0x116AB, 0x116AB, 0x116AD, 0x116AD, 0x116B0, 0x116B5, 0x116B7, 0x116B7, 0x1171D, 0x1171F,
    0x11722, 0x11725, 0x11727, 0x1172B, 0x1182F, 0x11837, 0x11839, 0x1183A, 0x1193B, 0x1193C,
    0x1193E, 0x1193E, 0x11943, 0x11943, 0x119D4, 0x119D7, 0x119DA, 0x119DB, 0x119E0, 0x119E0,
    0x11A01, 0x11A0A, 0x11A33, 0x11A38, 0x11A3B, 0x11A3E, 0x11A47, 0x11A47, 0x11A51, 0x11A56,
    0x11A59, 0x11A5B, 0x11A8A, 0x11A96, 0x11A98, 0x11A99, 0x11C30, 0x11C36, 0x11C38, 0x11C3D,
    0x11C3F, 0x11C3F, 0x11C92, 0x11CA7, 0x11CAA, 0x11CB0, 0x11CB2, 0x11CB3, 0x11CB5, 0x11CB6,
    0x11D31, 0x11D36, 0x11D3A, 0x11D3A, 0x11D3C, 0x11D3D, 0x11D3F, 0x11D45, 0x11D47, 0x11D47,
    0x11D90, 0x11D91, 0x11D95, 0x11D95, 0x11D97, 0x11D97, 0x11EF3, 0x11EF4, 0x16AF0, 0x16AF4,
    0x16B30, 0x16B36, 0x16F4F, 0x16F4F, 0x16F8F, 0x16F92, 0x16FE4, 0x16FE4, 0x1BC9D, 0x1BC9E,
    0x1CF00, 0x1CF2D, 0x1CF30, 0x1CF46, 0x1D167, 0x1D169, 0x1D17B, 0x1D182, 0x1D185, 0x1D18B,
    0x1D1AA, 0x1D1AD, 0x1D242, 0x1D244, 0x1DA00, 0x1DA36, 0x1DA3B, 0x1DA6C, 0x1DA75, 0x1DA75,
    0x1DA84, 0x1DA84, 0x1DA9B, 0x1DA9F, 0x1DAA1, 0x1DAAF, 0x1E000, 0x1E006, 0x1E008, 0x1E018,
    0x1E01B, 0x1E021, 0x1E023, 0x1E024, 0x1E026, 0x1E02A, 0x1E130, 0x1E136, 0x1E2AE, 0x1E2AE,
    0x1E2EC, 0x1E2EF, 0x1E8D0, 0x1E8D6, 0x1E944, 0x1E94A, 0xE0100, 0xE01EF,
};

// Wide: East_Asian_Width W or F (Unicode 14.0), marks excluded. 122 ranges.
constexpr int32_t kWide[] = {
    0x1100, 0x115F, 0x231A, 0x231B, 0x2329, 0x232A, 0x23E9, 0x23EC, 0x23F0, 0x23F0, 0x23F3, 0x23F3,
    0x25FD, 0x25FE, 0x2614, 0x2615, 0x2648, 0x2653, 0x267F, 0x267F, 0x2693, 0x2693, 0x26A1, 0x26A1,
    0x26AA, 0x26AB, 0x26BD, 0x26BE, 0x26C4, 0x26C5, 0x26CE, 0x26CE, 0x26D4, 0x26D4, 0x26EA, 0x26EA,
    0x26F2, 0x26F3, 0x26F5, 0x26F5, 0x26FA, 0x26FA, 0x26FD, 0x26FD, 0x2705, 0x2705, 0x270A, 0x270B,
    0x2728, 0x2728, 0x274C, 0x274C, 0x274E, 0x274E, 0x2753, 0x2755, 0x2757, 0x2757, 0x2795, 0x2797,
    0x27B0, 0x27B0, 0x27BF, 0x27BF, 0x2B1B, 0x2B1C, 0x2B50, 0x2B50, 0x2B55, 0x2B55, 0x2E80, 0x2E99,
    0x2E9B, 0x2EF3, 0x2F00, 0x2FD5, 0x2FF0, 0x2FFB, 0x3000, 0x3029, 0x302E, 0x303E, 0x3041, 0x3096,
    0x309B, 0x30FF, 0x3105, 0x312F, 0x3131, 0x318E, 0x3190, 0x31E3, 0x31F0, 0x321E, 0x3220, 0x3247,
    0x3250, 0x4DBF, 0x4E00, 0xA48C, 0xA490, 0xA4C6, 0xA960, 0xA97C, 0xAC00, 0xD7A3, 0xF900, 0xFAFF,
    0xFE10, 0xFE19, 0xFE30, 0xFE52, 0xFE54, 0xFE66, 0xFE68, 0xFE6B, 0xFF01, 0xFF60, 0xFFE0, 0xFFE6,
    0x16FE0, 0x16FE3, 0x16FF0, 0x16FF1, 0x17000, 0x187F7, 0x18800, 0x18CD5, 0x18D00, 0x18D08,
    0x1AFF0, 0x1AFF3, 0x1AFF5, 0x1AFFB, 0x1AFFD, 0x1AFFE, 0x1B000, 0x1B122, 0x1B150, 0x1B152,
    0x1B164, 0x1B167, 0x1B170, 0x1B2FB, 0x1F004, 0x1F004, 0x1F0CF, 0x1F0CF, 0x1F18E, 0x1F18E,
    0x1F191, 0x1F19A, 0x1F200, 0x1F202, 0x1F210, 0x1F23B, 0x1F240, 0x1F248, 0x1F250, 0x1F251,
    0x1F260, 0x1F265, 0x1F300, 0x1F320, 0x1F32D, 0x1F335, 0x1F337, 0x1F37C, 0x1F37E, 0x1F393,
    0x1F3A0, 0x1F3CA, 0x1F3CF, 0x1F3D3, 0x1F3E0, 0x1F3F0, 0x1F3F4, 0x1F3F4, 0x1F3F8, 0x1F43E,
    0x1F440, 0x1F440, 0x1F442, 0x1F4FC, 0x1F4FF, 0x1F53D, 0x1F54B, 0x1F54E, 0x1F550, 0x1F567,
    0x1F57A, 0x1F57A, 0x1F595, 0x1F596, 0x1F5A4, 0x1F5A4, 0x1F5FB, 0x1F64F, 0x1F680, 0x1F6C5,
    0x1F6CC, 0x1F6CC, 0x1F6D0, 0x1F6D2, 0x1F6D5, 0x1F6D7, 0x1F6DD, 0x1F6DF, 0x1F6EB, 0x1F6EC,
    0x1F6F4, 0x1F6FC, 0x1F7E0, 0x1F7EB, 0x1F7F0, 0x1F7F0, 0x1F90C, 0x1F93A, 0x1F93C, 0x1F945,
    0x1F947, 0x1F9FF, 0x1FA70, 0x1FA74, 0x1FA78, 0x1FA7C, 0x1FA80, 0x1FA86, 0x1FA90, 0x1FAAC,
    0x1FAB0, 0x1FABA, 0x1FAC0, 0x1FAC5, 0x1FAD0, 0x1FAD9, 0x1FAE0, 0x1FAE7, 0x1FAF0, 0x1FAF6,
    0x20000, 0x2FFFD, 0x30000, 0x3FFFD,
};

// East Asian Ambiguous (Unicode 5.0), marks and format characters excluded.
// 156 ranges.
constexpr int32_t kAmbiguous[] = {
    0xA1, 0xA1, 0xA4, 0xA4, 0xA7, 0xA8, 0xAA, 0xAA, 0xAE, 0xAE, 0xB0, 0xB4, 0xB6, 0xBA, 0xBC, 0xBF,
    0xC6, 0xC6, 0xD0, 0xD0, 0xD7, 0xD8, 0xDE, 0xE1, 0xE6, 0xE6, 0xE8, 0xEA, 0xEC, 0xED, 0xF0, 0xF0,
    0xF2, 0xF3, 0xF7, 0xFA, 0xFC, 0xFC, 0xFE, 0xFE, 0x101, 0x101, 0x111, 0x111, 0x113, 0x113,
    0x11B, 0x11B, 0x126, 0x127, 0x12B, 0x12B, 0x131, 0x133, 0x138, 0x138, 0x13F, 0x142,
    0x144, 0x144, 0x148, 0x14B, 0x14D, 0x14D, 0x152, 0x153, 0x166, 0x167, 0x16B, 0x16B,
    0x1CE, 0x1CE, 0x1D0, 0x1D0, 0x1D2, 0x1D2, 0x1D4, 0x1D4, 0x1D6, 0x1D6, 0x1D8, 0x1D8,
    0x1DA, 0x1DA, 0x1DC, 0x1DC, 0x251, 0x251, 0x261, 0x261, 0x2C4, 0x2C4, 0x2C7, 0x2C7,
    0x2C9, 0x2CB, 0x2CD, 0x2CD, 0x2D0, 0x2D0, 0x2D8, 0x2DB, 0x2DD, 0x2DD, 0x2DF, 0x2DF,
    0x391, 0x3A1, 0x3A3, 0x3A9, 0x3B1, 0x3C1, 0x3C3, 0x3C9, 0x401, 0x401, 0x410, 0x44F,
    0x451, 0x451, 0x2010, 0x2010, 0x2013, 0x2016, 0x2018, 0x2019, 0x201C, 0x201D, 0x2020, 0x2022,
    0x2024, 0x2027, 0x2030, 0x2030, 0x2032, 0x2033, 0x2035, 0x2035, 0x203B, 0x203B, 0x203E, 0x203E,
    0x2074, 0x2074, 0x207F, 0x207F, 0x2081, 0x2084, 0x20AC, 0x20AC, 0x2103, 0x2103, 0x2105, 0x2105,
    0x2109, 0x2109, 0x2113, 0x2113, 0x2116, 0x2116, 0x2121, 0x2122, 0x2126, 0x2126, 0x212B, 0x212B,
    0x2153, 0x2154, 0x215B, 0x215E, 0x2160, 0x216B, 0x2170, 0x2179, 0x2190, 0x2199, 0x21B8, 0x21B9,
    0x21D2, 0x21D2, 0x21D4, 0x21D4, 0x21E7, 0x21E7, 0x2200, 0x2200, 0x2202, 0x2203, 0x2207, 0x2208,
    0x220B, 0x220B, 0x220F, 0x220F, 0x2211, 0x2211, 0x2215, 0x2215, 0x221A, 0x221A, 0x221D, 0x2220,
    0x2223, 0x2223, 0x2225, 0x2225, 0x2227, 0x222C, 0x222E, 0x222E, 0x2234, 0x2237, 0x223C, 0x223D,
    0x2248, 0x2248, 0x224C, 0x224C, 0x2252, 0x2252, 0x2260, 0x2261, 0x2264, 0x2267, 0x226A, 0x226B,
    0x226E, 0x226F, 0x2282, 0x2283, 0x2286, 0x2287, 0x2295, 0x2295, 0x2299, 0x2299, 0x22A5, 0x22A5,
    0x22BF, 0x22BF, 0x2312, 0x2312, 0x2460, 0x24E9, 0x24EB, 0x254B, 0x2550, 0x2573, 0x2580, 0x258F,
    0x2592, 0x2595, 0x25A0, 0x25A1, 0x25A3, 0x25A9, 0x25B2, 0x25B3, 0x25B6, 0x25B7, 0x25BC, 0x25BD,
    0x25C0, 0x25C1, 0x25C6, 0x25C8, 0x25CB, 0x25CB, 0x25CE, 0x25D1, 0x25E2, 0x25E5, 0x25EF, 0x25EF,
    0x2605, 0x2606, 0x2609, 0x2609, 0x260E, 0x260F, 0x2614, 0x2615, 0x261C, 0x261C, 0x261E, 0x261E,
    0x2640, 0x2640, 0x2642, 0x2642, 0x2660, 0x2661, 0x2663, 0x2665, 0x2667, 0x266A, 0x266C, 0x266D,
    0x266F, 0x266F, 0x273D, 0x273D, 0x2776, 0x277F, 0xE000, 0xF8FF, 0xFFFD, 0xFFFD,
    0xF0000, 0xFFFFD, 0x100000, 0x10FFFD,
};

// Each range takes two numbers, so a number lost or added while editing a table stops the build.
// The order of the ranges is not checked here, though in_ranges_q depends on it.
static_assert(std::size(kZeroWidth) == 2 * 339 && std::size(kWide) == 2 * 122 &&
              std::size(kAmbiguous) == 2 * 156);

// Counts single numbers, two for each range, as in_ranges_q expects.
constexpr uint32_t entries_of(const int32_t* first, const int32_t* last) {
  return static_cast<uint32_t>(last - first);
}

}  // namespace

// The table holds inclusive first and last pairs in ascending order. The scan gives up at the
// first range that starts above cp: in kWide, 2320h passes 231Ah-231Bh and stops at 2329h. An
// unsorted table would make it miss ranges silently.
bool in_ranges_q(int32_t cp, const int32_t* table, uint32_t entries) {
  if (entries < 2 || cp < table[0] || cp > table[entries - 1]) return false;
  for (uint32_t i = 0; i + 1 < entries; i += 2) {
    if (cp < table[i]) return false;
    if (cp <= table[i + 1]) return true;
  }
  return false;
}

int32_t char_width(int32_t cp) {
  if (cp == 0) return 0;
  // Control characters other than NUL count as one column, and the test comes first to spare them
  // the table scans.
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return 1;
  if (in_ranges_q(cp, kZeroWidth, entries_of(std::begin(kZeroWidth), std::end(kZeroWidth)))) return 0;
  if (in_ranges_q(cp, kWide, entries_of(std::begin(kWide), std::end(kWide)))) return 2;
  return 1;
}

// Asks the ambiguous table first, because char_width would answer 1 for most of its entries: A1h
// is 2 columns wide here and 1 there. Other characters have the same width in both functions.
int32_t char_width_cjk(int32_t cp) {
  if (in_ranges_q(cp, kAmbiguous, entries_of(std::begin(kAmbiguous), std::end(kAmbiguous)))) return 2;
  return char_width(cp);
}

}  // namespace vyn::unicode
