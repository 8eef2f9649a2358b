// The memory report (memory::stats, see runtime/memory.h). The figures are
// gathered first and the blocks made afterwards, so the blocks' own
// allocations do not show in the report they are part of.
#include <vector>

#include "runtime/collector.h"
#include "runtime/heap.h"
#include "runtime/memory.h"

namespace vyn::memory {

namespace {

constexpr double INTEGER_MAX = 2147483647.0;
constexpr uint32_t ROOM = 8;  // cells of each sub-block made for the report

struct Gathered {
  std::vector<double> nodes;   // free, used, capacity per node frame
  std::vector<double> series;  // free, used, total per series frame
  std::vector<double> bigs;    // buffer size per big frame
  double frame_bytes = 0;
};

Gathered gather() {
  Gathered g;
  for (uint32_t k = record.node_head; k != NONE; k = node_frames[k].next) {
    const NodeFrame& f = node_frames[k];
    g.nodes.insert(g.nodes.end(), {double(f.capacity - f.used), double(f.used), double(f.capacity)});
    g.frame_bytes += double(f.capacity) * sizeof(SeriesBuffer*);
  }
  for (SeriesFrame* f = record.series_head; f; f = f->next) {
    g.series.insert(g.series.end(), {double(f->end - f->top), double(f->top - f->first()),
                                     double(f->end - f->first())});
    g.frame_bytes += double(f->total);
  }
  for (BigFrame* b = record.big_head; b; b = b->next) {
    g.bigs.push_back(double(b->total));
    g.frame_bytes += double(b->mapped);
  }
  return g;
}

// A new block at the tail of `parent`.
Node append_block(Node parent, bool new_line) {
  Node n = make_cells(ROOM);
  Cell* c = alloc_tail_cell(parent);
  make_series_cell(c, T_BLOCK, n);
  if (new_line) c->header |= HDR_NEW_LINE;
  return n;
}

void append_size(Node block, double bytes, bool new_line) {
  Cell* c = alloc_tail_cell(block);
  make_size(c, bytes);
  if (new_line) c->header |= HDR_NEW_LINE;
}

}  // namespace

Cell* make_size(Cell* out, double bytes) {
  return bytes <= INTEGER_MAX ? make_integer(out, static_cast<int32_t>(bytes)) : make_float(out, bytes);
}

double stats(Cell* block, int mode) {
  bool was = collector::active;
  collector::active = false;
  double answer = 0;
  if (mode == STATS_IN_USE) {
    for (uint32_t k = record.node_head; k != NONE; k = node_frames[k].next)
      answer += double(node_frames[k].used) * sizeof(SeriesBuffer*);
    for (SeriesFrame* f = record.series_head; f; f = f->next) answer += double(f->top - f->first());
    for (BigFrame* b = record.big_head; b; b = b->next) answer += double(b->total);
  } else {
    Gathered g = gather();
    double heap_bytes = double(heap::bytes());
    // With collections held off no node is renumbered while the blocks are
    // made, so the nodes can be kept in plain variables. Each entry of the
    // three frame blocks molds on a line of its own.
    Node out = block->node();
    Node nodes = append_block(out, false);
    for (size_t i = 0; i < g.nodes.size(); i += 3) {
      Node triple = append_block(nodes, true);
      for (size_t j = 0; j < 3; j++) append_size(triple, g.nodes[i + j], false);
    }
    Node series = append_block(out, false);
    for (size_t i = 0; i < g.series.size(); i += 3) {
      Node triple = append_block(series, true);
      for (size_t j = 0; j < 3; j++) append_size(triple, g.series[i + j], false);
    }
    Node bigs = append_block(out, false);
    for (double b : g.bigs) append_size(bigs, b, true);
    append_size(out, g.frame_bytes + heap_bytes, false);
    append_size(out, heap_bytes, false);
  }
  collector::active = was;
  return answer;
}

}  // namespace vyn::memory
