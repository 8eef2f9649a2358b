/*
 * Reuses the string routines for the real work and then overwrites the type id, since those
 * routines leave a plain string type in the cell.
 */
#include "datatypes/delimited.h"

#include <cstring>

#include "datatypes/string.h"

namespace vyn::delimited {

Cell* make_at(Cell* c, uint32_t capacity, uint32_t unit, uint8_t type) {
  string::make_at_unit(c, capacity, unit);
  c->set_type(type);
  return c;
}

Cell* load(const char* utf8, int32_t size, Cell* dst, uint8_t type) {
  Cell* c = string::load(utf8, size, dst);
  c->set_type(type);
  return c;
}

int32_t write(Cell* value, Cell* buffer, const char* open, const char* close, int32_t part) {
  int64_t n = static_cast<int64_t>(string::rs_length(value)) + std::strlen(open) + std::strlen(close);
  if (*open) string::append_cstring(buffer, open);
  string::concatenate(buffer, value, -1, 0, true, string::Concat::append);
  if (*close) string::append_cstring(buffer, close);
  // A budget of 10 with one stored character between "<" and ">" leaves 7.
  int64_t r = static_cast<int64_t>(part) - n;
  return r < INT32_MIN ? INT32_MIN : static_cast<int32_t>(r);
}

}  // namespace vyn::delimited
