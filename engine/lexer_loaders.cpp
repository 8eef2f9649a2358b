// The lexer's per-kind scanners (check a token, keep the nesting) and
// loaders (build the token's value at the value stack's tail).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "datatypes/binary.h"
#include "runtime/context.h"
#include "datatypes/date.h"
#include "runtime/errors.h"
#include "datatypes/money.h"
#include "datatypes/pair.h"
#include "datatypes/percent.h"
#include "datatypes/point.h"
#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/time.h"
#include "datatypes/tuple.h"
#include "datatypes/word.h"
#include "engine/lexer.h"
#include "runtime/float_text.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"

namespace vyn::lexer::detail {

namespace {

// Checks the tokens the lexer has cut out and turns them into cells at the tail of the value
// stack. Two tables at the end pick the functions by token kind; all share one signature, in which
// `load` false asks for the check without a value. The text kinds meet in make_text, words in
// make_word, and most other values go through new_slot, a maker and finish. Calls pass facts on
// through State: `position` says where to read on, `entry` how the next token starts, `type` and
// `error_type` what was found, and the brace_ and point_ fields remember an opening until its end.
// Code after a syntax_error call counts on it not returning.
inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
// The -1 for a byte that is no hex digit lets callers test and convert in one call; text_unit uses
// it for the test alone.
inline int32_t hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
// Changes ASCII letters only, so the bytes of a UTF-8 sequence compare exactly.
inline uint8_t lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

// Compares n bytes and looks at neither length, so the caller must know that both sides hold n.
// With n taken from the input, a shorter input matches as an abbreviation of `text`.
bool equal_ignoring_case(const uint8_t* p, const char* text, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (lower(p[i]) != lower(static_cast<uint8_t>(text[i]))) return false;
  return true;
}

// A new cell for a value; the value's maker may rewrite the whole header,
// so the new-line flag is put back with `finish`.
struct Slot {
  // Kept as an offset from the base of the stack, not as a pointer, so it still finds the cell if
  // the base changes while the value is made.
  uint32_t index;
  // The masked header bit itself, zero or HDR_NEW_LINE, ready to be or-ed back.
  uint32_t new_line;
};
// Must run before the maker, because the flag is read from the header that the maker may
// overwrite. The order is new_slot, maker, finish.
inline Slot new_slot(State& s) {
  Cell* c = alloc_cell(s);
  return Slot{static_cast<uint32_t>(c - stack), c->header & HDR_NEW_LINE};
}
inline Cell* cell_of(const Slot& sl) { return at(sl.index); }
inline void finish(const Slot& sl) { at(sl.index)->header |= sl.new_line; }

// A reusable byte buffer for texts rewritten before loading (apostrophes
// dropped, %XX decoded).
std::vector<uint8_t>& scratch() {
  // One buffer serves all callers and is emptied on each call, so its contents must be used up
  // before the next call to scratch.
  static std::vector<uint8_t> buffer;
  buffer.clear();
  return buffer;
}

// The float reader over bytes, apostrophes dropped. `error` set on a
// reader error.
// The common plain form ([-]digits[.digits][e[sign]digits], in range),
// read directly and correctly rounded; false for anything else, which the
// full reader then takes (a sign +, apostrophes, overflow...).
inline bool plain_float(const uint8_t* p, const uint8_t* e, double* d) {
  // The 312 limit is the same as in read_float, which reports longer texts as errors.
  if (p >= e || *p == '+' || e - p > 312) return false;
  auto r = std::from_chars(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(e), *d);
  // The whole text must be used up: for 1'000 the reader stops at the apostrophe, and the answer
  // is false although a number was read.
  return r.ec == std::errc() && r.ptr == reinterpret_cast<const char*>(e);
}

// The text must be free of anything but the number itself. `adjust` is passed on to the full
// reader; load_percent is the caller that gives one other than 0.
double read_float(const uint8_t* p, const uint8_t* e, int32_t adjust, bool* error) {
  char local[320];
  size_t n = 0;
  // A longer text is refused rather than cut, which also keeps the copy below within `local`.
  if (e - p > 312) {
    *error = true;
    return 0;
  }
  double d;
  // The direct reader has no way to apply an adjustment, so it is tried only when there is none.
  if (adjust == 0 && plain_float(p, e, &d)) {
    *error = false;
    return d;
  }
  for (; p < e; p++)
    if (*p != '\'') local[n++] = static_cast<char>(*p);
  *error = false;
  return float_text::parse(local, n, error, adjust);
}

// ---------------------------------------------------------------------------
// Text values.

// Unit of the string: from the multi-byte flags, then widened for caret
// escapes given as hex digits.
uint32_t text_unit(const uint8_t* p, const uint8_t* e, uint32_t flags, bool carets) {
  // The widest flag wins, since one character of four bytes decides the unit for the whole string.
  uint32_t unit = (flags & F_UTF8_4) ? 4 : (flags & F_UTF8_2_3) ? 2 : 1;
  // Without escapes the flags say it all, and a unit of 4 cannot grow, so the walk over the text
  // is saved.
  if (!carets || unit == 4) return unit;
  for (; p + 1 < e; p++) {
    if (*p != '^') continue;
    if (p[1] != '(') {
      // In ^^(20AC) the second caret is the escaped character, so the parenthesis after it is
      // plain text and must not widen the string.
      p++;  // the escaped byte is not another caret
      continue;
    }
    const uint8_t* q = p + 2;
    int32_t digits = 0;
    while (q < e && hex_value(*q) >= 0) q++, digits++;
    if (q < e && *q == ')') {
      // The count of digits decides, not their value: ^(41) leaves the unit alone, ^(20AC) makes
      // it 2 and ^(1F600) makes it 4. Leading zeros count too, so the unit may be wider than
      // needed but not too narrow.
      if (digits > 4) return 4;
      if (digits > 2) unit = 2;
    }
    // The loop's own step then lands on the byte that ended the digits, so a caret standing there
    // is still seen.
    p = q - 1;
  }
  return unit;
}

// The two failures are kept apart because a wider unit can cure too_wide, while invalid is final.
enum class Fill { ok, invalid, too_wide };

// Decodes the text into `d` (unit 1, 2 or 4), or only checks it when d is
// null. *count receives the characters written.
Fill fill_text(const uint8_t* p, const uint8_t* e, uint32_t unit, bool carets, uint8_t* d, uint32_t* count) {
  uint32_t n = 0;
  // The largest code point that one unit of this width can hold.
  const uint32_t limit = unit == 1 ? 0xFF : unit == 2 ? 0xFFFF : 0x10FFFF;
  while (p < e) {
    int32_t cp;
    uint8_t b = *p;
    if (b == '^' && carets) {
      // Both decoders move p past what they read and answer a negative cp for bad input, so one
      // test below serves both.
      p = decode_escape(p + 1, e, &cp);
    } else if (b < 0x80) {
      cp = b;
      p++;
    } else {
      p = unicode::fast_decode_utf8_char(p, e, &cp);
    }
    // Must come before the limit test: cast to unsigned, -1 would be a huge number and pass for a
    // character that is merely too wide.
    if (cp < 0) return Fill::invalid;
    if (static_cast<uint32_t>(cp) > limit) return Fill::too_wide;
    // Checking and loading run the same loop, so both accept exactly the same texts.
    if (d) {
      switch (unit) {
        case 1: d[n] = static_cast<uint8_t>(cp); break;
        case 2: {
          uint16_t u = static_cast<uint16_t>(cp);
          // Copied bytewise, which needs no alignment of d and keeps the machine's own byte order.
          std::memcpy(d + 2 * n, &u, 2);
          break;
        }
        default: std::memcpy(d + 4 * n, &cp, 4); break;
      }
    }
    n++;
  }
  *count = n;
  // `count` is written on success only; after a failure it holds what the caller put there.
  return Fill::ok;
}

}  // namespace

// Expects p just after the caret and answers where reading goes on. A bad escape is reported only
// by *cp staying -1, so callers must test it before they use the pointer.
const uint8_t* decode_escape(const uint8_t* p, const uint8_t* end, int32_t* cp) {
  *cp = -1;
  // A caret as the last byte of the text has nothing to escape and is invalid.
  if (p >= end) return p;
  uint8_t c = *p;
  if (c == '(') {
    const uint8_t* q = p + 1;
    const uint8_t* close = q;
    while (close < end && *close != ')' && close - q < 8) close++;
    // The search gives up after 8 bytes, more than the longest name or number needs, so an
    // unclosed parenthesis does not make it run through the rest of the text.
    if (close >= end || *close != ')') return p + 1;
    size_t n = static_cast<size_t>(close - q);
    static const struct {
      const char* name;
      int32_t code;
    } names[] = {{"null", 0}, {"back", 8}, {"tab", 9}, {"line", 10}, {"page", 12}, {"esc", 27}, {"del", 127}};
    // Lengths are compared first, so a name must be written in full, and the byte comparison
    // cannot run past the end of the table's string.
    for (const auto& nm : names)
      if (std::strlen(nm.name) == n && equal_ignoring_case(q, nm.name, n)) {
        *cp = nm.code;
        return close + 1;
      }
    // Six hex digits stay below 2 to the power of 24, so v cannot overflow.
    if (n < 1 || n > 6) return close + 1;
    int32_t v = 0;
    for (const uint8_t* r = q; r < close; r++) {
      int32_t h = hex_value(*r);
      if (h < 0) return close + 1;
      v = v * 16 + h;
    }
    // Six digits can still exceed Unicode: ^(10FFFF) is taken, ^(110000) leaves -1.
    if (v <= 0x10FFFF) *cp = v;
    return close + 1;
  }
  // These cases must come before the letter ranges below: the caret, 0x5E, lies inside the second
  // range and would otherwise become 30 instead of itself.
  switch (c) {
    case '"': *cp = 0x22; break;
    case '-': *cp = 0x09; break;
    case '/': *cp = 0x0A; break;
    case '@': *cp = 0x00; break;
    case '^': *cp = 0x5E; break;
    case '{': *cp = 0x7B; break;
    case '}': *cp = 0x7D; break;
    case '~': *cp = 0x7F; break;
    default:
      // Letters give control codes in either case: ^a is 97 - 96 = 1 and ^A is 65 - 64 = 1, while
      // ^[ is 91 - 64 = 27. A byte outside both ranges stands for itself.
      if (c >= 'a' && c <= 'z') *cp = c - 96;
      else if (c >= 0x41 && c <= 0x5F) *cp = c - 64;
      else *cp = c;
      break;
  }
  return p + 1;
}

// The common end of all text-like tokens. It answers false instead of raising the error, because
// only the caller knows the token's full range with its delimiters. With `load` false the value
// stack is not touched.
bool make_text(State& s, const uint8_t* p, const uint8_t* e, uint32_t flags, uint8_t type, bool escapes,
               bool load) {
  // The flag spares texts without any caret the search for escapes and leaves them open to the
  // plain copy below.
  bool carets = escapes && (flags & F_CARET);
  uint32_t unit = text_unit(p, e, flags, carets);
  uint32_t count = 0;
  if (!load) {
    Fill f = fill_text(p, e, unit, carets, nullptr, &count);
    // The first pass stops at the first character that is too wide, so the rest is still
    // unchecked; the second pass at unit 4 finds out whether anything after it is invalid.
    return f == Fill::ok || (f == Fill::too_wide && fill_text(p, e, 4, carets, nullptr, &count) == Fill::ok);
  }
  Slot sl = new_slot(s);
  // The byte length is enough as a count of characters, since each character or escape takes at
  // least one byte of the source.
  uint32_t capacity = static_cast<uint32_t>(e - p);
  for (;;) {
    // On a second round the same cell gets a new series of the wider unit, so a retry does not
    // leave two values on the stack.
    string::make_at_unit(cell_of(sl), capacity, unit);
    Cell* c = cell_of(sl);
    // The requested type, such as a file or a tag, is set after the maker, which is not told about
    // it.
    c->set_type(type);
    SeriesBuffer* b = memory::buffer(c->node());
    Fill f;
    // All three conditions are needed: only then is each source byte exactly one character of one
    // byte.
    if (unit == 1 && !carets && !(flags & F_MULTIBYTE)) {
      std::memcpy(b->data(), p, capacity);  // plain ASCII
      count = capacity;
      f = Fill::ok;
    } else {
      f = fill_text(p, e, unit, carets, b->data(), &count);
    }
    if (f == Fill::ok) {
      // `used` counts bytes, not characters: 3 characters at unit 2 give 6.
      b->used = count * unit;
      finish(sl);
      return true;
    }
    // Unit 4 is the last attempt, so the loop runs at most twice.
    if (f == Fill::invalid || unit == 4) {
      s.tail = sl.index;  // a half-made value is not left behind
      return false;
    }
    unit = 4;
  }
}

namespace {

// Text with %XX escapes decoded (an escape of a UTF-8 lead byte takes the
// escapes of the whole sequence; escapes that do not decode stay as text).
bool make_decoded(State& s, const uint8_t* p, const uint8_t* e, uint32_t flags, uint8_t type, bool load) {
  const uint8_t* const start = p;
  // A text without a percent sign is loaded from the source directly and keeps the flags the lexer
  // gathered.
  if (!std::memchr(p, '%', static_cast<size_t>(e - p))) return make_text(s, p, e, flags, type, false, load);
  std::vector<uint8_t>& out = scratch();
  // Reads one %XX at q, and needs three bytes left there. The loop over a sequence's further
  // escapes relies on this to stop at the end of the text.
  auto escape = [&](const uint8_t* q, uint8_t* v) {
    if (e - q < 3 || *q != '%') return false;
    int32_t h = hex_value(q[1]), l = hex_value(q[2]);
    if (h < 0 || l < 0) return false;
    *v = static_cast<uint8_t>(h * 16 + l);
    return true;
  };
  while (p < e) {
    uint8_t v;
    if (escape(p, &v)) {
      int32_t n = unicode::utf8_seq_length(v);
      // A value that starts no sequence is taken as a code point and encoded, so what goes into
      // the buffer is still UTF-8 and not a stray byte.
      if (n == 0) {
        uint8_t seq[4];
        int32_t k = unicode::encode_utf8_char(v, seq);
        out.insert(out.end(), seq, seq + k);
        p += 3;
        continue;
      }
      uint8_t seq[4] = {v, 0, 0, 0};
      bool all = true;
      // For %C3%A9 the lead byte asks for 2 bytes, the second escape is found 3 bytes on, and C3
      // A9 go out together while p moves by 6.
      for (int32_t i = 1; i < n && all; i++) all = escape(p + 3 * i, &seq[i]);
      if (all) {
        int32_t cp;
        unicode::fast_decode_utf8_char(seq, seq + n, &cp);
        // All the escapes are there but do not form a character. Unlike an incomplete sequence,
        // this is an error and is not kept as text; which error depends on whether the value is
        // being loaded.
        if (cp < 0) {
          if (!load) syntax_error(s, start, e, type);
          int32_t avail = n;
          unicode::decode_utf8_char_strict(seq, &avail);  // access error invalid-utf8
        }
        out.insert(out.end(), seq, seq + n);
        p += 3 * n;
        continue;
      }
    }
    // Copies a plain byte, or just the percent sign of an escape that did not decode; its digits
    // follow as plain text in the next rounds.
    out.push_back(*p++);
  }
  // The token's own flags describe the text before decoding. caf%C3%A9 is pure ASCII in the source
  // but holds a two-byte character afterwards, so the flags are gathered again from the buffer.
  uint32_t decoded_flags = 0;
  for (uint8_t b : out) decoded_flags |= class_table[b];
  const uint8_t* d = out.data();
  // The low byte of a class_table entry is the class and not a flag, so it is masked off. Escapes
  // are off because a caret is ordinary in such a text.
  return make_text(s, d, d + out.size(), decoded_flags & ~0xFFu, type, false, load);
}

// ---------------------------------------------------------------------------
// Structural scanners (kinds 1-13).

void load_raw_string(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load);

void scan_eof(State& s, const uint8_t*, const uint8_t*, uint32_t, bool) { s.position = s.input_end; }

void scan_error(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  // A raw string whose closing run was too short goes on further in the text.
  if (s.exit == 12) {
    load_raw_string(s, start, end, flags, load);
    return;
  }
  // The state in which the lexer stopped tells what kind of value the text was meant to be, and
  // the error names that type.
  int32_t type = state_type[s.exit];
  const uint8_t* from = start;
  // Inside a braced string the token is only its latest piece, so the error starts at the
  // outermost brace.
  if (s.entry == S_BRACED && s.brace_start) from = s.brace_start;
  if (type == 0) type = -1;
  else if (is_any_path(static_cast<uint8_t>(type)) || type == T_BLOCK || type == T_PAREN) from = nullptr;
  syntax_error(s, from, end, type);
}

void scan_block_open(State& s, const uint8_t*, const uint8_t* end, uint32_t, bool) {
  bool paren = *end == '(';
  // A parenthesis that holds a comma is read as a point. No series is opened; the next token, up
  // to the closing parenthesis, goes to load_point as one piece.
  if (paren && paren_comma_q(end + 1, s.input_end)) {
    // Saved here because both fields describe the opening parenthesis; load_point puts them back
    // before it builds its value.
    s.point_breaks = s.line_breaks;
    s.point_entry = s.entry;  // a point may be a path segment
    s.type = 0;
    s.entry = S_POINT;
    s.position = end + 1;
    return;
  }
  open_series(s, paren ? T_PAREN : T_BLOCK, end, end + 1);
  s.position = end + 1;
}

// Lists what may be a key, so a type not named here is refused, among them blocks, logic values
// and none. A new key type has to be added.
bool map_key_type(uint8_t t) {
  switch (t) {
    case T_WORD: case T_SET_WORD: case T_LIT_WORD: case T_GET_WORD: case T_REFINEMENT: case T_ISSUE:
    case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF: case T_BINARY:
    case T_CHAR: case T_INTEGER: case T_FLOAT: case T_PERCENT: case T_MONEY: case T_PAIR: case T_TUPLE:
    case T_TIME: case T_DATE: case T_POINT2D: case T_POINT3D:
      return true;
    default:
      return false;
  }
}

void scan_block_close(State& s, const uint8_t*, const uint8_t* end, uint32_t, bool load) {
  // One bracket closes both blocks and maps; the type that close_series answers tells which of
  // them was open.
  int32_t open = close_series(s, end, end + 1, T_BLOCK, false);
  s.position = end + 1;
  if (open != T_MAP) return;
  s.type = T_MAP;
  // Without loading there are no cells to look at, so the pairing and the key types are checked
  // only when values are built.
  if (!load) return;
  // The closed series is now the last cell of the stack, still in the form of a block of keys and
  // values.
  uint32_t i = s.tail - 1;
  const uint8_t* from = s.input + s.closed_offset;
  SeriesBuffer* b = memory::buffer(at(i)->node());
  uint32_t n = b->used / sizeof(Cell);
  // Keys and values must pair up: #[a 1 b] has 3 cells and fails, while an empty map has 0 and
  // passes.
  bool ok = n % 2 == 0;
  // Keys sit at the even positions, hence the step of 2; the values between them may have any
  // type.
  for (uint32_t k = 0; ok && k < n; k += 2) ok = map_key_type(b->cells()[k].type());
  if (!ok) {
    // The series is taken off the stack before the error is raised, so it is not left behind as a
    // value.
    s.tail = i;
    syntax_error(s, from, end + 1, T_MAP);
  }
  // The map maker is reached through a pointer that may not be set, and calling it then would
  // crash; this raises an error instead.
  if (!map_make_at) fire(err::internal_not_done);
  map_make_at(at(i));
}

void scan_paren_close(State& s, const uint8_t*, const uint8_t* end, uint32_t, bool) {
  close_series(s, end, end + 1, T_PAREN, false);
  s.position = end + 1;
}

void scan_string_open(State& s, const uint8_t*, const uint8_t* end, uint32_t flags, bool) {
  // Only the outermost brace starts a string and resets the fields; an inner one just adds to the
  // depth and becomes part of the content.
  if (s.brace_depth == 0) {
    s.brace_start = end;
    s.brace_flags = 0;
    s.brace_breaks = s.line_breaks;
    if (s.trace) fire_event(s, EV_OPEN, T_STRING, -1, end, end + 1);
  }
  s.brace_depth++;
  // A string with inner braces arrives in several pieces, and the flags of all of them are needed
  // to choose the unit of the whole.
  s.brace_flags |= flags;
  s.entry = S_BRACED;
  s.position = end + 1;
}

void scan_string_close(State& s, const uint8_t*, const uint8_t* end, uint32_t flags, bool load) {
  s.brace_flags |= flags;
  // An inner closing brace leaves `entry` as it is, so reading goes on inside the string. If the
  // text ends there, the outer brace can no longer be closed.
  if (--s.brace_depth > 0) {
    if (end + 1 >= s.input_end) syntax_error(s, s.brace_start, s.input_end, T_STRING);
    s.position = end + 1;
    return;
  }
  s.brace_depth = 0;
  s.entry = S_START;
  // The text runs from the outermost opening brace to this one and keeps the inner pairs: {a{b}c}
  // gives a{b}c.
  const uint8_t* from = s.brace_start;
  s.brace_start = nullptr;
  // The string starts a line when its opening brace did.
  s.line_breaks = s.brace_breaks;
  s.position = end + 1;
  s.type = T_STRING;
  if (s.trace) fire_event(s, EV_CLOSE, T_STRING, -1, from, end + 1);
  if (!load) {
    if (!make_text(s, from + 1, end, s.brace_flags, T_STRING, true, false))
      syntax_error(s, from, end + 1, T_STRING);
    if (s.trace) fire_event(s, EV_SCAN, T_STRING, -1, from, end + 1);
    return;
  }
  if (!make_text(s, from + 1, end, s.brace_flags, T_STRING, true, true)) syntax_error(s, from, end + 1, T_STRING);
  if (s.trace) {
    uint32_t i = s.tail - 1;
    // The callback may turn the finished value down, and it is then dropped from the stack.
    if (!fire_event(s, EV_LOAD, T_STRING, static_cast<int32_t>(i), from, end + 1)) s.tail = i;
  }
}

void scan_map_open(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool) {
  if (*start != '#') syntax_error(s, start, end, T_MAP);
  open_series(s, T_MAP, start, end + 1);
  s.position = end + 1;
}

// Words met recently, by the hash of their text: the global word a text
// made last time (its symbol, context and slot), so a repeated word costs
// one probe here instead of the symbol and context lookups. The entry keeps
// the text it was made from (symbols never change), and is used only while
// its context is still the global one (a collection may renumber that node).
struct WordCacheEntry {
  // Zero marks an unused entry, which is how the static table starts out.
  uint32_t sym;
  uint32_t ctx;
  uint32_t slot;
  uint32_t length;
  // Words longer than this are not cached and take the full lookup each time.
  uint8_t text[48];
};
// Must be a power of two, because make_word masks the hash with the size less one.
constexpr uint32_t WORD_CACHE_SIZE = 1024;
WordCacheEntry word_cache[WORD_CACHE_SIZE];

inline uint32_t text_hash(const uint8_t* a, const uint8_t* b) {
  uint32_t h = 2166136261u;
  for (; a < b; a++) h = (h ^ *a) * 16777619u;
  // Folds the upper bits into the lower ones, since only the lowest ten choose the entry.
  return h ^ (h >> 15);
}

// Expects the bare text, without colon, quote or slash. The type is not part of the cache entry,
// so a, a: and 'a share one entry and differ only in the header written here.
void make_word(State& s, const uint8_t* a, const uint8_t* b, uint8_t type) {
  size_t n = static_cast<size_t>(b - a);
  WordCacheEntry* e = nullptr;
  if (n <= sizeof(WordCacheEntry::text)) {
    e = &word_cache[text_hash(a, b) & (WORD_CACHE_SIZE - 1)];
    // The hash only picks the entry; length and bytes must agree too, because different words can
    // land on the same one.
    if (e->sym && e->length == n && e->ctx == context::global && std::memcmp(e->text, a, n) == 0) {
      Cell* c = alloc_cell(s);
      *c = Cell{(c->header & HDR_NEW_LINE) | type, e->ctx, e->sym, e->slot};
      return;
    }
  }
  // Interned before the cell is taken, so no unfinished cell lies on the stack meanwhile.
  uint32_t sym = symbol::intern(reinterpret_cast<const char*>(a), static_cast<uint32_t>(n));
  Slot sl = new_slot(s);
  word::make_at(sym, cell_of(sl));
  Cell* c = cell_of(sl);
  // Replaces the whole header, which sets the requested type and restores the new-line flag at
  // once; finish is not needed here.
  c->header = sl.new_line | type;
  if (e) {
    e->sym = sym;
    // Stores the context the word was really given. If that is not the global one, the test above
    // does not match and the entry is not used.
    e->ctx = c->w1;
    e->slot = c->w3;
    e->length = static_cast<uint32_t>(n);
    std::memcpy(e->text, a, n);
  }
}

// Checks the UTF-8 of a word's text; a Unicode blank inside it is invalid.
void check_word_text(State& s, const uint8_t* a, const uint8_t* b, uint32_t flags, int32_t type) {
  if (!(flags & F_MULTIBYTE)) return;
  // word_end is called only for its answer, but it can move these two fields; saving them keeps
  // the check without effect on where the lexer reads on.
  const uint8_t* token_end = s.token_end;
  const uint8_t* position = s.position;
  const uint8_t* cut = word_end(s, a, b, type);
  s.token_end = token_end;
  s.position = position;
  if (cut != b) syntax_error(s, a, b, type);
}

void scan_path_open(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  // The first byte decides the type of the whole path. It is skipped in w, so the first segment is
  // a plain word: in 'a/b the quote belongs to the path, not to a.
  int32_t type = *start == '\'' ? T_LIT_PATH : *start == ':' ? T_GET_PATH : T_PATH;
  const uint8_t* w = type == T_PATH ? start : start + 1;
  if (flags & F_MULTIBYTE) {
    w = scan_unicode(s, w, end, T_WORD);
    check_word_text(s, w, end, flags, T_WORD);
  }
  if (w >= end) syntax_error(s, start, end, T_WORD);
  uint32_t tail = s.tail;
  open_series(s, type, start, end);
  s.position = end + 1;
  // An unchanged tail shows that no marker was pushed, so neither the first word nor the path
  // state may follow.
  if (s.tail == tail) return;  // a callback declined the path
  if (load) make_word(s, w, end, T_WORD);
  s.entry = S_PATH;
}

void scan_construct(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  const uint8_t* t = start + 2;
  size_t n = static_cast<size_t>(end - t);
  s.position = end + 1;
  // Here -2 is passed in place of a type, as no datatype can be named for a construct that fits
  // nothing.
  if (n == 0) syntax_error(s, start, end + 1, -2);
  static const char* const values[] = {"true", "false", "none", "unset"};
  for (int i = 0; i < 4; i++) {
    size_t len = std::strlen(values[i]);
    if (n > len || !equal_ignoring_case(t, values[i], n)) continue;
    // The four values must be written in full. #(tru) is an error at once and is not tried as a
    // datatype name.
    if (n != len) syntax_error(s, start, end + 1, -2);
    uint8_t type = i < 2 ? T_LOGIC : i == 2 ? T_NONE : T_UNSET;
    s.type = type;
    if (load) {
      Slot sl = new_slot(s);
      Cell* c = cell_of(sl);
      *c = Cell{type, i == 0 ? 1u : 0u, 0, 0};
      finish(sl);
    }
    return;
  }
  for (uint32_t id = 1; id <= datatype::top_id; id++) {
    const char* name = datatype::entries[id].name;
    // A shorter text is accepted here and takes the first entry, in the order of the ids, whose
    // name begins with it. Entries without a name are passed over.
    if (!name || n > std::strlen(name) || !equal_ignoring_case(t, name, n)) continue;
    s.type = static_cast<int32_t>(id);
    if (load) {
      Slot sl = new_slot(s);
      make_datatype(cell_of(sl), static_cast<uint8_t>(id));
      finish(sl);
    }
    return;
  }
  syntax_error(s, start, end + 1, -2);
}

void scan_comment(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool) {
  // A comment makes no value, so the event carries the negated token kind where a type would
  // stand.
  if (s.trace) fire_event(s, EV_SCAN, -K_COMMENT, -1, start, end);
}

void scan_comma(State& s, const uint8_t*, const uint8_t* end, uint32_t, bool) {
  Cell* m = innermost_marker(s);
  int32_t kind = m ? marker_kind(m) : 0;
  // The marker's w2 holds a type in its lower 16 bits and the number of commas above them. The
  // first comma turns a parenthesis into a point with count 1, and each further one adds 1; a
  // comma anywhere else is an error.
  if (kind == T_POINT2D) m->w2 += 1u << 16;
  else if (kind == T_PAREN) m->w2 = T_POINT2D | (1u << 16);
  else syntax_error(s, end, end + 1, T_POINT2D);
  s.position = end + 1;
}

// ---------------------------------------------------------------------------
// Strings and words.

void scan_string(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool) {
  // `error_type` is set when an earlier step already knows a more exact type than string.
  int32_t type = s.error_type > 0 ? s.error_type : T_STRING;
  // Checks only, whatever the caller asked; load_string builds the value. `end` stands on the
  // closing quote, so the range leaves out both quotes.
  if (!make_text(s, start + 1, end, flags, static_cast<uint8_t>(type), true, false))
    syntax_error(s, start, end + 1, type);
  s.position = end + 1;
}

void load_string(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  int32_t type = s.error_type > 0 ? s.error_type : T_STRING;
  if (!make_text(s, start + 1, end, flags, static_cast<uint8_t>(type), true, load))
    syntax_error(s, start, end + 1, type);
  s.position = end + 1;
}

// After a path segment: does the byte end the path?
bool ends_path(const uint8_t* p, const uint8_t* end) {
  // The end of the input ends a path like any delimiter.
  if (p >= end) return true;
  uint32_t c = class_of(*p);
  // Compares bare class numbers, so the list has to be kept in step with the lexer's class table.
  return c <= 1 || (c >= 4 && c <= 8) || c == 10 || c == 13 || c == 23 || c == 28 || c >= 37;
}

void scan_word(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool) {
  // A Unicode blank can end the word earlier than the lexer's token; load_word reads that cut from
  // `token_end`.
  if (flags & F_MULTIBYTE) end = word_end(s, start, end, T_WORD);
  int32_t type = T_WORD;
  bool lead = *start == ':';
  // The length test keeps a lone colon from counting as both leading and trailing.
  bool trail = end - start > 1 && end[-1] == ':';
  // A word cannot be a get-word and a set-word at once, so :a: is refused, as is 'a: below.
  if (lead && trail) syntax_error(s, start, end, T_WORD);
  if (lead) type = T_GET_WORD;
  else if (trail) type = T_SET_WORD;
  if (*start == '\'') {
    if (trail) syntax_error(s, start, end, T_LIT_WORD);
    type = T_LIT_WORD;
  }
  // Inside a path, a colon after the segment must end the path (a slash
  // after it is left to the path's own check).
  if (s.entry == S_PATH && end < s.input_end && *end == ':' && end + 1 < s.input_end && end[1] != '/' &&
      !ends_path(end + 1, s.input_end))
    syntax_error(s, start, end + 1, type);
  s.type = type;
}

void load_word(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  if (end > s.token_end) end = s.token_end;  // cut at a Unicode blank by the scanner
  // scan_issue and load_refinement leave their type in `error_type`, which goes before what
  // scan_word found. So one loader serves them all.
  int32_t type = s.error_type > 0 ? s.error_type : s.type;
  const uint8_t* a = start;
  const uint8_t* b = end;
  // Narrows a and b to the bare name, while start and end keep the whole token for error ranges
  // and for the position.
  switch (type) {
    case T_REFINEMENT: case T_ISSUE:
      a++;
      // A marker with nothing after it has no name to intern.
      if (a >= b) syntax_error(s, start, end, type);
      break;
    case T_GET_WORD: case T_LIT_WORD: a++; break;
    case T_SET_WORD: b--; break;
    default: break;
  }
  // Words had their multi-byte text looked at in scan_word; these two types do not pass through
  // it.
  if (type == T_ISSUE || type == T_REFINEMENT) check_word_text(s, a, b, flags, type);
  s.type = type;
  if (load) make_word(s, a, b, static_cast<uint8_t>(type));
  // Uses `end`, not b, so that the colon of a set-word is passed over as well.
  s.position = end;
}

void scan_issue(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool) {
  if (*start != '#' || end - start < 2) syntax_error(s, start, end, T_ISSUE);
  // Tells load_word, which also loads issues, to build this type.
  s.error_type = T_ISSUE;
}

void load_refinement(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  // A slash alone is no refinement but a word of one character.
  if (end - start == 1 && *start == '/') {
    s.type = T_WORD;
    if (load) make_word(s, start, end, T_WORD);
    return;
  }
  if (*start != '/') syntax_error(s, start, end, T_REFINEMENT);
  s.type = T_REFINEMENT;
  if (!load) {
    check_word_text(s, start + 1, end, flags, T_REFINEMENT);
    return;
  }
  // load_word takes its type from here, drops the slash and checks the rest.
  s.error_type = T_REFINEMENT;
  load_word(s, start, end, flags, true);
}

void load_file(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  s.error_type = T_FILE;
  // The quoted form decodes caret escapes and leaves %XX alone; the unquoted form below does the
  // opposite. Only the quoted one has a closing byte to pass over.
  if (end - start >= 2 && start[1] == '"') {
    if (end >= s.input_end || *end != '"') syntax_error(s, start, end, T_FILE);
    if (!make_text(s, start + 2, end, flags, T_FILE, true, load)) syntax_error(s, start, end + 1, T_FILE);
    s.position = end + 1;
    return;
  }
  if (!make_decoded(s, start + 1, end, flags, T_FILE, load)) syntax_error(s, start, end, T_FILE);
  s.position = end;
}

void load_tag(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  if (*start != '<') syntax_error(s, start, end, T_TAG);
  if (!make_text(s, start + 1, end, flags, T_TAG, false, load)) syntax_error(s, start, end + 1, T_TAG);
  s.position = end + 1;
}

void load_url(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  // A leading colon or quote means the text began as a get-word or lit-word, and the error names
  // that type instead of a url.
  if (*start == ':') syntax_error(s, start, end, T_GET_WORD);
  if (*start == '\'') syntax_error(s, start, end, T_LIT_WORD);
  if (!make_decoded(s, start, end, flags, T_URL, load)) syntax_error(s, start, end, T_URL);
  s.position = end;
}

void load_email(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  if (!make_text(s, start, end, flags, T_EMAIL, false, load)) syntax_error(s, start, end, T_EMAIL);
  s.position = end;
}

void load_ref(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  if (!make_text(s, start + 1, end, flags, T_REF, false, load)) syntax_error(s, start, end, T_REF);
  s.position = end;
}

void load_raw_string(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  // Searches up to the end of the input and not of the token, because the lexer may have stopped
  // at a closing run that was too short.
  const uint8_t* const text_end = s.input_end;
  const uint8_t* p = start;
  size_t n = 0;
  while (p < text_end && *p == '%') p++, n++;
  if (p >= text_end || *p != '{') syntax_error(s, start, end, T_STRING);
  const uint8_t* body = p + 1;
  // The first right brace followed by exactly n percent signs closes the
  // string; a shorter run belongs to the content.
  const uint8_t* close = body;
  const uint8_t* after;
  for (;;) {
    close = static_cast<const uint8_t*>(std::memchr(close, '}', static_cast<size_t>(text_end - close)));
    if (!close) syntax_error(s, start, text_end, T_STRING);
    const uint8_t* r = close + 1;
    while (r < text_end && *r == '%') r++;
    size_t run = static_cast<size_t>(r - close - 1);
    // For %%{a}%b}%% n is 2: the first brace has a run of 1 and stays content, the second has 2
    // and closes, which gives a}%b.
    if (run == n) {
      after = r;
      break;
    }
    if (run > n) syntax_error(s, start, r, T_STRING);
    close++;
  }
  // Text read past the token: its line feeds count, a NUL is invalid.
  if (after > s.token_end) {
    for (const uint8_t* q = s.token_end; q < after; q++) {
      if (*q == 0) syntax_error(s, start, after, T_STRING);
      s.line += *q == '\n';
    }
  }
  uint32_t flags = 0;
  // The flags are gathered from the content alone, since it may reach past the token they were
  // computed for. The caret flag is dropped because nothing is escaped in a raw string.
  for (const uint8_t* q = body; q < close; q++) flags |= class_table[*q];
  flags &= ~(0xFFu | F_CARET);
  s.type = T_STRING;
  if (!load && s.trace) {
    fire_event(s, EV_OPEN, T_STRING, -1, start, body);
    fire_event(s, EV_CLOSE, T_STRING, -1, start, after);
  }
  if (!make_text(s, body, close, flags, T_STRING, false, load)) syntax_error(s, start, after, T_STRING);
  // `token_end` moves as well, so that the token as a whole covers the text read here.
  s.position = s.token_end = after;
}

void load_char(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  const uint8_t* p = start + 2;
  if (end - start < 3 || start[0] != '#' || start[1] != '"' || end >= s.input_end || *end != '"' || *p == '"')
    syntax_error(s, start, end, T_CHAR);
  int32_t cp;
  if (*p == '^') p = decode_escape(p + 1, end, &cp);
  else if (*p < 0x80) cp = *p++;
  else p = unicode::fast_decode_utf8_char(p, end, &cp);
  // Requiring p to stand on the closing quote is what limits the literal to exactly one character
  // or escape.
  if (cp < 0 || cp > 0x10FFFF || p != end) syntax_error(s, start, end + 1, T_CHAR);
  s.position = end + 1;
  if (load) {
    Slot sl = new_slot(s);
    make_char(cell_of(sl), cp);
    finish(sl);
  }
}

// ---------------------------------------------------------------------------
// Numbers.

// Sign, digits and apostrophes. 0: *out holds the value; 1: the number
// needs a float (more than 10 digits, or beyond 32 bits); -1: invalid.
int32_t read_integer(const uint8_t* p, const uint8_t* e, int32_t* out) {
  bool negative = false;
  if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p >= e || !is_digit(*p)) return -1;
  uint64_t v = 0;
  int32_t digits = 0;
  bool apostrophe = false;
  for (; p < e; p++) {
    if (*p == '\'') {
      // An apostrophe may not follow another one; a digit in between clears the flag.
      if (apostrophe) return -1;
      apostrophe = true;
      continue;
    }
    if (!is_digit(*p)) return -1;
    apostrophe = false;
    // Answers at once and leaves the rest unread, so the float path must check the syntax itself.
    // Leading zeros count as digits here.
    if (++digits > 10) return 1;
    v = v * 10 + (*p - '0');
  }
  if (v > 2147483647u) {
    // The lowest value has no positive counterpart in 32 bits, so it cannot be made by negating
    // below. -2147483648 stays an integer, while 2147483648 becomes a float.
    if (negative && v == 2147483648u) {
      *out = INT32_MIN;
      return 0;
    }
    return 1;
  }
  *out = negative ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
  return 0;
}

void load_float(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  double d;
  if (!plain_float(start, end, &d)) {  // a text the plain reader takes has the float syntax
    // Only texts the direct reader declined get here, such as 1'000.5, and read_float does not
    // judge their syntax first.
    if (!float_syntax_q(start, end)) syntax_error(s, start, end, T_FLOAT);
    bool error;
    d = read_float(start, end, 0, &error);
    if (error) syntax_error(s, start, end, T_FLOAT);
  }
  s.type = T_FLOAT;
  if (load) {
    Slot sl = new_slot(s);
    make_float(cell_of(sl), d);
    finish(sl);
  }
  s.position = end;
}

void load_integer(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  int32_t v = 0;
  int32_t r = read_integer(start, end, &v);
  if (r < 0) syntax_error(s, start, end, T_INTEGER);
  if (r > 0) {
    // The type must change together with the loader, so that 2147483648 is reported and built as a
    // float.
    s.type = T_FLOAT;
    load_float(s, start, end, flags, load);
    return;
  }
  if (load) {
    Slot sl = new_slot(s);
    make_integer(cell_of(sl), v);
    finish(sl);
  }
  s.position = end;
}

void load_hex(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  const uint8_t* e = end - 1;  // the final h
  // A short text that starts with a letter, such as ah, is reported as a bad word rather than a
  // bad number.
  if (!is_digit(*start) && e - start <= 1) syntax_error(s, start, end, T_WORD);
  // Two to eight digits fit exactly into 32 bits, so v cannot overflow below.
  if (*start == '+' || *start == '-' || e - start < 2 || e - start > 8 ||
      std::memchr(start, '\'', static_cast<size_t>(e - start)))
    syntax_error(s, start, end, T_INTEGER);
  uint32_t v = 0;
  for (const uint8_t* p = start; p < e; p++) {
    int32_t h = hex_value(*p);
    if (h < 0) syntax_error(s, start, end, T_INTEGER);
    v = v * 16 + static_cast<uint32_t>(h);
  }
  if (load) {
    Slot sl = new_slot(s);
    // The bits are kept as they are: FFFFFFFFh gives -1.
    make_integer(cell_of(sl), static_cast<int32_t>(v));
    finish(sl);
  }
  s.position = end;
}

// "1.#NaN", "-1.#INF": an optional sign, 1.# and three letters. false when not one.
bool special_float(const uint8_t* p, const uint8_t* e, double* out) {
  bool negative = false;
  if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (e - p < 6 || p[0] != '1' || p[1] != '.' || p[2] != '#') return false;
  if (equal_ignoring_case(p + 3, "nan", 3)) *out = std::nan("");
  else if (equal_ignoring_case(p + 3, "inf", 3)) *out = negative ? -HUGE_VAL : HUGE_VAL;
  else return false;
  return true;
}

void load_float_special(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  double d;
  if (!special_float(start, end, &d)) syntax_error(s, start, end, T_FLOAT);
  s.type = T_FLOAT;
  if (load) {
    Slot sl = new_slot(s);
    make_float(cell_of(sl), d);
    finish(sl);
  }
  s.position = end;
}

void load_percent(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  if (!float_syntax_q(start, end)) syntax_error(s, start, end, T_FLOAT);
  bool error;
  // The adjustment of -2 is left to the text reader instead of scaling the finished double. `end`
  // stands on the percent sign, which is passed over at the end.
  double d = read_float(start, end, -2, &error);
  if (error) syntax_error(s, start, end, T_FLOAT);
  if (load) {
    Slot sl = new_slot(s);
    percent::make_at_float(cell_of(sl), d);
    finish(sl);
  }
  s.position = end + 1;
}

void load_tuple(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  uint8_t bytes[tuple::MAX_LENGTH];
  int32_t n = 0;
  int32_t field = -1;  // no digit yet
  // Runs one step past the last byte, so that the end of the text closes the final field just as a
  // full stop does. For 1.2.3 the 3 is stored when p equals end.
  for (const uint8_t* p = start; p <= end; p++) {
    if (p < end && is_digit(*p)) {
      field = (field < 0 ? 0 : field) * 10 + (*p - '0');
      // Tested after each digit, so a long run of digits fails before it can overflow.
      if (field > 255) syntax_error(s, start, end, T_TUPLE);
      continue;
    }
    if (p < end && *p != '.') syntax_error(s, start, end, T_TUPLE);
    if (field < 0) {
      if (p < end) syntax_error(s, start, end, T_TUPLE);  // two full stops in a row
      break;                                               // a final full stop
    }
    // Must come before the store, as `bytes` has room for no more fields.
    if (n == tuple::MAX_LENGTH) syntax_error(s, start, end, T_TUPLE);
    bytes[n++] = static_cast<uint8_t>(field);
    field = -1;
  }
  if (load) {
    Slot sl = new_slot(s);
    tuple::make_at(cell_of(sl), bytes, n);
    finish(sl);
  }
  s.position = end;
}

void load_pair(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  if (std::memchr(start, '.', static_cast<size_t>(end - start))) syntax_error(s, start, end, T_PAIR);
  // Starts at the second byte, so the left side has at least one character; 10x20 splits into 10
  // and 20.
  const uint8_t* x = start + 1;
  while (x < end && *x != 'x' && *x != 'X') x++;
  int32_t a = 0, b = 0;
  // A side that is no 32-bit integer (an exponent letter, too many digits) is invalid.
  if (x >= end || read_integer(start, x, &a) != 0 || read_integer(x + 1, end, &b) != 0)
    syntax_error(s, start, end, T_PAIR);
  s.type = T_PAIR;
  if (load) {
    Slot sl = new_slot(s);
    pair::make_at(cell_of(sl), a, b);
    finish(sl);
  }
  s.position = end;
}

void load_point(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  // Undone first, so that the value gets the line breaks and the state from before its
  // parenthesis, as saved by scan_block_open.
  s.line_breaks = s.point_breaks;
  s.entry = s.point_entry;
  float v[3] = {0, 0, 0};
  int32_t n = 0;
  const uint8_t* p = start;
  auto blanks = [&] {
    while (p < end && (*p == ' ' || *p == '\t')) p++;
  };
  // Each round reads one number and then decides by n: one must be followed by a comma, two may
  // be, and three must end at the closing parenthesis. This keeps n within v.
  for (;;) {
    blanks();
    const uint8_t* q = p;
    while (p < end && *p != ',' && *p != ')' && *p != ' ' && *p != '\t') p++;
    // No text between two separators, as in (1,,2); the type named depends on how many numbers
    // came before.
    if (p == q) syntax_error(s, start, end + 1, n == 2 ? T_POINT3D : T_POINT2D);
    double d;
    if (std::memchr(q, '#', static_cast<size_t>(p - q))) {
      if (!special_float(q, p, &d)) syntax_error(s, q, p, T_FLOAT);
    } else if (load) {
      bool error;
      d = read_float(q, p, 0, &error);
      if (error) syntax_error(s, q, p, T_FLOAT);
    } else {
      // Without loading only the syntax is checked; the number itself is not needed.
      if (!float_syntax_q(q, p)) syntax_error(s, q, p, T_FLOAT);
      d = 0;
    }
    v[n++] = static_cast<float>(d);
    blanks();
    if (n == 1) {
      if (p >= end || *p != ',') syntax_error(s, start, end + 1, T_POINT2D);
      p++;
      continue;
    }
    if (n == 2) {
      if (p < end && *p == ',') {
        p++;
        continue;
      }
      if (p != end) syntax_error(s, start, end + 1, T_POINT2D);
      break;
    }
    if (p != end) syntax_error(s, start, end + 1, T_POINT3D);
    break;
  }
  s.type = n == 3 ? T_POINT3D : T_POINT2D;
  if (load) {
    Slot sl = new_slot(s);
    if (n == 3) point3D::make_at(cell_of(sl), v[0], v[1], v[2]);
    else point2D::make_at(cell_of(sl), v[0], v[1]);
    finish(sl);
  }
  s.position = end + 1;
}

// Decimal digits with apostrophes skipped, at most 32 bits (64 kept to
// detect it). false when there is no digit or the value is too large.
bool read_time_field(const uint8_t*& p, const uint8_t* e, int64_t* out) {
  int64_t v = 0;
  int32_t digits = 0;
  for (; p < e && (is_digit(*p) || *p == '\''); p++) {
    if (*p == '\'') continue;
    v = v * 10 + (*p - '0');
    digits++;
    // Tested after each digit, so 64 bits cannot overflow. 2147483648 itself still passes, since
    // load_time allows it for negative hours.
    if (v > 2147483648LL) return false;
  }
  *out = v;
  return digits > 0;
}

void load_time(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  const uint8_t* p = start;
  bool negative = false;
  if (*p == '+') p++;
  else if (*p == '-') negative = true, p++;
  int64_t hours, minutes;
  if (!read_time_field(p, end, &hours) || (hours > 2147483647LL && !negative)) syntax_error(s, start, end, T_TIME);
  if (p >= end || *p != ':') syntax_error(s, start, end, T_TIME);
  p++;
  // Remembered because this field turns out to be the seconds if a decimal point follows it.
  const uint8_t* second_field = p;
  if (p >= end || !read_time_field(p, end, &minutes) || minutes > 2147483647LL) syntax_error(s, start, end, T_TIME);
  double seconds = 0;
  if (p < end) {
    uint8_t sep = *p;
    // read_float would accept an exponent, so both cases of the letter are ruled out beforehand.
    if ((sep != '.' && sep != ',' && sep != ':') || std::memchr(start, 'e', static_cast<size_t>(end - start)) ||
        std::memchr(start, 'E', static_cast<size_t>(end - start)))
      syntax_error(s, start, end, T_TIME);
    bool error;
    if (sep == ':') {
      if (p + 1 >= end) syntax_error(s, start, end, T_TIME);
      seconds = read_float(p + 1, end, 0, &error);
    } else {
      // With two fields and a fraction the first is minutes: 1:30.5 is 1 minute and 30.5 seconds,
      // 90.5 in all, whereas 1:30 is 5400 seconds.
      minutes = hours;
      hours = 0;
      seconds = read_float(second_field, end, 0, &error);
    }
    if (error) syntax_error(s, start, end, T_TIME);
  }
  double value = static_cast<double>(hours) * 3600.0 + static_cast<double>(minutes) * 60.0 + seconds;
  // The sign is applied to the sum, so -0:30 gives -1800 although its hours are zero.
  if (negative) value = -value;
  s.type = T_TIME;
  if (load) {
    Slot sl = new_slot(s);
    time::make_at(value, cell_of(sl));
    finish(sl);
  }
  s.position = end;
}

void load_money(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  const uint8_t* p = start;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const uint8_t* dollar = static_cast<const uint8_t*>(std::memchr(p, '$', static_cast<size_t>(end - p)));
  // Before the dollar sign there may be nothing or a code of exactly three bytes, after an
  // optional sign.
  if (!dollar || (dollar - p != 0 && dollar - p != 3)) syntax_error(s, start, end, T_MONEY);
  const char* code = dollar - p == 3 ? reinterpret_cast<const char*>(p) : nullptr;
  const uint8_t* q = dollar + 1;
  if (q >= end || *q == '.' || *q == ',' || *q == '\'') syntax_error(s, start, end, T_MONEY);
  while (q < end && (*q == '0' || *q == '\'')) q++;
  // Leading zeros have been skipped and so do not count towards the limit on integer digits.
  const uint8_t* digits = q;
  const uint8_t* point = nullptr;
  int32_t int_digits = 0, fraction_digits = 0;
  for (const uint8_t* r = digits; r < end; r++) {
    uint8_t c = *r;
    if (is_digit(c)) {
      (point ? fraction_digits : int_digits)++;
    } else if (c == '\'') {
      if (r[-1] == '\'' || r + 1 >= end || r[-1] == '.' || r[-1] == ',') syntax_error(s, start, end, T_MONEY);
    } else if ((c == '.' || c == ',') && !point && r + 1 < end && r[-1] != '\'') {
      // Remembered for the maker, and null for a whole amount. A second point, one at the very end
      // or one right after an apostrophe falls through to the error.
      point = r;
    } else {
      syntax_error(s, start, end, T_MONEY);
    }
  }
  if (int_digits > money::INT_DIGITS || fraction_digits > money::DECIMALS) syntax_error(s, start, end, T_MONEY);
  s.type = T_MONEY;
  const char* d = reinterpret_cast<const char*>(digits);
  const char* pt = reinterpret_cast<const char*>(point);
  const char* e = reinterpret_cast<const char*>(end);
  if (!load) {
    Cell probe{T_MONEY, 0, 0, 0};
    // A code can still be refused by the maker, so a check without loading runs it on a local cell
    // and leaves the value stack alone.
    if (code && !money::make_at_digits(&probe, negative, code, d, pt, e)) syntax_error(s, start, end, T_MONEY);
  } else {
    Slot sl = new_slot(s);
    if (!money::make_at_digits(cell_of(sl), negative, code, d, pt, e)) {
      // Takes the unfinished cell off the stack again before the error is raised.
      s.tail = sl.index;
      syntax_error(s, start, end, T_MONEY);
    }
    finish(sl);
  }
  s.position = end;
}

// Binary digits between the braces. Answers null, or the first bad byte.
const uint8_t* decode_binary(int32_t base, const uint8_t* p, const uint8_t* e, uint8_t* out, uint32_t* written) {
  // Digits gather in `acc` until they make whole bytes, and `pending` counts them. With `out` null
  // the bytes are only counted, so checking and loading share one path.
  uint32_t n = 0;
  uint32_t acc = 0;
  int32_t pending = 0;
  const uint8_t* last = p;
  for (; p < e; p++) {
    uint8_t c = *p;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    // A comment runs to the end of its line and may stand between the digits.
    if (c == ';') {
      while (p < e && *p != '\n') p++;
      if (p >= e) break;
      continue;
    }
    last = p;
    int32_t v = -1;
    switch (base) {
      case 2: v = (c == '0' || c == '1') ? c - '0' : -1; break;
      case 16: v = hex_value(c); break;
      default:
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (is_digit(c)) v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') {
          // Padding ends the data and tells how many bytes the last group holds: three digits are
          // 18 bits for two bytes, two digits are 12 bits for one. In QQ== acc is 16 * 64 + 16 =
          // 1040, and 1040 >> 4 is 65.
          if (pending == 3) {
            if (out) out[n] = static_cast<uint8_t>(acc >> 10), out[n + 1] = static_cast<uint8_t>(acc >> 2);
            n += 2;
          } else if (pending == 2) {
            if (out) out[n] = static_cast<uint8_t>(acc >> 4);
            n += 1;
          } else {
            return p;
          }
          *written = n;
          return nullptr;
        }
        break;
    }
    if (v < 0) return p;
    switch (base) {
      case 2:
        acc = (acc << 1) | static_cast<uint32_t>(v);
        if (++pending == 8) {
          if (out) out[n] = static_cast<uint8_t>(acc);
          n++, acc = 0, pending = 0;
        }
        break;
      case 16:
        acc = (acc << 4) | static_cast<uint32_t>(v);
        if (++pending == 2) {
          if (out) out[n] = static_cast<uint8_t>(acc);
          n++, acc = 0, pending = 0;
        }
        break;
      default:
        acc = (acc << 6) | static_cast<uint32_t>(v);
        // Four digits of 6 bits make 24 bits, written as three bytes from the top down.
        if (++pending == 4) {
          if (out) {
            out[n] = static_cast<uint8_t>(acc >> 16);
            out[n + 1] = static_cast<uint8_t>(acc >> 8);
            out[n + 2] = static_cast<uint8_t>(acc);
          }
          n += 3, acc = 0, pending = 0;
        }
        break;
    }
  }
  // Digits left over do not fill a byte or group, as with the C of ABC in base 16; the last digit
  // read is reported.
  if (pending) return last;
  *written = n;
  return nullptr;
}

void load_binary(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  int32_t base = 16;
  const uint8_t* sharp = start;
  if (*start != '#') {
    base = 0;
    for (; sharp < end && is_digit(*sharp); sharp++) {
      base = base * 10 + (*sharp - '0');
      // Stops early so that a long run of digits cannot overflow; the value is then no valid base
      // and fails below.
      if (base > 64) break;
    }
  }
  if ((base != 2 && base != 16 && base != 64) || end - sharp < 2 || sharp[0] != '#' || sharp[1] != '{' ||
      end >= s.input_end || *end != '}')
    syntax_error(s, start, end, T_BINARY);
  const uint8_t* p = sharp + 2;
  uint32_t length = static_cast<uint32_t>(end - p);
  // An upper bound, as blanks and comments take up source bytes without giving data: 4 characters
  // of base 64 reserve (4 + 3) * 3 / 4 = 5 bytes for at most 3.
  uint32_t capacity = base == 16 ? length / 2 : base == 64 ? (length + 3) * 3 / 4 : length / 8;
  uint32_t written = 0;
  if (!load) {
    if (const uint8_t* bad = decode_binary(base, p, end, nullptr, &written)) syntax_error(s, bad, end, T_BINARY);
  } else {
    Slot sl = new_slot(s);
    binary::make_at(cell_of(sl), capacity);
    finish(sl);
    SeriesBuffer* b = memory::buffer(cell_of(sl)->node());
    if (const uint8_t* bad = decode_binary(base, p, end, b->data(), &written)) {
      s.tail = sl.index;
      syntax_error(s, bad, end, T_BINARY);
    }
    // Cuts the series down from the reserved size to the bytes really decoded.
    b->used = written;
  }
  s.position = end + 1;
}

// ---------------------------------------------------------------------------
// Dates.

struct DateReader {
  // The readers move p forward and stop at e, so calls can follow one another without checks of
  // their own.
  const uint8_t* p;
  const uint8_t* e;
  bool more() const { return p < e; }
  bool at(uint8_t c) const { return p < e && *p == c; }
  // Optional minus and 1 to 4 digits.
  bool signed_number(int32_t* v, int32_t* digits) {
    bool negative = at('-');
    if (negative) p++;
    int32_t n = 0, x = 0;
    while (p < e && is_digit(*p) && n < 4) x = x * 10 + (*p++ - '0'), n++;
    if (!n) return false;
    *v = negative ? -x : x;
    *digits = n;
    return true;
  }
  // Takes up to max digits and answers whether there were at least min. With no digit p has not
  // moved, which load_date needs to try a month name at the same place.
  bool digits(int32_t min, int32_t max, int32_t* v) {
    int32_t n = 0, x = 0;
    while (p < e && is_digit(*p) && n < max) x = x * 10 + (*p++ - '0'), n++;
    *v = x;
    return n >= min;
  }
  // Seconds: digits and full stops.
  bool seconds(double* v) {
    const uint8_t* q = p;
    while (p < e && (is_digit(*p) || *p == '.')) p++;
    if (p == q) return false;
    bool error;
    *v = read_float(q, p, 0, &error);
    return !error;
  }
};

struct DateParts {
  int32_t year = 0, month = 0, day = 0;
  int32_t hour = 0, minute = 0;
  double second = 0;
  int32_t zone_h = 0, zone_m = 0;
  // Kept apart from the numbers, because a zone such as -0:30 would lose its sign in a zero hour.
  bool zone_negative = false;
  // Tells a date with the time 0:00 from one without a time.
  bool time = false;
};

// h:m[:s][Z | +-zh[[:]zm]] after the separator byte.
bool read_date_time(DateReader& r, DateParts& d) {
  d.time = true;
  // The caller has already made sure that this byte is there.
  r.p++;  // the separator
  if (!r.digits(1, 2, &d.hour) || !r.at(':')) return false;
  r.p++;
  if (!r.digits(1, 2, &d.minute)) return false;
  if (r.at(':')) {
    r.p++;
    if (!r.seconds(&d.second)) return false;
  }
  if (r.at('Z')) {
    r.p++;
  } else if (r.at('+') || r.at('-')) {
    d.zone_negative = *r.p++ == '-';
    if (!r.digits(1, 2, &d.zone_h)) return false;
    // The colon is optional, so +5:30 and +0530 both read as 5 and 30.
    if (r.at(':')) r.p++;
    if (r.more() && !r.digits(1, 2, &d.zone_m)) return false;
  }
  return true;
}

int32_t month_length(int32_t year, int32_t month) {
  static const int32_t days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table holds 29 for February, so only the other years need this case. The month must be 1
  // to 12, as it is used as an index.
  if (month == 2 && !date::leap_year_q(year)) return 28;
  return days[month - 1];
}

bool date_checks(const DateParts& d) {
  // Must come before the call of month_length, which relies on a month in range.
  if (d.day < 1 || d.month < 1 || d.month > 12 || d.year < -9999 || d.year > 9999) return false;
  if (d.day > month_length(d.year, d.month)) return false;
  if (d.zone_h > 15 || d.zone_m > 59 || d.hour > 23 || d.minute > 59 || !(d.second < 60)) return false;
  return true;
}

void make_date(Cell* c, const DateParts& d) {
  double t = d.hour * 3600.0 + d.minute * 60.0 + d.second;
  // The sign goes to both parts: -3:30 becomes -3 and -30.
  int32_t zh = d.zone_negative ? -d.zone_h : d.zone_h;
  int32_t zm = d.zone_negative ? -d.zone_m : d.zone_m;
  date::make_at(c, d.year, d.month, d.day, t, zh, zm, d.time);
}

void load_date(State& s, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  auto fail = [&] { syntax_error(s, start, end, T_DATE); };
  // The forms are told apart by what follows the first number, which takes at most 4 digits. A
  // further digit means the compact form, -W a week date, three lone digits an ordinal date, and
  // all else day, month and year.
  DateReader r{start, end};
  DateParts d;
  int32_t f1, length;
  if (!r.signed_number(&f1, &length)) fail();
  uint8_t sep = r.more() ? *r.p : 0;
  // The values for absent: they decide after loading whether the date still has to be moved.
  int32_t week = -1, weekday = 0, yearday = -1;

  if (is_digit(sep)) {
    // Compact form: YYYYMMDDThhmm[ss[.s]][Z | +-hhmm].
    d.year = f1;
    d.time = true;
    if (!r.digits(2, 2, &d.month) || !r.more() || !r.digits(2, 2, &d.day) || !r.at('T')) fail();
    r.p++;
    if (!r.digits(2, 2, &d.hour) || !r.more() || !r.digits(2, 2, &d.minute) || !r.more()) fail();
    if (!r.at('Z') && !r.seconds(&d.second)) fail();
    if (r.at('Z')) {
      r.p++;
    } else if (r.at('+') || r.at('-')) {
      d.zone_negative = *r.p++ == '-';
      if (!r.digits(2, 2, &d.zone_h) || !r.digits(2, 2, &d.zone_m)) fail();
    }
  } else if (sep == '-' && length == 4 && r.p + 1 < end && r.p[1] == 'W') {
    // Week date: YYYY-Www[-d][Ttime].
    d.year = f1, d.month = 1, d.day = 1;
    // Passes over the dash and the W. January 1 stands in for month and day, so that date_checks
    // accepts the parts until the week is applied.
    r.p += 2;
    if (!r.digits(2, 2, &week)) fail();
    if (r.at('-')) {
      r.p++;
      if (!r.digits(1, 1, &weekday)) fail();
      if (weekday < 1 || weekday > 7) fail();
    }
    if (r.at('T') && !read_date_time(r, d)) fail();
  } else if (sep == '-' && end - r.p >= 4 && is_digit(r.p[1]) && is_digit(r.p[2]) && is_digit(r.p[3]) &&
             (end - r.p == 4 || !is_digit(r.p[4]))) {
    // Ordinal date: YYYY-ddd[Ttime].
    d.year = f1, d.month = 1, d.day = 1;
    r.p++;
    // The branch condition has already seen three digits here, so the answer needs no test.
    r.digits(3, 3, &yearday);
    if (yearday < 1 || yearday > (date::leap_year_q(f1) ? 366 : 365)) fail();
    if (r.at('T') && !read_date_time(r, d)) fail();
  } else {
    if (sep != '-' && sep != '/') fail();
    r.p++;
    if (!r.digits(1, sep == '-' ? 3 : 2, &d.month)) {
      // A month name, 3 to 9 letters, any case, abbreviated or not.
      static const char* const months[12] = {"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};
      const uint8_t* q = r.p;
      while (r.p < end && *r.p != sep) r.p++;
      size_t n = static_cast<size_t>(r.p - q);
      // Three letters are enough to tell the months apart, while two would leave June and July
      // alike. Sept is found as a beginning of September.
      if (n < 3 || n > 9) fail();
      d.month = 0;
      for (int32_t m = 0; m < 12 && !d.month; m++)
        if (n <= std::strlen(months[m]) && equal_ignoring_case(q, months[m], n)) d.month = m + 1;
      if (!d.month) fail();
    }
    // Both separators must be the same, so 15-1/2024 is refused.
    if (!r.at(sep)) fail();
    r.p++;
    int32_t f3, length3;
    if (!r.signed_number(&f3, &length3)) fail();
    // The year comes last when the third number cannot be a day or the first is below 100:
    // 15/1/2024 has its year last, 2024-1-15 first. `length` follows the year, as the next step
    // needs its digit count.
    if (f3 < 0 || f3 > 31 || f1 < 100) {
      d.year = f3, d.day = f1, length = length3;
    } else {
      d.year = f1, d.day = f3;
    }
    // Two-digit years are completed: 49 becomes 2049 and 50 becomes 1950. Written with more
    // digits, as in 0049, the year stays as it is.
    if (d.year >= 0 && d.year <= 99 && length <= 2) d.year += d.year < 50 ? 2000 : 1900;
    if ((r.at('/') || r.at('T')) && !read_date_time(r, d)) fail();
  }
  // Bytes left over mean that the text went on after a complete date, which is an error too.
  if (r.more() || !date_checks(d)) fail();
  s.type = T_DATE;
  if (load) {
    Slot sl = new_slot(s);
    Cell* c = cell_of(sl);
    make_date(c, d);
    if (week >= 0) {
      // The date was built for January 1 of the year and is moved now. The week comes before the
      // weekday, which picks a day within that week.
      date::from_isoweek(c, week);
      if (weekday) date::set_weekday(c, weekday);
    }
    if (yearday > 0) date::from_yearday(c, yearday);
    finish(sl);
  }
  s.position = end;
}

}  // namespace

// Entry 0 belongs to kind 1, so the order must follow the numbering of the kinds. Where the
// scanner is null, the loader does the checking when called with `load` false.
const Routine scanners[KIND_COUNT] = {
    scan_eof,          // 1 end of the text
    scan_error,        // 2 invalid token
    scan_block_open,   // 3 [
    scan_block_close,  // 4 ]
    scan_block_open,   // 5 (
    scan_paren_close,  // 6 )
    scan_string_open,  // 7 {
    scan_string_close, // 8 }
    scan_map_open,     // 9 #[
    scan_path_open,    // 10 word/
    scan_construct,    // 11 #(...)
    scan_comment,      // 12 ;
    scan_comma,        // 13 ,
    scan_string,       // 14 "..."
    scan_word,         // 15 word
    scan_issue,        // 16 #issue
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Numbered like the scanners. The first 13 kinds have no loader because their scanners do all the
// work, building values included.
const Routine loaders[KIND_COUNT] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr,
    load_string,         // 14
    load_word,           // 15
    load_word,           // 16 issue
    load_integer,        // 17
    load_refinement,     // 18
    load_char,           // 19
    load_file,           // 20
    load_binary,         // 21
    load_percent,        // 22
    load_float,          // 23
    load_float_special,  // 24
    load_tuple,          // 25
    load_date,           // 26
    load_pair,           // 27
    load_point,          // 28
    load_time,           // 29
    load_money,          // 30
    load_tag,            // 31
    load_url,            // 32
    load_email,          // 33
    load_hex,            // 34
    load_raw_string,     // 35
    load_ref,            // 36
};

}  // namespace vyn::lexer::detail
