/*
 * Turns the interpreter's uniform action calls into typed dispatcher calls. An entry finds its
 * operands in the frame at stack::arguments, decodes refs into flags and cells, calls the
 * dispatcher or a shortcut for plain blocks, strings and maps, and leaves the answer in the
 * frame's first cell, where the first operand was. The k_actions rows tie number, word, spec text
 * and entry together: init copies the entries into the table, and bind_words later makes the
 * script words. The order of refinements in a spec text fixes the positions its entry reads from
 * refs, so the two must change together.
 */
#include "engine/actions.h"

#include "datatypes/block.h"
#include "datatypes/block_search.h"
#include "datatypes/error.h"
#include "runtime/errors.h"
#include "datatypes/logic.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "runtime/memory.h"
#include "datatypes/word.h"
#include "datatypes/map.h"
#include "engine/interpreter.h"
#include "engine/natives.h"
#include "runtime/stack.h"
#include "runtime/collector.h"

namespace vyn::actions {

// One slot more than there are actions, since an action's number is used as the index with no
// subtraction. The slots are null until init runs, and one without an entry in k_actions, such as
// set-path, stays null after it, so it must not be called through.
Entry table[ACTION_COUNT + 1] = {};

// ---------------------------------------------------------------------------
// The entries

namespace {

// stack::arguments is read afresh on each use, so the cell belongs to the frame that is current at
// that moment. Cell 0 holds the first operand and later receives the result: an entry must be done
// with the operand before it writes the answer.
inline Cell* arg(int32_t i) { return stack::arguments + i; }
// k counts the refinements of the spec from 0, not the argument cells: for mold, /only is 0, /all
// 1, /flat 2 and /part 3, though only /part has an argument. Testing for 0 or more works for
// refinements with and without arguments, as only absence is negative.
inline bool has(const int32_t* refs, int32_t k) { return refs[k] >= 0; }
// A refinement's argument cell, or null when the refinement is absent.
inline Cell* ref_arg(const int32_t* refs, int32_t k) { return refs[k] >= 0 ? stack::arguments + refs[k] : nullptr; }
// Copies the cell at once, so the answer may be a pointer that the next allocation would
// invalidate. A null answer, or the first cell itself, means there is nothing to copy: the first
// cell then stays as the implementation left it, which is the first argument if nothing overwrote
// it.
inline void result(const Cell* r) {
  if (r && r != stack::arguments) *stack::arguments = *r;
}
// A cell that is not an integer! sets no limit here. The text entries below run their dispatcher
// call only for a limit above 0, so they depend on NO_LIMIT being positive.
inline int32_t limit_of(const Cell* part) { return part->type() == T_INTEGER ? part->i2() : NO_LIMIT; }

// The cell of the type or prototype is also the result cell, so the new value replaces it in the
// frame.
void make_e(const int32_t*) { result(make(arg(0), arg(1))); }
void random_e(const int32_t* r) { result(random(arg(0), has(r, 0), has(r, 1), has(r, 2))); }
void reflect_e(const int32_t*) {
  // The field travels as a symbol id, taken from the word's w2 and resolved. A field that is not a
  // word of some kind is passed on as id 0.
  Cell* f = arg(1);
  result(reflect(arg(0), is_any_word(f->type()) ? static_cast<int32_t>(symbol::resolve(f->w2)) : 0));
}
void to_e(const int32_t*) { result(to(arg(0), arg(1))); }

// form and mold write into a new string!, cut to the /part limit afterwards.
void form_e(const int32_t* r) {
  // Null without /part. The cell itself goes to the datatype along with the number read from it,
  // so the two have to come from the same refinement.
  Cell* part = ref_arg(r, 0);
  int32_t limit = part ? limit_of(part) : NO_LIMIT;
  // The new string! sits in a pushed stack cell, which keeps it reachable and its cell stable
  // while form allocates. Writing it into the first cell instead would destroy the value still to
  // be formed.
  Cell* buf = string::rs_make_at(stack::push_cell(), 16);
  // A limit of 0 or less skips the datatype altogether, and the result is the new, still empty
  // string.
  if (limit > 0) {
    form(arg(0), buf, part, limit);
    // The limit is handed to the datatype, but its return value is ignored and the length is
    // enforced here. With a limit of 3, a buffer holding 12345 is cut to 123. The node is taken
    // from the stack cell after the call, not kept from before it.
    if (part) string::rs_truncate(buf->node(), limit);
  }
  // Only now is the first argument overwritten, once its text has been produced.
  result(buf);
}

void mold_e(const int32_t* r) {
  // /part is the fourth refinement of mold's spec, hence position 3, while in form's spec it is
  // the only one and has position 0.
  Cell* part = ref_arg(r, 3);
  int32_t limit = part ? limit_of(part) : NO_LIMIT;
  // As in form, the buffer needs a cell of its own because the value to mold is still in the first
  // one.
  Cell* buf = string::rs_make_at(stack::push_cell(), 16);
  if (limit > 0) {
    // The three flags follow the spec order /only, /all, /flat. The final 0 is the starting
    // indentation, as this is the outermost value; nested values get theirs from the datatypes.
    mold(arg(0), buf, has(r, 0), has(r, 1), has(r, 2), part, limit, 0);
    if (part) string::rs_truncate(buf->node(), limit);
  }
  result(buf);
}

// eval-path has one machine argument: set.
void eval_path_e(const int32_t* r) {
  // Unlike the other entries, this one accepts a null refs pointer, which means the path is read.
  // For a write, refs[0] only signals that a value is there: the value itself is taken from the
  // third cell, whatever index refs[0] holds.
  bool set = r && r[0] >= 0;
  // A null third argument is what tells the dispatcher to read instead of write.
  result(eval_path(arg(0), arg(1), set ? arg(2) : nullptr, nullptr, nullptr, nullptr, -1, false, false, false,
                   false));
}

void compare_e(const int32_t*) {
  // The operator number comes in the third cell as an integer. There is no spec behind this action
  // to check the operands, so its caller has to lay out all three cells itself. The answer goes
  // into a local first, because the next line overwrites the first operand.
  bool b = compare(arg(0), arg(1), arg(2)->i2());
  make_logic(arg(0), b);
}

// Entries built on frame_action pass just the action's number. The datatype's routine reads its
// operands from the running frame and writes the first cell itself, as word::index_q does, so
// there is no pointer to hand to result.
void absolute_e(const int32_t*) { frame_action(A_ABSOLUTE); }
void add_e(const int32_t*) { frame_action(A_ADD); }
void divide_e(const int32_t*) { frame_action(A_DIVIDE); }
void multiply_e(const int32_t*) { frame_action(A_MULTIPLY); }
// A one-operand action that uses the typed form: the dispatcher answers a cell, and result copies
// it if it is not already the first one.
void negate_e(const int32_t*) { result(negate(arg(0))); }
void power_e(const int32_t*) { frame_action(A_POWER); }
void remainder_e(const int32_t*) { frame_action(A_REMAINDER); }
void round_e(const int32_t* r) {
  // Only /to has an argument, so it is passed as a cell, null when absent; the six rounding modes
  // go as plain flags. Modes given together are not sorted out here but passed on as they are.
  result(round(arg(0), ref_arg(r, 0), has(r, 1), has(r, 2), has(r, 3), has(r, 4), has(r, 5), has(r, 6)));
}
void subtract_e(const int32_t*) { frame_action(A_SUBTRACT); }
// The test reads the first cell before make_logic writes the truth value over it, since arguments
// are evaluated before the call.
void even_q_e(const int32_t*) { make_logic(arg(0), even_q(arg(0))); }
void odd_q_e(const int32_t*) { make_logic(arg(0), odd_q(arg(0))); }
void and_e(const int32_t*) { frame_action(A_AND_T); }
void complement_e(const int32_t*) { result(complement(arg(0))); }
void or_e(const int32_t*) { frame_action(A_OR_T); }
void xor_e(const int32_t*) { frame_action(A_XOR_T); }

// /part and /dup carry cells, null when absent, and /only is a flag. insert and change declare the
// same three refinements in the same order, so their entries decode refs alike.
void append_e(const int32_t* r) { result(append(arg(0), arg(1), ref_arg(r, 0), has(r, 1), ref_arg(r, 2))); }
void at_e(const int32_t*) { frame_action(A_AT); }
void back_e(const int32_t*) { frame_action(A_BACK); }
void change_e(const int32_t* r) { result(change(arg(0), arg(1), ref_arg(r, 0), has(r, 1), ref_arg(r, 2))); }
void clear_e(const int32_t*) { result(clear(arg(0))); }
// /types is passed as the cell of its datatype! or typeset!, so null means that no type filter was
// given.
void copy_e(const int32_t* r) { result(copy(arg(0), ref_arg(r, 0), has(r, 1), ref_arg(r, 2))); }
void find_e(const int32_t* r) {
  // The pointer itself is compared: interpreter::no_refs is the shared array for a call without
  // refinements, so one comparison replaces eleven checks. Another array holding only -1 would
  // miss the shortcut and take the general call below.
  if (r == interpreter::no_refs && arg(0)->is(T_BLOCK)) {
    // The last argument separates the two users of find_plain: false here for find, true in
    // select_e.
    result(block::find_plain(arg(0), arg(1), false));
    return;
  }
  // The positions run from 0 for /part to 10 for /match. /with and /skip are passed as cells
  // because they have arguments; a refinement added in the middle of the spec would shift all the
  // positions after it.
  result(find(arg(0), arg(1), ref_arg(r, 0), has(r, 1), has(r, 2), has(r, 3), has(r, 4), ref_arg(r, 5),
              ref_arg(r, 6), has(r, 7), has(r, 8), has(r, 9), has(r, 10)));
}
void head_e(const int32_t*) { frame_action(A_HEAD); }
void head_q_e(const int32_t*) { frame_action(A_HEAD_Q); }
void index_q_e(const int32_t*) { frame_action(A_INDEX_Q); }
void insert_e(const int32_t* r) { result(insert(arg(0), arg(1), ref_arg(r, 0), has(r, 1), ref_arg(r, 2))); }
void length_q_e(const int32_t*) {
  // The series' own rule, without the look-up.
  int32_t n;
  // Blocks and strings are answered from their buffer: with 5 values and the head at 2 the count
  // is 3, and with the head at 7 it is 0. The count is in n before the first cell, which holds the
  // series, is overwritten.
  if (series_length(arg(0), &n)) {
    make_integer(arg(0), n);
    return;
  }
  // Other types are looked up. A negative count is the datatype's way of saying there is no
  // length, and the script then gets none instead of a number.
  n = length_q(arg(0));
  if (n < 0) make_none(arg(0)); else make_integer(arg(0), n);
}
void move_e(const int32_t* r) { result(move(arg(0), arg(1), ref_arg(r, 0))); }
void next_e(const int32_t*) { frame_action(A_NEXT); }
// A block and an integer index inside it: the element is read or written
// in place, the rest goes to the datatypes.
void pick_e(const int32_t*) {
  // With the head at 2, index 1 gives the cell at position 2 of the buffer. An index below 1 or
  // past the tail gives null and falls through to the datatype. Nothing allocates between finding
  // the cell and copying it, so the pointer is still good.
  if (Cell* e = block_element(arg(0), arg(1))) {
    *stack::arguments = *e;
    return;
  }
  // Reached with the frame untouched, so the datatype sees the original series and index.
  result(pick(arg(0), arg(1)));
}
void poke_e(const int32_t*) {
  // When this answers false it has changed nothing, so the datatype can do the whole write below.
  // That covers other series, other index types, indexes out of range, and blocks with an owner,
  // which has to be told of the change.
  if (poke_in_place(arg(0), arg(1), arg(2))) {
    *stack::arguments = *arg(2);
    return;
  }
  result(poke(arg(0), arg(1), arg(2)));
}
void put_e(const int32_t* r) { result(put(arg(0), arg(1), arg(2), has(r, 0))); }
// /part and /key both carry a cell; null for both means the single value at the index is removed.
void remove_e(const int32_t* r) { result(remove(arg(0), ref_arg(r, 0), ref_arg(r, 1))); }
void reverse_e(const int32_t* r) { result(reverse(arg(0), ref_arg(r, 0), ref_arg(r, 1))); }
void select_e(const int32_t* r) {
  // A map! without refinements goes straight to its own select, past the dispatcher. The constants
  // are what the general call would pass with no refinement present: null for /part, /with and
  // /skip, false for the flags.
  if (r == interpreter::no_refs && arg(0)->is(T_MAP)) {
    result(map::select(arg(0), arg(1), nullptr, false, false, false, false, nullptr, nullptr, false, false));
    return;
  }
  if (r == interpreter::no_refs && arg(0)->is(T_BLOCK)) {
    // The same search as find's shortcut, but true asks for select's answer, the value after the
    // match, instead of the position.
    result(block::find_plain(arg(0), arg(1), true));
    return;
  }
  // The first nine positions match find's, as both specs list these refinements in the same order;
  // select has no /tail or /match.
  result(select(arg(0), arg(1), ref_arg(r, 0), has(r, 1), has(r, 2), has(r, 3), has(r, 4), ref_arg(r, 5),
                ref_arg(r, 6), has(r, 7), has(r, 8)));
}
void sort_e(const int32_t* r) {
  // Cells and flags are mixed here: /skip, /compare and /part at 1 to 3 are cells, while /case at
  // 0 and /all, /reverse and /stable at 4 to 6 are flags.
  result(sort(arg(0), has(r, 0), ref_arg(r, 1), ref_arg(r, 2), ref_arg(r, 3), has(r, 4), has(r, 5), has(r, 6)));
}
void skip_e(const int32_t*) { frame_action(A_SKIP); }
void swap_e(const int32_t*) { result(swap(arg(0), arg(1))); }
void tail_e(const int32_t*) { frame_action(A_TAIL); }
void tail_q_e(const int32_t*) { frame_action(A_TAIL_Q); }
void take_e(const int32_t* r) { result(take(arg(0), ref_arg(r, 0), has(r, 1), has(r, 2))); }
void trim_e(const int32_t* r) {
  result(trim(arg(0), has(r, 0), has(r, 1), has(r, 2), has(r, 3), has(r, 4), ref_arg(r, 5)));
}
void create_e(const int32_t*) { result(create(arg(0))); }
void close_e(const int32_t*) { result(close(arg(0))); }
// The trailing underscore is needed because delete is a C++ keyword.
void delete_e(const int32_t*) { result(delete_(arg(0))); }
// The result of modify is its target, whatever the slot answers.
void modify_e(const int32_t* r) { modify(arg(0), arg(1), arg(2), has(r, 0)); }
void open_e(const int32_t* r) { result(open(arg(0), has(r, 0), has(r, 1), has(r, 2), has(r, 3), ref_arg(r, 4))); }
void open_q_e(const int32_t*) { result(open_q(arg(0))); }
void query_e(const int32_t*) { result(query(arg(0))); }
void read_e(const int32_t* r) {
  // /part and /seek come first in read's spec, at 0 and 1, whereas write has them at 4 and 5 after
  // its flags, so the two decodings cannot be copied from each other.
  result(read(arg(0), ref_arg(r, 0), ref_arg(r, 1), has(r, 2), has(r, 3), has(r, 4), ref_arg(r, 5)));
}
void rename_e(const int32_t*) { result(rename(arg(0), arg(1))); }
void update_e(const int32_t*) { result(update(arg(0))); }
void write_e(const int32_t* r) {
  // Positions 0 to 3 are flags and 4 to 7 are cells, in the order /part, /seek, /allow, /as.
  result(write(arg(0), arg(1), has(r, 0), has(r, 1), has(r, 2), has(r, 3), ref_arg(r, 4), ref_arg(r, 5),
               ref_arg(r, 6), ref_arg(r, 7)));
}

// One row per action. The number is both the slot in the table and the number given to the action!
// value, so it has to match the one the datatypes use. A null word leaves the action without a
// script name, and a null entry leaves its slot empty.
struct Spec {
  Action number;
  const char* word;  // null: no word (eval-path, compare)
  const char* spec;
  Entry entry;
};

// The 62 actions in table order (set-path has neither word nor entry).
// Type lists name only datatypes this build registers; the typesets
// (any-type!, series!, number! ...) come from the boot environment.
const Spec k_actions[] = {
    {A_MAKE, "make",
     R"~(["Makes a new value of a datatype from a given value"
         type [any-type!] "A datatype, or a value of the type to make (prototype)"
         spec [any-type!] "What the new value is made from"
         return: [any-type!]])~",
     make_e},
    {A_RANDOM, "random",
     R"~(["Gives a random value up to the given one; shuffles a series"
         value "The upper bound, or the series to shuffle (changed)"
         /seed "Seeds the generator with the value"
         /secure "Draws from the secure generator"
         /only "Picks one value of the series"
         return: [any-type!]])~",
     random_e},
    {A_REFLECT, "reflect",
     R"~(["Gives a property of a value (spec, body, words ...)"
         value [any-type!]
         field [word!] "The property; each datatype has its own"])~",
     reflect_e},
    {A_TO, "to",
     R"~(["Converts a value to a datatype"
         type [any-type!] "A datatype, or a value of the target type"
         spec [any-type!] "The value to convert"])~",
     to_e},
    {A_FORM, "form",
     R"~(["Gives the readable text of a value"
         value [any-type!]
         /part "Cuts the text"
           limit [integer!] "Characters at most"
         return: [string!]])~",
     form_e},
    {A_MOLD, "mold",
     R"~(["Gives the source text of a value"
         value [any-type!]
         /only "Leaves out the outer brackets of a block"
         /all "Writes values in their construction syntax"
         /flat "No line breaks nor indentation"
         /part "Cuts the text"
           limit [integer!] "Characters at most"
         return: [string!]])~",
     mold_e},
    {A_EVAL_PATH, nullptr, nullptr, eval_path_e},
    {A_SET_PATH, nullptr, nullptr, nullptr},
    {A_COMPARE, nullptr, nullptr, compare_e},
    {A_ABSOLUTE, "absolute",
     R"~(["Gives the value without its sign" value [number! char! pair! any-point! time! money!]])~", absolute_e},
    {A_ADD, "add", R"~(["Sum of two values" value1 [scalar! vector!] value2 [scalar! vector!]])~", add_e},
    {A_DIVIDE, "divide",
     R"~(["Quotient of two values" value1 [scalar! vector!] "Dividend" value2 [scalar! vector!] "Divisor"])~",
     divide_e},
    {A_MULTIPLY, "multiply", R"~(["Product of two values" value1 [scalar! vector!] value2 [scalar! vector!]])~", multiply_e},
    {A_NEGATE, "negate",
     R"~(["Gives the value with the opposite sign" number [number! pair! any-point! time! money! bitset!]])~", negate_e},
    {A_POWER, "power",
     R"~(["Raises a number to a power" number [number!] "The base" exponent [integer! float!] "The power"])~",
     power_e},
    {A_REMAINDER, "remainder",
     R"~(["What is left when the first value is divided by the second"
         value1 [scalar! vector!] value2 [scalar! vector!]])~",
     remainder_e},
    {A_ROUND, "round",
     R"~(["Rounds a value; halves go away from zero unless a refinement says otherwise"
         n [number! time! pair! any-point! money!]
         /to "Rounds to a multiple of the scale"
           scale [number! time! pair! any-point! money!] "Not zero"
         /even "Halves go to the even neighbour"
         /down "Truncates toward zero"
         /half-down "Halves go toward zero"
         /floor "Goes toward negative infinity"
         /ceiling "Goes toward positive infinity"
         /half-ceiling "Halves go toward positive infinity"])~",
     round_e},
    {A_SUBTRACT, "subtract",
     R"~(["Difference of two values" value1 [scalar! vector!] value2 [scalar! vector!]])~", subtract_e},
    {A_EVEN_Q, "even?",
     R"~(["Tells whether a number divides by 2" number [number! char! time! money!] return: [logic!]])~",
     even_q_e},
    {A_ODD_Q, "odd?",
     R"~(["Tells whether a number leaves 1 when divided by 2" number [number! char! time! money!]
         return: [logic!]])~",
     odd_q_e},
    {A_AND_T, "and~",
     R"~(["Bitwise or logical AND of two values"
         value1 [logic! integer! char! binary! typeset! bitset! pair! tuple! vector!]
         value2 [logic! integer! char! binary! typeset! datatype! bitset! pair! tuple! vector!]])~",
     and_e},
    {A_COMPLEMENT, "complement",
     R"~(["Gives the complement (bits inverted, truth negated)"
         value [logic! integer! tuple! typeset! bitset! binary!]])~",
     complement_e},
    {A_OR_T, "or~",
     R"~(["Bitwise or logical OR of two values"
         value1 [logic! integer! char! binary! typeset! bitset! pair! tuple! vector!]
         value2 [logic! integer! char! binary! typeset! datatype! bitset! pair! tuple! vector!]])~",
     or_e},
    {A_XOR_T, "xor~",
     R"~(["Bitwise or logical exclusive OR of two values"
         value1 [logic! integer! char! binary! typeset! bitset! pair! tuple! vector!]
         value2 [logic! integer! char! binary! typeset! datatype! bitset! pair! tuple! vector!]])~",
     xor_e},
    {A_APPEND, "append",
     R"~(["Adds values at the tail of a series; gives the series at its head"
         series [series! bitset! port!]
         value [any-type!]
         /part "Adds only part of the value"
           length [number! series!] "A count, or a position in the value"
         /only "Adds a block as one value"
         /dup "Adds the value several times"
           count [integer!]
         return: [series! bitset! port!]])~",
     append_e},
    {A_AT, "at",
     R"~(["Gives the series at an index" series [series! port!] index [integer! pair!]])~", at_e},
    {A_BACK, "back", R"~(["Gives the series one position back" series [series! port!]])~", back_e},
    {A_CHANGE, "change",
     R"~(["Overwrites values of a series; gives the series after the change"
         series [series! port!] "Where the change starts"
         value [any-type!] "The new value"
         /part "Replaces a given length or up to a position"
           range [number! series!]
         /only "Writes a block as one value"
         /dup "Writes the value several times"
           count [number!]])~",
     change_e},
    {A_CLEAR, "clear",
     R"~(["Removes the values from the index to the tail" series [series! bitset! map! none! port!]])~", clear_e},
    {A_COPY, "copy",
     R"~(["Gives a copy of a series or an object"
         value [series! bitset! any-object! map!]
         /part "Copies only part of it"
           length [number! series! pair!]
         /deep "Copies nested series too"
         /types "Copies only nested values of these types"
           kind [datatype! typeset!]])~",
     copy_e},
    {A_FIND, "find",
     R"~(["Gives the series where a value is found, or none"
         series [series! bitset! typeset! any-object! map! none!]
         value [any-type!]
         /part "Searches only part of the series"
           length [number! series!]
         /only "Looks for a series as one value"
         /case "Letter case matters"
         /same "Looks for this very value (same?)"
         /any "Wildcards * and ? in string searches"
         /with "Other wildcards than * and ?"
           wild [string!]
         /skip "Sees the series as records of a given size"
           size [integer!]
         /last "Searches backward from the tail"
         /reverse "Searches backward from the index"
         /tail "Gives the position after the match"
         /match "Matches at the index only; gives the position after the match"])~",
     find_e},
    {A_HEAD, "head", R"~(["Gives the series at its first index" series [series! port!]])~", head_e},
    {A_HEAD_Q, "head?",
     R"~(["Tells whether a series is at its first index" series [series! port!] return: [logic!]])~", head_q_e},
    {A_INDEX_Q, "index?",
     R"~(["Gives the index of a series, or of a word in its context" series [series! any-word! port!]
         return: [integer! none!]])~",
     index_q_e},
    {A_INSERT, "insert",
     R"~(["Inserts values at the index of a series; gives the series after them"
         series [series! bitset! port!]
         value [any-type!]
         /part "Inserts only part of the value"
           length [number! series!] "A count, or a position in the value"
         /only "Inserts a block as one value"
         /dup "Inserts the value several times"
           count [integer!]])~",
     insert_e},
    {A_LENGTH_Q, "length?",
     R"~(["Number of values from the index to the tail" series [series! bitset! tuple! map! none! port!]
         return: [integer! none!]])~",
     length_q_e},
    {A_MOVE, "move",
     R"~(["Moves values to another position or series"
         origin [series! port!]
         target [series!]
         /part "Moves a number of values"
           length [integer!]])~",
     move_e},
    {A_NEXT, "next", R"~(["Gives the series one position further" series [series! port!]])~", next_e},
    {A_PICK, "pick",
     R"~(["Gives the value at an index"
         series [series! bitset! pair! tuple! date! time! any-point! money! port!]
         index [scalar! any-string! any-word! block! logic!]])~",
     pick_e},
    {A_POKE, "poke",
     R"~(["Replaces the value at an index; gives the new value"
         series [series! bitset! any-point! port!]
         index [scalar! any-string! any-word! block! logic!]
         value [any-type!]])~",
     poke_e},
    {A_PUT, "put",
     R"~(["Replaces the value that follows a key; gives the new value"
         series [series! any-object! map!]
         key [scalar! any-string! all-word! binary!]
         value [any-type!]
         /case "Letter case matters"])~",
     put_e},
    {A_REMOVE, "remove",
     R"~(["Removes the value at the index; gives the series at the same index"
         series [series! bitset! map! none! port!]
         /part "Removes a number of values, or up to a position"
           length [number! char! series!]
         /key "Removes a key and its value"
           key [scalar! any-string! all-word! binary! block!]])~",
     remove_e},
    {A_REVERSE, "reverse",
     R"~(["Reverses the order of the values from the index"
         series [series! pair! tuple! any-point! port!]
         /part "Reverses only a given length or up to a position"
           length [number! series!]
         /skip "Sees the series as records of a given size"
           size [integer!]])~",
     reverse_e},
    {A_SELECT, "select",
     R"~(["Gives the value that follows a value found, or none"
         series [series! any-object! map! none!]
         value [any-type!]
         /part "Searches only part of the series"
           length [number! series!]
         /only "Looks for a series as one value"
         /case "Letter case matters"
         /same "Looks for this very value (same?)"
         /any "Wildcards * and ? in string searches"
         /with "Other wildcards than * and ?"
           wild [string!]
         /skip "Sees the series as records of a given size"
           size [integer!]
         /last "Searches backward from the tail"
         /reverse "Searches backward from the index"])~",
     select_e},
    {A_SORT, "sort",
     R"~(["Sorts a series in place, ascending unless asked otherwise"
         series [series! port!]
         /case "Letter case matters"
         /skip "Sees the series as records of a given size"
           size [integer!]
         /compare "Compares by a record offset or with a function"
           comparator [integer! block! any-function!]
         /part "Sorts only part of the series"
           length [number! series!]
         /all "Compares whole records (with /skip)"
         /reverse "Descending order"
         /stable "Keeps the order of equal values"])~",
     sort_e},
    {A_SKIP, "skip",
     R"~(["Gives the series moved by an offset" series [series! port!] offset [integer! pair!]])~", skip_e},
    {A_SWAP, "swap",
     R"~(["Exchanges the values at the indexes of two series" series1 [series! port!] series2 [series!]])~", swap_e},
    {A_TAIL, "tail", R"~(["Gives the series after its last value" series [series! port!]])~", tail_e},
    {A_TAIL_Q, "tail?",
     R"~(["Tells whether a series is past its last value" series [series! port!] return: [logic!]])~", tail_q_e},
    {A_TAKE, "take",
     R"~(["Removes values and gives them"
         series [series! none! port!]
         /part "Takes a number of values, or up to a position"
           length [number! series!]
         /deep "Copies nested series"
         /last "Takes from the tail"])~",
     take_e},
    {A_TRIM, "trim",
     R"~(["Removes blanks from a string, or none values from a block"
         series [series! port!]
         /head "Only at the head"
         /tail "Only at the tail"
         /auto "Indents the lines like the first one"
         /lines "Joins the lines and shrinks runs of blanks"
         /all "Removes every blank"
         /with "Removes the given characters instead"
           str [char! string! binary! integer!]])~",
     trim_e},
    {A_CREATE, "create", R"~(["Asks a port to create its target" port [file! url! block! port!]])~", create_e},
    {A_CLOSE, "close", R"~(["Closes a port" port])~", close_e},
    {A_DELETE, "delete", R"~(["Deletes a file or an empty folder" file [file! port!]])~", delete_e},
    {A_MODIFY, "modify",
     R"~(["Changes a mode of a series or an object"
         target [any-object! series! bitset!]
         field [word!]
         value [any-type!]
         /case "Letter case matters"])~",
     modify_e},
    {A_OPEN, "open",
     R"~(["Opens a port, made from a given value when needed"
         port [file! url! block! port!]
         /new "Creates the target anew"
         /read "For reading"
         /write "For writing"
         /seek "For random access"
         /allow "With these access rights"
           access [block!]])~",
     open_e},
    {A_OPEN_Q, "open?", R"~(["Tells whether a port is open" port])~", open_q_e},
    {A_QUERY, "query", R"~(["Gives information about a file or a port" target [file! port!]])~", query_e},
    {A_READ, "read",
     R"~(["Reads a file, a URL or another port"
         source [file! url! port!]
         /part "Reads a number of units"
           length [number!]
         /seek "Reads from a position"
           index [number!]
         /binary "Gives the bytes as they are"
         /lines "Gives a block of lines"
         /info "Gives the information of the target too"
         /as "Decodes the text from an encoding (UTF-8 by default)"
           encoding [word!]])~",
     read_e},
    {A_RENAME, "rename", R"~(["Renames a file" from [file! url! port!] to [file! url!]])~", rename_e},
    {A_UPDATE, "update", R"~(["Brings a port's state up to date" port])~", update_e},
    {A_WRITE, "write",
     R"~(["Writes to a file, a URL or another port"
         destination [file! url! port!]
         data [any-type!]
         /binary "Writes the bytes as they are"
         /lines "Writes each value of a block as one line"
         /info "Gives the information of the target"
         /append "Writes at the end"
         /part "Writes a number of units"
           length [number!]
         /seek "Writes at a position"
           index [number!]
         /allow "With these access rights"
           access [block!]
         /as "Encodes the text in an encoding (UTF-8 by default)"
           encoding [word!]])~",
     write_e},
};
// Stops the build when a row is added or dropped without ACTION_COUNT changing with it. It
// compares counts only, so the numbers in the rows must be kept distinct by hand.
static_assert(sizeof k_actions / sizeof k_actions[0] == ACTION_COUNT);

}  // namespace

// Slots are chosen by the row's number, not its position, so the order of the rows does not matter
// here. If two rows shared a number, the later one would win and another slot would stay null.
void init() {
  for (const Spec& s : k_actions) table[s.number] = s.entry;
}

// Kept apart from init because the spec texts have to be scanned, which needs the lexer, while the
// table holds nothing but function pointers.
void bind_words() {
  // Rows without a word are skipped: eval-path, set-path and compare get no action! word.
  // Eval-path and compare are still reachable by number through the table.
  for (const Spec& s : k_actions)
    if (s.word) natives::bind_builtin(T_ACTION, s.number, s.word, s.spec);
}

}  // namespace vyn::actions
