// paren! and the path datatypes as values: blocks of cells that the
// evaluator treats differently (a paren is evaluated in place, a path
// selects or sets through its elements). Storage, navigation, search and
// editing are block!'s; here are their registrations, make and to, form and
// mold (slashes, the quote and colon marks, round brackets) and the push
// helpers of compiled code.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::path {

// Sets the cell's header to the type (flags cleared) and pushes a copy.
Cell* push(Cell* c);
Cell* make_at(Cell* c, int32_t capacity);  // an empty path!, capacity below 1 counts as 1

// Actions of path! (lit-path!, set-path! and get-path! make, form and copy
// through them). make and to push their result.
Cell* make(Cell* proto, Cell* given, int32_t type);
Cell* to(Cell* proto, Cell* given, int32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
Cell* copy(Cell* value, Cell* target, Cell* part, bool deep, Cell* types);

void init();  // registers paren!, path!, lit-path!, set-path!, get-path!

}  // namespace vyn::path

namespace vyn::lit_path {
Cell* push(Cell* c);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
}  // namespace vyn::lit_path

namespace vyn::set_path {
Cell* push(Cell* c);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
}  // namespace vyn::set_path

namespace vyn::get_path {
Cell* push(Cell* c);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
}  // namespace vyn::get_path

namespace vyn::paren {
Cell* push(Cell* c);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
}  // namespace vyn::paren
