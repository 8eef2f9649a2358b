// object!: a context of named fields owned by a value, with optional change
// handlers.
//
// Cell: header type 32; w1 the node of the object's context (kind 2, self
// flag; the context's owner cell holds a copy of the object cell); w2 the
// class id; w3 the node of the events record, or 0 when the object has none.
//
// Class ids: objects made by compiled code carry small ids fixed when the
// code was compiled; ids drawn at run time come from a counter above
// 1000000, so both kinds never meet. Objects made from one prototype
// without new words share the prototype's id.
//
// Events record: a block of two pair! cells, [0] for on-change*, [1] for
// on-deep-change*. x = field index * 65536 + the handler's local slot count
// (the index half is -1 when the object has no such field); y = the spec
// node the count was computed for (0 when not yet known), so a replaced
// handler has its count recomputed at its next call.
//
// Header bit 13 of a word in an object's key block marks a field written
// since the marks were last cleared (make clears them after its spec ran).
//
// Cells passed in must be stable (argument stack, root guards): nearly every
// routine here may allocate or run user code.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn {

namespace object {

constexpr int32_t FIRST_CLASS_ID_BASE = 1000000;  // drawn ids start above it
enum EventSlot : int32_t { EV_ON_CHANGE = 0, EV_ON_DEEP_CHANGE = 1 };

int32_t next_class_id();

// ---- Field routines
Cell* get_field(Cell* obj, const Cell* word);  // the value, or a shared none; valid until the next allocation
Cell* get_values(Cell* obj);                    // the first value cell; valid until the next allocation
void clear_new_lines(Node buffer);              // bit 30 off on every cell of a block buffer
void clear_changed(Node ctx);                   // bit 13 off on every word of a context
bool word_of_class_q(const Cell* word, int32_t class_id);  // the word's value is an object of that class
bool slot_of_class_q(Node ctx, int32_t i, int32_t class_id);
// The object branch of `set`: every field gets a value from `value` (a
// block's values by position, an object's by field name) or `value` itself.
void set_many(Cell* obj, Cell* value, bool any, bool only, bool some);

// ---- Events
Node find_events(Node ctx);  // a new record from the handler fields present, or 0
Node make_events(Node spec1, Node spec2, int32_t index1, int32_t count1, int32_t index2, int32_t count2);
bool has_on_deep_q(const Cell* obj);
// Calls the on-change* handler (nothing when the object has no events
// record or no such field). `word` need not be bound to the object.
void fire_on_change(Cell* obj, Cell* word, Cell* old_value, Cell* new_value);
// Calls the on-deep-change* handler; `new_value` may be null (none).
// An owner without an events record raises script invalid-obj-evt.
void fire_on_deep_change(Cell* owner, Cell* word, Cell* target, Cell* action, Cell* new_value, int32_t index,
                         int32_t part);
// Compiled-code entries: the field was written and the argument stack holds
// the new value with a copy of the old one above it (both are left there).
void fire_on_set(Cell* obj, Cell* word);
void fire_on_set_ctx(Node ctx, Cell* word);
void fire_on_set_word(Cell* holder, Cell* word);  // holder: a word whose value is the object

// ---- Construction and copying
// Pushes an object cell for an existing context (no events record).
Cell* push(Node ctx, int32_t class_id);
// Installs a new events record on the object at the argument stack top;
// answers the record's node.
Node attach_events(Node ctx, int32_t on_change_index, int32_t on_change_count, int32_t on_deep_index,
                   int32_t on_deep_count);
Cell* push_with_events(Node ctx, Node events, int32_t class_id);
Cell* make_at(Cell* c, uint32_t room);  // a new empty object in c: class id 0, no events
// The new object is pushed and answered.
Cell* construct(Cell* fields, Cell* proto, bool only);
bool construct_fields(Node ctx, Cell* spec, bool only);  // true when words were added
// types: a datatype! or typeset!, or null/none.
Cell* duplicate(Cell* src, Cell* target, bool deep, Cell* types, bool new_events);
bool merge_spec(Node target, Node source);  // true when the target grew
void copy_series_fields(Node proto_ctx, Node new_ctx, bool copy_others);
// Replaces the function! in `fn` (stable) by a copy whose body is bound to
// the object context and to a context of its own.
void rebind_function(Cell* fn, Node obj_ctx);
// Computes and stores the events record, makes the object the owner of its
// series fields when it has on-deep-change*, and refreshes the owner cell.
void attach_owner(Cell* obj, Node ctx);

// The field lines of form and mold (also used by error! and port!); answers
// the budget left.
int32_t serialize(Cell* obj, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t budget,
                  bool indent, int32_t level, bool mold);

// ---- Action slots
Cell* make(Cell* proto, Cell* given, int32_t type);
Cell* reflect(Cell* value, int32_t field);  // pushes its result
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* gparent, Cell* p_item,
                int32_t index, bool case_, bool get, bool tail, bool evt);
int32_t compare(Cell* a, Cell* b, int32_t op);
Cell* copy(Cell* value, Cell* target, Cell* part, bool deep, Cell* types);
Cell* put(Cell* obj, Cell* key, Cell* value, bool case_);
Cell* select(Cell* obj, Cell* key, Cell* part, bool only, bool case_, bool same, bool any, Cell* with,
             Cell* skip, bool last, bool reverse);
Cell* modify(Cell* obj, Cell* field, Cell* value, bool case_);

void init();  // registers object! (32) and installs the change hooks

}  // namespace object

// Field lookups on objects, next to the context routines.
namespace context {
int32_t find_field(const Cell* obj, const Cell* word);  // index ignoring case, -1 when absent
Cell* get_word(Node ctx, int32_t i);                   // valid until the next allocation
Cell* first_word(const Cell* obj);                     // valid until the next allocation
// The key word whose value slot is at `slot`, or null outside the object's values.
Cell* find_slot_word(const Cell* obj, const Cell* slot);
int32_t length(const Cell* obj);
}  // namespace context

}  // namespace vyn
