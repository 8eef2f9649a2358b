// The flow and construction natives: try and catch (the two natives that
// catch non-local exits for the language), the exits themselves (front ends
// of the throwers of the evaluation stack), and construct, value?, the case
// changers and the small value builders.
#include <cmath>

#include "runtime/context.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "datatypes/money.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/string.h"
#include "datatypes/point.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "engine/interpreter.h"
#include "engine/natives_control.h"
#include "runtime/stack.h"
#include "engine/trace.h"
#include "runtime/case_folding.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/system.h"

namespace vyn::natives {

namespace {

inline Cell* arg(int32_t i) { return stack::arguments + i; }

inline void keep_result() { stack::top = stack::arguments + 1; }

[[noreturn]] void fire_copy(uint16_t code, const Cell* a1, const Cell* a2 = nullptr) {
  Root r1(*a1);
  Root r2(a2 ? *a2 : Cell{T_UNSET, 0, 0, 0});
  fire(code, r1, a2 ? r2.get() : nullptr);
}

// ---------------------------------------------------------------------------
// Construction

void construct_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_CONSTRUCT, refs);
  Cell* proto = refs[0] >= 0 ? arg(refs[0]) : nullptr;
  Cell* obj = object::construct(arg(0), proto, refs[1] >= 0);
  *stack::arguments = *obj;
  keep_result();
}

void value_q_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_VALUE_Q, refs);
  Cell* w = arg(0);
  bool has = false;
  if (w->type() >= T_WORD && w->type() <= T_GET_WORD && w->w1) {
    // A word not yet given its slot looks for its symbol in its context.
    if (static_cast<int32_t>(w->w3) == -1) {
      int32_t pos = context::find_word(w->w1, w->w2, false);
      if (pos >= 0) w->w3 = context::word_cell_at(w->w1, pos)->w3;
    }
    if (static_cast<int32_t>(w->w3) != -1) has = context::get(w)->type() != T_UNSET;
  }
  make_logic(stack::arguments, has);
  keep_result();
}

// ---------------------------------------------------------------------------
// try and catch

void try_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_TRY, refs);
  const bool all = refs[0] >= 0;
  const bool keep = refs[1] >= 0;
  Cell* block = arg(0);
  stack::Frame* frame = all ? stack::open_barrier_frame(&words::try_) : stack::open_try_frame(&words::try_);
  if (keep) frame->header |= stack::KEEP_STACK;
  uint32_t code = stack::catch_exits(exits::CATCH_ERRORS, [&] { interpreter::eval_block(block, true); });
  if (code == 0) {
    stack::unwind_last();
  } else if (code == exits::ERROR) {
    // The error unwound to our frame, closed it and lies on the stack top.
    system.thrown = 0;
    stack::adjust_post_try();
  } else {
    // break, continue, return, exit and throw are not ours (a barrier has
    // already turned them into errors): the thrower moved the stacks on.
    return;
  }
  if (keep) error::capture_stack(stack::arguments);
}

// Does a thrown name match the /name of a catch (a word or a block of words)?
bool name_matches(const Cell* thrown, Cell* names) {
  if (thrown->type() != T_WORD) return false;
  uint32_t s = symbol::resolve(thrown->w2);
  if (names->type() == T_WORD) return symbol::resolve(names->w2) == s;
  int32_t len = static_cast<int32_t>(memory::buffer(names->node())->length());
  for (int32_t i = names->head() < 0 ? 0 : names->head(); i < len; i++) {
    Cell c = memory::cells(names->node())[i];
    if (c.type() != T_WORD) fire_copy(err::script_invalid_refine_arg, &words::name, names);
    if (symbol::resolve(c.w2) == s) return true;
  }
  return false;
}

void catch_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_CATCH, refs);
  Cell* block = arg(0);
  stack::open_catch_frame(&words::body_frame);
  uint32_t code = stack::catch_exits(exits::CATCH_THROW, [&] { interpreter::eval_block(block, true); });
  if (code == 0) {
    if (exit_pending()) return;  // break, continue, return or exit: not ours
    stack::unwind_last();
    return;
  }
  if (code != exits::THROW) return;
  // The throw left its value and name as the first two cells of our frame.
  Cell name = stack::arguments[1];
  stack::unwind_last();
  bool caught = true;
  if (refs[0] >= 0) caught = name.type() != T_UNSET && name_matches(&name, arg(refs[0]));
  if (!caught) {
    // On to the next catch outward, from our own frame.
    stack::arguments[1] = name;
    stack::top = stack::arguments + 2;
    system.thrown = 0;
    stack::throw_(exits::THROW);
    return;
  }
  system.thrown = 0;
  keep_result();
  trace::fire_event(trace::E_CATCH, nullptr, -1, nullptr, stack::arguments);
}

// ---------------------------------------------------------------------------
// The exits

void break_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_BREAK, refs);
  const bool with_value = refs[0] >= 0;
  if (with_value && refs[0] != 0) *stack::arguments = *arg(refs[0]);
  stack::break_(with_value, false);
}

void continue_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_CONTINUE, refs);
  stack::break_(false, true);
}

void exit_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_EXIT, refs);
  stack::return_(false, false);
}

void return_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_RETURN, refs);
  stack::return_(true, false);
}

void throw_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_THROW, refs);
  trace::fire_event(trace::E_THROW, nullptr, -1, nullptr, stack::arguments);
  // The frame holds the value, then the name (unset for an unnamed throw).
  if (refs[0] < 0) {
    stack::top = stack::arguments + 1;
    make_unset(stack::push_cell());
  } else {
    if (refs[0] != 1) stack::arguments[1] = *arg(refs[0]);
    stack::top = stack::arguments + 2;
  }
  stack::throw_(exits::THROW);
}

// ---------------------------------------------------------------------------
// Case changers

void uppercase_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_UPPERCASE, refs);
  string::change_case(stack::arguments, refs[0], true);
  keep_result();
}

void lowercase_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_LOWERCASE, refs);
  string::change_case(stack::arguments, refs[0], false);
  keep_result();
}

// ---------------------------------------------------------------------------
// Pairs, points and money

// A pair coordinate: an integer! as it is, a float! truncated toward zero.
// A float with no int32 value (infinite, NaN or out of range) is refused.
int32_t pair_coordinate(const Cell* c) {
  if (c->type() == T_INTEGER) return c->i2();
  double d = std::trunc(c->f());
  if (!(d >= -2147483648.0 && d <= 2147483647.0)) fire_copy(err::script_invalid_arg, c);
  return static_cast<int32_t>(d);
}

inline float point_coordinate(const Cell* c) {
  return c->type() == T_INTEGER ? static_cast<float>(c->i2()) : static_cast<float>(c->f());
}

void as_pair_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_AS_PAIR, refs);
  int32_t x = pair_coordinate(arg(0));
  int32_t y = pair_coordinate(arg(1));
  pair::make_at(make_none(stack::arguments), x, y);
  keep_result();
}

void as_point2D_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_AS_POINT2D, refs);
  float x = point_coordinate(arg(0)), y = point_coordinate(arg(1));
  point2D::make_at(make_none(stack::arguments), x, y);
  keep_result();
}

void as_point3D_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_AS_POINT3D, refs);
  float x = point_coordinate(arg(0)), y = point_coordinate(arg(1)), z = point_coordinate(arg(2));
  point3D::make_at(make_none(stack::arguments), x, y, z);
  keep_result();
}

void as_money_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_AS_MONEY, refs);
  Cell* currency = arg(0);
  int32_t index = money::currency_index(static_cast<int32_t>(currency->w2));
  if (index < 0) fire_copy(err::script_bad_denom, currency);
  Cell* amount = arg(1);
  Cell m;
  if (amount->type() == T_INTEGER) money::from_integer(&m, amount->i2());
  else money::from_float(&m, amount->f(), true);
  money::set_currency(&m, index);
  *stack::arguments = m;
  keep_result();
}

// ---------------------------------------------------------------------------
// Table

const Definition k_flow[] = {
    {N_CONSTRUCT, "construct",
     "[\"Makes an object from a spec block without evaluating it\" block [block!] "
     "/with \"Start from a prototype object\" object [object!] "
     "/only \"Keep true, false, none and their synonyms as words\"]",
     construct_},
    {N_VALUE_Q, "value?",
     "[\"Tells whether a word has a value other than unset\" value [word!] return: [logic!]]",
     value_q_},
    {N_TRY, "try",
     "[\"Evaluates a block; an error raised in it becomes the result\" block [block!] "
     "/all \"Also stop break, continue, return, exit and throw, as errors\" "
     "/keep \"Keep the calls in the error's stack field\"]",
     try_},
    {N_UPPERCASE, "uppercase",
     "[\"Changes a string or a character to upper case, in place\" string [any-string! char!] "
     "/part \"Only up to a length or a position\" limit [number! any-string!]]",
     uppercase_},
    {N_LOWERCASE, "lowercase",
     "[\"Changes a string or a character to lower case, in place\" string [any-string! char!] "
     "/part \"Only up to a length or a position\" limit [number! any-string!]]",
     lowercase_},
    {N_AS_PAIR, "as-pair",
     "[\"Makes a pair from two numbers (floats truncated)\" x [integer! float!] y [integer! float!]]",
     as_pair_},
    {N_AS_POINT2D, "as-point2D",
     "[\"Makes a point2D from two numbers\" x [integer! float!] y [integer! float!]]", as_point2D_},
    {N_AS_POINT3D, "as-point3D",
     "[\"Makes a point3D from three numbers\" x [integer! float!] y [integer! float!] "
     "z [integer! float!]]",
     as_point3D_},
    {N_AS_MONEY, "as-money",
     "[\"Makes a money value in a currency\" currency [word!] \"A currency code\" "
     "amount [integer! float!] return: [money!]]",
     as_money_},
    {N_BREAK, "break",
     "[\"Leaves the enclosing loop\" /return \"Give the loop a value\" value [any-type!]]", break_},
    {N_CONTINUE, "continue", "[\"Goes on at once with the next pass of the enclosing loop\"]",
     continue_},
    {N_EXIT, "exit", "[\"Leaves the enclosing function without a value\"]", exit_},
    {N_RETURN, "return", "[\"Leaves the enclosing function with a value\" value [any-type!]]",
     return_},
    {N_THROW, "throw",
     "[\"Throws a value to the enclosing catch\" value [any-type!] "
     "/name \"Throw to a catch of that name\" word [word!]]",
     throw_},
    {N_CATCH, "catch",
     "[\"Evaluates a block; a value thrown in it becomes the result\" block [block!] "
     "/name \"Only throws of this name, or of one of these names\" word [word! block!]]",
     catch_},
};

}  // namespace

void register_flow() {
  for (const Definition& d : k_flow) define_checked(d);
}

}  // namespace vyn::natives
