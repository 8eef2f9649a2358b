// email!: a string written as user@host; the text is kept as written.
// Same cell and buffer as string! (head index, node, units of 1, 2 or 4).
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::email {

// Turns the cell into an empty email! of that unit (a stable cell).
Cell* make_at(Cell* c, uint32_t capacity, uint32_t unit);
// Decodes UTF-8 text into a new email! in dst, or pushed when dst is null.
Cell* load(const char* utf8, int32_t size, Cell* dst);
Cell* push(const Cell* value);

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
// e/user, e/host (read and set in place) and e/N (string!'s character access).
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt);

void init();

}  // namespace vyn::email
