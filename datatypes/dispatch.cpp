/*
 * Routes an action on a value to the function its datatype has registered in the slot table,
 * casting the untyped slot to the signature of that action. Most wrappers go through slot_of,
 * which reads the table directly and leaves ports and empty slots to get_action_ptr; there a port
 * may be claimed by the port_actor hook, and an empty slot ends in a script error. append, insert
 * and change share normalise, which turns /part and /dup into plain counts before the slot runs.
 * make, to, compare, form and mold look up by type alone, so the port hook has no say in them.
 */
#include "datatypes/dispatch.h"

#include "datatypes/block.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "datatypes/logic.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "runtime/memory.h"
#include "datatypes/word.h"
#include "runtime/stack.h"
#include "runtime/collector.h"

namespace vyn::actions {

// While this is null, ports are served from the slot table like other types.
PortActorFn port_actor = nullptr;

// The test against A_APPEND relies on the order of the Action enum: actions numbered below it skip
// the port hook. When the hook answers false, the port falls through to the ordinary table.
ActionSlot get_action_ptr(uint8_t type, const Cell* value, Action a) {
  if (type == T_PORT && a >= A_APPEND && port_actor) [[unlikely]] {
    ActionSlot s = nullptr;
    if (port_actor(value, a, &s)) {
      // A hook that answers true with a null slot has claimed the port but lacks this action, so
      // the error is raised here instead of trying the table.
      if (!s) fire(err::access_no_port_action);
      return s;
    }
  }
  // The look-up inline; get_action only to raise the error.
  if (ActionSlot s = datatype::slot(type, a)) [[likely]]
    return s;
  return get_action(type, a);
}

// Only the parent value's type picks the slot; path, element and step serve the error. Without a
// path the error can name just the element and the datatype.
ActionSlot get_path_action(const Cell* value, const Cell* path, const Cell* element, int32_t step) {
  ActionSlot s = datatype::slot(value->type(), A_EVAL_PATH);
  if (s) [[likely]]
    return s;
  Root dt, el(*element);
  make_datatype(dt, value->type());
  if (!path) fire(err::script_bad_path_type2, el, dt);
  Root p(*path);
  // The path up to the failing element.
  Cell* cut = block::clone(p, false, false);
  // Gives the copy the original's type, so the error shows the same kind of path. The copy is what
  // gets shortened below; the path being evaluated must keep its length.
  cut->set_type(p->type());
  // step counts from the path's head: for a/b/c at head 0 failing at step 1, keep is 2 and the
  // error shows a/b.
  int32_t keep = cut->head() + step + 1;
  if (keep < static_cast<int32_t>(memory::buffer(cut->node())->length()))
    memory::buffer(cut->node())->set_length(static_cast<uint32_t>(keep < 0 ? 0 : keep));
  Root c(*cut);
  fire(err::script_bad_path_type, p, dt, c);
}

// index does double duty: the slot receives it, and on failure it tells get_path_action where to
// cut the path.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt) {
  auto fn = reinterpret_cast<EvalPathFn>(get_path_action(parent, path, element, index));
  return fn(parent, element, value, path, gparent, p_item, index, case_, get, tail, evt);
}

// Works on the current frame's two argument cells. The result overwrites the left one, which is
// allowed only after compare has read both, and the top is lowered so that one value remains.
void compare_logic(int32_t op) {
  Cell* a = stack::arguments;
  bool r = compare(a, a + 1, op);
  make_logic(a, r);
  stack::top = a + 1;
}

// The error takes its call from the stack and its argument word from position 0, so it describes
// the call running now and blames that call's first argument.
ActionSlot get_action(uint8_t type, Action a) {
  ActionSlot s = datatype::slot(type, a);
  if (!s) {
    Root call, dt, argw;
    stack::get_call(call);
    make_datatype(dt, type);
    error::argument_word(0, argw);
    fire(err::script_expect_arg, call, dt, argw);
  }
  return s;
}

namespace {
// The error of an empty slot, out of line so that the callers below stay
// bare jumps to the slot.
[[noreturn, gnu::noinline, gnu::cold]] void no_slot(uint8_t type, Action a) {
  // Repeats the failed look-up for the sake of its error; the line after it keeps the noreturn
  // promise should this call come back.
  get_action(type, a);
  runtime_error(rterr::no_switch);
}
}  // namespace

// Forms and molds of whole blocks come through here once per value.
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part) {
  ActionSlot s = datatype::slot(value->type(), A_FORM);
  if (!s) [[unlikely]] no_slot(value->type(), A_FORM);
  return reinterpret_cast<FormFn>(s)(value, buffer, arg, part);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent) {
  ActionSlot s = datatype::slot(value->type(), A_MOLD);
  if (!s) [[unlikely]] no_slot(value->type(), A_MOLD);
  return reinterpret_cast<MoldFn>(s)(value, buffer, only, all, flat, arg, part, indent);
}

// Gives the raw ordering instead of a yes or no. Two logic values are subtracted directly, so w1
// of 0 against 1 gives -1 whatever op is. A -2 from the datatype's function is handed on
// untouched, unlike in compare.
int32_t compare_values(Cell* a, Cell* b, int32_t op) {
  auto fn = reinterpret_cast<CompareFn>(get_action(a->type(), A_COMPARE));
  if (a->type() == T_LOGIC && b->type() == T_LOGIC) return static_cast<int32_t>(a->w1) - static_cast<int32_t>(b->w1);
  return fn(a, b, op);
}

// The left value's type alone chooses the comparing function, which must cope with whatever type
// stands on the right.
bool compare(Cell* a, Cell* b, int32_t op) {
  auto fn = reinterpret_cast<CompareFn>(get_action(a->type(), A_COMPARE));
  int32_t r = fn(a, b, op);
  // -2 means the two values cannot be compared. Tests of equality then have a natural answer,
  // while an ordering such as lesser has none and raises an error.
  if (r == -2) {
    switch (op) {
      case C_EQUAL: case C_STRICT_EQUAL: case C_SAME: case C_WORD_CASE: case C_WORD: case C_FIND:
        return false;
      case C_NOT_EQUAL:
        return true;
      default:
        fire(err::script_invalid_compare, a, b);
    }
  }
  // From here r is read by its sign against zero: -1 makes C_LESSER_EQUAL true and C_GREATER
  // false. The equality kinds share the default.
  switch (op) {
    case C_NOT_EQUAL: return r != 0;
    case C_LESSER: return r < 0;
    case C_LESSER_EQUAL: return r <= 0;
    case C_GREATER: return r > 0;
    case C_GREATER_EQUAL: return r >= 0;
    default: return r == 0;
  }
}

namespace {

// The cast is unchecked: Fn must be the exact signature under which the datatypes fill slot a, or
// the call passes its arguments wrongly.
template <typename Fn>
Fn slot_of(const Cell* v, Action a) {
  // The table look-up inline for everything but ports.
  uint8_t t = v->type();
  if (t != T_PORT) [[likely]] {
    if (ActionSlot s = datatype::slot(t, a)) [[likely]]
      return reinterpret_cast<Fn>(s);
  }
  return reinterpret_cast<Fn>(get_action_ptr(t, v, a));
}

// A prototype is either a datatype value, whose w1 holds the wanted type id, or an example value
// that stands for its own type.
uint8_t make_type(const Cell* proto) {
  return proto->type() == T_DATATYPE ? static_cast<uint8_t>(proto->w1) : proto->type();
}

// Tells whether a cell's node leads to a buffer with a length, which clamp_head reads; other types
// must be kept away from it.
bool has_buffer(uint8_t t) { return is_series_type(t) || t == T_MAP; }

// A cell keeps its own head while the buffer can shrink through another cell, so the head may lie
// past the end. With length 3, a head of 5 becomes 3. The cell itself is changed.
void clamp_head(Cell* s) {
  int32_t len = static_cast<int32_t>(memory::buffer(s->node())->length());
  if (s->head() > len) s->set_head(len);
}

// Answers false when the action must do nothing.
bool normalise(Cell* target, Cell* value, Cell* part_arg, Cell* dup_arg, bool is_change, bool is_insert,
               int32_t* part, int32_t* dup) {
  if (is_insert && target->type() != T_PORT && has_buffer(target->type())) clamp_head(target);
  *part = -1;
  // For change, /part measures how much of the target is replaced; for append and insert it
  // measures how much of the value is taken. The limit therefore applies to a different cell in
  // each case, and only change accepts one without a buffer.
  if (part_arg) {
    Cell* limited = is_change ? target : value;
    if (!is_change) {
      if (!has_buffer(limited->type())) fire(err::script_invalid_part, part_arg);
      clamp_head(limited);
    } else if (limited->type() != T_PORT && limited->type() != T_IMAGE && has_buffer(limited->type())) {
      clamp_head(limited);
    }
    int32_t count;
    if (part_arg->type() == T_INTEGER) {
      count = part_arg->i2();
    } else {
      // A /part that is no integer must be another position in the same series, so type and node
      // have to match. Ports are refused here even when both agree.
      if (part_arg->type() != limited->type() || part_arg->node() != limited->node() ||
          limited->type() == T_PORT) {
        Root ref(refs::part);
        fire(err::script_invalid_refine_arg, ref, part_arg);
      }
      clamp_head(part_arg);
      // With limited at head 2 and the /part position at 5 the count is 3; the other way round it
      // is -3 and is handled below.
      count = part_arg->head() - limited->head();
    }
    // change/part 0 replaces nothing and so inserts the value; for append and
    // insert a count of 0 limits the value to nothing.
    if (count == 0 && !is_change) return false;
    // A negative count reaches backwards: the head moves back and the count turns positive. Head 5
    // with -3 becomes head 2 with 3; head 2 with -5 stops at the start, giving head 0 with 2. The
    // caller's cell is moved, and at head 0 there is nothing to take.
    if (count < 0) {
      if (limited->head() == 0) return false;
      int32_t back = limited->head() + count < 0 ? limited->head() : -count;
      limited->set_head(limited->head() - back);
      count = back;
    }
    *part = count;
  }
  *dup = 1;
  // A /dup of zero, below zero or of a type other than integer cancels the whole action, change
  // included.
  if (dup_arg) {
    *dup = dup_arg->type() == T_INTEGER ? dup_arg->i2() : 0;
    if (*dup <= 0) return false;
  }
  return true;
}

}  // namespace

// The type id is passed along as well, so one function can serve several datatypes.
Cell* make(Cell* proto, Cell* given) {
  uint8_t t = make_type(proto);
  return reinterpret_cast<MakeFn>(get_action(t, A_MAKE))(proto, given, t);
}

Cell* to(Cell* proto, Cell* given) {
  uint8_t t = make_type(proto);
  return reinterpret_cast<MakeFn>(get_action(t, A_TO))(proto, given, t);
}

Cell* random(Cell* v, bool seed, bool secure, bool only) { return slot_of<RandomFn>(v, A_RANDOM)(v, seed, secure, only); }
Cell* reflect(Cell* v, int32_t field) { return slot_of<ReflectFn>(v, A_REFLECT)(v, field); }
Cell* negate(Cell* v) { return slot_of<UnaryFn>(v, A_NEGATE)(v); }
Cell* complement(Cell* v) { return slot_of<UnaryFn>(v, A_COMPLEMENT)(v); }
Cell* round(Cell* v, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
  return slot_of<RoundFn>(v, A_ROUND)(v, scale, even, down, half_down, floor, ceiling, half_ceiling);
}
bool even_q(Cell* v) { return slot_of<PredicateFn>(v, A_EVEN_Q)(v); }
bool odd_q(Cell* v) { return slot_of<PredicateFn>(v, A_ODD_Q)(v); }

// Calls an action whose function takes its operands from the stack frame instead of parameters.
// The slot is fetched before the frame opens, so an error for a missing one still reports the
// caller's own call.
Cell* do_frame_action(Action a, Cell* out, const Cell* first, const Cell* second) {
  auto fn = slot_of<FrameFn>(first, a);
  Cell w{T_WORD, 0, 0, 0xFFFFFFFFu};
  // Taken before the frame is opened, so that restoring it later drops the frame, the operands and
  // anything the function left above them.
  Cell* saved_top = stack::top;
  stack::Frame* f = stack::open_native_frame(&w);
  stack::push(first);
  if (second) stack::push(second);
  fn();
  *out = *stack::arguments;
  // Close without touching what the caller had pushed.
  stack::ftop = f;
  // saved_base is the caller's argument base as kept in the frame; without putting it back the
  // caller would read its arguments from the closed frame.
  stack::arguments = stack::at(f->saved_base);
  stack::top = saved_top;
  return out;
}

namespace {

// The slot is looked up before normalise, so a type without append is reported ahead of a bad
// /part. When normalise answers false the series is returned with nothing added.
[[gnu::noinline]] Cell* append_refined(Cell* series, Cell* value, Cell* part, bool only, Cell* dup) {
  int32_t p, d;
  auto fn = slot_of<InsertFn>(series, A_APPEND);
  if (!normalise(series, value, part, dup, false, false, &p, &d)) return series;
  return fn(series, value, p, only, d, true);
}

// A port, or a datatype without append (which raises the error).
[[gnu::noinline]] Cell* append_unslotted(Cell* series, Cell* value, bool only) {
  auto fn = reinterpret_cast<InsertFn>(get_action_ptr(series->type(), series, A_APPEND));
  return fn(series, value, -1, only, 1, true);
}

}  // namespace

// Without /part and /dup there is nothing to normalise: the slot is reached
// by jumps alone, a block's without the look-up.
Cell* append(Cell* series, Cell* value, Cell* part, bool only, Cell* dup) {
  if (part || dup) [[unlikely]] return append_refined(series, value, part, only, dup);
  uint8_t t = series->type();
  // append and insert on a block share one function; the final argument is true for append and
  // false for insert.
  if (t == T_BLOCK) return block::insert(series, value, -1, only, 1, true);
  ActionSlot s = datatype::slot(t, A_APPEND);
  if (t == T_PORT || !s) [[unlikely]] return append_unslotted(series, value, only);
  return reinterpret_cast<InsertFn>(s)(series, value, -1, only, 1, true);
}

namespace {
[[gnu::noinline]] Cell* insert_general(Cell* series, Cell* value, Cell* part, bool only, Cell* dup) {
  int32_t p, d;
  auto fn = slot_of<InsertFn>(series, A_INSERT);
  if (!normalise(series, value, part, dup, false, true, &p, &d)) return series;
  return fn(series, value, p, only, d, false);
}
}  // namespace

Cell* insert(Cell* series, Cell* value, Cell* part, bool only, Cell* dup) {
  if (!part && !dup) {
    // Without refinements normalising comes down to clamping the head.
    uint8_t t = series->type();
    if (t == T_BLOCK) return block::insert(series, value, -1, only, 1, false);
    ActionSlot s = datatype::slot(t, A_INSERT);
    // Ports and types with an empty slot drop through to insert_general, whose slot_of asks the
    // port hook or raises the error.
    if (t != T_PORT && s) [[likely]] {
      if (has_buffer(t)) clamp_head(series);
      return reinterpret_cast<InsertFn>(s)(series, value, -1, only, 1, false);
    }
  }
  return insert_general(series, value, part, only, dup);
}

// With a negative /part the series cell itself is moved back by normalise, so the slot starts
// replacing at the earlier position.
Cell* change(Cell* series, Cell* value, Cell* part, bool only, Cell* dup) {
  int32_t p, d;
  auto fn = slot_of<ChangeFn>(series, A_CHANGE);
  if (!normalise(series, value, part, dup, true, false, &p, &d)) return series;
  return fn(series, value, p, only, d);
}

Cell* clear(Cell* s) { return slot_of<UnaryFn>(s, A_CLEAR)(s); }

namespace {
[[noreturn, gnu::noinline, gnu::cold]] void bad_copy_types(const Cell* types) {
  Root call, dt, argw;
  stack::get_call(call);
  make_datatype(dt, types->type());
  make_none(argw);
  fire(err::script_expect_arg, call, dt, argw);
}
}  // namespace

Cell* copy(Cell* value, Cell* part, bool deep, Cell* types) {
  auto fn = slot_of<CopyFn>(value, A_COPY);
  if (types && types->type() != T_DATATYPE && types->type() != T_TYPESET) bad_copy_types(types);
  // The result goes into a newly pushed stack cell, made unset first so that it holds a valid
  // value until the slot fills it.
  Cell* target = make_unset(stack::push_cell());
  return fn(value, target, part, deep, types);
}

Cell* find(Cell* s, Cell* v, Cell* part, bool only, bool case_, bool same, bool any, Cell* with, Cell* skip,
           bool last, bool reverse, bool tail, bool match) {
  return slot_of<FindFn>(s, A_FIND)(s, v, part, only, case_, same, any, with, skip, last, reverse, tail, match);
}

Cell* select(Cell* s, Cell* v, Cell* part, bool only, bool case_, bool same, bool any, Cell* with, Cell* skip,
             bool last, bool reverse) {
  return slot_of<SelectFn>(s, A_SELECT)(s, v, part, only, case_, same, any, with, skip, last, reverse);
}

int32_t length_q(Cell* s) { return slot_of<LengthFn>(s, A_LENGTH_Q)(s); }
Cell* move(Cell* origin, Cell* target, Cell* part) { return slot_of<MoveFn>(origin, A_MOVE)(origin, target, part); }

// Logic picks one of two: true gives 1 and false gives 2. Other index types give 0, so a slot that
// supports them must look at the original index cell passed beside the number.
int32_t pick_index(const Cell* index) {
  switch (index->type()) {
    case T_INTEGER: return index->i2();
    case T_CHAR: return index->i2();
    case T_LOGIC: return index->w1 ? 1 : 2;
    default: return 0;
  }
}

// A block at an integer index goes straight to the series code.
Cell* pick(Cell* s, Cell* index) {
  // This bypasses the block's own pick slot, so replacing that slot alone does not change integer
  // picks made here. poke has the same shortcut.
  if (s->is(T_BLOCK) && index->is(T_INTEGER)) return series::pick(s, index->i2(), index);
  return slot_of<PickFn>(s, A_PICK)(s, pick_index(index), index);
}
Cell* poke(Cell* s, Cell* index, Cell* value) {
  if (s->is(T_BLOCK) && index->is(T_INTEGER)) return series::poke(s, index->i2(), value, index);
  return slot_of<PokeFn>(s, A_POKE)(s, pick_index(index), value, index);
}
Cell* put(Cell* s, Cell* key, Cell* value, bool case_) { return slot_of<PutFn>(s, A_PUT)(s, key, value, case_); }
Cell* remove(Cell* s, Cell* part, Cell* key) { return slot_of<RemoveFn>(s, A_REMOVE)(s, part, key); }
Cell* reverse(Cell* s, Cell* part, Cell* skip) { return slot_of<ReverseFn>(s, A_REVERSE)(s, part, skip); }
Cell* sort(Cell* s, bool case_, Cell* skip, Cell* compare, Cell* part, bool all, bool reverse, bool stable) {
  return slot_of<SortFn>(s, A_SORT)(s, case_, skip, compare, part, all, reverse, stable);
}
Cell* swap(Cell* a, Cell* b) { return slot_of<SwapFn>(a, A_SWAP)(a, b); }
Cell* take(Cell* s, Cell* part, bool deep, bool last) {
  // Blocks skip the slot table here too, whatever the refinements.
  if (s->is(T_BLOCK)) return block::take(s, part, deep, last);
  return slot_of<TakeFn>(s, A_TAKE)(s, part, deep, last);
}
Cell* trim(Cell* s, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with) {
  return slot_of<TrimFn>(s, A_TRIM)(s, head, tail, auto_, lines, all, with);
}
Cell* modify(Cell* t, Cell* field, Cell* value, bool case_) {
  return slot_of<ModifyFn>(t, A_MODIFY)(t, field, value, case_);
}

Cell* create(Cell* v) { return slot_of<UnaryFn>(v, A_CREATE)(v); }
Cell* close(Cell* v) { return slot_of<UnaryFn>(v, A_CLOSE)(v); }
Cell* delete_(Cell* v) { return slot_of<UnaryFn>(v, A_DELETE)(v); }
Cell* open(Cell* port, bool new_, bool read, bool write, bool seek, Cell* allow) {
  return slot_of<OpenFn>(port, A_OPEN)(port, new_, read, write, seek, allow);
}
Cell* open_q(Cell* v) { return slot_of<UnaryFn>(v, A_OPEN_Q)(v); }
Cell* query(Cell* v) { return slot_of<UnaryFn>(v, A_QUERY)(v); }
Cell* read(Cell* source, Cell* part, Cell* seek, bool binary, bool lines, bool info, Cell* as) {
  return slot_of<ReadFn>(source, A_READ)(source, part, seek, binary, lines, info, as);
}
// Borrows swap's signature, as both take just two cells; the type of from chooses the slot.
Cell* rename(Cell* from, Cell* to) { return slot_of<SwapFn>(from, A_RENAME)(from, to); }
Cell* update(Cell* v) { return slot_of<UnaryFn>(v, A_UPDATE)(v); }
Cell* write(Cell* dest, Cell* data, bool binary, bool lines, bool info, bool append, Cell* part, Cell* seek,
            Cell* allow, Cell* as) {
  return slot_of<WriteFn>(dest, A_WRITE)(dest, data, binary, lines, info, append, part, seek, allow, as);
}

// For functions that read their operands from the current frame: the first argument only selects
// the slot, and nothing is passed to it.
void frame_action(Action a) {
  Cell* v = stack::arguments;
  reinterpret_cast<FrameFn>(get_action_ptr(v->type(), v, a))();
}

// A limit is passed on as a /part budget: the walkers stop once it is spent,
// so a cut text never costs the walk of the whole value.
Cell* form_value(Cell* value, int32_t limit) {
  // The text is built in a newly pushed stack cell that stays there for the caller. A limit of
  // zero or less returns it empty.
  Cell* buf = string::rs_make_at(stack::push_cell(), 16);
  if (limit <= 0) return buf;
  Cell part;
  make_integer(&part, limit);
  // Without a limit the slot gets a null part cell. Otherwise it gets a pointer to a local, valid
  // only during this call.
  form(value, buf, limit == NO_LIMIT ? nullptr : &part, limit);
  // The budget only tells the walkers when to stop, and the last piece written may overshoot it,
  // so the exact length is enforced here.
  if (limit != NO_LIMIT) string::rs_truncate(buf->node(), limit);
  return buf;
}

Cell* mold_value(Cell* value, bool only, bool all, bool flat, int32_t limit) {
  Cell* buf = string::rs_make_at(stack::push_cell(), 16);
  if (limit <= 0) return buf;
  Cell part;
  make_integer(&part, limit);
  // Molding starts at indent 0; the budget and the cut afterwards work as in form_value.
  mold(value, buf, only, all, flat, limit == NO_LIMIT ? nullptr : &part, limit, 0);
  if (limit != NO_LIMIT) string::rs_truncate(buf->node(), limit);
  return buf;
}

}  // namespace vyn::actions
