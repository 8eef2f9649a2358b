// string! storage and editing: units, widening, character access, the
// concatenation core, makers and loaders, and the mold-buffer helpers that
// every datatype's form and mold write through.
//
// Cells passed in must not move while the routine runs (argument stack,
// root guards). Writers take the string cell or its node and re-read the
// buffer through the node after anything that may allocate; a returned
// SeriesBuffer* is only valid until the next allocation.
#pragma once
#include <cstdint>

#include "datatypes/cell.h"
#include "runtime/memory.h"

namespace vyn::string {

// Readers.
int32_t rs_length(Cell* s);       // from the head (clamped) to the tail
int32_t rs_abs_length(Cell* s);   // from the buffer start to the tail
uint8_t* rs_head(Cell* s);
uint8_t* rs_tail(Cell* s);
bool rs_tail_q(Cell* s);
inline int32_t get_char(const uint8_t* p, uint32_t unit) {
  switch (unit) {
    case 1: return *p;
    case 2: return p[0] | (p[1] << 8);
    default: { int32_t v; __builtin_memcpy(&v, p, 4); return v; }
  }
}
int32_t rs_abs_at(Cell* s, int32_t index);
int32_t rs_find_char(Cell* s, int32_t cp);
bool rs_find_char_folded(Cell* s, int32_t cp, int32_t step, bool case_sensitive);
bool starts_with_cstring(Cell* s, const char* text);

// Writers (absolute character indexes).
SeriesBuffer* append_char(Node n, int32_t cp);
SeriesBuffer* overwrite_char(Node n, int32_t index, int32_t cp);
SeriesBuffer* insert_char(Node n, int32_t index, int32_t cp);
SeriesBuffer* poke_char(Node n, int32_t index, int32_t cp);
void remove_char(Cell* s, int32_t index);
void remove_part(Cell* s, int32_t index, int32_t count);
void rs_truncate(Node n, int32_t count);
Cell* rs_reset(Cell* s);
SeriesBuffer* widen_to(Node n, uint32_t from, uint32_t to);
SeriesBuffer* append_cstring(Cell* s, const char* text);
SeriesBuffer* append_bytes(Cell* s, const uint8_t* bytes, int32_t count);
inline SeriesBuffer* append_char(Cell* s, int32_t cp) { return append_char(s->node(), cp); }
// Appends the characters of `src` from its head (at most `part` when part >= 0).
SeriesBuffer* concatenate(Cell* target, Cell* src, int32_t part, int32_t offset, bool keep_unit,
                          bool insert);

// Makers and loaders.
Cell* rs_make_at(Cell* c, uint32_t capacity);
Cell* make_at_unit(Cell* c, uint32_t capacity, uint32_t unit);
Cell* load(const char* utf8, int32_t size, Cell* dst);  // dst null: pushed on the argument stack
Cell* load_utf16le(const uint16_t* units, int32_t count, Cell* dst);
Cell* push(const Cell* s);

// Hex digits into caller-owned storage.
void byte_to_hex(uint8_t b, char out[3]);
void int_to_hex(int32_t v, bool minimal, char out[9]);

// Form and mold of string! (mold escapes come with the string actions).
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);

void init();

}  // namespace vyn::string
