/*
 * Prints and compares datatype values by using w1 as an index into the registry's entries, with a
 * fallback name for an entry that has none. The index is not checked, so w1 must be a valid id.
 */
#include "datatypes/datatype.h"

#include <cstring>

#include "datatypes/string.h"

namespace vyn::datatype {

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  const Entry& e = entries[value->w1];
  // Writes name_len bytes, where mold writes up to the terminator; the fallback here has 7 bytes,
  // without the "!".
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(e.name ? e.name : "unknown"), e.name ? e.name_len : 7);
  return part - (e.name ? e.name_len : 7);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  const Entry& e = entries[value->w1];
  const char* name = e.name ? e.name : "unknown!";
  int32_t len = static_cast<int32_t>(std::strlen(name));
  if (all) string::append_cstring(buffer, "#(");
  string::append_cstring(buffer, name);
  if (all) string::append_cstring(buffer, ")");
  // The 3 counts "#(" and ")".
  return part - len - (all ? 3 : 0);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  switch (op) {
    case C_EQUAL: case C_NOT_EQUAL: case C_STRICT_EQUAL: case C_SAME: case C_FIND:
      // Not-equal also answers 0 for a match.
      return (b->type() == T_DATATYPE && b->w1 == a->w1) ? 0 : 1;
    default:
      // Datatypes have no order, so sorting and less-than codes get -2.
      return -2;
  }
}

void register_self() {
  ActionSlots s;
  s.set(A_FORM, form).set(A_MOLD, mold).set(A_COMPARE, compare);
  register_type(T_DATATYPE, 0, "datatype!", s);
}

}  // namespace vyn::datatype
