// Unicode codecs between string! values and external UTF-8 / UTF-16 text,
// in-place widening of string buffers, and terminal display width.
//
// Strings keep code points in 1-, 2- or 4-byte units (Latin-1, UCS-2,
// UCS-4); UTF-8 and UTF-16 exist only outside them. The string! cell: w1
// head index in characters, w2 node of the buffer, w3 0 or the node of the
// value's conversion cache (a byte series reused by every conversion of that
// cell, so a converted text stays valid only until the next conversion of the
// cell and, as an address, until the next allocation).
//
// Cells passed in must be stable (argument stack or root guard) when the
// routine may allocate; source addresses may point into series buffers:
// loaders copy their input before allocating.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/cell.h"
#include "runtime/memory.h"

namespace vyn::unicode {

// Widening in place; the buffer may move, the node stays. The returned
// buffer is valid until the next allocation.
SeriesBuffer* widen_1_to_2(Node n);
SeriesBuffer* widen_1_to_4(Node n);
SeriesBuffer* widen_2_to_4(Node n);

// Decoding.
// One code point (-1 for an invalid or cut sequence) and the address after
// it; reads nothing at or past `end`.
const uint8_t* fast_decode_utf8_char(const uint8_t* p, const uint8_t* end, int32_t* cp);
// The same for NUL-terminated text: reads at most the sequence's own bytes
// or the one byte that breaks it; a NUL inside a sequence ends it unconsumed.
const uint8_t* fast_decode_utf8_char(const uint8_t* p, int32_t* cp);
int32_t count_utf8_chars(const uint8_t* start, const uint8_t* end);
const uint8_t* skip_utf8_chars(const uint8_t* start, const uint8_t* end, int32_t n);
int32_t utf8_seq_length(uint8_t lead);
// *avail: bytes available on entry, the sequence length on return. -1 when
// the input ends inside a sequence; access error invalid-utf8 when malformed
// (overlong forms, surrogates and values above 10FFFFh are malformed).
int32_t decode_utf8_char_strict(const uint8_t* p, int32_t* avail);

// Encoding. Code points outside 0..10FFFFh raise script error invalid-char.
int32_t utf8_length_of(int32_t cp);
int32_t utf8_string_size(const uint8_t* start, const uint8_t* end, uint32_t unit);
int32_t encode_utf8_char(int32_t cp, uint8_t* dst);
int32_t encode_utf8_char_part(int32_t cp, uint8_t* dst, int32_t room);
int32_t encode_utf16_char(int32_t cp, uint16_t* dst);  // 0 units for a non-code point
uint16_t* cstring_to_utf16(const char* src, uint16_t* dst);

// String values (from the head, a head past the tail counting as the tail)
// to external text.
// Into the cell's conversion cache; *part: characters in (-1 all), bytes out.
Node string_to_utf8(Cell* s, int32_t* part, bool crlf);
const char* to_utf8(Cell* s, int32_t* part);
const char* to_utf8_crlf(Cell* s, int32_t* part, bool crlf);
// Into caller storage (sized by the caller); the byte count, NUL not counted.
int32_t string_to_utf8_at(const Cell* s, uint8_t* dst, int32_t part, bool nul);
int32_t string_to_utf8_into(const Cell* s, uint8_t* dst, int32_t room, int32_t part, bool nul);
// Appended to `out`; part < 0: all. Allocates nothing.
void to_utf8(const Cell* s, std::string& out, int32_t part = -1, bool crlf = false);
// NUL-terminated UTF-16LE in the cell's conversion cache; *part: characters
// in, 16-bit units out. Null when a 4-byte string holds a non-code point.
const uint16_t* string_to_utf16(Cell* s, int32_t* part, bool crlf);
const uint16_t* to_utf16(Cell* s);  // whole string, LF written as CR LF
int32_t utf16_extra_size(const uint8_t* start, const uint8_t* end, uint32_t unit);
// The cell's conversion cache, made or grown to at least `size` bytes.
uint8_t* scratch_buffer(Cell* s, uint32_t size);

// External text to a new string series (node) in the narrowest unit.
// UTF-8 loads raise access error invalid-utf8 on malformed input; with
// `unconsumed` null an input that ends inside a character is malformed too,
// otherwise the count of its trailing bytes goes there (callers preset 0).
// A target cell's buffer is overwritten from its start and keeps at least
// its unit; malformed input leaves it untouched.
Node string_from_utf8(const uint8_t* src, uint32_t size, Cell* target, int32_t* unconsumed, bool cr);
Node load_utf8(const uint8_t* src, uint32_t size);
Node load_utf8_into(const uint8_t* src, uint32_t size, Cell* target, int32_t* unconsumed);
// UTF-16LE; a null source reads the target's conversion cache. A surrogate
// without its partner raises script error invalid-char.
Node string_from_utf16le(const uint16_t* src, uint32_t units, Cell* target, bool cr = false);
uint32_t utf16_unit_needed(const uint16_t* src, uint32_t units);

// Terminal cells of a code point: 0, 1 or 2.
bool in_ranges_q(int32_t cp, const int32_t* table, uint32_t entries);
int32_t char_width(int32_t cp);
int32_t char_width_cjk(int32_t cp);  // East Asian ambiguous characters count 2

}  // namespace vyn::unicode
