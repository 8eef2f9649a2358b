// The 16-byte value cell, datatype ids and the small routines every datatype
// uses on cells.
#pragma once
#include <cstdint>
#include <cstring>

namespace vyn {

// A node is a 32-bit index into the node table; the table slot holds the
// address of the series buffer, so buffers move by rewriting one slot.
using Node = uint32_t;

// Datatype ids.
enum : uint8_t {
  T_EMPTY = 0,
  T_DATATYPE = 1, T_UNSET, T_NONE, T_LOGIC, T_BLOCK, T_PAREN, T_STRING, T_FILE, T_URL,
  T_CHAR, T_INTEGER, T_FLOAT, T_SYMBOL, T_CONTEXT, T_WORD, T_SET_WORD, T_LIT_WORD,
  T_GET_WORD, T_REFINEMENT, T_ISSUE, T_NATIVE, T_ACTION, T_OP, T_FUNCTION, T_PATH,
  T_LIT_PATH, T_SET_PATH, T_GET_PATH, T_ROUTINE, T_BITSET, T_TRIPLE, T_OBJECT,
  T_TYPESET, T_ERROR, T_VECTOR, T_HASH, T_PAIR, T_PERCENT, T_TUPLE, T_MAP, T_BINARY,
  T_SERIES, T_TIME, T_TAG, T_EMAIL, T_HANDLE, T_DATE, T_PORT, T_MONEY, T_REF,
  T_POINT2D, T_POINT3D, T_IMAGE, T_EVENT,
  T_MAX = 56  // registry room: ids 0..56
};

// Header flag bits above the type byte.
constexpr uint32_t HDR_TYPE_MASK = 0xFFu;
constexpr uint32_t HDR_NEW_LINE = 1u << 30;
constexpr uint32_t HDR_CHANGED = 1u << 13;
constexpr uint32_t HDR_OWNER = 1u << 16;

struct Cell {
  uint32_t header;
  uint32_t w1;
  uint32_t w2;
  uint32_t w3;

  uint8_t type() const { return static_cast<uint8_t>(header & HDR_TYPE_MASK); }
  void set_type(uint8_t t) { header = (header & ~HDR_TYPE_MASK) | t; }
  bool is(uint8_t t) const { return type() == t; }

  // Series family: head index in w1, node in w2.
  int32_t head() const { return static_cast<int32_t>(w1); }
  void set_head(int32_t h) { w1 = static_cast<uint32_t>(h); }
  Node node() const { return w2; }

  int32_t i2() const { return static_cast<int32_t>(w2); }
  double f() const {
    double d;
    std::memcpy(&d, &w2, sizeof d);
    return d;
  }
  void set_f(double d) { std::memcpy(&w2, &d, sizeof d); }
};
static_assert(sizeof(Cell) == 16, "a value cell is 16 bytes");

// Values that evaluate to themselves with no side effect: none of the word,
// path, paren, callable or issue types (an issue may be #system), nor unset.
constexpr bool evaluates_to_itself(uint8_t t) {
  return !((t >= T_WORD && t <= T_ISSUE) || (t >= T_PATH && t <= T_GET_PATH) || t == T_PAREN || t == T_NATIVE ||
           t == T_ACTION || t == T_OP || t == T_FUNCTION || t == T_ROUTINE || t == T_UNSET);
}

// Family tests.
inline bool is_any_word(uint8_t t) { return t >= T_WORD && t <= T_ISSUE; }
constexpr bool is_any_block(uint8_t t) {
  return t == T_BLOCK || t == T_PAREN || t == T_HASH || (t >= T_PATH && t <= T_GET_PATH);
}
inline bool is_any_path(uint8_t t) { return t >= T_PATH && t <= T_GET_PATH; }
inline bool is_any_string(uint8_t t) {
  return t == T_STRING || t == T_FILE || t == T_URL || t == T_TAG || t == T_EMAIL || t == T_REF;
}
inline bool is_series_type(uint8_t t) {
  return is_any_block(t) || is_any_string(t) || t == T_BINARY || t == T_VECTOR || t == T_IMAGE;
}

namespace cell {
inline void set_type(Cell* c, uint8_t t) { c->set_type(t); }
inline void clear_new_line(Cell* c) { c->header &= ~HDR_NEW_LINE; }
}  // namespace cell

inline Cell* copy_cell(const Cell* src, Cell* dst) {
  if (src != dst) *dst = *src;
  return dst;
}

// Small constructors that write into a given cell.
inline Cell* make_unset(Cell* c) { c->header = T_UNSET; return c; }
inline Cell* make_none(Cell* c) { c->header = T_NONE; return c; }
inline Cell* make_logic(Cell* c, bool b) { *c = Cell{T_LOGIC, b ? 1u : 0u, 0, 0}; return c; }
inline Cell* make_integer(Cell* c, int32_t i) { *c = Cell{T_INTEGER, 0, static_cast<uint32_t>(i), 0}; return c; }
inline Cell* make_char(Cell* c, int32_t cp) { *c = Cell{T_CHAR, 0, static_cast<uint32_t>(cp), 0}; return c; }
inline Cell* make_float(Cell* c, double d) { *c = Cell{T_FLOAT, 0, 0, 0}; c->set_f(d); return c; }
inline Cell* make_datatype(Cell* c, uint8_t id) { *c = Cell{T_DATATYPE, id, 0, 0}; return c; }
inline Cell* make_series_cell(Cell* c, uint8_t t, Node n, int32_t head = 0) {
  *c = Cell{t, static_cast<uint32_t>(head), n, 0};
  return c;
}

// Truth: everything but none and false.
inline bool is_truthy(const Cell* c) {
  return !(c->type() == T_NONE || (c->type() == T_LOGIC && c->w1 == 0));
}

}  // namespace vyn
