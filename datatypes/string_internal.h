// Helpers shared by the string! source files (storage, read-side actions,
// modifying actions). Not for other modules: use datatypes/string.h.
#pragma once
#include <cstdint>
#include <cstring>

#include "datatypes/series.h"
#include "runtime/cell.h"
#include "runtime/collector.h"
#include "runtime/memory.h"

namespace vyn::string::detail {

inline void store_char(uint8_t* p, uint32_t unit, int32_t cp) {
  switch (unit) {
    case 1: *p = static_cast<uint8_t>(cp); break;
    case 2: p[0] = static_cast<uint8_t>(cp); p[1] = static_cast<uint8_t>(cp >> 8); break;
    default: std::memcpy(p, &cp, 4); break;
  }
}

// The unit a single character needs when appended (1-byte units hold up to
// 7Fh there); negative codes need 4 bytes.
inline uint32_t append_unit_for(int32_t cp) {
  uint32_t u = static_cast<uint32_t>(cp);
  return u < 0x80 ? 1 : (u < 0x10000 ? 2 : 4);
}

// The text of `src` (a series of strings' widths: 1, 2 or 4 bytes) from its
// head, at most `part` units when part >= 0, copied onto the tail of `tb`
// when both have the same width and `tb` has room for it: a plain copy,
// with no widening to consider and nothing to grow. False, with nothing
// done, for anything else (an empty text or a head past the tail
// included), which the callers' general paths take. The text lies before
// the tail even when both share a buffer, so the two never overlap.
[[gnu::always_inline]] inline bool copy_same_width(SeriesBuffer* tb, const Cell* src, int32_t part) {
  SeriesBuffer* sb = memory::buffer(src->node());
  const uint32_t tf = tb->flags;
  if ((tf ^ sb->flags) & SB_WIDTH_MASK) return false;
  if (!((0x16u >> (tf & SB_UNIT_BITS)) & 1)) return false;
  const uint32_t shift = tb->shift();
  const uint32_t len = sb->used >> shift;
  const int32_t h = src->head();
  const uint32_t from = h < 0 ? 0 : static_cast<uint32_t>(h);
  if (from >= len) return false;
  uint32_t count = len - from;
  if (part >= 0 && static_cast<uint32_t>(part) < count) count = static_cast<uint32_t>(part);
  const uint32_t bytes = count << shift;
  if (static_cast<uint64_t>(tb->used) + bytes > tb->size) return false;
  series::copy_short(tb->tail(), sb->data() + (static_cast<size_t>(from) << shift), bytes);
  tb->used += bytes;
  return true;
}

// Upper-case folding with a table for the Latin-1 range.
// The table is filled on first use (case folding is ready by then);
// fold_table() answers it filled.
const int32_t* fold_table();
int32_t map_upper_slow(int32_t cp);
// The bytes (0-FFh) whose folded form is `folded`, at most two: out[1]
// repeats out[0] when there is one. False when more than two fold to it.
bool byte_fold_class(int32_t folded, uint8_t out[2], int* count);
inline int32_t fold_with(const int32_t* table, int32_t cp) {
  return (static_cast<uint32_t>(cp) < 256) ? table[cp] : map_upper_slow(cp);
}

// A string cell for the text of a string-family or symbol! cell: the cell
// itself, or a string! over the symbol's text held in `holder`.
Cell* text_of(Cell* c, Root& holder);

// Length, clamped head and unit without writing the cell.
struct View {
  int32_t head;    // clamped to 0..length
  int32_t length;  // of the whole buffer
  uint32_t unit;
};
inline View view_of(const Cell* s) {
  SeriesBuffer* b = memory::buffer(s->node());
  View v;
  v.unit = b->unit();
  v.length = static_cast<int32_t>(b->length());
  int32_t h = s->head();
  v.head = h < 0 ? 0 : (h > v.length ? v.length : h);
  return v;
}

// A word! cell naming a refinement, for the error arguments that name one.
Cell refinement_word(const Cell& refinement);

// Overflow-checked size of a string of `chars` characters of `unit` bytes:
// anything past 31 bits is internal error no-memory.
uint64_t checked_chars(uint64_t chars);

// Makes room for `chars` characters in at least `unit`-byte units, growing
// and widening in one pass when both are needed; growth doubles the buffer
// when that is enough. Returns the buffer (re-read it after any allocation).
SeriesBuffer* ensure_room(Node n, uint32_t unit, uint64_t chars);

// Repeats the `count` characters that end at the tail so that they appear
// `dup` times (the copied span doubles each step). Room must exist.
void repeat_tail(SeriesBuffer* b, uint32_t unit, int32_t count, int32_t dup);

// Copies the first `run` bytes at `start` until `total` bytes are filled,
// doubling the copied span each step.
void fill_by_doubling(uint8_t* start, uint64_t run, uint64_t total);

// The element at p of a series of the given datatype as a value: an
// integer! byte for binary!, the element by its type for vector!
// (`vector_type` its element type id), else a char!.
void box_element(Cell* out, uint8_t series_type, uint32_t vector_type, const uint8_t* p, uint32_t unit);

// Reports a change to the owner of an owned series (ownership::check),
// skipping the table look-up for series that carry no owner marker.
bool report_change(const Cell* series, uint32_t action_sym, const Cell* value, int32_t index,
                   int32_t part);

// The append and insert slots of string! (both report to the owner).
Cell* append_slot(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool);
Cell* insert_slot(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool);

}  // namespace vyn::string::detail
