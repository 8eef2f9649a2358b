// binary!: a byte series (unit 1). Cell: head index in word 1, node in
// word 2, word 3 unused. The value is the bytes from the head to the tail.
//
// Also the one home of the base-2, 16, 58 and 64 codecs (enbase, debase,
// to binary! of an issue). The codecs work on plain memory and allocate
// nothing the collector sees, so their callers size and root the output
// series first, then take fresh addresses into the buffers.
#pragma once
#include <cstddef>
#include <cstdint>

#include <vector>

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

// ---------------------------------------------------------------- codecs
// Encoders write plain text (no line breaks, no prefix) at dst and return
// its end; dst has room for encoded_size(base, n) characters.
uint8_t* encode_2(uint8_t* dst, const uint8_t* src, size_t n);
uint8_t* encode_16(uint8_t* dst, const uint8_t* src, size_t n);
uint8_t* encode_58(uint8_t* dst, const uint8_t* src, size_t n);
uint8_t* encode_64(uint8_t* dst, const uint8_t* src, size_t n);
// Characters the encoder of the base writes for n bytes (base 58: an upper
// bound).
uint64_t encoded_size(int32_t base, uint64_t n);
// Decoders read n characters of `unit` bytes (1, 2 or 4) and write the
// bytes at out, which has room for decoded_capacity(base, n). They answer
// the byte count, or -1 when the text is not valid in that base. ";"
// comments out the rest of a line in every base.
int64_t decode_2(const uint8_t* text, size_t n, uint32_t unit, uint8_t* out);
int64_t decode_16(const uint8_t* text, size_t n, uint32_t unit, uint8_t* out);
int64_t decode_58(const uint8_t* text, size_t n, uint32_t unit, uint8_t* out);
int64_t decode_64(const uint8_t* text, size_t n, uint32_t unit, uint8_t* out);
uint64_t decoded_capacity(int32_t base, uint64_t n);
// Either of the above by base (2, 16, 58 or 64).
uint8_t* encode(int32_t base, uint8_t* dst, const uint8_t* src, size_t n);
int64_t decode(int32_t base, const uint8_t* text, size_t n, uint32_t unit, uint8_t* out);

// Decodes the text (a rooted any-string! cell, from its head) in the base
// into a new binary written to `out` (a stable cell); false, out untouched,
// when the text does not decode.
bool decode_text(int32_t base, Cell* text, Cell* out);
// Turns the issue's text, read as base 16, into a binary in `out`; script
// invalid-data with the issue when it is not hexadecimal.
Cell* from_issue(Cell* issue, Cell* out);

// ---------------------------------------------------------------- actions
// The bytes a value stands for when put into a binary (char!, integer!
// -128..255, binary!, tuple!, any-string!, and blocks of them); part > 0
// limits the bytes (for a block without only: the elements). Other types
// are formed when form_others, else script bad-to-arg; an integer out of
// range is script invalid-arg. Nothing is written to any series.
void bytes_of(Cell* value, int32_t part, bool only, bool form_others, std::vector<uint8_t>& out);
Cell* to(Cell* proto, Cell* given, int32_t type);
Cell* append(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool append);
Cell* change(Cell* series, Cell* value, int32_t part, bool only, int32_t dup);
Cell* trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with);
// Removes zero bytes at the head and/or the tail (both when neither flag).
void trim_zeros(Cell* bin, bool head, bool tail);
Cell* complement(Cell* bin);
// and (6), or (5), xor (7) of the current frame's two arguments; the new
// binary replaces the first.
void bitwise_op(int32_t op);

void init();

}  // namespace vyn::binary
