// series!: the abstract datatype (id 42, never the type of a value) whose
// actions every series datatype inherits: navigation, queries, element
// access and the generic in-place editors. They work on any buffer through
// its unit (16 for cells; 1, 2 or 4 for strings; 1 for binary!; the element
// width for vector!) and branch by datatype only where the meaning of an
// element matters (cell, character, byte, vector element) or a hash! index
// must follow the change.
//
// Cells passed in must not move while the routine runs (argument stack, root
// guards): most routines may allocate. Results that are new values are
// pushed on the argument stack unless said otherwise.
#pragma once
#include <cstdint>
#include <cstring>

#include "datatypes/ownership.h"
#include "runtime/cell.h"
#include "runtime/memory.h"

namespace vyn::series {

// From this length on, a block taken from or removed at its very head starts
// later in its buffer (memory::drop_head) rather than moving what follows;
// a shorter one is moved, which keeps a small queue's room where it is.
constexpr int32_t DROP_HEAD_MIN = 32;

// Reports an in-place change of the series to its owner (ownership::check).
// Only a series whose buffer carries the owner marker can have one, so the
// table look-up is skipped for all others; image! keeps its marker in the
// cell, not shared by other references, so it is always looked up.
inline bool report_change(const Cell* s, uint32_t action_sym, const Cell* value, int32_t index,
                          int32_t part) {
  if (!s->is(T_IMAGE) && !(s->node() && (memory::buffer(s->node())->flags & SB_OWNED))) return false;
  return ownership::check(s, action_sym, value, index, part);
}

// The first and the last sizeof(T) bytes of n (sizeof(T) <= n <= 2 *
// sizeof(T)) copied by two loads and two stores, which overlap when n is
// less than twice the width.
template <typename T>
[[gnu::always_inline]] inline void copy_ends(uint8_t* dst, const uint8_t* src, uint32_t n) {
  T a, b;
  std::memcpy(&a, src, sizeof a);
  std::memcpy(&b, src + n - sizeof b, sizeof b);
  std::memcpy(dst, &a, sizeof a);
  std::memcpy(dst + n - sizeof b, &b, sizeof b);
}

// Copies n bytes between buffers that do not overlap. Appended and copied
// texts are mostly a few characters long, where a call to memcpy costs more
// than the copy: two overlapping loads and stores cover any n up to 16.
[[gnu::always_inline]] inline void copy_short(uint8_t* dst, const uint8_t* src, uint32_t n) {
  if (n >= 16) std::memcpy(dst, src, n);
  else if (n >= 8) copy_ends<uint64_t>(dst, src, n);
  else if (n >= 4) copy_ends<uint32_t>(dst, src, n);
  else if (n >= 2) copy_ends<uint16_t>(dst, src, n);
  else if (n) *dst = *src;
}

// Position helpers.
bool rs_tail_q(const Cell* s);           // head at or past the tail
int32_t buffer_length(const Cell* s);    // elements from the buffer start to the tail
// Moves the head by n only when the new head stays within 0..tail; answers
// whether the requested position is at or past the tail (moved or not).
bool rs_skip(Cell* s, int32_t n);
// Elements from the head (or from the buffer start) to the tail. A negative
// head counts as 0; a head beyond the tail is written back as the tail.
int32_t get_length(Cell* s, bool from_start);
// The new head for at (base 1) and skip (base 0), from the current frame:
// the series in its first cell, the offset (an integer!) in its second.
int32_t offset_index(int32_t base);
// The count a /part argument gives (an integer!, or a position in the same
// buffer), measured from the series' head; anything else raises script
// invalid-refine-arg.
int32_t part_count(const Cell* s, const Cell* part);

// Frame actions: read the current frame, write its first cell.
void at();
void skip();
void next();
void back();
void head();
void tail();
void head_q();
void tail_q();
void index_q();

// Actions (registry.h signatures).
int32_t length_q(Cell* s);
Cell* pick(Cell* s, int32_t index, Cell* index_cell);            // pushed: the element or none
Cell* poke(Cell* s, int32_t index, Cell* value, Cell* index_cell);  // the value
Cell* clear(Cell* s);
Cell* remove(Cell* s, Cell* part, Cell* key);
Cell* reverse(Cell* s, Cell* part, Cell* skip);
// The core of block/take and string/take. The argument cell is left as it
// was; the result is pushed: none when nothing was taken, else a series of
// the source's datatype holding the taken elements. Without /part that
// series lies on one shared fixed buffer reused by every take: copy the
// element out before anything else takes.
Cell* take(Cell* s, Cell* part, bool deep, bool last);
Cell* move(Cell* origin, Cell* target, Cell* part);
Cell* random(Cell* s, bool seed, bool secure, bool only);  // shuffle: the series; /only, /seed: pushed
Cell* copy(Cell* s, Cell* target, Cell* part, bool deep, Cell* types);  // the target
Cell* reflect(Cell* s, int32_t field);                     // pushed
Cell* modify(Cell* s, Cell* field, Cell* value, bool case_);  // the value

// The boxed element of a vector! (pushed) and the store into one; the
// vector datatype installs them. While null, vector! element access raises
// internal not-done.
extern Cell* (*vector_get_value)(const uint8_t* address, uint32_t width, uint8_t type);
extern void (*vector_set_value)(uint8_t* address, const Cell* value, uint32_t width);

void init();  // registers series!

}  // namespace vyn::series
