// find, select, sort and the set operations of the block family.
//
// Collector discipline: the series and value cells handed in are stable
// (argument stack or root guards); buffers are re-read through their nodes
// after anything that may allocate, and the cells handed to compare slots
// are first copied into root guards. Sorting without a user function runs
// with the collector paused, so the sorter may work in the buffer itself;
// sorting with a user function (which may run any code, allocate, or even
// change the series) works on a private rooted snapshot and a permutation
// of record numbers, and writes the result back only if the series still
// covers the sorted range.
#include "datatypes/block_search.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <numeric>
#include <type_traits>
#include <vector>

#include "runtime/errors.h"
#include "datatypes/ownership.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "runtime/sorting.h"

namespace vyn::block {

CallCompareFn call_compare_hook = nullptr;

namespace {

using memory::buffer;

inline Cell* cells_of(const Cell* s) { return buffer(s->node())->cells(); }
inline int64_t length_of(const Cell* s) { return buffer(s->node())->length(); }
inline int64_t head_of(const Cell* s) { return s->head() < 0 ? 0 : s->head(); }

// Cells from the head to the tail, 0 for a head at or past the tail.
inline int64_t length_from_head(const Cell* s) {
  int64_t n = length_of(s) - head_of(s);
  return n < 0 ? 0 : n;
}

inline void clamp_head(Cell* s) {
  int64_t len = length_of(s);
  if (s->head() < 0) s->set_head(0);
  if (s->head() > len) s->set_head(static_cast<int32_t>(len));
}

// Whether values of the datatype compare as text (the string slot).
inline bool text_compare(uint8_t type) {
  return reinterpret_cast<CompareFn>(datatype::slot(type, A_COMPARE)) == &string::compare;
}

// Equality of two stable cells under an equality code: the first cell's
// compare slot; an incomparable pair is not equal.
bool equal_values(Cell* a, Cell* b, int32_t op) {
  auto fn = reinterpret_cast<CompareFn>(datatype::slot(a->type(), A_COMPARE));
  // Text against text of its own datatype goes straight to the text
  // equality the string slot would reach.
  if (fn == &string::compare && a->type() == b->type() && (op == C_FIND || op == C_STRICT_EQUAL))
    return string::equal_texts(a, b, op == C_STRICT_EQUAL);
  if (!fn) return a->header == b->header && a->w1 == b->w1 && a->w2 == b->w2 && a->w3 == b->w3;
  return fn(a, b, op) == 0;
}

bool in_typeset(const Cell* ts, uint8_t type) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&ts->w1);
  return type < 96 && (bytes[type >> 3] & (0x80u >> (type & 7)));
}

// ---------------------------------------------------------------------------
// Searching.

enum class Sought { TYPE, TYPESET, SEQUENCE, VALUE };

struct Query {
  Cell* value;       // stable
  int32_t op;        // C_FIND, C_STRICT_EQUAL or C_SAME
  bool only, same;
  int64_t step;      // 1 or the /skip size
  int64_t limit;     // last cell the walk may reach (inclusive), -1 without /part
  bool last, reverse, match;
};

struct Hit {
  int64_t at;     // the matched position
  int64_t after;  // the position after the match, for /tail
  int64_t next;   // the value select takes
};

Sought sought_kind(const Cell* v, bool only) {
  if (only) return Sought::VALUE;
  if (v->type() == T_DATATYPE) return Sought::TYPE;
  if (v->type() == T_TYPESET) return Sought::TYPESET;
  if (is_any_block(v->type())) return Sought::SEQUENCE;
  return Sought::VALUE;
}

// Whether a hash! index can answer the search for this value.
bool plain_for_index(const Cell* v, bool only, bool same) {
  uint8_t t = v->type();
  if (is_any_block(t)) return only && same;
  if ((t == T_DATATYPE || t == T_TYPESET) && !only) return false;
  if (t == T_OBJECT && !same) return false;
  return true;
}

bool search(Cell* series, const Query& q, Hit* hit) {
  const int64_t len = length_of(series);
  const int64_t head = head_of(series) > len ? len : head_of(series);
  const Sought kind = sought_kind(q.value, q.only);
  const bool forward = !q.last && !q.reverse;

  int64_t seq_len = 1, seq_head = 0;
  if (kind == Sought::SEQUENCE) {
    seq_head = head_of(q.value);
    seq_len = length_from_head(q.value);
    // An empty pattern never matches.
    if (seq_len == 0) return false;
  }

  // The index answers /last searches only from the head on, while the walk
  // below also looks before the head: /last walks, so that a hash! and a
  // block with the same cells give the same answer.
  if (series->type() == T_HASH && series->w3 && !q.match && !q.last && plain_for_index(q.value, q.only, q.same)) {
    int32_t c = hash_table::find_value(series->w3, q.value, static_cast<int32_t>(head),
                                       static_cast<int32_t>(q.step), q.op, q.last, q.reverse);
    if (c < 0 || (q.limit >= 0 && c > q.limit)) return false;
    *hit = {c, c + 1, c + 1};
    return true;
  }

  int64_t p, step;
  int64_t upper = len - 1;  // last cell a comparison may read
  if (forward) {
    p = head;
    step = q.step;
    if (q.limit >= 0) upper = q.limit;
  } else {
    step = -q.step;
    if (q.limit >= 0) p = q.limit;
    else p = (q.reverse ? head : len) - seq_len;
    // With /skip the block is a run of records counted from the head: a
    // backward walk visits record starts, or it would compare the wrong
    // field of every record.
    if (q.step > 1) {
      if (q.reverse && q.limit < 0) {
        p = head - q.step;
      } else {
        int64_t d = p - head;
        p = head + (d >= 0 ? d / q.step : -((-d + q.step - 1) / q.step)) * q.step;
      }
    }
  }
  if (p < 0) return false;

  // Text sought among cells of its own datatype is compared in place: the
  // text equality allocates nothing, so no rooted copy and no dispatch, and
  // the sought characters are located once.
  const bool text_key = kind == Sought::VALUE && (q.op == C_FIND || q.op == C_STRICT_EQUAL) &&
                        text_compare(q.value->type());
  const uint8_t key_type = q.value->type();
  string::TextKey key{};
  if (text_key) key = string::text_key(q.value, q.op == C_STRICT_EQUAL);

  // An integer or a word sought is compared in place with the integers and
  // words it meets, as their compare slots would: an integer equals an
  // integer of its value under every comparison; under find's, a word
  // equals a word of its symbol in any case, and neither equals the other's
  // datatype. Cells of other datatypes go to their slots.
  const bool int_key = kind == Sought::VALUE && key_type == T_INTEGER;
  const bool word_key = kind == Sought::VALUE && key_type == T_WORD && q.op == C_FIND;
  const uint32_t key_canon = word_key ? symbol::resolve(q.value->w2) : 0;

  // The walk forward, the cells read again only after a slot has run (a
  // text's comparison with another datatype may allocate, and move the
  // key's characters too); one loop for texts and one for the others.
  const auto walk = [&](auto text) {
    constexpr bool Text = decltype(text)::value;
    const Cell* cells = cells_of(series);
    for (; p <= upper; p += step) {
      const Cell* c = cells + p;
      bool found;
      if (c->type() == key_type) {
        if constexpr (Text) found = string::equals_key(c, key);
        else found = c->w2 == q.value->w2 || (word_key && symbol::resolve(c->w2) == key_canon);
      } else if (Text ? c->type() == T_INTEGER
                      : c->type() == (int_key ? T_WORD : T_INTEGER) || c->type() == T_STRING) {
        // Their compare slots answer unequal at once for a value of another
        // datatype under these comparisons.
        found = false;
      } else {
        Root cand(*c);
        found = equal_values(cand, q.value, q.op);
        cells = cells_of(series);
        if (Text) key.refresh();
      }
      if (found) {
        int64_t after = p + q.step;
        if (after > len) after = len;
        *hit = {p, after, p + 1};
        return true;
      }
      if (q.match) break;
    }
    return false;
  };
  if (forward && text_key) return walk(std::true_type{});
  if (forward && (int_key || word_key)) return walk(std::false_type{});

  Root cand, pat;
  for (; forward ? p <= upper : p >= 0; p += step) {
    bool found = false;
    switch (kind) {
      case Sought::TYPE:
        found = cells_of(series)[p].type() == q.value->w1;
        break;
      case Sought::TYPESET:
        found = in_typeset(q.value, cells_of(series)[p].type());
        break;
      case Sought::VALUE: {
        const Cell* c = cells_of(series) + p;
        if (text_key && c->type() == key_type) {
          found = string::equals_key(c, key);
          break;
        }
        cand.cell = *c;
        found = equal_values(cand, q.value, q.op);
        if (text_key) key.refresh();  // that comparison may have allocated
        break;
      }
      case Sought::SEQUENCE: {
        // A sequence cut short by the bound does not match.
        if (p + seq_len - 1 > upper) break;
        found = true;
        for (int64_t k = 0; k < seq_len; k++) {
          cand.cell = cells_of(series)[p + k];
          pat.cell = cells_of(q.value)[seq_head + k];
          if (!equal_values(cand, pat, q.op)) {
            found = false;
            break;
          }
        }
        break;
      }
    }
    if (found) {
      int64_t after;
      if (kind == Sought::SEQUENCE) after = p + seq_len;
      else after = forward ? p + q.step : p + 1;
      if (after > len) after = len;
      *hit = {p, after, kind == Sought::SEQUENCE ? p + seq_len : p + 1};
      return true;
    }
    if (q.match) break;
  }
  return false;
}

// Checks and normalises the refinements shared by find and select. Answers
// false when the search gives none without looking.
bool prepare(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, Cell* skip, bool last,
             bool reverse, bool match, Query* q) {
  const int64_t len = length_of(series);
  if (len == 0) return false;
  const int64_t head = head_of(series);
  if (!reverse && head >= len) return false;

  q->step = 1;
  if (skip) {
    if (skip->type() != T_INTEGER) fire(err::script_invalid_refine_arg, &refs::skip, skip);
    if (skip->i2() < 1) fire(err::script_out_of_range, skip);
    q->step = skip->i2();
  }

  q->limit = -1;
  if (part) {
    int64_t n;
    if (part->type() == T_INTEGER) {
      n = part->i2();
    } else if (part->type() == series->type() && part->node() == series->node()) {
      // A position limits the search to the cells before it, as a count does.
      n = static_cast<int64_t>(part->head()) - series->head();
    } else {
      fire(err::script_invalid_refine_arg, &refs::part, part);
    }
    if (n < 1) return false;
    q->limit = (head > len ? len : head) + n - 1;
    if (q->limit >= len) q->limit = len - 1;
  }

  q->value = value;
  q->op = same ? C_SAME : case_ ? C_STRICT_EQUAL : C_FIND;
  q->only = only;
  q->same = same;
  q->last = last;
  q->reverse = reverse;
  q->match = match;
  return true;
}

// The common search of a hash!, a plain value without refinements, as
// prepare and search would make it, straight from the index: the position
// found, -1 for none, NOT_PLAIN when the search is not of that kind.
constexpr int32_t NOT_PLAIN = INT32_MIN;

int32_t plain_hash_find(Cell* series, Cell* value) {
  if (series->type() != T_HASH || !series->w3) return NOT_PLAIN;
  const uint8_t t = value->type();
  if (is_any_block(t) || t == T_DATATYPE || t == T_TYPESET || t == T_OBJECT) return NOT_PLAIN;
  const int64_t len = length_of(series), head = head_of(series);
  if (head >= len) return -1;
  return hash_table::find_value(series->w3, value, static_cast<int32_t>(head), 1, C_FIND, false, false);
}

// find/only of a value in a series, records of `step` cells, find comparison.
bool contains_only(Cell* series, Cell* value, int32_t step) {
  if (length_of(series) == 0 || head_of(series) >= length_of(series)) return false;
  Query q{value, C_FIND, true, false, step, -1, false, false, false};
  Hit hit;
  return search(series, q, &hit);
}

// ---------------------------------------------------------------------------
// Sorting.

int32_t compare_pair(Cell* a, Cell* b, int32_t op) {
  int32_t r;
  if (a->type() == T_LOGIC && b->type() == T_LOGIC) {
    r = static_cast<int32_t>(a->w1 != 0) - static_cast<int32_t>(b->w1 != 0);
  } else {
    auto fn = reinterpret_cast<CompareFn>(datatype::slot(a->type(), A_COMPARE));
    r = fn ? fn(a, b, op) : -2;
  }
  // Values that cannot be compared order by datatype.
  if (r == -2) r = static_cast<int32_t>(a->type()) - static_cast<int32_t>(b->type());
  return r;
}

// Integers compared directly: the same order as integer!'s compare slot
// under the sort codes, without the dispatch.
int compare_integers(const void* a, const void* b, int, int flags, void*) {
  const Cell* x = static_cast<const Cell*>(a) + (flags >> SORT_SHIFT);
  const Cell* y = static_cast<const Cell*>(b) + (flags >> SORT_SHIFT);
  if (flags & SORT_REVERSE) std::swap(x, y);
  int32_t p = x->i2(), q = y->i2();
  return (p > q) - (p < q);
}

// The common case, first cells in ascending order, without the flag tests.
int compare_integers_ascending(const void* a, const void* b, int, int, void*) {
  int32_t p = static_cast<const Cell*>(a)->i2(), q = static_cast<const Cell*>(b)->i2();
  return (p > q) - (p < q);
}

bool compared_cells_are_integers(const Cell* base, int64_t records, int64_t size, int64_t offset) {
  for (int64_t r = 0; r < records; r++)
    if (base[r * size + offset].type() != T_INTEGER) return false;
  return true;
}

// A record of a sort of 1-byte texts by key: the first twelve characters
// in two numbers. Most comparisons of a large sort are settled by the keys
// alone, without reaching the texts' buffers.
struct TextSortKey {
  uint64_t first;   // characters 0-7
  uint32_t second;  // characters 8-11
  uint32_t record;  // the record's number, and whether the characters have keys
  static constexpr uint32_t FIRST_OK = 1u << 31;
  static constexpr uint32_t SECOND_OK = 1u << 30;
  static constexpr uint32_t NUMBER = SECOND_OK - 1;
};
static_assert(sizeof(TextSortKey) == 16);

struct TextSortContext {
  const Cell* base;
  int64_t size;    // cells per record
  int64_t offset;  // of the compared cell
};

// Keys that differ order their texts (the second ones when the first agree);
// equal keys, or a text without a key, leave it to the texts themselves: the
// order string!'s compare slot gives them under C_SORT (folded) and
// C_CASE_SORT, without the dispatch and the checks that sort_by_text_keys
// made once for all.
template <bool Folded>
int compare_text_keys(const void* a, const void* b, int, int flags, void* context) {
  const auto* x = static_cast<const TextSortKey*>(a);
  const auto* y = static_cast<const TextSortKey*>(b);
  if (flags & SORT_REVERSE) std::swap(x, y);
  const uint32_t both = x->record & y->record;
  if (both & TextSortKey::FIRST_OK) {
    if (x->first != y->first) return x->first < y->first ? -1 : 1;
    if ((both & TextSortKey::SECOND_OK) && x->second != y->second) return x->second < y->second ? -1 : 1;
  }
  const auto* c = static_cast<const TextSortContext*>(context);
  return string::compare_byte_texts(c->base + (x->record & TextSortKey::NUMBER) * c->size + c->offset,
                                    c->base + (y->record & TextSortKey::NUMBER) * c->size + c->offset, Folded);
}

// Sorts the records at base by their 1-byte texts when every compared cell
// is a text of one datatype that compares as string! does, in 1-byte
// characters with its head within it (nothing runs during such a sort that
// could change that); false, with nothing moved, when one is not. The keys
// are sorted with the same sorter and comparison results as the records
// themselves would be, so the order is the same; then the records are put
// in that order in place by following the permutation's cycles.
bool sort_by_text_keys(Cell* base, int64_t records, int64_t size, int32_t op, int32_t flags,
                       decltype(&sort::unstable_sort) sorter) {
  const bool folded = op == C_SORT;
  const int64_t offset = flags >> SORT_SHIFT;
  const uint8_t t = base[offset].type();
  if (t == T_SYMBOL || !text_compare(t) || records > TextSortKey::NUMBER) return false;
  std::vector<TextSortKey> keys(static_cast<size_t>(records));
  for (int64_t r = 0; r < records; r++) {
    const Cell* c = &base[r * size + offset];
    if (c->type() != t || !string::sortable_byte_text(c)) return false;
    TextSortKey& k = keys[static_cast<size_t>(r)];
    bool first_keyless, second_keyless;
    k.first = string::byte_text_key(c, 0, folded, &first_keyless);
    k.second = static_cast<uint32_t>(string::byte_text_key(c, 8, folded, &second_keyless) >> 32);
    k.record = static_cast<uint32_t>(r) | (first_keyless ? 0 : TextSortKey::FIRST_OK) |
               (second_keyless ? 0 : TextSortKey::SECOND_OK);
  }
  TextSortContext context{base, size, offset};
  sorter(keys.data(), keys.size(), sizeof(TextSortKey), op, flags,
         folded ? compare_text_keys<true> : compare_text_keys<false>, &context);
  std::vector<Cell> held(static_cast<size_t>(size));
  auto move_record = [&](Cell* to, const Cell* from) {
    if (size == 1) *to = *from;
    else std::memcpy(to, from, static_cast<size_t>(size) * sizeof(Cell));
  };
  for (auto& k : keys) k.record &= TextSortKey::NUMBER;
  for (int64_t i = 0; i < records; i++) {
    if (keys[static_cast<size_t>(i)].record == static_cast<uint32_t>(i)) continue;
    // Position j takes the record from keys[j].record, round the cycle.
    move_record(held.data(), base + i * size);
    int64_t j = i;
    for (;;) {
      int64_t from = keys[static_cast<size_t>(j)].record;
      keys[static_cast<size_t>(j)].record = static_cast<uint32_t>(j);
      if (from == i) break;
      move_record(base + j * size, base + from * size);
      j = from;
    }
    move_record(base + j * size, held.data());
  }
  return true;
}

// The two record blocks through which a comparison function receives whole
// records. Registered as collector roots on first use.
Node g_records[2] = {0, 0};
bool g_records_registered = false;
constexpr int64_t BIG_RECORD = 131072;

void ensure_record_blocks(uint32_t size) {
  if (!g_records_registered) {
    collector::register_global(&g_records[0]);
    collector::register_global(&g_records[1]);
    g_records_registered = true;
  }
  if (size < 1) size = 1;
  for (Node& slot : g_records) {
    if (slot && buffer(slot)->capacity() >= size) continue;
    Node n = memory::make_cells(size);
    slot = n;
  }
}

// Refills a record block with `size` cells from `src` (never allocates).
void fill_record(Node blk, const Cell* src, uint32_t size) {
  SeriesBuffer* b = buffer(blk);
  uint32_t n = size < b->capacity() ? size : b->capacity();
  std::memcpy(b->cells(), src, size_t(n) * sizeof(Cell));
  b->set_length(n);
}

// Comparison functions running now (a sort may run inside one).
int32_t g_callback_depth = 0;
struct CallbackDepth {
  CallbackDepth() { g_callback_depth++; }
  ~CallbackDepth() { g_callback_depth--; }
};

struct FunctionSort {
  Cell* snapshot;  // rooted block holding the records being sorted
  Cell* function;  // stable function! cell
  int64_t size;    // cells per record
};

// Compares two record numbers of a function sort; the records are looked up
// in the snapshot at every comparison, since the function may allocate.
int compare_by_index(const void* a, const void* b, int op, int flags, void* context) {
  auto* s = static_cast<FunctionSort*>(context);
  uint32_t ia, ib;
  std::memcpy(&ia, a, sizeof ia);
  std::memcpy(&ib, b, sizeof ib);
  Cell* cells = cells_of(s->snapshot);
  return sort_compare_func(cells + ia * s->size, cells + ib * s->size, op, flags, s->function);
}

// Restores the stacks around the frame the set-operation wrappers open. An
// error unwinding through has already moved them to its catch point, with
// the error cell on top: they are left as they are then.
struct FrameGuard {
  Cell* top = stack::top;
  Cell* arguments = stack::arguments;
  stack::Frame* ftop = stack::ftop;
  int unwinding = std::uncaught_exceptions();
  ~FrameGuard() {
    if (std::uncaught_exceptions() != unwinding) return;
    stack::top = top;
    stack::arguments = arguments;
    stack::ftop = ftop;
  }
};

Cell* run_set_op(Cell* out, Cell* set1, Cell* set2, bool case_, Cell* skip, int32_t operation) {
  Cell result;
  {
    FrameGuard guard;
    Cell w{T_WORD, 0, 0, 0xFFFFFFFFu};
    stack::open_native_frame(&w);
    stack::push(set1);
    stack::push(set2 ? set2 : set1);
    result = *set_op(case_, skip, operation);
  }
  *out = result;
  return out;
}

// ---------------------------------------------------------------------------
// Set operations.

constexpr int64_t MAX_CELLS = 0x7FFFFFF0 / 16;
// How many records ahead the set operations hash and prefetch: enough to
// cover a memory latency with the work of the records in between.
constexpr int64_t PREFETCH_AHEAD = 16;

// Equality of the set operations for values that are not blocks: the same
// datatype and equal under the code (equality or strict equality). The
// common kinds are compared here; the rest through their compare slot, on
// rooted copies since a slot may allocate.
bool same_member(const Cell* a, const Cell* b, int32_t op) {
  const uint8_t t = a->type();
  if (t != b->type()) return false;
  switch (t) {
    case T_INTEGER: return a->w2 == b->w2;
    case T_FLOAT: return a->f() == b->f();
    case T_NONE: case T_UNSET: return true;
    case T_LOGIC: case T_DATATYPE: return a->w1 == b->w1;
    case T_WORD: case T_SET_WORD: case T_LIT_WORD: case T_GET_WORD: case T_REFINEMENT: case T_ISSUE:
      return a->w2 == b->w2 || (op != C_STRICT_EQUAL && symbol::resolve(a->w2) == symbol::resolve(b->w2));
    default: {
      Root x(*a), y(*b);
      return equal_values(x, y, op);
    }
  }
}

// The record starts of one series seen by a set operation, in an
// open-addressing table of their positions. Each slot keeps the value's
// hash beside its position, so a probe compares cells only when the hashes
// agree. It lives in C++ memory: building it allocates no series, so it
// never starts a collection, and it holds positions, never addresses, so a
// collection started elsewhere cannot leave it pointing at moved cells.
class MemberIndex {
 public:
  // Room for `count` members at a load of at most one half.
  explicit MemberIndex(int64_t count) : slots_(table_size(count)), mask_(slots_.size() - 1) {}

  // Whether a member equal to `v` (hash h) is among the cells of `series`
  // (a stable cell, read again at each comparison).
  bool has(const Cell* series, const Cell* v, uint32_t h, int32_t op) const {
    for (uint64_t i = h & mask_;; i = (i + 1) & mask_) {
      uint64_t s = slots_[i];
      if (!s) return false;
      if (static_cast<uint32_t>(s >> 32) == h &&
          same_member(&cells_of(series)[static_cast<uint32_t>(s) - 1], v, op))
        return true;
    }
  }

  // Brings the slot a probe for hash h starts at into the cache ahead of
  // time: over large sets nearly every probe is a cache miss otherwise.
  void prefetch(uint32_t h) const { __builtin_prefetch(&slots_[h & mask_]); }

  void add(uint32_t position, uint32_t h) {
    // Sized for every record beforehand; should a series have grown
    // meanwhile, the table grows rather than fill up.
    if (++count_ * 2 > slots_.size()) grow();
    place((static_cast<uint64_t>(h) << 32) | (position + 1));
  }

 private:
  void place(uint64_t entry) {
    uint64_t i = (entry >> 32) & mask_;
    while (slots_[i]) i = (i + 1) & mask_;
    slots_[i] = entry;
  }

  static uint64_t table_size(int64_t count) {
    uint64_t n = 16;
    while (n < static_cast<uint64_t>(count) * 2) n <<= 1;
    return n;
  }

  void grow() {
    memory::ZeroedWords old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (uint64_t e : old)
      if (e) place(e);
  }

  memory::ZeroedWords slots_;  // hash << 32 | position + 1; 0 is empty
  uint64_t mask_;
  uint64_t count_ = 0;
};

// Appends the record at p of src (as much of it as src holds) to the
// result, whose buffer already has room for it.
void add_record(Cell* result, Cell* src, int64_t p, int64_t size) {
  int64_t n = length_of(src) - p;
  if (n > size) n = size;
  for (int64_t k = 0; k < n; k++) {
    Cell* c = memory::alloc_tail_cell(result->node());
    *c = cells_of(src)[p + k];
  }
}

// The answer of a search that hit, into `result` (the series, pushed):
// find's position (after the match with `tail`), or select's value after
// the match (none past the tail).
Cell* answer(Cell* series, Cell* result, const Hit& hit, bool select, bool tail) {
  if (!select) {
    result->set_head(static_cast<int32_t>(tail ? hit.after : hit.at));
    return result;
  }
  if (hit.next >= length_of(series)) return make_none(result);
  *result = cells_of(series)[hit.next];
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------

Cell* find(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool, Cell*, Cell* skip,
           bool last, bool reverse, bool tail, bool match) {
  if (!(part || only || case_ || same || skip || last || reverse || match)) {
    int32_t at = plain_hash_find(series, value);
    if (at != NOT_PLAIN) {
      Cell* result = stack::push(series);
      if (at < 0) return make_none(result);
      result->set_head(tail ? at + 1 : at);
      return result;
    }
  }
  Cell* result = stack::push(series);
  Query q;
  Hit hit;
  if (!prepare(series, value, part, only, case_, same, skip, last, reverse, match, &q) || !search(series, q, &hit))
    return make_none(result);
  return answer(series, result, hit, false, tail);
}

Cell* find_plain(Cell* series, Cell* value, bool select) {
  Cell* result = stack::push(series);
  const int64_t len = length_of(series);
  Query q{value, C_FIND, false, false, 1, -1, false, false, false};
  Hit hit;
  if (len == 0 || head_of(series) >= len || !search(series, q, &hit)) return make_none(result);
  return answer(series, result, hit, select, false);
}

Cell* select(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool, Cell*, Cell* skip,
             bool last, bool reverse) {
  if (!(part || only || case_ || same || skip || last || reverse)) {
    int32_t at = plain_hash_find(series, value);
    if (at != NOT_PLAIN) {
      Cell* result = stack::push(series);
      if (at < 0 || at + 1 >= length_of(series)) return make_none(result);
      *result = cells_of(series)[at + 1];
      return result;
    }
  }
  Cell* result = stack::push(series);
  Query q;
  Hit hit;
  if (!prepare(series, value, part, only, case_, same, skip, last, reverse, false, &q) || !search(series, q, &hit))
    return make_none(result);
  return answer(series, result, hit, true, false);
}

Cell* sort(Cell* series, bool case_, Cell* skip, Cell* compare, Cell* part, bool all, bool reverse, bool stable) {
  const int64_t len = length_of(series);
  const int64_t head = head_of(series);
  int64_t start = head;
  int64_t count = len - head;
  bool moved_back = false;
  if (part) {
    int64_t n;
    if (part->type() == T_INTEGER) {
      n = part->i2();
    } else if (part->type() == series->type() && part->node() == series->node()) {
      n = static_cast<int64_t>(part->head()) - series->head();
    } else {
      fire(err::script_invalid_refine_arg, &refs::part, part);
    }
    if (n < 0) {
      // The -n cells before the head, the head moving back to them.
      moved_back = true;
      start = (head > len ? len : head) + n;
      if (start < 0) {
        start = 0;
        count = 0;
      } else {
        count = -n;
      }
    } else if (n < count) {
      count = n;
    }
  }
  if (count <= 0) {
    if (moved_back) series->set_head(static_cast<int32_t>(start));
    return series;
  }

  int64_t size = 1;
  if (skip) {
    if (skip->type() != T_INTEGER) fire(err::script_invalid_refine_arg, &refs::skip, skip);
    size = skip->i2();
    if (size < 1 || size > count || count % size != 0) fire(err::script_invalid_refine_arg, &refs::skip, skip);
  } else if (all) {
    fire(err::script_bad_refines);
  }

  const int32_t op = case_ ? C_CASE_SORT : C_SORT;
  int32_t flags = reverse ? SORT_REVERSE : 0;
  bool with_function = false;
  if (compare) {
    if (compare->type() == T_FUNCTION) {
      with_function = true;
      if (all) flags |= SORT_ALL | static_cast<int32_t>(size << SORT_SHIFT);
    } else if (compare->type() == T_INTEGER) {
      if (!skip || all) fire(err::script_bad_refines);
      if (compare->i2() < 1 || compare->i2() > size) fire(err::script_out_of_range, compare);
      flags |= (compare->i2() - 1) << SORT_SHIFT;
    } else {
      fire(err::script_invalid_refine_arg, &refs::compare, compare);
    }
    if (with_function && !call_compare_hook) fire(err::internal_not_done);
  } else if (all) {
    flags |= SORT_ALL | static_cast<int32_t>(size << SORT_SHIFT);
  }

  if (moved_back) series->set_head(static_cast<int32_t>(start));
  bool owned = ownership::check(series, words::sort.w2, nullptr, static_cast<int32_t>(start), 0);

  // The owner's handler may have changed the series: sort what is left of
  // the range, in whole records.
  int64_t have = length_of(series) - start;
  if (have < count) count = have < 0 ? 0 : have - have % size;
  const int64_t records = count / size;
  const size_t width = static_cast<size_t>(size) * sizeof(Cell);
  auto sorter = stable ? sort::stable_sort : sort::unstable_sort;

  if (records > 1 && !with_function) {
    // The sorter works in the series buffer: a compare slot that allocates
    // must not move it.
    CollectorPause pause;
    Cell* base = cells_of(series) + start;
    sort::CompareFn fn = sort_compare;
    if (!(flags & SORT_ALL) && compared_cells_are_integers(base, records, size, flags >> SORT_SHIFT))
      fn = flags == 0 ? compare_integers_ascending : compare_integers;
    else if (!(flags & SORT_ALL) && sort_by_text_keys(base, records, size, op, flags, sorter))
      fn = nullptr;
    if (fn) sorter(base, static_cast<size_t>(records), width, op, flags, fn, nullptr);
  } else if (records > 1) {
    if (flags & SORT_ALL) ensure_record_blocks(static_cast<uint32_t>(size));
    Root snapshot;
    {
      Node n = memory::make_cells(static_cast<uint32_t>(count));
      make_series_cell(snapshot, T_BLOCK, n);
    }
    SeriesBuffer* sb = buffer(snapshot->node());
    std::memcpy(sb->cells(), cells_of(series) + start, static_cast<size_t>(count) * sizeof(Cell));
    sb->set_length(static_cast<uint32_t>(count));

    std::vector<uint32_t> order(static_cast<size_t>(records));
    std::iota(order.begin(), order.end(), 0u);
    FunctionSort context{snapshot, compare, size};
    sorter(order.data(), order.size(), sizeof(uint32_t), op, flags, compare_by_index, &context);
    // A break, continue or throw out of the function: the stacks belong to
    // its target now, so the series is left as it is and nothing is
    // reported or returned.
    if (exit_pending()) return nullptr;

    // Written back only when the function left the range in place.
    if (length_of(series) >= start + count) {
      Cell* dst = cells_of(series) + start;
      const Cell* src = cells_of(snapshot);
      for (size_t i = 0; i < order.size(); i++)
        std::memcpy(dst + i * size, src + order[i] * size, width);
    }
    if ((flags & SORT_ALL) && size >= BIG_RECORD) reset_record_blocks();
  }

  if (owned) ownership::check(series, words::sorted.w2, nullptr, static_cast<int32_t>(start), 0);
  return series;
}

int sort_compare(const void* a, const void* b, int op, int flags, void*) {
  auto* x = static_cast<Cell*>(const_cast<void*>(a));
  auto* y = static_cast<Cell*>(const_cast<void*>(b));
  if (flags & SORT_REVERSE) std::swap(x, y);
  int32_t n = 1;
  if (flags & SORT_ALL) {
    n = flags >> SORT_SHIFT;
  } else {
    x += flags >> SORT_SHIFT;
    y += flags >> SORT_SHIFT;
  }
  for (int32_t k = 0; k < n; k++) {
    int32_t r = compare_pair(x + k, y + k, op);
    if (r != 0) return r;
  }
  return 0;
}

int sort_compare_func(const void* a, const void* b, int, int flags, void* context) {
  if (!call_compare_hook) fire(err::internal_not_done);
  // Once the function has left by a break, continue or throw, the sort only
  // runs out, calling nothing more.
  if (exit_pending()) return 0;
  Cell* function = static_cast<Cell*>(context);
  const Cell* x = static_cast<const Cell*>(a);
  const Cell* y = static_cast<const Cell*>(b);
  // Everything is read from the records before the call, which may move them.
  Root first, second;
  if ((flags & SORT_ALL) && (flags >> SORT_SHIFT) > 0) {
    uint32_t size = static_cast<uint32_t>(flags >> SORT_SHIFT);
    CollectorPause pause;  // the records must not move while blocks are made
    if (g_callback_depth == 0) {
      // sort makes the record blocks beforehand; a direct caller may not have.
      ensure_record_blocks(size);
      make_series_cell(first, T_BLOCK, g_records[0]);
      make_series_cell(second, T_BLOCK, g_records[1]);
    } else {
      // A sort inside a comparison function would refill the blocks the
      // outer call is still reading: it gets blocks of its own.
      make_series_cell(first, T_BLOCK, memory::make_cells(size));
      make_series_cell(second, T_BLOCK, memory::make_cells(size));
    }
    fill_record(first->node(), x, size);
    fill_record(second->node(), y, size);
  } else {
    first.cell = x[flags >> SORT_SHIFT];
    second.cell = y[flags >> SORT_SHIFT];
  }
  // A function answering whether its first argument sorts before its second
  // gives an ascending order: it is asked about b then a.
  const Cell* out;
  {
    CallbackDepth depth;
    out = (flags & SORT_REVERSE) ? call_compare_hook(function, first, second)
                                 : call_compare_hook(function, second, first);
  }
  return out ? order_of_answer(out) : 0;
}

int order_of_answer(const Cell* answer) {
  switch (answer->type()) {
    case T_LOGIC: return answer->w1 ? 1 : -1;
    case T_INTEGER: return answer->i2() > 0 ? -1 : answer->i2() < 0 ? 1 : 0;
    case T_FLOAT: {
      double d = answer->f();
      return d > 0.0 ? -1 : d < 0.0 ? 1 : 0;
    }
    case T_NONE: return -1;
    default: return 1;
  }
}

void reset_record_blocks() {
  if (!g_records_registered) return;
  for (Node& slot : g_records) {
    slot = 0;
    Node n = memory::make_cells(1);
    slot = n;
  }
}

Cell* set_op(bool case_, Cell* skip, int32_t operation) {
  Cell* set1 = stack::arguments;
  Cell* set2 = stack::arguments + 1;
  int64_t size = 1;
  if (skip) {
    if (skip->type() != T_INTEGER || skip->i2() < 1) fire(err::script_invalid_refine_arg, &refs::skip, skip);
    size = skip->i2();
  }
  const bool unique_op = operation == SET_UNIQUE;
  clamp_head(set1);
  if (!unique_op) clamp_head(set2);

  auto records = [size](const Cell* s) { return (length_from_head(s) + size - 1) / size; };
  int64_t capacity = length_from_head(set1);
  if (operation == SET_UNION || operation == SET_DIFFERENCE) capacity += length_from_head(set2);
  if (capacity < 1) capacity = 1;
  if (capacity > MAX_CELLS) fire(err::internal_no_memory);

  // The result gets all its room at once, so adding records never moves it.
  Root result;
  {
    Node n = memory::make_cells(static_cast<uint32_t>(capacity));
    make_series_cell(result, T_BLOCK, n);
  }
  MemberIndex kept(records(set1) + (unique_op ? 0 : records(set2)));

  const bool tests_other =
      operation == SET_INTERSECT || operation == SET_EXCLUDE || operation == SET_DIFFERENCE;
  const int32_t op = case_ ? C_STRICT_EQUAL : C_EQUAL;
  const int passes = (operation == SET_UNION || operation == SET_DIFFERENCE) ? 2 : 1;
  Root value;

  for (int pass = 0; pass < passes; pass++) {
    Cell* src = pass ? set2 : set1;
    Cell* other = pass ? set1 : set2;
    // The record starts of the other set (block values are looked for with
    // find/only instead).
    MemberIndex others(tests_other ? records(other) : 0);
    if (tests_other) {
      for (int64_t p = head_of(other); p < length_of(other); p += size) {
        const Cell* c = &cells_of(other)[p];
        if (!is_any_block(c->type())) others.add(static_cast<uint32_t>(p), hashing::value(c, false));
      }
    }
    // Hashes are computed PREFETCH_AHEAD records early, so that their slots
    // are on their way into the cache when the records come up.
    uint32_t ahead[PREFETCH_AHEAD];
    auto hash_at = [&](int64_t q) {
      const Cell* c = &cells_of(src)[q];
      return is_any_block(c->type()) ? 0u : hashing::value(c, false);
    };
    auto announce = [&](int64_t q, int64_t n) {
      uint32_t h = hash_at(q);
      ahead[n % PREFETCH_AHEAD] = h;
      kept.prefetch(h);
      if (tests_other) others.prefetch(h);
    };
    const int64_t first = head_of(src);
    for (int64_t n = 0; n < PREFETCH_AHEAD && first + n * size < length_of(src); n++) announce(first + n * size, n);
    for (int64_t p = first, n = 0; p < length_of(src); p += size, n++) {
      value.cell = cells_of(src)[p];
      value->header &= ~HDR_NEW_LINE;
      const bool block_value = is_any_block(value->type());
      const uint32_t h = ahead[n % PREFETCH_AHEAD];
      if (p + PREFETCH_AHEAD * size < length_of(src)) announce(p + PREFETCH_AHEAD * size, n + PREFETCH_AHEAD);
      if (tests_other) {
        bool found = block_value ? contains_only(other, value, static_cast<int32_t>(size))
                                 : others.has(other, value, h, op);
        if (found != (operation == SET_INTERSECT)) continue;
      }
      if (block_value) {
        if (contains_only(result, value, static_cast<int32_t>(size))) continue;
        add_record(result, src, p, size);
      } else {
        if (kept.has(result, value, h, op)) continue;
        kept.add(static_cast<uint32_t>(length_of(result)), h);
        add_record(result, src, p, size);
      }
    }
  }

  const bool keep_hash = set1->type() == T_HASH || (!unique_op && set2->type() == T_HASH);
  if (keep_hash) {
    Node t = hash_table::init(static_cast<uint32_t>(length_of(result)), result, hash_table::HASH, 0);
    result->w3 = t;
  }
  uint8_t type = keep_hash ? static_cast<uint8_t>(T_HASH) : set1->type();
  *set1 = Cell{type, 0, result->node(), keep_hash ? result->w3 : 0};
  return set1;
}

Cell* unique(Cell* out, Cell* set, bool case_, Cell* skip) {
  return run_set_op(out, set, nullptr, case_, skip, SET_UNIQUE);
}
Cell* union_(Cell* out, Cell* set1, Cell* set2, bool case_, Cell* skip) {
  return run_set_op(out, set1, set2, case_, skip, SET_UNION);
}
Cell* intersect(Cell* out, Cell* set1, Cell* set2, bool case_, Cell* skip) {
  return run_set_op(out, set1, set2, case_, skip, SET_INTERSECT);
}
Cell* exclude(Cell* out, Cell* set1, Cell* set2, bool case_, Cell* skip) {
  return run_set_op(out, set1, set2, case_, skip, SET_EXCLUDE);
}
Cell* difference(Cell* out, Cell* set1, Cell* set2, bool case_, Cell* skip) {
  return run_set_op(out, set1, set2, case_, skip, SET_DIFFERENCE);
}

}  // namespace vyn::block
