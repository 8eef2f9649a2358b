// Language natives: unset, new-line, new-line?, context?, as, transcode and
// apply (extend lives with map!'s natives).
//
// transcode hands its /trace function to the lexer through a C++ callback
// (call_lexer_callback) that calls the function in a `<lexer-callback>`
// frame behind a barrier: a break, continue or throw out of it becomes an
// error there, so the lexer only ever sees a normal return or an error
// unwinding through it, never a pending exit it would have to honour.
//
// Every entry follows the native convention of engine/natives.h.
#include <algorithm>
#include <cstring>

#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/native.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/natives.h"
#include "engine/natives_control.h"
#include "runtime/collector.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/system.h"

namespace vyn::natives {

namespace {

// The natives here read their arguments as cells counted from stack::arguments, write the answer
// over the first of them and cut the stack to that cell. Their refs array has one entry per
// refinement in spec order: negative when absent, else the index to hand to arg for its value.
// transcode and apply drive larger machinery: transcode fills a lexer::Options whose trace hook
// leads back into the interpreter, and apply hands its block to the interpreter's own call
// routine. Work that can allocate or run script code keeps its values in Root cells. The table at
// the end ties each entry to its number, name and spec.
inline Cell* arg(int32_t i) { return stack::arguments + i; }
inline void keep_result() { stack::top = stack::arguments + 1; }

inline int32_t cell_count(const Cell* series) {
  return static_cast<int32_t>(memory::buffer(series->node())->length());
}
// The head, clamped to 0..tail and stored back.
inline int32_t clamp_head(Cell* series) {
  int32_t len = cell_count(series);
  // A head of 5 in a series of 3 cells becomes 3, so a loop from it runs zero times and a test of
  // head against the length fails.
  int32_t h = std::clamp(series->head(), 0, len);
  series->set_head(h);
  return h;
}

[[noreturn]] void fire_copy(uint16_t code, const Cell* a1, const Cell* a2 = nullptr) {
  // The arguments are copied into roots before the error is built, so the caller may pass cells of
  // its own frame. An absent second argument still gets an unset placeholder root, but fire
  // receives null for it.
  Root r1(*a1);
  Root r2(a2 ? *a2 : Cell{T_UNSET, 0, 0, 0});
  fire(code, r1, a2 ? r2.get() : nullptr);
}

// ---------------------------------------------------------------------------
// unset, new-line, new-line?, context?

void unset_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_UNSET, refs);
  Root unset_cell;
  make_unset(unset_cell);
  Cell* w = arg(0);
  if (w->is(T_WORD)) {
    context::set(w, unset_cell);
  } else {
    // The block and its length are read again on each pass, because context::set can run the
    // change handling of an object, which may alter the block. Values that are not plain words are
    // passed over, and nested blocks are not entered.
    for (int32_t i = clamp_head(w); i < cell_count(arg(0)); i++) {
      // The word is copied out of the block, so the cell given to context::set does not depend on
      // the block's buffer staying where it is.
      Root e(memory::cells(arg(0)->node())[i]);
      if (e->is(T_WORD)) context::set(e, unset_cell);
    }
  }
  make_unset(stack::arguments);
  keep_result();
}

void new_line_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_NEW_LINE, refs);
  Cell* pos = arg(0);
  const bool value = arg(1)->w1 != 0;
  const int32_t head = clamp_head(pos);
  const int32_t len = cell_count(pos);
  // This raw address holds for the whole native: changing header flags allocates nothing, and the
  // error path below does not come back.
  Cell* cells = memory::cells(pos->node());
  auto mark = [&](int32_t i, bool on) {
    if (on) cells[i].header |= HDR_NEW_LINE;
    else cells[i].header &= ~HDR_NEW_LINE;
  };
  if (refs[0] < 0 && refs[1] < 0) {
    // At the tail there is no value to mark, so the call changes nothing.
    if (head < len) mark(head, value);
  } else {
    int32_t step = 1;
    if (refs[1] >= 0) {
      const Cell* size = arg(refs[1]);
      // Besides refusing a meaningless size, this keeps zero away from the remainder taken in the
      // loop below.
      if (size->i2() <= 0) fire_copy(err::script_out_of_range, size);
      step = size->i2();
    }
    // With a step of 1 the right side is true for each cell, so all of them get value. With a step
    // of 2 and value true, cells 0 and 2 from the head are set and cells 1 and 3 cleared; with
    // value false it is the reverse. When /all and /skip come together, the step of /skip decides.
    for (int32_t i = 0; head + i < len; i++) mark(head + i, value == (step == 1 || i % step == 0));
  }
  keep_result();
}

void new_line_q_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_NEW_LINE_Q, refs);
  Cell* pos = arg(0);
  const int32_t head = clamp_head(pos);
  // The head is compared with the length first, so that at the tail no cell is read and the answer
  // is false.
  bool marked = head < cell_count(pos) && (memory::cells(pos->node())[head].header & HDR_NEW_LINE) != 0;
  make_logic(stack::arguments, marked);
  keep_result();
}

// The value that owns the word's context (an object! or function!). The
// global context, and any context without an owner, answer none, as an
// unbound word does.
void context_q_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_CONTEXT_Q, refs);
  Node ctx = arg(0)->w1;
  Cell owner{T_NONE, 0, 0, 0};
  if (ctx) {
    // The cell right after the context's own value holds the owner, and unset there means that it
    // has none.
    const Cell* o = context::cell_of(ctx) + 1;
    if (!o->is(T_UNSET)) owner = *o;
  }
  *stack::arguments = owner;
  keep_result();
}

// ---------------------------------------------------------------------------
// as

int32_t coercion_class(uint8_t t) {
  // Two types can be exchanged when they share a class: 1 for blocks, parens and paths, 2 for
  // strings. Class 0 means no exchange, and hash! falls there.
  if (t == T_BLOCK || t == T_PAREN || is_any_path(t)) return 1;
  if (is_any_string(t)) return 2;
  return 0;
}

void as_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_AS, refs);
  const Cell* type = arg(0);
  // A datatype value carries the wanted type in its first word. An example value lends its own
  // type, and its content is not looked at.
  const uint8_t target = type->is(T_DATATYPE) ? static_cast<uint8_t>(type->w1) : type->type();
  Cell* spec = arg(1);
  const int32_t c = coercion_class(spec->type());
  // Class 0 is tested by itself, since two types without a class would otherwise compare as equal
  // and pass.
  if (c == 0 || c != coercion_class(target)) {
    Root from, to;
    make_datatype(from, spec->type());
    make_datatype(to, target);
    fire(err::script_not_same_class, from, to);
  }
  Cell r = *spec;
  // Just the type in the copied cell changes. Node and head stay the same, so both values share
  // one buffer and a change made through one shows in the other.
  r.set_type(target);
  *stack::arguments = r;
  keep_result();
}

// ---------------------------------------------------------------------------
// transcode

struct LexerCallback {
  Cell* function;  // stable: transcode's argument
};

// A field of an object by its word's text, or null when missing or not an object.
const Cell* field_of(const Cell* obj, const char* name) {
  // Null is accepted so that lookups can be nested: a missing outer field simply gives a missing
  // inner one.
  if (!obj || !obj->is(T_OBJECT)) return nullptr;
  Cell o = *obj;
  // The word is built without a context and with slot -1, the mark of a word not yet given its
  // slot, so it carries nothing but its symbol.
  Cell w{T_WORD, 0, symbol::make(name), 0xFFFFFFFFu};
  return object::get_field(&o, &w);
}

// Tokens without a datatype are named by the block system/lexer/exit-states
// (position -type); none while that block is not there.
Cell exit_state_name(int32_t negative_type) {
  Cell none{T_NONE, 0, 0, 0};
  const Cell* states = field_of(field_of(context::global_slot(sym::system), "lexer"), "exit-states");
  if (!states || !states->is(T_BLOCK)) return none;
  // Type -1 names the first cell from the block's head: with head 0, 0 + 1 - 1 is 0, and type -3
  // gives index 2. A number past the end of the block answers none.
  int32_t i = std::max(states->head(), 0) - negative_type - 1;
  if (i < 0 || i >= cell_count(states)) return none;
  return memory::cells(states->node())[i];
}

const Cell* event_word(uint32_t event) {
  switch (event) {
    case lexer::EV_PRESCAN: return &words::prescan;
    case lexer::EV_SCAN: return &words::scan;
    case lexer::EV_LOAD: return &words::load;
    case lexer::EV_OPEN: return &words::open;
    case lexer::EV_CLOSE: return &words::close;
    default: return &words::error;
  }
}

// The return value is the callback's answer as a truth value, and info.head carries the scan
// position both in and out. The function gets five arguments: event, source, type, line and token.
// An error raised in it leaves here as a throw, after the stacks are put back.
bool call_lexer_callback(void* context, lexer::TraceInfo& info) {
  auto* cb = static_cast<LexerCallback*>(context);
  // Everything is read from the lexer before anything allocates: the loaded
  // value lies on its value stack, which a nested scan may move.
  Root token;
  if (info.value) token.cell = *info.value;
  else pair::make_at(token, info.start + 1, info.end + 1);
  Root source(info.source ? *info.source : Cell{T_NONE, 0, 0, 0});
  const bool positioned = source->is(T_BINARY) || is_any_string(source->type());
  // The lexer counts its head from the source's head as it stood at the start, so base is added on
  // the way to the callback and taken off again on the way back.
  const int32_t base = positioned ? source->head() : 0;
  if (positioned) source->set_head(base + info.head);
  Root type;
  if (info.type > 0) make_datatype(type, static_cast<uint8_t>(info.type));
  else if (info.type == 0) make_none(type);
  else type.cell = exit_state_name(info.type);
  Root fn(*cb->function);

  // The state of the stacks is recorded before the barrier frame opens. restore brings back
  // frames, arguments and top together, on the normal path as well as before an error goes on.
  const uint32_t base_index = stack::index_of(stack::arguments);
  const uint32_t top_index = stack::index_of(stack::top);
  stack::Frame* const frames_top = stack::ftop;
  auto restore = [&] {
    stack::set_frame_top(frames_top);
    stack::arguments = stack::at(base_index);
    stack::top = stack::at(top_index);
  };

  bool answer = true;
  int32_t head = info.head;
  stack::open_barrier_frame(&words::body_frame);
  uint32_t code = stack::catch_exits(exits::CATCH_ERRORS, [&] {
    const Cell args[5] = {*event_word(info.event), source.cell, type.cell, Cell{T_INTEGER, 0, static_cast<uint32_t>(info.line), 0},
                          token.cell};
    if (fn->is(T_FUNCTION)) {
      stack::open_function_frame(&words::lexer_callback, fn->w1);
      for (const Cell& a : args) stack::push(&a);
      interpreter::complete_frame(fn, 5);
      interpreter::call_function(fn, context::global, &words::lexer_callback, interpreter::CB_LEXER);
      if (exit_pending()) return;
      answer = is_truthy(stack::arguments);
      // A callback that moved its source argument moves the scan.
      const Cell* moved = stack::arguments + 1;
      if (positioned && moved->type() == source->type() && moved->node() == source->node())
        head = moved->head() - base;
    } else {
      Root out;
      // The start of the arguments is noted before they are pushed, since apply_values wants the
      // first of the five. On this path the source position is not read back, so a routine cannot
      // move the scan.
      Cell* first = stack::top;
      for (const Cell& a : args) stack::push(&a);
      interpreter::apply_values(fn, first, 5, out, &words::lexer_callback, interpreter::CB_LEXER);
      if (exit_pending()) return;
      answer = is_truthy(out);
    }
  });
  if (code == exits::ERROR) {
    // The error stopped at the barrier: it goes on through the lexer.
    Root err(*(stack::top - 1));
    system.thrown = 0;
    restore();
    stack::throw_error(err);
  }
  restore();
  info.head = head;
  return answer;
}

void transcode_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_TRANSCODE, refs);
  // The numbers follow the order of the refinements in the spec below: next, one, prescan, scan,
  // part, into, trace. Reordering the spec means renumbering here.
  const bool next = refs[0] >= 0, one = refs[1] >= 0, prescan = refs[2] >= 0, scan = refs[3] >= 0;
  Cell* src = arg(0);
  const bool binary_source = src->is(T_BINARY);
  const int32_t avail = binary_source ? binary::rs_length(src) : string::rs_length(src);
  int32_t length = avail;
  if (refs[4] >= 0) {
    const Cell* part = arg(refs[4]);
    if (part->is(T_INTEGER)) {
      length = part->i2();
    } else if (part->is(T_BINARY) || is_any_string(part->type())) {
      if (part->is(T_BINARY) != binary_source) fire(err::script_not_same_type);
      // A limit given as a position counts from the source's head: source at 2 and limit at 7 give
      // 5. A limit before the source comes out negative and is clamped to 0.
      length = part->head() - src->head();
    } else {
      length = 0;
    }
    length = std::clamp(length, 0, avail);
  }
  if (binary_source && avail >= 3 && std::memcmp(binary::rs_head(src), "\xEF\xBB\xBF", 3) == 0) {
    // The UTF-8 byte order mark is skipped by moving the source argument itself, so the rest
    // answered by /next is counted from after the mark. A limit of 10 becomes 7, and one of 2
    // becomes 0.
    src->set_head(src->head() + 3);
    // A /part limit keeps ending where it was given.
    length = std::max(length - 3, 0);
  }

  LexerCallback cb{nullptr};
  lexer::Options o;
  o.one = next || one || scan;
  o.prescan = prescan;
  o.scan = scan;
  int32_t consumed = 0;
  o.consumed = &consumed;
  if (refs[5] >= 0) o.into = arg(refs[5]);
  if (refs[6] >= 0) {
    cb.function = arg(refs[6]);
    o.trace = call_lexer_callback;
    o.trace_context = &cb;
    // A function! has its events taken from its body, so the lexer need not call it for the
    // others. A routine! has no such body and is sent them all.
    o.event_mask = cb.function->is(T_FUNCTION)
                       ? lexer::event_mask_of(memory::cells(cb.function->w3) + function::X_BODY)
                       : lexer::EV_ALL;
  }

  Root result;
  make_none(result);
  const int32_t type = lexer::scan_value(result, src, length, o);

  // With /into the answer is the destination block, whichever other refinements are given.
  if (o.into) {
    *stack::arguments = *o.into;
  } else {
    if (prescan || scan) {
      if (length == 0 || type <= 0) make_none(result);
      else make_datatype(result, static_cast<uint8_t>(type));
    }
    // /next alone answers a block of the value and the remaining source. /one added to it gives
    // the bare value, but with /scan present as well the block comes back.
    if (next && !(one && !scan)) {
      Root pair_block, rest(*arg(0));
      rest->set_head(rest->head() + consumed);
      block::make_at(pair_block, 2);
      block::append_cell(pair_block, result);
      block::append_cell(pair_block, rest);
      result.cell = pair_block.cell;
    }
    *stack::arguments = result.cell;
  }
  keep_result();
}

// ---------------------------------------------------------------------------
// apply

bool callable_type(uint8_t t) {
  return t == T_FUNCTION || t == T_ACTION || t == T_NATIVE || t == T_ROUTINE || t == T_OP;
}

void apply_(bool check, const int32_t* refs) {
  if (check) check_arguments(N_APPLY, refs);
  Cell* given = arg(0);
  Root fn, name, path;
  int32_t path_next = 0;
  const bool with_path = is_any_path(given->type());
  if (with_path || is_any_word(given->type())) {
    if (with_path) {
      path.cell = *given;
      // The clamped head is stored in the rooted copy, so the caller's path argument keeps its
      // own.
      int32_t head = clamp_head(path);
      if (head >= cell_count(path) || !is_any_word(memory::cells(path->node())[head].type()))
        fire_copy(err::script_invalid_arg, given);
      name.cell = memory::cells(path->node())[head];
      path_next = head + 1;
    } else {
      name.cell = *given;
    }
    // Other word kinds, such as a get-word, become plain words here, so one lookup serves them and
    // the call is named by a plain word.
    name->set_type(T_WORD);
    // For a path just its first word is looked up, and what follows from path_next on goes to the
    // call. A path that starts at an object is therefore refused by the callable test below.
    fn.cell = *context::get(name);
  } else {
    fn.cell = *given;
    name.cell = words::applied;
  }
  if (!callable_type(fn->type())) fire_copy(err::script_invalid_arg, arg(0));
  // An operator takes over the header of the function type it was made from, so that it is called
  // like an ordinary function of that type.
  if (fn->is(T_OP)) fn->header = op::source_type(fn);

  uint32_t flags = refs[0] >= 0 ? interpreter::APPLY_ALL : interpreter::APPLY_REFS;
  if (refs[1] >= 0) flags |= interpreter::APPLY_SAFER;
  stack::mark_interpreted();
  Cell* args = arg(1);
  const int32_t head = clamp_head(args);
  interpreter::call_with_refinements(fn, args, head, cell_count(args), true, with_path ? path.get() : nullptr,
                                     path_next, name, flags, false);
  // A break, throw or other exit has already moved the stacks on, so no result may be written
  // here. Otherwise the call left its result on the stack top, and it is moved down to the first
  // cell.
  if (exit_pending()) return;
  *stack::arguments = *(stack::top - 1);
  keep_result();
}

// ---------------------------------------------------------------------------
// Table

const Definition k_language[] = {
    {N_UNSET, "unset",
     "[\"Unsets a word, or every word of a block\" word [word! block!] return: [unset!]]", unset_},
    {N_NEW_LINE, "new-line",
     "[\"Sets or clears the new-line marker of the value at a block position\" "
     "position [any-list!] value [logic!] \"Set (true) or clear (false)\" "
     "/all \"Every value from the position on\" "
     "/skip \"Every size values from the position on (the others get the opposite)\" size [integer!]]",
     new_line_},
    {N_NEW_LINE_Q, "new-line?",
     "[\"Tells whether the value at a block position starts a new line\" position [any-list!]]",
     new_line_q_},
    {N_CONTEXT_Q, "context?",
     "[\"The object or function a word is bound to, or none\" word [any-word!]]", context_q_},
    {N_AS, "as",
     "[\"The same series seen as another type of its class (no copy)\" "
     "type [datatype! block! paren! any-path! any-string!] \"A datatype or an example value\" "
     "spec [block! paren! any-path! any-string!]]",
     as_},
    {N_TRANSCODE, "transcode",
     "[\"Translates UTF-8 text or a string into values\" src [binary! string!] "
     "/next \"Translate the next value only; answer it and the text after it\" "
     "/one \"Translate the next value only; answer it alone\" "
     "/prescan \"Only guess the datatype of the text\" "
     "/scan \"Only name the datatype of the next value\" "
     "/part \"Translate only part of the text\" length [integer! binary! string!] "
     "/into \"Append the values to a block\" dst [block!] "
     "/trace \"Report each token to a function\" callback [function! routine!]]",
     transcode_},
    {N_APPLY, "apply",
     "[\"Calls a function with the arguments of a block\" func [word! path! any-function!] "
     "args [block!] /all \"Every argument and refinement in spec order\" "
     "/safer \"Each argument is one value, not an expression\"]",
     apply_},
};

}  // namespace

void register_language() {
  for (const Definition& d : k_language) define_checked(d);
}

}  // namespace vyn::natives
