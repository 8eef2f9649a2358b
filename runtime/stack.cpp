/*
 * Runs the two stacks behind every call: cells for arguments and results, and frames recording who
 * called and where the caller's cells begin. Opening a frame saves the index of arguments in it
 * and moves arguments up to top, so a frame's own base is found in the frame above it, or in
 * arguments for the top frame. The closers undo this and differ in which cells survive. Errors,
 * break, return and throw search the frames downwards, put back the function contexts they pass,
 * leave a value at the target's base and raise an exit code. Whatever is unwound, contexts must be
 * restored from the innermost frame outwards.
 */
#include "runtime/stack.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/context.h"
#include "runtime/cycle_stack.h"
#include "runtime/errors.h"
#include "runtime/symbol.h"
#include "runtime/word_cell.h"
#include "runtime/collector.h"
#include "runtime/heap.h"
#include "runtime/memory.h"
#include "runtime/root_block.h"

namespace vyn::stack {

Cell* bottom = nullptr;
Cell* top = nullptr;
// Base of the running frame's cells; the same slot receives its result.
Cell* arguments = nullptr;
Cell* limit = nullptr;
Frame* frames = nullptr;
Frame* ftop = nullptr;
// One past the last frame that may be opened: 40000 frames normally, 40016 while an overflow error
// is being raised.
Frame* flimit = nullptr;
Frame* where = nullptr;

namespace {

Cell* soft_limit() { return bottom + ARG_CELLS; }
Cell* hard_limit() { return bottom + ARG_CELLS + GUARD_CELLS; }

// Cells at or above top are not marked, so a value left there does not survive a collection on its
// own.
void mark_roots() {
  collector::mark_cells(bottom, top);
  mark_frames();
}

// A recursive call points the context at new values; this points it back at those of the outer
// call. It does nothing for a frame opened without a context.
inline void restore_fn_ctx(const Frame* f) {
  if (f->fn_ctx) {
    context::cell_of(f->fn_ctx)->w2 = f->saved_values;
    context::forget_run_context();
  }
}

// The base a frame had while it was the top frame: the saved base of the
// frame just above it, or the current base when it is the top frame.
inline Cell* own_base(Frame* f, Frame* old_top, Cell* inner_base) {
  // Needs the top as it was before unwinding: popped frames are not erased, so the saved base
  // above f is still readable. With A at base 3 and B opened at base 7, B holds 3, which is A's
  // base.
  return (f + 1 < old_top) ? at((f + 1)->saved_base) : inner_base;
}

inline bool unnamed(uint32_t s) { return s == 0 || s == sym::body_frame || s == sym::anon_frame; }

// The value of a symbol in a context, or null when the context cannot give
// it (a function context whose call has ended). Back-traces are taken while
// an error is raised, so they must not raise another.
const Cell* word_value(Node ctx, uint32_t sym) {
  int32_t i = context::find_word(ctx, sym, true);
  if (i < 0) return nullptr;
  uint32_t slot = context::word_cell_at(ctx, i)->w3;
  Cell* cc = context::cell_of(ctx);
  // For a context on the stack, w2 is a cell index plus one, so that 0 can mean no running call.
  // With w2 at 13, slot 2 is cell 14.
  if (cc->header & CTX_ON_STACK) return cc->w2 ? at(cc->w2 - 1 + slot) : nullptr;
  SeriesBuffer* b = memory::buffer(cc->w2);
  return slot < b->used / sizeof(Cell) ? b->cells() + slot : nullptr;
}

// The word of a frame's symbol, looked up in the frame's word context, else global.
void frame_word(const Frame* f, Cell* out) {
  context::get_or_global(f->word_ctx, f->symbol(), out);
}

}  // namespace

void init() {
  // Both stacks are reached through raw pointers kept in globals, so their storage must stay where
  // it is.
  Node args = memory::make_fixed_series(ARG_CELLS + GUARD_CELLS, 16);
  root_block::append_series(T_BLOCK, args);
  // Frame bytes rounded up to 16-byte units: 40016 frames of 20 bytes are 800320 bytes, or 50020
  // units.
  uint32_t frame_cells = ((MAX_FRAMES + GUARD_FRAMES) * sizeof(Frame) + 15) / 16;
  Node calls = memory::make_fixed_series(frame_cells, 16);
  root_block::append_series(T_BLOCK, calls);
  bottom = top = arguments = memory::cells(args);
  limit = soft_limit();
  frames = ftop = reinterpret_cast<Frame*>(memory::buffer(calls)->data());
  flimit = frames + MAX_FRAMES;
  where = nullptr;
  collector::register_marker(mark_roots);
}

// Each limit goes back only if its stack has already dropped out of the guard zone; otherwise the
// raised limit stays until a later call.
void restore_guards() {
  if (top <= soft_limit()) limit = soft_limit();
  if (ftop < frames + MAX_FRAMES) flimit = frames + MAX_FRAMES;
}

// The first overflow opens the 64 guard cells so that the error can be built and raised. A second
// one before the limit is restored ends in a runtime error, as no reserve is left.
[[noreturn]] void overflow() {
  if (limit == hard_limit()) runtime_error(rterr::out_of_memory, "argument stack exhausted");
  limit = hard_limit();
  cycle_stack::clear();
  fire(err::internal_stack_overflow);
}

[[noreturn]] void frame_overflow() {
  if (flimit != frames + MAX_FRAMES) runtime_error(rterr::out_of_memory, "call stack exhausted");
  flimit = frames + MAX_FRAMES + GUARD_FRAMES;
  // Building the error needs cells too, so the cell guard opens with the frame guard.
  limit = hard_limit();
  cycle_stack::clear();
  fire(err::internal_stack_overflow);
}

void set_frame_top(Frame* f) { ftop = f; }

void drop_below_last() {
  if (top - bottom < 2) return;
  *(top - 2) = *(top - 1);
  top--;
}

bool top_is_function_q() {
  if (top == bottom) return false;
  uint8_t t = (top - 1)->type();
  return t == T_FUNCTION || t == T_ROUTINE;
}

void set_call_name(const Cell* word) {
  if (word->type() != T_WORD) return;
  Frame* below = where ? where : ftop;
  if (below == frames) return;
  Frame* f = below - 1;
  // Replaces the 16 symbol bits and keeps the kind and flags above them: 0x02001200 renamed to
  // symbol 0x34 becomes 0x02003400.
  f->header = (f->header & 0xFF0000FFu) | ((word->w2 & 0xFFFFu) << 8);
  f->word_ctx = word->w1;
}

// With one_frame set, the answer comes from the first frame alone. An empty call stack gives
// false.
bool eval_q(Frame* from, bool one_frame) {
  Frame* f = (from ? from : ftop) - 1;
  for (; f >= frames; f--) {
    if (f->header & INTERPRETED) return true;
    if (one_frame) return false;
  }
  return false;
}

// Leaves a single cell in the frame: the error if one is last, otherwise whatever the base slot
// already held.
void adjust_post_try() {
  if (top > bottom && (top - 1)->type() == T_ERROR) *arguments = *(top - 1);
  top = arguments + 1;
}

void set_return_target(bool flag) {
  if (Frame* f = top_frame()) {
    if (flag) f->header |= RETURN_TARGET; else f->header &= ~RETURN_TARGET;
  }
}

void mark_interpreted() {
  if (Frame* f = top_frame()) f->header |= INTERPRETED;
}

// Null means there is no caller frame or that it was a return target already. Passing the answer
// to clear_return_target therefore removes the flag only where this call set it.
Frame* claim_caller_return() {
  if (ftop - frames < 2) return nullptr;
  Frame* f = ftop - 2;
  if (f->header & RETURN_TARGET) return nullptr;
  f->header |= RETURN_TARGET;
  return f;
}

void clear_return_target(Frame* f) {
  if (f) f->header &= ~RETURN_TARGET;
}

Frame* open_frame(const Cell* word, uint32_t bits) {
  if (ftop >= flimit) frame_overflow();
  Frame* f = ftop++;
  uint32_t s = word ? (word->w2 & 0xFFFF) : 0;
  f->header = (s << 8) | bits;
  // Must come before arguments moves. With arguments at 3 and top at 7, the frame stores 3 and the
  // new base is 7.
  f->saved_base = index_of(arguments);
  f->word_ctx = word ? word->w1 : 0;
  f->fn_ctx = 0;
  f->saved_values = 0;
  arguments = top;
  return f;
}

Frame* open_function_frame(const Cell* word, Node fn_ctx) {
  Frame* f = open_frame(word, FK_FUNCTION << 24);
  if (fn_ctx) {
    f->fn_ctx = fn_ctx;
    // Taken while the context still refers to the outer call's values; restore_fn_ctx writes it
    // back.
    f->saved_values = context::cell_of(fn_ctx)->w2;
  }
  return f;
}

Frame* open_entry_frame(const Cell* word, Node fn_ctx) {
  // The arguments already pushed become the context's values, so this index must be taken before
  // open_frame moves the base. Base 12 is stored as 13. The frame opened here has no fn_ctx, so
  // closing it does not undo this.
  context::cell_of(fn_ctx)->w2 = index_of(arguments) + 1;
  context::forget_run_context();
  return open_frame(word, (FK_NATIVE << 24) | RETURN_TARGET);
}

// Drops the frame's cells, its result slot included; closing the last frame empties the cell stack
// as well.
void close_frame() {
  Frame* f = --ftop;
  if (f->kind() == FK_FUNCTION) restore_fn_ctx(f);
  if (ftop == frames) {
    arguments = top = bottom;
  } else {
    top = arguments;
    arguments = at(f->saved_base);
  }
}

void close_frame_drop() {
  Frame* f = --ftop;
  if (f->kind() == FK_FUNCTION) restore_fn_ctx(f);
  arguments = at(f->saved_base);
  if (top > bottom) top--;
}

// Keeps the result as one more cell for the caller: from base 7 with a caller base of 3, top
// becomes 8 and arguments 3. It does not look at the frame kind, so a frame with a function
// context needs unwind_function instead.
void unwind() {
  Frame* f = --ftop;
  top = arguments + 1;
  arguments = at(f->saved_base);
}

// Also copies the result into the caller's base slot. Its address is taken first because unwind
// moves arguments.
void unwind_last() {
  Cell* result = arguments;
  unwind();
  *arguments = *result;
}

// Discards the caller's pushed cells too, since top falls to the caller's base.
void unwind_drop() {
  Frame* f = --ftop;
  arguments = top = at(f->saved_base);
}

void unwind_function() {
  restore_fn_ctx(ftop - 1);
  unwind();
}

void unwind_function_last() {
  restore_fn_ctx(ftop - 1);
  unwind_last();
}

void unwind_function_drop() {
  restore_fn_ctx(ftop - 1);
  unwind_drop();
}

// Stops at the wanted kind, a barrier or the bottom frame, whichever comes first, so a caller must
// check the kind of the frame it gets. With keep_base the base becomes that frame's own, otherwise
// that of its caller.
Frame* unwind_to_kind(uint32_t kind, bool keep_base) {
  Frame* old_top = ftop;
  Cell* inner_base = arguments;
  if (ftop == frames) {
    arguments = top = bottom;
    return nullptr;
  }
  Frame* f;
  for (;;) {
    f = --ftop;
    if (f->kind() == FK_FUNCTION) restore_fn_ctx(f);
    if (f->kind() == kind || f->kind() == FK_BARRIER || ftop == frames) break;
  }
  ftop = f + 1;  // the frame where the walk stopped stays
  if (keep_base) {
    top = inner_base + 1;
    arguments = own_base(f, old_top, inner_base);
  } else if (f == frames) {
    arguments = top = bottom;
  } else {
    top = inner_base + 1;
    arguments = at(f->saved_base);
  }
  return f;
}

void unwind_to_kind_last(uint32_t kind) {
  Frame* old_top = ftop;
  Cell* inner_base = arguments;
  // Copied out before unwinding, as the value has to move down to the target's base. It ends in
  // the slot at top, not below it, so the next push overwrites it.
  Cell saved = *arguments;
  Frame* f = unwind_to_kind(kind, false);
  Cell* base = f ? own_base(f, old_top, inner_base) : bottom;
  *base = saved;
  arguments = top = base;
}

void (*error_prepare_hook)(Cell* error) = nullptr;
void (*error_print_hook)(Cell* error) = nullptr;

[[noreturn]] void throw_error(Cell* error) {
  // The error may lie in a cell that unwinding drops, so a rooted copy is used from here on.
  Root err(*error);
  bool caught = false;
  if (ftop != frames) {
    // Runs before any frame is popped, while the calls that led to the error can still be read.
    if (error_prepare_hook) error_prepare_hook(err);
    Frame* old_top = ftop;
    Cell* inner_base = arguments;
    Frame* f = unwind_to_kind(FK_TRY, false);
    // The walk can also end at a bottom frame of some other kind, which means nothing catches the
    // error.
    caught = f && (f->kind() == FK_TRY || f->kind() == FK_BARRIER);
    if (f) {
      // Everything the guarded code pushed is dead now: the error lands just
      // above the try frame's own base, so a catcher sees a stack that is
      // back below its overflow limit and can arm the guard zones again.
      top = own_base(f, old_top, inner_base);
      ftop = f;  // the try frame (or barrier) goes as well
      if (f == frames) arguments = bottom;
    }
  }
  where = nullptr;
  if (!caught) {
    // Both stacks are emptied and their limits restored before the uncaught error is pushed for
    // printing.
    arguments = top = bottom;
    ftop = frames;
    restore_guards();
    *push_cell() = err.cell;
    if (error_print_hook) error_print_hook(stack::last_cell());
    std::fflush(stdout);
    std::exit(-2);
  }
  *push_cell() = err.cell;
  raise_exit(exits::ERROR);
  __builtin_unreachable();
}

// The frame a break, return or throw goes to: the nearest one below the
// current frame that `is_target` accepts. A barrier in the way raises `code`
// (with `arg`) from where the exit started; no such frame at all raises it
// with the stacks as they were.
template <typename Pred>
Frame* exit_target(Pred is_target, Cell* saved_args, Cell* saved_top, Frame* saved_ftop, uint16_t code,
                   const Cell* arg) {
  while (ftop != frames) {
    Frame* f = ftop - 1;
    // Tested before is_target, so a barrier stops the exit even if it would match. The walk moves
    // ftop alone, which is why restoring that is enough here.
    if (f->kind() == FK_BARRIER) {
      ftop = saved_ftop;
      fire(code, arg);
    }
    if (is_target(f)) return f;
    ftop--;
  }
  arguments = saved_args;
  top = saved_top;
  ftop = saved_ftop;
  fire(code, arg);
}

void break_(bool with_value, bool is_continue) {
  Cell* saved_args = arguments;
  Cell* saved_top = top;
  Frame* saved_ftop = ftop;
  uint16_t code = is_continue ? err::throw_continue : err::throw_break;
  // Skips the frame break itself runs in.
  if (ftop != frames) ftop--;
  Frame* loop = exit_target([](Frame* f) { return f->kind() == FK_LOOP; }, saved_args, saved_top, saved_ftop,
                            code, nullptr);
  // Contexts are put back only once a loop is found, so a break that fails leaves them as they
  // were.
  for (Frame* f = saved_ftop - 1; f > loop; f--)
    if (f->kind() == FK_FUNCTION) restore_fn_ctx(f);
  Cell* base = own_base(loop, saved_ftop, saved_args);
  // Read before the base is written. The value then sits at top, uncounted, as the loop frame's
  // result; continue leaves unset there whatever with_value says.
  Cell value = *saved_args;
  arguments = top = base;
  if (with_value && !is_continue) *base = value; else make_unset(base);
  ftop = loop + 1;
  raise_exit(is_continue ? exits::CONTINUE : exits::BREAK);
}

namespace {
// The end of a return to the function frame `target`: the frames above it
// (up to `saved_ftop`, the base of the topmost `saved_args`) gone, their
// function contexts restored, and `value` (unset for an exit) in its
// result slot.
void return_to(Frame* target, Frame* saved_ftop, Cell* saved_args, const Cell* value) {
  for (Frame* f = saved_ftop - 1; f > target; f--)
    if (f->kind() == FK_FUNCTION) restore_fn_ctx(f);
  Cell* base = own_base(target, saved_ftop, saved_args);
  // Copied first, because value may point into the cells being dropped.
  Cell v = value ? *value : Cell{T_UNSET, 0, 0, 0};
  arguments = top = base;
  ftop = target + 1;
  *base = v;
  raise_exit(value ? exits::RETURN : exits::EXIT);
}
}  // namespace

void return_(bool with_value, bool from_top) {
  Cell* saved_args = arguments;
  Cell* saved_top = top;
  Frame* saved_ftop = ftop;
  // With from_top the search starts at the top frame itself; otherwise that frame is taken as
  // return's own and skipped.
  if (!from_top && ftop != frames) ftop--;
  Frame* target = exit_target([](Frame* f) { return (f->header & RETURN_TARGET) != 0; }, saved_args, saved_top,
                              saved_ftop, err::throw_return, nullptr);
  return_to(target, saved_ftop, saved_args, with_value ? saved_args : nullptr);
}

bool return_value(const Cell* v) {
  // Searches with a local pointer instead of lowering ftop, so a false answer needs nothing
  // undone.
  for (Frame* f = ftop - 1; f >= frames; f--) {
    if (f->kind() == FK_BARRIER) return false;
    if (f->header & RETURN_TARGET) {
      return_to(f, ftop, arguments, v);
      return true;
    }
  }
  return false;
}

void throw_(uint32_t code) {
  Cell* saved_args = arguments;
  Cell* saved_top = top;
  Frame* saved_ftop = ftop;
  Root value(*saved_args);
  // The name is the second argument, present only if two cells were pushed; without it, unset is
  // passed on.
  Cell name = (saved_top - saved_args >= 2) ? saved_args[1] : Cell{T_UNSET, 0, 0, 0};
  if (ftop != frames) ftop--;
  // Makes get_call start below throw's own frame if no target is found. A marker set earlier is
  // kept, and a successful throw clears it.
  if (!where) where = ftop;
  Frame* target = exit_target([](Frame* f) { return f->kind() == FK_CATCH; }, saved_args, saved_top, saved_ftop,
                              err::throw_throw, value);
  for (Frame* f = saved_ftop - 1; f > target; f--)
    if (f->kind() == FK_FUNCTION) restore_fn_ctx(f);
  where = nullptr;
  Cell* base = own_base(target, saved_ftop, saved_args);
  // Unlike break and return, throw leaves top above what it delivers: the value at the base and
  // the name in the next cell.
  arguments = top = base;
  ftop = target + 1;
  *push_cell() = value.cell;
  *push_cell() = name;
  raise_exit(code);
}

// Uses up the where marker, so a second call starts from the top frame. If no frame has a name,
// the answer is the not_found word.
void get_call(Cell* out) {
  Frame* start = where ? where : ftop;
  where = nullptr;
  for (Frame* f = start - 1; f >= frames; f--) {
    if (!unnamed(f->symbol())) {
      frame_word(f, out);
      return;
    }
  }
  context::get_or_global(0, sym::not_found, out);
}

void collect_calls(Cell* block) {
  // Goes from the innermost call outwards and leaves out the bottom frame, appending a word and
  // its saved base index for each named frame.
  for (Frame* f = ftop - 1; f > frames; f--) {
    if (unnamed(f->symbol())) continue;
    Root w;
    Node ctx = f->fn_ctx;
    // The word is bound to the function's own context if that contains the symbol, and globally
    // otherwise.
    if (ctx && context::find_word(ctx, f->symbol(), true) >= 0)
      context::get_or_global(ctx, f->symbol(), w);
    else
      context::get_or_global(0, f->symbol(), w);
    Root blk(*block);
    *memory::alloc_tail_cell(blk->node()) = w.cell;
    make_integer(memory::alloc_tail_cell(blk->node()), static_cast<int32_t>(f->saved_base));
  }
}

// Goes from the outermost call inwards, stopping before limit_frame. Above level 1 every named
// frame is taken; at 1 or below, just those whose word currently holds a function.
void collect_function_calls(int32_t level, Cell* block, Frame* limit_frame) {
  for (Frame* f = frames; f < limit_frame && f < ftop; f++) {
    if (unnamed(f->symbol())) continue;
    bool take = level > 1;
    if (!take && f->word_ctx) {
      const Cell* v = word_value(f->word_ctx, f->symbol());
      take = v && v->type() == T_FUNCTION;
    }
    if (take) word::make_in(f->symbol(), block->node());
  }
}

void mark_frames() {
  for (Frame* f = frames; f < ftop; f++) {
    if (f->word_ctx) collector::mark_context(&f->word_ctx);
    if (f->fn_ctx) {
      collector::mark_context(&f->fn_ctx);
      Cell* c = context::cell_of(f->fn_ctx);
      // For a context on the stack, saved_values is a cell index plus one and not a series, so it
      // must not be marked as a block.
      if (f->saved_values && !(c->header & CTX_ON_STACK)) collector::mark_block(&f->saved_values);
    }
  }
}

}  // namespace vyn::stack
