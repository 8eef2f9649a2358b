// tuple!: 3 to 12 unsigned bytes held in the cell. The length is in header
// bits 19-22; byte 1 is the lowest byte of word 1, byte 5 the lowest of
// word 2, byte 9 the lowest of word 3. Bytes past the length are 0.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::tuple {

constexpr int32_t MAX_LENGTH = 12;
constexpr uint32_t LENGTH_SHIFT = 19;
constexpr uint32_t LENGTH_MASK = 0xFu << LENGTH_SHIFT;

inline int32_t length(const Cell* c) { return static_cast<int32_t>((c->header & LENGTH_MASK) >> LENGTH_SHIFT); }
// Byte i (0-based, 0..11) of the payload.
inline uint8_t byte_at(const Cell* c, int32_t i) {
  uint32_t w = i < 4 ? c->w1 : i < 8 ? c->w2 : c->w3;
  return static_cast<uint8_t>(w >> (8 * (i & 3)));
}
void set_byte(Cell* c, int32_t i, uint8_t b);  // payload byte only, length unchanged

// Sets the type and length keeping the other header flags, then the
// bytes; fewer than 3 bytes are padded with zeros to 3, more than 12 are cut.
Cell* make_at(Cell* c, const uint8_t* bytes, int32_t count);
// A tuple of `length` bytes from three raw payload words.
Cell* make_at_words(Cell* c, int32_t length, uint32_t w1, uint32_t w2, uint32_t w3);
Cell* push(int32_t length, uint32_t w1, uint32_t w2, uint32_t w3);
Cell* make_in(Cell* block, const uint8_t* bytes, int32_t count);

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
// -1, 0 or 1 comparing the bytes in order (a shorter tuple is padded with
// zeros); -2 when b is not a tuple.
int32_t compare(Cell* a, Cell* b, int32_t op);
bool zero_q(const Cell* c);

// The colour written by a hexadecimal issue (#rgb, #rrggbb, #rrggbbaa) into
// the cell; script invalid-data for any other text.
Cell* from_issue(const Cell* issue, Cell* out);
// Byte-wise arithmetic on the current frame's first two argument cells,
// saturating every byte to 0..255; the result replaces the first cell. A
// number on the left (passed on by float! arithmetic) is swapped for add,
// multiply, and, or, xor and refused otherwise.
void do_math(int32_t op);

void init();

}  // namespace vyn::tuple
