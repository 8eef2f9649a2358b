// What tag!, email! and ref! share: each is a string! under another type id
// whose text form puts fixed delimiters around the stored characters. The
// three datatype files keep only what differs (their delimiters, email!'s
// user and host paths, the slots they take from string!).
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::delimited {

// Turns the cell into an empty string of that unit typed `type` (a stable cell).
Cell* make_at(Cell* c, uint32_t capacity, uint32_t unit, uint8_t type);
// Decodes UTF-8 text into a new string typed `type` in dst, or pushed when dst is null.
Cell* load(const char* utf8, int32_t size, Cell* dst, uint8_t type);
// Appends open, the stored characters unchanged (no escapes), then close;
// returns the budget less every character written, delimiters included.
int32_t write(Cell* value, Cell* buffer, const char* open, const char* close, int32_t part);

}  // namespace vyn::delimited
