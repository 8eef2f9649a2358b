// Searching, ordering and set operations of block! (inherited or wrapped by
// paren!, the path types and hash!).
#pragma once
#include <cstdint>

#include "runtime/cell.h"
#include "runtime/registry.h"

namespace vyn::block {

// Sort flags word handed to the comparators: bit 0 reverse; bit 1 whole
// records; bits 2 and up: the record size (whole records) or the 0-based
// offset of the compared cell within its record.
constexpr int32_t SORT_REVERSE = 1;
constexpr int32_t SORT_ALL = 2;
constexpr int32_t SORT_SHIFT = 2;

// Set operation codes of set_op.
enum SetOp : int32_t { SET_UNIQUE = 8, SET_UNION = 9, SET_INTERSECT = 10, SET_EXCLUDE = 11,
                       SET_DIFFERENCE = 12 };

// Action slots (signatures of datatypes/registry.h: FindFn, SelectFn, SortFn).
// find: a new cell pushed on the argument stack holding the series at the
// found position, or none. select: that same pushed cell, holding the value
// after the match, or none. sort: the series, or nullptr when a comparison
// function left by break, continue or throw (the exit is then pending and
// the series unsorted).
Cell* find(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with,
           Cell* skip, bool last, bool reverse, bool tail, bool match);
Cell* select(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with,
             Cell* skip, bool last, bool reverse);
Cell* sort(Cell* series, bool case_, Cell* skip, Cell* compare, Cell* part, bool all, bool reverse,
           bool stable);
// find (`select` false) or select of a value in a block with no refinement:
// what those give without one, with no refinement to look at.
Cell* find_plain(Cell* series, Cell* value, bool select);

// The comparators handed to the sorter (runtime/sorting.h CompareFn shape);
// a and b point to the first cells of two records.
// sort_compare: op is the compare code (C_SORT / C_CASE_SORT), context
// unused; values that cannot be compared order by datatype id.
// sort_compare_func: op unused, context points to the (stable) function!
// cell. The records are read before the function runs (with whole records,
// into the two record blocks the function receives), so they may move then.
int sort_compare(const void* a, const void* b, int op, int flags, void* context);
int sort_compare_func(const void* a, const void* b, int op, int flags, void* context);

// A user comparison function is called through this hook, which the
// engine installs at start-up (engine/sort_callback): it opens the
// `<compare-callback>` frame on the function's context, passes the two
// arguments in that order (stable cells), initialises the locals, calls the
// function and returns its result cell, which the caller reads at once
// (before anything else is pushed or allocated). It returns nullptr when the
// function left by break, continue or throw (the exit stays pending). An
// error the function raises unwinds through the sort. While the hook is
// null, sorting with a function raises internal not-done.
using CallCompareFn = Cell* (*)(Cell* function, Cell* arg1, Cell* arg2);
extern CallCompareFn call_compare_hook;

// What a comparison function's answer about (b, a) means for the order of
// the records a and b (the comparators' sign): true puts a after b, false
// and none before; a number reads as a comparison of the function's two
// arguments (negative: the first sorts before the second), so one function
// orders blocks and strings alike; any other value puts a after b.
int order_of_answer(const Cell* answer);

// Set operations: reads set1 and set2 from the first and second argument
// cells of the current frame (stack::arguments[0], [1]); the result goes to
// the first argument cell, which is returned. `skip` is an integer! or
// nullptr; `operation` a SetOp.
Cell* set_op(bool case_, Cell* skip, int32_t operation);

// Convenience entry points for C++ callers: open a frame, push the sets, run
// set_op and copy the result into `out` (a stable cell).
Cell* unique(Cell* out, Cell* set, bool case_, Cell* skip);
Cell* union_(Cell* out, Cell* set1, Cell* set2, bool case_, Cell* skip);
Cell* intersect(Cell* out, Cell* set1, Cell* set2, bool case_, Cell* skip);
Cell* exclude(Cell* out, Cell* set1, Cell* set2, bool case_, Cell* skip);
Cell* difference(Cell* out, Cell* set1, Cell* set2, bool case_, Cell* skip);

// Shrinks the record blocks through which comparison functions receive
// whole records back to one cell each (the old ones become garbage).
void reset_record_blocks();

}  // namespace vyn::block
