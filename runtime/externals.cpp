#include "runtime/externals.h"

#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/heap.h"
#include "runtime/memory.h"

namespace vyn::externals {

Slot* g_slots = nullptr;

namespace {

struct TypeEntry {
  const char* name;  // a text that lives as long as the registry
  ReleaseFn release;
};

TypeEntry* g_types = nullptr;
uint32_t g_type_count = 0;
uint32_t g_capacity = 0;
uint32_t g_used = 0;
int32_t g_used_head = -1;  // newest slot first
int32_t g_free_head = -1;

// Slots [from, to) become free, each pointing at the next, the last at -1.
void thread_free(uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; i++)
    g_slots[i] = Slot{SLOT_FREE, i + 1 < to ? static_cast<int32_t>(i + 1) : -1, 0};
}

void grow() {
  uint32_t old = g_capacity;
  if (old > 0x3FFFFFFFu) runtime_error(rterr::out_of_memory);
  g_slots = static_cast<Slot*>(heap::resize(g_slots, sizeof(Slot) * old * 2));
  g_capacity = old * 2;
  thread_free(old, g_capacity);
}

inline bool is_used(int32_t s) {
  return s >= 0 && static_cast<uint32_t>(s) < g_capacity && !(g_slots[s].flags & SLOT_FREE);
}

void unlink_used(int32_t s) {
  if (g_used_head == s) {
    g_used_head = g_slots[s].next;
    return;
  }
  for (int32_t p = g_used_head; p != -1; p = g_slots[p].next) {
    if (g_slots[p].next == s) {
      g_slots[p].next = g_slots[s].next;
      return;
    }
  }
}

void push_free(int32_t s) {
  g_slots[s] = Slot{SLOT_FREE, g_free_head, 0};
  g_free_head = s;
  g_used--;
}

}  // namespace

void init() {
  // The tracked heap is released as a whole at exit: each start-up makes
  // the tables afresh.
  g_types = static_cast<TypeEntry*>(heap::allocate_zeroed(sizeof(TypeEntry) * TYPE_ROOM));
  g_type_count = 0;
  g_slots = static_cast<Slot*>(heap::allocate(sizeof(Slot) * FIRST_SLOTS));
  g_capacity = FIRST_SLOTS;
  thread_free(0, g_capacity);
  g_free_head = 0;
  g_used_head = -1;
  g_used = 0;
}

uint32_t register_type(const char* name, ReleaseFn release) {
  // Past the table's room the entry would land outside it.
  if (g_type_count == TYPE_ROOM) fire(err::internal_limit_hit);
  g_types[g_type_count++] = TypeEntry{name, release};
  return g_type_count;
}

int32_t add(uintptr_t handle, uint32_t type) {
  int32_t s = g_free_head;
  // The free list never runs dry: taking its last slot grows the table
  // first, and the new slots follow that one.
  if (g_slots[s].next == -1) {
    uint32_t old = g_capacity;
    grow();
    g_slots[s].next = static_cast<int32_t>(old);
  }
  g_free_head = g_slots[s].next;
  g_slots[s] = Slot{type & SLOT_TYPE_MASK, g_used_head, handle};
  g_used_head = s;
  g_used++;
  return s;
}

bool mark(int32_t slot, uintptr_t handle) {
  if (!is_used(slot)) return false;
  Slot& s = g_slots[slot];
  if (handle) s.handle = handle;
  if (s.flags & SLOT_MARK) return false;
  s.flags |= SLOT_MARK;
  return true;
}

void call_release(uint32_t flags, uintptr_t handle) {
  uint32_t t = flags & SLOT_TYPE_MASK;
  if (t >= 1 && t <= g_type_count && g_types[t - 1].release) g_types[t - 1].release(handle);
}

void release_handle(int32_t slot) {
  if (is_used(slot)) call_release(g_slots[slot].flags, g_slots[slot].handle);
}

void release(int32_t slot, bool release_handle) {
  // A slot freed twice would appear twice on the free list and be handed
  // out to two owners.
  if (!is_used(slot)) return;
  if (release_handle) call_release(g_slots[slot].flags, g_slots[slot].handle);
  unlink_used(slot);
  push_free(slot);
}

void sweep() {
  int32_t prev = -1;
  int32_t s = g_used_head;
  while (s != -1) {
    int32_t next = g_slots[s].next;
    if (g_slots[s].flags & SLOT_MARK) {
      g_slots[s].flags &= ~SLOT_MARK;
      prev = s;
    } else {
      call_release(g_slots[s].flags, g_slots[s].handle);
      if (prev == -1) g_used_head = next; else g_slots[prev].next = next;
      push_free(s);
    }
    s = next;
  }
}

uint32_t capacity() { return g_capacity; }
uint32_t used_count() { return g_used; }

const Slot* slot_at(int32_t slot) {
  return slot >= 0 && static_cast<uint32_t>(slot) < g_capacity ? &g_slots[slot] : nullptr;
}

const char* type_name(uint32_t type) {
  return type >= 1 && type <= g_type_count ? g_types[type - 1].name : nullptr;
}

}  // namespace vyn::externals

namespace vyn::ext_values {

namespace {
Cell g_table{T_NONE, 0, 0, 0};  // the block; rooted by the collector
int32_t g_first_free = -1;

SeriesBuffer* table() { return memory::buffer(g_table.node()); }

// Cells [from, to) become free slots, each naming the next, the last -1.
void thread_free(uint32_t from, uint32_t to) {
  Cell* c = table()->cells();
  for (uint32_t i = from; i < to; i++) make_integer(c + i, i + 1 < to ? static_cast<int32_t>(i + 1) : -1);
}
}  // namespace

void init() {
  static bool rooted = false;
  if (!rooted) {
    rooted = true;
    collector::register_global_cell(&g_table);
  }
  make_none(&g_table);
  Node n = memory::make_cells(FIRST_CELLS);
  memory::buffer(n)->set_length(FIRST_CELLS);
  make_series_cell(&g_table, T_BLOCK, n);
  thread_free(0, FIRST_CELLS);
  g_first_free = 0;
}

uint32_t store(const Cell* value) {
  Root v(*value);  // the value may lie in a buffer the growth moves
  if (g_first_free < 0) {
    uint32_t old = table()->length();
    SeriesBuffer* b = memory::expand_series(g_table.node(), 0);
    b->set_length(b->capacity());
    thread_free(old, b->capacity());
    g_first_free = static_cast<int32_t>(old);
  }
  Cell* c = table()->cells() + g_first_free;
  uint32_t id = static_cast<uint32_t>(g_first_free) + 1;
  g_first_free = c->i2();
  *c = v.cell;
  return id;
}

Cell* get(uint32_t id) {
  if (id == 0 || id > table()->length()) return nullptr;
  return table()->cells() + (id - 1);
}

void release(uint32_t id) {
  if (id == 0 || id > table()->length()) return;
  make_integer(table()->cells() + (id - 1), g_first_free);
  g_first_free = static_cast<int32_t>(id - 1);
}

}  // namespace vyn::ext_values
