// In-place sorts over arrays of fixed-width elements (value cells, string
// units, groups of cells), ordered by a comparison callback.
//
// stable_sort: natural merge sort with the powersort merge policy; equal
//   elements keep their order. Its only allocation is a scratch buffer of
//   at most n/2 elements.
// unstable_sort: quicksort that first measures how sorted the input
//   already is; sorted, reversed and nearly sorted inputs finish in about
//   one pass, and a sorted prefix is used to pick good pivots.
//
// The callback's op and flags are passed through untouched: the comparison
// mode, case sensitivity, reversal, user comparators and the like are the
// caller's business. context is passed through as well.
//
// Rules for callers whose callback may run arbitrary code (a user
// comparison function, which may allocate and so run a collection):
// - The array must not move or change during the sort: sort a copy, or a
//   buffer that the collector never moves, and keep the original series
//   rooted while sorting.
// - While a comparison runs, some elements may live only in the stable
//   sort's scratch buffer, which the collector does not see; whatever they
//   refer to must stay reachable some other way (the rooted original).
// - A callback may unwind (raise an error): both sorts then leave the array
//   a permutation of its input (nothing lost or duplicated), in no
//   particular order, and free their scratch buffer.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vyn::sort {

// Negative, 0 or positive as the element at a orders before, with or after
// the element at b.
using CompareFn = int (*)(const void* a, const void* b, int op, int flags, void* context);

// Everything a comparison needs besides the two elements, and the width.
struct Order {
  size_t width;
  int op;
  int flags;
  CompareFn compare;
  void* context;
};

// Sorts base[0 .. n) in place, stably. A scratch buffer of width x n/2
// bytes that does not fit in 31 bits raises script error too-long, a
// scratch buffer that cannot be had raises internal error no-memory; the
// array is unchanged in both cases.
void stable_sort(void* base, size_t n, size_t width, int op, int flags, CompareFn compare,
                 void* context = nullptr);

// Sorts base[0 .. n) in place; equal elements end in no particular order.
// Never allocates.
void unstable_sort(void* base, size_t n, size_t width, int op, int flags, CompareFn compare,
                   void* context = nullptr);

// Exchanges two elements: word by word when the width is a multiple of 4,
// byte by byte otherwise.
void swap_elements(void* a, void* b, size_t width);

// The end of the natural run that begins at start (start < end): the
// longest non-descending prefix, or the longest strictly descending one,
// which is reversed in place first.
char* find_run(char* start, char* end, const Order& order);

// Merges the sorted runs [start, middle) and [middle, end) stably. scratch
// must hold the shorter of the two runs.
void merge_runs(char* start, char* middle, char* end, void* scratch, const Order& order);

// The quicksort core: sorts base[0 .. n), given that its first hint
// elements (or, for a negative hint, its last -hint elements) are sorted
// already.
void partition_sort(char* base, ptrdiff_t hint, size_t n, const Order& order);

}  // namespace vyn::sort
