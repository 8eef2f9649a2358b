#include "engine/interpreter.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "datatypes/block.h"
#include "runtime/context.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "datatypes/function.h"
#include "datatypes/handle.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/native.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "engine/compiled.h"
#include "engine/natives.h"
#include "engine/path_eval.h"
#include "runtime/stack.h"
#include "engine/trace.h"
#include "runtime/collector.h"
#include "runtime/externals.h"
#include "runtime/heap.h"
#include "runtime/memory.h"
#include "runtime/system.h"
#include "runtime/unicode.h"

namespace vyn::interpreter {

void (*halt_hook)() = nullptr;

bool take_interrupt() {
  platform::terminal::interrupted = 0;
  if (halt_hook) halt_hook();
  return exit_pending();
}

const Cell* code_block = nullptr;
int32_t code_pos = 0;
CallSite call_site{0, 0};

namespace {

using trace::fire_event;

using typeset::KIND_WORD, typeset::KIND_GET, typeset::KIND_LIT, typeset::KIND_RETURN, typeset::arg_kind;

// The shape of an argument cache, kept on the cache cell of the extra block
// (a header flag and word 3, which a block cell leaves unused): calls of a
// callable whose leading arguments are all plain (no get-word or lit-word
// argument) take the lean path.
constexpr uint32_t CACHE_SIMPLE = 1u << 20;
// A cache of the lean shape but for a lit-word or get-word argument: such
// calls, rarer, take the lean steps apart, so that the others pay nothing
// for the test of each argument's kind.
constexpr uint32_t CACHE_QUOTED = 1u << 21;
// A builtin arithmetic or comparison whose two arguments take integers and
// floats: its shortcut code (see Shortcut) in header bits 24-27 of the cache
// cell, so that number operands need neither a type check nor a call.
constexpr uint32_t CACHE_SC_SHIFT = 24;
constexpr uint32_t CACHE_SC_MASK = 0xFu << CACHE_SC_SHIFT;
inline int32_t cache_shortcut(const Cell* cache_cell) {
  return static_cast<int32_t>((cache_cell->header & CACHE_SC_MASK) >> CACHE_SC_SHIFT);
}
inline uint32_t meta_arity(uint32_t m) { return m & 0x3F; }
inline uint32_t meta_locals(uint32_t m) { return (m >> 17) & 0x3FFF; }  // bit 31 marks a shape
constexpr uint32_t META_MAX_LOCALS = 0x3FFF;
// if, unless and either, which the lean call runs without their entry.
constexpr uint32_t META_CONDITIONAL = 1u << 16;
// Every argument takes any value but unset (none has a type list): its
// test is one comparison.
constexpr uint32_t META_ANY_ARGS = 1u << 15;
// A function with refinements: a call that names none fills their frame
// cells (each refinement false, each of its arguments none) after the others.
constexpr uint32_t META_TAIL = 1u << 7;
// An argument taken as it stands or by its get-word's value (a lit-word or
// get-word in the spec): the lean call fetches those the general way.
constexpr uint32_t META_QUOTED = 1u << 6;
// A native that is told where its call was written (call_site): func. The
// bit lies in the locals' field, which a native's shape leaves empty.
constexpr uint32_t META_SITE = 1u << 30;
// The shortcut code again (bits 8-14), so that a call reads it with the shape.
constexpr uint32_t META_SC_SHIFT = 8;
constexpr uint32_t META_SC_MASK = 0x7Fu << META_SC_SHIFT;
inline int32_t meta_shortcut(uint32_t m) { return static_cast<int32_t>((m & META_SC_MASK) >> META_SC_SHIFT); }

inline Cell* code_cells(const Cell* block) { return memory::cells(block->w2); }

// A hint on a cell in code that a short way was found not to fit there,
// so that the next evaluation goes the ordinary way at once: a set-word,
// set-path or paren operand whose value is no pure expression (or whose
// target cannot be set in place); the word of a conditional or of a
// shortcut call whose arguments were not plain; a path that is a call, not
// a field to read; a conditional's branch or a function's body that is not
// pure. Only the evaluator reads it; a copy of the block carries it along,
// which costs the copy one attempt at most.
constexpr uint32_t HDR_NOT_PURE = 1u << 12;

// Cells in a block's series (blocks, value blocks and caches have unit 16:
// no division by a runtime unit on the hot path).
inline int32_t cell_count(Node n) { return static_cast<int32_t>(memory::buffer(n)->used / sizeof(Cell)); }

// `end` bounded by the block's current length (code may shrink its own block).
inline int32_t live_end(const Cell* block, int32_t end) {
  int32_t len = cell_count(block->w2);
  return end < len ? end : len;
}

inline bool is_callable(uint8_t t) {
  return t == T_NATIVE || t == T_ACTION || t == T_FUNCTION || t == T_ROUTINE;
}

inline bool is_function_like(uint8_t t) { return t == T_FUNCTION || t == T_ROUTINE; }

// The value cell of a bound word, or null when it has none to read.
inline Cell* word_slot(const Cell* w) { return context::value_slot(w); }

// The value of a word, with the errors of a context lookup. Valid until the
// next allocation.
inline Cell* word_value(const Cell* w) {
  if (Cell* v = word_slot(w)) [[likely]]
    return v;
  Root r(*w);
  return context::get_checked(r, r->w1);
}

// Assigns a value to a word; objects go through context::set so that their
// change handling runs. `v` must be stable.
inline void set_word(const Cell* w, const Cell* v) {
  if (context::set_in_place(w, v)) return;
  Root word(*w);
  context::set(word, v);
}

// Raises an error whose arguments are copies (rooted while the error is built).
[[noreturn]] void fire_with(uint16_t code, const Cell* a1 = nullptr, const Cell* a2 = nullptr,
                            const Cell* a3 = nullptr) {
  Root r1(a1 ? *a1 : Cell{T_UNSET, 0, 0, 0});
  Root r2(a2 ? *a2 : Cell{T_UNSET, 0, 0, 0});
  Root r3(a3 ? *a3 : Cell{T_UNSET, 0, 0, 0});
  fire(code, a1 ? r1.get() : nullptr, a2 ? r2.get() : nullptr, a3 ? r3.get() : nullptr);
}

// Where a call was made, for the names its errors give.
struct Site {
  const Cell* block;
  int32_t pos;              // the position after the callable
  const Cell* path;
  int32_t path_next_index;  // the first refinement element of the path
  const Cell* name;
  uint32_t flags;
};

// The name used in error messages: the given name in apply mode, else the
// cell before the position (the word or path the callable was reached by),
// else the path.
Cell site_name(const Site& s) {
  if (s.flags && s.name) return *s.name;
  if (s.block && s.pos > 0 && s.pos - 1 < cell_count(s.block->w2))
    return code_cells(s.block)[s.pos - 1];
  if (s.path) return *s.path;
  if (s.name) return *s.name;
  return words::anon_frame;
}

// The word of a callable's context at an index (its argument or refinement word).
Cell context_word(const Cell* fn, int32_t index) {
  Node ctx = is_function_like(fn->type()) ? fn->w1 : fn->w3;
  if (index < 0 || static_cast<uint32_t>(index) >= context::word_count(ctx)) return Cell{T_NONE, 0, 0, 0};
  return *context::word_cell_at(ctx, index);
}

[[noreturn]] void fire_no_arg(const Site& s, const Cell* fn, int32_t index) {
  Cell name = site_name(s), w = context_word(fn, index);
  fire_with(err::script_no_arg, &name, &w);
}

[[noreturn]] void fire_expect_arg(const Site& s, const Cell* fn, int32_t index, uint8_t type) {
  Cell name = site_name(s), w = context_word(fn, index), dt;
  make_datatype(&dt, type);
  fire_with(err::script_expect_arg, &name, &dt, &w);
}

// The word naming a call's frame: the given name, else the reference (the
// cell before the position, or the path); <anon> when that is not a word!.
inline Cell frame_name(const Cell* block, int32_t pos, const Cell* path, const Cell* name) {
  if (name) return name->type() == T_WORD ? *name : words::anon_frame;
  if (block && pos > 0 && pos - 1 < cell_count(block->w2)) {
    const Cell* c = code_cells(block) + pos - 1;
    return c->type() == T_WORD ? *c : words::anon_frame;
  }
  (void)path;
  return words::anon_frame;
}

// The argument cache cells of a stable callable (valid until the next allocation).
inline Cell* cache_cells(const Cell* fn) { return memory::cells(memory::cells(fn->w3)[1].w2); }
// The cache shape of a callable whose cache is built and simple, as
// lean_meta answers it but without building one; 0 otherwise.
inline uint32_t built_meta(const Cell* fn) {
  const Cell* x = memory::cells(fn->w3) + 1;
  return x->type() == T_BLOCK && (x->header & CACHE_SIMPLE) ? x->w3 | 0x80000000u : 0;
}
inline int32_t cache_length(const Cell* fn) {
  return cell_count(memory::cells(fn->w3)[1].w2);
}

// The native stack: the lowest address a call may start from, so that an
// error can still be built and raised below it. Found once per thread (the
// evaluator may run on a thread of its own with a larger stack); until then
// the limit is the highest address, so that the first check takes the slow
// path that finds it.
constexpr size_t NATIVE_STACK_RESERVE = 256 * 1024;
constexpr uintptr_t NATIVE_LIMIT_UNKNOWN = UINTPTR_MAX;
thread_local uintptr_t t_native_limit = NATIVE_LIMIT_UNKNOWN;

[[gnu::noinline]] const char* native_limit() {
  pthread_attr_t attr;
  void* addr = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
  }
  if (!addr || size <= 2 * NATIVE_STACK_RESERVE) {
    // Unknown bounds: 1 MB below here, the least any thread is given.
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return reinterpret_cast<const char*>(here - 1024 * 1024 + NATIVE_STACK_RESERVE);
  }
  return static_cast<const char*>(addr) + NATIVE_STACK_RESERVE;
}

[[noreturn, gnu::noinline]] void native_overflow() {
  cycle_stack::clear();
  fire(err::internal_stack_overflow);
}

[[gnu::noinline]] void native_stack_low(uintptr_t here) {
  if (t_native_limit == NATIVE_LIMIT_UNKNOWN) {
    t_native_limit = reinterpret_cast<uintptr_t>(native_limit());
    if (here >= t_native_limit) return;
  }
  native_overflow();
}

inline void check_native_stack() {
  char probe;
  auto here = reinterpret_cast<uintptr_t>(&probe);
  if (here < t_native_limit) [[unlikely]] native_stack_low(here);
}

// The stack's frame opener and closer, inlined on the hot paths (the same
// steps as stack::open_frame and stack::unwind).
inline void enter_frame(const Cell* word, uint32_t bits) {
  if (stack::ftop >= stack::flimit) [[unlikely]] stack::frame_overflow();
  stack::Frame* f = stack::ftop++;
  f->header = ((word->w2 & 0xFFFF) << 8) | bits;
  f->saved_base = stack::index_of(stack::arguments);
  f->word_ctx = word->w1;
  f->fn_ctx = 0;
  f->saved_values = 0;
  stack::arguments = stack::top;
}
constexpr uint32_t CALL_FRAME = (stack::FK_NATIVE << 24) | stack::INTERPRETED;
constexpr uint32_t REFINEMENT_FRAME = (stack::FK_FUNCTION << 24) | stack::INTERPRETED;
constexpr uint32_t EVAL_FRAME = (stack::FK_EVAL << 24) | stack::INTERPRETED;

inline void leave_frame() {
  stack::Frame* f = --stack::ftop;
  stack::top = stack::arguments + 1;
  stack::arguments = stack::at(f->saved_base);
}

[[gnu::noinline]] void push_refinement_tail(const Cell* fn) {
  const Cell* c = cache_cells(fn);
  const int32_t len = cache_length(fn);
  bool tail = false;
  for (int32_t i = 0; i < len; i++) {
    if (c[i].type() == T_REFINEMENT) {
      tail = true;
      make_logic(stack::push_cell(), false);
    } else if (tail && c[i].type() == T_TYPESET && arg_kind(c + i) != KIND_RETURN) {
      make_none(stack::push_cell());
    }
  }
}

inline void push_locals(int32_t n) {
  make_logic(stack::push_cell(), false);
  for (int32_t i = 1; i < n; i++) make_none(stack::push_cell());
}

// The builtin arithmetic and comparisons that integer operands may take
// without calling the entry: an operation code, or 0.
enum Shortcut : int32_t {
  SC_NONE = 0, SC_ADD, SC_SUBTRACT, SC_MULTIPLY, SC_DIVIDE, SC_REMAINDER, SC_EQUAL, SC_NOT_EQUAL, SC_LESSER,
  SC_GREATER, SC_LESSER_EQUAL, SC_GREATER_EQUAL,
  // One-argument actions (only ever on a cache of arity 1).
  SC_NEGATE, SC_ABSOLUTE,
  // Builtins called before their arguments, in a call's shape only (never in
  // the cache header that the operator paths read for numbers): pick and poke
  // of a block by an integer, length? and tail? of a block or string, not of
  // any value, and the tests of an integer.
  SC_PICK, SC_POKE, SC_LENGTH, SC_TAIL, SC_NOT, SC_EVEN, SC_ODD, SC_ZERO, SC_POSITIVE, SC_NEGATIVE,
  // any and all of a block written in place: in pure values only.
  SC_ANY, SC_ALL,
  // return of a pure value: by the call of return only (return_call).
  SC_RETURN,
  // The moves of a block's or string's position: next and back, skip and
  // at by an integer.
  SC_NEXT, SC_BACK, SC_SKIP, SC_AT,
  // either with its branches written in place: in pure values only (as a
  // statement its call is conditional_call's).
  SC_EITHER,
  // if and unless with their branch written in place: in pure values only.
  SC_IF,
  // A library function whose compiled body picks a value of its argument
  // (function::CompiledShortcut): the n-th (first ... fifth), the last. Of a
  // block only, in a call's shape and in pure values. Then one whose body
  // tells whether a block or string is empty (empty?). In the order of
  // function::CompiledShortcut's, from CS_PICK_1.
  SC_PICK_1, SC_PICK_5 = SC_PICK_1 + 4, SC_LAST, SC_EMPTY,
  // SC_TYPE + t: a routine that tests its argument for the datatype t
  // (integer?, string? ...), in a call's shape and in pure values; then
  // SC_TYPESET + k - 1: one that tests it against the typeset its word holds
  // (series?, number? ...), the k-th such test.
  SC_TYPE
};
constexpr int32_t TYPE_TESTS = T_MAX + 1;
constexpr int32_t SC_TYPESET = SC_TYPE + TYPE_TESTS;
static_assert(SC_TYPESET + routine::TYPESET_TESTS - 1 <= static_cast<int32_t>(META_SC_MASK >> META_SC_SHIFT));
static_assert(SC_PICK_5 - SC_PICK_1 == function::CS_PICK_5 - function::CS_PICK_1 &&
              SC_LAST - SC_PICK_1 == function::CS_LAST - function::CS_PICK_1 &&
              SC_EMPTY - SC_PICK_1 == function::CS_EMPTY - function::CS_PICK_1);

// The datatype a routine's body tests its argument for, or 0.
inline uint8_t routine_type_test(const Cell* fn) {
  const Cell* x = memory::cells(fn->w3) + function::X_COMPILED;
  return x->type() == T_INTEGER ? routine::type_test(x->i2()) : 0;
}

// The typeset test a routine's body makes (routine::typeset_test), or 0.
inline int32_t routine_typeset_test(const Cell* fn) {
  const Cell* x = memory::cells(fn->w3) + function::X_COMPILED;
  return x->type() == T_INTEGER ? routine::typeset_test(x->i2()) : 0;
}

// The k-th typeset test of `a`, as its routine makes it: the typeset its
// global word holds now (false for a value of another kind). False, nothing
// changed, where the routine must raise.
[[gnu::noinline]] bool typeset_shortcut(int32_t k, Cell* a) {
  const Cell word{T_WORD, context::global, 0, routine::typeset_test_slot(k)};
  const Cell* ts = word_slot(&word);
  if (!ts) return false;
  make_logic(a, ts->type() == T_TYPESET && typeset::has(ts, a->type()));
  return true;
}

// The shortcut of a native, action, routine or compiled library function of
// `arity` arguments among those above.
inline int32_t builtin_shortcut_of(const Cell* fn, uint32_t arity) {
  if (fn->type() == T_FUNCTION) {
    const Cell* x = memory::cells(fn->w3) + function::X_COMPILED;
    if (arity != 1 || !(fn->header & function::FLAG_COMPILED) || x->type() != T_INTEGER) return SC_NONE;
    const function::CompiledShortcut cs = function::compiled_shortcut(x->i2());
    return cs == function::CS_NONE ? SC_NONE : SC_PICK_1 + (cs - function::CS_PICK_1);
  }
  if (fn->type() == T_ACTION) {
    switch (fn->w1) {
      case A_PICK: return arity == 2 ? SC_PICK : SC_NONE;
      case A_POKE: return arity == 3 ? SC_POKE : SC_NONE;
      case A_LENGTH_Q: return arity == 1 ? SC_LENGTH : SC_NONE;
      case A_TAIL_Q: return arity == 1 ? SC_TAIL : SC_NONE;
      case A_EVEN_Q: return arity == 1 ? SC_EVEN : SC_NONE;
      case A_ODD_Q: return arity == 1 ? SC_ODD : SC_NONE;
      case A_NEXT: return arity == 1 ? SC_NEXT : SC_NONE;
      case A_BACK: return arity == 1 ? SC_BACK : SC_NONE;
      case A_SKIP: return arity == 2 ? SC_SKIP : SC_NONE;
      case A_AT: return arity == 2 ? SC_AT : SC_NONE;
      default: return SC_NONE;
    }
  }
  if (fn->type() == T_NATIVE && fn->w1 == natives::N_EITHER) return arity == 3 ? SC_EITHER : SC_NONE;
  if (fn->type() == T_NATIVE && (fn->w1 == natives::N_IF || fn->w1 == natives::N_UNLESS))
    return arity == 2 ? SC_IF : SC_NONE;
  if (fn->type() == T_ROUTINE) {
    if (arity != 1) return SC_NONE;
    if (const uint8_t t = routine_type_test(fn)) return SC_TYPE + t;
    const int32_t k = routine_typeset_test(fn);
    return k ? SC_TYPESET + k - 1 : SC_NONE;
  }
  if (fn->type() != T_NATIVE || arity != 1) return SC_NONE;
  switch (fn->w1) {
    case natives::N_NOT: return SC_NOT;
    case natives::N_ZERO_Q: return SC_ZERO;
    case natives::N_POSITIVE_Q: return SC_POSITIVE;
    case natives::N_NEGATIVE_Q: return SC_NEGATIVE;
    case natives::N_ANY: return SC_ANY;
    case natives::N_ALL: return SC_ALL;
    case natives::N_RETURN: return SC_RETURN;
    default: return SC_NONE;
  }
}

inline int32_t shortcut_of(const Cell* fn) {
  if (fn->type() == T_ACTION) {
    switch (fn->w1) {
      case A_NEGATE: return SC_NEGATE;
      case A_ABSOLUTE: return SC_ABSOLUTE;
      case A_ADD: return SC_ADD;
      case A_SUBTRACT: return SC_SUBTRACT;
      case A_MULTIPLY: return SC_MULTIPLY;
      case A_DIVIDE: return SC_DIVIDE;
      case A_REMAINDER: return SC_REMAINDER;
      default: return SC_NONE;
    }
  }
  if (fn->type() != T_NATIVE) return SC_NONE;
  switch (fn->w1) {
    case natives::N_EQUAL_Q: case natives::N_STRICT_EQUAL_Q: case natives::N_SAME_Q: return SC_EQUAL;
    case natives::N_NOT_EQUAL_Q: return SC_NOT_EQUAL;
    case natives::N_LESSER_Q: return SC_LESSER;
    case natives::N_GREATER_Q: return SC_GREATER;
    case natives::N_LESSER_OR_EQUAL_Q: return SC_LESSER_EQUAL;
    case natives::N_GREATER_OR_EQUAL_Q: return SC_GREATER_EQUAL;
    default: return SC_NONE;
  }
}

// Whether the operation can raise an error for these integers.
inline bool shortcut_may_fail(int32_t sc, int32_t x, int32_t y) {
  return (sc == SC_DIVIDE || sc == SC_REMAINDER) && (y == 0 || (x == INT32_MIN && y == -1));
}

// The result the entry would give for two integers, into `a` (the first
// operand's cell).
[[gnu::always_inline]] inline void apply_shortcut(int32_t sc, Cell* a, int32_t y) {
  int32_t x = a->i2();
  int32_t n;
  bool r;
  // In range the integer action's result; on overflow it makes a float.
  // The commonest operations by a test each (see eval_value).
  if (sc == SC_ADD) {
    if (__builtin_add_overflow(x, y, &n)) [[unlikely]] integer::do_math_op(x, y, integer::OP_ADD, a);
    else a->w2 = static_cast<uint32_t>(n);
    return;
  }
  if (sc == SC_SUBTRACT) {
    if (__builtin_sub_overflow(x, y, &n)) [[unlikely]] integer::do_math_op(x, y, integer::OP_SUBTRACT, a);
    else a->w2 = static_cast<uint32_t>(n);
    return;
  }
  if (sc == SC_LESSER) {
    make_logic(a, x < y);
    return;
  }
  switch (sc) {
    case SC_MULTIPLY:
      if (__builtin_mul_overflow(x, y, &n)) [[unlikely]] integer::do_math_op(x, y, integer::OP_MULTIPLY, a);
      else a->w2 = static_cast<uint32_t>(n);
      return;
    case SC_DIVIDE: integer::do_math_op(x, y, integer::OP_DIVIDE, a); return;
    case SC_REMAINDER: a->w2 = static_cast<uint32_t>(x % y); return;  // y is neither 0 nor -1 with INT32_MIN
    case SC_EQUAL: r = x == y; break;
    case SC_NOT_EQUAL: r = x != y; break;
    case SC_LESSER: r = x < y; break;
    case SC_GREATER: r = x > y; break;
    case SC_LESSER_EQUAL: r = x <= y; break;
    default: r = x >= y; break;
  }
  make_logic(a, r);
}

// Two numbers: both integers take any shortcut the integer action or
// comparison would give without an error; an integer and a float, or two
// floats, take add, subtract and multiply (and divide with a float
// dividend), done in float64 as the float action does. False when the
// operation must go through the entry.
[[gnu::noinline]] bool float_shortcut(int32_t sc, Cell* a, const Cell* b);

[[gnu::always_inline]] inline bool numeric_shortcut(int32_t sc, Cell* a, const Cell* b) {
  if (a->type() == T_INTEGER && b->type() == T_INTEGER) [[likely]] {
    if (shortcut_may_fail(sc, a->i2(), b->i2())) return false;
    apply_shortcut(sc, a, b->i2());
    return true;
  }
  // Two floats: the arithmetic the float action does, in place.
  if (a->type() == T_FLOAT && b->type() == T_FLOAT && sc != SC_NONE && sc <= SC_DIVIDE) {
    double x = a->f(), y = b->f();
    a->set_f(sc == SC_ADD ? x + y : sc == SC_SUBTRACT ? x - y : sc == SC_MULTIPLY ? x * y : x / y);
    return true;
  }
  return float_shortcut(sc, a, b);
}

// negate and absolute of a number, as the integer and float actions give
// them; false for the one integer they refuse.
inline bool unary_shortcut(int32_t sc, Cell* a) {
  if (a->type() == T_INTEGER) {
    if (a->i2() == INT32_MIN) return false;
    int32_t x = a->i2();
    a->w2 = static_cast<uint32_t>(sc == SC_NEGATE || x < 0 ? -x : x);
    return true;
  }
  if (a->type() != T_FLOAT) return false;
  a->set_f(sc == SC_NEGATE ? 0.0 - a->f() : std::fabs(a->f()));
  return true;
}

bool float_shortcut(int32_t sc, Cell* a, const Cell* b) {
  uint8_t ta = a->type(), tb = b->type();
  if ((ta != T_FLOAT && ta != T_INTEGER) || (tb != T_FLOAT && tb != T_INTEGER)) return false;
  double x = ta == T_FLOAT ? a->f() : static_cast<double>(a->i2());
  double y = tb == T_FLOAT ? b->f() : static_cast<double>(b->i2());
  switch (sc) {
    case SC_ADD: make_float(a, x + y); return true;
    case SC_SUBTRACT: make_float(a, x - y); return true;
    case SC_MULTIPLY: make_float(a, x * y); return true;
    // The float action divides by zero too (to an infinity or NaN); an
    // integer dividend goes through the integer action, which may refuse.
    case SC_DIVIDE:
      if (ta != T_FLOAT) return false;
      make_float(a, x / y);
      return true;
    // Orderings compare as doubles, and every one involving NaN is false,
    // as in the comparison actions; equality has a tolerance: left to them.
    case SC_LESSER: make_logic(a, x < y); return true;
    case SC_GREATER: make_logic(a, x > y); return true;
    case SC_LESSER_EQUAL: make_logic(a, x <= y); return true;
    case SC_GREATER_EQUAL: make_logic(a, x >= y); return true;
    default: return false;
  }
}

// One builtin's shortcut (builtin_shortcut) for the arguments from `a`,
// the result into `a`: the commonest ones, each one test in line where a
// step knows which it computes.
template <int32_t SC>
[[gnu::always_inline]] inline bool builtin_op(Cell* a) {
  if constexpr (SC == SC_LENGTH) {
    int32_t n;
    if (!actions::series_length(a, &n)) return false;
    make_integer(a, n);
    return true;
  } else if constexpr (SC == SC_TAIL) {
    if (!a->is(T_BLOCK) && !a->is(T_STRING)) return false;
    make_logic(a, a->head() >= static_cast<int32_t>(memory::buffer(a->node())->length()));
    return true;
  } else if constexpr (SC == SC_NOT) {
    make_logic(a, !is_truthy(a));
    return true;
  } else if constexpr (SC == SC_NEXT || SC == SC_BACK || SC == SC_SKIP || SC == SC_AT) {
    if (!a->is(T_BLOCK) && !a->is(T_STRING)) return false;
    const int64_t len = memory::buffer(a->node())->length();
    const int64_t h = a->head();
    if constexpr (SC == SC_NEXT) {
      if (h + 1 <= len && h + 1 >= 0) a->set_head(static_cast<int32_t>(h + 1));
    } else if constexpr (SC == SC_BACK) {
      if (h > 0) a->set_head(static_cast<int32_t>(h - 1));
    } else {
      if (!a[1].is(T_INTEGER)) return false;
      const int64_t o = a[1].i2();
      const int64_t to = h + o - (SC == SC_AT && o >= 1 ? 1 : 0);
      a->set_head(static_cast<int32_t>(to < 0 ? 0 : to > len ? len : to));
    }
    return true;
  } else if constexpr (SC == SC_EVEN || SC == SC_ODD || SC == SC_ZERO) {
    if (a->type() != T_INTEGER) return false;
    const int32_t x = a->i2();
    make_logic(a, SC == SC_EVEN ? (x & 1) == 0 : SC == SC_ODD ? (x & 1) != 0 : x == 0);
    return true;
  } else {
    static_assert(SC == SC_PICK);
    const Cell* e = actions::block_element(a, a + 1);
    if (!e) return false;
    *a = *e;
    return true;
  }
}

// The builtins after pick and poke (builtin_shortcut), out of line: pick
// and poke, the commonest, keep their inlined test short.
[[gnu::noinline]] bool builtin_test_shortcut(int32_t sc, Cell* a) {
  switch (sc) {
    case SC_LENGTH: return builtin_op<SC_LENGTH>(a);
    case SC_TAIL: return builtin_op<SC_TAIL>(a);
    case SC_NOT: return builtin_op<SC_NOT>(a);
    case SC_NEXT: return builtin_op<SC_NEXT>(a);
    case SC_BACK: return builtin_op<SC_BACK>(a);
    case SC_SKIP: return builtin_op<SC_SKIP>(a);
    case SC_AT: return builtin_op<SC_AT>(a);
    case SC_EVEN: return builtin_op<SC_EVEN>(a);
    case SC_ODD: return builtin_op<SC_ODD>(a);
    case SC_ZERO: return builtin_op<SC_ZERO>(a);
    case SC_EMPTY: {
      int32_t n;
      if (!actions::series_length(a, &n)) return false;
      make_logic(a, n == 0);
      return true;
    }
    default:
      if (sc >= SC_PICK_1 && sc <= SC_LAST) {
        // The value pick's entry reads in place; any other the call gives.
        int32_t n = sc - SC_PICK_1 + 1;
        if (sc == SC_LAST && (!a->is(T_BLOCK) || !actions::series_length(a, &n))) return false;
        Cell index;
        make_integer(&index, n);
        const Cell* e = actions::block_element(a, &index);
        if (!e) return false;
        *a = *e;
        return true;
      }
      break;
  }
  if (sc > SC_TYPE) {
    if (sc >= SC_TYPESET) return typeset_shortcut(sc - SC_TYPESET + 1, a);
    make_logic(a, a->type() == sc - SC_TYPE);
    return true;
  }
  if (a->type() != T_INTEGER) return false;
  const int32_t x = a->i2();
  switch (sc) {
    case SC_POSITIVE: make_logic(a, x > 0); return true;
    case SC_NEGATIVE: make_logic(a, x < 0); return true;
    default: return false;
  }
}

// The builtins from SC_PICK on, for the arguments their entries take first
// (pick and poke of a block by an integer inside it, the length and tail
// test of a block or string, not, the tests of an integer), as those
// entries give them; the result into the first argument's cell. False for
// anything else.
[[gnu::always_inline]] inline bool builtin_shortcut(int32_t sc, Cell* a) {
  if (sc == SC_PICK) return builtin_op<SC_PICK>(a);
  if (sc == SC_POKE) {
    if (!actions::poke_in_place(a, a + 1, a + 2)) return false;
    *a = a[2];
    return true;
  }
  return builtin_test_shortcut(sc, a);
}

struct InertTable {
  bool v[256];
  constexpr InertTable() : v{} {
    for (int i = 0; i < 256; i++) v[i] = evaluates_to_itself(static_cast<uint8_t>(i));
  }
};
constexpr InertTable k_inert;
inline bool inert(uint8_t t) { return k_inert.v[t]; }
inline bool is_number(uint8_t t) { return t == T_INTEGER || t == T_FLOAT; }

// The value of a literal, or of a word holding a plain value: nothing to
// evaluate that could raise or run code. Null for any other cell. Valid
// until the next allocation.
inline const Cell* plain_value(const Cell* c) {
  const Cell* v = inert(c->type()) ? c : c->type() == T_WORD ? word_slot(c) : nullptr;
  return v && inert(v->type()) ? v : nullptr;
}

// Pure expressions: plain values (literals, words holding them, fields read
// through paths) joined by operators that take the number shortcut, with
// parens holding one such expression as operands, and calls of builtins
// with a shortcut written before their arguments (negate x, pick b i,
// length? s, even? n, any [...], integer? x), first or after an operator, taking such
// expressions. Nothing in one can raise, allocate, run code or be seen
// through a frame, so it is evaluated with no frame and no evaluator round
// per value. On any other value the attempt
// gives up having changed nothing but its scratch cells, and the caller
// evaluates the expression the ordinary way.
// A level deeper adds PURE_STEP to the depth; its lowest bit is kept for
// PURE_EFFECTS (below), so that the limits stay one comparison.
constexpr int PURE_STEP = 2;
constexpr int PURE_DEPTH = 600 * PURE_STEP;
constexpr int PURE_TEST_DEPTH = 8 * PURE_STEP;
// A word's value cell in a pure expression. The words of the innermost
// function running (called in a frame or as a pure expression) are most of
// those a body reads: they are found with no walk through the context's
// cell (context::run_ctx).
[[gnu::always_inline]] inline const Cell* pure_word_slot(const Cell* w) {
  const Node ctx = w->w1;
  if (ctx == context::global) {
    SeriesBuffer* b = memory::hot_buffer;
    return w->w3 < b->used / sizeof(Cell) ? b->cells() + w->w3 : nullptr;
  }
  if (ctx == context::run_ctx) return context::run_base + w->w3;
  return context::local_value_slot(w);
}
// What an attempt leaves known. `undecided`: it gave up at an operator
// whose cache is not built yet, and the expression may well be pure once
// that has been called. `refused`: it gave up at a set it had no leave to
// make (see PURE_EFFECTS), and the function whose body holds it may still
// be had as a pure call where sets are allowed. `logged`: it made such a set
// (effect_set), which the record of sets holds. An attempt clears all three
// at once.
struct alignas(4) PureState {
  bool undecided = false;
  bool refused = false;
  bool logged = false;
};
PureState pure_state;

// The depth's bit of the attempts that may set words outside the pure
// calls' own cells (a global word, an object's field, a running function's
// word): those that put back what was set when they give up (set_pure_at,
// pure_branch, pure_call, pure_method_call), so that the ordinary way, which
// then evaluates the expression again, makes each set once. The depth
// passes the leave on to every nested value.
constexpr int PURE_EFFECTS = 1;

// The sets the attempt under way has made: each one's cell and what it held,
// and its key's header for an object's field (a set marks it changed).
// Nothing pure allocates, so the cells stay where they are. The first set of
// an attempt starts the record anew (what an earlier one left there was
// kept); a value in it that gives up gives up the whole attempt, which puts
// back what the record holds when it made a set.
struct Effect {
  Cell* slot;
  Cell* key;
  uint32_t key_header;
  Cell old;
};
constexpr int32_t MAX_EFFECTS = 64;
Effect effects[MAX_EFFECTS];
int32_t effect_count = 0;

// The sets from the `mark`-th on put back, the latest first.
[[gnu::noinline, gnu::cold]] void undo_effects(int32_t mark) {
  while (effect_count > mark) {
    const Effect& x = effects[--effect_count];
    *x.slot = x.old;
    if (x.key) x.key->header = x.key_header;
  }
}

// The set-word `w` given the pure value `v` where it is no word of the
// innermost pure call: set as set_in_place sets it, and recorded. False,
// nothing set, when the attempt (its `depth`) has no leave to set, the
// record is full, or the word is not one set_in_place sets.
[[gnu::noinline]] bool effect_set(const Cell* w, const Cell* v, int depth) {
  if (!(depth & PURE_EFFECTS)) {
    pure_state.refused = true;
    return false;
  }
  if (!pure_state.logged) {
    pure_state.logged = true;
    effect_count = 0;
  }
  Cell* key;
  Cell* slot = context::settable_slot(w, &key);
  if (!slot || effect_count >= MAX_EFFECTS) return false;
  Effect& x = effects[effect_count++];
  x.slot = slot;
  x.key = key;
  x.key_header = key ? key->header : 0;
  x.old = *slot;
  if (key) key->header |= HDR_CHANGED;
  *slot = *v;
  return true;
}
[[gnu::always_inline]] inline int32_t pure_expression(const Cell* cells, int32_t pos, int32_t e, Cell* out, int depth);

// Whether the cells of the block or paren `c` from `from` to `len` (its
// length) are one pure expression, its value into `out`.
[[gnu::always_inline]] inline bool pure_cells(const Cell* c, int32_t from, int32_t len, Cell* out, int depth) {
  return from < len && pure_expression(memory::cells(c->w2), from, len, out, depth) == len;
}

// The expressions of a block's `cells` from `p` (inside `len`) on, each a
// pure expression or a set-word setting one (effect_set), one after another
// as the block's evaluation takes them: the last value into `out`.
[[gnu::noinline]] bool pure_sequence(const Cell* cells, int32_t p, int32_t len, Cell* out, int depth) {
  for (;;) {
    const Cell* c = cells + p;
    const bool set = c->type() == T_SET_WORD;
    if (p + set >= len) return false;
    p = pure_expression(cells, p + set, len, out, depth);
    if (p < 0 || (set && !effect_set(c, out, depth))) return false;
    if (p >= len) return true;
  }
}

[[gnu::noinline]] bool pure_paren(const Cell* c, Cell* out, int depth) {
  if (depth >= PURE_DEPTH) return false;
  return pure_cells(c, c->head() < 0 ? 0 : c->head(), cell_count(c->w2), out, depth + PURE_STEP);
}

}  // namespace

bool pure_block(const Cell* block, Cell* out) {
  if (trace::tracing) return false;
  // A block is read as a paren is: one pure expression from its head.
  Cell r;
  if (!pure_cells(block, block->head() < 0 ? 0 : block->head(), cell_count(block->w2), &r, PURE_STEP)) return false;
  *out = r;
  return true;
}

namespace {

// A paren right operand in code read as a pure expression; a paren found
// not to be one is marked, so that later passes go the ordinary way at once.
[[gnu::noinline]] bool operand_paren(Cell* c, Cell* out) {
  if (c->header & HDR_NOT_PURE) return false;
  pure_state = PureState{};
  if (pure_paren(c, out, 0)) return true;
  if (!pure_state.undecided) c->header |= HDR_NOT_PURE;
  return false;
}

[[gnu::noinline]] int32_t pure_prefix_call(const Cell* cells, int32_t pos, int32_t e, const Cell* fn, Cell* out,
                                           int depth);
// A function not yet called (`fn`), whose argument cache a function made
// alike has built as its first call would build it: the cache taken, as that
// call would take it. False when there is none to take.
[[gnu::noinline]] bool adopt_cache(const Cell* fn) {
  Cell kept;
  if (!function::remembered_cache(fn, &kept)) return false;
  memory::cells(fn->w3)[function::X_ARG_CACHE] = kept;
  return true;
}

// Whether the function `fn` has a compiled body with a shortcut (its cache
// built), which pure values take as a builtin's call (pure_prefix_call).
inline bool compiled_shortcut_q(const Cell* fn) {
  const Cell* x = memory::cells(fn->w3) + function::X_ARG_CACHE;
  return (fn->header & function::FLAG_COMPILED) && x->type() == T_BLOCK && (x->w3 & META_SC_MASK);
}
[[gnu::noinline]] int32_t pure_function_call(const Cell* cells, int32_t pos, int32_t e, const Cell* fn, Cell* out,
                                             int depth);
[[gnu::noinline]] int32_t pure_path_call(const Cell* cells, int32_t pos, int32_t e, Cell* out, int depth);

// The operator at `pos` in `cells` (before `e`) with the shortcut `sc`, its
// left operand at `t`, whose right operand is a word holding `rv` (or none):
// a call of a builtin with a shortcut, each argument a pure expression
// (pure_prefix_call), whose value is a number is applied to `t`. The
// position after the call, or -1 with nothing changed when the operator must
// be called; a call found not to be pure is marked, as the call it is would
// mark it, so that later passes go the ordinary way at once. The test of a
// mark comes first (call_operand), before anything is saved: most such
// operands are calls of other functions.
[[gnu::noinline]] int32_t call_operand_pure(const Cell* cells, int32_t pos, int32_t e, Cell* t, const Cell* rv,
                                            int32_t sc) {
  pure_state = PureState{};
  Cell r;
  const int32_t after = rv->type() == T_FUNCTION && !compiled_shortcut_q(rv)
                           ? pure_function_call(cells, pos + 1, e, rv, &r, 0)
                           : pure_prefix_call(cells, pos + 1, e, rv, &r, 0);
  if (after < 0) {
    if (!pure_state.undecided) const_cast<Cell*>(cells + pos + 1)->header |= HDR_NOT_PURE;
    return -1;
  }
  return is_number(r.type()) && numeric_shortcut(sc, t, &r) ? after : -1;
}
[[gnu::noinline]] int32_t call_operand(const Cell* cells, int32_t pos, int32_t e, Cell* t, const Cell* rv, int32_t sc) {
  if ((cells[pos + 1].header & HDR_NOT_PURE) || !rv ||
      (rv->type() != T_NATIVE && rv->type() != T_ACTION && rv->type() != T_FUNCTION) || !is_number(t->type()))
    return -1;
  // A function not yet called is left to its call, which builds its cache.
  if (rv->type() == T_FUNCTION && memory::cells(rv->w3)[function::X_ARG_CACHE].type() != T_BLOCK && !adopt_cache(rv))
    return -1;
  return call_operand_pure(cells, pos, e, t, rv, sc);
}

// The value of a path operand that path::read_quick takes (an object's
// field, a map's value: nothing to call, nothing allocated) into `out`,
// nothing pushed.
[[gnu::noinline]] bool quick_path_value(const Cell* c, Cell* out) {
  return c->type() == T_PATH && path::read_into(const_cast<Cell*>(c), out);
}

// The same read for a pure expression: a plain value only. A path marked
// as a call (pure_path_call) is not read as a field first.
[[gnu::noinline]] bool pure_path(const Cell* c, Cell* out) {
  return (c->header & (HDR_TYPE_MASK | HDR_NOT_PURE)) == T_PATH && path::read_into(const_cast<Cell*>(c), out) &&
         inert(out->type());
}

// The op! value of the word at `pos` in `cells` (before `e`, the live end),
// or null when the value there is no such word. Valid until the next
// allocation.
[[gnu::always_inline]] inline const Cell* op_cell_at(const Cell* cells, int32_t pos, int32_t e) {
  if (pos >= e || cells[pos].type() != T_WORD) return nullptr;
  const Cell* v = word_slot(cells + pos);
  return v && v->type() == T_OP ? v : nullptr;
}

// any (`want_truthy`) or all of the block `blk`, each of its expressions
// pure, into `out`: as the natives give it, the expressions after the one
// that decides are not evaluated. False when one that is evaluated is not
// pure.
[[gnu::noinline]] bool pure_any_all(const Cell* blk, bool want_truthy, Cell* out, int depth) {
  if (depth >= PURE_DEPTH) return false;
  const int32_t len = cell_count(blk->w2);
  const Cell* c = memory::cells(blk->w2);
  bool seen = false;
  Cell v, last;
  for (int32_t p = blk->head() < 0 ? 0 : blk->head(); p < len;) {
    p = pure_expression(c, p, len, &v, depth);
    if (p < 0) return false;
    seen = true;
    if (is_truthy(&v) == want_truthy) {
      if (want_truthy) *out = v;
      else make_none(out);
      return true;
    }
    last = v;
  }
  if (want_truthy || !seen) make_none(out);
  else *out = last;
  return true;
}

// The condition of a conditional (`fn`) at `pos` (before `e`) read as a
// pure expression into `cond`, of a type the native's first argument takes,
// and followed by its `branches` (2 for either, 1 for if and unless) written
// as blocks: the position of the first branch, or -1.
[[gnu::always_inline]] inline int32_t either_branches(const Cell* cells, int32_t pos, int32_t e, const Cell* fn,
                                                      Cell* cond, int depth, int32_t branches = 2) {
  const int32_t p = pure_expression(cells, pos, e, cond, depth);
  if (p < 0 || p + branches > e || cells[p].type() != T_BLOCK ||
      (branches == 2 && cells[p + 1].type() != T_BLOCK) ||
      (cond->type() != T_LOGIC && !typeset::has(cache_cells(fn), cond->type())))
    return -1;
  return p;
}

// either, if or unless (`fn`) at `pos` (before `e`): a pure condition, then
// the branches written as blocks with no operator after them (the native
// would take it into its last argument), the chosen one a single pure
// expression. Its value into `out`, as the native gives it (none for an if
// or unless whose branch is not taken); the position after the branches, or
// -1. A branch not chosen is not looked at, as the native does not evaluate
// it. `Branches`: 2 for either, 1 for if and unless.
template <int32_t Branches>
[[gnu::always_inline]] inline int32_t pure_either_at(const Cell* cells, int32_t pos, int32_t e, const Cell* fn,
                                                     Cell* out, int depth) {
  Cell cond;
  const int32_t p = either_branches(cells, pos + 1, e, fn, &cond, depth + PURE_STEP, Branches);
  if (p < 0 || op_cell_at(cells, p + Branches, e)) return -1;
  const bool truth = is_truthy(&cond);
  if (Branches == 1 && truth != (fn->w1 == natives::N_IF)) {
    make_none(out);
    return p + 1;
  }
  const Cell* branch = cells + p + (Branches == 2 && !truth ? 1 : 0);
  const Cell* const bc = memory::cells(branch->w2);
  const int32_t h = branch->head() < 0 ? 0 : branch->head(), len = cell_count(branch->w2);
  if (h >= len) return -1;
  // Most branches are one expression; one that sets, or holds more, goes on
  // from where the first ends (what that one did stands).
  Cell r;
  const int32_t q = bc[h].type() == T_SET_WORD ? h : pure_expression(bc, h, len, &r, depth + PURE_STEP);
  if (q < 0 || (q < len && !pure_sequence(bc, q, len, &r, depth + PURE_STEP))) return -1;
  *out = r;
  return p + Branches;
}

// A call at `pos` (before `e`) of `fn`, a native, action or routine whose
// arguments come after it and that has a shortcut (a builtin number
// operation, a test or move of builtin_shortcut, pick, any or all of a block
// written in place, either with its branches in place, a routine's type
// test), each argument a pure
// expression (with the operators after it, as an argument takes them),
// computed by its shortcut into `out`. The position after the call, or -1.

[[gnu::noinline]] int32_t pure_prefix_call(const Cell* cells, int32_t pos, int32_t e, const Cell* fn, Cell* out,
                                           int depth) {
  if (depth >= PURE_DEPTH) return -1;
  const Cell* x = memory::cells(fn->w3) + 1;
  if (x->type() != T_BLOCK) {
    pure_state.undecided = true;  // not yet called: no cache to tell its shortcut
    return -1;
  }
  const int32_t sc = meta_shortcut(x->w3);
  if (!(x->header & CACHE_SIMPLE) || sc == SC_NONE || sc == SC_POKE || sc == SC_RETURN || pos + 1 >= e) return -1;
  if (static_cast<uint32_t>(sc - SC_EITHER) <= SC_IF - SC_EITHER)
    return sc == SC_EITHER ? pure_either_at<2>(cells, pos, e, fn, out, depth)
                           : pure_either_at<1>(cells, pos, e, fn, out, depth);
  if (sc == SC_ANY || sc == SC_ALL) {
    // The block as it stands, with no operator after it (which the native
    // would take into its argument).
    const Cell* blk = cells + pos + 1;
    if (blk->type() != T_BLOCK || op_cell_at(cells, pos + 2, e)) return -1;
    return pure_any_all(blk, sc == SC_ANY, out, depth + PURE_STEP) ? pos + 2 : -1;
  }
  int32_t p = pure_expression(cells, pos + 1, e, out, depth + PURE_STEP);
  if (p < 0) return -1;
  if (meta_arity(x->w3) == 1) {
    // A loop's bound (length? s) and its end (tail? s) in line.
    if (sc == SC_LENGTH) return builtin_op<SC_LENGTH>(out) ? p : -1;
    if (sc == SC_TAIL) return builtin_op<SC_TAIL>(out) ? p : -1;
    return (sc >= SC_PICK ? builtin_shortcut(sc, out) : unary_shortcut(sc, out)) ? p : -1;
  }
  Cell b[2];
  if (p >= e || (p = pure_expression(cells, p, e, b + 1, depth + PURE_STEP)) < 0) return -1;
  if (sc >= SC_PICK) {
    // pick of a block by an integer inside it (a read, in place), skip, at.
    b[0] = *out;
    if (!builtin_shortcut(sc, b)) return -1;
    *out = b[0];
    return p;
  }
  return numeric_shortcut(sc, out, b + 1) ? p : -1;
}


// On a function's body cell (in its extras): a call of the function was
// found not to be one pure expression, and later calls are not tried as one.
constexpr uint32_t HDR_NO_PURE_CALL = 1u << 14;
// On the word of a call in code: the last function it called as a pure
// expression had not been called before (pure_function_call).
constexpr uint32_t HDR_UNCALLED = 1u << 14;
// On a function's body cell: a pure call found it to begin with a word
// holding either (a hint only: the word is read again at each use), and
// looked at its first word (HDR_BODY_SEEN).
constexpr uint32_t HDR_EITHER_BODY = 1u << 15;
constexpr uint32_t HDR_BODY_SEEN = 1u << 17;
// A function called as a pure expression takes its arguments and locals in
// cells above the stack's top: past the scratch cells of a shortcut call
// (shortcut_call, at most three), and past those of the pure calls it is
// inside (the end of the innermost one's, or null).
constexpr int32_t PURE_CALL_GAP = 4;
constexpr uint32_t PURE_CALL_CELLS = 8;
Cell* pure_calls_top = nullptr;
// The last place a function not yet called was met at, and that function's
// extra block (HDR_UNCALLED).
const Cell* last_uncalled_site = nullptr;
Node last_uncalled = 0;

// The call of either that begins a function body (its cell `body`, its
// cells from `p` to `len`), its value into `out` (pure_body_value): the
// position after it, -1 when it is not pure, -2 when the first word holds
// no either. The body is marked as looked at, and as beginning with either
// when it does; the word is read again at each call.
[[gnu::noinline]] int32_t pure_either_body(Cell* body, const Cell* cells, int32_t p, int32_t len, Cell* out,
                                           int depth) {
  body->header |= HDR_BODY_SEEN;
  const Cell* c = cells + p;
  const Cell* v = c->type() == T_WORD ? pure_word_slot(c) : nullptr;
  if (!v || v->type() != T_NATIVE || v->w1 != natives::N_EITHER) return -2;
  const Cell* x = memory::cells(v->w3) + 1;
  if (x->type() != T_BLOCK || !(x->header & CACHE_SIMPLE) || meta_shortcut(x->w3) != SC_EITHER) return -2;
  body->header |= HDR_EITHER_BODY;
  return pure_either_at<2>(cells, p, len, v, out, depth);
}

// A function's body computed for a pure call: its expressions each pure, a
// set-word of one of the callee's own words (an argument or a local, its
// cell in `base`, `count` of them) written there, of any other word set as
// effect_set sets it, the value of the last into `out`. A body that gives
// up half way has changed nothing but those cells and what effect_set
// recorded.
[[gnu::always_inline]] inline bool pure_body_value(const Cell* body, Node ctx, Cell* base, uint32_t count, Cell* out,
                                                   int depth) {
  const int32_t len = cell_count(body->w2);
  int32_t p = body->head() < 0 ? 0 : body->head();
  const Cell* const cells = memory::cells(body->w2);
  if (p >= len) return false;
  // A body that is one either (most recursive functions' is): its call is
  // taken at once. Whether it is one is looked at once.
  if ((body->header & (HDR_EITHER_BODY | HDR_BODY_SEEN)) != HDR_BODY_SEEN) {
    const int32_t after = pure_either_body(const_cast<Cell*>(body), cells, p, len, out, depth);
    if (after == -1) return false;
    if (after >= len) return true;
    if (after >= 0) p = after;
  }
  for (;;) {
    const Cell* c = cells + p;
    if (c->type() == T_SET_WORD) [[unlikely]] {
      if (p + 1 >= len || (c->w1 == ctx && c->w3 >= count)) return false;
      p = pure_expression(cells, p + 1, len, out, depth);
      if (p < 0) return false;
      if (c->w1 == ctx) base[c->w3] = *out;
      else if (!effect_set(c, out, depth)) return false;
    } else {
      p = pure_expression(cells, p, len, out, depth);
      if (p < 0) return false;
    }
    if (p >= len) return true;
  }
}

// ---- Programs. A function whose body is computed again and again (as a
// pure expression, or in its frame: run_frame_program) has that body read
// once into a tree of steps: which cells are literals, which words are its
// own (read from its frame cells), where the operators, the calls of
// functions, the conditionals and a return ending one of them are. A run
// reads the cells and words through the steps and checks at each one what
// the word holds now, as the walk does (an operator, a function of the
// arity the step was made for, the conditional's native, a plain value);
// anything else gives the run up. What a step does not check is the body's
// cells themselves: no one else holds them (func copies the body, or takes a
// block made for it), until reflection hands the body out, which drops the
// program for good (function::body_handed_out). A program is kept in memory
// of its own, owned through an external slot by a handle! in the function's
// compiled-body cell, and freed by the collection that finds the function
// gone. The compiled-body cell of a function without a library body tells
// where it stands: unset, not yet computed as a pure expression; logic!,
// computed w2 times, its read put off w3 times (pure_call_program); handle!,
// a program; none, no program, nor will there be one. A function with
// refinements has its program too: its frame cells are its cache's places,
// the refinements' after the arguments, as the walk reads them.
[[gnu::noinline]] bool string_equality(const Cell* op, Cell* a, const Cell* b);
[[gnu::noinline]] bool text_equality(uint32_t n, Cell* a, const Cell* b);
enum StepKind : uint16_t {
  P_LITERAL,  // the cell at `pos`
  P_OWN,      // the function's own word at `pos`: frame cell `d`
  P_WORD,     // any other word at `pos`, holding a plain value
  P_OP,       // the operator word at `pos`: `a` its left operand, `b` its right
  P_PAREN,    // the paren at `pos`: `a` its expression, in the paren's cells
  P_CALL,     // the word at `pos` holding a function of `count` arguments: `a` the first, then `next`
  P_BRANCH,   // either, if or unless (the native `held`) at `pos`: `a` the condition, the branch blocks from
              // `c` (`count` of them), `b` the first one's expression and its `next` the second's
  P_SET_OWN,  // the function's own set-word at `pos`: frame cell `d` set to `a`
  P_SEQUENCE,  // `a` the first expression, then `next`: the last one's value
  P_OP_LEAF,   // P_OP whose operands are each a literal or a word (own or not)
  P_PREFIX,    // the word at `pos` holding a native or action with a shortcut, of `count` arguments
  P_PATH,      // the path at `pos`, read as a field
  P_EFFECT_SET,  // the set-word at `pos` set to `a` as effect_set sets it
  P_RETURN,      // return of `a`, the last statement of a branch that is a statement itself
  P_POKE,        // poke of a block (`a` the block, then the index and the value) as a loop body's statement
  P_APPEND,      // append of one value to a block (`a` the block, then the value) as a loop body's statement
  P_METHOD       // the path at `pos` naming an object's function (a method) and `c` of its refinements,
                 // `count` arguments in all: `a` the first, then `next`
};
// The builtin or operator a step's word held when it was read. Nothing
// rewrites a callable's cache once it is built, so a run that finds the
// same value there (its type and nodes: an operator shares its source's
// extras, which no other callable has) knows its shape and shortcut
// without reading the cache again.
struct Held {
  uint32_t w1 = 0, w3 = 0;
  uint8_t type = 0;
  // Its shortcut; for an operator, whether it compares texts for equality
  // as a condition compares them (string_equality).
  int16_t sc = 0;
  bool texts = false;

  static Held of(const Cell* v, int32_t sc) {
    Held h;
    h.w1 = v->w1;
    h.w3 = v->w3;
    h.type = v->type();
    h.sc = static_cast<int16_t>(sc);
    h.texts = v->type() == T_OP && (sc == SC_EQUAL || sc == SC_NOT_EQUAL) && op::source_type(v) == T_NATIVE &&
              (v->w1 == natives::N_EQUAL_Q || v->w1 == natives::N_NOT_EQUAL_Q);
    return h;
  }
  [[gnu::always_inline]] bool in(const Cell* v) const {
    return v->w3 == w3 && v->w1 == w1 && v->type() == type;
  }
};
struct Step;
// A step's value into `out` (the cells of the block it is in, the frame
// cells of the function running, the depth as the walk counts it); false
// when the run gives up.
using StepFn = bool (*)(const Step& st, const Cell* cells, Cell* out, Cell* base, int depth);
struct Step {
  StepFn fn;
  const Step* a;
  const Step* b;
  const Step* next;
  uint16_t kind;
  uint16_t count;
  int32_t pos, c, d;
  // The head and length of the block or paren whose whole the step is.
  int32_t span_head, span_len;
  Held held;  // P_OP, P_OP_LEAF, P_BRANCH, P_PREFIX, P_POKE, P_APPEND
};
struct Program {
  const Step* root;
  Step step[1];
};
// The refinements a path names after its callable: their cache places
// (refinement_places), in the path's order.
struct GivenRefinements {
  static constexpr int32_t MOST = 8;
  int32_t index[MOST];
  int32_t n = 0;
};
int32_t method_arguments(const Cell* fn, const Cell* x, const Cell* path, int32_t at, int32_t refined,
                         GivenRefinements* given);
inline const Cell* method_named(Cell* path, int32_t* at, int32_t* refined);
constexpr int32_t PROGRAM_STEPS = 96;
constexpr uint32_t PROGRAM_TRIES = 24;
uint32_t program_type = 0;
// A run gave up at a step of its own (not inside a program of a function it
// called, which goes first): its program goes.
bool program_gave_up = false;
// A return step ran: the sequences around it, statements all, stop, and the
// function's body has its value (cleared where the body's run ends).
bool program_returned = false;

[[gnu::cold, gnu::noinline]] bool give_up() {
  program_gave_up = true;
  return false;
}
// A run that cannot go on for now (the walk would not either: a callee not
// called yet, the depth or the stack at its limit, an interrupt waiting)
// gives up keeping its program.
[[gnu::cold, gnu::noinline]] bool not_now() {
  pure_state.undecided = true;
  return false;
}

void release_program(uintptr_t p) { heap::free(reinterpret_cast<void*>(p)); }

// The shortcuts of natives and actions that a prefix step computes: those
// of one or two arguments that pure_prefix_call computes from the values
// of its arguments.
inline bool prefix_shortcut(int32_t sc) {
  return (sc >= SC_ADD && sc <= SC_ABSOLUTE) || sc == SC_PICK || (sc >= SC_LENGTH && sc <= SC_NEGATIVE) ||
         (sc >= SC_NEXT && sc <= SC_AT);
}

// Steps run in one of three ways (C). A function's program (0) reads cells
// no one else holds. A loop body's (1) reads cells any code may have
// changed since the read: each step checks that its cell is still of the
// kind it read (a literal, a word, a set-word, a paren or block as long and
// with the same head), and gives up where one is not; a word that held an
// operator or builtin must hold it still. What follows a cell it read is
// another step's cell, or the end of a block whose length a step has
// checked. A steady loop body's passes after one checked whole (2) check
// none of that: nothing has run since but steps and the loop's own step,
// none of which has changed a cell of the body or replaced a callable a
// word held (context::callable_replaced is set where one may have).
constexpr int STEPS_OWN = 0, STEPS_CHECKED = 1, STEPS_TRUSTED = 2;
// Whether the cell `c` is still of the type `t` a step read there.
template <int C>
[[gnu::always_inline]] inline bool cell_kept(const Cell* c, uint8_t t) {
  return C != STEPS_CHECKED || c->type() == t;
}
// A paren's or block's cell `c` holding the cells its step `inner` was read
// from (a block's program only).
template <int C>
[[gnu::always_inline]] inline bool span_kept(const Cell* c, uint8_t t, const Step* inner) {
  return C != STEPS_CHECKED || (c->type() == t && (c->head() < 0 ? 0 : c->head()) == inner->span_head &&
                                cell_count(c->w2) == inner->span_len);
}

// A step's value, a literal's or an own word's read in place (in a block's
// program any word's): most operands and arguments are one, and take no call.
template <int C>
[[gnu::always_inline]] inline bool leaf_value(const Step* st, const Cell* cells, Cell* out, Cell* base, int depth) {
  // A block's program has no own words (it reads no function's body).
  if (!C && st->kind == P_OWN) {
    const Cell* v = base + st->d;
    if (!inert(v->type())) [[unlikely]]
      return give_up();
    *out = *v;
    return true;
  }
  if (st->kind == P_LITERAL) {
    *out = cells[st->pos];
    return C != STEPS_CHECKED || inert(out->type()) || give_up();
  }
  if (C && st->kind == P_WORD) {
    // Most of a loop body's operands: its words.
    const Cell* w = cells + st->pos;
    const Cell* v = w->type() == T_WORD ? pure_word_slot(w) : nullptr;
    if (!v || !inert(v->type())) [[unlikely]]
      return give_up();
    *out = *v;
    return true;
  }
  return st->fn(*st, cells, out, base, depth);
}

template <int C>
[[gnu::always_inline]] inline bool apply_operator(const Step* st, const Cell* cells, Cell* out, const Cell* r);

// An operator on two leaves (x - 1, y < x) computed in place.
template <int C>
[[gnu::always_inline]] inline bool leaf_operation(const Step* st, const Cell* cells, Cell* out, Cell* base, int depth) {
  Cell r;
  return leaf_value<C>(st->a, cells, out, base, depth) && leaf_value<C>(st->b, cells, &r, base, depth) &&
         apply_operator<C>(st, cells, out, &r);
}

// A function's program computes an operator on leaves in place where an
// argument or a condition is read (operand_value); a block's, whose
// operands are mostly such, wherever a value is read.
template <int C>
[[gnu::always_inline]] inline bool step_value(const Step* st, const Cell* cells, Cell* out, Cell* base, int depth) {
  if (C && st->kind == P_OP_LEAF) return leaf_operation<C>(st, cells, out, base, depth);
  return leaf_value<C>(st, cells, out, base, depth);
}

template <int C>
bool step_leaf(const Step& st, const Cell* cells, Cell* out, Cell* base, int depth) {
  return step_value<C>(&st, cells, out, base, depth);
}

template <int C>
bool step_word(const Step& st, const Cell* cells, Cell* out, Cell*, int) {
  if (!cell_kept<C>(cells + st.pos, T_WORD)) return give_up();
  const Cell* v = pure_word_slot(cells + st.pos);
  if (!v || !inert(v->type())) return give_up();
  *out = *v;
  return true;
}

// The operator of the step `st` applied to two numbers, as pure_infix
// applies it.
template <int C>
[[gnu::always_inline]] inline bool apply_operator(const Step* st, const Cell* cells, Cell* out, const Cell* r) {
  (void)cells;
  if constexpr (C != STEPS_TRUSTED) {
    const Cell* w = cells + st->pos;
    if (!cell_kept<C>(w, T_WORD)) return give_up();
    const Cell* v = word_slot(w);
    if (!v || !st->held.in(v)) return give_up();
  }
  const int32_t sc = st->held.sc;
  if (is_number(out->type()) && is_number(r->type())) [[likely]]
    return numeric_shortcut(sc, out, r) || give_up();
  // Texts compared for equality, as a condition compares them.
  return (st->held.texts && out->type() == T_STRING && r->type() == T_STRING && text_equality(st->held.w1, out, r)) ||
         give_up();
}

template <int C>
bool step_op(const Step& st, const Cell* cells, Cell* out, Cell* base, int depth) {
  Cell r;
  if (!step_value<C>(st.a, cells, out, base, depth) || !step_value<C>(st.b, cells, &r, base, depth)) return false;
  return apply_operator<C>(&st, cells, out, &r);
}

// step_value with an operator on two leaves computed in place too: for the
// arguments of a call and a condition.
template <int C>
[[gnu::always_inline]] inline bool operand_value(const Step* st, const Cell* cells, Cell* out, Cell* base, int depth) {
  if (st->kind == P_OP_LEAF) return leaf_operation<C>(st, cells, out, base, depth);
  return leaf_value<C>(st, cells, out, base, depth);
}

template <int C>
bool step_paren(const Step& st, const Cell* cells, Cell* out, Cell* base, int depth) {
  if (depth >= PURE_DEPTH) return not_now();
  if (!span_kept<C>(cells + st.pos, T_PAREN, st.a)) return give_up();
  return step_value<C>(st.a, memory::cells(cells[st.pos].w2), out, base, depth + PURE_STEP);
}

// The body of the function `fn` (its extras `extras`, its frame cells from
// `base`, `count` of them) computed for a pure call, by its program when it
// has one, else by walking it (pure_body_value). A body walked twice has its
// program made, when it can have one.
inline bool pure_call_body(const Cell* fn, Cell* extras, Cell* base, uint32_t count, Cell* out, int depth);

// The value of `fn`'s argument cache when a call of it as a pure expression
// takes `arity` plain arguments (the checks pure_function_call_at makes
// before it computes a call, in the fewest tests: this one is made at every
// call of a program), else null. A body the walk refuses is taken when it
// has a program, or (`coming`, for the reader) may have one.
[[gnu::always_inline]] inline const Cell* pure_callee_cache(const Cell* fn, Cell* extras, uint32_t arity,
                                                           bool coming = false) {
  const Cell* const x = extras + function::X_ARG_CACHE;
  const Cell* const body = extras + function::X_BODY;
  const uint32_t meta = x->w3;
  const uint8_t xc = extras[function::X_COMPILED].type();
  if ((x->header & (HDR_TYPE_MASK | CACHE_SIMPLE)) != (T_BLOCK | CACHE_SIMPLE) ||
      body->type() != T_BLOCK ||
      ((body->header & HDR_NO_PURE_CALL) && xc != T_HANDLE && !(coming && xc != T_NONE)) ||
      (meta & (0x3Fu | META_TAIL | META_QUOTED | META_CONDITIONAL | META_SC_MASK)) != arity ||
      arity + meta_locals(meta) > PURE_CALL_CELLS ||
      (fn->header & (function::FLAG_TRACE | function::FLAG_NO_TRACE | function::FLAG_COMPILED)) ||
      !(context::cell_of(fn->w1)->header & CTX_ON_STACK))
    return nullptr;
  return x;
}

// A program that gave up for the body whose compiled-body cell is `xc`.
[[gnu::cold, gnu::noinline]] bool program_gave_up_in(Cell* xc) {
  if (program_gave_up) {
    program_gave_up = false;
    make_none(xc);
  }
  pure_state.undecided = true;
  return false;
}

// The program in the compiled-body cell `xc` run for the body `body`; a
// run that gave up at a step of its own drops the program. Either way the
// attempt is left undecided, so that nothing is marked as not pure for it:
// the call it is in goes the ordinary way this once.
[[gnu::always_inline]] inline bool program_value(Cell* xc, const Cell* body, Cell* base, Cell* out, int depth) {
  const Program* p = reinterpret_cast<const Program*>(externals::handle_in(handle::slot_of(xc)));
  const bool ok = step_value<0>(p->root, memory::cells(body->w2), out, base, depth) || program_gave_up_in(xc);
  program_returned = false;
  return ok;
}

// A call step: the function its word holds called with the values of its
// argument steps, as pure_function_call_at calls it (and refuses it).
template <int C>
bool step_call(const Step& st, const Cell* cells, Cell* out, Cell* base, int depth) {
  if (!cell_kept<C>(cells + st.pos, T_WORD)) return give_up();
  const Cell* v = pure_word_slot(cells + st.pos);
  if (!v || v->type() != T_FUNCTION) return give_up();
  const Cell fn = *v;
  const uint32_t arity = st.count;
  Cell* const extras = memory::cells(fn.w3);
  const Cell* const x = pure_callee_cache(&fn, extras, arity);
  if (!x) {
    // Not called yet, or its program not made yet: this run only.
    const uint8_t xc = extras[function::X_COMPILED].type();
    return extras[function::X_ARG_CACHE].type() != T_BLOCK ||
                   ((extras[function::X_BODY].header & HDR_NO_PURE_CALL) && (xc == T_UNSET || xc == T_LOGIC))
               ? not_now()
               : give_up();
  }
  if (depth >= PURE_TEST_DEPTH) [[unlikely]] {
    char probe;
    if (depth >= PURE_DEPTH || platform::terminal::interrupted ||
        reinterpret_cast<uintptr_t>(&probe) < t_native_limit)
      return not_now();
  }
  const uint32_t meta = x->w3, locals = meta_locals(meta), room = arity + locals;
  Cell* frame = stack::top + PURE_CALL_GAP;
  if (pure_calls_top > frame) frame = pure_calls_top;
  if (frame + room > stack::limit) return not_now();
  Cell* const outer = pure_calls_top;
  pure_calls_top = frame + room;
  const Cell* const cache = cache_cells(&fn);
  bool ok = true;
  const Step* arg = st.a;
  for (uint32_t k = 0; k < arity; k++, arg = arg->next) {
    if (!operand_value<C>(arg, cells, frame + k, base, depth + PURE_STEP)) {
      ok = false;
      break;
    }
    const uint8_t t = frame[k].type();
    if ((meta & META_ANY_ARGS) ? t == T_UNSET : !typeset::has(cache + k, t)) {
      ok = give_up();
      break;
    }
  }
  if (ok) {
    if (locals > 0) {
      make_logic(frame + arity, false);
      for (uint32_t k = 1; k < locals; k++) make_none(frame + arity + k);
    }
    Cell* const cc = context::cell_of(fn.w1);
    const uint32_t saved = cc->w2;
    cc->w2 = stack::index_of(frame) + 1;
    const Node outer_ctx = context::run_ctx;
    Cell* const outer_base = context::run_base;
    context::run_ctx = fn.w1;
    context::run_base = frame;
    Cell* const xc = extras + function::X_COMPILED;
    if (xc->type() == T_HANDLE) {
      ok = program_value(xc, extras + function::X_BODY, frame, out, depth + PURE_STEP);
    } else if (!(ok = pure_call_body(&fn, extras, frame, room, out, depth + PURE_STEP)) &&
               !pure_state.undecided && !pure_state.refused) {
      // As the walk marks a body that is no pure expression.
      extras[function::X_BODY].header |= HDR_NO_PURE_CALL;
    }
    context::run_ctx = outer_ctx;
    context::run_base = outer_base;
    cc->w2 = saved;
  }
  pure_calls_top = outer;
  return ok;
}

// Whether the word of the step `st` holds the builtin it held when read.
template <int C>
[[gnu::always_inline]] inline bool held_now(const Step& st, const Cell* cells) {
  if constexpr (C == STEPS_TRUSTED) return true;
  if (!cell_kept<C>(cells + st.pos, T_WORD)) return false;
  const Cell* v = pure_word_slot(cells + st.pos);
  return v && st.held.in(v);
}

// A branch step: the condition, then the branch it chooses, as
// pure_either_at computes them.
template <int C>
bool step_branch(const Step& st, const Cell* cells, Cell* out, Cell* base, int depth) {
  if (!held_now<C>(st, cells)) return give_up();
  if (depth >= PURE_DEPTH) return not_now();
  Cell cond;
  if (!operand_value<C>(st.a, cells, &cond, base, depth + PURE_STEP)) return false;
  if (cond.type() != T_LOGIC && !typeset::has(memory::cells(memory::cells(st.held.w3)[1].w2), cond.type()))
    return give_up();
  const bool truth = is_truthy(&cond);
  if (st.count == 1 && truth != (st.held.w1 == natives::N_IF)) {
    make_none(out);
    return true;
  }
  const bool second = st.count == 2 && !truth;
  const Step* const chosen = second ? st.b->next : st.b;
  const Cell* const blk = cells + st.c + (second ? 1 : 0);
  if (!span_kept<C>(blk, T_BLOCK, chosen)) return give_up();
  return step_value<C>(chosen, memory::cells(blk->w2), out, base, depth + PURE_STEP);
}

template <int C>
bool step_set_own(const Step& st, const Cell* cells, Cell* out, Cell* base, int depth) {
  if (!step_value<C>(st.a, cells, out, base, depth)) return false;
  base[st.d] = *out;
  return true;
}

template <int C>
bool step_sequence(const Step& st, const Cell* cells, Cell* out, Cell* base, int depth) {
  for (const Step* e = st.a; e; e = e->next)
    if (!step_value<C>(e, cells, out, base, depth)) return false;
    else if (program_returned) break;
  return true;
}

template <int C>
bool step_return(const Step& st, const Cell* cells, Cell* out, Cell* base, int depth) {
  if (!operand_value<C>(st.a, cells, out, base, depth)) return false;
  program_returned = true;
  return true;
}

// A call step of a native or action with a shortcut, as pure_prefix_call
// computes it.
template <int C>
bool step_prefix(const Step& st, const Cell* cells, Cell* out, Cell* base, int depth) {
  if (!held_now<C>(st, cells)) return give_up();
  if (depth >= PURE_DEPTH) return not_now();
  const int32_t sc = st.held.sc;
  if (!operand_value<C>(st.a, cells, out, base, depth + PURE_STEP)) return false;
  if (st.count == 1) return (sc >= SC_PICK ? builtin_shortcut(sc, out) : unary_shortcut(sc, out)) || give_up();
  Cell b[3];  // builtin_shortcut's room (a poke's three), though no poke comes here
  if (!operand_value<C>(st.a->next, cells, b + 1, base, depth + PURE_STEP)) return false;
  if (sc < SC_PICK) return numeric_shortcut(sc, out, b + 1) || give_up();
  b[0] = *out;
  if (!builtin_shortcut(sc, b)) return give_up();
  *out = b[0];
  return true;
}

// step_prefix for a builtin known when read, its shortcut `SC` (one of
// builtin_op's) computed in line.
template <int C, int32_t SC>
bool step_builtin(const Step& st, const Cell* cells, Cell* out, Cell* base, int depth) {
  if (!held_now<C>(st, cells)) return give_up();
  if (depth >= PURE_DEPTH) return not_now();
  if constexpr (SC == SC_PICK || SC == SC_SKIP || SC == SC_AT) {
    Cell b[2];
    if (!operand_value<C>(st.a, cells, b, base, depth + PURE_STEP) ||
        !operand_value<C>(st.a->next, cells, b + 1, base, depth + PURE_STEP))
      return false;
    if (!builtin_op<SC>(b)) return give_up();
    *out = b[0];
    return true;
  } else {
    if (!operand_value<C>(st.a, cells, out, base, depth + PURE_STEP)) return false;
    return builtin_op<SC>(out) || give_up();
  }
}

// The step function of a builtin's call: one of step_builtin's for the
// commonest shortcuts, else step_prefix.
template <int C>
StepFn prefix_step_fn(int32_t sc, uint32_t arity) {
  if (arity == 2) {
    switch (sc) {
      case SC_PICK: return step_builtin<C, SC_PICK>;
      case SC_SKIP: return step_builtin<C, SC_SKIP>;
      case SC_AT: return step_builtin<C, SC_AT>;
      default: return step_prefix<C>;
    }
  }
  switch (sc) {
    case SC_LENGTH: return step_builtin<C, SC_LENGTH>;
    case SC_TAIL: return step_builtin<C, SC_TAIL>;
    case SC_NOT: return step_builtin<C, SC_NOT>;
    case SC_NEXT: return step_builtin<C, SC_NEXT>;
    case SC_BACK: return step_builtin<C, SC_BACK>;
    case SC_EVEN: return step_builtin<C, SC_EVEN>;
    case SC_ODD: return step_builtin<C, SC_ODD>;
    case SC_ZERO: return step_builtin<C, SC_ZERO>;
    default: return step_prefix<C>;
  }
}

// The body of the steady loop program running (passes_program), and the
// blocks and parens inside it its steps read, as found when its unchecked
// passes began (program_holds): the cells those passes read.
Node steady_series = 0;
constexpr int32_t STEADY_BLOCKS = 8;
Node steady_blocks[STEADY_BLOCKS];
int32_t steady_block_count = 0;
// Whether a poke or append into the series of `target` leaves those cells
// alone; when not, the passes after this one check them again.
// (A series is known by its node: a value of another type is another series.)
[[gnu::noinline]] bool into_other_inside(Node n) {
  for (int32_t i = 0; i < steady_block_count; i++)
    if (n == steady_blocks[i]) {
      context::callable_replaced = true;
      return false;
    }
  return true;
}
[[gnu::always_inline]] inline bool into_other_block(const Cell* target) {
  const Node n = target->w2;
  if (n != steady_series) [[likely]]
    return steady_block_count == 0 || into_other_inside(n);
  context::callable_replaced = true;
  return false;
}

// A poke of a block by an integer in place, as its entry makes it (poke's
// shortcut), the whole of a loop body's statement: nothing after it in the
// statement can give up, so it needs no putting back.
template <int C>
bool step_poke(const Step& st, const Cell* cells, Cell* out, Cell* base, int depth) {
  if (!held_now<C>(st, cells)) return give_up();
  Cell a[3];
  const Step* arg = st.a;
  for (int k = 0; k < 3; k++, arg = arg->next)
    if (!operand_value<C>(arg, cells, a + k, base, depth + PURE_STEP)) return false;
  if (C != STEPS_OWN && !into_other_block(a) && C == STEPS_TRUSTED) return not_now();
  if (!actions::poke_in_place(a, a + 1, a + 2)) return give_up();
  *out = a[2];
  return true;
}

// An append of one value to a block with room for it, as its entry makes
// it, the whole of a loop body's statement. A block with no room left is
// grown by the walk, this once.
template <int C>
bool step_append(const Step& st, const Cell* cells, Cell* out, Cell* base, int depth) {
  if (!held_now<C>(st, cells)) return give_up();
  Cell a[2];
  if (!operand_value<C>(st.a, cells, a, base, depth + PURE_STEP) ||
      !operand_value<C>(st.a->next, cells, a + 1, base, depth + PURE_STEP))
    return false;
  if (C != STEPS_OWN && !into_other_block(a) && C == STEPS_TRUSTED) return not_now();
  const int done = actions::append_in_place(a, a + 1);
  if (done <= 0) return done < 0 ? not_now() : give_up();
  *out = a[0];
  return true;
}

template <int C>
bool step_path(const Step& st, const Cell* cells, Cell* out, Cell*, int) {
  return pure_path(cells + st.pos, out) || give_up();
}

// A set of any word in a branch, or of a word not the function's own in its
// body, as the walk makes it (effect_set): one that has no leave to set here
// keeps the program.
template <int C>
bool step_effect_set(const Step& st, const Cell* cells, Cell* out, Cell* base, int depth) {
  if (!cell_kept<C>(cells + st.pos, T_SET_WORD)) return give_up();
  if (!step_value<C>(st.a, cells, out, base, depth)) return false;
  if (!effect_set(cells + st.pos, out, depth)) return !pure_state.refused && give_up();
  // A loop body's set that wrote over code is noted (effect_set kept the
  // value it replaced); unchecked steps after it may read the word it
  // wrote: the walk goes on from the statement (the set put back first).
  if (C == STEPS_OWN || !context::holds_code(effects[effect_count - 1].old.type())) [[likely]]
    return true;
  context::callable_replaced = true;
  return C != STEPS_TRUSTED || not_now();
}

template <int C>
bool step_method(const Step& st, const Cell* cells, Cell* out, Cell* base, int depth);

template <int C>
constexpr StepFn k_step_fns[] = {step_leaf<C>,   step_leaf<C>,       step_word<C>,   step_op<C>,
                                 step_paren<C>,  step_call<C>,       step_branch<C>, step_set_own<C>,
                                 step_sequence<C>, step_op<C>,       step_prefix<C>, step_path<C>,
                                 step_effect_set<C>, step_return<C>, step_poke<C>,
                                 step_append<C>,     step_method<C>};

// The step function of a step read as `kind`, of a builtin's shortcut `sc`
// with `arity` arguments for a prefix step.
template <int C>
StepFn step_fn_of(uint16_t kind, int32_t sc, uint32_t arity) {
  return kind == P_PREFIX ? prefix_step_fn<C>(sc, arity) : k_step_fns<C>[kind];
}

// program_value out of line, for the calls that reach it less often.
[[gnu::noinline]] bool run_program(Cell* xc, const Cell* body, Cell* base, Cell* out, int depth) {
  return program_value(xc, body, base, out, depth);
}

// A step as the reader makes it: links by index, made pointers when the
// program is kept.
struct ReadStep {
  uint16_t kind;
  uint16_t count;
  int32_t pos, a, b, c, d, next;
  int32_t span_head, span_len;
  Held held;
};

// Reads a body into steps (make_program). Each read answers the position
// after what it read, or -1 when that is no expression a program takes;
// `*step` is the step made.
struct ProgramReader {
  Node ctx = 0;
  const Cell* base = nullptr;
  uint32_t count = 0;
  int32_t n = 0;
  int32_t root = -1;
  // Refused for an operator or function not called yet, whose cache would
  // tell its shape: the body may be read again later.
  bool later = false;
  ReadStep step[PROGRAM_STEPS];

  // The expression read next is a statement of a body, or of a branch that
  // is one itself: a branch there may end in a return. Read and cleared by
  // the operand.
  bool statement = false;
  // The expression read next is a loop body's statement: a conditional
  // there may end a branch in an append (nothing the statement does comes
  // after it, so nothing can give up once it has appended). Read and
  // cleared by the operand.
  bool tail_append = false;

  // No cache built yet in the callable's extras `x` (its cache cell).
  bool uncalled(const Cell* x) {
    if (x->type() == T_BLOCK) return false;
    later = true;
    return true;
  }

  // A call of a function or method, or a return, read: a loop body of one
  // statement with none is computed as fast by the walk.
  bool worth = false;

  int32_t add(StepKind kind, int32_t pos) {
    if (n >= PROGRAM_STEPS) return -1;
    worth |= kind == P_CALL || kind == P_METHOD || kind == P_RETURN;
    step[n] = ReadStep{kind, 0, pos, -1, -1, -1, 0, -1, 0, 0, Held{}};
    return n++;
  }

  // A block's or paren's cells from its head, `len` of them.
  static const Cell* cells_of(const Cell* blk, int32_t* h, int32_t* len) {
    *h = blk->head() < 0 ? 0 : blk->head();
    *len = cell_count(blk->w2);
    return memory::cells(blk->w2);
  }

  // The whole of a paren or branch block as one expression.
  int32_t whole(const Cell* blk, int32_t* out) {
    int32_t h, len;
    const Cell* c = cells_of(blk, &h, &len);
    if (h >= len || expression(c, h, len, out) != len) return -1;
    spans(*out, h, len);
    return len;
  }

  // The step `at` is the whole of the cells from `h` to `len`.
  void spans(int32_t at, int32_t h, int32_t len) {
    step[at].span_head = h;
    step[at].span_len = len;
  }

  // A word's value when the program reads it as the walk would now.
  int32_t word(const Cell* cells, int32_t p, int32_t* out) {
    const Cell* w = cells + p;
    if (w->w1 == ctx) {
      // Its own word: a plain value now, as those a program reads are.
      if (w->w3 >= count || !inert(base[w->w3].type()) || (*out = add(P_OWN, p)) < 0) return -1;
      step[*out].d = static_cast<int32_t>(w->w3);
      return p + 1;
    }
    const Cell* v = pure_word_slot(w);
    if (!v || !inert(v->type())) return -1;
    return (*out = add(P_WORD, p)) < 0 ? -1 : p + 1;
  }

  int32_t operand(const Cell* cells, int32_t p, int32_t len, int32_t* out) {
    const bool at_statement = statement, at_tail = tail_append;
    statement = tail_append = false;
    const Cell* c = cells + p;
    if (inert(c->type())) return (*out = add(P_LITERAL, p)) < 0 ? -1 : p + 1;
    if (c->type() == T_PAREN) {
      int32_t inner;
      if (whole(c, &inner) < 0 || (*out = add(P_PAREN, p)) < 0) return -1;
      step[*out].a = inner;
      return p + 1;
    }
    if (c->type() == T_PATH) {
      Cell field;
      if (pure_path(c, &field)) return (*out = add(P_PATH, p)) >= 0 ? p + 1 : -1;
      return method(cells, p, len, out);
    }
    if (c->type() != T_WORD) return -1;
    if (c->w1 == ctx) return word(cells, p, out);
    const Cell* v = pure_word_slot(c);
    if (!v) return -1;
    if (inert(v->type())) return word(cells, p, out);
    if (v->type() == T_FUNCTION) return call(cells, p, len, v, out);
    if (v->type() == T_NATIVE && (v->w1 == natives::N_EITHER || v->w1 == natives::N_IF || v->w1 == natives::N_UNLESS))
      return branch(cells, p, len, v, out, at_statement, at_tail);
    if (v->type() == T_NATIVE || v->type() == T_ACTION) return prefix(cells, p, len, v, out);
    return -1;
  }

  int32_t prefix(const Cell* cells, int32_t p, int32_t len, const Cell* fn, int32_t* out) {
    const Cell* x = memory::cells(fn->w3) + 1;
    if (uncalled(x) || !(x->header & CACHE_SIMPLE) || !prefix_shortcut(meta_shortcut(x->w3))) return -1;
    const uint32_t arity = meta_arity(x->w3);
    if (arity < 1 || arity > 2 || (*out = add(P_PREFIX, p)) < 0) return -1;
    step[*out].count = static_cast<uint16_t>(arity);
    step[*out].held = Held::of(fn, meta_shortcut(x->w3));
    return arguments(cells, p + 1, len, arity, *out);
  }

  // The `arity` arguments of the call step `at`, from `q`.
  int32_t arguments(const Cell* cells, int32_t q, int32_t len, uint32_t arity, int32_t at) {
    int32_t last = -1;
    for (uint32_t k = 0; k < arity; k++) {
      int32_t arg;
      if (q >= len || (q = expression(cells, q, len, &arg)) < 0) return -1;
      (last < 0 ? step[at].a : step[last].next) = arg;
      last = arg;
    }
    return q;
  }

  int32_t call(const Cell* cells, int32_t p, int32_t len, const Cell* fn, int32_t* out) {
    const Cell* x = memory::cells(fn->w3) + function::X_ARG_CACHE;
    if (uncalled(x)) return -1;
    const uint32_t arity = meta_arity(x->w3);
    if (!pure_callee_cache(fn, memory::cells(fn->w3), arity, true) || (*out = add(P_CALL, p)) < 0) return -1;
    step[*out].count = static_cast<uint16_t>(arity);
    return arguments(cells, p + 1, len, arity, *out);
  }

  // A method's call by the path at `p`, as the walk computes it when pure
  // (pure_path_call): the method of the object the path reads now, and the
  // refinements it names.
  int32_t method(const Cell* cells, int32_t p, int32_t len, int32_t* out) {
    Cell* const c = const_cast<Cell*>(cells + p);
    int32_t at, refined;
    const Cell* m = method_named(c, &at, &refined);
    if (!m) return -1;
    const Cell* const x = memory::cells(m->w3) + function::X_ARG_CACHE;
    if (uncalled(x) || !(x->header & CACHE_SIMPLE) || (x->w3 & (META_QUOTED | META_CONDITIONAL | META_SC_MASK)))
      return -1;
    GivenRefinements places;
    const int32_t given = method_arguments(m, x, c, at, refined, &places);
    if (given < 0 || (*out = add(P_METHOD, p)) < 0) return -1;
    step[*out].count = static_cast<uint16_t>(given);
    step[*out].c = refined;
    return arguments(cells, p + 1, len, static_cast<uint32_t>(given), *out);
  }

  int32_t branch(const Cell* cells, int32_t p, int32_t len, const Cell* fn, int32_t* out, bool at_statement,
                 bool at_tail) {
    const uint32_t n = fn->w1;
    const uint16_t branches = n == natives::N_EITHER ? 2 : n == natives::N_IF || n == natives::N_UNLESS ? 1 : 0;
    const Cell* x = memory::cells(fn->w3) + 1;
    if (!branches || uncalled(x) || !(x->header & CACHE_SIMPLE) ||
        meta_shortcut(x->w3) != (branches == 2 ? SC_EITHER : SC_IF) || p + 1 >= len)
      return -1;
    int32_t cond;
    const int32_t q = expression(cells, p + 1, len, &cond);
    if (q < 0 || q + branches > len || op_cell_at(cells, q + branches, len)) return -1;
    if ((*out = add(P_BRANCH, p)) < 0) return -1;
    step[*out].a = cond;
    step[*out].c = q;
    step[*out].count = branches;
    step[*out].held = Held::of(fn, meta_shortcut(x->w3));
    int32_t last = -1;
    for (int32_t k = 0; k < branches; k++) {
      int32_t e;
      if (cells[q + k].type() != T_BLOCK || !sequence(cells + q + k, false, at_statement, &e, at_tail)) return -1;
      (last < 0 ? step[*out].b : step[last].next) = e;
      last = e;
    }
    return q + branches;
  }

  // An operand and the operators after it, each with a right operand read
  // in place (a literal, a word holding a number, a paren).
  int32_t expression(const Cell* cells, int32_t p, int32_t len, int32_t* out) {
    p = operand(cells, p, len, out);
    while (p >= 0 && p < len) {
      const Cell* op = op_cell_at(cells, p, len);
      if (!op) break;
      const Cell* cache = memory::cells(op->w3) + 1;
      if (uncalled(cache) || cache_shortcut(cache) == SC_NONE || p + 1 >= len) return -1;
      // The right operand: a value read in place, or a call (t + pick b i),
      // which takes the operators after its last argument.
      const Cell* rc = cells + p + 1;
      int32_t right;
      const int32_t q = inert(rc->type()) && !is_number(rc->type()) ? -1 : operand(cells, p + 1, len, &right);
      if (q < 0) return -1;
      const bool leaves = step[*out].kind <= P_WORD && step[right].kind <= P_WORD;
      const int32_t o = add(leaves ? P_OP_LEAF : P_OP, p);
      if (o < 0) return -1;
      step[o].held = Held::of(op, cache_shortcut(cache));
      step[o].a = *out;
      step[o].b = right;
      *out = o;
      p = q;
    }
    return p;
  }

  // A body (`own`: its own words set in their frame cells, any other as
  // effect_set sets it) or a branch block (every word set so): expressions
  // and sets one after another, the last one's value. The step made is the
  // one expression, or the sequence of them. A branch of a loop body's
  // statement (`tail`) may end in an append.
  bool sequence(const Cell* blk, bool own, bool returns, int32_t* out, bool tail = false) {
    int32_t h, len;
    const Cell* cells = cells_of(blk, &h, &len);
    if (h >= len) return false;
    int32_t first = -1, last = -1;
    bool sets = false;
    for (int32_t p = h; p < len;) {
      int32_t e;
      const Cell* c = cells + p;
      const Cell* v = returns && !own && c->type() == T_WORD && c->w1 != ctx ? pure_word_slot(c) : nullptr;
      if (tail && c->type() == T_WORD && append_at(c)) {
        if (append(cells, p, len, &e) != len) return false;
        p = len;
      } else if (v && v->type() == T_NATIVE && v->w1 == natives::N_RETURN) {
        // return and its value, the branch's last statement.
        const Cell* x = memory::cells(v->w3) + 1;
        int32_t value;
        if (uncalled(x) || meta_shortcut(x->w3) != SC_RETURN || p + 1 >= len ||
            (p = expression(cells, p + 1, len, &value)) != len || (e = add(P_RETURN, static_cast<int32_t>(c - cells))) < 0)
          return false;
        step[e].a = value;
        sets = true;  // as a set does, it keeps the sequence step that stops
      } else if (c->type() == T_SET_WORD) {
        const bool mine = own && c->w1 == ctx;
        if ((mine && c->w3 >= count) || p + 1 >= len) return false;
        int32_t value;
        if ((p = expression(cells, p + 1, len, &value)) < 0 ||
            (e = add(mine ? P_SET_OWN : P_EFFECT_SET, static_cast<int32_t>(c - cells))) < 0)
          return false;
        if (mine) step[e].d = static_cast<int32_t>(c->w3);
        step[e].a = value;
        sets = true;
      } else if (statement = returns, (p = expression(cells, p, len, &e)) < 0) {
        return false;
      }
      statement = false;
      (last < 0 ? first : step[last].next) = e;
      last = e;
    }
    if (first == last && !sets) {
      *out = first;
    } else {
      if ((*out = add(P_SEQUENCE, h)) < 0) return false;
      step[*out].a = first;
    }
    spans(*out, h, len);
    return true;
  }

  bool body(const Cell* blk) { return sequence(blk, true, true, &root); }

  // Whether the word `c` holds poke, with its shortcut.
  static bool poke_at(const Cell* c) {
    const Cell* v = pure_word_slot(c);
    if (!v || (v->type() != T_NATIVE && v->type() != T_ACTION)) return false;
    const Cell* x = memory::cells(v->w3) + 1;
    return x->type() == T_BLOCK && (x->header & CACHE_SIMPLE) && meta_shortcut(x->w3) == SC_POKE &&
           meta_arity(x->w3) == 3;
  }
  int32_t poke(const Cell* cells, int32_t p, int32_t len, int32_t* out) {
    if ((*out = add(P_POKE, p)) < 0) return -1;
    step[*out].count = 3;
    step[*out].held = Held::of(pure_word_slot(cells + p), SC_POKE);
    return arguments(cells, p + 1, len, 3, *out);
  }

  // Whether the word `c` holds append.
  static bool append_at(const Cell* c) {
    const Cell* v = pure_word_slot(c);
    return v && v->type() == T_ACTION && v->w1 == A_APPEND;
  }
  int32_t append(const Cell* cells, int32_t p, int32_t len, int32_t* out) {
    if ((*out = add(P_APPEND, p)) < 0) return -1;
    step[*out].count = 2;
    step[*out].held = Held::of(pure_word_slot(cells + p), SC_NONE);
    return arguments(cells, p + 1, len, 2, *out);
  }

  // Whether the step `i` is an operator on two leaves holding numbers now
  // (`cells` those of the block read).
  bool numbers_compared(int32_t i, const Cell* cells) const {
    const ReadStep& s = step[i];
    if (s.kind != P_OP_LEAF) return false;
    for (const int32_t leaf : {s.a, s.b}) {
      const Cell* c = cells + step[leaf].pos;
      const Cell* v = step[leaf].kind == P_WORD ? pure_word_slot(c) : c;
      if (!v || !is_number(v->type())) return false;
    }
    return true;
  }

  // Whether the steps from `i` hold a builtin's call read into a condition
  // or an argument (`inside` one already).
  bool call_feeds(int32_t i, bool inside) const {
    if (i < 0) return false;
    const ReadStep& s = step[i];
    switch (s.kind) {
      case P_POKE:
      case P_APPEND:
        return true;
      case P_PREFIX:
      case P_CALL:
      case P_METHOD:
        if (s.kind == P_PREFIX && inside) return true;
        for (int32_t a = s.a; a >= 0; a = step[a].next)
          if (call_feeds(a, true)) return true;
        return false;
      case P_BRANCH:
        if (call_feeds(s.a, true)) return true;
        for (int32_t b = s.b; b >= 0; b = step[b].next)
          if (call_feeds(b, false)) return true;
        return false;
      case P_OP:
      case P_OP_LEAF:
        return call_feeds(s.a, inside) || call_feeds(s.b, inside);
      case P_PAREN:
        return call_feeds(s.a, inside);
      case P_SEQUENCE:
        for (int32_t e = s.a; e >= 0; e = step[e].next)
          if (call_feeds(e, false)) return true;
        return false;
      case P_SET_OWN:
      case P_EFFECT_SET:
      case P_RETURN:
        return call_feeds(s.a, false);
      default:
        return false;
    }
  }

  // A statement of a loop body from `p` (inside `len`): a set-word and its
  // value, or an expression; the position after it, or -1. A statement not
  // read leaves no step behind.
  int32_t top_statement(const Cell* cells, int32_t p, int32_t len, int32_t* out) {
    const int32_t mark = n;
    const Cell* c = cells + p;
    int32_t value = -1, q;
    if (c->type() == T_WORD && poke_at(c)) q = poke(cells, p, len, out);
    else if (c->type() == T_WORD && append_at(c)) q = append(cells, p, len, out);
    else if (c->type() != T_SET_WORD) tail_append = true, q = expression(cells, p, len, out);
    else if (p + 1 >= len || (q = expression(cells, p + 1, len, &value)) < 0 || (*out = add(P_EFFECT_SET, p)) < 0)
      q = -1;
    if (q < 0) {
      n = mark;
      return -1;
    }
    if (value >= 0) step[*out].a = value;
    return q;
  }
};

// The body of `fn` read into a program kept in its compiled-body cell `xc`,
// or none there when it is no body a program takes. Its frame cells (the
// values its words hold now) are at `base`, `count` of them.
[[gnu::noinline]] void make_program(const Cell* fn, Cell* extras, const Cell* base, uint32_t count) {
  Cell* const xc = extras + function::X_COMPILED;
  ProgramReader r;
  r.ctx = fn->w1;
  r.base = base;
  r.count = count;
  if (!r.body(extras + function::X_BODY)) {
    // Read again later when what stopped it was a callable not called yet:
    // at the 2nd, 4th, 8th... body computed since, up to a limit.
    if (r.later && xc->w3 < PROGRAM_TRIES) xc->w3++;
    else make_none(xc);
    return;
  }
  // Memory of its own: nothing here may allocate a series.
  auto* p = static_cast<Program*>(heap::allocate(sizeof(Program) + sizeof(Step) * (r.n - 1)));
  auto link = [p](int32_t i) -> const Step* { return i < 0 ? nullptr : p->step + i; };
  for (int32_t i = 0; i < r.n; i++) {
    const ReadStep& s = r.step[i];
    p->step[i] = Step{step_fn_of<0>(s.kind, s.held.sc, s.count), link(s.a), link(s.b), link(s.next), s.kind, s.count,
                      s.pos,                       s.c,     s.d,     s.span_head,  s.span_len, s.held};
  }
  p->root = p->step + r.root;
  handle::make_at(xc, 0, handle::CLASS_NULL, externals::add(reinterpret_cast<uintptr_t>(p), program_type));
}

// One more body of `fn` computed, its compiled-body cell a logic! counting
// them (w2) and the reads put off (w3): its program is made at the second,
// or when put off at the 4th, 8th... Its frame cells are at `base`, `count`
// of them.
inline void body_counted(const Cell* fn, Cell* extras, const Cell* base, uint32_t count) {
  Cell* const xc = extras + function::X_COMPILED;
  if (++xc->w2 == 2u << xc->w3) make_program(fn, extras, base, count);
}

// pure_call_body for a function whose compiled-body cell holds a program,
// or is still counting its bodies (body_counted).
[[gnu::noinline]] bool pure_call_program(const Cell* fn, Cell* extras, Cell* base, uint32_t count, Cell* out,
                                         int depth) {
  Cell* const xc = extras + function::X_COMPILED;
  const Cell* const body = extras + function::X_BODY;
  if (xc->type() == T_HANDLE) return run_program(xc, body, base, out, depth);
  if (!pure_body_value(body, fn->w1, base, count, out, depth)) return false;
  // Read again: a call inside the body (of this function too) may have made
  // its program meanwhile.
  if (xc->type() == T_LOGIC) body_counted(fn, extras, base, count);
  return true;
}

[[gnu::always_inline]] inline bool pure_call_body(const Cell* fn, Cell* extras, Cell* base, uint32_t count,
                                                  Cell* out, int depth) {
  Cell* const xc = extras + function::X_COMPILED;
  // Only a function without a library body (whose cell holds its integer
  // index, left alone here) has a program or counts its bodies.
  if (xc->type() != T_NONE && xc->type() != T_INTEGER) [[unlikely]] {
    if (xc->type() != T_UNSET) return pure_call_program(fn, extras, base, count, out, depth);
    // The first body computed (most functions made in a loop have no other).
    *xc = Cell{T_LOGIC, 0, 1, 0};
  }
  return pure_body_value(extras + function::X_BODY, fn->w1, base, count, out, depth);
}

// The cache places of the refinements of `fn` (stable, its cache built)
// that a path names after it (`els`, `n` of them), into `index`, as a call
// through the path takes them: false when one is no plain word naming a
// refinement of the callable (a native's among those it takes), is named
// twice, or has an argument fetched otherwise than by value.
bool refinement_places(const Cell* fn, const Cell* els, int32_t n, int32_t* index) {
  const bool is_fn = fn->type() == T_FUNCTION;
  const Cell* cache = cache_cells(fn);
  const int32_t len = cache_length(fn);
  const Node ctx = is_fn ? fn->w1 : fn->w3;
  for (int32_t r = 0; r < n; r++) {
    const Cell& el = els[r];
    if (el.type() != T_WORD) return false;
    const int32_t idx = el.w1 == ctx && static_cast<int32_t>(el.w3) >= 0 ? static_cast<int32_t>(el.w3)
                                                                           : context::find_key(ctx, el.w2);
    bool ok = idx >= 0 && idx < len && cache[idx].type() == T_REFINEMENT &&
              (is_fn || (cache[idx].w3 >= 1 && cache[idx].w3 <= static_cast<uint32_t>(MAX_NATIVE_REFS)));
    for (int32_t q = 0; ok && q < r; q++) ok = index[q] != idx;
    for (int32_t a = idx + 1; ok && a < len && cache[a].type() == T_TYPESET && arg_kind(cache + a) != KIND_RETURN;
         a++)
      ok = arg_kind(cache + a) == KIND_WORD;
    if (!ok) return false;
    index[r] = idx;
  }
  return true;
}


// The cells after the arguments of a call of `fn` (its cache `c`, `len`
// cells long) that gives none of its refinements, filled into `at` as
// push_refinement_tail pushes them: each refinement false, each of their
// arguments none. Their count.
[[gnu::noinline]] uint32_t fill_refinement_tail(const Cell* c, int32_t len, Cell* at) {
  uint32_t n = 0;
  bool tail = false;
  for (int32_t i = 0; i < len; i++) {
    if (c[i].type() == T_REFINEMENT) {
      tail = true;
      make_logic(at + n++, false);
    } else if (tail && c[i].type() == T_TYPESET && arg_kind(c + i) != KIND_RETURN) {
      make_none(at + n++);
    }
  }
  return n;
}

// A call at `pos` (before `e`) of the function `fn` whose arguments are each
// a pure expression (with the operators after it, as an argument takes
// them) and whose body is one, the callee's words reading those arguments:
// what the call would give, with no frame, which nothing pure could tell
// from one. The value into `out`; the position after the call, or -1 having
// changed nothing but cells above the top and what effect_set recorded
// (which the attempt puts back). A call site whose arguments are
// not pure is marked, as is a body that is not (HDR_NO_PURE_CALL), so that
// later calls go the ordinary way at once; a call whose arguments are of
// types the function refuses is left to raise its error the ordinary way.
// `PathSite`: the call is a method's, named by a path at `pos` (whose mark
// tells that it is a call, not a field): the place is neither read nor
// marked, only the body. `Tail`: the function has refinements, their cells
// after the arguments, those the path names (`given`, a method's path only)
// true and their arguments after the others; the functions with none take
// the other way, which has no room to reckon.
template <bool PathSite>
[[gnu::noinline]] int32_t pure_tail_call(const Cell* cells, int32_t pos, int32_t e, const Cell* fn, Cell* out,
                                         int depth);
// The arguments of a call read from the cells after it (`p` the next
// one's place, before `e`), each a pure expression with the operators after
// it, as an argument takes them.
struct CellArgs {
  const Cell* cells;
  int32_t p, e;
  int depth;
  [[gnu::always_inline]] bool next(Cell* into) {
    return p < e && (p = pure_expression(cells, p, e, into, depth)) >= 0;
  }
};

// pure_function_call_at from the function's cache on (`x`, built, and
// `meta` telling whether it has refinements as `Tail` says), its arguments
// taken from `args` in their order (those of the refinements `given` after
// the others): whether the call was computed, its value into `out`.
template <bool PathSite, bool Tail, typename Args>
[[gnu::always_inline]] inline bool pure_call_core(Cell* const site, const Cell* fn, Cell* const extras,
                                                  const Cell* const x, Cell* out, int depth,
                                                  const GivenRefinements* given, Args& args) {
  Cell* const body = extras + function::X_BODY;
  const uint32_t meta = x->w3;
  const uint32_t arity = meta_arity(meta), locals = meta_locals(meta);
  // A function with refinements: their cells come after the arguments, the
  // cells before the locals at most as many as the cache's.
  const int32_t cache_len = Tail ? cell_count(x->w2) : 0;
  const uint32_t room = (Tail ? static_cast<uint32_t>(cache_len) : arity) + locals;
  Cell* const cc = context::cell_of(fn->w1);
  if (!(x->header & CACHE_SIMPLE) || (meta & (META_QUOTED | META_CONDITIONAL | META_SC_MASK)) ||
      room > PURE_CALL_CELLS || body->type() != T_BLOCK || !(cc->header & CTX_ON_STACK) ||
      (fn->header & (function::FLAG_TRACE | function::FLAG_NO_TRACE | function::FLAG_COMPILED))) {
    body->header |= HDR_NO_PURE_CALL;
    return false;
  }
  // A recursive function is computed as deep as the limit allows; an
  // interrupt waiting, or the native stack running low, leaves the call to
  // the ordinary way, which answers them (nothing is marked). A call this
  // near the surface is bounded work: only nested calls test.
  if (depth >= PURE_TEST_DEPTH) [[unlikely]] {
    char probe;
    if (platform::terminal::interrupted || reinterpret_cast<uintptr_t>(&probe) < t_native_limit) {
      pure_state.undecided = true;
      return false;
    }
  }
  Cell* base = stack::top + PURE_CALL_GAP;
  if (pure_calls_top > base) base = pure_calls_top;
  if (base + room > stack::limit) return false;
  Cell* const outer = pure_calls_top;
  pure_calls_top = base + room;
  const Cell* cache = cache_cells(fn);
  bool ok = true;
  for (uint32_t i = 0; i < arity; i++) {
    if (!args.next(base + i)) {
      if (!PathSite && !pure_state.undecided) site->header |= HDR_NOT_PURE;
      ok = false;
      break;
    }
    const uint8_t t = base[i].type();
    if ((meta & META_ANY_ARGS) ? t == T_UNSET : !typeset::has(cache + i, t)) {
      ok = false;
      break;
    }
  }
  const uint32_t tail = ok && Tail ? fill_refinement_tail(cache, cache_len, base + arity) : 0;
  if (Tail && given) {
    // Each refinement named, then its arguments, in the path's order; a
    // function's cells are its cache's places.
    for (int32_t r = 0; ok && r < given->n; r++) {
      const int32_t at = given->index[r];
      make_logic(base + at, true);
      for (int32_t a = at + 1; ok && a < cache_len && cache[a].type() == T_TYPESET && arg_kind(cache + a) != KIND_RETURN;
           a++)
        ok = args.next(base + a) && typeset::has(cache + a, base[a].type());
    }
  }
  if (ok) {
    if (locals > 0) {
      make_logic(base + arity + tail, false);
      for (uint32_t i = 1; i < locals; i++) make_none(base + arity + tail + i);
    }
    // The callee's words read these cells while its body is computed, as
    // they read its frame in a call.
    const uint32_t saved = cc->w2;
    cc->w2 = stack::index_of(base) + 1;
    const Node outer_ctx = context::run_ctx;
    Cell* const outer_base = context::run_base;
    context::run_ctx = fn->w1;
    context::run_base = base;
    Cell r;
    ok = pure_call_body(fn, extras, base, arity + tail + locals, &r, depth + PURE_STEP);
    context::run_ctx = outer_ctx;
    context::run_base = outer_base;
    cc->w2 = saved;
    if (ok) {
      *out = r;
      if (!PathSite) site->header &= ~HDR_UNCALLED;
    } else if (!pure_state.undecided && !pure_state.refused) {
      // A body that sets what only some attempts may set is still tried
      // where they may.
      body->header |= HDR_NO_PURE_CALL;
    }
  }
  pure_calls_top = outer;
  return ok;
}

template <bool PathSite, bool Tail = false>
[[gnu::always_inline]] inline int32_t pure_function_call_at(const Cell* cells, int32_t pos, int32_t e, const Cell* fn,
                                                            Cell* out, int depth,
                                                            const GivenRefinements* given = nullptr) {
  if (depth >= PURE_DEPTH || (!PathSite && (cells[pos].header & HDR_NOT_PURE))) return -1;
  Cell* const extras = memory::cells(fn->w3);
  Cell* const body = extras + function::X_BODY;
  const Cell* const x = extras + function::X_ARG_CACHE;
  // A body the walk refuses may have a program (made from its calls in a
  // frame: run_frame_program).
  if ((body->header & HDR_NO_PURE_CALL) && extras[function::X_COMPILED].type() != T_HANDLE) return -1;
  Cell* const site = const_cast<Cell*>(cells + pos);
  if (x->type() != T_BLOCK) {
    if (PathSite) {
      pure_state.undecided = true;  // a method not yet called: its call builds its cache
      return -1;
    }
    // Not yet called: no cache to tell its shape, and it may well be pure
    // once called. A place that meets two such functions in a row makes a
    // new one at each pass: it is no pure call there. (The same one may be
    // tried more than once before its call.)
    const bool again = last_uncalled_site == site && last_uncalled == fn->w3;
    if ((site->header & HDR_UNCALLED) && !again) return -1;
    site->header |= HDR_UNCALLED;
    last_uncalled_site = site;
    last_uncalled = fn->w3;
    pure_state.undecided = true;
    return -1;
  }
  if (!Tail && (x->w3 & META_TAIL)) [[unlikely]]
    return pure_tail_call<PathSite>(cells, pos, e, fn, out, depth);
  CellArgs args{cells, pos + 1, e, depth + PURE_STEP};
  return pure_call_core<PathSite, Tail>(site, fn, extras, x, out, depth, given, args) ? args.p : -1;
}
[[gnu::noinline]] int32_t pure_function_call(const Cell* cells, int32_t pos, int32_t e, const Cell* fn, Cell* out,
                                             int depth) {
  return pure_function_call_at<false>(cells, pos, e, fn, out, depth);
}
template <bool PathSite>
[[gnu::noinline]] int32_t pure_tail_call(const Cell* cells, int32_t pos, int32_t e, const Cell* fn, Cell* out,
                                         int depth) {
  return pure_function_call_at<PathSite, true>(cells, pos, e, fn, out, depth);
}

// A method's call by a path at `pos` (before `e`) that names `n` of its
// refinements after it (`els`), as a pure expression: the refinements
// resolved as the call resolves them, else -1 (as for a method whose cache
// is not built yet, which its call builds).
[[gnu::noinline]] int32_t pure_refined_call(const Cell* cells, int32_t pos, int32_t e, const Cell* fn, const Cell* els,
                                            int32_t n, Cell* out, int depth) {
  const Cell* x = memory::cells(fn->w3) + function::X_ARG_CACHE;
  if (x->type() != T_BLOCK) {
    pure_state.undecided = true;
    return -1;
  }
  GivenRefinements given;
  if (n > GivenRefinements::MOST || !(x->w3 & META_TAIL) || !refinement_places(fn, els, n, given.index)) return -1;
  given.n = n;
  return pure_function_call_at<true, true>(cells, pos, e, fn, out, depth, &given);
}

// The function the path `path` names as a method now (method_of) and the
// number of refinements it names after it (`at` the method's word): null
// when it names none, or one whose body the walk refuses and that has no
// program.
[[gnu::always_inline]] inline const Cell* method_named(Cell* path, int32_t* at, int32_t* refined) {
  *at = -1;
  const Cell* m = path::method_of(path, at, nullptr);
  if (!m || m->type() != T_FUNCTION) return nullptr;
  const Cell* const extras = memory::cells(m->w3);
  if ((extras[function::X_BODY].header & HDR_NO_PURE_CALL) && extras[function::X_COMPILED].type() != T_HANDLE)
    return nullptr;
  *refined = static_cast<int32_t>(memory::buffer(path->w2)->length()) - 1 - *at;
  return m;
}

// The arguments a call of the method `fn` (its cache `x`, built) by the
// path `path` takes, which names `refined` of its refinements after the
// method's word at `at`: its own, then those of each refinement named, as
// pure_refined_call resolves them; -1 when that refuses them.
int32_t method_arguments(const Cell* fn, const Cell* x, const Cell* path, int32_t at, int32_t refined,
                         GivenRefinements* given) {
  const int32_t arity = static_cast<int32_t>(meta_arity(x->w3));
  given->n = refined;
  if (refined == 0) return arity;
  if (refined > GivenRefinements::MOST || !(x->w3 & META_TAIL) ||
      !refinement_places(fn, memory::cells(path->w2) + at + 1, refined, given->index))
    return -1;
  const Cell* const cache = cache_cells(fn);
  const int32_t len = cache_length(fn);
  int32_t n = arity;
  for (int32_t r = 0; r < refined; r++)
    for (int32_t a = given->index[r] + 1;
         a < len && cache[a].type() == T_TYPESET && arg_kind(cache + a) != KIND_RETURN; a++)
      n++;
  return n;
}

// The arguments of a method step's call: its argument steps' values in
// their order.
template <int C>
struct StepArgs {
  const Step* arg;
  const Cell* cells;
  Cell* base;
  int depth;
  [[gnu::always_inline]] bool next(Cell* into) {
    if (!arg) return give_up();
    const bool ok = operand_value<C>(arg, cells, into, base, depth);
    arg = arg->next;
    return ok;
  }
};

// A method step: the method the path names now (each object its own)
// called as pure_path_call calls it, with the values of the argument
// steps. A method of another shape than the one read gives the run up.
template <int C>
bool step_method(const Step& st, const Cell* cells, Cell* out, Cell* base, int depth) {
  Cell* const c = const_cast<Cell*>(cells + st.pos);
  if (!cell_kept<C>(c, T_PATH)) return give_up();
  if (depth >= PURE_DEPTH) return not_now();
  int32_t at, refined;
  const Cell* m = method_named(c, &at, &refined);
  if (!m) return give_up();
  const Cell fn = *m;
  Cell* const extras = memory::cells(fn.w3);
  const Cell* const x = extras + function::X_ARG_CACHE;
  // Another object's method, not called yet: this run only.
  if (x->type() != T_BLOCK) return not_now();
  // The argument steps are taken in their order, as the walk takes the
  // expressions: as many in all is the same call, however they divide
  // between the method and its refinements.
  GivenRefinements given;
  if (refined != st.c || method_arguments(&fn, x, c, at, refined, &given) != st.count) return give_up();
  StepArgs<C> args{st.a, cells, base, depth + PURE_STEP};
  return (x->w3 & META_TAIL) ? pure_call_core<true, true>(c, &fn, extras, x, out, depth, refined ? &given : nullptr, args)
                             : pure_call_core<true, false>(c, &fn, extras, x, out, depth, nullptr, args);
}

// A path at `pos` (before `e`) that names an object's method, with or
// without refinements after it (o/area, p/scale k, o/move/by d), or a
// function and some of its refinements (f/twice n), called as a pure
// expression: its value into `out`; the position after its arguments, or -1.
[[gnu::noinline]] int32_t pure_path_call(const Cell* cells, int32_t pos, int32_t e, Cell* out, int depth) {
  Cell* const c = const_cast<Cell*>(cells + pos);
  if (c->type() != T_PATH) return -1;
  int32_t at = -1;
  const Cell* m = path::method_of(c, &at, nullptr);
  if (!m) {
    // A function's own path of refinements (f/twice n).
    at = c->head() < 0 ? 0 : c->head();
    const Cell* h = memory::cells(c->w2) + at;
    m = at < static_cast<int32_t>(memory::buffer(c->w2)->length()) - 1 && h->type() == T_WORD ? pure_word_slot(h) : nullptr;
  }
  if (!m || m->type() != T_FUNCTION) return -1;
  // A call here is most likely one each time: later reads go past the
  // field read, as the evaluator's do.
  c->header |= HDR_NOT_PURE;
  const int32_t n = static_cast<int32_t>(memory::buffer(c->w2)->length()) - 1 - at;
  const Cell fn = *m;
  if (n == 0) return pure_function_call_at<true>(cells, pos, e, &fn, out, depth);
  return pure_refined_call(cells, pos, e, &fn, memory::cells(c->w2) + at + 1, n, out, depth);
}

// A method's call by a path at `pos` - 1 (refined_call), with no
// refinements or those `given`, `fn` pushed, as a pure expression: its value
// takes the place of `fn`, and the answer is the position after its
// arguments; -1 having changed nothing when the call is to be made.
[[gnu::noinline]] int32_t pure_method_call(Cell* fn, const Cell* block, int32_t pos, int32_t end,
                                           const GivenRefinements* given = nullptr) {
  pure_state = PureState{};
  Cell r;
  const int32_t e = live_end(block, end);
  const int32_t after = given ? pure_function_call_at<true, true>(code_cells(block), pos - 1, e, fn, &r, PURE_EFFECTS, given)
                              : pure_function_call_at<true>(code_cells(block), pos - 1, e, fn, &r, PURE_EFFECTS);
  if (after < 0) {
    if (pure_state.logged) undo_effects(0);
    return -1;
  }
  *fn = r;
  return after;
}

// A call of a routine or a function in a pure expression, out of line: the
// operand's common ways keep their layout. A routine's call is pure when it
// is a type test (from SC_TYPE on), a compiled library function's when its
// body has a shortcut and that takes the argument.
[[gnu::noinline]] int32_t pure_other_call(const Cell* cells, int32_t pos, int32_t e, const Cell* fn, Cell* out,
                                          int depth) {
  if (fn->type() == T_FUNCTION) {
    // The mark tested apart, before the cache is read: the compiler would
    // otherwise read it for every function called.
    if ((fn->header & function::FLAG_COMPILED) && compiled_shortcut_q(fn)) [[unlikely]]
      return pure_prefix_call(cells, pos, e, fn, out, depth);
    return pure_function_call(cells, pos, e, fn, out, depth);
  }
  return fn->type() == T_ROUTINE ? pure_prefix_call(cells, pos, e, fn, out, depth) : -1;
}

// A get-word's value as it stands (any value but unset, which a set or an
// argument refuses with an error of its own) into `out`.
[[gnu::noinline]] bool pure_get_word(const Cell* c, Cell* out) {
  const Cell* v = pure_word_slot(c);
  if (!v || v->type() == T_UNSET) return false;
  *out = *v;
  return true;
}

// A callable written in code as a value at `pos` (composed into a body),
// called as a word holding it is; -1 for any other value.
[[gnu::noinline]] int32_t pure_value_call(const Cell* cells, int32_t pos, int32_t e, Cell* out, int depth) {
  const Cell* c = cells + pos;
  if (c->type() == T_FUNCTION) return pure_other_call(cells, pos, e, c, out, depth);
  if (c->type() == T_NATIVE || c->type() == T_ACTION) return pure_prefix_call(cells, pos, e, c, out, depth);
  return -1;
}

// The first operand of a pure expression at `pos` into `out`: the position
// after it, or -1.
[[gnu::always_inline]] inline int32_t pure_operand(const Cell* cells, int32_t pos, int32_t e, Cell* out, int depth) {
  const Cell* c = cells + pos;
  const uint8_t t = c->type();
  if (inert(t)) {
    *out = *c;
    return pos + 1;
  }
  if (t == T_WORD) {
    const Cell* v = pure_word_slot(c);
    if (!v) return -1;
    if (inert(v->type())) {
      *out = *v;
      return pos + 1;
    }
    if (v->type() == T_NATIVE || v->type() == T_ACTION) return pure_prefix_call(cells, pos, e, v, out, depth);
    return pure_other_call(cells, pos, e, v, out, depth);
  }
  if (t == T_PATH) return pure_path(c, out) ? pos + 1 : pure_path_call(cells, pos, e, out, depth);
  if (t == T_GET_WORD) return pure_get_word(c, out) ? pos + 1 : -1;
  if (t == T_PAREN) return pure_paren(c, out, depth) ? pos + 1 : -1;
  return pure_value_call(cells, pos, e, out, depth);
}

// The operators after a first operand already in `out`, from `pos`.
[[gnu::always_inline]] inline int32_t pure_infix(const Cell* cells, int32_t pos, int32_t e, Cell* out, int depth) {
  while (pos < e) {
    const Cell* w = cells + pos;
    if (w->type() != T_WORD) return pos;
    const Cell* v = word_slot(w);
    if (!v || v->type() != T_OP) return pos;
    const Cell* cache_cell = memory::cells(v->w3) + 1;
    // An operator not yet called has no cache to tell its shortcut.
    if (cache_cell->type() != T_BLOCK) {
      pure_state.undecided = true;
      return -1;
    }
    const int32_t sc = cache_shortcut(cache_cell);
    if (sc == SC_NONE || pos + 1 >= e || !is_number(out->type())) return -1;
    // The right operand is read in place; only a paren's value needs a cell.
    const Cell* rc = w + 1;
    const Cell* rv = rc;
    Cell r;
    if (rc->type() == T_WORD) {
      rv = pure_word_slot(rc);
    } else if (rc->type() == T_PAREN) {
      if (!pure_paren(rc, &r, depth)) return -1;
      rv = &r;
    } else if (rc->type() == T_PATH) {
      if (!pure_path(rc, &r)) return -1;
      rv = &r;
    }
    int32_t next = pos + 2;
    if (!rv || !is_number(rv->type()) || !numeric_shortcut(sc, out, rv)) {
      // A builtin number operation or pick written before its arguments
      // (t + pick b i): the call, which takes the operators after its last
      // argument, is the right operand.
      if (!rv || rc->type() != T_WORD) return -1;
      next = rv->type() == T_NATIVE || rv->type() == T_ACTION ? pure_prefix_call(cells, pos + 1, e, rv, &r, depth)
                                                             : pure_other_call(cells, pos + 1, e, rv, &r, depth);
      if (next < 0 || !is_number(r.type()) || !numeric_shortcut(sc, out, &r)) return -1;
    }
    pos = next;
  }
  return pos;
}

// The value of the expression at `pos` (before `e`) with every operator
// after it into `out`; the position after it, or -1 when it is not pure.
[[gnu::always_inline]] inline int32_t pure_expression(const Cell* cells, int32_t pos, int32_t e, Cell* out, int depth) {
  pos = pure_operand(cells, pos, e, out, depth);
  if (pos < 0) return -1;
  return pure_infix(cells, pos, e, out, depth);
}

int32_t eval_value_general(const Cell* block, int32_t pos, int32_t end, bool no_infix, bool fav);
[[gnu::noinline]] int32_t infix_after(const Cell* block, int32_t pos, int32_t end, Cell* t, const Cell* op);
[[gnu::noinline]] bool string_equality(const Cell* op, Cell* a, const Cell* b);
[[gnu::noinline]] int32_t infix_chain_out(const Cell* block, int32_t pos, int32_t end, Cell* t);
// The operator look-ahead after a value, its first test in line: most
// values are followed by no word at all.
[[gnu::always_inline]] inline int32_t infix_chain_after(const Cell* block, int32_t pos, int32_t end, Cell* t) {
  if (pos >= live_end(block, end) || code_cells(block)[pos].type() != T_WORD) return pos;
  return infix_chain_out(block, pos, end, t);
}
[[gnu::noinline]] void paren_value(const Cell* c);
[[gnu::noinline]] int32_t set_word_expr(const Cell* block, int32_t pos, int32_t end);
[[gnu::noinline]] int32_t set_pure(const Cell* block, int32_t pos, int32_t end);
[[gnu::noinline]] int32_t set_path_expr(const Cell* block, int32_t pos, int32_t end);
[[gnu::noinline]] int32_t call_by_word(const Cell* block, int32_t pos, int32_t end, const Cell v, const Cell* val,
                                       bool* took_ops);
[[gnu::noinline]] int32_t refined_call(const Cell* block, int32_t pos, int32_t end, const Cell* path, int32_t h,
                                       const Cell* val);
[[gnu::noinline]] int32_t path_not_read(const Cell* block, int32_t pos, int32_t end, bool no_infix);
[[gnu::noinline]] void run_function_untraced(const Cell* fn, Cell* slot);
[[gnu::noinline]] void run_function_block(const Cell* fn, const Cell* slot);

// eval_value for a position the caller has found inside the block's live
// length. Most values are a literal or a word holding a plain value with no
// operator after it: those are taken here in a few instructions, everything
// else by the general path (kept out of line so that this one stays small).
//
// The operator look-ahead reads the value of a word that follows; when it
// is no operator, that word is the next value evaluated. `next` (may be
// null) receives the slot read, and the caller hands it back as `known`
// for the word at the returned position, so that it is not looked up a
// second time. Only a caller that runs nothing in between (no allocation,
// no code) may do so: the slot is valid until then.
// `statement`: the value starts an expression of a block being run (the
// only place a set-word's pure value is tried first: elsewhere the attempt
// would cost the argument paths more than set-words there save).
[[gnu::always_inline]] inline int32_t eval_value_at(const Cell* block, int32_t pos, int32_t end, bool no_infix,
                                                    bool fav, const Cell* known = nullptr,
                                                    const Cell** next = nullptr, bool statement = false) {
  if (trace::tracing) [[unlikely]]
    return eval_value_general(block, pos, end, no_infix, fav);
  const Cell* c = code_cells(block) + pos;
  Cell* t = stack::top;
  if (inert(c->type())) {
    stack::push(c);
    pos++;
  } else if (c->type() == T_WORD) {
    const Cell* v = known ? known : word_slot(c);
    if (!v) return eval_value_general(block, pos, end, no_infix, fav);
    if (inert(v->type())) {
      stack::push(v);
      pos++;
    } else if (is_callable(v->type())) {
      bool took_ops;
      pos = call_by_word(block, pos + 1, end, *c, v, &took_ops);
      if (exit_pending() || no_infix || took_ops) return pos;
      return infix_chain_out(block, pos, end, t);
    } else {
      return eval_value_general(block, pos, end, no_infix, fav);
    }
  } else if (c->type() == T_SET_WORD) {
    if (statement && !(c->header & HDR_NOT_PURE)) {
      const int32_t after = set_pure(block, pos, end);
      if (after >= 0) return after;
    }
    return set_word_expr(block, pos, end);
  } else if (c->type() == T_SET_PATH && statement && !(c->header & HDR_NOT_PURE)) {
    const int32_t after = set_pure(block, pos, end);
    if (after >= 0) return after;
    return set_path_expr(block, pos, end);
  } else if (c->type() == T_PATH || c->type() == T_GET_PATH) {
    // An object's field or a map's value, read with nothing to call.
    // A path marked as a call (obj/method) is not tried as a field first.
    if ((c->header & HDR_NOT_PURE) || !path::read_quick(const_cast<Cell*>(c), c->type() == T_GET_PATH))
      return path_not_read(block, pos, end, no_infix);
    pos++;
  } else {
    return eval_value_general(block, pos, end, no_infix, fav);
  }
  // Most values have no operator after them.
  if (no_infix || pos >= live_end(block, end)) return pos;
  const Cell* n = code_cells(block) + pos;
  if (n->type() != T_WORD) return pos;
  const Cell* op = word_slot(n);
  if (!op || op->type() != T_OP) {
    if (next) *next = op;
    return pos;
  }
  // One integer operation with a plain right operand, the commonest case
  // (a loop test, a counter step), without the call.
  const int32_t e = live_end(block, end);
  if (pos + 1 < e) {
    const int32_t sc = cache_shortcut(memory::cells(op->w3) + 1);
    const Cell* rc = n + 1;
    const Cell* rv = rc->type() == T_WORD ? word_slot(rc) : rc;
    if (sc != SC_NONE && rv && rv->type() == T_INTEGER && t->type() == T_INTEGER &&
        !shortcut_may_fail(sc, t->i2(), rv->i2())) {
      apply_shortcut(sc, t, rv->i2());
      pos += 2;
      if (pos >= e) return pos;
      const Cell* n2 = n + 2;
      if (n2->type() != T_WORD) return pos;
      const Cell* op2 = word_slot(n2);
      if (!op2 || op2->type() != T_OP) {
        if (next) *next = op2;
        return pos;
      }
      return infix_after(block, pos, end, t, op2);
    }
  }
  return infix_after(block, pos, end, t, op);
}

// Evaluates one expression and pushes its value (top = the old top + 1); at
// the block's end the value is unset.
[[gnu::always_inline]] inline int32_t eval_value(const Cell* block, int32_t pos, int32_t end, bool no_infix, bool fav) {
  if (pos >= live_end(block, end)) {
    make_unset(stack::push_cell());
    return pos;
  }
  return eval_value_at(block, pos, end, no_infix, fav);
}
template <bool Quoted = false>
[[gnu::always_inline]] inline int32_t lean_invoke(Cell* fn, const Cell* fname, const Cell* block, int32_t pos,
                                                  int32_t end, bool infix, uint32_t meta);
inline uint32_t lean_meta(const Cell* fn);
[[gnu::always_inline]] inline void run_callable(Cell* fn, const Cell* fname, uint32_t meta,
                                                const int32_t* refs = no_refs);

// Fetches one argument of the given kind at `pos` (inside the block) and
// pushes it; returns the position after it.
int32_t fetch_arg(uint32_t kind, const Cell* block, int32_t pos, int32_t end, bool infix, bool safer) {
  if (kind == KIND_WORD) {
    if (safer) end = pos + 1;
    return eval_value(block, pos, end, infix, false);
  }
  Cell v = code_cells(block)[pos];
  fire_event(trace::E_FETCH, block, pos, nullptr, &v);
  if (kind == KIND_LIT) {
    switch (v.type()) {
      case T_PAREN: {
        Root p(v);
        stack::open_call_frame(&words::anon_frame);
        eval_block(p, true);
        if (exit_pending()) return pos + 1;
        stack::unwind();
        return pos + 1;
      }
      case T_GET_WORD:
        stack::push(word_value(&v));
        return pos + 1;
      case T_GET_PATH: {
        Root p(v);
        path::eval_path(p, nullptr, 0, 0, false, true, true, false);
        return pos + 1;
      }
      default:
        break;
    }
  }
  Cell* c = stack::push(&v);
  fire_event(trace::E_PUSH, block, pos, nullptr, c);
  return pos + 1;
}

// Fetches one argument (or none/unset at the end of the block as the cache
// entry allows) and checks its datatype. `check` clear: no type check.
int32_t fetch_checked(const Cell* e, const Site& s, Cell* fn, int32_t index, const Cell* block, int32_t pos,
                      int32_t end, bool infix, bool safer, bool check) {
  uint32_t kind = arg_kind(e);
  if (!block || pos >= live_end(block, end)) {
    if (kind == KIND_LIT && typeset::has(e, T_UNSET)) {
      make_unset(stack::push_cell());
      return pos;
    }
    fire_no_arg(s, fn, index);
  }
  Cell ts = *e;
  pos = fetch_arg(kind, block, pos, end, infix, safer);
  if (exit_pending()) return pos;
  uint8_t t = (stack::top - 1)->type();
  if (check && !typeset::has(&ts, t)) fire_expect_arg(s, fn, index, t);
  return pos;
}

// Refinements named in a path (or given in the block in the APPLY_REFS
// mode): sets their flags or positions and fetches their arguments.
int32_t path_refinements(Cell* fn, const Site& s, const Cell* block, int32_t pos, int32_t end, int32_t* refs,
                         int32_t* count) {
  const bool is_fn = is_function_like(fn->type());
  const bool safer = (s.flags & APPLY_SAFER) != 0;
  const bool mode2 = !s.path && (s.flags & 3) == APPLY_REFS;
  int32_t j = s.path_next_index;
  for (;;) {
    Cell el;
    if (s.path) {
      if (j >= static_cast<int32_t>(memory::buffer(s.path->w2)->length())) break;
      el = memory::cells(s.path->w2)[j++];
    } else {
      if (!block || pos >= live_end(block, end)) break;
      el = code_cells(block)[pos];
    }
    uint8_t et = el.type();
    bool ok = et == T_GET_WORD || (mode2 ? et == T_REFINEMENT : et == T_WORD);
    if (!ok) {
      if (s.flags) {
        bool has_refinement = false;
        Cell* cc = cache_cells(fn);
        for (int32_t i = 0, n = cache_length(fn); i < n && !has_refinement; i++)
          has_refinement = cc[i].type() == T_REFINEMENT;
        if (!has_refinement) break;
      }
      fire_with(err::script_bad_refine, &el);
    }
    if (mode2) pos++;
    bool on = true;
    if (et == T_GET_WORD) {
      on = logic::value_true_q(word_value(&el), false, nullptr);
    } else if (mode2) {
      if (!block || pos >= live_end(block, end)) {
        on = false;
      } else {
        pos = eval_expression(block, pos, safer ? pos + 1 : end, false, true, false);
        if (exit_pending()) return pos;
        on = is_truthy(stack::top - 1);
        stack::top--;
      }
    }
    Node ctx = is_fn ? fn->w1 : fn->w3;
    int32_t idx;
    if (el.w1 == ctx && static_cast<int32_t>(el.w3) >= 0) {
      idx = static_cast<int32_t>(el.w3);
    } else {
      idx = context::find_key(ctx, el.w2);
    }
    int32_t len = cache_length(fn);
    if (idx < 0 || idx >= len || cache_cells(fn)[idx].type() != T_REFINEMENT) {
      // The word that reached the function reads better than the whole path.
      Cell name = s.name && s.name->type() == T_WORD ? *s.name : site_name(s);
      fire_with(err::script_no_refine, &name, &el);
    }
    if (is_fn) {
      Cell* flag = stack::arguments + idx;
      if (flag->type() != T_LOGIC || flag->w1) {
        Cell where = s.path ? *s.path : site_name(s);
        fire_with(err::script_dup_refine, &where);
      }
      make_logic(flag, on);
    } else if (on) {
      int32_t ord = static_cast<int32_t>(cache_cells(fn)[idx].w3);
      if (ord < 1 || ord > MAX_NATIVE_REFS || refs[ord - 1] != -1) {
        Cell where = s.path ? *s.path : site_name(s);
        fire_with(err::script_dup_refine, &where);
      }
      refs[ord - 1] = *count;
    }
    for (int32_t a = idx + 1; a < len; a++) {
      Cell e = cache_cells(fn)[a];
      if (e.type() != T_TYPESET || arg_kind(&e) == KIND_RETURN) break;
      if (safer && !on) {
        pos++;
        continue;
      }
      pos = fetch_checked(&e, s, fn, a, block, pos, end, false, safer, on);
      if (exit_pending()) return pos;
      if (is_fn) {
        if (on) stack::arguments[a] = *(stack::top - 1);
        stack::top--;
      } else if (on) {
        (*count)++;
      } else {
        stack::top--;
      }
    }
  }
  return pos;
}

// The header an op's callable is called with: its source's type, and the
// marks of a compiled body and of a routine's cell interface (which the op
// keeps above that type).
inline uint32_t callee_header(const Cell* op) {
  return (op->header >> op::SOURCE_SHIFT) &
         (HDR_TYPE_MASK | function::FLAG_COMPILED | routine::FLAG_CELL_INTERFACE);
}

// The right operand of an operator call that infix_call takes in place of
// the lean call's argument step (the left operand a number, the operator one
// with a number shortcut).
enum RightOperand : uint8_t { RIGHT_GENERAL, RIGHT_PAREN, RIGHT_CALL };

// One call of an operator at `pos` (its word; `v` its value, valid until
// the next allocation) whose left operand is at `t`, the top; `sc` the
// operator's shortcut, `paren_operand` set when the left operand is a number
// and the right one a paren. Returns the position after the call.
[[gnu::noinline]] int32_t infix_call(const Cell* block, int32_t pos, int32_t end, Cell* t, const Cell* v,
                                     int32_t sc, bool paren_operand) {
  Cell opword = code_cells(block)[pos];
  // The operator takes a value that compose may have just made (either
  // operand), and may keep it: func is not to take that block as its own.
  struct ForgetComposed {
    ~ForgetComposed() { natives::composed.node = 0; }
  } forget;
  if (!trace::tracing) [[likely]] {
    // Two strings compared for equality (string_equality).
    if ((sc == SC_EQUAL || sc == SC_NOT_EQUAL) && t->type() == T_STRING && pos + 1 < live_end(block, end)) {
      const Cell* rc = code_cells(block) + pos + 1;
      const Cell* rv = rc->type() == T_WORD ? word_slot(rc) : rc;
      if (rv && rv->type() == T_STRING && string_equality(v, t, rv)) {
        stack::top = t + 1;
        return pos + 2;
      }
    }
    RightOperand right = paren_operand ? RIGHT_PAREN : RIGHT_GENERAL;
    if (!paren_operand && sc != SC_NONE && is_number(t->type()) && pos + 1 < live_end(block, end)) {
      const Cell* rc = code_cells(block) + pos + 1;
      const Cell* rv = rc->type() == T_WORD ? word_slot(rc) : nullptr;
      if (rv && is_callable(rv->type())) right = RIGHT_CALL;
    }
    Cell direct = *v;
    direct.header = op::source_type(&direct);
    Root op(direct);
    if (right != RIGHT_GENERAL) {
      // A number and a parenthesised right operand, or a call: the call's
      // frame is opened as the lean call opens it, the operand evaluated
      // into it, and two numbers take the shortcut; anything else goes on
      // as the lean call would (the left operand's type is already known to
      // be taken).
      check_native_stack();
      enter_frame(&opword, CALL_FRAME);
      stack::top++;  // over the left operand
      const int32_t start = pos + 1;
      if (right == RIGHT_PAREN) {
        paren_value(code_cells(block) + start);
        pos += 2;
      } else {
        // The word's value is the callable read above: nothing has run since.
        const Cell w = code_cells(block)[start];
        bool took_ops;
        pos = call_by_word(block, start + 1, end, w, word_slot(&w), &took_ops);
      }
      if (exit_pending()) return pos;
      Cell* a = stack::arguments;
      if (!numeric_shortcut(sc, a, a + 1)) {
        uint8_t rt = a[1].type();
        if (!typeset::has(cache_cells(op) + 1, rt)) {
          Site s{block, start, nullptr, 0, &opword, 0};
          fire_expect_arg(s, op, 1, rt);
        }
        run_callable(op, &opword, lean_meta(op));
        if (exit_pending()) return pos;
      }
      leave_frame();
      return pos;
    }
    // An operator with a number shortcut is a native's or an action's: the
    // mark of a compiled function's is read here only (nothing has run since
    // `v` was read).
    op->header = callee_header(v);
    // The operator's cache is built on its first use, which allocates: the
    // left operand stays on the stack meanwhile.
    stack::top = t + 1;
    uint32_t meta = lean_meta(op);
    stack::top = t;
    if (meta) [[likely]] {
      check_native_stack();
      enter_frame(&opword, op->type() == T_FUNCTION ? REFINEMENT_FRAME : CALL_FRAME);
      stack::top++;  // over the left operand
      pos = lean_invoke(op, &opword, block, pos + 1, end, true, meta);
      if (exit_pending()) return pos;
      leave_frame();
      return pos;
    }
    return call_with_refinements(op, block, pos + 1, end, true, nullptr, 0, &opword, 0, true);
  }
  Root op(*v);
  op->header = callee_header(op);
  return call_with_refinements(op, block, pos + 1, end, true, nullptr, 0, &opword, 0, true);
}

// The op! value of the word at `pos` (before `e`, the live end), or null
// when the value there is no such word. Valid until the next allocation.
[[gnu::always_inline]] inline const Cell* operator_at(const Cell* block, int32_t pos, int32_t e) {
  return pos < e ? op_cell_at(code_cells(block), pos, e) : nullptr;
}

// The operator look-ahead: while the next value is a word whose value is an
// op!, the value at `t` becomes the left operand of a call of the op. `v`
// is the value of the first op, at `pos`.
[[gnu::noinline]] int32_t infix_loop_traced(const Cell* block, int32_t pos, int32_t end, Cell* t, const Cell* v) {
  for (; v; v = operator_at(block, pos, live_end(block, end))) {
    // The callback may allocate: the op is held in a root meanwhile (the
    // left operand stays pushed until the call takes it).
    Root opv(*v);
    Root opword(code_cells(block)[pos]);
    fire_event(trace::E_FETCH, block, pos, nullptr, opword);
    stack::top = t;
    pos = infix_call(block, pos, end, t, opv, SC_NONE, false);
    if (exit_pending()) return pos;
  }
  return pos;
}

[[gnu::always_inline]] inline int32_t infix_loop(const Cell* block, int32_t pos, int32_t end, Cell* t,
                                                 const Cell* v, const Cell** next = nullptr) {
  if (trace::tracing) [[unlikely]]
    return infix_loop_traced(block, pos, end, t, v);
  for (;;) {
    // The block neither moves nor changes while only shortcuts run: its
    // cells and length are read again only after a call.
    const Cell* cells = code_cells(block);
    const int32_t e = live_end(block, end);
    bool paren_operand = false;
    int32_t sc;
    for (;;) {
      stack::top = t;
      // Numbers on both sides of a builtin operation, the right one a
      // literal or a word's value: nothing can raise and nothing is
      // allocated, so no frame is needed.
      sc = cache_shortcut(memory::cells(v->w3) + 1);
      if (sc == SC_NONE || pos + 1 >= e) break;
      // Both argument types take numbers (see CACHE_SC_SHIFT).
      const Cell* rc = cells + pos + 1;
      const Cell* rv = rc->type() == T_WORD ? word_slot(rc) : rc;
      if (!(rv && is_number(rv->type()) && numeric_shortcut(sc, t, rv))) {
        Cell r;
        if (!(is_number(t->type()) &&
              (rc->type() == T_PAREN ? operand_paren(const_cast<Cell*>(rc), &r) : quick_path_value(rc, &r)) &&
              is_number(r.type()) && numeric_shortcut(sc, t, &r))) {
          paren_operand = rc->type() == T_PAREN && is_number(t->type());
          int32_t after;
          if (rc->type() != T_WORD || (after = call_operand(cells, pos, e, t, rv, sc)) < 0) break;
          pos = after - 2;  // the step below passes the call
        }
      }
      stack::top = t + 1;
      pos += 2;
      if (pos >= e || cells[pos].type() != T_WORD) return pos;
      v = word_slot(cells + pos);
      if (!v || v->type() != T_OP) {
        if (next) *next = v;
        return pos;
      }
    }
    pos = infix_call(block, pos, end, t, v, sc, paren_operand);
    if (exit_pending()) return pos;
    v = operator_at(block, pos, live_end(block, end));
    if (!v) return pos;
  }
}

// Most values have no operator after them: the loop is entered only when
// the first test finds one (its calls of non-shortcut operators stay out of
// line, in infix_call).
[[gnu::always_inline]] inline int32_t infix_chain(const Cell* block, int32_t pos, int32_t end, Cell* t) {
  const Cell* v = operator_at(block, pos, live_end(block, end));
  return v ? infix_loop(block, pos, end, t, v) : pos;
}

// The values eval_value meets less often (paths, set-paths, get- and
// lit-words, callables met literally, issues and the plain kinds the inert
// table leaves out); the operator look-ahead is left to the caller.
[[gnu::noinline]] int32_t eval_rare(const Cell* block, int32_t pos, int32_t end, bool fav, const Cell v) {
  switch (v.type()) {
    case T_SET_PATH: {
      Root sp(v);
      fire_event(trace::E_PUSH, block, pos, nullptr, sp);
      pos++;
      if (pos >= live_end(block, end)) fire_with(err::script_need_value, &v);
      Cell name = words::set_path;
      stack::open_call_frame(&name);
      pos = eval_value_at(block, pos, end, false, false);
      if (exit_pending()) return pos;
      fire_event(trace::E_SET, block, pos, sp, stack::arguments);
      Cell* frame_top = stack::top;
      pos = path::eval_path(sp, block, pos, end, true, false, true, false);
      if (exit_pending()) return pos;
      stack::top = frame_top;
      stack::unwind();
      return pos;
    }
    case T_GET_WORD: {
      Cell* c = stack::push(word_value(&v));
      fire_event(trace::E_PUSH, block, pos, nullptr, c);
      pos++;
      return pos;
    }
    case T_LIT_WORD: {
      Cell* c = stack::push(&v);
      c->set_type(T_WORD);
      fire_event(trace::E_PUSH, block, pos, nullptr, c);
      pos++;
      return pos;
    }
    case T_PATH:
    case T_GET_PATH: {
      Root p(v);
      pos = path::eval_path(p, block, pos + 1, end, false, v.type() == T_GET_PATH, true, false);
      if (exit_pending()) return pos;
      fire_event(trace::E_PUSH, block, pos, nullptr, stack::top - 1);
      return pos;
    }
    case T_LIT_PATH: {
      Cell* c = stack::push(&v);
      c->header = (c->header & ~HDR_TYPE_MASK) | T_PATH;
      c->w3 = 0;
      fire_event(trace::E_PUSH, block, pos, nullptr, c);
      pos++;
      return pos;
    }
    case T_OP:
      fire(err::internal_not_done);
    case T_NATIVE:
    case T_ACTION:
    case T_FUNCTION:
    case T_ROUTINE: {
      if (fav) {
        stack::push(&v);
        pos++;
        return pos;
      }
      // A callable written in code as a value (composed into a body) is
      // called as a word holding it is, its frame named as a value's.
      if (!trace::tracing) {
        Cell name = words::anon_frame;
        name.header = (name.header & ~HDR_NOT_PURE) | (v.header & HDR_NOT_PURE);
        bool took_ops;
        return call_by_word(block, pos + 1, end, name, &v, &took_ops);
      }
      int32_t next = pos + 1;
      int32_t e = live_end(block, end);
      if (next > e) next = e;
      return call_with_refinements(&v, block, next, end, true, nullptr, 0, nullptr, 0, false);
    }
    case T_ISSUE: {
      uint32_t s = symbol::resolve(v.w2);
      if ((s == symbol::resolve(sym::system) || s == symbol::resolve(sym::system_global)) &&
          pos + 1 < live_end(block, end) && code_cells(block)[pos + 1].type() == T_BLOCK)
        fire(err::internal_vyn_system);
      stack::push(&v);
      pos++;
      return pos;
    }
    default: {
      Cell* c = stack::push(&v);
      fire_event(trace::E_PUSH, block, pos, nullptr, c);
      pos++;
      return pos;
    }
  }
}

// Evaluates the expression at `pos` (before `e`, the block's live end) and
// pushes its value, as eval_value does, taking a literal or a word holding
// a plain value (then the operators after it) and a paren without
// eval_value's round. `evaluated` is cleared when nothing was evaluated (no
// collection can have run, the block is unchanged). `known` and `next`: as
// for eval_value_at.
[[gnu::always_inline]] inline int32_t eval_operand(const Cell* block, int32_t pos, int32_t end, int32_t e,
                                                   bool no_infix, bool* evaluated, const Cell* known = nullptr,
                                                   const Cell** next = nullptr) {
  *evaluated = true;
  const Cell* c = code_cells(block) + pos;
  const Cell* v = inert(c->type()) ? c : c->type() == T_WORD ? (known ? known : word_slot(c)) : nullptr;
  if (v && inert(v->type()) && !trace::tracing) {
    Cell* t = stack::push(v);
    pos++;
    if (!no_infix && pos < e && c[1].type() == T_WORD) {
      const Cell* op = word_slot(c + 1);
      if (op && op->type() == T_OP) return infix_loop(block, pos, end, t, op, next);
      if (next) *next = op;
    }
    *evaluated = false;
    return pos;
  }
  if (c->type() == T_PAREN && !trace::tracing) {
    Cell* t = stack::top;
    // A paren of plain values and number operations (f (n - 1), pick in
    // brackets) is read without a round of the evaluator; one that is not
    // is marked, and goes the ordinary way at once after that.
    if (!(c->header & HDR_NOT_PURE)) {
      Cell* out = stack::push_cell();
      if (operand_paren(const_cast<Cell*>(c), out)) {
        pos++;
        if (no_infix) return pos;
        return infix_chain_out(block, pos, end, t);
      }
      stack::top = t;
    }
    {
      Root p(*c);
      eval_block(p, false);
    }
    pos++;
    if (exit_pending() || no_infix) return pos;
    return infix_chain_after(block, pos, end, t);
  }
  // A word's value was read above: it is not read a second time.
  return eval_value_at(block, pos, end, no_infix, false, c->type() == T_WORD ? v : known, next);
}

// if, unless and either reached by a word, their frame open: the arguments
// are fetched as the lean call fetches them, but a branch written as a
// literal block with no operator after it is taken as it stands, and the
// chosen block is evaluated here rather than by the native's entry (which
// would only test the condition and evaluate it). Errors, results and the
// stacks are those of the entry.
[[gnu::always_inline]] inline void eval_block_untraced(const Cell* block, bool into_caller);
[[gnu::always_inline]] inline bool run_expressions(const Cell* block, int32_t pos, int32_t end, Cell* t);
[[gnu::always_inline]] inline bool run_block_body(const Cell* block, int32_t pos, int32_t end, bool into_caller);
[[gnu::noinline]] int32_t call_conditional(Cell* fn, const Cell* block, int32_t pos, int32_t end) {
  const uint32_t n = fn->w1;
  const int32_t arity = n == natives::N_EITHER ? 3 : 2;
  const int32_t start = pos;
  int32_t e = live_end(block, end);
  // The condition.
  if (pos >= e) {
    Site s{block, start, nullptr, 0, nullptr, 0};
    fire_no_arg(s, fn, 0);
  }
  bool evaluated;
  pos = eval_operand(block, pos, end, e, false, &evaluated);
  if (evaluated) {
    if (exit_pending()) return pos;
    e = live_end(block, end);
  }
  // A comparison's logic! is what a condition nearly always is, and every
  // condition takes one.
  if (uint8_t t = (stack::top - 1)->type(); t != T_LOGIC && !typeset::has(cache_cells(fn), t)) {
    Site s{block, start, nullptr, 0, nullptr, 0};
    fire_expect_arg(s, fn, 0, t);
  }
  // The branches written as literal blocks with no operator after them, as
  // they nearly always are: pushed as they stand, in one step. (Both are
  // pushed: a traced call in the branch sees its frame where the native's
  // entry would have put it.)
  const int32_t branches = arity - 1;
  if (const Cell* c = code_cells(block) + pos; pos + branches <= e && c->type() == T_BLOCK &&
                                               (branches == 1 || c[1].type() == T_BLOCK) &&
                                               !operator_at(block, pos + branches, e)) {
    stack::push(c);
    if (branches == 2) stack::push(c + 1);
    pos += branches;
  } else {
    for (int32_t i = 1; i < arity; i++) {
      if (pos >= e) {
        Site s{block, start, nullptr, 0, nullptr, 0};
        fire_no_arg(s, fn, i);
      }
      const Cell* c = code_cells(block) + pos;
      if (c->type() == T_BLOCK) {
        const Cell* op = pos + 1 < e && c[1].type() == T_WORD ? word_slot(c + 1) : nullptr;
        if (!op || op->type() != T_OP) {
          stack::push(c);
          pos++;
          continue;
        }
      }
      pos = eval_operand(block, pos, end, e, false, &evaluated);
      if (evaluated) {
        if (exit_pending()) return pos;
        e = live_end(block, end);
      }
      uint8_t t = (stack::top - 1)->type();
      if (!typeset::has(cache_cells(fn) + i, t)) {
        Site s{block, start, nullptr, 0, nullptr, 0};
        fire_expect_arg(s, fn, i, t);
      }
    }
  }
  Cell* a = stack::arguments;
  const Cell* branch;
  if (n == natives::N_EITHER) {
    bool truth = a->type() == T_LOGIC ? a->w1 != 0 : logic::checked_true_q(a);
    branch = a + (truth ? 1 : 2);
  } else if (is_truthy(a) == (n == natives::N_IF)) {
    branch = a + 1;
  } else {
    make_none(a);
    stack::top = a + 1;
    return pos;
  }
  if (poll_interrupt()) return pos;
  eval_block_untraced(branch, true);
  return pos;
}

// return (pushed, reached by the word at `pos` - 1) of a pure value: the
// value is had with no frame and returned as return's entry would return
// it. Nothing pure can raise, and return's frame would be gone by then. Any
// other call (a value that is not pure, no function to return from) answers
// -1 having changed nothing, and marks the word as shortcut_call does.
[[gnu::noinline]] int32_t return_call(const Cell* block, int32_t pos, int32_t end) {
  Cell* cells = code_cells(block);
  const int32_t e = live_end(block, end);
  pure_state = PureState{};
  Cell v;
  const int32_t after = pos < e ? pure_expression(cells, pos, e, &v, 0) : -1;
  if (after >= 0 && stack::return_value(&v)) return after;
  if (!pure_state.undecided) cells[pos - 1].header |= HDR_NOT_PURE;
  return -1;
}

// A builtin with a shortcut (the number operations, pick and poke, the
// tests and moves of builtin_shortcut; return goes to return_call) written
// before its arguments (negate x, add a b, pick b i, next s), `fn` pushed and
// reached by the word at `pos` - 1, its cache shape `meta`: when every
// argument is a plain value (a literal, or a word holding one) of a type
// the callable takes, no operator follows the last, and the shortcut takes
// them, the value is had without the frame, which nothing could see. Any
// other call answers -1 having changed nothing but scratch cells above the
// top, and marks the word so that later calls there go the lean way at once.
// The shortcut `sc` of a builtin of `arity` arguments taken on the values
// in `a`, the result into a[0].
[[gnu::always_inline]] inline bool take_shortcut(int32_t sc, int32_t arity, Cell* a) {
  return sc >= SC_PICK ? builtin_shortcut(sc, a) : arity == 2 ? numeric_shortcut(sc, a, a + 1) : unary_shortcut(sc, a);
}

// shortcut_call's arguments when not all are plain values but each is a
// pure expression (poke b k (pick b k) + 1, pick b i + 1): each computed
// with the operators after it, as the call would fetch it, into `a`, then
// checked and taken as plain ones are. The position after the call, or -1
// having changed nothing but the cells from `a` on.
[[gnu::noinline]] int32_t pure_args_call(const Cell* fn, const Cell* cells, int32_t pos, int32_t e, int32_t arity,
                                         int32_t sc, Cell* a) {
  pure_state = PureState{};
  const Cell* cache = cache_cells(fn);
  for (int32_t i = 0; i < arity; i++) {
    if (pos >= e) return -1;
    pos = pure_expression(cells, pos, e, a + i, 0);
    if (pos < 0 || !typeset::has(cache + i, a[i].type())) return -1;
  }
  return take_shortcut(sc, arity, a) ? pos : -1;
}

[[gnu::noinline]] int32_t shortcut_call(Cell* fn, const Cell* block, int32_t pos, int32_t end, uint32_t meta) {
  if (meta_shortcut(meta) == SC_RETURN) return return_call(block, pos, end);
  const int32_t arity = static_cast<int32_t>(meta_arity(meta));
  const int32_t e = live_end(block, end);
  Cell* cells = code_cells(block);
  Cell* a = fn + 1;
  if (a + arity <= stack::limit) {
    const int32_t sc = meta_shortcut(meta);
    if (pos + arity <= e && !operator_at(block, pos + arity, e)) {
      const Cell* cache = cache_cells(fn);
      int32_t i = 0;
      for (; i < arity; i++) {
        const Cell* x = plain_value(cells + pos + i);
        if (!x || !typeset::has(cache + i, x->type())) break;
        a[i] = *x;
      }
      if (i == arity && take_shortcut(sc, arity, a)) {
        *fn = *a;
        return pos + arity;
      }
    }
    const int32_t after = pure_args_call(fn, cells, pos, e, arity, sc, a);
    if (after >= 0) {
      *fn = *a;
      return after;
    }
    // An operator not yet called may take its shortcut later.
    if (pure_state.undecided) return -1;
  }
  cells[pos - 1].header |= HDR_NOT_PURE;
  return -1;
}

// The lean call of `fn` (pushed, stable) by the word `v`, its cache shape
// `meta`: the frame opened, the arguments fetched (`Quoted`: some are
// lit-word or get-word arguments, see CACHE_QUOTED), the callable run and
// the frame closed. The value takes the place of the callable.
template <bool Quoted>
[[gnu::always_inline]] inline int32_t word_call(Cell* fn, const Cell* block, int32_t pos, int32_t end, const Cell* v,
                                                uint32_t meta) {
  check_native_stack();
  enter_frame(v, fn->type() == T_FUNCTION ? REFINEMENT_FRAME : CALL_FRAME);
  if (!Quoted && (meta & META_CONDITIONAL)) pos = call_conditional(fn, block, pos, end);
  else pos = lean_invoke<Quoted>(fn, v, block, pos, end, false, meta);
  if (exit_pending()) return pos;
  leave_frame();
  *fn = *(fn + 1);
  stack::top = fn + 1;
  return pos;
}

// Whether two strings are equal as the comparison action compares them
// (copies: the comparison may clamp a head past the tail in its cells).
[[gnu::noinline]] bool texts_equal(Cell a, Cell b) { return string::equal_part(&a, &b, C_EQUAL, false) == 0; }

// A string `a` (a cell of the caller's) compared with the string `b` by the
// operator `op`, when it is equal? or not-equal? (strict-equal? and same?
// share their integer shortcut): `a` becomes the logic! the comparison
// action gives, and the answer is true. Nothing to raise, nothing
// allocated, no frame anything could see.
// string_equality's answer where the texts are not both of one byte a
// character with their heads within them: out of line, so that the common
// way calls nothing and saves no register.
[[gnu::noinline, gnu::cold]] bool string_equality_rest(uint32_t n, Cell* a, const Cell* b) {
  const bool same = texts_equal(*a, *b);
  make_logic(a, n == natives::N_EQUAL_Q ? same : !same);
  return true;
}
// Two texts compared by = (the native `n`) or <>, where the operator is
// known to be one of them.
[[gnu::always_inline]] inline bool texts_equal(uint32_t n, Cell* a, const Cell* b) {
  // Texts of one byte a character, both heads within them (most strings
  // compared): of two lengths, unequal; else compared a word at a time.
  SeriesBuffer* ba = memory::buffer(a->node());
  SeriesBuffer* bb = memory::buffer(b->node());
  const uint32_t ha = static_cast<uint32_t>(a->head()), hb = static_cast<uint32_t>(b->head());
  if ((ba->flags & SB_WIDTH_MASK) != 1 || (bb->flags & SB_WIDTH_MASK) != 1 || ha > ba->used || hb > bb->used)
    return string_equality_rest(n, a, b);
  const bool same = ba->used - ha == bb->used - hb && string::equal_byte_texts(a, b, true);
  make_logic(a, n == natives::N_EQUAL_Q ? same : !same);
  return true;
}

[[gnu::noinline]] bool string_equality(const Cell* op, Cell* a, const Cell* b) {
  const uint32_t n = op->w1;
  if ((n != natives::N_EQUAL_Q && n != natives::N_NOT_EQUAL_Q) || op::source_type(op) != T_NATIVE) return false;
  return texts_equal(n, a, b);
}

[[gnu::noinline]] bool text_equality(uint32_t n, Cell* a, const Cell* b) { return texts_equal(n, a, b); }

// How a conditional's chosen branch was taken without its frame.
enum BranchTaken : int32_t { BRANCH_RUN = 0, BRANCH_VALUE, BRANCH_RETURNED };

// Whether the cell is a word holding return (known by its shortcut).
inline bool is_return_word(const Cell* c) {
  if (c->type() != T_WORD) return false;
  const Cell* v = word_slot(c);
  return v && v->type() == T_NATIVE && meta_shortcut(built_meta(v)) == SC_RETURN;
}

// A set-word or a set-path: what set_pure and pure_branch take.
inline bool is_set_kind(uint8_t t) { return t == T_SET_WORD || t == T_SET_PATH; }

// The pure value `v` set by the set-word or set-path `c` where nothing can
// be seen to happen: false, nothing set, when the general way must set it.
[[gnu::always_inline]] inline bool set_quick(const Cell* c, const Cell* v) {
  if (c->type() == T_SET_WORD) return context::set_in_place(c, v);
  const int32_t done = path::set_field_quick(const_cast<Cell*>(c), v);
  // A map at its size limit may have room the next time: the place stays
  // tried.
  if (done < 0) pure_state.undecided = true;
  return done > 0;
}

// The chosen branch of a conditional (`branch`, a block in code, its cells
// from `head` to `len`) taken without the frame that nothing pure could see,
// as far as its expressions are pure: pure values, set-words and set-paths
// of one (set in place), or a return of one as the whole branch. When all
// are taken, the last one's value goes into `out` (BRANCH_VALUE), or is
// returned from the running function as return's entry would return it
// (BRANCH_RETURNED: the stacks are the function's caller's by then). Else
// the answer is BRANCH_RUN and `*from` the expression the rest of the branch
// is to run from in the frame, nothing of it done; a branch whose first
// expression is none of these is marked, and no longer tried.
[[gnu::noinline]] int32_t pure_branch(Cell* branch, int32_t head, int32_t len, Cell* out, int32_t* from) {
  Cell* const cells = memory::cells(branch->w2);
  pure_state = PureState{};
  Cell r;
  int32_t p = head;
  if (is_return_word(cells + head)) {
    // With no function to return from, return raises its error.
    if (pure_cells(branch, head + 1, len, &r, PURE_STEP) && stack::return_value(&r)) return BRANCH_RETURNED;
  } else {
    // Nothing pure allocates, and a set in place moves no series (a map's
    // new key is made with collections held off): `cells` stays where it is.
    while (p < len) {
      Cell* c = cells + p;
      const bool set = is_set_kind(c->type());
      if (p + set >= len) break;
      pure_state.logged = false;
      const int32_t q = pure_expression(cells, p + set, len, &r, PURE_STEP | PURE_EFFECTS);
      if (q < 0 || (set && !set_quick(c, &r))) {
        // The frame goes on from this expression: it sets what it sets.
        if (pure_state.logged) undo_effects(0);
        break;
      }
      p = q;
    }
    if (p >= len) {
      *out = r;
      return BRANCH_VALUE;
    }
  }
  if (p == head && !pure_state.undecided) branch->header |= HDR_NOT_PURE;
  *from = p;
  return BRANCH_RUN;
}

// A condition of a shape conditional_call does not read itself that is one
// pure expression (a builtin test such as even? n, not x or tail? s, a paren
// or a path, operators in a row): its value into `out`, the position after
// it, or -1 (pure_state.undecided tells whether it may be one later).
[[gnu::noinline]] int32_t pure_condition(const Cell* cells, int32_t pos, int32_t e, Cell* out) {
  pure_state = PureState{};
  return pure_expression(cells, pos, e, out, 0);
}

// The chosen branch of a conditional taken with no frame: a branch of one
// plain value (a base case: [n], [none]), its value into `out`, or a pure
// branch (pure_branch). BRANCH_RUN when it must be run, from `*from`.
[[gnu::always_inline]] inline int32_t frameless_branch(Cell* branch, Cell* out, int32_t* from) {
  const int32_t head = branch->head() < 0 ? 0 : branch->head();
  const int32_t len = cell_count(branch->w2);
  *from = head;
  if (head + 1 == len) {
    if (const Cell* x = plain_value(memory::cells(branch->w2) + head)) {
      *out = *x;
      return BRANCH_VALUE;
    }
  } else if (!(branch->header & HDR_NOT_PURE) && head < len) [[unlikely]] {
    return pure_branch(branch, head, len, out, from);
  }
  return BRANCH_RUN;
}

// The chosen branch (`chosen`, 0 or 1) of if, unless or either (`fn`,
// pushed, reached by the word `w`), whose condition `cond` has been read
// and whose `branches` are the literal blocks at `p` in `block`: run from
// `from` (what came before it taken already) in the frame the native's
// entry would have built, with the same cells in it. The value takes the
// place of `fn`; the position after the branches.
[[gnu::always_inline]] inline int32_t branch_in_frame(Cell* fn, const Cell* w, const Cell* block, int32_t p, const Cell* cond,
                                          int32_t branches, int32_t chosen, int32_t from) {
  check_native_stack();
  enter_frame(w, CALL_FRAME);
  const Cell* b = code_cells(block) + p;
  stack::push(cond);
  stack::push(b);
  if (branches == 2) stack::push(b + 1);
  if (poll_interrupt()) return p + branches;
  const Cell* branch = stack::arguments + 1 + chosen;
  // Its test for one plain value was made by the caller.
  if (!run_block_body(branch, from, cell_count(branch->w2), true)) return p + branches;
  leave_frame();
  *fn = *(fn + 1);
  stack::top = fn + 1;
  return p + branches;
}

// if, unless and either (`fn`, pushed) reached by the word at `pos` - 1,
// in the shape most conditions have: a condition of one plain value, of two
// joined by an operator taking the integer shortcut or comparing strings for
// equality, or of any other pure expression (pure_condition), then branches
// written as literal blocks with no operator after them. Such a condition
// can neither raise nor be seen, so it is read before any frame is opened;
// a chosen branch of one plain value (a base case: [n], [none]), a pure
// branch (pure_branch) or an `if` not taken then needs no frame at all, and
// any other branch is run in the frame the native's entry would have
// built, with the same cells in it.
// Any other call answers -1 having changed nothing, and marks the word so
// that later calls there go to call_conditional at once (an operator not
// yet called, which has no shortcut to tell, leaves it unmarked).
[[gnu::noinline]] int32_t conditional_call(Cell* fn, const Cell* block, int32_t pos, int32_t end) {
  const int32_t e = live_end(block, end);
  Cell* cells = code_cells(block);
  Cell* c = cells + pos;
  const bool single = pos + 1 < e && c[1].type() == T_BLOCK;
  bool undecided = false;
  Cell cond;
  int32_t p = -1;
  if (single || (pos + 3 < e && c[3].type() == T_BLOCK && c[1].type() == T_WORD)) {
    const Cell* lv = plain_value(c);
    if (lv && (single || lv->type() == T_INTEGER || lv->type() == T_STRING)) {
      cond = *lv;
      bool plain = true;
      if (!single) {
        const Cell* op = word_slot(c + 1);
        const Cell* rc = c + 2;
        const Cell* rv = rc->type() == T_WORD ? word_slot(rc) : rc;
        const Cell* cache = op && op->type() == T_OP ? memory::cells(op->w3) + 1 : nullptr;
        int32_t sc = SC_NONE;
        if (cache && cache->type() != T_BLOCK) undecided = true;
        else if (cache) sc = cache_shortcut(cache);
        if (cond.type() == T_INTEGER) [[likely]] {
          plain = sc != SC_NONE && rv && rv->type() == T_INTEGER && !shortcut_may_fail(sc, cond.i2(), rv->i2());
          if (plain) apply_shortcut(sc, &cond, rv->i2());
        } else {
          plain = (sc == SC_EQUAL || sc == SC_NOT_EQUAL) && rv && rv->type() == T_STRING &&
                  string_equality(op, &cond, rv);
        }
      }
      if (plain) p = pos + (single ? 1 : 3);
    }
  }
  if (p < 0 && !undecided) {
    p = pure_condition(cells, pos, e, &cond);
    undecided = pure_state.undecided;
  }
  if (p >= 0) {
    const uint32_t n = fn->w1;
    const int32_t branches = n == natives::N_EITHER ? 2 : 1;
    const Cell* b = cells + p;
    if (p + branches <= e && b->type() == T_BLOCK && (branches == 1 || b[1].type() == T_BLOCK) &&
        (cond.type() == T_LOGIC || typeset::has(cache_cells(fn), cond.type())) &&
        !operator_at(block, p + branches, e)) {
      const bool truth = is_truthy(&cond);
      int32_t chosen = 0;
      if (n == natives::N_EITHER) {
        chosen = truth ? 0 : 1;
      } else if (truth != (n == natives::N_IF)) {
        make_none(fn);
        stack::top = fn + 1;
        return p + branches;
      }
      int32_t from;
      if (const int32_t taken = frameless_branch(const_cast<Cell*>(b + chosen), fn, &from)) {
        if (taken == BRANCH_VALUE) stack::top = fn + 1;
        return p + branches;
      }
      return branch_in_frame(fn, c - 1, block, p, &cond, branches, chosen, from);
    }
  }
  if (!undecided) cells[pos - 1].header |= HDR_NOT_PURE;
  return -1;
}

// A callable reached by the word at `pos` - 1 that has no short way: the
// word is marked, so that later calls there go the lean way at once.
[[gnu::noinline]] int32_t no_short_way(const Cell* block, int32_t pos) {
  code_cells(block)[pos - 1].header |= HDR_NOT_PURE;
  return -1;
}

// A call of the function `fn` (pushed, reached by the word at `pos` - 1)
// whose arguments and body are pure expressions (pure_function_call): its
// value takes the place of `fn`, and the answer is the position after its
// arguments; -1 having changed nothing when the call is to be made.
[[gnu::noinline]] int32_t pure_call(Cell* fn, const Cell* block, int32_t pos, int32_t end) {
  Cell* const cells = code_cells(block);
  Cell r;
  // This call builds no cache: what its place has met stays as it was.
  const uint32_t uncalled = cells[pos - 1].header & HDR_UNCALLED;
  pure_state = PureState{};
  const int32_t after = pure_function_call(cells, pos - 1, live_end(block, end), fn, &r, PURE_EFFECTS);
  cells[pos - 1].header |= uncalled;
  if (after < 0) {
    if (pure_state.logged) undo_effects(0);
    // A body that is no pure expression is most likely called here again.
    if (memory::cells(fn->w3)[function::X_BODY].header & HDR_NO_PURE_CALL) cells[pos - 1].header |= HDR_NOT_PURE;
    return -1;
  }
  *fn = r;
  return after;
}

[[gnu::noinline]] int32_t quoted_call(Cell* fn, const Cell* block, int32_t pos, int32_t end, const Cell v,
                                      uint32_t meta) {
  return word_call<true>(fn, block, pos, end, &v, meta | 0x80000000u);
}

// A call of the callable `val` (valid until the next allocation) reached by
// the word `v` just before `pos`: its value is pushed. Returns the position
// after its arguments.
// `took_ops` is set when the last argument was evaluated with the operators
// after it (so none can follow the call).
[[gnu::noinline]] int32_t call_by_word(const Cell* block, int32_t pos, int32_t end, const Cell v, const Cell* val,
                                       bool* took_ops) {
  Cell* fn = stack::push(val);
  uint32_t meta;
  if (!trace::tracing && (meta = lean_meta(fn)) != 0) [[likely]] {
    *took_ops = meta_arity(meta) > 0;
    // A conditional or a shortcut whose arguments are plain values: tried
    // first at each place until it fails there.
    // A function whose arguments and body are pure expressions: had without
    // the frame, tried at each place until it fails there.
    if (!(v.header & HDR_NOT_PURE)) [[unlikely]] {
      const int32_t after = (meta & META_CONDITIONAL) ? conditional_call(fn, block, pos, end)
                            : (meta & META_SC_MASK)   ? shortcut_call(fn, block, pos, end, meta)
                            : fn->type() == T_FUNCTION ? pure_call(fn, block, pos, end)
                                                       : no_short_way(block, pos);
      if (after >= 0) return after;
    }
    return word_call<false>(fn, block, pos, end, &v, meta);
  }
  // A lit-word or get-word argument may stand anywhere: the caller looks
  // for operators after the call.
  *took_ops = false;
  if (const Cell* x = memory::cells(fn->w3) + 1; !trace::tracing && (x->header & CACHE_QUOTED))
    return quoted_call(fn, block, pos, end, v, x->w3);
  stack::top = fn;
  return call_with_refinements(fn, block, pos, end, true, nullptr, 0, nullptr, 0, false);
}

// A call of a native, action or function by a path of refinement words
// (copy/part, append/only) or by a method's path (obj/method/refinement),
// reached at `pos` (after the path); `val` is the value of the path's head
// word, at `h`. The lean call's steps, with the refinements' arguments
// fetched after the others in the path's order, as the general walk fetches
// them. Every refinement is resolved before anything is evaluated; when one
// is no plain word naming a refinement of the callable, is named twice or
// takes an argument of another kind, the answer is -1 with nothing evaluated
// and nothing pushed, and the general walk makes the call or raises its
// error. Else the value is pushed and the position after the arguments
// returned.
int32_t refined_call(const Cell* block, int32_t pos, int32_t end, const Cell* path, int32_t h, const Cell* val) {
  SeriesBuffer* pb = memory::buffer(path->w2);
  Cell head = pb->cells()[h];
  // A method: the field of an object that holds the callable names the call.
  if (val && val->type() == T_OBJECT) {
    val = path::method_of(const_cast<Cell*>(path), &h, val);
    if (!val) return -1;
    head = pb->cells()[h];
  }
  const int32_t n = static_cast<int32_t>(pb->length()) - h - 1;
  if (n < 0 || n > GivenRefinements::MOST) return -1;
  if (!val || (val->type() != T_NATIVE && val->type() != T_ACTION && val->type() != T_FUNCTION)) return -1;
  // Nothing may allocate before the arguments are fetched (the path is
  // held by no root): a callable whose cache is not built yet, on its first
  // call, goes the general way, which builds it.
  const Cell* x = memory::cells(val->w3) + 1;
  if (x->type() != T_BLOCK || !(x->header & CACHE_SIMPLE) || (x->w3 & META_CONDITIONAL)) return -1;
  const uint32_t meta = x->w3;
  const bool is_fn = val->type() == T_FUNCTION;
  Cell* fn = stack::push(val);
  // A method named without refinements is called as its word would call it.
  if (n == 0) {
    if (is_fn && !(memory::cells(fn->w3)[function::X_BODY].header & HDR_NO_PURE_CALL)) {
      const int32_t after = pure_method_call(fn, block, pos, end);
      if (after >= 0) return after;
    }
    return word_call<false>(fn, block, pos, end, &head, meta | 0x80000000u);
  }
  GivenRefinements given;  // each refinement's place in the cache
  if (!refinement_places(fn, pb->cells() + h + 1, n, given.index)) {
    stack::top = fn;
    return -1;
  }
  given.n = n;
  const int32_t* const index = given.index;
  if (is_fn && (meta & META_TAIL) && !(memory::cells(fn->w3)[function::X_BODY].header & HDR_NO_PURE_CALL)) {
    const int32_t after = pure_method_call(fn, block, pos, end, &given);
    if (after >= 0) return after;
  }
  check_native_stack();
  enter_frame(&head, is_fn ? REFINEMENT_FRAME : CALL_FRAME);
  const int32_t start = pos;
  const Site s{block, start, nullptr, 0, nullptr, 0};
  int32_t refs[MAX_NATIVE_REFS];
  for (int32_t& r : refs) r = -1;
  // The mandatory arguments, then each refinement's.
  const int32_t arity = static_cast<int32_t>(meta_arity(meta));
  int32_t count = 0;
  auto fetch = [&](int32_t a) __attribute__((always_inline)) {
    if (pos >= live_end(block, end)) fire_no_arg(s, fn, a);
    bool evaluated;
    pos = eval_operand(block, pos, end, live_end(block, end), false, &evaluated);
    if (exit_pending()) return false;
    const uint8_t t = (stack::top - 1)->type();
    if (!typeset::has(cache_cells(fn) + a, t)) fire_expect_arg(s, fn, a, t);
    count++;
    return true;
  };
  for (int32_t a = 0; a < arity; a++)
    if (!fetch(a)) return pos;
  // A function's frame has a cell for every refinement and argument: the
  // ones the path names are then set in place.
  if (meta & META_TAIL) push_refinement_tail(fn);
  for (int32_t r = 0; r < n; r++) {
    if (is_fn) make_logic(stack::arguments + index[r], true);
    else refs[cache_cells(fn)[index[r]].w3 - 1] = count;
    for (int32_t a = index[r] + 1;; a++) {
      const Cell* e = cache_cells(fn) + a;
      if (a >= cache_length(fn) || e->type() != T_TYPESET || arg_kind(e) == KIND_RETURN) break;
      if (!fetch(a)) return pos;
      if (is_fn) stack::arguments[a] = *--stack::top;
    }
  }
  // The refinement cells are filled already.
  run_callable(fn, &head, meta & ~META_TAIL, refs);
  if (exit_pending()) return pos;
  leave_frame();
  *fn = *(fn + 1);
  stack::top = fn + 1;
  // The last argument took the operators after it; with none, the caller
  // looks for them.
  return pos;
}

int32_t infix_after(const Cell* block, int32_t pos, int32_t end, Cell* t, const Cell* op) {
  return infix_loop(block, pos, end, t, op);
}

// The set-word or set-path at `p` of `cells` (inside `e`) and its value, a
// pure expression computed into `out` and set in place: the position after
// it, or -1 when it is not taken (the set marked when its value was found
// not to be one, or its target refused it).
[[gnu::always_inline]] inline int32_t set_pure_at(Cell* cells, int32_t p, int32_t e, Cell* out) {
  Cell* const c = cells + p;
  if (p + 1 >= e) return -1;
  pure_state = PureState{};
  const int32_t after = pure_expression(cells, p + 1, e, out, PURE_EFFECTS);
  if (after >= 0 && set_quick(c, out)) return after;
  if (pure_state.logged) undo_effects(0);
  if (!pure_state.undecided) c->header |= HDR_NOT_PURE;
  return -1;
}

// A set-word that starts an expression, or a set-path, not yet marked. A
// pure value cannot raise, and only an error would see the frame the
// ordinary way opens: it is computed and set with none when the word's slot
// or the object's field takes it in place; the position after it, or -1
// when the ordinary way must run (which computes a pure value again,
// changing nothing). The set-word or set-path is then marked, so that it
// goes the ordinary way at once from then on.
[[gnu::noinline]] int32_t set_pure(const Cell* block, int32_t pos, int32_t end) {
  Cell* cells = code_cells(block);
  const int32_t e = live_end(block, end);
  if (pos + 1 >= e) return -1;
  Cell* out = stack::push_cell();
  const int32_t after = set_pure_at(cells, pos, e, out);
  if (after < 0) stack::top = out;
  return after;
}

// A set-word at `pos` and the expression after it: the value is pushed.
// The value takes every operator after it, so none can follow.
[[gnu::noinline]] int32_t set_word_expr(const Cell* block, int32_t pos, int32_t end) {
  const Cell v = code_cells(block)[pos];
  enter_frame(&v, CALL_FRAME);
  Cell* sw = stack::push(&v);
  fire_event(trace::E_PUSH, block, pos, nullptr, sw);
  pos++;
  int32_t e = live_end(block, end);
  if (pos >= e) fire_with(err::script_need_value, &v);
  bool evaluated;
  pos = eval_operand(block, pos, end, e, false, &evaluated);
  if (exit_pending()) return pos;
  Cell* val = stack::arguments + 1;
  fire_event(trace::E_SET, block, pos, stack::arguments, val);
  if (val->type() == T_UNSET) fire_with(err::script_need_value, stack::arguments);
  set_word(stack::arguments, val);
  *stack::arguments = *val;
  leave_frame();
  return pos;
}

int32_t infix_chain_out(const Cell* block, int32_t pos, int32_t end, Cell* t) {
  return infix_chain(block, pos, end, t);
}

// The general walk of a path at `pos`, tracing off, then the operators
// after it, as eval_value_general takes a path.
[[gnu::noinline]] int32_t path_walk(const Cell* block, int32_t pos, int32_t end, bool no_infix) {
  Cell* t = stack::top;
  Root p(code_cells(block)[pos]);
  pos = path::eval_path(p, block, pos + 1, end, false, p->type() == T_GET_PATH, true, false);
  if (exit_pending() || no_infix) return pos;
  return infix_chain(block, pos, end, t);
}

// A path eval_value_at found no field or map value to read (tracing off):
// a call through it (a refinement, a method) or the general walk. Only a
// path whose head word holds a callable or an object may be a call.
int32_t path_not_read(const Cell* block, int32_t pos, int32_t end, bool no_infix) {
  const Cell* c = code_cells(block) + pos;
  SeriesBuffer* pb = memory::buffer(c->w2);
  const uint32_t h = c->head() < 0 ? 0 : static_cast<uint32_t>(c->head());
  const Cell* hv = nullptr;
  if (c->type() == T_PATH && h < pb->length() && pb->cells()[h].type() == T_WORD) {
    hv = word_slot(pb->cells() + h);
    if (!hv) hv = context::self_in_place(pb->cells() + h);
  }
  if (hv && (is_callable(hv->type()) || hv->type() == T_OBJECT)) {
    Cell* t = stack::top;
    // A call made here once is most likely one each time: later runs go
    // past the field read. (Another kind of value still finds its way.)
    code_cells(block)[pos].header |= HDR_NOT_PURE;
    const int32_t after = refined_call(block, pos + 1, end, c, static_cast<int32_t>(h), hv);
    if (after >= 0) {
      if (exit_pending() || no_infix) return after;
      return infix_chain(block, after, end, t);
    }
  }
  return path_walk(block, pos, end, no_infix);
}

// A set-path at `pos` and the expression after it, tracing off: the value is
// evaluated in a frame named set-path, then set through the path and left
// pushed.
int32_t set_path_expr(const Cell* block, int32_t pos, int32_t end) {
  Root sp(code_cells(block)[pos]);
  pos++;
  if (pos >= live_end(block, end)) fire_with(err::script_need_value, sp);
  enter_frame(&words::set_path, CALL_FRAME);
  pos = eval_value_at(block, pos, end, false, false);
  if (exit_pending()) return pos;
  Cell* frame_top = stack::top;
  pos = path::eval_path(sp, block, pos, end, true, false, true, false);
  if (exit_pending()) return pos;
  stack::top = frame_top;
  leave_frame();
  return pos;
}

// A lit-word met with tracing off (select b 'key): its word, then the
// operators after it.
[[gnu::noinline]] int32_t lit_word_value(const Cell* block, int32_t pos, int32_t end, bool no_infix) {
  Cell* t = stack::push(code_cells(block) + pos);
  t->set_type(T_WORD);
  pos++;
  if (no_infix) return pos;
  return infix_chain(block, pos, end, t);
}

// The general path of eval_value_at: every kind of value, tracing on or off.
int32_t eval_value_general(const Cell* block, int32_t pos, int32_t end, bool no_infix, bool fav) {
  if (code_cells(block)[pos].type() == T_LIT_WORD && !trace::tracing) return lit_word_value(block, pos, end, no_infix);
  if (code_cells(block)[pos].type() == T_SET_PATH && !trace::tracing) {
    if (!(code_cells(block)[pos].header & HDR_NOT_PURE)) {
      const int32_t after = set_pure(block, pos, end);
      if (after >= 0) return after;
    }
    return set_path_expr(block, pos, end);
  }
  Cell* t = stack::top;
  Cell v = code_cells(block)[pos];
  fire_event(trace::E_FETCH, block, pos, nullptr, &v);
  // Words and plain values first, each by a test of its own: one shared
  // jump taken by every kind of value predicts poorly.
  const uint8_t vtype = v.type();
  if (vtype == T_WORD) {
    do {
      pos++;
      const Cell* val = word_value(&v);
      uint8_t vt = val->type();
      if (is_callable(vt)) {
        bool took_ops;
        pos = call_by_word(block, pos, end, v, val, &took_ops);
        if (exit_pending() || took_ops) return pos;
      } else if (vt == T_UNSET) {
        fire_with(err::script_no_value, &v);
      } else if (vt == T_OP) {
        fire_with(err::script_no_op_arg, &v);
      } else {
        Cell* c = stack::push(val);
        fire_event(trace::E_PUSH, block, pos - 1, nullptr, c);
      }
    } while (false);
  } else if (inert(vtype)) {
    Cell* c = stack::push(&v);
    fire_event(trace::E_PUSH, block, pos, nullptr, c);
    pos++;
  } else switch (vtype) {
    case T_SET_WORD:
      return set_word_expr(block, pos, end);
    case T_PAREN: {
      // The eval frame of the paren's block is its frame: its value is left pushed.
      if (trace::tracing) {
        Root p(v);
        eval_block(p, false);
      } else {
        paren_value(&v);
      }
      if (exit_pending()) return pos + 1;
      pos++;
      break;
    }
    default:
      // The rarer kinds, out of line: the hot path keeps a lighter frame.
      pos = eval_rare(block, pos, end, fav, v);
      if (exit_pending()) return pos;
      break;
  }
  if (!no_infix) pos = infix_chain(block, pos, end, t);
  return pos;
}


// eval_block with tracing off, its stack and interrupt checks done.
// The expressions of `block` from `pos` (inside `end`, the block's length)
// in the code scope the caller opened, each value left at `t` with the top
// just above it; false when an exit is pending.
[[gnu::always_inline]] inline bool run_expressions(const Cell* block, int32_t pos, int32_t end, Cell* t) {
  const Cell* known = nullptr;
  for (;;) {
    code_pos = pos;
    stack::top = t;
    const Cell* next = nullptr;
    pos = eval_value_at(block, pos, end, false, false, known, &next, true);
    if (exit_pending()) return false;
    if (pos >= live_end(block, end)) return true;
    known = next;
  }
}

// eval_block_untraced past its test for one plain value: the expressions of
// `block` from `pos` (inside `end`, its length) in a code scope of their
// own, the value pushed (and copied into the caller's result slot with
// `into_caller`); false when an exit is pending.
[[gnu::always_inline]] inline bool run_block_body(const Cell* block, int32_t pos, int32_t end, bool into_caller) {
  Cell* const t = stack::top;
  CodeScope scope;
  code_block = block;
  if (pos >= end) {
    make_unset(stack::push_cell());
  } else if (!run_expressions(block, pos, end, t)) {
    return false;
  }
  stack::top = t + 1;
  if (into_caller) *stack::arguments = *t;
  return true;
}

[[gnu::always_inline]] inline void eval_block_untraced(const Cell* block, bool into_caller) {
  Cell* const t = stack::top;
  int32_t pos = block->head() < 0 ? 0 : block->head();
  int32_t end = cell_count(block->w2);
  if (pos + 1 == end) {
    // One literal, or one word holding a plain value (a branch such as
    // [n] or [none]): its value, with nothing to evaluate that could raise.
    if (const Cell* v = plain_value(code_cells(block) + pos)) {
      stack::push(v);
      if (into_caller) *stack::arguments = *t;
      return;
    }
  }
  run_block_body(block, pos, end, into_caller);
}

// The value of the paren `c` (a cell of code) pushed, tracing off, as
// eval_block pushes it. Its callers have taken a paren of plain values
// (operand_paren): the tests for tracing and for one plain value are not
// made again.
[[gnu::noinline]] void paren_value(const Cell* c) {
  check_native_stack();
  if (poll_interrupt()) return;
  Root p(*c);
  run_block_body(p, p->head() < 0 ? 0 : p->head(), cell_count(p->w2), false);
}

// A function body (its cell in the function's extras, `slot`, its cells
// from `head` to `len`) that is one call of either (`fn`) with a pure
// condition and its branches written in place, as recursive functions'
// bodies often are: the chosen branch is taken with no frame when it can be
// (frameless_branch), else run in either's frame as the statement would run
// it, with no round of the evaluator before. The answer is true when the
// body was run (an exit may be pending); a body of another shape is marked
// and not tried again.
[[gnu::noinline]] bool either_body(Cell* slot, int32_t head, int32_t len, const Cell* fn) {
  const Cell* cells = memory::cells(slot->w2);
  pure_state = PureState{};
  Cell cond;
  const int32_t p = either_branches(cells, head + 1, len, fn, &cond, 2 * PURE_STEP);
  if (p < 0 || p + 2 != len) {
    if (!pure_state.undecided) slot->header |= HDR_NOT_PURE;
    return false;
  }
  const int32_t chosen = is_truthy(&cond) ? 0 : 1;
  Cell* const result = stack::arguments;
  int32_t from;
  if (const int32_t taken = frameless_branch(const_cast<Cell*>(cells + p + chosen), result, &from)) {
    if (taken == BRANCH_VALUE) stack::top = result + 1;
    return true;
  }
  // The body's code scope, as the expression loop would have opened it at
  // the call of either. The body's cell is held where a collection that
  // renumbers its node finds it.
  Root body(*slot);
  CodeScope scope;
  code_block = body;
  code_pos = head;
  Cell* const t = stack::top;
  Cell* f = stack::push(fn);
  branch_in_frame(f, code_cells(body) + head, body, p, &cond, 2, chosen, from);
  if (exit_pending()) return true;
  stack::top = t + 1;
  *result = *t;
  return true;
}

// pure_body past its first tests: the body as one pure expression (out of
// line, so that the bodies of one either keep pure_body's frame light).
// `first`: the value of the word the body begins with when it is a plain
// one (read once), else null.
[[gnu::noinline]] bool pure_whole(Cell* slot, int32_t head, int32_t len, const Cell* first) {
  pure_state = PureState{};
  Cell r;
  if (first) r = *first;
  const bool pure = first ? pure_infix(memory::cells(slot->w2), head + 1, len, &r, PURE_STEP) == len
                          : pure_cells(slot, head, len, &r, PURE_STEP);
  if (pure) {
    *stack::arguments = r;
    stack::top = stack::arguments + 1;
    return true;
  }
  if (!pure_state.undecided) slot->header |= HDR_NOT_PURE;
  return false;
}

// A function body (its cell in the function's extras, `slot`) that is one
// pure expression, as made functions often are ([x + 5], [k * x + acc]):
// its value goes to the result slot with no round of the evaluator, which
// nothing pure could tell from one. A body found not to be one is marked
// and not tried again.
[[gnu::noinline]] bool pure_body(Cell* slot) {
  if (slot->type() != T_BLOCK) return false;
  const int32_t head = slot->head() < 0 ? 0 : slot->head();
  const int32_t len = cell_count(slot->w2);
  const Cell* first = memory::cells(slot->w2) + head;
  // A body of one value has its own short way in eval_block_untraced.
  if (head + 1 >= len) {
    slot->header |= HDR_NOT_PURE;
    return false;
  }
  // Most bodies that are no pure expression begin with a call of a native
  // that is no number builtin (either, if, append): told at once, as a
  // function made to be called once would otherwise pay for the whole try.
  const Cell* plain = nullptr;
  if (first->type() == T_WORD) {
    const Cell* v = word_slot(first);
    if (v && inert(v->type())) plain = v;
    if (v && (v->type() == T_NATIVE || v->type() == T_ACTION)) {
      const Cell* x = memory::cells(v->w3) + 1;
      if (x->type() == T_BLOCK) {
        const int32_t sc = meta_shortcut(x->w3);
        if (sc == SC_EITHER && (x->header & CACHE_SIMPLE)) return either_body(slot, head, len, v);
        if (sc == SC_NONE) {
          slot->header |= HDR_NOT_PURE;
          return false;
        }
      }
    }
  }
  return pure_whole(slot, head, len, plain);
}

// The end of a function's call, its body run: a return or an exit stops
// here, and the context's words read their earlier values again.
[[gnu::always_inline]] inline void end_function_call() {
  if (exit_pending()) {
    uint32_t code = system.thrown;
    // break, continue and throw have left this frame already (the thrower
    // restored the values pointer); return and exit end here, their value
    // in the result slot.
    if (code != exits::RETURN && code != exits::EXIT) return;
    system.thrown = 0;
  }
  stack::Frame* f = stack::ftop - 1;
  if (f->fn_ctx) {
    context::cell_of(f->fn_ctx)->w2 = f->saved_values;
    context::forget_run_context();
    f->fn_ctx = 0;
    f->saved_values = 0;
  }
  f->header &= ~stack::RETURN_TARGET;
}

// The start of a function's call: its context's words read the frame,
// which restores their earlier values when the call ends or is left.
[[gnu::always_inline]] inline void begin_function_call(const Cell* fn) {
  stack::Frame* f = stack::ftop - 1;
  Node ctx = fn->w1;
  Cell* cc = context::cell_of(ctx);
  f->fn_ctx = ctx;
  f->saved_values = cc->w2;
  cc->w2 = stack::index_of(stack::arguments) + 1;
  context::run_ctx = ctx;
  context::run_base = stack::arguments;
  f->header |= stack::RETURN_TARGET;
}

// A function's body that is no pure expression, run in its frame.
[[gnu::always_inline]] inline void run_body_block(const Cell* slot) {
  // The body is kept alive by the function's extras, and the function by
  // the caller for the whole call (a function's body is never set again once
  // it is made); the copy read here is held where a collection that
  // renumbers the body's node finds it.
  Root body(*slot);
  if (body->type() == T_BLOCK) [[likely]] {
    if (poll_interrupt()) return;
    eval_block_untraced(body, true);
  } else {
    make_unset(stack::arguments);
    stack::top = stack::arguments + 1;
  }
  end_function_call();
}

// call_function with tracing off for a function that does not switch it:
// the same steps as run_function_body without those that only tracing
// needs. The caller picks run_function_block for a body marked as no pure
// expression (its cell in the function's extras, `slot`), else
// run_function_untraced, which tries it as one first: each out of line, so
// that a call its pure body answers saves no register for the evaluator.
// A function called in its frame (begun: its arguments and locals from
// stack::arguments) whose compiled-body cell holds a program, or is still
// counting: the program run as a pure call's is, its value into the result
// slot. Bodies the walk refuses (a return in a branch) have theirs made
// here, at the second call. False, what the run set put back, when the body
// is to be run in the frame.
[[gnu::noinline]] bool run_frame_program(const Cell* fn) {
  Cell* const extras = memory::cells(fn->w3);
  Cell* const xc = extras + function::X_COMPILED;
  if (xc->type() != T_HANDLE) {
    if (xc->type() != T_UNSET && xc->type() != T_LOGIC) return false;
    const Cell* x = extras + function::X_ARG_CACHE;
    if (x->type() != T_BLOCK || (x->w3 & META_TAIL)) {
      make_none(xc);
      return false;
    }
    if (xc->type() == T_UNSET) *xc = Cell{T_LOGIC, 0, 0, 0};
    body_counted(fn, extras, stack::arguments, meta_arity(x->w3) + meta_locals(x->w3));
    if (xc->type() != T_HANDLE) return false;
  }
  pure_state = PureState{};
  Cell r;
  if (!run_program(xc, extras + function::X_BODY, stack::arguments, &r, PURE_STEP | PURE_EFFECTS)) {
    if (pure_state.logged) undo_effects(0);
    return false;
  }
  *stack::arguments = r;
  stack::top = stack::arguments + 1;
  return true;
}

[[gnu::always_inline]] inline bool frame_program(const Cell* fn) {
  const uint8_t t = memory::cells(fn->w3)[function::X_COMPILED].type();
  return t != T_NONE && t != T_INTEGER && run_frame_program(fn);
}

[[gnu::noinline]] void run_function_block(const Cell* fn, const Cell* slot) {
  begin_function_call(fn);
  if (frame_program(fn)) return end_function_call();
  run_body_block(slot);
}
[[gnu::noinline]] void run_function_rest(const Cell* slot) { run_body_block(slot); }
[[gnu::noinline]] void run_function_untraced(const Cell* fn, Cell* slot) {
  begin_function_call(fn);
  if (!frame_program(fn) && !pure_body(slot)) return run_function_rest(slot);
  end_function_call();
}

// A function's compiled body run in its frame, as the body block would be:
// false, nothing done, when the function has none that is registered.
[[gnu::noinline]] bool run_compiled(const Cell* fn) {
  const Cell* x = memory::cells(fn->w3) + function::X_COMPILED;
  const function::CompiledBody body = x->type() == T_INTEGER ? function::compiled_at(x->i2()) : nullptr;
  if (!body) return false;
  begin_function_call(fn);
  if (!poll_interrupt()) body(fn);
  end_function_call();
  return true;
}

// Runs a callable whose arguments are in the current frame: the entry of a
// native or action (`refs`, the places of the refinements given), the body
// of a function (the cells of refinements not given filled as `meta` says).
[[gnu::always_inline]] inline void run_callable(Cell* fn, const Cell* fname, uint32_t meta, const int32_t* refs) {
  switch (fn->type()) {
    case T_NATIVE: {
      uint32_t n = fn->w1;
      natives::Entry entry = n <= natives::TABLE_ROOM ? natives::table[n] : nullptr;
      if (!entry) fire(err::internal_not_done);
      entry(false, refs);
      break;
    }
    case T_ACTION: {
      uint32_t n = fn->w1;
      actions::Entry entry = n <= ACTION_COUNT ? actions::table[n] : nullptr;
      if (!entry) fire(err::internal_not_done);
      entry(refs);
      break;
    }
    case T_FUNCTION:
      if (meta & META_TAIL) push_refinement_tail(fn);
      if (meta_locals(meta) > 0) push_locals(static_cast<int32_t>(meta_locals(meta)));
      if (!trace::tracing &&
          !(fn->header & (function::FLAG_TRACE | function::FLAG_NO_TRACE | function::FLAG_COMPILED))) [[likely]] {
        if (Cell* slot = memory::cells(fn->w3) + function::X_BODY; slot->header & HDR_NOT_PURE)
          run_function_block(fn, slot);
        else
          run_function_untraced(fn, slot);
      } else {
        call_function(fn, 0, fname, CB_INTERPRETER);
      }
      break;
    case T_ROUTINE:
      if (meta_locals(meta) > 0) push_locals(static_cast<int32_t>(meta_locals(meta)));
      call_routine(fn);
      break;
    default:
      break;
  }
}

// The lean call: `fn` (stable) is called by a word or an operator with no
// path, no apply mode and tracing off, and its cache is simple. The frame
// is open; with `infix` its first argument (the left operand) is in place.
// Fetches the other arguments, checks their types and runs it. `Quoted`:
// the callable has lit-word or get-word arguments, fetched their way.
template <bool Quoted>
[[gnu::always_inline]] inline int32_t lean_invoke(Cell* fn, const Cell* fname, const Cell* block, int32_t pos,
                                                  int32_t end, bool infix, uint32_t meta) {
  uint32_t arity = meta_arity(meta);
  const int32_t start = pos;
  Cell* cache = cache_cells(fn);
  uint32_t stamp = collector::stats.cycles;
  uint32_t i = 0;
  if (infix) {
    uint8_t t = stack::arguments->type();
    if (!typeset::has(cache, t)) {
      Site s{block, start, nullptr, 0, fname, 0};
      fire_expect_arg(s, fn, 0, t);
    }
    i = 1;
  }
  // The block's length changes only when code ran.
  int32_t e = live_end(block, end);
  const Cell* known = nullptr;
  for (; i < arity; i++) {
    const uint32_t kind = Quoted ? arg_kind(cache + i) : KIND_WORD;
    if (pos >= e) {
      // A lit-word argument that takes unset may be left out at the end.
      if (kind == KIND_LIT && typeset::has(cache + i, T_UNSET)) {
        make_unset(stack::push_cell());
        continue;
      }
      Site s{block, start, nullptr, 0, infix ? fname : nullptr, 0};
      fire_no_arg(s, fn, static_cast<int32_t>(i));
    }
    bool evaluated = true;
    if (kind != KIND_WORD) [[unlikely]] {
      pos = fetch_arg(kind, block, pos, end, infix, false);
      known = nullptr;
    } else {
      const Cell* next = nullptr;
      pos = eval_operand(block, pos, end, e, infix, &evaluated, known, &next);
      known = next;
    }
    if (evaluated) {
      if (exit_pending()) return pos;
      // The cache moves only when a collection ran.
      if (stamp != collector::stats.cycles) [[unlikely]] {
        cache = cache_cells(fn);
        stamp = collector::stats.cycles;
      }
      e = live_end(block, end);
    }
    uint8_t t = (stack::top - 1)->type();
    if ((meta & META_ANY_ARGS) ? t == T_UNSET : !typeset::has(cache + i, t)) {
      Site s{block, start, nullptr, 0, infix ? fname : nullptr, 0};
      fire_expect_arg(s, fn, static_cast<int32_t>(i), t);
    }
  }
  Cell* a = stack::arguments;
  // A shortcut and the call site (func's) are told apart only when either
  // is there: most calls have neither.
  if (meta & (META_SC_MASK | META_SITE)) {
    if (int32_t sc = meta_shortcut(meta); sc >= SC_PICK) {
      // The tests after pick and poke run their entries here: their frame
      // is open already, and the entry costs little more than the test.
      if (sc <= SC_POKE && builtin_shortcut(sc, a)) return pos;
    } else if (sc != SC_NONE) {
      if (arity == 2 ? numeric_shortcut(sc, a, a + 1) : unary_shortcut(sc, a)) return pos;
    } else {
      call_site = CallSite{block->w2, pos};
    }
  }
  run_callable(fn, fname, meta);
  return pos;
}

// The cache shape of a stable callable (its cache built on first use); 0
// when the lean path does not apply.
inline uint32_t lean_meta(const Cell* fn) {
  const Cell* x = memory::cells(fn->w3) + 1;
  if (x->type() != T_BLOCK) [[unlikely]] {
    arg_cache(fn);
    x = memory::cells(fn->w3) + 1;
  }
  return (x->header & CACHE_SIMPLE) ? x->w3 | 0x80000000u : 0;
}

// Opens the frame, fetches the arguments, runs the callable and closes the
// frame (the result pushed with sub, else copied into the result slot).
int32_t run_call(Cell* fn, const Cell* block, int32_t pos, int32_t end, bool sub, const Cell* path,
                 int32_t path_next, const Cell* name, uint32_t flags, bool infix) {
  check_native_stack();
  Cell fname = frame_name(block, pos, path, name);
  if (trace::tracing) [[unlikely]] {
    if (infix) stack::top++;
    fire_event(trace::E_OPEN, block, pos, nullptr, &fname);
    if (infix) stack::top--;
  }
  switch (fn->type()) {
    case T_NATIVE:
    case T_ACTION:
      stack::open_call_frame(&fname);
      pos = invoke(fn, block, pos, end, path, path_next, name, flags, infix);
      if (exit_pending()) return pos;
      break;
    case T_ROUTINE:
      stack::open_call_frame(&fname);
      pos = invoke(fn, block, pos, end, path, path_next, name, flags, infix);
      if (exit_pending()) return pos;
      call_routine(fn);
      if (exit_pending()) return pos;
      break;
    case T_FUNCTION:
      stack::open_refinement_frame(&fname);
      pos = invoke(fn, block, pos, end, path, path_next, name, flags, infix);
      if (exit_pending()) return pos;
      call_function(fn, 0, &fname, CB_INTERPRETER);
      if (exit_pending()) return pos;
      break;
    default:
      fire(err::internal_not_done);
  }
  if (sub) stack::unwind(); else stack::unwind_last();
  fire_event(trace::E_RETURN, block, pos, &fname, stack::top - 1);
  return pos;
}

}  // namespace

// ---------------------------------------------------------------------------
// Blocks and expressions

namespace {

// eval_block as tracing sees it: in an eval frame of its own, whose base
// and result slot the trace callback is told about.
[[gnu::noinline]] void eval_block_traced(const Cell* block, bool into_caller) {
  CodeScope scope;
  code_block = block;
  enter_frame(&words::body_frame, EVAL_FRAME);
  int32_t pos = block->head() < 0 ? 0 : block->head();
  fire_event(trace::E_ENTER, block, pos, nullptr, nullptr);
  int32_t end = cell_count(block->w2);
  if (pos >= end) {
    make_unset(stack::push_cell());
  } else {
    for (;;) {
      code_pos = pos;
      // eval_expression, inlined: the value goes into the frame's result slot.
      Cell* t = stack::top;
      pos = eval_value(block, pos, end, false, false);
      if (exit_pending()) return;
      Cell* base = stack::arguments;
      if (t != base) {
        *base = *t;
        stack::top = t;
      }
      fire_event(trace::E_EXPR, block, pos, nullptr, base);
      if (pos >= live_end(block, end)) break;
      stack::reset();
    }
  }
  fire_event(trace::E_EXIT, block, end, nullptr, stack::arguments);
  Cell* result = stack::arguments;
  leave_frame();
  if (into_caller) *stack::arguments = *result;
}

}  // namespace

// With tracing off nothing sees the eval frame (it has no name, so back-traces
// skip it, and exits find their targets by kind): the block is run in the
// caller's frame, each expression's value landing where the frame's result
// slot would lie, which leaves the stacks as the frame would.
void eval_block(const Cell* block, bool into_caller) {
  check_native_stack();
  if (poll_interrupt()) return;
  if (trace::tracing) [[unlikely]] {
    eval_block_traced(block, into_caller);
    return;
  }
  eval_block_untraced(block, into_caller);
}

namespace {

// eval_pass's expressions from `pos` (inside `end`, the block's length),
// with the top at the result slot: run_block_body without its empty-block
// case, which eval_pass has taken already (the test cost loops about 0.3%).
[[gnu::noinline]] void pass_expressions(const Cell* block, int32_t pos, int32_t end) {
  Cell* const t = stack::top;
  CodeScope scope;
  code_block = block;
  if (!run_expressions(block, pos, end, t)) return;
  stack::top = t + 1;
}

// A pass whose first expression is a call of a builtin with a shortcut
// (`fn`, the value of the word at `pos`, its cache shape `meta`), as loop
// bodies often begin ([if n = w [...]], [poke flags j false ...]): the
// shortcut is tried at once, as the expression loop would try it first,
// with the same code scope and stacks; what it does not take, and the
// expressions after it, go to the loop.
template <bool Conditional>
[[gnu::always_inline]] inline void pass_shortcut(const Cell* block, int32_t pos, int32_t end, const Cell* fn, uint32_t meta) {
  Cell* const t = stack::top;
  int32_t after;
  {
    CodeScope scope;
    code_block = block;
    code_pos = pos;
    Cell* f = stack::push(fn);
    after = Conditional ? conditional_call(f, block, pos + 1, end) : shortcut_call(f, block, pos + 1, end, meta);
    if (after >= 0 && (exit_pending() || after >= live_end(block, end))) return;
  }
  stack::top = t;
  pass_expressions(block, after < 0 ? pos : after, end);
}

// An empty block where the top is at the stack's limit: the push raises
// the overflow from inside the block, as eval_block does.
[[gnu::noinline]] void pass_no_room(const Cell* block) {
  CodeScope scope;
  code_block = block;
  make_unset(stack::push_cell());
}

}  // namespace

// The empty body and the body of one plain value are taken before any
// register is saved; the others go to the expression loop.
void eval_pass(const Cell* block) {
  if (poll_interrupt()) return;
  Cell* const t = stack::top;
  const int32_t pos = block->head() < 0 ? 0 : block->head();
  const int32_t end = cell_count(block->w2);
  if (pos >= end) {
    if (t >= stack::limit) [[unlikely]]
      return pass_no_room(block);
    make_unset(t);
    stack::top = t + 1;
    return;
  }
  if (pos + 1 == end) {
    if (const Cell* v = plain_value(code_cells(block) + pos)) {
      stack::push(v);
      return;
    }
  }
  pass_expressions(block, pos, end);
}

namespace {

// The builtin with a shortcut (a conditional, or one of shortcut_call's)
// that the word at `pos` of the block holds, and that may be tried there, or
// null; `meta` gets its cache shape.
inline const Cell* shortcut_at(const Cell* block, int32_t pos, uint32_t* meta) {
  if (pos >= cell_count(block->w2)) return nullptr;
  const Cell* c = code_cells(block) + pos;
  if (c->type() != T_WORD || (c->header & HDR_NOT_PURE)) return nullptr;
  const Cell* v = word_slot(c);
  if (!v || (v->type() != T_NATIVE && v->type() != T_ACTION)) return nullptr;
  *meta = built_meta(v);
  return (*meta & (META_CONDITIONAL | META_SC_MASK)) ? v : nullptr;
}

}  // namespace

bool starts_with_shortcut(const Cell* block) {
  uint32_t meta;
  return shortcut_at(block, block->head() < 0 ? 0 : block->head(), &meta) != nullptr;
}

// The call is read again at each pass: the word may have been marked, or
// set to another value, since.
bool eval_pass_shortcut(const Cell* block) {
  const int32_t pos = block->head() < 0 ? 0 : block->head();
  uint32_t meta;
  const Cell* fn = shortcut_at(block, pos, &meta);
  if (!fn || trace::tracing || platform::terminal::interrupted) [[unlikely]] {
    eval_pass(block);
    return false;
  }
  if (meta & META_CONDITIONAL) pass_shortcut<true>(block, pos, cell_count(block->w2), fn, meta);
  else pass_shortcut<false>(block, pos, cell_count(block->w2), fn, meta);
  return true;
}

bool starts_with_set(const Cell* block) {
  const int32_t pos = block->head() < 0 ? 0 : block->head();
  if (pos >= cell_count(block->w2)) return false;
  return is_set_kind(code_cells(block)[pos].type());
}

namespace {
// A set of the kind the body began with, or with Paths of either kind.
template <bool Paths>
inline bool sets_on(const Cell* c) {
  return c->type() == T_SET_WORD || (Paths && c->type() == T_SET_PATH);
}

// The sets of pure values that begin a loop body at `pos` (the first one of
// the kind the body begins with, not marked), one after another as far as
// they go, each as set_pure takes it: the position after the last one
// taken, -1 when none is; the last value at the top's cell, the top just
// above it. One entry for all of them. (Nothing pure allocates, and a set
// in place moves no series: the cells stay where they are.)
template <bool Paths>
[[gnu::noinline]] int32_t set_pure_run(const Cell* block, int32_t pos, int32_t end) {
  Cell* const cells = code_cells(block);
  const int32_t e = live_end(block, end);
  Cell* const out = stack::push_cell();
  int32_t p = set_pure_at(cells, pos, e, out);
  if (p >= e) return p;
  if (p < 0) {
    stack::top = out;
    return -1;
  }
  while (p < e && sets_on<Paths>(cells + p) && !(cells[p].header & HDR_NOT_PURE)) {
    const int32_t q = set_pure_at(cells, p, e, out);
    if (q < 0) break;
    p = q;
  }
  return p;
}

// Nothing a pure value does can raise or run code: the set needs no code
// scope, and the pass goes on from the next expression.
template <bool Paths>
bool pass_sets(const Cell* block) {
  const int32_t pos = block->head() < 0 ? 0 : block->head();
  const int32_t end = cell_count(block->w2);
  const Cell* c = code_cells(block) + pos;
  if (pos >= end || c->type() != (Paths ? T_SET_PATH : T_SET_WORD) || (c->header & HDR_NOT_PURE) || trace::tracing ||
      platform::terminal::interrupted) [[unlikely]] {
    // A body that begins with a set-path is taken here too, past the
    // set-word's own test.
    if (!Paths && pos < end && c->type() == T_SET_PATH) return pass_sets<true>(block);
    eval_pass(block);
    return false;
  }
  Cell* const t = stack::top;
  const int32_t after = set_pure_run<Paths>(block, pos, end);
  if (after >= end) return true;
  if (after < 0) {
    // Not pure, or not yet known to be (an operator never called before):
    // only a value found not to be one is not tried again.
    const bool undecided = !(c->header & HDR_NOT_PURE);
    pass_expressions(block, pos, end);
    return undecided;
  }
  // The first expression that is not such a set goes to the expression
  // loop, which tries it as it would have.
  stack::top = t;
  pass_expressions(block, after, end);
  return true;
}
}  // namespace

bool eval_pass_set(const Cell* block) { return pass_sets<false>(block); }

// ---- Loop bodies as programs. A loop runs its body (and a while its
// condition) again and again, each pass walking every statement anew. A
// block's program is its statements read once into steps (those of a
// function's program), each statement one the steps compute (sets of any
// word, pure values, conditionals with pure branches, calls of functions
// with pure bodies), or walked as ever (any other: an append, a print, a
// break). The steps check their cells at each pass (the block is anyone's:
// code may change it between passes), and what their words hold, as a
// function's program does. Statements computed one after another are run
// as one: where a step gives up, what those statements set is put back and
// the pass goes on the ordinary way from the first of them. A walked
// statement that ends elsewhere than it did, or changes the block, sends
// the rest of the pass the ordinary way, and the program is dropped.
namespace {

constexpr int32_t BLOCK_STATEMENTS = 32;
struct BlockStatement {
  int32_t pos, after;
  // Null when walked; a set's value when `set` (the set-word at `pos`).
  const Step* step;
  bool set;
};

}  // namespace

struct BlockProgram {
  Node series;
  int32_t head, len;
  int32_t count;
  // The loops running it, and whether the table below holds it.
  uint32_t users;
  bool kept;
  // One statement, a step that sets nothing and ends the block (its passes
  // run by a loop made for that: passes_program). Last of the fields: the
  // statements after them moved by 8 bytes, sieve's nested loops ran half
  // again as long (pinned, alternating).
  bool one;
  // Its passes after one checked whole may run unchecked (STEPS_TRUSTED):
  // every statement is computed by steps, none of which calls a function
  // (a poke or append checks it leaves the blocks the steps read alone).
  bool steady;
  BlockStatement statement[BLOCK_STATEMENTS];
  // The steps, then (steady) their copy run unchecked, `steps` further on.
  int32_t steps;
  Step step[1];
};

namespace {

// The programs of the blocks loops have read, kept for the next loop over
// the same block (a loop in a function runs at each call): a block is read
// once, not once a loop. An entry holds a program or none (the block was
// read and has no statement worth one), keyed by the block's series, head
// and length. An entry whose series is gone and whose node another series
// has taken by now is harmless: a program's steps check every cell they
// read at every pass, and a walked statement where it ends.
struct KnownProgram {
  Node series = 0;
  int32_t head = 0, len = -1;
  BlockProgram* program = nullptr;
};
constexpr uint32_t KNOWN_PROGRAMS = 64;
KnownProgram known_programs[KNOWN_PROGRAMS];

inline KnownProgram& known_slot(Node series, int32_t head) {
  return known_programs[((series + static_cast<uint32_t>(head)) * 2654435761u) >> 26];
}

// The entry for the block read as `program` (null: none), unless its slot
// holds a program a loop is running.
void keep_known(Node series, int32_t head, int32_t len, BlockProgram* program) {
  static_assert(KNOWN_PROGRAMS == 1u << (32 - 26));
  KnownProgram& k = known_slot(series, head);
  if (BlockProgram* old = k.program) {
    if (old->users) return;
    heap::free(old);
  }
  k = KnownProgram{series, head, len, program};
  if (program) program->kept = true;
}

// Whether the block is still the one the program was read from: the same
// series, head and length (what its cells hold the steps check).
inline bool program_fits(const BlockProgram* bp, const Cell* block) {
  return block->w2 == bp->series && (block->head() < 0 ? 0 : block->head()) == bp->head &&
         cell_count(block->w2) == bp->len;
}

// One statement of `block` from `pos` walked in a code scope of its own,
// its value at `t`: the position after it, or -1 when an exit is pending.
[[gnu::noinline]] int32_t walk_statement(const Cell* block, int32_t pos, int32_t end, Cell* t) {
  CodeScope scope;
  code_block = block;
  code_pos = pos;
  stack::top = t;
  pos = eval_value_at(block, pos, end, false, false, nullptr, nullptr, true);
  if (exit_pending()) return -1;
  stack::top = t + 1;
  return pos;
}

// The rest of a pass from `pos` the ordinary way, its value at `t`.
[[gnu::noinline]] void walk_rest(const Cell* block, int32_t pos, Cell* t) {
  stack::top = t;
  const int32_t end = cell_count(block->w2);
  if (pos < live_end(block, end)) pass_expressions(block, pos, end);
  else stack::top = t + 1;
}

// A pass as pass_expressions runs it, noting where each statement begins
// (`bounds`, at most BLOCK_STATEMENTS of them) and where the last one ends:
// the count of statements, or -1 when there were more, or an exit is pending.
[[gnu::noinline]] int32_t pass_noting(const Cell* block, int32_t pos, int32_t end, int32_t* bounds) {
  Cell* const t = stack::top;
  CodeScope scope;
  code_block = block;
  int32_t n = 0;
  for (;;) {
    code_pos = pos;
    stack::top = t;
    if (n < BLOCK_STATEMENTS) bounds[n] = pos;
    n++;
    pos = eval_value_at(block, pos, end, false, false, nullptr, nullptr, true);
    if (exit_pending()) return -1;
    if (pos >= live_end(block, end)) break;
  }
  stack::top = t + 1;
  if (n > BLOCK_STATEMENTS) return -1;
  bounds[n] = pos;
  return n;
}

}  // namespace

BlockProgram* eval_pass_learning(const Cell* block, bool* later) {
  *later = false;
  const int32_t head = block->head() < 0 ? 0 : block->head();
  const int32_t len = cell_count(block->w2);
  if (head >= len || trace::tracing) {
    eval_pass(block);
    return nullptr;
  }
  if (poll_interrupt()) return nullptr;
  const Node series = block->w2;
  int32_t bounds[BLOCK_STATEMENTS + 1];
  const int32_t n = pass_noting(block, head, len, bounds);
  // A pass that changed the block, or ended elsewhere, is no model.
  if (n <= 0 || block->w2 != series || cell_count(block->w2) != len || bounds[n] != len) return nullptr;
  ProgramReader r;
  const Cell* const cells = code_cells(block);
  int32_t roots[BLOCK_STATEMENTS];
  bool any = false;
  for (int32_t k = 0; k < n; k++) {
    roots[k] = -1;
    int32_t e;
    if (r.top_statement(cells, bounds[k], len, &e) == bounds[k + 1]) {
      roots[k] = e;
      any = true;
    }
  }
  *later = r.later;
  // The steps pay where a builtin's call (pick, length?, odd?...) is read
  // into a condition or another call's argument, or is a poke, which the
  // walk reads anew at each pass; operators, sets and calls elsewhere it
  // computes as fast.
  bool worth = false;
  for (int32_t k = 0; k < n && !worth; k++) worth = r.call_feeds(roots[k], false);
  // A conditional as a statement pays in a body of more statements (the
  // walk's quick way takes a body's first one only), or where its condition
  // is no operator on numbers, which that quick way computes as fast.
  for (int32_t k = 0; k < n && !worth; k++)
    worth = roots[k] >= 0 && r.step[roots[k]].kind == P_BRANCH &&
            (n > 1 || !r.numbers_compared(r.step[roots[k]].a, cells));
  // A body whose statements the steps compute all of pays too when it calls
  // a function with a pure body, or has more statements than one: its
  // passes then run one after another in the program's own loop.
  bool all = true;
  for (int32_t k = 0; k < n && all; k++) all = roots[k] >= 0;
  worth = worth || (all && (n > 1 || r.worth));
  // A statement met an operator or function not called yet (in a branch
  // not taken so far): it is walked, and a body with nothing else worth a
  // program is read again later.
  if (!any || !worth) {
    if (!r.later) keep_known(series, head, len, nullptr);
    return nullptr;
  }
  bool calls = false;
  for (int32_t i = 0; i < r.n; i++) calls |= r.step[i].kind == P_CALL || r.step[i].kind == P_METHOD;
  const bool steady = all && !calls;
  const int32_t copies = steady ? 2 : 1;
  auto* bp = static_cast<BlockProgram*>(heap::allocate(sizeof(BlockProgram) + sizeof(Step) * (copies * r.n - 1)));
  bp->series = series;
  bp->head = head;
  bp->len = len;
  bp->count = n;
  bp->users = 1;
  bp->kept = false;
  bp->steady = steady;
  bp->steps = r.n;
  for (int32_t copy = 0; copy < copies; copy++) {
    Step* const from = bp->step + copy * r.n;
    auto link = [from](int32_t i) -> const Step* { return i < 0 ? nullptr : from + i; };
    for (int32_t i = 0; i < r.n; i++) {
      const ReadStep& s = r.step[i];
      const StepFn fn = copy ? step_fn_of<STEPS_TRUSTED>(s.kind, s.held.sc, s.count)
                             : step_fn_of<STEPS_CHECKED>(s.kind, s.held.sc, s.count);
      from[i] = Step{fn, link(s.a), link(s.b), link(s.next), s.kind, s.count, s.pos, s.c, s.d, s.span_head, s.span_len,
                     s.held};
    }
  }
  auto link = [bp](int32_t i) -> const Step* { return i < 0 ? nullptr : bp->step + i; };
  for (int32_t k = 0; k < n; k++) {
    const Step* st = link(roots[k]);
    const bool set = st && st->kind == P_EFFECT_SET;
    bp->statement[k] = BlockStatement{bounds[k], bounds[k + 1], set ? st->a : st, set};
  }
  const BlockStatement& first = bp->statement[0];
  bp->one = n == 1 && first.step && !first.set && first.after >= len;
  keep_known(series, head, len, bp);
  return bp;
}

BlockProgram* known_block_program(const Cell* block, bool* none) {
  const int32_t head = block->head() < 0 ? 0 : block->head();
  const KnownProgram& k = known_slot(block->w2, head);
  *none = false;
  if (k.series != block->w2 || k.head != head || k.len != cell_count(block->w2)) return nullptr;
  if (!k.program) {
    *none = true;
    return nullptr;
  }
  k.program->users++;
  return k.program;
}

void free_block_program(BlockProgram* program) {
  if (--program->users == 0 && !program->kept) heap::free(program);
}

void drop_block_program(BlockProgram* program) {
  if (program->kept) {
    KnownProgram& k = known_slot(program->series, program->head);
    if (k.program == program) k = KnownProgram{};
    program->kept = false;
  }
  free_block_program(program);
}

namespace {

// How a pass by a block's program went: every statement computed by its
// steps, or some walked, or walked for a program that no longer fits.
enum class ProgramPass { WHOLE, WALKED, DROPPED };

// `One`: the program is one statement, a step that sets nothing and ends
// the block (most bodies of one conditional are).
// `C`: checked, or (a steady program) trusted; `Noting`: a set of a word
// notes the code it replaces (a steady program's).
template <bool One, int C, bool Noting>
[[gnu::always_inline]] inline ProgramPass program_pass(BlockProgram* bp, const Cell* block, Cell* const t) {
  // An unchecked pass follows one after which the block was the program's,
  // and nothing since could have changed its length.
  if ((C != STEPS_TRUSTED && !program_fits(bp, block)) || t + 1 >= stack::limit || platform::terminal::interrupted)
      [[unlikely]] {
    // The interrupt taken, or the overflow raised, where eval_pass takes it.
    const bool fits = program_fits(bp, block);
    eval_pass(block);
    return fits ? ProgramPass::WALKED : ProgramPass::DROPPED;
  }
  const int32_t n = One ? 1 : bp->count;
  bool walked = false;
  // Nothing a step does allocates: the cells stay where they are until a
  // statement is walked.
  const Cell* cells = code_cells(block);
  for (int32_t i = 0; i < n; i++) {
    const BlockStatement* s = bp->statement + i;
    if (One || s->step) {
      // An operator now held by the word after the statement would take its
      // value (and nothing the statement does can set an operator). The
      // value goes to the result slot at once: a statement that gives up is
      // walked, which writes it again.
      pure_state = PureState{};
      const Step* const step = C == STEPS_TRUSTED ? s->step + bp->steps : s->step;
      if ((One || s->after >= bp->len || !op_cell_at(cells, s->after, bp->len)) &&
          step_value<C>(step, cells, t, nullptr, PURE_EFFECTS) &&
          (One || !s->set ||
           (cell_kept<C>(cells + s->pos, T_SET_WORD) && context::set_in_place<Noting>(cells + s->pos, t)) ||
           give_up())) [[likely]] {
        stack::top = t + 1;
        // A word that held code set: what comes after reads it checked.
        if (C == STEPS_TRUSTED && !One && context::callable_replaced) [[unlikely]] {
          walk_rest(block, s->after, t);
          return ProgramPass::WALKED;
        }
        continue;
      }
      // What the statement set is put back, and it is walked (no step
      // moves or resizes a block: the program still fits).
      if (pure_state.logged) undo_effects(0);
      const bool dropped = program_gave_up;
      program_gave_up = false;
      walk_rest(block, s->pos, t);
      return dropped ? ProgramPass::DROPPED : ProgramPass::WALKED;
    }
    walked = true;
    const int32_t after = walk_statement(block, s->pos, bp->len, t);
    if (after < 0) return ProgramPass::WALKED;
    if (after != s->after || !program_fits(bp, block)) [[unlikely]] {
      walk_rest(block, after, t);
      return ProgramPass::DROPPED;
    }
    // Tracing turned on: the rest is walked, where tracing sees it.
    if (trace::tracing) [[unlikely]] {
      walk_rest(block, after, t);
      return ProgramPass::WALKED;
    }
    cells = code_cells(block);
  }
  return walked ? ProgramPass::WALKED : ProgramPass::WHOLE;
}

}  // namespace

// Notes a block or paren inside the body whose cells unchecked passes are
// to read (for into_other_block); false when there are too many to note.
bool read_inside(Node series) {
  if (steady_block_count >= STEADY_BLOCKS) return false;
  steady_blocks[steady_block_count++] = series;
  return true;
}

// Whether every cell the checked step `st` and the steps inside it read is
// still as it was read, and every word that held an operator or builtin
// holds it still: what checked passes would find, on every path (a branch
// a checked pass did not take included). steps_hold follows `next` too.
bool step_holds(const Step* st, const Cell* cells);
bool steps_hold(const Step* st, const Cell* cells) {
  for (; st; st = st->next)
    if (!step_holds(st, cells)) return false;
  return true;
}
bool step_holds(const Step* st, const Cell* cells) {
  switch (st->kind) {
    case P_LITERAL:
      return inert(cells[st->pos].type());
    case P_WORD:
      return cells[st->pos].type() == T_WORD;
    case P_OP:
    case P_OP_LEAF:
      return held_now<STEPS_CHECKED>(*st, cells) && step_holds(st->a, cells) && step_holds(st->b, cells);
    case P_PAREN:
      return span_kept<STEPS_CHECKED>(cells + st->pos, T_PAREN, st->a) && read_inside(cells[st->pos].w2) &&
             step_holds(st->a, memory::cells(cells[st->pos].w2));
    case P_BRANCH: {
      if (!held_now<STEPS_CHECKED>(*st, cells) || !step_holds(st->a, cells)) return false;
      const Step* e = st->b;
      for (int32_t k = 0; k < st->count; k++, e = e->next) {
        const Cell* blk = cells + st->c + k;
        if (!span_kept<STEPS_CHECKED>(blk, T_BLOCK, e) || !read_inside(blk->w2) ||
            !step_holds(e, memory::cells(blk->w2)))
          return false;
      }
      return true;
    }
    case P_SEQUENCE:
      return steps_hold(st->a, cells);
    case P_EFFECT_SET:
      return cells[st->pos].type() == T_SET_WORD && step_holds(st->a, cells);
    case P_SET_OWN:
    case P_RETURN:
      return step_holds(st->a, cells);
    case P_PATH:
      return true;
    case P_PREFIX:
    case P_POKE:
    case P_APPEND:
      return held_now<STEPS_CHECKED>(*st, cells) && steps_hold(st->a, cells);
    default:  // an own word, a call: no steady program has one
      return false;
  }
}

// Whether a steady program's passes may run unchecked from here on.
bool program_holds(const BlockProgram* bp, const Cell* block) {
  const Cell* const cells = code_cells(block);
  steady_block_count = 0;
  for (int32_t k = 0; k < bp->count; k++) {
    const BlockStatement& s = bp->statement[k];
    if ((s.set && cells[s.pos].type() != T_SET_WORD) || !step_holds(s.step, cells)) return false;
  }
  return true;
}

// Each kind of program its own function: inlined into one, the loops of
// both ran other programs' walked passes half again as long (with the same
// instructions: where the code landed). A steady program's passes after
// one run whole are run unchecked (Steady) while the loop's step (a noting
// one) and the passes replace no word's code; the others' passes run as
// they did.
template <bool One, bool Steady>
[[gnu::noinline]] bool passes_program(BlockProgram* bp, const Cell* block, NextPass next, void* loop,
                                      PassesEnd* end) {
  Cell* const t = stack::top;
  if constexpr (Steady) steady_series = bp->series;
  bool trusted = false;
  for (;;) {
    if constexpr (Steady) context::callable_replaced = false;
    const ProgramPass r = Steady && trusted ? program_pass<One, STEPS_TRUSTED, Steady>(bp, block, t)
                                            : program_pass<One, STEPS_CHECKED, Steady>(bp, block, t);
    if (r != ProgramPass::WHOLE) return r != ProgramPass::DROPPED;
    // Nothing the steps did can have thrown, traced or moved the frame:
    // the loop goes to its next pass here, as it would after any pass.
    if (!next(loop)) {
      *end = PassesEnd::ENDED;
      return true;
    }
    // What the step to it ran may have turned tracing on, or left an exit
    // pending: the loop's own pass takes it from there.
    stack::top = stack::arguments;
    if (trace::tracing || system.thrown || stack::top != t) [[unlikely]] {
      *end = PassesEnd::STEPPED;
      return true;
    }
    // Unchecked from a pass after which all the program reads holds, while
    // nothing replaces code.
    if constexpr (Steady) trusted = !context::callable_replaced && (trusted || program_holds(bp, block));
  }
}

bool eval_passes_program(BlockProgram* bp, const Cell* block, NextPass next, NextPass noting, void* loop,
                         PassesEnd* end) {
  if (noting && bp->steady) {
    return bp->one ? passes_program<true, true>(bp, block, noting, loop, end)
                   : passes_program<false, true>(bp, block, noting, loop, end);
  }
  return bp->one ? passes_program<true, false>(bp, block, next, loop, end)
                 : passes_program<false, false>(bp, block, next, loop, end);
}

int32_t eval_expression(const Cell* block, int32_t pos, int32_t end, bool no_infix, bool sub,
                        bool functions_as_values) {
  Cell* t = stack::top;
  pos = eval_value(block, pos, end, no_infix, functions_as_values);
  if (exit_pending()) return pos;
  if (!sub) {
    Cell* base = stack::arguments;
    if (t != base) {
      *base = *t;
      stack::top = t;
    }
    fire_event(trace::E_EXPR, block, pos, nullptr, base);
  }
  return pos;
}

int32_t eval_next(const Cell* block, int32_t pos, int32_t end, bool sub) {
  // Untraced, nothing sees the expression's frame (it has no name, and
  // errors name the caller's): the value is pushed where the frame would
  // have left it.
  if (sub && !trace::tracing) return eval_value(block, pos, end, false, false);
  stack::open_call_frame(&words::body_frame);
  pos = eval_expression(block, pos, end, false, false, false);
  if (exit_pending()) return pos;
  if (sub) stack::unwind(); else stack::unwind_last();
  return pos;
}

const Cell* plain_next(const Cell* block, int32_t pos, int32_t end) {
  if (trace::tracing) return nullptr;
  const Cell* v = plain_value(code_cells(block) + pos);
  return v && !op_cell_at(code_cells(block), pos + 1, live_end(block, end)) ? v : nullptr;
}

int32_t eval_next_position(const Cell* block) {
  Root b(*block);
  int32_t head = b->head() < 0 ? 0 : b->head();
  int32_t end = static_cast<int32_t>(memory::buffer(b->w2)->length());
  if (head >= end) {
    make_unset(stack::arguments);
    return head;
  }
  return eval_next(b, head, end, false);
}

// ---------------------------------------------------------------------------
// Calls

int32_t call_with_refinements(const Cell* callable, const Cell* block, int32_t pos, int32_t end, bool sub,
                              const Cell* path, int32_t path_next, const Cell* name, uint32_t flags,
                              bool infix) {
  if (infix) {
    // The left operand lies at the top: the op's source value is kept in a root.
    Root fn(*callable);
    return run_call(fn, block, pos, end, sub, path, path_next, name, flags, true);
  }
  Cell* fn = stack::push(callable);
  pos = run_call(fn, block, pos, end, sub, path, path_next, name, flags, false);
  if (exit_pending()) return pos;
  // The result takes the place of the pushed callable.
  Cell* last = stack::top - 1;
  *(last - 1) = *last;
  stack::top = last;
  return pos;
}

int32_t invoke(Cell* fn, const Cell* block, int32_t pos, int32_t end, const Cell* path, int32_t path_next,
               const Cell* name, uint32_t flags, bool infix) {
  Site site{block, pos, path, path_next, name, flags};
  const uint32_t mode = flags & 3;
  const bool apply = flags != 0;
  const bool safer = (flags & APPLY_SAFER) != 0;
  if (infix) stack::top++;  // over the left operand
  const uint8_t ft = fn->type();
  const bool is_fn = is_function_like(ft);
  arg_cache(fn);
  int32_t len = cache_length(fn);

  int32_t refs[MAX_NATIVE_REFS];
  int32_t nrefs = 0;
  if (!is_fn && len > 0) {
    const Cell* last = cache_cells(fn) + len - 1;
    if (last->type() == T_INTEGER) {
      nrefs = last->i2();
      if (nrefs > MAX_NATIVE_REFS) {
        Cell w = site_name(site);
        fire_with(err::internal_limit_hit, &w);
      }
      for (int32_t i = 0; i < nrefs; i++) refs[i] = -1;
    }
  }

  bool active = true;
  bool given = true;  // the arguments met belong to the call (mandatory, or of a refinement turned on)
  int32_t count = 0;
  int32_t index = 0;
  int32_t locals = 0;
  for (int32_t i = 0; i < len; i++) {
    Cell e = cache_cells(fn)[i];
    switch (e.type()) {
      case T_TYPESET: {
        uint32_t kind = arg_kind(&e);
        if (kind == KIND_RETURN) continue;
        if (active) {
          bool at_end = !block || pos >= live_end(block, end);
          if (infix && count == 0) {
            uint8_t t = (stack::top - 1)->type();
            if (!typeset::has(&e, t)) fire_expect_arg(site, fn, index, t);
          } else if (apply && at_end) {
            // Natives and actions read their arguments as their specs type
            // them: one the block leaves out is missing, unless none may stand in.
            if (!is_fn && given && !typeset::has(&e, T_NONE)) fire_no_arg(site, fn, index);
            make_none(stack::push_cell());
          } else {
            pos = fetch_checked(&e, site, fn, index, block, pos, end, infix, safer, true);
            if (exit_pending()) return pos;
          }
          count++;
        } else {
          if (is_fn) make_none(stack::push_cell());
          if (mode == APPLY_ALL && !safer && block && pos < live_end(block, end)) {
            pos = fetch_arg(arg_kind(&e), block, pos, end, false, false);
            if (exit_pending()) return pos;
            stack::top--;
          }
        }
        index++;
        break;
      }
      case T_REFINEMENT: {
        if (apply && !path) {
          bool at_end = !block || pos >= live_end(block, end);
          if (at_end || mode == APPLY_REFS) {
            if (is_fn) make_logic(stack::push_cell(), false);
            active = at_end;
            given = false;
          } else {
            pos = eval_expression(block, pos, safer ? pos + 1 : end, false, true, false);
            if (exit_pending()) return pos;
            Cell* v = stack::top - 1;
            if (v->type() != T_LOGIC) fire_expect_arg(site, fn, index, v->type());
            bool on = v->w1 != 0;
            if (!is_fn) {
              stack::top--;
              int32_t ord = static_cast<int32_t>(e.w3);
              if (on && ord >= 1 && ord <= nrefs) refs[ord - 1] = count;
            }
            active = on;
            given = on;
          }
        } else {
          if (is_fn) make_logic(stack::push_cell(), false);
          active = false;
        }
        index++;
        break;
      }
      case T_INTEGER:
        if (is_fn) locals = e.i2();
        break;
      default:
        break;
    }
  }

  if (path || (mode == APPLY_REFS)) {
    pos = path_refinements(fn, site, block, pos, end, refs, &count);
    if (exit_pending()) return pos;
  }

  if (trace::tracing) [[unlikely]] {
    Cell ref = site_name(site);
    fire_event(trace::E_CALL, apply ? nullptr : block, apply ? -1 : pos, &ref, fn);
  }

  switch (ft) {
    case T_FUNCTION:
    case T_ROUTINE:
      if (locals > 0) push_locals(locals);
      break;
    case T_NATIVE: {
      uint32_t n = fn->w1;
      natives::Entry entry = n <= natives::TABLE_ROOM ? natives::table[n] : nullptr;
      if (!entry) fire(err::internal_not_done);
      entry(false, refs);
      break;
    }
    case T_ACTION: {
      uint32_t n = fn->w1;
      actions::Entry entry = n <= ACTION_COUNT ? actions::table[n] : nullptr;
      if (!entry) fire(err::internal_not_done);
      entry(refs);
      break;
    }
    default:
      break;
  }
  return pos;
}

void call_function(const Cell* function, Node object_ctx, const Cell* name, uint32_t callback_kind) {
  (void)object_ctx;  // the compiled bodies are not methods
  if ((function->header & function::FLAG_COMPILED) && !trace::tracing && run_compiled(function)) return;
  bool suspend = trace::tracing && callback_kind != CB_INTERPRETER && !trace::callback_traced(callback_kind);
  if (suspend) [[unlikely]] trace::tracing = false;
  bool report = trace::tracing && callback_kind != CB_INTERPRETER;
  if (report) [[unlikely]] fire_event(trace::E_CALL, nullptr, -1, name, function);
  Root body(memory::cells(function->w3)[function::X_BODY]);
  run_function_body(function, body, name);
  if (report && !exit_pending()) [[unlikely]] fire_event(trace::E_RETURN, nullptr, -1, name, stack::arguments);
  if (suspend) [[unlikely]] trace::tracing = true;
}

namespace {
// Puts the tracing state back when a [trace] or [no-trace] body ends,
// normally or by an error.
struct TracingRestore {
  bool armed;
  bool saved;
  ~TracingRestore() {
    if (armed) trace::tracing = saved;
  }
};
}  // namespace

void run_function_body(const Cell* function, const Cell* body, const Cell* name) {
  // The frame restores the old values pointer when a thrower or an error
  // pops it.
  begin_function_call(function);

  uint32_t attr = function->header & (function::FLAG_TRACE | function::FLAG_NO_TRACE);
  TracingRestore restore{attr != 0, trace::tracing};
  if (attr) [[unlikely]] {
    if (attr & function::FLAG_TRACE) trace::tracing = trace::trace_run;
    if (attr & function::FLAG_NO_TRACE) trace::tracing = false;
  }
  if (trace::tracing) [[unlikely]] {
    Root fn(*function);
    fire_event(trace::E_PROLOG, body, body->head(), name, fn);
    if (exit_pending()) return;
  }

  if (body->type() == T_BLOCK) {
    eval_block(body, true);
  } else {
    make_unset(stack::arguments);
    stack::top = stack::arguments + 1;
  }

  if (trace::tracing) [[unlikely]] {
    uint32_t pending = system.thrown;
    system.thrown = 0;
    Root fn(*function);
    fire_event(trace::E_EPILOG, body, body->head(), name, fn);
    if (!exit_pending()) system.thrown = pending;
  }

  end_function_call();
}

namespace {

// Does the value's datatype match a routine argument's type block?
void check_routine_arg(const Cell* arg, const Cell* types, const Cell* word) {
  Root tb(*types);
  int32_t n = static_cast<int32_t>(memory::buffer(tb->w2)->length());
  int32_t head = tb->head() < 0 ? 0 : tb->head();
  if (head >= n) return;
  bool ok = false;
  for (int32_t i = head; i < n && !ok; i++) {
    Cell t = memory::cells(tb->w2)[i];
    if (t.type() != T_WORD) fire_with(err::script_invalid_type_spec, &t);
    if (symbol::resolve(t.w2) == symbol::resolve(sym::any_type)) return;
    const Cell* v = word_value(&t);
    if (v->type() == T_TYPESET) ok = typeset::has(v, arg->type());
    else if (v->type() == T_DATATYPE) ok = v->w1 == arg->type();
  }
  if (!ok) {
    Cell call, dt, w = *word;
    Root c;
    stack::get_call(c);
    call = c.cell;
    make_datatype(&dt, arg->type());
    fire_with(err::script_expect_arg, &call, &dt, &w);
  }
}

}  // namespace

void call_routine(const Cell* routine) {
  Root r(*routine);
  Cell* xb = memory::cells(r->w3);
  int32_t index = xb[function::X_COMPILED].type() == T_INTEGER ? xb[function::X_COMPILED].i2() : 0;
  int32_t rtype = xb[function::X_EXTRA].type() == T_INTEGER ? xb[function::X_EXTRA].i2() : -1;
  routine::Body body = routine::body_at(index);
  if (!body) fire(err::internal_not_done);

  if (r->header & routine::FLAG_CELL_INTERFACE) {
    Cell* args = stack::arguments;
    stack::open_native_frame(&words::body_frame);
    Cell result = body(args);
    if (exit_pending()) return;
    stack::unwind_drop();
    stack::set_result_only(&result);
    return;
  }

  // Type blocks of the arguments (up to the first refinement or set-word).
  int32_t argi = 0;
  int32_t n = static_cast<int32_t>(memory::buffer(r->w2)->length());
  for (int32_t i = 0; i < n; i++) {
    Cell c = memory::cells(r->w2)[i];
    uint8_t t = c.type();
    if (t == T_REFINEMENT || t == T_SET_WORD) break;
    if (t == T_WORD || t == T_LIT_WORD || t == T_GET_WORD) {
      if (i + 1 < n && memory::cells(r->w2)[i + 1].type() == T_BLOCK) {
        Cell types = memory::cells(r->w2)[i + 1];
        check_routine_arg(stack::arguments + argi, &types, &c);
      }
      argi++;
    }
  }

  Cell result = body(stack::arguments);
  if (exit_pending()) return;
  switch (rtype) {
    case T_LOGIC: {
      bool b = result.type() == T_LOGIC     ? result.w1 != 0
               : result.type() == T_INTEGER ? result.w2 != 0
                                            : is_truthy(&result);
      make_logic(stack::arguments, b);
      break;
    }
    case T_INTEGER:
      if (result.type() == T_INTEGER) *stack::arguments = result;
      else make_integer(stack::arguments, result.i2());
      break;
    case T_FLOAT:
      if (result.type() == T_FLOAT) *stack::arguments = result;
      else if (result.type() == T_INTEGER) make_float(stack::arguments, result.i2());
      else *stack::arguments = result;
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Argument caches and frames

namespace {

// The shape of a cache for the lean path (see CACHE_SIMPLE), or 0.
uint32_t cache_shape(const Cell* callable, Node cache, bool* simple) {
  const bool is_fn = is_function_like(callable->type());
  Cell* c = memory::cells(cache);
  int32_t len = cell_count(cache);
  uint32_t arity = 0, refs = 0, locals = 0;
  bool plain = true, leading = true, any_args = true, tail = false, quoted = false;
  Cell any;
  typeset::make_any(&any);
  for (int32_t i = 0; i < len; i++) {
    switch (c[i].type()) {
      case T_TYPESET:
        if (arg_kind(c + i) == KIND_RETURN || !leading) break;
        if (arg_kind(c + i) != KIND_WORD) quoted = true;
        if (c[i].w1 != any.w1 || c[i].w2 != any.w2 || c[i].w3 != any.w3) any_args = false;
        arity++;
        break;
      case T_REFINEMENT:
        leading = false;
        if (callable->type() == T_FUNCTION) tail = true;
        else if (is_fn) plain = false;
        break;
      case T_INTEGER:
        if (is_fn) locals = static_cast<uint32_t>(c[i].i2());
        else refs = static_cast<uint32_t>(c[i].i2());
        leading = false;
        break;
      default:
        break;
    }
  }
  *simple = plain && arity <= 0x3F && refs <= static_cast<uint32_t>(MAX_NATIVE_REFS) && locals <= META_MAX_LOCALS;
  const bool conditional = callable->type() == T_NATIVE && (callable->w1 == natives::N_IF ||
                                                            callable->w1 == natives::N_UNLESS ||
                                                            callable->w1 == natives::N_EITHER);
  return *simple ? arity | locals << 17 | (conditional ? META_CONDITIONAL : 0u) |
                       (any_args ? META_ANY_ARGS : 0u) | (tail ? META_TAIL : 0u) | (quoted ? META_QUOTED : 0u) |
                       (callable->type() == T_NATIVE && callable->w1 == natives::N_FUNC ? META_SITE : 0u)
                 : 0;
}

}  // namespace

namespace {

// Caches built lately, by their content's hash. Functions made alike (from
// one argument block in a loop, an object's methods in each instance) build equal
// caches; nothing writes into a cache once it is built, so one block serves
// them all and each new function spares the allocation. The shape worked
// out for a function! from the block is kept with it: for a function! it
// follows from the cells alone.
struct SharedCache {
  Node node;
  bool shaped;
  uint32_t bits, shape;
};
constexpr uint32_t SHARED_CACHES = 16;
SharedCache g_shared_caches[SHARED_CACHES];

uint32_t cache_hash(const Cell* c, uint32_t n) {
  uint64_t h = n;
  for (const Cell* e = c + n; c < e; c++)
    h = (h + c->header + (uint64_t{c->w1} << 7) + (uint64_t{c->w2} << 17) + (uint64_t{c->w3} << 27)) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h >> 60) % SHARED_CACHES;
}

// A stored cache of these n cells, or 0.
Node shared_cache(uint32_t slot, const Cell* c, uint32_t n) {
  Node k = g_shared_caches[slot].node;
  if (!k) return 0;
  SeriesBuffer* b = memory::buffer(k);
  return b->used == n * sizeof(Cell) && std::memcmp(b->cells(), c, n * sizeof(Cell)) == 0 ? k : 0;
}

Node build_cache(const Cell* callable, uint32_t* slot);

}  // namespace

namespace {

// The first use: the cache is built (or a shared one found) and its shape
// worked out. Kept out of line, away from the callers' hot paths.
[[gnu::noinline]] Node first_arg_cache(const Cell* callable) {
  if (adopt_cache(callable)) return memory::cells(callable->w3)[function::X_ARG_CACHE].w2;
  uint32_t slot = 0;
  NodeRoot n(build_cache(callable, &slot));
  SharedCache& shared = g_shared_caches[slot];
  // A compiled body may have a shortcut its shape tells: another function
  // with the same cache is no such one.
  const bool reuse = callable->type() == T_FUNCTION && !(callable->header & function::FLAG_COMPILED) &&
                     shared.node == n.node;
  if (reuse && shared.shaped) {
    memory::cells(callable->w3)[1] = Cell{T_BLOCK | shared.bits, 0, n, shared.shape};
    function::note_cache(callable);
    return n;
  }
  bool simple = false;
  uint32_t shape = cache_shape(callable, n, &simple);
  const bool quoted = simple && (shape & META_QUOTED);
  uint32_t bits = quoted ? CACHE_QUOTED : simple ? CACHE_SIMPLE : 0u;
  if (simple && !quoted && (meta_arity(shape) == 2 || meta_arity(shape) == 1)) {
    Cell src = *callable;
    if (src.type() == T_OP) src.header = op::source_type(&src);
    const Cell* c = memory::cells(n);
    int32_t sc = shortcut_of(&src);
    auto numbers = [](const Cell* ts) {
      return ts->type() == T_TYPESET && arg_kind(ts) == KIND_WORD && typeset::has(ts, T_INTEGER) &&
             typeset::has(ts, T_FLOAT);
    };
    const bool unary = sc == SC_NEGATE || sc == SC_ABSOLUTE;
    if (meta_arity(shape) == 1 ? unary && cell_count(n) >= 1 && numbers(c)
                               : !unary && sc != SC_NONE && cell_count(n) >= 2 && numbers(c) && numbers(c + 1)) {
      bits |= static_cast<uint32_t>(sc) << CACHE_SC_SHIFT;
      shape |= static_cast<uint32_t>(sc) << META_SC_SHIFT;
    }
  }
  if (simple && !quoted) {
    // A function's shortcut reads a block (or a string): only one that takes
    // a block has it.
    if (int32_t sc = builtin_shortcut_of(callable, meta_arity(shape));
        sc != SC_NONE && (callable->type() != T_FUNCTION || typeset::has(memory::cells(n), T_BLOCK)))
      shape |= static_cast<uint32_t>(sc) << META_SC_SHIFT;
  }
  memory::cells(callable->w3)[1] = Cell{T_BLOCK | bits, 0, n, shape};
  if (reuse) shared = SharedCache{n, true, bits, shape};
  function::note_cache(callable);
  return n;
}

}  // namespace

// Out of line, as it has always been: its callers are the evaluator's
// hottest functions, whose inlining it would otherwise shift.
[[gnu::noinline]] Node arg_cache(const Cell* callable) {
  Cell* x = memory::cells(callable->w3) + 1;
  if (x->type() == T_BLOCK) [[likely]]
    return x->w2;
  return first_arg_cache(callable);
}

Node build_arg_cache(const Cell* callable) {
  uint32_t slot = 0;
  return build_cache(callable, &slot);
}

namespace {

Node build_cache(const Cell* callable, uint32_t* slot_out) {
  Root fn(*callable);
  const bool native = !is_function_like(fn->type());
  // The entries are made on the stack, where a collection finds them, and
  // take a block of their own size once complete.
  Cell* const base = stack::top;
  int32_t ordinal = 0;
  int32_t locals = 0;
  const Node args = function::arguments_of(fn);
  int32_t len = static_cast<int32_t>(memory::buffer(args)->length());
  // Nothing allocates until the cache is complete: the argument block is
  // read in place.
  const Cell* argument_cells = memory::cells(args);
  auto spec_at = [&](int32_t i) { return argument_cells[i]; };
  auto typeset_after = [&](int32_t& i, uint32_t kind) {
    Cell* ts = make_none(stack::push_cell());
    Cell next = i + 1 < len ? spec_at(i + 1) : Cell{T_NONE, 0, 0, 0};
    if (next.type() == T_BLOCK) {
      i++;
      Root tb(next);
      if (block::rs_length(tb) > 0) typeset::from_block(tb, ts);
      else typeset::make_any(ts);
    } else {
      typeset::make_any(ts);
    }
    ts->header = T_TYPESET | (kind << typeset::KIND_SHIFT);
  };
  for (int32_t i = 0; i < len; i++) {
    Cell c = spec_at(i);
    switch (c.type()) {
      case T_WORD:
        typeset_after(i, KIND_WORD);
        break;
      case T_GET_WORD:
        typeset_after(i, KIND_GET);
        break;
      case T_LIT_WORD:
        typeset_after(i, KIND_LIT);
        break;
      case T_REFINEMENT:
        if (symbol::resolve(c.w2) == symbol::resolve(sym::local)) {
          locals = 1;
          for (int32_t j = i + 1; j < len; j++) {
            uint8_t t = spec_at(j).type();
            if (t == T_SET_WORD) break;
            if (t == T_WORD) locals++;
          }
          i = len;
          break;
        }
        if (native) c.w3 = static_cast<uint32_t>(++ordinal);
        stack::push(&c);
        break;
      case T_SET_WORD:
        if (symbol::resolve(c.w2) != symbol::resolve(sym::return_)) fire_with(err::script_bad_func_def, &c);
        typeset_after(i, KIND_RETURN);
        break;
      default:
        break;  // doc strings, the attribute block
    }
  }
  // The frame is laid out from this cache and read through the context made
  // at creation: a spec changed in place since (through reflect) would leave
  // context words without frame cells. (A spec can have more cells than
  // words: a native's refinement may share its argument's name.)
  uint32_t cells = static_cast<uint32_t>(locals);
  for (const Cell* e = base; e < stack::top; e++)
    if (e->type() == T_REFINEMENT || (e->type() == T_TYPESET && arg_kind(e) != KIND_RETURN)) cells++;
  if (Node ctx = native::spec_context(fn); ctx && cells < context::word_count(ctx)) {
    Cell args{T_BLOCK, 0, function::arguments_of(fn), 0};
    fire_with(err::script_bad_func_def, &args);
  }
  if (locals > 0) make_integer(stack::push_cell(), locals);
  if (native && ordinal > 0) make_integer(stack::push_cell(), ordinal);
  const uint32_t n = static_cast<uint32_t>(stack::top - base);
  const uint32_t slot = cache_hash(base, n);
  Node cache = shared_cache(slot, base, n);
  if (!cache) {
    cache = memory::make_cells(n ? n : 1);
    SeriesBuffer* b = memory::buffer(cache);
    std::memcpy(b->cells(), base, n * sizeof(Cell));
    b->used = n * sizeof(Cell);
    g_shared_caches[slot] = SharedCache{cache, false, 0, 0};
  }
  stack::top = base;
  *slot_out = slot;
  return cache;
}

}  // namespace

void complete_frame(const Cell* callable, uint32_t pushed) {
  Root fn(*callable);
  if (fn->type() == T_OP) fn->header = op::source_type(fn);
  arg_cache(fn);
  const bool is_fn = is_function_like(fn->type());
  int32_t len = cache_length(fn);
  // More values than mandatory arguments: the rest would take the places
  // of the refinement flags.
  uint32_t mandatory = 0;
  for (int32_t i = 0; i < len; i++) {
    const Cell* e = cache_cells(fn) + i;
    if (e->type() == T_REFINEMENT || e->type() == T_INTEGER) break;
    if (e->type() == T_TYPESET && arg_kind(e) != KIND_RETURN) mandatory++;
  }
  if (pushed > mandatory) {
    stack::top -= pushed - mandatory;
    pushed = mandatory;
  }
  uint32_t given = 0;
  bool active = true;
  for (int32_t i = 0; i < len; i++) {
    Cell e = cache_cells(fn)[i];
    switch (e.type()) {
      case T_TYPESET:
        if (arg_kind(&e) == KIND_RETURN) break;
        if (active) {
          if (given++ >= pushed) make_none(stack::push_cell());
        } else if (is_fn) {
          make_none(stack::push_cell());
        }
        break;
      case T_REFINEMENT:
        active = false;
        if (is_fn) make_logic(stack::push_cell(), false);
        break;
      case T_INTEGER:
        if (is_fn && e.i2() > 0) push_locals(e.i2());
        break;
      default:
        break;
    }
  }
}

void apply_values(const Cell* callable, const Cell* args, uint32_t count, Cell* out, const Cell* name,
                  uint32_t callback_kind) {
  Cell* fn = stack::push(callable);
  if (fn->type() == T_OP) fn->header = op::source_type(fn);
  uint8_t t = fn->type();
  if (!is_callable(t)) {
    stack::top--;
    Cell v = *callable;
    fire_with(err::script_invalid_arg, &v);
  }
  Cell fname = name && name->type() == T_WORD ? *name : words::anon_frame;
  if (t == T_FUNCTION) stack::open_refinement_frame(&fname);
  else stack::open_call_frame(&fname);
  for (uint32_t i = 0; i < count; i++) stack::push(args + i);
  complete_frame(fn, count);
  switch (t) {
    case T_FUNCTION:
      call_function(fn, 0, &fname, callback_kind);
      break;
    case T_ROUTINE:
      call_routine(fn);
      break;
    case T_NATIVE:
    case T_ACTION: {
      int32_t refs[MAX_NATIVE_REFS];
      for (int32_t& r : refs) r = -1;
      if (t == T_NATIVE) {
        natives::Entry entry = fn->w1 <= natives::TABLE_ROOM ? natives::table[fn->w1] : nullptr;
        if (!entry) fire(err::internal_not_done);
        // The values were not matched against the native's arguments: it checks them.
        entry(true, refs);
      } else {
        actions::Entry entry = fn->w1 <= ACTION_COUNT ? actions::table[fn->w1] : nullptr;
        if (!entry) fire(err::internal_not_done);
        entry(refs);
      }
      break;
    }
    default:
      break;
  }
  if (exit_pending()) return;
  *out = *stack::arguments;
  stack::unwind();
  stack::top = fn;
}

void push_refinement_defaults(const Cell* callable) {
  Root fn(*callable);
  bool after = false;
  const Node args = function::arguments_of(fn);
  int32_t len = static_cast<int32_t>(memory::buffer(args)->length());
  for (int32_t i = 0; i < len; i++) {
    uint8_t t = memory::cells(args)[i].type();
    if (t == T_REFINEMENT) {
      after = true;
      make_logic(stack::push_cell(), false);
    } else if (after && (t == T_WORD || t == T_LIT_WORD || t == T_GET_WORD)) {
      make_none(stack::push_cell());
    }
  }
}

void print_eval(const Cell* value) {
  Root v(*value);
  Cell* saved = stack::top;
  Cell* text = actions::mold_value(v);
  std::string molded;
  unicode::to_utf8(text, molded);
  std::string out = "eval: " + molded + "\n";
  stack::top = saved;
  std::fwrite(out.data(), 1, out.size(), stdout);
}

bool tracing() { return trace::tracing; }

void check_stack_room() { check_native_stack(); }

namespace {
// The position as a block! value (made when an error asks for it).
Cell near_cell{T_UNSET, 0, 0, 0};
const Cell* near_position() {
  if (!code_block || !is_any_block(code_block->type())) return nullptr;
  near_cell = Cell{T_BLOCK, static_cast<uint32_t>(code_pos), code_block->w2, 0};
  return &near_cell;
}
}  // namespace

void init() {
  static bool registered = false;
  if (!registered) {
    registered = true;
    for (SharedCache& k : g_shared_caches) collector::register_global(&k.node);
  }
  for (SharedCache& k : g_shared_caches) k = SharedCache{};
  program_type = externals::register_type("program", release_program);
  code_block = nullptr;
  code_pos = 0;
  error::current_code_hook = near_position;
  eval_hooks::eval_block = eval_block;
  eval_hooks::call_function = call_function;
  eval_hooks::load_from_string = value::load_from_string;
}

}  // namespace vyn::interpreter
