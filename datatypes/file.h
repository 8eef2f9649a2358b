// file!: a string naming a file, written with a leading "%", quoted when it
// holds characters outside the file notation. Same cell and buffer as
// string!; its actions are url!'s where it has none of its own.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::file {

// Turns the cell into an empty file! of that unit (a stable cell).
Cell* make_at(Cell* c, uint32_t capacity, uint32_t unit);
// Decodes UTF-8 text into a new file! in dst, or pushed when dst is null.
Cell* load(const char* utf8, int32_t size, Cell* dst);
Cell* push(const Cell* value);

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);

void init();

}  // namespace vyn::file
