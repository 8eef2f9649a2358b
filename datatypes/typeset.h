// typeset!: a set of datatype ids held in the cell. Words 1-3 are 96 bits
// seen as 12 bytes in memory order (byte 0 is the lowest byte of word 1);
// datatype id n is bit 80h >> (n mod 8) of byte n div 8, most significant
// bit first. Bit 0 and bits above the last registered id carry no type.
//
// triple!: three signed 32-bit integers in words 1-3, an internal record
// type with a printed form only.
//
// Bits 20-21 of a typeset header carry the argument kind when the typeset
// sits in an argument cache (0 word, 1 get-word, 2 lit-word, 3 return:).
#pragma once
#include <cstring>
#include <bit>
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::typeset {

constexpr uint32_t KIND_SHIFT = 20;
constexpr uint32_t KIND_MASK = 3u << KIND_SHIFT;
// The kinds of the typesets of an argument cache: how an argument is
// fetched, or the return type.
constexpr uint32_t KIND_WORD = 0, KIND_GET = 1, KIND_LIT = 2, KIND_RETURN = 3;
inline uint32_t arg_kind(const Cell* ts) { return (ts->header & KIND_MASK) >> KIND_SHIFT; }

// Bit tests on a cell's payload (no type check on the cell).
inline uint8_t* bytes(Cell* ts) { return reinterpret_cast<uint8_t*>(&ts->w1); }
inline const uint8_t* bytes(const Cell* ts) { return reinterpret_cast<const uint8_t*>(&ts->w1); }
// The test reads the word holding the type's byte: on a little-endian host
// byte b of a word is its bits 8b-8b+7, so id n is bit (n xor 7) mod 32 of
// word n div 32 (argument checks run it once per argument of every call).
static_assert(std::endian::native == std::endian::little);
// Every datatype id is below 64, so the first two words read as one 64-bit
// word (id n is its bit n xor 7) answer with a single shift.
inline bool has(const Cell* ts, uint8_t type) {
  if (type < 64) [[likely]] {
    uint64_t w;
    std::memcpy(&w, &ts->w1, sizeof w);
    return ((w >> (type ^ 7u)) & 1u) != 0;
  }
  return type < 96 && ((ts->w3 >> ((type ^ 7u) & 31u)) & 1u) != 0;
}
inline void set(Cell* ts, uint8_t type) {
  if (type < 96) bytes(ts)[type >> 3] |= static_cast<uint8_t>(0x80u >> (type & 7));
}
inline void clear(Cell* ts) { ts->w1 = ts->w2 = ts->w3 = 0; }
inline Cell* make_empty(Cell* out) { *out = Cell{T_TYPESET, 0, 0, 0}; return out; }

// Every datatype but unset!: the type list of an argument whose spec gives none.
Cell* make_any(Cell* out);
int32_t count(const Cell* ts);  // members among the registered ids

Cell* push(const Cell* ts);                    // a copy on the argument stack
Cell* make_in(Node block, uint32_t w1, uint32_t w2, uint32_t w3);
Cell* make_any_in(Node block);
// Builds `out` from a function spec's type block (words are looked up;
// nested blocks are skipped; a word whose value is a word adds object!).
// Raises script invalid-type-spec for anything else. `out` may be any cell:
// nothing is allocated.
Cell* from_block(const Cell* types, Cell* out);
// The same, at the tail of `block`.
Cell* from_block_in(Node block, const Cell* types);
void add_type(Cell* ts, const Cell* value);    // word -> its value; typeset or datatype
Cell* to_block(const Cell* ts, Cell* out);     // words of the members, ascending
// Set and bitwise operations: op 5 or~, 6 and~, 7 xor~, and the codes of
// block::SetOp (8 unique: a itself, 9 union, 10 intersect, 11 exclude, 12
// difference). b is a typeset! or a datatype! (the typeset of that one
// type), else script invalid-arg with it. The result goes to `out`, which
// may be a; nothing is allocated.
Cell* set_operation(Cell* out, Cell* a, Cell* b, int32_t operation);
void do_bitwise(int32_t op);                   // on the current frame; the result slot gets it

// Action slots.
Cell* make(Cell* proto, Cell* given, int32_t type);  // make and to
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
Cell* complement(Cell* value);
void and_t();
void or_t();
void xor_t();
Cell* find(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any,
           Cell* with, Cell* skip, bool last, bool reverse, bool tail, bool match);

void init();  // registers typeset! (id 33)

}  // namespace vyn::typeset

namespace vyn::triple {
Cell* push(int32_t a, int32_t b, int32_t c);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
void init();  // registers triple! (id 31)
}  // namespace vyn::triple
