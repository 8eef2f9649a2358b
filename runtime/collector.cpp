/*
 * Frees unreachable series and closes the gaps they leave, in one run of collect(). Node frames
 * are thinned out first, which may fill g_map with old-to-new node ids. Marking then follows the
 * registered roots, sets SB_MARK on the buffers it reaches and rewrites moved ids in the slots it
 * visits. Buffers of cells wait on g_work until drain() scans them, so nested blocks do not deepen
 * the call stack. Relocators and sweepers run while the marks still stand, because
 * compact_series_frames() clears them as it packs the live buffers.
 */
#include "runtime/collector.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/errors.h"
#include "runtime/externals.h"
#include "runtime/context.h"
#include "runtime/hash_table.h"
#include "runtime/heap.h"
#include "runtime/memory.h"
#include "runtime/node_relocation_map.h"

namespace vyn {
namespace collector {

bool active = false;
bool stress = false;
bool node_compaction_allowed = true;
Counters stats{};

Cell** cell_roots = nullptr;
uint32_t cell_roots_top = 0, cell_roots_cap = 0;
Node** node_roots = nullptr;
uint32_t node_roots_top = 0, node_roots_cap = 0;

namespace {

constexpr uint32_t MAX_MARKERS = 100;
constexpr uint32_t STABILITY_DEPTH = 5;

// Makes a collect() reached from inside a marker, relocator or sweeper return at once.
bool g_collecting = false;
Marker g_markers[MAX_MARKERS];
uint32_t g_marker_count = 0;
// Addresses of slots, not node ids: marking writes a moved node's new id back through them, so the
// variables pointed to must outlive the collections.
std::vector<Node*> g_global_nodes;
std::vector<Cell*> g_global_cells;
std::vector<Node> g_work;  // series whose cells still need scanning
// Old-to-new node ids, set from the first frame evacuated until the end of that collection. While
// it is set, drain() sends each cell through mark_cell() and takes no short cut.
node_relocation_map::Map* g_map = nullptr;

using memory::node_table;

// True only for the visit that sets the mark, which lets mark_block() queue a buffer once and
// makes cyclic structures terminate. Callers deal with node 0 and with moved ids beforehand.
inline bool mark_raw(Node n) {
  SeriesBuffer* b = node_table[n];
  if (b->flags & SB_MARK) return false;
  b->flags |= SB_MARK;
  return true;
}

// Datatypes whose cells hold no node (mark_cell passes them by).
constexpr uint64_t k_scalars = (uint64_t{1} << T_UNSET) | (uint64_t{1} << T_NONE) | (uint64_t{1} << T_LOGIC) |
                               (uint64_t{1} << T_CHAR) | (uint64_t{1} << T_INTEGER) | (uint64_t{1} << T_FLOAT);

// Scanning a cell may queue more buffers, so this runs until the list is empty, last queued first.
// The raw cell pointers hold during the loop because compact_series_frames() comes later.
void drain() {
  while (!g_work.empty()) {
    Node n = g_work.back();
    g_work.pop_back();
    SeriesBuffer* b = node_table[n];
    Cell* c = b->cells();
    Cell* e = b->cell_tail();
    if (g_map) {
      // While nodes move, every slot must be rewritten: mark_cell does it.
      for (; c < e; c++) mark_cell(c);
      continue;
    }
    for (; c < e; c++) {
      // A 64-bit shift by 64 or more is undefined, hence the bound on t before the mask is tested.
      const uint8_t t = c->type();
      // Plain scalars hold no node; words are most of the cells of code,
      // and nearly all are bound to a context marked already (the global
      // one above all): both are seen here, without the call.
      if (t < 64 && ((uint64_t{1} << t) & k_scalars)) continue;
      if (t >= T_WORD && t <= T_ISSUE && (!c->w1 || (node_table[c->w1]->flags & SB_MARK))) continue;
      if (t == T_STRING) {
        // Its nodes hold no cells to look into, as mark_cell marks them.
        if (c->w2) mark_raw(c->w2);
        if (c->w3) mark_raw(c->w3);
        continue;
      }
      mark_cell(c);
    }
  }
}

// Slots that are 0 or odd hold no buffer address, so both are ruled out before flags are read
// through the value.
bool holds_fixed(const uintptr_t* slots, Node first) {
  for (Node n = first; n < first + memory::NODES_PER_FRAME; n++) {
    uintptr_t v = slots[n];
    if (v != 0 && !(v & 1) && (reinterpret_cast<const SeriesBuffer*>(v)->flags & SB_FIXED))
      return true;
  }
  return false;
}

// Move the live nodes of sparse, stable node frames elsewhere, so whole
// frames can be given back.
bool compact_node_frames() {
  using namespace memory;
  // With STABILITY_DEPTH 5 the mask is (1 << 6) - 1 = 63: a frame qualifies only when the six low
  // bits of its history are all set.
  const uint32_t mask = (1u << (STABILITY_DEPTH + 1)) - 1;
  // The first frame with a free slot becomes the current one and the first destination; the loop
  // below never evacuates it.
  uint32_t current = NONE;
  for (uint32_t k = record.node_head; k != NONE; k = node_frames[k].next)
    if (node_frames[k].free_head && !node_frames[k].release) { current = k; break; }
  if (current == NONE) return false;
  record.node_current = current;
  uint64_t free_count = 0;
  for (uint32_t k = record.node_head; k != NONE; k = node_frames[k].next)
    if (node_frames[k].free_head && !node_frames[k].release)
      free_count += node_frames[k].capacity - node_frames[k].used;

  auto* slots = reinterpret_cast<uintptr_t*>(node_table);
  bool moved = false;
  for (uint32_t k = record.node_tail; k != NONE; k = node_frames[k].prev) {
    NodeFrame& f = node_frames[k];
    if ((f.history & mask) != mask || f.used >= NODES_PER_FRAME / 2 || free_count <= NODES_PER_FRAME ||
        k == record.node_current || f.release)
      continue;
    // Fixed buffers keep their node for the whole run: holders of those
    // numbers (the fixed list, start-up globals) are never told of a move.
    if (holds_fixed(slots, first_node_of(k))) continue;
    if (!g_map) g_map = node_relocation_map::create(20000);
    // An evacuated frame costs a whole frame of free slots: its own leave the pool, and its live
    // nodes take up the rest elsewhere. With 10000 slots and 3000 in use, that is 7000 + 3000 =
    // 10000.
    free_count -= NODES_PER_FRAME;
    Node first = first_node_of(k);
    uint32_t t = record.node_current;
    for (Node n = first; n < first + NODES_PER_FRAME; n++) {
      uintptr_t v = slots[n];
      if (v == 0 || (v & 1)) continue;
      // A destination is filled until its free list runs out, then the search goes on from there,
      // never back, while this frame is being emptied.
      while (t != NONE && (t == k || node_frames[t].release || node_frames[t].free_head == 0))
        t = node_frames[t].next;
      if (t == NONE) break;  // cannot happen while free_count > 10000
      NodeFrame& tf = node_frames[t];
      Node nn = tf.free_head;
      // A free slot holds the next free node shifted left by one, with bit 0 set: 15 means node 7
      // comes next, and 1 ends the list.
      tf.free_head = static_cast<Node>(slots[nn] >> 1);
      tf.used++;
      slots[nn] = v;
      // The buffer's back link must follow, since fix_moved() later finds the slot to rewrite
      // through it.
      reinterpret_cast<SeriesBuffer*>(v)->node = nn;
      node_relocation_map::put(g_map, n, nn);
      slots[n] = 1;  // free, end of list: the frame is dropped after this collection
      f.used--;
    }
    f.release = true;
    moved = true;
  }
  // Counted before marking begins, so node_stamp() has already changed when hash tables are marked
  // in this collection.
  if (moved) stats.nodes_cycles++;
  return moved;
}

// The header travels with the data, so the copy still names its node, and that node's slot gets
// the new address.
inline void fix_moved(SeriesBuffer* b) { memory::set_buffer(b->node, b); }

// Walks from the head, so prev is already packed and its top is the end of its live data. A live
// buffer goes to the end of prev if there is room, otherwise down to dest. With live 100, dead 60
// and live 80 bytes and no room in prev, the first stays at offset 0, the third moves from 160 to
// 100, and top ends at 180.
void compact_series_frames() {
  using namespace memory;
  SeriesFrame* f = record.series_head;
  while (f) {
    SeriesFrame* next = f->next;
    SeriesFrame* prev = f->prev;
    uint8_t* p = f->first();
    uint8_t* dest = p;
    while (p < f->top) {
      auto* b = reinterpret_cast<SeriesBuffer*>(p);
      // Read before any move: sliding a buffer down can overwrite this header, and p still has to
      // advance by the total.
      size_t total = sizeof(SeriesBuffer) + b->size;
      if (b->flags & SB_MARK) {
        // Cleared before the copy, so the moved header is unmarked too and the next collection can
        // mark it afresh.
        b->flags &= ~SB_MARK;
        if (prev && static_cast<size_t>(prev->end - prev->top) >= PREVIOUS_ROOM &&
            prev->top + total < prev->end) {
          std::memmove(prev->top, p, total);
          fix_moved(reinterpret_cast<SeriesBuffer*>(prev->top));
          prev->top += total;
        } else {
          if (dest != p) {
            std::memmove(dest, p, total);
            fix_moved(reinterpret_cast<SeriesBuffer*>(dest));
          }
          dest += total;
        }
      } else if ((b->flags & SB_IN_USE) && b->node) {
        // A dead buffer only gives back its node; its bytes are reclaimed because dest does not
        // advance over them.
        return_node(b->node);
      }
      p += total;
    }
    f->top = dest;
    // The last frame is kept even when empty, so the list does not run out of frames.
    if (dest == f->first() && next) release_series_frame(f);
    f = next;
  }
  if (!record.series_current) record.series_current = record.series_tail;
}

}  // namespace

// On a repeated call the lists are emptied but the guard stacks keep their memory. Stress is off
// when the variable is unset, empty or starts with 0.
void set_globals() {
  g_marker_count = 0;
  g_global_nodes.clear();
  g_global_cells.clear();
  if (!cell_roots) {
    cell_roots_cap = node_roots_cap = 1024;
    cell_roots = static_cast<Cell**>(std::malloc(sizeof(Cell*) * cell_roots_cap));
    node_roots = static_cast<Node**>(std::malloc(sizeof(Node*) * node_roots_cap));
  }
  cell_roots_top = node_roots_top = 0;
  const char* s = std::getenv("VYN_GC_STRESS");
  stress = s && *s && *s != '0';
}

void init() { stats = Counters{}; }

// Guard constructors call this when a stack is full, before they push. Doubling needs a capacity
// above zero, so set_globals() has to run before the first guard exists. The guarded cells
// themselves do not move, only the arrays of pointers to them.
void grow_root_stacks() {
  if (cell_roots_top == cell_roots_cap) {
    cell_roots_cap *= 2;
    cell_roots = static_cast<Cell**>(std::realloc(cell_roots, sizeof(Cell*) * cell_roots_cap));
  }
  if (node_roots_top == node_roots_cap) {
    node_roots_cap *= 2;
    node_roots = static_cast<Node**>(std::realloc(node_roots, sizeof(Node*) * node_roots_cap));
  }
  if (!cell_roots || !node_roots) runtime_error(rterr::out_of_memory);
}

bool collecting() { return g_collecting; }

// Reuses a place emptied by unregister_marker() before extending the list, so repeated registering
// and unregistering does not use up the 100 places. A marker registered twice runs twice.
void register_marker(Marker m) {
  for (uint32_t i = 0; i < g_marker_count; i++)
    if (!g_markers[i]) { g_markers[i] = m; return; }
  if (g_marker_count == MAX_MARKERS) fire(err::internal_limit_hit);
  g_markers[g_marker_count++] = m;
}

// Empties the places instead of closing the gap, so the other markers keep their positions while
// collect() walks the list.
void unregister_marker(Marker m) {
  for (uint32_t i = 0; i < g_marker_count; i++)
    if (g_markers[i] == m) g_markers[i] = nullptr;
}

void register_global(Node* slot) { g_global_nodes.push_back(slot); }
void register_global_cell(Cell* cell) { g_global_cells.push_back(cell); }

Node relocated(Node n) {
  if (g_map && n) {
    if (uint32_t* v = node_relocation_map::find(g_map, n)) return *v;
  }
  return n;
}

// The slot is updated even when the buffer is marked already, since each holder of a moved node
// needs the new id.
bool mark_node(Node* slot) {
  Node n = *slot;
  if (!n) return false;
  if (g_map) {
    if (uint32_t* v = node_relocation_map::find(g_map, n)) *slot = n = *v;
  }
  return mark_raw(n);
}

// A unit of 16 bytes means the buffer holds cells; any other buffer is marked without being queued
// for a scan.
void mark_block(Node* slot) {
  if (!*slot) return;
  if (mark_node(slot) && node_table[*slot]->unit() == 16) g_work.push_back(*slot);
}

void mark_block_cell(Cell* c) { mark_block(&c->w2); }

// A context node holds the context! cell and the owner cell; scanning it as
// cells marks the symbol table, the values and the owner.
void mark_context(Node* slot) { mark_block(slot); }

void mark_cells(Cell* first, Cell* end) {
  for (; first < end; first++) mark_cell(first);
}

void unmark_node(Node n) { node_table[n]->flags &= ~SB_MARK; }

void relocate_pointers(Node* first, Node* end) {
  if (!g_map) return;
  for (; first < end; first++) *first = relocated(*first);
}

// Each case follows the words that hold nodes for that type. A type without a case keeps nothing
// alive, so a new datatype whose cell refers to a node needs one here.
void mark_cell(Cell* c) {
  switch (c->type()) {
    case T_WORD: case T_SET_WORD: case T_LIT_WORD: case T_GET_WORD: case T_REFINEMENT: case T_ISSUE:
      if (c->w1) mark_context(&c->w1);
      break;
    case T_BLOCK: case T_PAREN: case T_PATH: case T_LIT_PATH: case T_SET_PATH: case T_GET_PATH:
      mark_block(&c->w2);
      break;
    case T_SYMBOL:
      mark_node(&c->w3);
      if (c->w2) mark_node(&c->w2);
      break;
    case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF:
      mark_node(&c->w2);
      if (c->w3) mark_node(&c->w3);
      break;
    case T_BITSET: case T_VECTOR: case T_BINARY:
      mark_node(&c->w2);
      break;
    case T_OBJECT: case T_PORT: case T_ERROR:
      mark_context(&c->w1);
      if (c->w3) mark_block(&c->w3);
      break;
    case T_CONTEXT:
      // A small context's w1 is its key block, a larger one's its symbol table.
      if (c->w1) {
        if (c->header & CTX_SMALL) mark_block(&c->w1);
        else hash_table::mark(&c->w1);
      }
      // With header bit 22 set, w2 is passed over.
      if (!(c->header & (1u << 22)) && c->w2) mark_block(&c->w2);
      break;
    case T_MAP: case T_HASH:
      mark_block(&c->w2);
      if (c->w3) hash_table::mark(&c->w3);
      break;
    case T_FUNCTION: case T_ROUTINE:
      mark_context(&c->w1);
      mark_block(&c->w2);
      mark_block(&c->w3);
      break;
    case T_NATIVE: case T_ACTION:
      mark_block(&c->w2);
      mark_block(&c->w3);
      break;
    case T_OP: {
      // Bits 16 to 23 hold the type id the op is based on, and w1 is a context only for two of
      // them: header 00180017h gives 18h = 24, T_FUNCTION, so its context is marked.
      uint32_t src = (c->header >> 16) & 0xFF;
      mark_block(&c->w2);
      mark_block(&c->w3);
      if (src == T_FUNCTION || src == T_ROUTINE) mark_context(&c->w1);
      break;
    }
    case T_IMAGE:
      if (c->w2) mark_node(&c->w2);
      break;
    case T_HANDLE:
      // Word 3 is the external slot; -1 for a handle that owns nothing.
      if (static_cast<int32_t>(c->w3) >= 0) externals::mark(static_cast<int32_t>(c->w3), 0);
      break;
    case T_EVENT:
      // Here w2 is followed as a node only when header bit 12 is set.
      if ((c->header & (1u << 12)) && c->w2) mark_block(&c->w2);
      break;
    default:
      break;
  }
}

// Hooks run at fixed points of a collection.
namespace {
std::vector<void (*)()> g_relocators;
std::vector<void (*)()> g_sweepers;
}  // namespace
void register_relocator(void (*fn)()) { g_relocators.push_back(fn); }
void register_sweeper(void (*fn)()) { g_sweepers.push_back(fn); }

void collect() {
  if (g_collecting) return;
  g_collecting = true;
  context::forget_run_context();
  bool moved = node_compaction_allowed && compact_node_frames();

  for (Node* slot : g_global_nodes) {
    if (*slot) mark_block(slot);
  }
  for (Cell* c : g_global_cells) mark_cell(c);
  for (uint32_t i = 0; i < cell_roots_top; i++) mark_cell(cell_roots[i]);
  for (uint32_t i = 0; i < node_roots_top; i++) {
    if (*node_roots[i]) mark_block(node_roots[i]);
  }
  for (uint32_t i = 0; i < g_marker_count; i++)
    if (g_markers[i]) g_markers[i]();
  drain();

  if (moved)
    for (auto fn : g_relocators) fn();
  externals::sweep();
  for (auto fn : g_sweepers) fn();

  // Taken before compaction, which returns the nodes of dead series and so lowers the count.
  const uint64_t peak_nodes = memory::nodes_in_use();
  compact_series_frames();
  memory::record.carved = 0;
  memory::sweep_big_frames();
  memory::update_node_frames(peak_nodes);
  if (g_map) {
    node_relocation_map::free(g_map);
    g_map = nullptr;
  }
  memory::clear_fixed_marks();
  // Compaction may have moved this buffer, so the cached address is read again through its node.
  if (memory::hot_node) memory::hot_buffer = memory::buffer(memory::hot_node);
  stats.cycles++;
  g_collecting = false;
}

void collect_if_enabled() {
  if (active) collect();
}

// An explicit request: it runs even while collections are switched off,
// since the caller stands at a point where every value it holds is rooted.
Cell* recycle(Cell* out) {
  collect();
  return memory::make_size(out, memory::stats(nullptr, memory::STATS_IN_USE));
}

}  // namespace collector
}  // namespace vyn
