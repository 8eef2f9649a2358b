// unset!, none! and logic!, and the truth tests.
#pragma once
#include "datatypes/cell.h"

namespace vyn {
namespace unset { void init(); Cell* push(); Cell* box(); }
namespace none { void init(); Cell* push(); Cell* box(); Cell* make_in(Node block); }
namespace logic {
void init();
Cell* push(bool b);
Cell* box(bool b);
Cell* make_in(Node block, bool b);
bool true_q(const Cell* v);      // plain test: unset counts as true
bool checked_true_q(const Cell* v);  // checked test: unset raises script no-return
}  // namespace logic
}  // namespace vyn
