// The natives table and the native entry convention.
//
// An entry reads argument i at stack::arguments[i] and leaves its result in
// the result slot (stack::arguments[0]). `refs` holds one int32 per
// refinement of the native's spec, in spec order: -1 when absent, else the
// index (counted from stack::arguments) of the refinement's first argument.
// `check` set: the entry first tests its arguments against its spec.
#pragma once

#include <cstdint>
#include <string>

#include "datatypes/function.h"
#include "runtime/cell.h"

namespace vyn::natives {

using Entry = void (*)(bool check, const int32_t* refs);
constexpr uint32_t TABLE_ROOM = 120;

// Native numbers, in table order (1-based).
enum Number : uint8_t {
  N_IF = 1, N_UNLESS, N_EITHER, N_ANY, N_ALL, N_WHILE, N_UNTIL, N_LOOP, N_REPEAT, N_FOREVER,
  N_FOREACH, N_FORALL, N_REMOVE_EACH, N_FUNC, N_FUNCTION, N_DOES, N_HAS, N_SWITCH, N_CASE, N_DO,
  N_GET, N_SET, N_PRINT, N_PRIN, N_EQUAL_Q, N_NOT_EQUAL_Q, N_STRICT_EQUAL_Q, N_LESSER_Q,
  N_GREATER_Q, N_LESSER_OR_EQUAL_Q, N_GREATER_OR_EQUAL_Q, N_SAME_Q, N_NOT, N_TYPE_Q, N_REDUCE,
  N_COMPOSE, N_STATS, N_BIND, N_IN, N_PARSE, N_UNION, N_INTERSECT, N_UNIQUE, N_DIFFERENCE,
  N_EXCLUDE, N_COMPLEMENT_Q, N_DEHEX, N_ENHEX, N_NEGATIVE_Q, N_POSITIVE_Q, N_MAX, N_MIN, N_SHIFT,
  N_TO_HEX, N_SINE, N_COSINE, N_TANGENT, N_ARCSINE, N_ARCCOSINE, N_ARCTANGENT, N_ARCTANGENT2,
  N_NAN_Q, N_LOG_2, N_LOG_10, N_LOG_E, N_EXP, N_SQUARE_ROOT, N_CONSTRUCT, N_VALUE_Q, N_TRY,
  N_UPPERCASE, N_LOWERCASE, N_AS_PAIR, N_AS_POINT2D, N_AS_POINT3D, N_AS_MONEY, N_BREAK,
  N_CONTINUE, N_EXIT, N_RETURN, N_THROW, N_CATCH, N_EXTEND, N_DEBASE, N_TO_LOCAL_FILE, N_WAIT,
  N_CHECKSUM, N_UNSET, N_NEW_LINE, N_NEW_LINE_Q, N_ENBASE, N_CONTEXT_Q, N_SET_ENV, N_GET_ENV,
  N_LIST_ENV, N_NOW, N_SIGN_Q, N_AS, N_CALL, N_ZERO_Q, N_SIZE_Q, N_BROWSE, N_COMPRESS,
  N_DECOMPRESS, N_RECYCLE, N_TRANSCODE, N_APPLY,
  NATIVE_COUNT = 107
};

extern Entry table[TABLE_ROOM + 1];  // entry n at table[n]; empty slots are null

// A native's spec and its word, registered by the module that implements it.
struct Definition {
  Number number;
  const char* word;   // "if"
  const char* spec;   // the spec block in Vyn syntax, e.g. "[cond [any-type!] then-blk [block!]]"
  Entry entry;
};
// Records a native's entry and spec; its word is bound to a native! value
// made from the spec when natives::bind_words runs (at once when it already ran).
// Modules that implement natives call it from their start-up routine.
void define(const Definition& d);

// Makes a native! (T_NATIVE) or action! (T_ACTION) value for table entry
// `index` from a spec text and binds the global word to it.
void bind_builtin(uint8_t type, int32_t index, const char* word, const char* spec);

// Fills the table with the natives of every module, binds the datatype
// words and makes the print buffer. Runs once, after the datatype words and
// the runtime words.
void init();
// Binds the words of the natives defined so far to native! values made from
// their spec texts. Runs once, when the lexer and the actions table exist.
void bind_words();

// Routines: C++ bodies with a Vyn spec. make_routine scans the spec text and
// answers the routine! value (for a field of an object); bind_routine also
// sets it in the global context under `word`. A return type of 4 (logic!),
// 11 (integer!) or 12 (float!) makes the body's answer the result; -1 with
// the cell interface does too, without a type.
Cell make_routine(const std::string& spec, routine::Body body, int32_t return_type = -1,
                  bool cell_interface = true);
void bind_routine(const char* word, const std::string& spec, routine::Body body,
                  int32_t return_type = -1, bool cell_interface = true);
// Sets a field of an object the library made to a routine: `set_path` is
// the field's set-path text ("system/state/GC/active?:"), evaluated as an
// ordinary assignment, so the object's change handlers see it.
void set_routine_field(const char* set_path, const std::string& spec, routine::Body body,
                       int32_t return_type = -1, bool cell_interface = true);

// C++ steps that complete what a library file made (routine fields of its
// objects): each runs right after the named file of the boot library.
using LibraryStep = void (*)();
void after_library(const char* file, LibraryStep step);
void run_library_steps(const char* file);

// The block that print and prin reduce into (kept in the root block).
extern Cell* print_buffer;

// Loop steppers. The loop state lies below the loop frame's base
// (stack::arguments): cell -1 the loop word or block of words, cell -2 a copy
// of the series walked (its head is the loop position), cell -3 (remove-each)
// the number of words. The frame's first cell is the result slot.
bool loop_series_next_q(const Cell* series);
bool foreach_next();
// How foreach may read a series' element at the head without pick (whose
// value it is): a cell of a block-like series, a character of a string, a
// byte of a binary, when the series' pick is the series one; OTHER: pick.
enum class Walk { CELLS, CHARS, BYTES, OTHER };
Walk foreach_walk(const Cell* series);
bool foreach_next_block(int32_t n);
// Sets n words of the `words` block to the values of `value` from its head
// (none past the tail), or each to `value` itself when it is not block-like
// or `single` is set. skip_none: a none leaves its word unchanged. Without
// unset_allowed an unset value raises script need-value before any word is set.
void set_words_from_series(Cell* words, Cell* value, int32_t n, bool unset_allowed, bool single,
                           bool skip_none);
void set_words_from_string(Cell* words, Cell* series, int32_t n);
void remove_each_next(int32_t n);
bool forall_loop(bool step);
void forall_next();
void forall_end();
void repeat_init(Cell* count);
void loop_init();
void repeat_set(Cell* word);

// Installed by map! and image!: their foreach steps (words block, value,
// word count); the map step answers whether a word was set.
extern bool (*map_foreach_step)(Cell* words, Cell* map, int32_t n);
extern void (*image_foreach_next)(Cell* words, Cell* image, int32_t n);

// Numeric cores of the math natives.
double number_to_float(const Cell* c);
Cell* float_result();
// Degrees to radians for sine (kind 2), cosine (1) and tangent (0), the
// angle first folded so that the result is exact at the quadrant points.
double angle_to_radians(double degrees, int32_t kind);
void trig_degrees(int32_t radians_ref, int32_t kind);
void arc_trig(int32_t radians_ref, int32_t kind);
int32_t max_min_int_arg(const Cell* c);
void max_min(bool is_max);

// Registration of the set operation and math natives (41-67, 84, 91, 97,
// 100, 101) and of the language natives (88-90, 92, 98, 106, 107).
void register_math();
void register_language();

// Word and value natives (21-39) and what other modules use of them.
void register_value();
// The map natives of the language family (extend).
void register_language_map();
void print_value(bool check, bool newline);
bool same_values_q(const Cell* a, const Cell* b);
bool compose_block(Cell* block, bool deep, bool only, Cell* target, bool into);
// The block the last call of compose made (when not /into): its series,
// the stack index of the frame it ran in, whether every series of values in
// it is one that compose made, and the collection cycle. An operator's call
// clears it (node 0).
struct Composed {
  Node node;
  uint32_t frame;
  bool clean;
  uint32_t cycle;
};
extern Composed composed;
// Whether `body`, the last argument of a call of func that ends at `end` in
// the code series `code`, is a block that compose made right there and that
// nothing else holds, nor any block inside it: then the function may take
// it as its own without a copy. Clears the record.
bool own_composed(Node code, int32_t end, const Cell* body);
extern bool last_lf_q;  // the last output ended with a line feed

}  // namespace vyn::natives
