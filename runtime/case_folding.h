// Case folding of code points (simple one-to-one mappings).
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::case_folding {
void init();                                // builds the dense tables (start-up)
int32_t map_char(int32_t cp, bool upper);   // upper-case (true) or lower-case (false) form
inline int32_t upper(int32_t cp) { return map_char(cp, true); }
inline int32_t lower(int32_t cp) { return map_char(cp, false); }
inline int32_t upper_char(int32_t cp) { return map_char(cp, true); }
int32_t other_case(int32_t cp);             // upper form, or lower form when upper is itself

}  // namespace vyn::case_folding
