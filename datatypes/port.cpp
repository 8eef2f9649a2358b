/*
 * Carries out the actions of a port! by calling functions in the port's actor object, and builds
 * ports from a spec. An action slot gets its operands as C++ arguments, turns refinements into
 * flag and value cells in the order of the action's spec, and passes them through forward or
 * forward_frame to call_actor. That looks up the function by the action's word, and call_method
 * runs it in a frame of its own. A function may leave through a non-local exit, so callers test
 * the bool answer before touching the stack again. make joins a copy of the standard port with the
 * spec, the scheme and the actor that the registry holds for it.
 */
#include "datatypes/port.h"

#include <initializer_list>

#include "datatypes/block.h"
#include "datatypes/dispatch.h"
#include "datatypes/error.h"
#include "datatypes/eval_hooks.h"
#include "datatypes/file.h"
#include "datatypes/function.h"
#include "datatypes/object.h"
#include "datatypes/string.h"
#include "runtime/collector.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/system.h"

namespace vyn::port {

namespace {

// Every port shares one class: compiled code tells ports apart by scheme.
constexpr uint32_t PORT_CLASS_ID = 2;

// The words of the forwarded actions, from append (25) to write (62).
const char* const ACTION_WORDS[] = {
    "append", "at",     "back",    "change", "clear",  "copy",   "find",   "head",   "head?",  "index?",
    "insert", "length?", "move",   "next",   "pick",   "poke",   "put",    "remove", "reverse", "select",
    "sort",   "skip",   "swap",    "tail",   "tail?",  "take",   "trim",   "create", "close",  "delete",
    "modify", "open",   "open?",   "query",  "read",   "rename", "update", "write"};
// The table is indexed by action code minus A_APPEND, so its order must follow the enum. This
// check catches a missing or extra word, but not two words that have changed places. With codes 25
// to 62 it wants 38 entries.
static_assert(sizeof ACTION_WORDS / sizeof ACTION_WORDS[0] == A_WRITE - A_APPEND + 1);

Cell word_of(const char* name) { return Cell{T_WORD, 0, symbol::make(name), 0xFFFFFFFFu}; }
Cell logic(bool b) { return Cell{T_LOGIC, b ? 1u : 0u, 0, 0}; }
Cell none() { return Cell{T_NONE, 0, 0, 0}; }
// An integer sits in w2, which i2() reads back, while a logic! above keeps its truth in w1.
Cell integer(int32_t i) { return Cell{T_INTEGER, 0, static_cast<uint32_t>(i), 0}; }
// An optional refinement argument: the value, or none when not given.
Cell given_or_none(const Cell* c) { return c ? *c : none(); }

// A port keeps the object layout, with its context in w1, so field lookups work on both types.
bool object_q(const Cell* c) { return c->is(T_OBJECT) || c->is(T_PORT); }

// Field `name` of an object (none when absent or not an object) into `out`.
void field(Cell* obj, const char* name, Cell* out) {
  Cell w = word_of(name);
  // The answer is cleared before the lookup, so obj and out must be different cells: with the same
  // cell the object would be lost before it is read.
  make_none(out);
  if (object_q(obj)) *out = *object::get_field(obj, &w);
}

// system/<a>, or system/<a>/<b>; none when any step is missing.
void system_field(const char* a, const char* b, Cell* out) {
  make_none(out);
  const Cell* sys = context::global_slot(sym::system);
  if (!sys || !sys->is(T_OBJECT)) return;
  // The system object is copied into a Root, so the lookups below do not depend on the global
  // slot's cell.
  Root s(*sys);
  field(s, a, out);
  if (b) {
    // field clears its output first, so the first step's answer moves to a cell of its own before
    // it serves as the object of the second step.
    Root inner(*out);
    field(inner, b, out);
  }
}

void set_field(Cell* obj, const char* name, Cell* value) {
  // Looked up by word, like field, but through object::put. The word lives in a Root while put
  // runs.
  Root w(word_of(name));
  object::put(obj, w, value, false);
}

// Runs the actor's function for action `a` with the port and `args`
// (stable cells) in a function frame named after the action, and copies
// its result to `out` (stable). Answers false when a non-local exit is
// pending: the stacks then belong to its target.
// Calls the function! `fn` (stable), a field of the object `owner`, with
// `first` and `args` in a function frame named `name`; see call_actor.
bool call_method(Cell* fn, Cell* owner, Cell* name, const Cell* first, std::initializer_list<const Cell*> args,
                 Cell* out) {
  // The frame is laid out as the function's context expects: first, then args in order, then the
  // locals. Callers must therefore pass args in the order of the function's spec, since nothing
  // here matches them by name.
  int32_t locals = function::count_locals(function::arguments_of(fn), 0, false);
  stack::open_function_frame(name, fn->w1);
  stack::push(first);
  for (const Cell* c : args) stack::push(c);
  if (locals > 0) function::init_locals(locals);
  // A function whose spec is shorter than the call never reads past its frame.
  uint32_t need = context::word_count(fn->w1);
  while (static_cast<uint32_t>(stack::top - stack::arguments) < need) make_none(stack::push_cell());
  // By now the frame has at least as many cells as the function's context has words. With 4 cells
  // pushed and a context of 6 words, the loop above added two none cells.
  eval_hooks::call_function(fn, owner->w1, name, eval_hooks::CB_PORT);
  if (exit_pending()) return false;
  *out = *stack::arguments;
  // The result lies in the frame's first slot, so it is copied out before the frame is closed.
  stack::close_frame();
  return true;
}

// Finds the actor's function for an action and calls it. The port, the actor and the function are
// held in Roots across the call, so port_in may be a stack cell that the call overwrites.
bool call_actor(Cell* port_in, Action a, std::initializer_list<const Cell*> args, Cell* out) {
  Root port(*port_in), actor, fn;
  // For example, write is code 62, so 62 - 25 = 37 picks the last word of the table.
  Root name(word_of(ACTION_WORDS[a - A_APPEND]));
  field(port, "actor", actor);
  // make also accepts a handle! as actor. Such a port can be built, but a forwarded action on it
  // ends here with invalid-port.
  if (!actor->is(T_OBJECT)) fire(err::access_invalid_port);
  fn.cell = *object::get_field(actor, name);
  // The action's word goes into the error, so the message can say which function the actor lacks.
  if (!fn->is(T_FUNCTION)) fire(err::access_no_port_action, name);
  return call_method(fn, actor, name, port, args, out);
}

// The slot's answer: the actor's result pushed, or the exit's target slot.
Cell* forward(Cell* port, Action a, std::initializer_list<const Cell*> args) {
  // The result waits in a Root until call_method has closed its frame, and is then pushed onto the
  // caller's part of the stack.
  Root r;
  if (!call_actor(port, a, args, r)) return stack::arguments;
  return stack::push(r);
}

// Slots that read the frame: the port and at most one operand.
void forward_frame(Action a, bool operand) {
  // These slots return their value by overwriting the port in the frame's first cell. The port is
  // copied out beforehand, and the cell is left alone when an exit is pending.
  Root port(*stack::arguments), r;
  Cell* arg = stack::arguments + 1;
  // The second cell is passed on only for actions that have an operand; for the others it need not
  // exist.
  bool done = operand ? call_actor(port, a, {arg}, r) : call_actor(port, a, {}, r);
  if (done) *stack::arguments = r.cell;
}

// A negative part means /part was not given, so a part of 0 still counts as given. A dup of 1 or
// less is sent as no /dup. With part 3 and dup 1 the actor gets value, true, 3, only, false, none.
Cell* insert(Cell* p, Cell* value, int32_t part, bool only, int32_t dup, bool append) {
  Cell pf = logic(part >= 0), pv = part >= 0 ? integer(part) : none(), of = logic(only);
  Cell df = logic(dup > 1), dv = dup > 1 ? integer(dup) : none();
  return forward(p, append ? A_APPEND : A_INSERT, {value, &pf, &pv, &of, &df, &dv});
}

// Uses the same coding of part and dup as insert, and the same order of arguments.
Cell* change(Cell* p, Cell* value, int32_t part, bool only, int32_t dup) {
  Cell pf = logic(part >= 0), pv = part >= 0 ? integer(part) : none(), of = logic(only);
  Cell df = logic(dup > 1), dv = dup > 1 ? integer(dup) : none();
  return forward(p, A_CHANGE, {value, &pf, &pv, &of, &df, &dv});
}

// at and skip carry an offset in the second frame cell; the other navigation actions send the port
// alone. The actor decides what a position means, as no head is computed here.
void at() { forward_frame(A_AT, true); }
void back() { forward_frame(A_BACK, false); }
void head() { forward_frame(A_HEAD, false); }
void head_q() { forward_frame(A_HEAD_Q, false); }
void index_q() { forward_frame(A_INDEX_Q, false); }
void next() { forward_frame(A_NEXT, false); }
void skip() { forward_frame(A_SKIP, true); }
void tail() { forward_frame(A_TAIL, false); }
void tail_q() { forward_frame(A_TAIL_Q, false); }

// Actions without arguments or refinements: the actor's function gets just the port.
Cell* clear(Cell* p) { return forward(p, A_CLEAR, {}); }
Cell* create(Cell* p) { return forward(p, A_CREATE, {}); }
Cell* close(Cell* p) { return forward(p, A_CLOSE, {}); }
Cell* delete_(Cell* p) { return forward(p, A_DELETE, {}); }
Cell* query(Cell* p) { return forward(p, A_QUERY, {}); }
Cell* update(Cell* p) { return forward(p, A_UPDATE, {}); }

// copy answers in the cell its caller designates.
bool copy_into(Cell* p, Cell* target, Cell* part, bool deep, Cell* types) {
  // Refinement arguments are pointers, and a null pointer means not given. logic(part) therefore
  // tests whether /part was used, not what its value is, and given_or_none supplies the matching
  // value or none.
  Cell pf = logic(part), pv = given_or_none(part), df = logic(deep);
  Cell tf = logic(types), tv = given_or_none(types);
  return call_actor(p, A_COPY, {&pf, &pv, &df, &tf, &tv}, target);
}

Cell* copy(Cell* p, Cell* target, Cell* part, bool deep, Cell* types) {
  Root r;
  // target is written only after the actor has returned normally, so a pending exit leaves it as
  // it was.
  if (!copy_into(p, r, part, deep, types)) return stack::arguments;
  *target = r.cell;
  return target;
}

// Sends 15 cells after the port. Refinements with an argument (/part, /with, /skip) take two
// cells, a flag and a value, and the others take one. Adding or moving one shifts the positions
// the actor's function sees.
Cell* find(Cell* p, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with, Cell* skip,
           bool last, bool reverse, bool tail, bool match) {
  Cell pf = logic(part), pv = given_or_none(part), of = logic(only), cf = logic(case_), sf = logic(same);
  Cell af = logic(any), wf = logic(with), wv = given_or_none(with), kf = logic(skip), kv = given_or_none(skip);
  Cell lf = logic(last), rf = logic(reverse), tf = logic(tail), mf = logic(match);
  return forward(p, A_FIND, {value, &pf, &pv, &of, &cf, &sf, &af, &wf, &wv, &kf, &kv, &lf, &rf, &tf, &mf});
}

// The same list as find, without the final /tail and /match, which makes 13 cells.
Cell* select(Cell* p, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with,
             Cell* skip, bool last, bool reverse) {
  Cell pf = logic(part), pv = given_or_none(part), of = logic(only), cf = logic(case_), sf = logic(same);
  Cell af = logic(any), wf = logic(with), wv = given_or_none(with), kf = logic(skip), kv = given_or_none(skip);
  Cell lf = logic(last), rf = logic(reverse);
  return forward(p, A_SELECT, {value, &pf, &pv, &of, &cf, &sf, &af, &wf, &wv, &kf, &kv, &lf, &rf});
}

// The actor answers an integer!; anything else counts as none.
int32_t length_q(Cell* p) {
  Root r;
  // This slot returns a number, so a pending exit is also answered with -1. A caller that must
  // tell the two apart has to test exit_pending.
  if (!call_actor(p, A_LENGTH_Q, {}, r)) return -1;
  return r->is(T_INTEGER) ? r->i2() : -1;
}

// The actor of the origin port does the work; target is passed on without looking at its type.
Cell* move(Cell* p, Cell* target, Cell* part) {
  Cell pf = logic(part), pv = given_or_none(part);
  return forward(p, A_MOVE, {target, &pf, &pv});
}

// The number form of the index is ignored in both actions and the index cell itself is sent, so
// the actor can accept indexes that are not integers. For poke the order changes: the slot gets
// value before index, the actor gets index before value.
Cell* pick(Cell* p, int32_t, Cell* index) { return forward(p, A_PICK, {index}); }
Cell* poke(Cell* p, int32_t, Cell* value, Cell* index) { return forward(p, A_POKE, {index, value}); }

Cell* put(Cell* p, Cell* key, Cell* value, bool case_) {
  Cell cf = logic(case_);
  return forward(p, A_PUT, {key, value, &cf});
}

// The actor gets the /part flag and value; the last parameter is not passed on. reverse works the
// same way.
Cell* remove(Cell* p, Cell* part, Cell*) {
  Cell pf = logic(part), pv = given_or_none(part);
  return forward(p, A_REMOVE, {&pf, &pv});
}

Cell* reverse(Cell* p, Cell* part, Cell*) {
  Cell pf = logic(part), pv = given_or_none(part);
  return forward(p, A_REVERSE, {&pf, &pv});
}

// The order is that of the refinements in the action's spec, not of the C++ parameters: /compare
// comes before /part, and the three plain flags close the list.
Cell* sort(Cell* p, bool case_, Cell* skip, Cell* compare, Cell* part, bool all, bool reverse, bool stable) {
  Cell cf = logic(case_), kf = logic(skip), kv = given_or_none(skip), mf = logic(compare);
  Cell mv = given_or_none(compare), pf = logic(part), pv = given_or_none(part);
  Cell af = logic(all), rf = logic(reverse), sf = logic(stable);
  return forward(p, A_SORT, {&cf, &kf, &kv, &mf, &mv, &pf, &pv, &af, &rf, &sf});
}

Cell* swap(Cell* p, Cell* other) { return forward(p, A_SWAP, {other}); }
Cell* rename(Cell* p, Cell* to) { return forward(p, A_RENAME, {to}); }

// /part takes two cells, then /deep and /last one each.
Cell* take(Cell* p, Cell* part, bool deep, bool last) {
  Cell pf = logic(part), pv = given_or_none(part), df = logic(deep), lf = logic(last);
  return forward(p, A_TAKE, {&pf, &pv, &df, &lf});
}

// The five flags come first and /with, the one refinement with a value, comes last as a flag and
// value pair.
Cell* trim(Cell* p, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with) {
  Cell hf = logic(head), tf = logic(tail), af = logic(auto_), lf = logic(lines), lla = logic(all);
  Cell wf = logic(with), wv = given_or_none(with);
  return forward(p, A_TRIM, {&hf, &tf, &af, &lf, &lla, &wf, &wv});
}

Cell* modify(Cell* p, Cell* field_word, Cell* value, bool case_) {
  Cell cf = logic(case_);
  return forward(p, A_MODIFY, {field_word, value, &cf});
}

// Shared by open, read and write, which need the answer without a push. A missing allow argument
// is sent as unset rather than none, and no flag goes before it.
bool open_port(Cell* p, bool new_, bool read, bool write, bool seek, Cell* allow, Cell* out) {
  Cell nf = logic(new_), rf = logic(read), wf = logic(write), sf = logic(seek);
  Cell av = allow ? *allow : Cell{T_UNSET, 0, 0, 0};
  return call_actor(p, A_OPEN, {&nf, &rf, &wf, &sf, &av}, out);
}

Cell* open(Cell* p, bool new_, bool read, bool write, bool seek, Cell* allow) {
  Root r;
  if (!open_port(p, new_, read, write, seek, allow, r)) return stack::arguments;
  return stack::push(r);
}

// read is open, copy, close; only /part and /seek reach the actor.
Cell* read(Cell* p_in, Cell* part, Cell* seek, bool, bool, bool, Cell*) {
  // The result of copy is kept in a Root while close runs, because it is the answer of the whole
  // action; what open and close return is dropped. A pending exit after one of the steps ends the
  // sequence at once, since the stack then belongs to the exit's target.
  Root p(*p_in), opened, result, closed;
  // open gets its new, read and write flags as false. The seek pointer becomes a bool here, so the
  // actor learns that /seek was used.
  if (!open_port(p, false, false, false, seek, nullptr, opened)) return stack::arguments;
  if (!copy_into(p, result, part, false, nullptr)) return stack::arguments;
  if (!call_actor(p, A_CLOSE, {}, closed)) return stack::arguments;
  return stack::push(result);
}

// write is open, insert, copy, close.
Cell* write(Cell* p_in, Cell* data, bool, bool, bool, bool, Cell* part, Cell* seek, Cell*, Cell*) {
  Root p(*p_in), value(*data), opened, inserted, result, closed;
  if (!open_port(p, false, false, true, seek, nullptr, opened)) return stack::arguments;
  // The inserted amount is limited only by an integer /part; another kind of part is sent to
  // insert as not given. The copy step below still gets part as it came.
  bool counted = part && part->is(T_INTEGER);
  // off stands for both /only and /dup as not used, and nv is the none that goes with the absent
  // /dup.
  Cell pf = logic(counted), pv = counted ? *part : none(), off = logic(false), nv = none();
  if (!call_actor(p, A_INSERT, {value, &pf, &pv, &off, &off, &nv}, inserted)) return stack::arguments;
  if (!copy_into(p, result, part, false, nullptr)) return stack::arguments;
  if (!call_actor(p, A_CLOSE, {}, closed)) return stack::arguments;
  return stack::push(result);
}

// Appends the whole text and returns what is left of the budget, without cutting at the limit.
// With a budget of 20, "make port! [" has 12 characters and leaves 8. The result can go below
// zero.
int32_t append_text(Cell* buffer, const char* text, int32_t budget) {
  string::append_cstring(buffer, text);
  return budget - static_cast<int32_t>(std::char_traits<char>::length(text));
}

}  // namespace

// Builds a port from an object or from another spec value; the prototype and the type number are
// not used. The port is pushed only once scheme and actor have passed their checks, so a failing
// make leaves no half-built port on the stack.
Cell* make(Cell* proto, Cell* given_in, int32_t) {
  Root given(*given_in), fields, scheme, port, registry, scheme_obj, actor;
  if (given->is(T_OBJECT)) {
    // An object is taken as the spec itself, not copied: its cell, with the same context, ends up
    // in the port's spec field.
    fields.cell = given.cell;
  } else {
    Root parts;
    system_field("standard", "url-parts", parts);
    if (!parts->is(T_OBJECT)) file::missing_service("system/standard/url-parts");
    fields.cell = *object::make(parts, given, T_OBJECT);
    // Building the spec object can leave an exit pending, and then fields holds nothing that may
    // be used.
    if (exit_pending()) return stack::arguments;
  }
  // The scheme is the value of the spec's first word, whatever that word is called, so the order
  // of the words matters. The count test keeps an object without words from being read at index 0.
  if (context::word_count(fields->w1) > 0) scheme.cell = object::get_values(fields)[0];
  if (!scheme->is(T_WORD)) fire(err::access_no_scheme, given);

  Root standard;
  system_field("standard", "port", standard);
  if (!standard->is(T_OBJECT)) file::missing_service("system/standard/port");
  // The standard port is a template. Duplicating it gives this port a context of its own, so the
  // fields set below do not change the template.
  object::duplicate(standard, port, true, nullptr, false);
  port->set_type(T_PORT);
  port->w2 = PORT_CLASS_ID;
  // Done with the context of the copy, now in w1, and after the cell has become a port!.
  object::attach_owner(port, port->w1);
  set_field(port, "spec", fields);
  set_field(port, "scheme", scheme);

  system_field("schemes", nullptr, registry);
  // The registry is a block of pairs, scheme word then scheme object, so selecting by the word
  // gives the object after it. Without a registry block the lookup is skipped and the object test
  // decides.
  if (registry->is(T_BLOCK)) scheme_obj.cell = *block::rs_select(registry, scheme);
  if (!scheme_obj->is(T_OBJECT)) fire(err::access_unknown_scheme, given);
  field(scheme_obj, "actor", actor);
  // Checked here so that a bad scheme definition fails at make and not at the first action.
  if (!actor->is(T_OBJECT) && !actor->is(T_HANDLE)) fire(err::access_invalid_actor, given);
  set_field(port, "actor", actor);
  return stack::push(port);
}

Cell* from_url(Cell* url_in) {
  Root url(*url_in), parser, fn, parts, off;
  const Cell* global = context::global_slot(symbol::make("url-parser"));
  // A missing global leaves parser without an object. field then answers none, and the function
  // test below reports the missing service.
  if (global) parser.cell = *global;
  Root name(word_of("parse-url"));
  field(parser, "parse-url", fn);
  if (!fn->is(T_FUNCTION)) file::missing_service("url-parser");
  make_logic(off, false);  // no /throw-error: a url that does not parse gives none
  if (!call_method(fn, parser, name, url, {off}, parts)) return stack::arguments;
  if (!parts->is(T_OBJECT)) fire(err::script_invalid_arg, url);
  Root proto;
  // make does not read its prototype; the datatype only fills the argument. parts is already an
  // object, so make takes it as the spec and skips system/standard/url-parts.
  make_datatype(proto, T_PORT);
  return make(proto, parts, T_PORT);
}

// A port has no shorter form: this is mold without refinements at indent 0.
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  return mold(value, buffer, false, false, false, arg, part, 0);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  // A port can be reached from its own fields. When it is already being written, the marker goes
  // out instead and part is updated through the pointer, which stops endless recursion.
  if (cycle_stack::emit_marker(value, buffer, &part, true)) return part;
  Root p(*value);
  part = append_text(buffer, "make port! [", part);
  // The fields are written one level deeper than the port itself, and part carries the remaining
  // budget through each step.
  part = object::serialize(p, buffer, false, all, flat, arg, part, true, indent + 1, true);
  // Puts the closing bracket at the port's own level, 4 spaces a step. At indent 2 that is 8
  // spaces, and part drops by 8.
  if (!flat && indent >= 1)
    for (int32_t i = 0; i < 4 * indent; i++, part--) string::append_char(buffer, ' ');
  return append_text(buffer, "]", part);
}

void init() {
  ActionSlots s;
  // These three stay as object! has them, since the base type given to register_type is T_OBJECT.
  // The remaining slots are set one by one, so that series and I/O actions go to the actor.
  for (Action a : {A_REFLECT, A_EVAL_PATH, A_COMPARE}) s.inherit(a);
  // The casts name the function type of the slot, so a function whose parameters no longer fit
  // fails to compile here. insert serves both append and insert and learns which from its last
  // argument.
  s.set(A_MAKE, static_cast<MakeFn>(make))
      .set(A_FORM, static_cast<FormFn>(form))
      .set(A_MOLD, static_cast<MoldFn>(mold))
      .set(A_APPEND, static_cast<InsertFn>(insert))
      .set(A_AT, static_cast<FrameFn>(at))
      .set(A_BACK, static_cast<FrameFn>(back))
      .set(A_CHANGE, static_cast<ChangeFn>(change))
      .set(A_CLEAR, static_cast<UnaryFn>(clear))
      .set(A_COPY, static_cast<CopyFn>(copy))
      .set(A_FIND, static_cast<FindFn>(find))
      .set(A_HEAD, static_cast<FrameFn>(head))
      .set(A_HEAD_Q, static_cast<FrameFn>(head_q))
      .set(A_INDEX_Q, static_cast<FrameFn>(index_q))
      .set(A_INSERT, static_cast<InsertFn>(insert))
      .set(A_LENGTH_Q, static_cast<LengthFn>(length_q))
      .set(A_MOVE, static_cast<MoveFn>(move))
      .set(A_NEXT, static_cast<FrameFn>(next))
      .set(A_PICK, static_cast<PickFn>(pick))
      .set(A_POKE, static_cast<PokeFn>(poke))
      .set(A_PUT, static_cast<PutFn>(put))
      .set(A_REMOVE, static_cast<RemoveFn>(remove))
      .set(A_REVERSE, static_cast<ReverseFn>(reverse))
      .set(A_SELECT, static_cast<SelectFn>(select))
      .set(A_SORT, static_cast<SortFn>(sort))
      .set(A_SKIP, static_cast<FrameFn>(skip))
      .set(A_SWAP, static_cast<SwapFn>(swap))
      .set(A_TAIL, static_cast<FrameFn>(tail))
      .set(A_TAIL_Q, static_cast<FrameFn>(tail_q))
      .set(A_TAKE, static_cast<TakeFn>(take))
      .set(A_TRIM, static_cast<TrimFn>(trim))
      .set(A_CREATE, static_cast<UnaryFn>(create))
      .set(A_CLOSE, static_cast<UnaryFn>(close))
      .set(A_DELETE, static_cast<UnaryFn>(delete_))
      .set(A_MODIFY, static_cast<ModifyFn>(modify))
      .set(A_OPEN, static_cast<OpenFn>(open))
      .set(A_QUERY, static_cast<UnaryFn>(query))
      .set(A_READ, static_cast<ReadFn>(read))
      .set(A_RENAME, static_cast<SwapFn>(rename))
      .set(A_UPDATE, static_cast<UnaryFn>(update))
      .set(A_WRITE, static_cast<WriteFn>(write));
  datatype::register_type(T_PORT, T_OBJECT, "port!", s);
}

}  // namespace vyn::port
