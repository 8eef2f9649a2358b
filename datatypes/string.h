// string! storage and editing: units, widening, character access, the
// concatenation core, makers and loaders, and the mold-buffer helpers that
// every datatype's form and mold write through; and the actions of string!
// (string_actions.cpp: make, to, mold, path access, compare, find, select,
// sort; string_modify.cpp: append, insert, change, swap, take, trim, set
// operations).
//
// A string buffer holds code points in units of 1 (Latin-1), 2 (UCS-2) or
// 4 bytes; it only ever widens while it holds characters. Appending a single
// character keeps 1-byte units up to 7Fh; inserting, overwriting and poking
// keep them up to FFh.
//
// Cells passed in must not move while the routine runs (argument stack,
// root guards). Writers take the string cell or its node and re-read the
// buffer through the node after anything that may allocate; a returned
// SeriesBuffer* is only valid until the next allocation. A Node passed to a
// writer may be renumbered by a collection: afterwards use the returned
// buffer's `node`, or re-read it from the rooted cell.
#pragma once
#include <cstdint>
#include <cstring>

#include "runtime/cell.h"
#include "runtime/heap.h"
#include "runtime/memory.h"

namespace vyn::string {

// The unit of a string buffer; anything but 1, 2 or 4 stops the process
// (runtime error 101).
inline uint32_t unit_of(const SeriesBuffer* b) {
  uint32_t u = b->unit();
  if (u != 1 && u != 2 && u != 4) [[unlikely]] runtime_error(rterr::no_switch);
  return u;
}

// Readers. A head beyond the tail is moved back to the tail and stored in
// the cell; a negative head counts as 0.
int32_t rs_length(Cell* s);       // from the head (clamped) to the tail
int32_t rs_abs_length(Cell* s);   // from the buffer start to the tail
// Moves the head by n when it stays within 0..tail; answers whether the
// requested position is at or past the tail.
bool rs_skip(Cell* s, int32_t n);
inline bool rs_next(Cell* s) { return rs_skip(s, 1); }
uint8_t* rs_head(Cell* s);
uint8_t* rs_tail(Cell* s);
bool rs_tail_q(Cell* s);
inline int32_t get_char(const uint8_t* p, uint32_t unit) {
  switch (unit) {
    case 1: return *p;
    case 2: return p[0] | (p[1] << 8);
    case 4: { int32_t v; __builtin_memcpy(&v, p, 4); return v; }
    default: runtime_error(rterr::no_switch);
  }
}
// The code point at an absolute index; out of range: script error out-of-range.
int32_t rs_abs_at(Cell* s, int32_t index);
int32_t rs_find_char(Cell* s, int32_t cp);  // index from the head, or -1
bool rs_find_char_folded(Cell* s, int32_t cp, int32_t step, bool case_sensitive);
bool starts_with_cstring(Cell* s, const char* text);

// The comparison core of strings: -1, 0 or 1 comparing a with b under a
// comparison code (C_... of registry.h), b being the pattern in match mode.
// Either side may be a symbol! cell.
int32_t equal_part(Cell* a, Cell* b, int32_t op, bool match);
// Whether two string-family cells (no symbol!) hold the same text from
// their heads, folded unless case_sensitive: what equal_part answers for
// C_FIND and C_STRICT_EQUAL, lengths compared before any character. Writes
// nothing and allocates nothing, so the cells may lie in a series buffer.
bool equal_texts(const Cell* a, const Cell* b, bool case_sensitive);

// Sorting texts: whether a cell is a string-family value (no symbol!) of
// 1-byte characters with its head within it, and the order of two such
// cells under C_SORT (folded) or C_CASE_SORT (not): what equal_part answers
// for them, without the checks. Both write nothing and allocate nothing.
inline bool sortable_byte_text(const Cell* c) {
  if (c->type() == T_SYMBOL) return false;
  const SeriesBuffer* b = memory::buffer(c->node());
  return (b->flags & SB_WIDTH_MASK) == 1 && static_cast<uint32_t>(c->head()) <= b->used;
}
int32_t compare_byte_texts(const Cell* a, const Cell* b, bool folded);
namespace detail {
constexpr uint64_t HIGH_BITS = 0x8080808080808080u;

// The eight ASCII characters of a little-endian word upper-cased: a byte
// gets bit 7 from the first sum when it is at least 'a' and from the second
// when it is past 'z'; the letters in between lose 20h.
inline uint64_t ascii_upper_8(uint64_t w) {
  uint64_t from_a = w + 0x1F1F1F1F1F1F1F1Fu;
  uint64_t past_z = w + 0x0505050505050505u;
  return w ^ (((from_a & ~past_z) & HIGH_BITS) >> 2);
}

// Whether eight characters of byte text are the same (folded or not): 1 or
// 0, or -1 when the folded answer needs the Latin-1 table. ASCII characters
// that fold together differ in bit 5 alone, so any other difference tells
// at once.
// The 1 to 7 bytes at `p` in one number, some of them twice (where two
// texts of that length have the same bytes, their numbers agree).
inline uint64_t load_short(const uint8_t* p, uint32_t n) {
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return lo | static_cast<uint64_t>(hi) << 32;
  }
  return p[0] | static_cast<uint64_t>(p[n >> 1]) << 8 | static_cast<uint64_t>(p[n - 1]) << 16;
}
inline int32_t same_eight(uint64_t wa, uint64_t wb, bool folded) {
  if (wa == wb) return 1;
  if (!folded) return 0;
  if ((wa | wb) & HIGH_BITS) return -1;
  if ((wa ^ wb) & ~0x2020202020202020u) return 0;
  return ascii_upper_8(wa) == ascii_upper_8(wb);
}
// same_bytes past the first eight of `n` (more than eight) bytes, eight at
// a time; the last eight overlap those before them.
[[gnu::noinline]] int32_t same_bytes_after_eight(const uint8_t* pa, const uint8_t* pb, uint32_t n, bool folded);
}  // namespace detail

// Whether the `n` bytes of text at `pa` and `pb` are the same (folded or
// not): 1 or 0, a word at a time, or -1 when the folded answer needs the
// Latin-1 table.
[[gnu::always_inline]] inline int32_t same_bytes(const uint8_t* pa, const uint8_t* pb, uint32_t n, bool folded) {
  if (n < 8) {
    if (n == 0) return 1;
    return detail::same_eight(detail::load_short(pa, n), detail::load_short(pb, n), folded);
  }
  // The first eight settle most unequal texts; the rest out of line.
  uint64_t wa, wb;
  std::memcpy(&wa, pa, 8);
  std::memcpy(&wb, pb, 8);
  const int32_t same = detail::same_eight(wa, wb, folded);
  return same != 1 || n == 8 ? same : detail::same_bytes_after_eight(pa, pb, n, folded);
}

// Whether two such cells of the same length from their heads are equal
// (folded or not): compare_byte_texts answering 0, a word at a time.
[[gnu::always_inline]] inline bool equal_byte_texts(const Cell* a, const Cell* b, bool folded) {
  SeriesBuffer* ba = memory::buffer(a->node());
  const uint32_t ha = static_cast<uint32_t>(a->head());
  const uint8_t* pa = ba->data() + ha;
  const uint8_t* pb = memory::buffer(b->node())->data() + static_cast<uint32_t>(b->head());
  const int32_t same = same_bytes(pa, pb, ba->used - ha, folded);
  return same >= 0 ? same == 1 : compare_byte_texts(a, b, true) == 0;
}
// The characters of such a cell from its head + `from` (0 or 8), eight of
// them as a number that orders as compare_byte_texts does wherever the keys
// of two texts differ (and those before them agree): big-endian, folded
// when asked, zero past the tail. A folded text with a character past 7Fh
// among them has no such key: *keyless is set and the key is 0.
uint64_t byte_text_key(const Cell* c, uint32_t from, bool folded, bool* keyless);

// A text sought among many values (equal_texts against each): where its
// characters start is found once. The address is good only until the next
// allocation: refresh() after anything that may allocate.
struct TextKey {
  const Cell* text;      // a stable cell
  const uint8_t* chars;  // the first character from the head
  int32_t length;        // characters from the head
  uint32_t unit;
  bool case_sensitive;
  void refresh();
};
TextKey text_key(const Cell* text, bool case_sensitive);
// equals_key without its common case.
bool equals_key_general(const Cell* c, const TextKey& key);
// equal_texts(c, key.text, key.case_sensitive). Texts of one byte a
// character with the head within them (most searched) are compared a word
// at a time here.
[[gnu::always_inline]] inline bool equals_key(const Cell* c, const TextKey& key) {
  SeriesBuffer* b = memory::buffer(c->node());
  const uint32_t h = static_cast<uint32_t>(c->head());
  if (key.unit == 1 && (b->flags & SB_WIDTH_MASK) == 1 && h <= b->used) {
    if (b->used - h != static_cast<uint32_t>(key.length)) return false;
    const int32_t same = same_bytes(b->data() + h, key.chars, b->used - h, !key.case_sensitive);
    if (same >= 0) return same == 1;
  }
  return equals_key_general(c, key);
}
// The character at the head tested against a bitset! (false at the tail).
bool head_in_bitset_q(Cell* s, const Cell* bitset);
// "<" at the head and ">" right after as many characters as the tag has.
bool tag_at_head_q(Cell* s, Cell* tag);
// PARSE's test of a literal value at the input position.
bool match_at_head(Cell* s, Cell* value, int32_t op);

// Writers (absolute character indexes; a negative index, or an insertion
// index past the tail, is script error out-of-range).
SeriesBuffer* append_char(Node n, int32_t cp);
// Stores at the index; at or past the tail the tail moves to just after it
// (characters skipped over read as 0).
SeriesBuffer* overwrite_char(Node n, int32_t index, int32_t cp);
SeriesBuffer* insert_char(Node n, int32_t index, int32_t cp);
// Stores at the index without moving the tail, growing the buffer when the
// index lies past its end.
SeriesBuffer* poke_char(Node n, int32_t index, int32_t cp);
void remove_char(Cell* s, int32_t index);              // nothing when out of range
void remove_part(Cell* s, int32_t index, int32_t count);  // clamped to the tail
void rs_truncate(Node n, int32_t count);
Cell* rs_reset(Cell* s);
// Widens to unit `to` (never narrows; the buffer's own unit is authoritative).
SeriesBuffer* widen_to(Node n, uint32_t from, uint32_t to);
// Mold-buffer helpers: every byte becomes one code point, as append_char
// would store it. The text may lie inside a series buffer.
SeriesBuffer* append_cstring(Cell* s, const char* text);
SeriesBuffer* append_bytes(Cell* s, const uint8_t* bytes, int32_t count);
inline SeriesBuffer* append_char(Cell* s, int32_t cp) { return append_char(s->node(), cp); }

enum class Concat : int32_t { append = 0, insert = 1, overwrite = 2 };
// Copies the characters of `src` from its head (at most `part` when part >= 0)
// to the target: appended at its tail, inserted at (or written over from)
// its head + offset. With keep_unit a narrower source keeps its own unit;
// otherwise it is widened in place to the target's unit.
SeriesBuffer* concatenate(Cell* target, Cell* src, int32_t part, int32_t offset, bool keep_unit,
                          Concat mode);
inline SeriesBuffer* concatenate(Cell* target, Cell* src, int32_t part, int32_t offset,
                                 bool keep_unit, bool insert) {
  return concatenate(target, src, part, offset, keep_unit, insert ? Concat::insert : Concat::append);
}
// Inserts the source's characters from its head (over `bytes` bytes) at the
// target's head, then removes them from the source. The two must be
// different series.
SeriesBuffer* move_chars(Cell* src, Cell* dst, int32_t bytes);
// Rewrites the source's characters [src_offset, end_offset) (end_offset <= 0:
// to the tail) into the target at target_offset in the wider `unit`. With
// target 0 (or the source itself) the source is converted in place, its
// buffer first grown to at least `size` bytes. Unless `keep`, the target's
// tail and unit are set after the characters written.
SeriesBuffer* copy_units(Node src, Node target, uint64_t size, uint32_t unit, int32_t src_offset,
                         int32_t target_offset, int32_t end_offset, bool keep);
// Exchanges the ranges [a, a+len1) and [b, b+len2) of one buffer, where
// b = a + len1 + gap: the result is the second range, the gap, the first.
void swap_parts(uint8_t* a, int32_t len1, uint8_t* b, int32_t len2, int32_t gap);

// Makers and loaders.
Cell* rs_make_at(Cell* c, uint32_t capacity);
Cell* make_at_unit(Cell* c, uint32_t capacity, uint32_t unit);
// The source may lie in a series buffer (the decoders copy it first).
Cell* load(const char* utf8, int32_t size, Cell* dst);  // dst null: pushed on the argument stack
Cell* load_utf16le(const uint16_t* units, int32_t count, Cell* dst);
Cell* load_in(const char* utf8, int32_t size, Node block);  // appended to the block
Cell* load_in_utf16le(const uint16_t* units, int32_t count, Node block);
inline Cell* load_push(const char* utf8, int32_t size) { return load(utf8, size, nullptr); }
inline Cell* load_push_utf16le(const uint16_t* units, int32_t count) {
  return load_utf16le(units, count, nullptr);
}
// Decodes UTF-8 into a new string pushed on the argument stack; input that
// ends inside a sequence is access error invalid-utf8 with those bytes.
Cell* from_binary(const uint8_t* bytes, int32_t size);
Cell* push(const Cell* s);
// The float64 that the text is (correctly rounded); *error is set when the
// text is not exactly one number.
double to_float(const char* text, int32_t length, bool* error);

// Hex digits into caller-owned storage, NUL-terminated: two upper-case
// digits; eight digits (two's complement) or, minimal, only the significant
// ones ("00" for zero).
void byte_to_hex(uint8_t b, char out[3]);
void int_to_hex(int32_t v, bool minimal, char out[9]);

// ---------------------------------------------------------------- actions
// The slots of string! (registered by init). file!, url!, tag!, email! and
// ref! inherit them; binary! takes make, eval-path, find, select, sort,
// swap and take, vector! eval-path, find, select, sort and take. Cells must
// be stable (argument stack, root guards).

// make and to: the new value is written into `proto` (the result slot) and
// returned, typed `type`. make takes an integer! or float! as a capacity.
Cell* make(Cell* proto, Cell* given, int32_t type);
Cell* to(Cell* proto, Cell* given, int32_t type);

// Text of the string from its head (at most the integer of `arg`); returns
// part minus the string's length.
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
// The string's literal: "..." or {...} with caret escapes; with `arg`, at
// most `part` characters of it. Returns part minus the characters molded
// minus 2. only, flat and indent have no effect on strings.
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
// Appends one character with the caret escapes shared by the molds of
// strings, characters and character vectors (^/ ^- ^" ^^ ^~ ^@ ... and the
// ^(hex) form for 1Eh, 80h-9Fh and, with `all`, everything above 7Fh).
SeriesBuffer* mold_char(Cell* buffer, int32_t cp, bool all);
// Adds the double quotes and line feeds of [start, end) to the counters.
void count_mold_chars(const uint8_t* start, const uint8_t* end, uint32_t unit, int32_t* quotes,
                      int32_t* line_feeds);
// Whether the "{" at `brace` is closed before `end` (nesting counted).
bool brace_balanced_q(const uint8_t* brace, const uint8_t* end, uint32_t unit);

// Path access: an integer! picks or pokes; a word! is script invalid-path;
// anything else selects (or, when setting, replaces the character after
// the found text).
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt);
// -1, 0, 1; -2 when not comparable (texts of different string datatypes
// compare only for equality and inequality).
int32_t compare(Cell* a, Cell* b, int32_t op);

// find: a new cell pushed on the argument stack holding the series at the
// match (after it with /tail), or none. /any and /with raise internal
// not-done. select: that same cell holding the element after the match, or
// none.
Cell* find(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with,
           Cell* skip, bool last, bool reverse, bool tail, bool match);
Cell* select(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any,
             Cell* with, Cell* skip, bool last, bool reverse);

// Sorts in place and returns the series. A /compare function is called
// through block::call_compare_hook (the engine installs it; while it is
// null such a sort raises internal not-done); the records are then sorted
// in a copy, so the function cannot make the sorter read moved memory.
// Answers nullptr, the series untouched, when the function left by break,
// continue or throw (the exit is pending).
Cell* sort(Cell* series, bool case_, Cell* skip, Cell* compare, Cell* part, bool all, bool reverse,
           bool stable);
// Sort flags handed to the comparators: bit 0 reverse; bit 1 compare whole
// records, their size in bits 2 and up; otherwise bits 2 and up hold the
// offset of the compared element in the record. `op` is the case flag
// (nonzero: no folding).
constexpr int32_t SORT_REVERSE = 1;
constexpr int32_t SORT_ALL = 2;
constexpr int32_t SORT_SHIFT = 2;
int sort_compare_1(const void* a, const void* b, int op, int flags, void* context);
int sort_compare_2(const void* a, const void* b, int op, int flags, void* context);
int sort_compare_4(const void* a, const void* b, int op, int flags, void* context);
int sort_compare_float32(const void* a, const void* b, int op, int flags, void* context);
int sort_compare_float64(const void* a, const void* b, int op, int flags, void* context);
// Signed 8- and 16-bit integer elements of a vector!.
int sort_compare_int8(const void* a, const void* b, int op, int flags, void* context);
int sort_compare_int16(const void* a, const void* b, int op, int flags, void* context);
// context: a SortFuncContext.
struct SortFuncContext {
  Cell* function;   // stable
  uint32_t unit;    // bytes per character
  int32_t record;   // characters per record
  bool all;         // pass whole records (as strings) instead of first characters
  bool reverse;
  uint8_t vector_type = 0;  // a vector!'s element type: its elements are passed as values of it
};
int sort_compare_func(const void* a, const void* b, int op, int flags, void* context);

// Modifying actions. part is a count (-1: no /part), dup a count (1: no
// /dup); the typed dispatchers of engine/actions.h normalise them. report:
// tell the owner of an owned series (internal callers pass false).
// append returns the series at its head; insert after the inserted text.
Cell* append(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool report);
Cell* insert(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool report);
// Overwrites as many characters as it writes (or /part of them); returns
// the series after the new text.
Cell* change(Cell* series, Cell* value, int32_t part, bool only, int32_t dup);
// Exchanges the characters at the two heads; returns series a.
Cell* swap(Cell* a, Cell* b);
// series! take, answering a char! (binary!: the byte as integer!) when one
// element is taken without /part.
Cell* take(Cell* series, Cell* part, bool deep, bool last);
Cell* trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with);
// Drops every character of the set (default: tab, line feed, carriage
// return, space; an integer! or char!: that code; a string! or binary!:
// its characters from the head).
Cell* trim_with(Cell* series, Cell* with);
Cell* trim_lines(Cell* series);
Cell* trim_head_tail(Cell* series, bool head, bool tail);

// Set operations over the two strings at stack::arguments[0] and [1] (one
// for unique): the result replaces the first (keeping its datatype), the
// frame is cut to it, and it is returned. `skip` is an integer! or null;
// `operation` 8 unique, 9 union, 10 intersect, 11 exclude, 12 difference.
Cell* set_op(bool case_, Cell* skip, int32_t operation);
// For C++ callers: opens a frame for set_op and copies the result to `out`.
// set2 is ignored for unique.
Cell* set_operation(Cell* out, Cell* set1, Cell* set2, bool case_, Cell* skip, int32_t operation);

void init();

// Body of the uppercase and lowercase natives: changes the first argument
// (base[0], a char! or any-string!, on the argument stack) in place, from
// its head, limited by the /part value at base[part_index] (-1: absent).
// Returns the argument.
Cell* change_case(Cell* base, int32_t part_index, bool upper);

}  // namespace vyn::string
