// Unicode codecs between string! values and external UTF-8 / UTF-16 text,
// in-place widening of string buffers, and terminal display width.
#pragma once
#include <cstdint>
#include <string>

#include "datatypes/cell.h"
#include "runtime/memory.h"

namespace vyn::unicode {

// Widening in place; the buffer may move, the node stays.
SeriesBuffer* widen_1_to_2(Node n);
SeriesBuffer* widen_1_to_4(Node n);
SeriesBuffer* widen_2_to_4(Node n);

// Decoding.
const uint8_t* fast_decode_utf8_char(const uint8_t* p, int32_t* cp);
int32_t decode_utf8_char_strict(const uint8_t* p, int32_t* avail);
int32_t utf8_length_of(int32_t cp);
int32_t encode_utf8_char(int32_t cp, uint8_t* dst);

// External text to a new string series (node); raises access invalid-utf8.
Node load_utf8(const uint8_t* src, uint32_t size);
Node string_from_utf16le(const uint16_t* src, uint32_t units, Cell* target);

// String value (from its head) to UTF-8 appended to `out`; part < 0: all.
void to_utf8(Cell* s, std::string& out, int32_t part = -1, bool crlf = false);

int32_t char_width(int32_t cp);

}  // namespace vyn::unicode
