// Dispatch: the typed entry points through which any code forms, molds,
// compares, copies or otherwise acts on a value: each looks up the
// implementation of the first argument's datatype in the action table and
// calls it. The action! entries the interpreter calls (engine/actions.h)
// are thin adapters over these.
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/registry.h"

namespace vyn::actions {

constexpr int32_t NO_LIMIT = 0x7FFFFFFF;

// A port! whose actor is a native handle takes actions 25 (append) and up
// from the handle's actor table. Installed by the port! datatype: answers
// true for such a port, with the table's entry (null when empty) in *out.
using PortActorFn = bool (*)(const Cell* port, Action a, ActionSlot* out);
extern PortActorFn port_actor;

// The implementation of action `a` for `value` (whose datatype is `type`),
// port redirection included. An empty slot raises script expect-arg; an
// empty entry of a port's actor table raises access no-port-action.
ActionSlot get_action_ptr(uint8_t type, const Cell* value, Action a);
// The eval-path implementation of a value's datatype. An empty slot raises
// script bad-path-type2 (no path) or bad-path-type (path, datatype, the path
// cut after the element at index `step`).
ActionSlot get_path_action(const Cell* value, const Cell* path, const Cell* element, int32_t step);
// One path step: selects `element` in `parent` (sets it to `value` when
// given). The answer is a cell the slot gives, valid until the next allocation.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt);
// Compares the first two cells of the current frame; the result slot gets a logic!.
void compare_logic(int32_t op);

// Append the text of `value` to the string! `buffer`; return the budget left.
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
// Raw comparison: -1, 0, 1, or -2 when not comparable.
int32_t compare_values(Cell* a, Cell* b, int32_t op);
// Comparison as a truth value; an incomparable pair under an ordering raises
// script invalid-compare.
bool compare(Cell* a, Cell* b, int32_t op);

// Looks up an implementation; an empty slot raises script expect-arg.
ActionSlot get_action(uint8_t type, Action a);

// Typed dispatchers: the implementation of the first argument's datatype
// (for make and to: the datatype a datatype! stands for). Absent refinement
// arguments are nullptr. Cells must be stable (argument stack or Root).
// Results are cells the slot answers (often the first argument itself).
Cell* make(Cell* proto, Cell* given);
Cell* to(Cell* proto, Cell* given);
Cell* random(Cell* value, bool seed, bool secure, bool only);
Cell* reflect(Cell* value, int32_t field);
Cell* negate(Cell* value);
Cell* complement(Cell* value);
Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling);
bool even_q(Cell* value);
bool odd_q(Cell* value);
// Arithmetic and navigation slots read the current frame: these open a
// native frame, push the operands, run the slot and copy the result into `out`.
Cell* do_frame_action(Action a, Cell* out, const Cell* first, const Cell* second = nullptr);
// append/insert/change with the /part and /dup normalisation of the entries:
// `part` an integer! or a position in the limited series, `dup` an integer!.
Cell* append(Cell* series, Cell* value, Cell* part, bool only, Cell* dup);
Cell* insert(Cell* series, Cell* value, Cell* part, bool only, Cell* dup);
Cell* change(Cell* series, Cell* value, Cell* part, bool only, Cell* dup);
Cell* clear(Cell* series);
Cell* copy(Cell* value, Cell* part, bool deep, Cell* types);
Cell* find(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with,
           Cell* skip, bool last, bool reverse, bool tail, bool match);
Cell* select(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with,
             Cell* skip, bool last, bool reverse);
int32_t length_q(Cell* series);  // -1: none
Cell* move(Cell* origin, Cell* target, Cell* part);
Cell* pick(Cell* series, Cell* index);
Cell* poke(Cell* series, Cell* index, Cell* value);
Cell* put(Cell* series, Cell* key, Cell* value, bool case_);
Cell* remove(Cell* series, Cell* part, Cell* key);
Cell* reverse(Cell* series, Cell* part, Cell* skip);
Cell* sort(Cell* series, bool case_, Cell* skip, Cell* compare, Cell* part, bool all, bool reverse,
           bool stable);
Cell* swap(Cell* a, Cell* b);
Cell* take(Cell* series, Cell* part, bool deep, bool last);
Cell* trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with);
Cell* modify(Cell* target, Cell* field, Cell* value, bool case_);
Cell* create(Cell* value);
Cell* close(Cell* port);
Cell* delete_(Cell* value);
Cell* open(Cell* port, bool new_, bool read, bool write, bool seek, Cell* allow);
Cell* open_q(Cell* port);
Cell* query(Cell* target);
Cell* read(Cell* source, Cell* part, Cell* seek, bool binary, bool lines, bool info, Cell* as);
Cell* rename(Cell* from, Cell* to);
Cell* update(Cell* port);
Cell* write(Cell* dest, Cell* data, bool binary, bool lines, bool info, bool append, Cell* part, Cell* seek,
            Cell* allow, Cell* as);
// Runs a frame slot (absolute, add ... tail?) on the current frame.
void frame_action(Action a);

// The pick index of a cell: integer! its value, char! its code point,
// logic! 1 for true and 2 for false, anything else 0.
int32_t pick_index(const Cell* index);

// Form or mold a value into a new string! pushed on the argument stack.
Cell* form_value(Cell* value, int32_t limit = NO_LIMIT);
Cell* mold_value(Cell* value, bool only = false, bool all = false, bool flat = false,
                 int32_t limit = NO_LIMIT);

}  // namespace vyn::actions
