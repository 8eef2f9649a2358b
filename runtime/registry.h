// Datatype registry and the per-datatype action table.
#pragma once
#include <array>
#include <cstdint>

#include "runtime/cell.h"

namespace vyn {

// Actions, numbered from 1.
enum Action : uint8_t {
  A_MAKE = 1, A_RANDOM, A_REFLECT, A_TO, A_FORM, A_MOLD, A_EVAL_PATH, A_SET_PATH, A_COMPARE,
  A_ABSOLUTE, A_ADD, A_DIVIDE, A_MULTIPLY, A_NEGATE, A_POWER, A_REMAINDER, A_ROUND, A_SUBTRACT,
  A_EVEN_Q, A_ODD_Q, A_AND_T, A_COMPLEMENT, A_OR_T, A_XOR_T, A_APPEND, A_AT, A_BACK, A_CHANGE,
  A_CLEAR, A_COPY, A_FIND, A_HEAD, A_HEAD_Q, A_INDEX_Q, A_INSERT, A_LENGTH_Q, A_MOVE, A_NEXT,
  A_PICK, A_POKE, A_PUT, A_REMOVE, A_REVERSE, A_SELECT, A_SORT, A_SKIP, A_SWAP, A_TAIL,
  A_TAIL_Q, A_TAKE, A_TRIM, A_CREATE, A_CLOSE, A_DELETE, A_MODIFY, A_OPEN, A_OPEN_Q, A_QUERY,
  A_READ, A_RENAME, A_UPDATE, A_WRITE,
  ACTION_COUNT = 62
};

// Comparison operators passed to compare slots.
enum CompareOp : int32_t {
  C_EQUAL = 0, C_NOT_EQUAL = 1, C_STRICT_EQUAL = 2, C_LESSER = 3, C_LESSER_EQUAL = 4,
  C_GREATER = 5, C_GREATER_EQUAL = 6, C_SORT = 7, C_CASE_SORT = 8, C_SAME = 9,
  C_WORD_CASE = 10, C_WORD = 11, C_FIND = 12
};

// Slot signatures of the actions every datatype shares. Cell arguments must
// point to cells that do not move (argument stack, root guards): the slot
// may allocate.
using FormFn = int32_t (*)(Cell* value, Cell* buffer, Cell* arg, int32_t part);
using MoldFn = int32_t (*)(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg,
                           int32_t part, int32_t indent);
using CompareFn = int32_t (*)(Cell* a, Cell* b, int32_t op);

// The other slots. An absent refinement argument is passed as nullptr.
// Slots that "read the frame" take their operands from the first two cells
// of the current argument-stack frame and write the result slot.
using FrameFn = void (*)();
using MakeFn = Cell* (*)(Cell* proto, Cell* given, int32_t type);  // make and to
using RandomFn = Cell* (*)(Cell* value, bool seed, bool secure, bool only);
using ReflectFn = Cell* (*)(Cell* value, int32_t field);
using EvalPathFn = Cell* (*)(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent,
                             Cell* p_item, int32_t index, bool case_, bool get, bool tail, bool evt);
using UnaryFn = Cell* (*)(Cell* value);  // negate, complement, clear, create, close, delete, open?, query, update
using RoundFn = Cell* (*)(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor,
                          bool ceiling, bool half_ceiling);
using PredicateFn = bool (*)(Cell* value);  // even?, odd?
using InsertFn = Cell* (*)(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool append);
using ChangeFn = Cell* (*)(Cell* series, Cell* value, int32_t part, bool only, int32_t dup);
using CopyFn = Cell* (*)(Cell* value, Cell* target, Cell* part, bool deep, Cell* types);
using FindFn = Cell* (*)(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any,
                         Cell* with, Cell* skip, bool last, bool reverse, bool tail, bool match);
using SelectFn = Cell* (*)(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any,
                           Cell* with, Cell* skip, bool last, bool reverse);
using LengthFn = int32_t (*)(Cell* series);  // -1: none
using MoveFn = Cell* (*)(Cell* origin, Cell* target, Cell* part);
using PickFn = Cell* (*)(Cell* series, int32_t index, Cell* index_cell);
using PokeFn = Cell* (*)(Cell* series, int32_t index, Cell* value, Cell* index_cell);
using PutFn = Cell* (*)(Cell* series, Cell* key, Cell* value, bool case_);
using RemoveFn = Cell* (*)(Cell* series, Cell* part, Cell* key);
using ReverseFn = Cell* (*)(Cell* series, Cell* part, Cell* skip);
using SortFn = Cell* (*)(Cell* series, bool case_, Cell* skip, Cell* compare, Cell* part, bool all,
                         bool reverse, bool stable);
using SwapFn = Cell* (*)(Cell* a, Cell* b);  // swap, rename
using TakeFn = Cell* (*)(Cell* series, Cell* part, bool deep, bool last);
using TrimFn = Cell* (*)(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with);
using ModifyFn = Cell* (*)(Cell* target, Cell* field, Cell* value, bool case_);
using OpenFn = Cell* (*)(Cell* port, bool new_, bool read, bool write, bool seek, Cell* allow);
using ReadFn = Cell* (*)(Cell* source, Cell* part, Cell* seek, bool binary, bool lines, bool info, Cell* as);
using WriteFn = Cell* (*)(Cell* dest, Cell* data, bool binary, bool lines, bool info, bool append,
                          Cell* part, Cell* seek, Cell* allow, Cell* as);

using ActionSlot = void*;
inline ActionSlot const INHERIT = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

// 62 slots in action order; slot(A_FORM) = fn.
struct ActionSlots {
  std::array<ActionSlot, ACTION_COUNT> slots{};
  template <typename F>
  ActionSlots& set(Action a, F fn) {
    slots[a - 1] = reinterpret_cast<ActionSlot>(fn);
    return *this;
  }
  ActionSlots& inherit(Action a) {
    slots[a - 1] = INHERIT;
    return *this;
  }
  ActionSlots& inherit_all() {
    for (auto& s : slots) if (!s) s = INHERIT;
    return *this;
  }
};

namespace datatype {

constexpr uint32_t STRIDE = 64;  // slots per datatype id in the action table

struct Entry {
  const char* name;   // "integer!"
  int32_t name_len;   // without the final "!"
  Cell word;          // the word of the name, once words exist
};

extern Entry entries[T_MAX + 1];
extern ActionSlot action_table[(T_MAX + 1) * STRIDE];
extern uint8_t top_id;

inline ActionSlot slot(uint8_t type, Action a) { return action_table[type * STRIDE + (a - 1)]; }

// Registers a datatype; `count` must be 62 (a wrong count is a fatal start-up error).
void register_type(uint8_t id, uint8_t parent, const char* name, const ActionSlot* slots, uint32_t count);
inline void register_type(uint8_t id, uint8_t parent, const char* name, const ActionSlots& s) {
  register_type(id, parent, name, s.slots.data(), ACTION_COUNT);
}
void make_words();
// Registers, without actions, the datatypes whose own modules are not in
// the build yet, so that their words exist and specs may name them.
void register_placeholders();
inline const char* name_of(uint8_t id) { return entries[id].name ? entries[id].name : "unknown!"; }

Cell* push(uint8_t id);
Cell* make_in(Node block, uint8_t id);
void init();  // empties the registry and the action table

}  // namespace datatype
}  // namespace vyn
