// datatype!: a value that stands for a datatype (w1 its id). The registry
// itself lives in runtime/registry; this file gives datatype! its actions.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/registry.h"

namespace vyn::datatype {

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);

void register_self();  // registers datatype! (the first type, right after the registry is emptied)

}  // namespace vyn::datatype
