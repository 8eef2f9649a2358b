// tag!: a string written between angle brackets; the text is kept without them.
// Same cell and buffer as string! (head index, node, units of 1, 2 or 4).
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::tag {

// Turns the cell into an empty tag! of that unit (a stable cell).
Cell* make_at(Cell* c, uint32_t capacity, uint32_t unit);
// Decodes UTF-8 text into a new tag! in dst, or pushed when dst is null.
Cell* load(const char* utf8, int32_t size, Cell* dst);
Cell* push(const Cell* value);

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);

void init();

}  // namespace vyn::tag
