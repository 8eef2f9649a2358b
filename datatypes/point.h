// point2D! and point3D!: two or three float32 coordinates held in the cell
// (x, y, z in words 1, 2, 3).
#pragma once
#include <cstdint>
#include <cstring>

#include "runtime/cell.h"

namespace vyn {

// Coordinate i (0 x, 1 y, 2 z) of a point cell.
inline float point_coord(const Cell* c, int i) {
  uint32_t w = i == 0 ? c->w1 : i == 1 ? c->w2 : c->w3;
  float f;
  std::memcpy(&f, &w, sizeof f);
  return f;
}
inline uint32_t point_word(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

namespace point2D {
// Sets the type keeping the header flags, then the coordinates.
Cell* make_at(Cell* c, float x, float y);
Cell* make_in(Cell* block, float x, float y);
Cell* push(float x, float y);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
// Arithmetic on the current frame's first two argument cells, the left one
// a point2D!; the result replaces the left cell.
void do_math(int32_t op);
void init();
}  // namespace point2D

namespace point3D {
Cell* make_at(Cell* c, float x, float y, float z);
Cell* make_in(Cell* block, float x, float y, float z);
Cell* push(float x, float y, float z);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
void do_math(int32_t op);
void init();
}  // namespace point3D

}  // namespace vyn
