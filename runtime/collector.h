// Mark-and-compact garbage collector.
//
// Roots: the root block, registered global nodes and cells, the argument
// stack, the call frames, the cycle stack, registered marker routines, and
// the C++ root guards below. C++ code that holds a value across anything
// that may allocate keeps it on the argument stack or in a guard.
// A handle! marks its external slot; once marking is over the slots no
// handle! reached have their OS handles released (runtime/externals.h).
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn {
namespace collector {

extern bool active;      // collections may run
extern bool stress;      // collect at every allocation (VYN_GC_STRESS=1)
extern bool node_compaction_allowed;

struct Counters {
  uint32_t cycles;
  uint32_t nodes_cycles;  // collections that evacuated node frames
};
extern Counters stats;

// Before runtime initialisation: the lists every module registers its roots
// into, the root-guard stacks, and the stress switch (VYN_GC_STRESS).
void set_globals();
// Resets the counters; the last step of runtime initialisation.
void init();
void collect();
void collect_if_enabled();
bool collecting();
// One full collection, then the bytes in use (memory::stats in its first
// mode) into `out` as an integer!, or a float! past 2147483647.
Cell* recycle(Cell* out);

// Extra roots.
using Marker = void (*)();
void register_marker(Marker m);    // internal limit-hit past capacity
void unregister_marker(Marker m);
void register_global(Node* slot);  // a C++ global holding a node
void register_global_cell(Cell* cell);

// Marking entry points for datatypes and markers. They take the slot that
// holds the node because marking rewrites it when the node was moved.
bool mark_node(Node* slot);
void mark_block(Node* slot);
void mark_block_cell(Cell* c);
void mark_context(Node* slot);
void mark_cells(Cell* first, Cell* end);
void mark_cell(Cell* c);
void unmark_node(Node n);
Node relocated(Node n);  // the node's new id during a collection, else n itself
void relocate_pointers(Node* first, Node* end);

// Hash tables that key by node id consult this to know when to rebuild.
inline uint32_t node_stamp() { return stats.nodes_cycles + 1; }

}  // namespace collector

// RAII root guards. They nest strictly (destroyed in reverse order), which
// C++ scoping guarantees, including during error unwinding.
class Root {
 public:
  Root();
  explicit Root(const Cell& c);
  ~Root();
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  Cell* operator->() { return &cell; }
  Cell* get() { return &cell; }
  operator Cell*() { return &cell; }
  Cell cell;
};

class NodeRoot {
 public:
  explicit NodeRoot(Node n = 0);
  ~NodeRoot();
  NodeRoot(const NodeRoot&) = delete;
  NodeRoot& operator=(const NodeRoot&) = delete;
  operator Node() const { return node; }
  Node node;
};

// Holds collections off for its scope (allocations then only take room) and
// gives the collector's state back on the way out, errors included.
class CollectorPause {
 public:
  CollectorPause() : saved_(collector::active) { collector::active = false; }
  ~CollectorPause() { collector::active = saved_; }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  bool saved_;
};

namespace collector {
// Root-guard stacks (exposed for the inline guards and tests).
extern Cell** cell_roots;
extern uint32_t cell_roots_top, cell_roots_cap;
extern Node** node_roots;
extern uint32_t node_roots_top, node_roots_cap;
void grow_root_stacks();
}  // namespace collector

inline Root::Root() : cell{T_UNSET, 0, 0, 0} {
  if (collector::cell_roots_top == collector::cell_roots_cap) collector::grow_root_stacks();
  collector::cell_roots[collector::cell_roots_top++] = &cell;
}
inline Root::Root(const Cell& c) : cell(c) {
  if (collector::cell_roots_top == collector::cell_roots_cap) collector::grow_root_stacks();
  collector::cell_roots[collector::cell_roots_top++] = &cell;
}
inline Root::~Root() { collector::cell_roots_top--; }
inline NodeRoot::NodeRoot(Node n) : node(n) {
  if (collector::node_roots_top == collector::node_roots_cap) collector::grow_root_stacks();
  collector::node_roots[collector::node_roots_top++] = &node;
}
inline NodeRoot::~NodeRoot() { collector::node_roots_top--; }

}  // namespace vyn

namespace vyn::collector {
// Run after marking when nodes were moved (cycle stack and the like), and
// before compaction (tables that drop entries whose series died).
void register_relocator(void (*fn)());
void register_sweeper(void (*fn)());
}  // namespace vyn::collector
