#include "datatypes/point.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>

#include "runtime/registry.h"
#include "datatypes/string.h"
#include "runtime/stack.h"
#include "runtime/float_text.h"
#include "runtime/memory.h"

namespace vyn {

namespace {

uint32_t bits_of(float f) { return point_word(f); }

// Ten units in the last place, with a coarser rule at the top of the range
// where the spacing of float32 values is enormous.
bool almost_equal32(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  if (a == b) return true;
  uint32_t ba = bits_of(a), bb = bits_of(b);
  uint32_t ma = ba & 0x7FFFFFFFu, mb = bb & 0x7FFFFFFFu;
  if (ma >= 0x7F7FFFFFu || mb >= 0x7F7FFFFFu) {
    if ((ba ^ bb) & 0x80000000u) return false;
    uint32_t d = ma > mb ? ma - mb : mb - ma;
    return d < 0x100000u;
  }
  // Map the bit patterns onto one monotonic integer line.
  int64_t ia = (ba & 0x80000000u) ? 0x80000000LL - static_cast<int64_t>(ba) : static_cast<int64_t>(ba);
  int64_t ib = (bb & 0x80000000u) ? 0x80000000LL - static_cast<int64_t>(bb) : static_cast<int64_t>(bb);
  return std::llabs(ia - ib) <= 10;
}

int32_t compare_coords(const Cell* a, const Cell* b, int n, int32_t op) {
  switch (op) {
    case C_EQUAL:
    case C_NOT_EQUAL:
    case C_FIND:
      for (int i = 0; i < n; i++)
        if (!almost_equal32(point_coord(a, i), point_coord(b, i))) return 1;
      return 0;
    case C_STRICT_EQUAL:
      for (int i = 0; i < n; i++)
        if (!(point_coord(a, i) == point_coord(b, i))) return 1;
      return 0;
    case C_SAME:
      return (a->w1 == b->w1 && a->w2 == b->w2 && (n < 3 || a->w3 == b->w3)) ? 0 : 1;
    default:
      for (int i = 0; i < n; i++) {
        double d = static_cast<double>(point_coord(a, i)) - static_cast<double>(point_coord(b, i));
        if (std::isnan(d)) return 0;
        // A difference beyond the float32 range is no near-zero difference
        // (and must not be narrowed).
        if (std::fabs(d) <= FLT_MAX && almost_equal32(static_cast<float>(d), 0.0f)) continue;
        return d < 0 ? -1 : 1;
      }
      return 0;
  }
}

int32_t form_coords(const Cell* value, int n, Cell* buffer, int32_t part) {
  std::string text = "(";
  for (int i = 0; i < n; i++) {
    if (i) text += ", ";
    float_text::print(static_cast<double>(point_coord(value, i)), float_text::mode_point, text);
  }
  text += ')';
  string::append_bytes(buffer, reinterpret_cast<const uint8_t*>(text.data()),
                       static_cast<int32_t>(text.size()));
  return part - static_cast<int32_t>(text.size());
}

}  // namespace

namespace point2D {

Cell* make_at(Cell* c, float x, float y) {
  c->set_type(T_POINT2D);
  c->w1 = point_word(x);
  c->w2 = point_word(y);
  c->w3 = 0;
  return c;
}

Cell* make_in(Cell* block, float x, float y) {
  return make_at(memory::alloc_tail_cell(block->node()), x, y);
}

Cell* push(float x, float y) {
  Cell* c = stack::push_cell();
  c->header = T_POINT2D;
  return make_at(c, x, y);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return form_coords(value, 2, buffer, part);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return form_coords(value, 2, buffer, part);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  Cell other = *b;
  if (b->is(T_PAIR))
    make_at(&other, static_cast<float>(static_cast<int32_t>(b->w2)),
            static_cast<float>(static_cast<int32_t>(b->w3)));
  else if (!b->is(T_POINT2D))
    return -2;
  return compare_coords(a, &other, 2, op);
}

void init() {
  ActionSlots s;
  s.set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COMPARE, static_cast<CompareFn>(compare));
  datatype::register_type(T_POINT2D, 0, "point2D!", s);
}

}  // namespace point2D

namespace point3D {

Cell* make_at(Cell* c, float x, float y, float z) {
  c->set_type(T_POINT3D);
  c->w1 = point_word(x);
  c->w2 = point_word(y);
  c->w3 = point_word(z);
  return c;
}

Cell* make_in(Cell* block, float x, float y, float z) {
  return make_at(memory::alloc_tail_cell(block->node()), x, y, z);
}

Cell* push(float x, float y, float z) {
  Cell* c = stack::push_cell();
  c->header = T_POINT3D;
  return make_at(c, x, y, z);
}

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return form_coords(value, 3, buffer, part);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  return form_coords(value, 3, buffer, part);
}

int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (!b->is(T_POINT3D)) return -2;
  return compare_coords(a, b, 3, op);
}

void init() {
  ActionSlots s;
  s.set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_COMPARE, static_cast<CompareFn>(compare));
  datatype::register_type(T_POINT3D, 0, "point3D!", s);
}

}  // namespace point3D

}  // namespace vyn
