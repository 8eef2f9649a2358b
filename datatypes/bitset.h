// bitset!: a set of non-negative integers, above all a set of characters
// (a charset) that string search, trimming and PARSE test characters
// against.
//
// Cell: type T_BITSET, w2 the node of a byte series (unit 1); w1 and w3
// carry nothing. Bit n is bit 80h >> (n mod 8) of byte n div 8, most
// significant bit first (the order of typeset!). The stored length is the
// series' used bytes; length? is 8 times it.
//
// A bitset may be complemented (buffer flag SB_COMPLEMENT): the stored
// bytes are always the actual membership bits, and the flag says what every
// number beyond them is: a member when set, not one when clear. So the set
// of everything but a, b and c stores 13 bytes with those three bits clear.
// Bytes between the tail and the end of the buffer hold the flag's fill
// (00h or FFh), and every writer that moves the tail writes them again.
//
// A bitset grows no further than MAX_BITS bits: a member description that would need more
// raises script out-of-range rather than allocating hundreds of megabytes
// for one large number. Testing a number never grows the bitset.
//
// Cells passed in must be stable (argument stack, root guards): anything
// that writes may allocate, and the owner of a bitset held by an object is
// told about changes, which runs its handler.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/memory.h"

namespace vyn::bitset {

constexpr uint32_t SB_COMPLEMENT = 1u << 19;

// 2^24 bits (2 MB of bytes): fifteen times the Unicode range, far beyond
// any charset, and small enough that a stray number in a member description cannot take
// the process's memory.
constexpr int64_t MAX_BITS = int64_t{1} << 24;

inline bool complemented_q(const SeriesBuffer* b) { return (b->flags & SB_COMPLEMENT) != 0; }
// Membership of n on raw bytes (nbits = 8 x the stored length): beyond the
// bits, and for a negative n, the complement flag answers.
inline bool member_q(const uint8_t* bytes, int64_t nbits, bool complemented, int64_t n) {
  if (n < 0 || n >= nbits) return complemented;
  return (bytes[n >> 3] & (0x80u >> (n & 7))) != 0;
}
// Membership of n in a bitset cell. Allocates nothing.
inline bool has(const Cell* bits, int64_t n) {
  SeriesBuffer* b = memory::buffer(bits->node());
  return member_q(b->data(), static_cast<int64_t>(b->used) * 8, complemented_q(b), n);
}

// A new bitset of `bytes` stored bytes, all clear (plain) or all set
// (complemented), written into `out` (any cell, a fresh stack cell included:
// it is cleared before anything allocates).
Cell* make_at(Cell* out, uint32_t bytes, bool complemented);

// The member language. process applies a member description (char!, integer!, float!,
// string!, or a block of those with `a - b` ranges) to a bitset:
// op OP_SIZE computes the highest number named (no bitset needed), OP_SET
// adds the numbers, OP_CLEAR takes them out, OP_TEST answers whether all
// are members (1) or not (0). Other answers: the highest number, -1 when
// the member description names none. `kind` chooses the error for a member description it cannot use:
// bad-make-arg, bad-to-arg, or invalid-arg.
enum Op : int32_t { OP_SIZE = 0, OP_SET = 1, OP_TEST = 2, OP_CLEAR = 3 };
enum ErrorKind : int32_t { KIND_MAKE = 0, KIND_TO = 1, KIND_OTHER = 2 };
int64_t process(Cell* given, Cell* bits, int32_t op, int32_t kind);

// Set and bitwise operations: op 5 or~, 6 and~, 7 xor~, and the codes of
// block::SetOp (8 unique, 9 union, 10 intersect, 11 exclude, 12
// difference). The result is a new bitset in `out` (unique: set1 itself);
// out may be set1. set2 must be a bitset! (unused for unique), else script
// invalid-type with its datatype. Complemented operands combine member for
// member: the result holds exactly the numbers the operation names.
Cell* set_operation(Cell* out, Cell* set1, Cell* set2, int32_t operation);

// Action slots.
Cell* make(Cell* proto, Cell* given, int32_t type);
Cell* to(Cell* proto, Cell* given, int32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
Cell* complement(Cell* value);  // pushed
Cell* negate(Cell* value);      // written over the argument
Cell* pick(Cell* bits, int32_t index, Cell* index_cell);               // pushed logic!
Cell* poke(Cell* bits, int32_t index, Cell* value, Cell* index_cell);  // the value
Cell* find(Cell* bits, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with,
           Cell* skip, bool last, bool reverse, bool tail, bool match);  // pushed true or none
Cell* append(Cell* bits, Cell* value, int32_t part, bool only, int32_t dup, bool append);
Cell* remove(Cell* bits, Cell* part, Cell* key);
Cell* clear(Cell* bits);
Cell* copy(Cell* value, Cell* target, Cell* part, bool deep, Cell* types);
int32_t length_q(Cell* bits);
// The first byte of the stored bits (a bitset has no head position);
// valid until the next allocation.
inline uint8_t* rs_head(const Cell* bits) { return memory::buffer(bits->node())->data(); }
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt);

void init();  // registers bitset! (id 30)

}  // namespace vyn::bitset
