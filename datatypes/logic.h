// unset!, none! and logic!, and the truth tests.
//
// Truth: every value is true except none and false. The plain test counts
// an unset value as true; the checked tests raise an error for it.
#pragma once
#include "runtime/cell.h"

namespace vyn {

namespace unset {
extern const Cell value;  // the shared unset value
void init();               // registers unset! (id 2)
Cell* push();
Cell* box();               // into the current frame's result slot
Cell* make_in(Node block);
// Action slots.
Cell* make(Cell* proto, Cell* given, int32_t type);  // make and to
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
}  // namespace unset

namespace none {
extern const Cell value;  // the shared none value
void init();               // registers none! (id 3)
Cell* push();
Cell* box();
Cell* make_in(Node block);
// Action slots.
Cell* make(Cell* proto, Cell* given, int32_t type);  // make and to
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
// The series actions answer none (in the result slot) whatever their arguments.
Cell* clear(Cell* series);
Cell* find(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any,
           Cell* with, Cell* skip, bool last, bool reverse, bool tail, bool match);
Cell* remove(Cell* series, Cell* part, Cell* key);
Cell* select(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any,
             Cell* with, Cell* skip, bool last, bool reverse);
Cell* take(Cell* series, Cell* part, bool deep, bool last);
int32_t length_q(Cell* series);  // -1: the length? action answers none
}  // namespace none

namespace logic {
extern const Cell true_value;   // the shared true and false values
extern const Cell false_value;
void init();                    // registers logic! (id 4)
Cell* push(bool b);
Cell* box(bool b);
Cell* make_in(Node block, bool b);
inline bool get(const Cell* c) { return c->w1 != 0; }

bool true_q(const Cell* v);          // plain test: unset counts as true
bool checked_true_q(const Cell* v);  // checked test: unset raises script no-return
// Truth of a value; with `check`, an unset value raises script no-value with `arg`.
bool value_true_q(const Cell* v, bool check, const Cell* arg);
// Truth of the last cell pushed, or of the result slot when the current
// frame is empty.
bool top_true_q();
inline bool top_false_q() { return !top_true_q(); }
bool result_false_q();          // the result slot holds none or false
bool result_true_checked_q();   // the result slot's truth; unset raises script no-return

// Action slots.
Cell* make(Cell* proto, Cell* given, int32_t type);
Cell* to(Cell* proto, Cell* given, int32_t type);
Cell* random(Cell* value, bool seed, bool secure, bool only);
int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
Cell* complement(Cell* value);
// and~, or~, xor~ read both operands from the current frame and leave the
// first, changed, as the result.
void and_t();
void or_t();
void xor_t();
}  // namespace logic

}  // namespace vyn
