// binary!: a byte series (unit 1). Cell: head index in word 1, node in
// word 2, word 3 unused. The value is the bytes from the head to the tail.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/memory.h"

namespace vyn::binary {

// Turns the cell into an empty binary (head 0) over a new byte series of
// at least `capacity` bytes (16 when 0). The cell is unset! while the series
// is allocated, so it must be a stable cell. Callers that fill the buffer
// themselves set its `used` count.
Cell* make_at(Cell* c, uint32_t capacity);
Cell* make_in(Cell* block, uint32_t capacity);
// A binary holding a copy of n bytes, appended to the block (rooted cell)
// when one is given, else pushed on the argument stack. The source may lie
// in a series buffer.
Cell* load_raw(const uint8_t* bytes, int32_t n, Cell* block);
inline Cell* load(const uint8_t* bytes, int32_t n) { return load_raw(bytes, n, nullptr); }
Cell* push(const Cell* bin);

// Readers; a head past the tail is moved back to the tail.
int32_t rs_length(Cell* bin);
uint8_t* rs_head(Cell* bin);
uint8_t* rs_tail(Cell* bin);
bool rs_tail_q(Cell* bin);
int32_t get_byte(const Cell* bin, int32_t offset);  // from the buffer start
// Stores the low 8 bits of an integer! or char! (no range check); any other
// value is script invalid-arg, raised before anything is written.
void value_to_byte(uint8_t* dst, const Cell* value);

// Writes the #{...} text (base 16, 32 bytes a line past 30 bytes unless flat;
// with only, no braces). Answers the budget left.
int32_t serialize(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
                  bool mold, int32_t indent);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
// Byte comparison from the heads; -2 when b is not a binary.
int32_t compare(Cell* a, Cell* b, int32_t op);

void init();

}  // namespace vyn::binary
