// Case folding of code points (simple one-to-one mappings).
#pragma once
#include <cstdint>

namespace vyn::case_folding {
void init();
int32_t map_char(int32_t cp, bool upper);   // upper-case (true) or lower-case (false) form
inline int32_t upper(int32_t cp) { return map_char(cp, true); }
inline int32_t lower(int32_t cp) { return map_char(cp, false); }
}  // namespace vyn::case_folding
