// Case folding of code points (simple one-to-one mappings).
//
// An ASCII character is answered inline (only its letters change, by 20h),
// so the common character costs no call; the rest goes to the tables.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::case_folding {
int32_t map_char_tables(int32_t cp, bool upper);  // the table look-up, for any code point

inline int32_t ascii_upper(int32_t cp) { return (cp >= 'a' && cp <= 'z') ? cp - 0x20 : cp; }
inline int32_t ascii_lower(int32_t cp) { return (cp >= 'A' && cp <= 'Z') ? cp + 0x20 : cp; }

// The upper-case (true) or lower-case (false) form.
inline int32_t map_char(int32_t cp, bool upper) {
  if (static_cast<uint32_t>(cp) < 0x80) return upper ? ascii_upper(cp) : ascii_lower(cp);
  return map_char_tables(cp, upper);
}
inline int32_t upper(int32_t cp) { return map_char(cp, true); }
inline int32_t lower(int32_t cp) { return map_char(cp, false); }
inline int32_t upper_char(int32_t cp) { return map_char(cp, true); }
int32_t other_case(int32_t cp);             // upper form, or lower form when upper is itself

}  // namespace vyn::case_folding
