// The control natives: conditionals, loops, function constructors and do.
//
// Loops keep their state in cells pushed below a loop frame (the layout the
// loop steppers of natives.cpp read) and evaluate their body into the loop
// frame's result slot. After each pass they read system.thrown: break and
// continue are theirs; any other exit is left pending and the native
// returns at once, the stacks already moved by the thrower.
#include "engine/natives_control.h"

#include <cstring>
#include <type_traits>


#include "datatypes/block.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "datatypes/function.h"
#include "datatypes/logic.h"
#include "datatypes/map.h"
#include "datatypes/native.h"
#include "runtime/symbol.h"
#include "datatypes/string.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "engine/compiled.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/path_eval.h"
#include "runtime/stack.h"
#include "engine/trace.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/system.h"

namespace vyn::natives {

namespace {

const char* g_words[TABLE_ROOM + 1] = {};

inline Cell* arg(int32_t i) { return stack::arguments + i; }

inline void result_none() {
  make_none(stack::arguments);
  stack::top = stack::arguments + 1;
}

inline void result_unset() {
  make_unset(stack::arguments);
  stack::top = stack::arguments + 1;
}

[[noreturn]] void fire_copy(uint16_t code, const Cell* a1, const Cell* a2 = nullptr, const Cell* a3 = nullptr) {
  Root r1(*a1);
  Root r2(a2 ? *a2 : Cell{T_UNSET, 0, 0, 0});
  Root r3(a3 ? *a3 : Cell{T_UNSET, 0, 0, 0});
  fire(code, r1, a2 ? r2.get() : nullptr, a3 ? r3.get() : nullptr);
}

inline int32_t live_length(const Cell* series) {
  return static_cast<int32_t>(memory::buffer(series->node())->length());
}

// The head of a block-like value, brought back to its tail when past it.
inline int32_t clamped_head(Cell* blk) {
  int32_t len = live_length(blk);
  if (blk->head() > len) blk->set_head(len);
  if (blk->head() < 0) blk->set_head(0);
  return blk->head();
}

// What a loop does after a pass of its body.
// A body's program may run passes, and the loop's steps between them, on
// its own (BodyRunner::program_passes): then the loop is over (ENDED), or
// has stepped to a pass still to run (STEPPED).
enum class Pass { NORMAL, CONTINUED, BROKEN, LEAVE, ENDED, STEPPED };

inline Pass after_pass() {
  uint32_t c = system.thrown;
  if (c == 0) [[likely]]
    return Pass::NORMAL;
  if (c == exits::BREAK) {
    system.thrown = 0;
    return Pass::BROKEN;
  }
  if (c == exits::CONTINUE) {
    system.thrown = 0;
    return Pass::CONTINUED;
  }
  return Pass::LEAVE;
}

// A loop's step that writes no more than the loop's words in place, and
// sets context::callable_replaced when it goes another way or (as
// noting_step) writes over a value that holds code: a body's steady
// program may then run its passes unchecked. The step is a lambda of one
// argument, std::true_type when it is to note: only the passes a steady
// program runs need it.
template <typename F>
struct PlainStep {
  F step;
  [[gnu::always_inline]] bool operator()() { return step(std::false_type{}); }
  [[gnu::always_inline]] bool noting_step() { return step(std::true_type{}); }
};
template <typename F>
PlainStep(F) -> PlainStep<F>;

// A loop body's program (interpreter::eval_pass_learning): read once the
// loop has run a few passes, so that a short loop pays nothing for it, and
// once more later when the read met an operator or function not called yet.
// The passes after that run by the program, which a pass it no longer fits
// drops for good. A block an earlier loop has read has its program, or
// none, from the first pass. One test a pass for a block that has none.
class PassProgram {
 public:
  explicit PassProgram(const Cell* block) {
    bool none;
    program_ = interpreter::known_block_program(block, &none);
    learn_in_ = program_ ? 1 : none ? LEARN_NEVER : LEARN_FIRST;
  }
  ~PassProgram() {
    if (program_) interpreter::free_block_program(program_);
  }
  PassProgram(const PassProgram&) = delete;
  PassProgram& operator=(const PassProgram&) = delete;

  // Whether this pass is the program's, or the read's.
  [[gnu::always_inline]] bool due() { return --learn_in_ == 0; }

  // The pass of `block` when due(), as interpreter::eval_pass runs it, and
  // with a program the passes after it while it runs them whole, the
  // loop's `next` step between them (interpreter::eval_passes_program).
  void pass(const Cell* block, interpreter::NextPass next, interpreter::NextPass noting, void* loop,
            interpreter::PassesEnd* end) {
    if (!program_) return learn(block);
    if (!interpreter::eval_passes_program(program_, block, next, noting, loop, end)) [[unlikely]]
      return drop();
    learn_in_ = 1;
  }

 private:
  static constexpr uint32_t LEARN_FIRST = 16, LEARN_AGAIN = 48, LEARN_NEVER = ~0u;
  interpreter::BlockProgram* program_ = nullptr;
  uint32_t learn_in_ = LEARN_FIRST;
  bool learnt_once_ = false;

  [[gnu::noinline]] void learn(const Cell* block) {
    bool later;
    program_ = interpreter::eval_pass_learning(block, &later);
    learn_in_ = program_ ? 1 : later && !learnt_once_ ? LEARN_AGAIN : LEARN_NEVER;
    learnt_once_ = true;
  }
  [[gnu::noinline, gnu::cold]] void drop() {
    interpreter::drop_block_program(program_);
    program_ = nullptr;
    learn_in_ = LEARN_NEVER;
  }
};

// The passes of a loop body (a stable cell below the loop frame) into the
// loop frame's result slot. What eval_block does for any block but need not
// repeat at every pass is done once: the native stack is checked before the
// first pass (begin), as every pass starts at the same depth. A traced pass
// is eval_block's.
//
// With Kept set (loop, repeat, forever) the passes run in one eval frame,
// opened for the first pass and kept for the next ones, as they always
// have: the frame counts towards the depth at which deep recursion through
// them overflows. A pass runs in the same frames as under eval_block, and
// `near` is set per expression and put back after each pass, so errors name
// the same Where and Near. The frame's base is the loop frame's result
// slot, so a pass's value lands there directly. A break, continue or other
// exit unwinds the frame with the others; the next pass opens it again.
// close() before the loop does anything else that may call or raise (a
// loop word set through context::set) and before the loop frame is closed.
// Without Kept, a pass runs in the loop frame itself, as eval_block runs it.
template <bool Kept>
class BodyRunner {
 public:
  explicit BodyRunner(const Cell* body)
      : body_(body),
        sets_(interpreter::starts_with_set(body)),
        shortcut_(interpreter::starts_with_shortcut(body)),
        program_(body) {}

  // Before the first pass.
  void begin() { interpreter::check_stack_room(); }

  // A pass; by a program, the passes after it too while it runs them whole,
  // the loop's step `more` between them (Pass::ENDED and Pass::STEPPED).
  template <typename More>
  [[gnu::always_inline]] Pass pass(More& more) {
    stack::reset();
    if (Kept && !open_) [[unlikely]] {
      stack::open_eval_frame(&words::body_frame);
      open_ = true;
    }
    if (trace::tracing) [[unlikely]]
      return traced_pass();
    if (program_.due()) [[unlikely]] {
      Passes<More> r = program_passes(more);
      // A step that keeps its count by value has it back (copied in and
      // out, it stays out of memory in the loop's own passes).
      if constexpr (std::is_copy_assignable_v<More>) more = r.step;
      if (r.end != Pass::NORMAL) return r.end;
    } else if (sets_) {
      sets_ = interpreter::eval_pass_set(body_);
    } else if (shortcut_) {
      shortcut_ = interpreter::eval_pass_shortcut(body_);
    } else {
      interpreter::eval_pass(body_);
    }
    if (system.thrown) [[unlikely]] {
      open_ = false;
      return after_pass();
    }
    return Pass::NORMAL;
  }

  // The passes a program runs, the step to each after the first taken by
  // a copy of the loop's: a lambda keeps no state of its own (what it
  // changes, it reaches through pointers and references); a step that
  // keeps its count by value (loop's, repeat's) is given back as the
  // passes left it.
  template <typename More>
  struct Passes {
    Pass end;
    More step;
  };
  template <typename More>
  [[gnu::noinline]] Passes<More> program_passes(More step) {
    const interpreter::NextPass next = [](void* loop) -> bool {
      More& m = *static_cast<More*>(loop);
      if constexpr (requires { m(Pass::NORMAL); }) return m(Pass::NORMAL);
      else return m();
    };
    interpreter::NextPass noting = nullptr;
    if constexpr (requires { step.noting_step(); })
      noting = [](void* loop) -> bool { return static_cast<More*>(loop)->noting_step(); };
    interpreter::PassesEnd end = interpreter::PassesEnd::PASS;
    program_.pass(body_, next, noting, &step, &end);
    return {end == interpreter::PassesEnd::ENDED     ? Pass::ENDED
            : end == interpreter::PassesEnd::STEPPED ? Pass::STEPPED
                                                      : Pass::NORMAL,
            step};
  }

  // A pass that tracing sees: its own enter and exit events around the
  // expressions.
  [[gnu::noinline]] Pass traced_pass() {
    if (!Kept) {
      interpreter::eval_block(body_, true);
      return after_pass();
    }
    if (interpreter::poll_interrupt()) {
      open_ = false;
      return after_pass();
    }
    const Cell* body = body_;
    interpreter::CodeScope scope;
    interpreter::code_block = body;
    int32_t pos = body->head() < 0 ? 0 : body->head();
    trace::fire_event(trace::E_ENTER, body, pos, nullptr, nullptr);
    int32_t end = cells_in(body);
    if (pos >= end) {
      make_unset(stack::push_cell());
    } else {
      for (;;) {
        interpreter::code_pos = pos;
        pos = interpreter::eval_expression(body, pos, end, false, false, false);
        if (system.thrown) {
          // The thrower took the frame down with the others.
          open_ = false;
          return after_pass();
        }
        int32_t live = cells_in(body);
        if (pos >= (end < live ? end : live)) break;
        stack::reset();
      }
    }
    trace::fire_event(trace::E_EXIT, body, end, nullptr, stack::arguments);
    return Pass::NORMAL;
  }

  // Leaves the loop frame as eval_block leaves it: its result slot holds
  // the last pass's value, the top just above it.
  void close() {
    if (Kept && open_) {
      stack::unwind();
      open_ = false;
    }
  }

 private:
  static int32_t cells_in(const Cell* b) {
    return static_cast<int32_t>(memory::buffer(b->w2)->used / sizeof(Cell));
  }
  const Cell* body_;
  // The body began with a set-word or a set-path when the loop took it.
  bool sets_;
  // It began with a call of a builtin with a shortcut.
  bool shortcut_;
  bool open_ = false;
  PassProgram program_;
};

// Number of elements of a series: pixels for an image!.
inline int32_t series_tail(const Cell* s) {
  if (s->type() == T_IMAGE) return static_cast<int32_t>((s->w3 & 0xFFFFu) * (s->w3 >> 16));
  return live_length(s);
}

// A global word made from a text (for error arguments and library lookups).
void global_word(const char* text, Cell* out) { word::load(text, out); }

// The function a library word refers to, looked up in the global context
// (or in the object a first word refers to); script no-value when it is
// not there.
void library_function(const char* holder, const char* name, Cell* out_fn, Cell* out_word) {
  global_word(name, out_word);
  if (holder) {
    Root h;
    global_word(holder, h);
    Cell* obj = context::get(h);
    if (obj->type() != T_OBJECT) fire(err::script_no_value, h);
    Cell* slot = context::value_slot(out_word->w2, obj->w1);
    if (!slot || slot->type() != T_FUNCTION) fire(err::script_no_value, out_word);
    *out_fn = *slot;
    return;
  }
  Cell* v = context::get(out_word);
  if (v->type() != T_FUNCTION) fire(err::script_no_value, out_word);
  *out_fn = *v;
}


// Closes the top frame without changing the argument-stack top below it.
inline void close_keeping_top() {
  Cell* base = stack::arguments;
  stack::unwind();
  stack::top = base;
}

// ---------------------------------------------------------------------------
// Conditionals

void if_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_IF, refs);
  if (is_truthy(arg(0))) interpreter::eval_block(arg(1), true);
  else result_none();
}

void unless_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_UNLESS, refs);
  if (is_truthy(arg(0))) result_none();
  else interpreter::eval_block(arg(1), true);
}

void either_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_EITHER, refs);
  const Cell* c = arg(0);
  bool t = c->type() == T_LOGIC ? c->w1 != 0 : logic::checked_true_q(c);
  interpreter::eval_block(arg(t ? 1 : 2), true);
}

// any (first truthy value) and all (last value unless one is falsy).
void any_all(bool want_truthy) {
  // The result slot holds the block: it is walked from a copy.
  Root blk(*arg(0));
  int32_t pos = clamped_head(blk);
  bool seen = false;
  for (;;) {
    int32_t end = live_length(blk);
    if (pos >= end) break;
    pos = interpreter::eval_next(blk, pos, end, true);
    if (exit_pending()) return;
    Cell* v = stack::top - 1;
    seen = true;
    if (is_truthy(v) == want_truthy) {
      if (want_truthy) {
        *stack::arguments = *v;
        stack::top = stack::arguments + 1;
      } else {
        result_none();
      }
      return;
    }
    if (!want_truthy) *stack::arguments = *v;  // the last value so far
    stack::top--;
  }
  if (want_truthy || !seen) result_none();
  else stack::top = stack::arguments + 1;
}

void any_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_ANY, refs);
  any_all(true);
}

void all_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_ALL, refs);
  any_all(false);
}

void switch_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_SWITCH, refs);
  // Values one at a time, so that several may share the block after them.
  Cell* found = compiled::select_case(true, true);
  if (found->type() == T_BLOCK) {
    Root block(*found);
    interpreter::eval_block(block, true);
  } else if (refs[0] >= 0) {
    interpreter::eval_block(arg(refs[0]), true);
  } else {
    result_none();
  }
}

void case_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_CASE, refs);
  Cell* blk = arg(0);
  const bool all = refs[0] >= 0;
  int32_t pos = clamped_head(blk);
  if (pos >= live_length(blk)) {
    result_none();
    return;
  }
  stack::open_native_frame(&words::anon_frame);
  bool found = false;
  Root value;
  for (;;) {
    int32_t end = live_length(blk);
    if (pos >= end) break;
    // After the reset the value pushed lands in the result slot.
    stack::reset();
    pos = interpreter::eval_next(blk, pos, end, true);
    if (exit_pending()) return;
    end = live_length(blk);
    if (pos >= end) fire(err::script_need_value, &words::case_);
    if (all) found = false;
    if (!logic::checked_true_q(stack::arguments)) {
      pos++;
      continue;
    }
    value.cell = memory::cells(blk->node())[pos];
    stack::reset();
    if (value->type() == T_BLOCK) {
      pos++;
      interpreter::eval_block(value, true);
    } else {
      pos = interpreter::eval_next(blk, pos, end, true);
    }
    if (exit_pending()) return;
    found = true;
    if (!all) break;
  }
  if (found) stack::unwind_last();
  else {
    stack::unwind();
    result_none();
  }
}

// ---------------------------------------------------------------------------
// Loops

// Runs passes of a runner's body while `more` answers true after each
// (given the pass's outcome when it takes it; asked before the first pass
// too when First is set). Answers how the loop ended: NORMAL when `more`
// ended it, BROKEN by a break (the loop frame is the top frame, with the
// value break gave in its result slot), LEAVE when a pass left another
// exit pending (the native returns at once, the stacks already moved).
template <bool First, typename Runner, typename More>
[[gnu::always_inline]] inline Pass run_passes(Runner& runner, More more) {
  if constexpr (First) {
    if (!more()) return Pass::NORMAL;
  }
  runner.begin();
  for (;;) {
    Pass p = runner.pass(more);
    if (p >= Pass::BROKEN) [[unlikely]] {
      if (p == Pass::STEPPED) continue;
      return p == Pass::ENDED ? Pass::NORMAL : p;
    }
    if constexpr (requires { more(p); }) {
      if (!more(p)) return Pass::NORMAL;
    } else {
      if (!more()) return Pass::NORMAL;
    }
  }
}

// The condition of a while pass into the loop frame's result slot: false
// to end the loop, or when an exit is pending (the native returns at once).
// After the first pass a condition that is not a pure expression is run as
// the body is, the native stack checked once for both. `misses` counts the
// passes running whose condition was not pure: after two (the first may
// only have lacked an operator's cache) it is no longer tried as one, which
// changes nothing but the work (the pure value is the evaluated one).
// Noting: a condition not computed as a pure expression (which sets no word
// and runs no code) sets context::callable_replaced.
template <bool Later, bool Noting = false>
inline bool while_condition(const Cell* cond, int32_t& misses) {
  stack::reset();
  // A condition of plain numbers and comparisons is computed without
  // the evaluator.
  if (misses < 2 && interpreter::pure_block(cond, stack::arguments)) {
    stack::top = stack::arguments + 1;
    misses = 0;
  } else {
    if (misses < 2) misses++;
    if constexpr (Noting) context::callable_replaced = true;
    if (Later && !trace::tracing) interpreter::eval_pass(cond);
    else interpreter::eval_block(cond, true);
  }
  if (uint32_t c = system.thrown) {
    if (c == exits::BREAK || c == exits::CONTINUE) {
      system.thrown = 0;
      fire(err::throw_while_cond);
    }
    return false;
  }
  const Cell* c = stack::arguments;
  return c->type() == T_LOGIC ? c->w1 != 0 : logic::checked_true_q(c);
}

void while_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_WHILE, refs);
  Cell* cond = arg(0);
  Cell* body = arg(1);
  stack::open_loop_frame(&words::body_frame);
  BodyRunner<false> runner(body);
  // A condition that raised an exit has left it pending.
  int32_t misses = 0;
  if (while_condition<false>(cond, misses) &&
      run_passes<false>(runner, PlainStep{[&] [[gnu::always_inline]] (auto noting) {
                          return while_condition<true, decltype(noting)::value>(cond, misses);
                        }}) ==
          Pass::LEAVE)
    return;
  if (exit_pending()) return;
  stack::unwind();
  result_unset();
}

void until_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_UNTIL, refs);
  Cell* body = arg(0);
  stack::open_loop_frame(&words::body_frame);
  BodyRunner<false> runner(body);
  // The test reads the pass's value: it writes nothing.
  struct Test {
    [[gnu::always_inline]] bool operator()(Pass p) {
      if (p == Pass::CONTINUED) return true;
      const Cell* c = stack::arguments;
      return !(c->type() == T_LOGIC ? c->w1 != 0 : logic::checked_true_q(c));
    }
    [[gnu::always_inline]] bool noting_step() { return (*this)(Pass::NORMAL); }
  };
  if (run_passes<false>(runner, Test{}) == Pass::LEAVE) return;
  stack::unwind_last();
}

void loop_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_LOOP, refs);
  loop_init();
  const int32_t n = arg(0)->i2();
  if (n < 1) {
    result_none();
    return;
  }
  Cell* body = arg(1);
  stack::open_loop_frame(&words::body_frame);
  BodyRunner<true> runner(body);
  // The count is the step's own, by value: in a register between passes.
  struct CountDown {
    int32_t left;
    [[gnu::always_inline]] bool operator()() { return --left > 0; }
    [[gnu::always_inline]] bool noting_step() { return --left > 0; }
  };
  if (run_passes<false>(runner, CountDown{n}) == Pass::LEAVE) return;
  runner.close();
  stack::unwind_last();
}

void repeat_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_REPEAT, refs);
  Cell* word = arg(0);
  Cell* counter = arg(1);
  Cell* body = arg(2);
  repeat_init(counter);
  const int32_t n = counter->i2();
  if (n < 1) {
    result_none();
    return;
  }
  stack::open_loop_frame(&words::body_frame);
  BodyRunner<true> runner(body);
  // The count is the step's own, by value, as loop's is.
  struct CountUp {
    Cell* counter;
    Cell* word;
    BodyRunner<true>* runner;
    int32_t n, i;
    [[gnu::always_inline]] bool step(bool noting) {
      if (i >= n) return false;
      make_integer(counter, ++i);
      if (!(noting ? set_in_place<true>(word, counter) : set_in_place(word, counter))) {
        runner->close();
        context::callable_replaced = true;
        context::set(word, counter);
      }
      return true;
    }
    [[gnu::always_inline]] bool operator()() { return step(false); }
    [[gnu::always_inline]] bool noting_step() { return step(true); }
  };
  if (run_passes<true>(runner, CountUp{counter, word, &runner, n, 0}) == Pass::LEAVE) return;
  runner.close();
  stack::unwind_last();
}

void forever_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_FOREVER, refs);
  Cell* body = arg(0);
  stack::open_loop_frame(&words::body_frame);
  BodyRunner<true> runner(body);
  if (run_passes<false>(runner, PlainStep{[] [[gnu::always_inline]] (auto) { return true; }}) == Pass::LEAVE) return;
  runner.close();
  stack::unwind_last();
}

// The number of loop words: the length of a words block, 1 for one word.
inline int32_t words_count(const Cell* w) {
  if (w->type() != T_BLOCK) return 1;
  int32_t n = block::rs_length(w);
  return n < 0 ? 0 : n;
}

// foreach_next_block, for a plain step that went that way.
[[gnu::noinline]] bool foreach_next_words(int32_t n) {
  context::callable_replaced = true;
  return foreach_next_block(n);
}

// The element of a series at head `h` (inside its buffer `b`) as pick
// gives it, for a walk that reads it in place.
template <Walk K>
[[gnu::always_inline]] inline Cell element_at(SeriesBuffer* b, int32_t h) {
  Cell e;
  if constexpr (K == Walk::CELLS) {
    e = b->cells()[h];
  } else if constexpr (K == Walk::CHARS) {
    const uint32_t unit = string::unit_of(b);
    make_char(&e, string::get_char(b->data() + static_cast<size_t>(h) * unit, unit));
  } else {
    make_integer(&e, b->data()[h]);
  }
  return e;
}

// foreach's step for one word, the series read as `K` says (foreach_walk):
// the next element goes to a word written in place (nothing allocates
// between the read and the write); foreach_next takes every other case
// and the end.
template <Walk K, bool Noting>
[[gnu::always_inline]] inline bool foreach_step(Cell* s, const Cell* word) {
  const int32_t h = s->head();
  SeriesBuffer* b = memory::buffer(s->node());
  const uint32_t len = K == Walk::CELLS ? b->used / sizeof(Cell) : b->length();
  if (static_cast<uint32_t>(h) < len) {
    const Cell e = element_at<K>(b, h);
    if (set_in_place<Noting>(word, &e)) {
      s->set_head(h + 1);
      return true;
    }
  }
  context::callable_replaced = true;
  return foreach_next();
}

inline bool settable_word(uint8_t t) {
  return t == T_WORD || t == T_SET_WORD || t == T_GET_WORD || t == T_LIT_WORD;
}

// foreach's step for a block of `n` words over a block-like series: each
// word takes the next cell (none past the tail), written in place when all
// of them can be; foreach_next_block takes every other case and the end
// (setting again, to the same values, any words already set).
template <bool Noting>
[[gnu::always_inline]] inline bool foreach_step_words(Cell* s, const Cell* words, int32_t n) {
  const int32_t h = s->head();
  SeriesBuffer* b = memory::buffer(s->node());
  const int32_t len = static_cast<int32_t>(b->used / sizeof(Cell));
  SeriesBuffer* wb = memory::buffer(words->node());
  const int32_t wh = words->head() < 0 ? 0 : words->head();
  if (h < 0 || h >= len || n > static_cast<int32_t>(wb->used / sizeof(Cell)) - wh) return foreach_next_words(n);
  const Cell* ws = wb->cells() + wh;
  for (int32_t i = 0; i < n; i++)
    if (!settable_word(ws[i].type())) return foreach_next_words(n);
  for (int32_t i = 0; i < n; i++) {
    Cell v;
    if (h + i < len) v = b->cells()[h + i];
    else make_none(&v);
    if (!set_in_place<Noting>(ws + i, &v)) return foreach_next_words(n);
  }
  s->set_head(h + n);
  return true;
}

// Runs foreach's passes with the step that suits the series and the words.
template <typename Runner>
[[gnu::always_inline]] inline Pass foreach_passes(Runner& runner, Cell* s, Cell* w, bool multi, int32_t n) {
  const Walk walk = foreach_walk(s);
  if (multi) {
    if (walk == Walk::CELLS)
      return run_passes<true>(runner, PlainStep{[=] [[gnu::always_inline]] (auto noting) { return foreach_step_words<decltype(noting)::value>(s, w, n); }});
    return run_passes<true>(runner, [=] [[gnu::always_inline]] { return foreach_next_block(n); });
  }
  switch (walk) {
    case Walk::CELLS:
      return run_passes<true>(runner, PlainStep{[=] [[gnu::always_inline]] (auto noting) { return foreach_step<Walk::CELLS, decltype(noting)::value>(s, w); }});
    case Walk::CHARS:
      return run_passes<true>(runner, PlainStep{[=] [[gnu::always_inline]] (auto noting) { return foreach_step<Walk::CHARS, decltype(noting)::value>(s, w); }});
    case Walk::BYTES:
      return run_passes<true>(runner, PlainStep{[=] [[gnu::always_inline]] (auto noting) { return foreach_step<Walk::BYTES, decltype(noting)::value>(s, w); }});
    default:
      return run_passes<true>(runner, foreach_next);
  }
}

void foreach_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_FOREACH, refs);
  Cell* word = arg(0);
  Cell* series = arg(1);
  Cell* body = arg(2);
  const bool multi = word->type() == T_BLOCK;
  const int32_t n = words_count(word);
  if (multi && n == 0) fire_copy(err::script_invalid_arg, word);
  if (!multi && series->type() == T_MAP) fire_copy(err::script_invalid_arg, word);
  stack::push(series);
  stack::push(word);
  stack::open_loop_frame(&words::body_frame);
  make_unset(stack::push_cell());
  // The copies below the loop frame stay where they are.
  Cell* s = stack::arguments - 2;
  Cell* w = stack::arguments - 1;
  BodyRunner<false> runner(body);
  if (foreach_passes(runner, s, w, multi, n) == Pass::LEAVE) return;
  stack::unwind_last();
}

void forall_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_FORALL, refs);
  Cell* word = arg(0);
  Cell* body = arg(1);
  Cell* start = stack::push(context::get(word));
  if (!is_series_type(start->type())) {
    Root name, argname, dt;
    global_word("forall", name);
    global_word("word", argname);
    make_datatype(dt, start->type());
    fire(err::script_expect_arg, name, dt, argname);
  }
  stack::push(word);
  stack::open_loop_frame(&words::body_frame);
  make_unset(stack::push_cell());
  Pass end = Pass::NORMAL;
  if (start->head() < series_tail(start)) {
    BodyRunner<false> runner(body);
    auto more = [=] [[gnu::always_inline]] {
      // The body may have moved the word along its series, not off it.
      Cell* v = context::value_slot(word);
      if (!v) v = context::get(word);
      if (!is_series_type(v->type()) || v->node() != start->node()) fire_copy(err::script_bad_loop_series, v);
      v->set_head(v->head() + 1);
      return v->head() < series_tail(v);
    };
    end = run_passes<false>(runner, more);
    if (end == Pass::LEAVE) return;
  }
  if (end != Pass::BROKEN) context::set(word, start);
  stack::unwind_last();
}

void remove_each_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_REMOVE_EACH, refs);
  Cell* word = arg(0);
  Cell* data = arg(1);
  Cell* body = arg(2);
  const bool multi = word->type() == T_BLOCK;
  const int32_t n = words_count(word);
  make_integer(stack::push_cell(), n);
  stack::push(data);
  stack::push(word);
  stack::open_loop_frame(&words::body_frame);
  make_unset(stack::push_cell());
  Cell* s = stack::arguments - 2;
  Cell* w = stack::arguments - 1;
  const bool cells = foreach_walk(s) == Walk::CELLS;
  BodyRunner<false> runner(body);
  auto step = [=] [[gnu::always_inline]] {
    if (multi) return cells ? foreach_step_words<false>(s, w, n) : foreach_next_block(n);
    return cells ? foreach_step<Walk::CELLS, false>(s, w) : foreach_next();
  };
  auto more = [=] [[gnu::always_inline]] (Pass p) {
    if (p == Pass::NORMAL) remove_each_next(n);
    return step();
  };
  if (step() && run_passes<false>(runner, more) == Pass::LEAVE) return;
  stack::unwind();
  *stack::arguments = *data;
  stack::top = stack::arguments + 1;
}

// ---------------------------------------------------------------------------
// Function constructors

// Makes the function! of an argument block and a body (stable cells) the
// result. An argument block made here for the function alone
// (`own_arguments`) is kept as it is.
void make_function(Cell* spec_block, Cell* body, bool own_arguments = false, bool own_body = false) {
  clamped_head(spec_block);
  clamped_head(body);
  if (own_arguments) {
    context::detail::FewKeys names;
    uint32_t flags = function::validate_spec(spec_block, &names);
    function::push(spec_block, body, 0, 0, 0, flags, true, &names, own_body);
  } else {
    function::push_checked(spec_block, body, own_body);
  }
  *stack::arguments = *(stack::top - 1);
  stack::top = stack::arguments + 1;
}

void func_(bool check, const int32_t* refs) {
  const interpreter::CallSite site = interpreter::take_call_site();
  if (check) check_arguments(N_FUNC, refs);
  // A body block just made by compose for this call is taken as it is:
  // copying it again would give the same cells.
  const bool own_body = site.code && own_composed(site.code, site.end, arg(1));
  make_function(arg(0), arg(1), false, own_body);
}

void function_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_FUNCTION, refs);
  Cell* spec_block = arg(0);
  Cell* body = arg(1);
  Cell* saved = stack::top;
  // The caller's spec block stays as it was: the locals go into a copy.
  *spec_block = *block::clone(spec_block, false, false);
  stack::top = saved;
  function::collect_locals(spec_block, body);
  stack::top = saved;
  make_function(spec_block, body, true);
}

void does_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_DOES, refs);
  stack::top = stack::arguments + 2;
  *arg(1) = *arg(0);
  block::make_at(arg(0), 1);
  make_function(arg(0), arg(1), true);
}

void has_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_HAS, refs);
  Cell* vars = arg(0);
  // The argument block, /local and the words given, is made at its size at once.
  const int32_t head = clamped_head(vars);
  const int32_t n = live_length(vars) - head;
  Cell* args = block::make_at(stack::push_cell(), n + 1);
  SeriesBuffer* b = memory::buffer(args->node());
  b->cells()[0] = refs::local;
  std::memcpy(b->cells() + 1, memory::cells(vars->node()) + head, static_cast<size_t>(n) * sizeof(Cell));
  b->used = static_cast<uint32_t>(n + 1) * sizeof(Cell);
  *vars = *args;
  stack::top = args;
  make_function(vars, arg(1), true);
}

// ---------------------------------------------------------------------------
// do

// Runs the preprocessor over a block in place (do/expand).
void expand_block(Cell* code) {
  Root fn, name;
  library_function("preprocessor", "expand", fn, name);
  stack::open_native_frame(&words::anon_frame);
  Cell* args = stack::push(code);
  make_none(stack::push_cell());
  Root out;
  interpreter::apply_values(fn, args, 2, out, name);
  if (exit_pending()) return;
  close_keeping_top();
}

// do of a file! or url!: the library's do-file, with the /args value.
void do_file(Cell* file, const Cell* do_args) {
  Root fn, name;
  library_function(nullptr, "do-file", fn, name);
  Cell* args = stack::push(file);
  make_none(stack::push_cell());
  if (do_args) stack::push(do_args);
  else make_none(stack::push_cell());
  Root out;
  interpreter::apply_values(fn, args, 3, out, name);
  if (exit_pending()) return;
  *stack::arguments = out.cell;
  stack::top = stack::arguments + 1;
}

// Evaluates the value in the result slot as do does (the block kinds, a
// path, a script, an error, or one expression).
void do_value(const int32_t* refs) {
  Cell* value = arg(0);
  switch (value->type()) {
    case T_STRING: {
      // The text is loaded into a block in place, then done as a block.
      Root blk;
      lexer::scan_value(blk, value, -1, lexer::Options{});
      *value = blk.cell;
      [[fallthrough]];
    }
    case T_BLOCK:
    case T_PAREN:
    case T_HASH: {
      clamped_head(value);
      if (refs[0] >= 0) {
        expand_block(value);
        if (exit_pending()) return;
      }
      if (refs[2] < 0) {
        interpreter::eval_block(value, true);
        return;
      }
      Root code(*value);
      int32_t pos = interpreter::eval_next_position(code);
      if (exit_pending()) return;
      code->set_head(pos);
      context::set(arg(refs[2]), code);
      stack::top = stack::arguments + 1;
      return;
    }
    case T_PATH: {
      Root path(*value);
      stack::top = stack::arguments + 1;
      path::eval_path(path, nullptr, 0, 0, false, false, false, false);
      return;
    }
    case T_FILE:
    case T_URL:
      do_file(value, refs[1] >= 0 ? arg(refs[1]) : nullptr);
      return;
    case T_ERROR: {
      Root err(*value);
      stack::throw_error(err);
    }
    default: {
      // One expression made of the value alone: a word is looked up, a
      // function is called.
      Root code;
      block::make_at(code, 1);
      block::append_cell(code, value);
      stack::reset();
      interpreter::eval_expression(code, 0, 1, false, false, false);
      return;
    }
  }
}

void do_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_DO, refs);
  // The position word must be usable before anything is evaluated.
  if (refs[2] >= 0) context::get(arg(refs[2]));
  // A trace run already going keeps its callback.
  if (refs[3] < 0 || trace::trace_run) {
    do_value(refs);
    return;
  }
  Root callback(*arg(refs[3]));
  trace::start(callback);
  try {
    do_value(refs);
  } catch (const Unwind&) {
    // The run ends with the error: no more events (an end event would run
    // the callback in the middle of the error's unwinding).
    trace::abandon();
    throw;
  }
  uint32_t pending = system.thrown;
  system.thrown = 0;
  trace::stop();
  if (!exit_pending()) system.thrown = pending;
}

// ---------------------------------------------------------------------------
// Table

const Definition k_control[] = {
    {N_IF, "if",
     "[\"Evaluates a block when a condition is truthy, else gives none\" cond [any-type!] "
     "then-blk [block!]]",
     if_},
    {N_UNLESS, "unless",
     "[\"Evaluates a block when a condition is falsy, else gives none\" cond [any-type!] "
     "then-blk [block!]]",
     unless_},
    {N_EITHER, "either",
     "[\"Evaluates one of two blocks, chosen by a condition\" cond [any-type!] "
     "true-blk [block!] \"Evaluated when the condition is truthy\" "
     "false-blk [block!] \"Evaluated when the condition is falsy\"]",
     either_},
    {N_ANY, "any",
     "[\"Evaluates expressions in turn and gives the first truthy value, else none\" "
     "conds [block!]]",
     any_},
    {N_ALL, "all",
     "[\"Evaluates expressions in turn and gives the last value, or none at the first falsy one\" "
     "conds [block!]]",
     all_},
    {N_WHILE, "while",
     "[\"Evaluates a body while a condition block gives a truthy value\" "
     "cond [block!] \"Condition, evaluated before each pass\" body [block!]]",
     while_},
    {N_UNTIL, "until",
     "[\"Evaluates a body until it gives a truthy value\" body [block!]]", until_},
    {N_LOOP, "loop",
     "[\"Evaluates a body a given number of times\" count [integer! float!] body [block!]]", loop_},
    {N_REPEAT, "repeat",
     "[\"Evaluates a body a given number of times, counting the passes in a word\" "
     "'word [word!] \"Counter, set from 1 on (not local to the loop)\" "
     "value [integer! float!] \"Number of passes\" body [block!]]",
     repeat_},
    {N_FOREVER, "forever",
     "[\"Evaluates a body until a break or another exit\" body [block!]]", forever_},
    {N_FOREACH, "foreach",
     "[\"Evaluates a body for each value of a series\" "
     "'word [word! block!] \"Word, or block of words, set to the values of each pass\" "
     "series [series! map!] body [block!]]",
     foreach_},
    {N_FORALL, "forall",
     "[\"Evaluates a body at each position of the series a word refers to\" "
     "'word [word!] \"Word referring to the series; it is moved along and put back\" "
     "body [block!]]",
     forall_},
    {N_REMOVE_EACH, "remove-each",
     "[\"Removes the values for which a body gives a truthy value\" "
     "'word [word! block!] \"Word, or block of words, set to the values of each pass\" "
     "data [series!] \"The series changed in place\" body [block!]]",
     remove_each_},
    {N_FUNC, "func",
     "[\"Makes a function from a spec and a body\" spec [block!] body [block!]]", func_},
    {N_FUNCTION, "function",
     "[\"Makes a function whose body's set-words become locals\" spec [block!] body [block!] "
     "/extern \"Words after /extern in the spec stay outside the function\"]",
     function_},
    {N_DOES, "does",
     "[\"Makes a function without arguments or locals\" body [block!]]", does_},
    {N_HAS, "has",
     "[\"Makes a function without arguments, with the given locals\" vars [block!] body [block!]]",
     has_},
    {N_SWITCH, "switch",
     "[\"Evaluates the block that follows the value found in a list of cases\" "
     "value [any-type!] \"Value looked for\" cases [block!] "
     "/default \"Evaluate a block when the value is not found\" case [block!]]",
     switch_},
    {N_CASE, "case",
     "[\"Evaluates the value that follows the first truthy condition\" "
     "cases [block!] \"Pairs of conditions and values\" "
     "/all \"Evaluate every value whose condition is truthy\"]",
     case_},
    {N_DO, "do",
     "[\"Evaluates a value and gives the result\" value [any-type!] "
     "/expand \"Run the preprocessor over a block first\" "
     "/args \"Arguments for a script\" arg \"Kept in the script's args\" "
     "/next \"Evaluate only the next expression\" position [word!] \"Set to the position after it\" "
     "/trace \"Report the evaluation to a function\" callback [function!]]",
     do_},
};

}  // namespace

void define_checked(const Definition& d) {
  if (d.number >= 1 && d.number <= TABLE_ROOM) g_words[d.number] = d.word;
  define(d);
}

void check_arguments(Number n, const int32_t* refs) {
  const char* text = g_words[n];
  if (!text) return;
  Root name;
  global_word(text, name);
  const Cell* v = context::get(name);
  // A word given another value no longer names this native: nothing to test.
  if (v->type() != T_NATIVE || v->w1 != n) return;
  Root fn(*v);
  Node cache = interpreter::arg_cache(fn);
  int32_t len = static_cast<int32_t>(memory::buffer(cache)->length());
  int32_t base = 0, given = 0, index = 0;
  bool active = true;
  for (int32_t i = 0; i < len; i++) {
    Cell e = memory::cells(cache)[i];
    if (e.type() == T_TYPESET) {
      uint32_t kind = (e.header & typeset::KIND_MASK) >> typeset::KIND_SHIFT;
      if (kind != 3 && active) {
        const Cell* a = stack::arguments + base + given++;
        if (!typeset::has(&e, a->type())) {
          Root dt, w(*context::word_cell_at(native::spec_context(fn), index));
          make_datatype(dt, a->type());
          fire(err::script_expect_arg, name, dt, w);
        }
      }
      if (kind != 3) index++;
    } else if (e.type() == T_REFINEMENT) {
      int32_t ord = static_cast<int32_t>(e.w3);
      base = ord >= 1 ? refs[ord - 1] : -1;
      active = base >= 0;
      given = 0;
      index++;
    }
  }
}

void register_control() {
  for (const Definition& d : k_control) define_checked(d);
  map_foreach_step = map::foreach_step;
}

}  // namespace vyn::natives
