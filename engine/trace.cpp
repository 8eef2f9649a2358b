#include "engine/trace.h"

#include "runtime/context.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "runtime/symbol.h"
#include "engine/interpreter.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/system.h"

namespace vyn::trace {

bool trace_run = false;
bool tracing = false;

namespace {

// The callback of the run in progress (none between runs); a registered
// global, so the collector keeps it and follows its nodes.
Cell g_callback{T_NONE, 0, 0, 0};
bool g_registered = false;
uint32_t g_mask = E_ALL;
// Set while the callback runs: nothing it does is reported, not even the
// steps of a [trace] function it calls.
bool g_in_callback = false;

struct EventWord {
  Event event;
  const Cell* word;
};

const EventWord k_event_words[] = {
    {E_INIT, &words::init},     {E_END, &words::end},         {E_PROLOG, &words::prolog},
    {E_EPILOG, &words::epilog}, {E_ENTER, &words::enter},     {E_EXIT, &words::exit},
    {E_OPEN, &words::open},     {E_RETURN, &words::return_},  {E_FETCH, &words::fetch},
    {E_PUSH, &words::push},     {E_SET, &words::set},         {E_CALL, &words::call},
    {E_ERROR, &words::error},   {E_THROW, &words::throw_},    {E_CATCH, &words::catch_},
    {E_EXPR, &words::expr},
};

const Cell* word_of(Event e) {
  for (const EventWord& ew : k_event_words)
    if (ew.event == e) return ew.word;
  return &words::anon_frame;
}

// The events that carry a reference (the others get none in its place).
constexpr uint32_t WITH_REFERENCE = E_SET | E_EPILOG | E_PROLOG | E_RETURN | E_CALL;

inline int32_t cell_count(Node n) { return static_cast<int32_t>(memory::buffer(n)->used / sizeof(Cell)); }

// The position as an offset from the block's head; -1 without a block, or
// when the position lies outside [head, tail].
int32_t offset_in(const Cell* block, int32_t pos) {
  if (!block || pos < 0 || !is_any_block(block->type())) return -1;
  int32_t head = block->head() < 0 ? 0 : block->head();
  if (pos < head || pos > cell_count(block->node())) return -1;
  return pos - head;
}

// Errors are reported through fire()'s hook. An overflow of one of the
// stacks is not: the callback would need the room that has just run out.
void on_error(Cell* error) {
  if (!tracing || error::code_of(error) == err::internal_stack_overflow) return;
  report(E_ERROR, nullptr, -1, nullptr, error);
}

void install() {
  if (!g_registered) {
    g_registered = true;
    collector::register_global_cell(&g_callback);
  }
  error::trace_hook = on_error;
}

// The integer field `bits` of system/state/callbacks, or 0 when any part of
// the path is missing.
uint32_t callback_bits() {
  static uint32_t s_state = 0, s_callbacks = 0, s_bits = 0;
  if (!s_state) {
    s_state = symbol::make("state");
    s_callbacks = symbol::make("callbacks");
    s_bits = symbol::make("bits");
  }
  const Cell* sys = context::global_slot(sym::system);
  if (!sys || sys->type() != T_OBJECT) return 0;
  // Nothing below allocates: the cells read stay where they are.
  Cell obj = *sys;
  for (uint32_t s : {s_state, s_callbacks}) {
    Cell w{T_WORD, 0, s, 0xFFFFFFFFu};
    const Cell* v = object::get_field(&obj, &w);
    if (v->type() != T_OBJECT) return 0;
    obj = *v;
  }
  Cell w{T_WORD, 0, s_bits, 0xFFFFFFFFu};
  const Cell* v = object::get_field(&obj, &w);
  return v->type() == T_INTEGER ? v->w2 : 0;
}

struct InCallback {
  bool saved = g_in_callback;
  InCallback() { g_in_callback = true; }
  ~InCallback() { g_in_callback = saved; }
};

}  // namespace

void report(Event e, const Cell* block, int32_t pos, const Cell* ref, const Cell* value) {
  if (g_in_callback || g_callback.type() != T_FUNCTION || !(g_mask & e)) return;

  // Copies first: the cells given may lie anywhere (above the top, in a
  // buffer) and the pushes below must not overwrite them.
  Cell code = block ? *block : Cell{T_NONE, 0, 0, 0};
  int32_t offset = offset_in(block, pos);
  Cell val = value && value->type() != T_EMPTY ? *value : Cell{T_NONE, 0, 0, 0};
  Cell reference = (e & WITH_REFERENCE) && ref && ref->type() != T_EMPTY ? *ref : Cell{T_NONE, 0, 0, 0};

  const uint32_t base_index = stack::index_of(stack::arguments);
  const uint32_t top_index = stack::index_of(stack::top);
  stack::Frame* const frames_top = stack::ftop;
  const uint32_t pending = system.thrown;
  system.thrown = 0;

  // One cell above the top is left alone: fire points may keep a value
  // there that is not counted yet.
  make_unset(stack::push_cell());
  Root fn(g_callback);
  // From here on every error stops at the barrier (a stack overflow while
  // the frame is filled included), so that it goes on from the fire point.
  stack::open_barrier_frame(&words::body_frame);
  uint32_t code_caught;
  {
    InCallback guard;
    tracing = false;
    code_caught = stack::catch_exits(exits::CATCH_ERRORS, [&] {
      stack::open_function_frame(&words::interp_callback, fn->w1);
      stack::push(word_of(e));
      stack::push(&code);
      make_integer(stack::push_cell(), offset);
      stack::push(&val);
      stack::push(&reference);
      pair::push(static_cast<int32_t>(base_index), static_cast<int32_t>(top_index));
      // Laid out by the callback's own spec (refinements and locals
      // included), so that a callback with another spec still gets a sound frame.
      interpreter::complete_frame(fn, 6);
      interpreter::call_function(fn, context::global, &words::interp_callback, interpreter::CB_INTERPRETER);
    });
  }

  if (code_caught == exits::ERROR) {
    // The error stopped at the barrier: it goes on from the fire point,
    // tracing left off.
    Root err(*(stack::top - 1));
    system.thrown = 0;
    stack::set_frame_top(frames_top);
    stack::arguments = stack::at(base_index);
    stack::top = stack::at(top_index);
    stack::throw_error(err);
  }
  if (exit_pending()) return;  // nothing else crosses the barrier; should it, it is passed on

  tracing = true;
  stack::set_frame_top(frames_top);
  stack::arguments = stack::at(base_index);
  stack::top = stack::at(top_index);
  system.thrown = pending;
}

uint32_t trace_mask(const Cell* callback) {
  if (callback->type() != T_FUNCTION) return E_ALL;
  const Cell body = memory::cells(callback->w3)[function::X_BODY];
  if (body.type() != T_BLOCK) return E_ALL;
  int32_t head = body.head() < 0 ? 0 : body.head();
  if (head >= cell_count(body.node())) return E_ALL;
  const Cell first = memory::cells(body.node())[head];
  if (first.type() != T_BLOCK) return E_ALL;
  uint32_t mask = 0;
  int32_t len = cell_count(first.node());
  for (int32_t i = first.head() < 0 ? 0 : first.head(); i < len; i++) {
    const Cell* c = memory::cells(first.node()) + i;
    if (c->type() != T_WORD) continue;
    uint32_t s = symbol::resolve(c->w2);
    for (const EventWord& ew : k_event_words)
      if (symbol::resolve(ew.word->w2) == s) mask |= ew.event;
  }
  return mask;
}

void start(const Cell* callback) {
  install();
  g_callback = callback->type() == T_FUNCTION ? *callback : Cell{T_NONE, 0, 0, 0};
  g_mask = trace_mask(callback);
  trace_run = true;
  tracing = true;
  try {
    fire_event(E_INIT, nullptr, -1, nullptr, nullptr);
  } catch (const Unwind&) {
    abandon();
    throw;
  }
}

void stop() {
  try {
    fire_event(E_END, nullptr, -1, nullptr, nullptr);
  } catch (const Unwind&) {
    abandon();
    throw;
  }
  abandon();
}

void abandon() {
  trace_run = false;
  tracing = false;
  g_callback = Cell{T_NONE, 0, 0, 0};
  g_mask = E_ALL;
}

bool callback_traced(uint32_t kind) { return (callback_bits() & kind) != 0; }

}  // namespace vyn::trace
