// Memory manager: nodes, series buffers carved from series frames, big
// frames for large buffers, and fixed buffers on the tracked heap.
//
// A value never holds a buffer address: it holds a node, and the node table
// holds the buffer's address. Any call that may allocate may run a
// collection that moves buffers, so code re-reads buffers through their
// node after such a call and never keeps a raw pointer into a buffer across it.
// A collection may also renumber nodes (evacuating sparse node frames): a
// Node kept in a C++ variable across an allocation must be in a NodeRoot
// (or reached again through a rooted cell) to stay valid.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

#include "runtime/cell.h"

namespace vyn {

namespace collector {
extern bool stress;  // collect at every allocation (collector.h)
}

// Series buffer flag bits. The low byte is the element width: the width in
// bytes (1, 2, 4, 8 or 16) in bits 0-4 and its log2 in bits 5-7, so lengths
// and offsets take a shift instead of a division. Only set_unit and the
// allocators write it, which keeps the two in step.
constexpr uint32_t SB_WIDTH_MASK = 0xFFu;
constexpr uint32_t SB_UNIT_BITS = 0x1Fu;
constexpr uint32_t SB_SHIFT_POS = 5;
constexpr uint32_t SB_IN_USE = 1u << 31;
constexpr uint32_t SB_MARK = 1u << 27;
constexpr uint32_t SB_BIG = 1u << 24;
constexpr uint32_t SB_FIXED = 1u << 20;
constexpr uint32_t SB_OWNED = 1u << 17;

// The header is 16 bytes so the data stays 16-aligned. The head is always
// the first data byte; `used` is the tail's offset from it.
struct SeriesBuffer {
  uint32_t flags;
  Node node;       // back-pointer, 0 for a buffer abandoned by growth
  uint32_t size;   // data size in bytes, a multiple of 16
  uint32_t used;   // bytes from the head to the tail

  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
  uint8_t* head() { return data(); }
  uint8_t* tail() { return data() + used; }
  uint8_t* end() { return data() + size; }
  uint32_t unit() const { return flags & SB_UNIT_BITS; }
  uint32_t shift() const { return (flags & SB_WIDTH_MASK) >> SB_SHIFT_POS; }
  uint32_t length() const { return used >> shift(); }
  uint32_t capacity() const { return size >> shift(); }
  Cell* cells() { return reinterpret_cast<Cell*>(data()); }
  Cell* cell_tail() { return reinterpret_cast<Cell*>(tail()); }
  void set_length(uint32_t n) { used = n << shift(); }
  // Changes the element width (the bytes are left as they are).
  void set_unit(uint32_t unit);
};
static_assert(sizeof(SeriesBuffer) == 16);

// The width bits of a unit of 1, 2, 4, 8 or 16 bytes; any other unit stops
// the process (runtime error 101), as no length could be taken of it.
[[noreturn]] void bad_unit(uint32_t unit);
inline uint32_t width_bits(uint32_t unit) {
  switch (unit) {
    case 1: return 1;
    case 2: return 2 | 1u << SB_SHIFT_POS;
    case 4: return 4 | 2u << SB_SHIFT_POS;
    case 8: return 8 | 3u << SB_SHIFT_POS;
    case 16: return 16 | 4u << SB_SHIFT_POS;
    default: bad_unit(unit);
  }
}
inline void SeriesBuffer::set_unit(uint32_t unit) {
  flags = (flags & ~SB_WIDTH_MASK) | width_bits(unit);
}

namespace memory {

constexpr uint32_t NODES_PER_FRAME = 10000;
// The start-up's values fill a third of the first frame, and a run starts
// with room for its garbage beside them: fewer collections over them.
constexpr size_t FIRST_SERIES_FRAME = size_t(4) << 20;
constexpr size_t BIG_THRESHOLD = 2097152;
constexpr size_t PREVIOUS_ROOM = 52429;  // less free room than this counts as none

extern SeriesBuffer** node_table;  // slot n holds the buffer of node n

inline SeriesBuffer* buffer(Node n) { return node_table[n]; }
inline Cell* cells(Node n) { return node_table[n]->cells(); }

// The buffer of the one node read at every global word (the global
// context's values), kept here as well: a read spares the node table's
// load. Whatever gives an existing node another buffer does it through
// set_buffer; a collection (which may renumber the node, a registered
// global) sets it again when it ends.
extern Node hot_node;
extern SeriesBuffer* hot_buffer;
inline void set_buffer(Node n, SeriesBuffer* b) {
  node_table[n] = b;
  if (n == hot_node) [[unlikely]] hot_buffer = b;
}

void init();
void free_all_frames();

size_t round_up(size_t n, size_t p);

// A series of `count` elements of `unit` bytes (defined below).
Node make_series(uint32_t count, uint32_t unit);
// make_series without its inline case: any size and unit, a collection
// when the frames are full.
Node make_series_general(uint32_t count, uint32_t unit);
Node make_cells(uint32_t count);
Node make_unset_cells(uint32_t count);
Node make_bytes(uint32_t count);
Node make_codepoints(uint32_t count, uint32_t unit);
Node make_filled_bytes(uint32_t count, uint8_t byte);
Node make_fixed_series(uint32_t count, uint32_t unit);
void set_flags(Node n, uint32_t bits);

// Move the series of node n to a new buffer of `size` bytes (0 doubles);
// the old buffer keeps its bytes until the next collection.
SeriesBuffer* grow_series(Node n, size_t size);
// Grow the series of node n to `size` bytes (0 doubles) keeping its
// content: in place when it can, else moved. Any address taken into the
// buffer before the call is void after it.
SeriesBuffer* expand_series(Node n, size_t size);
SeriesBuffer* expand_series_filled(Node n, size_t size, uint8_t byte);
Node copy_series(Node n);
// Drops the first `bytes` bytes of the series of node n (a multiple of 16,
// less than its used bytes) by moving its header up over them instead of
// moving everything after them down: the room left behind is a dead buffer
// that the next collection passes over, as it passes over one abandoned by
// growth; a big buffer's frame counts them, and the buffer goes back to the
// frame's head when the mapping grows. A fixed buffer is left as it is
// (false): the caller moves the rest itself. Like growth, it moves the
// buffer: an address taken into it before the call is void after it.
bool drop_head(Node n, uint32_t bytes);

// A zeroed array of 64-bit words outside the series heap, for a C++ table
// that holds no values (nothing a collection reads). A large one comes from
// the kernel already zeroed, on huge pages: no fill, and a fault every 2 MB
// rather than every 4 KB.
class ZeroedWords {
 public:
  explicit ZeroedWords(size_t n);
  ~ZeroedWords() { release(); }
  ZeroedWords(const ZeroedWords&) = delete;
  ZeroedWords& operator=(const ZeroedWords&) = delete;
  void swap(ZeroedWords& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(n_, o.n_);
    std::swap(mapped_, o.mapped_);
  }
  uint64_t& operator[](size_t i) { return p_[i]; }
  const uint64_t& operator[](size_t i) const { return p_[i]; }
  size_t size() const { return n_; }
  const uint64_t* begin() const { return p_; }
  const uint64_t* end() const { return p_ + n_; }

 private:
  void release();
  uint64_t* p_ = nullptr;
  size_t n_ = 0;
  size_t mapped_ = 0;  // 0 when the words came from calloc
};

// Reserve room at the tail: a cell (unset!) or n bytes. Return the new
// element; the buffer may have moved.
Cell* alloc_tail_cell(Node n);
uint8_t* alloc_tail_bytes(Node n, uint32_t bytes);

// Statistics.
struct Stats {
  size_t os_bytes;          // bytes held from the operating system
  uint32_t node_frames;
  uint32_t series_frames;
  uint32_t big_frames;
  uint32_t nodes_used;
};
Stats stats();

// The memory report behind the `stats` and `recycle` natives. Collections
// are held off while it runs, so the figures are of one moment.
// STATS_IN_USE answers the bytes in use: a node slot per used node, the
// carved part of every series frame, the buffer of every big frame.
// STATS_REPORT and STATS_SHOW append to `block` (a rooted block! cell) three
// blocks: the node frames as [free used capacity], the series frames as
// [free used total] bytes, the big frames' buffer sizes, each on a line of
// its own; then the bytes of all frames and tracked-heap blocks together,
// and of the tracked-heap blocks alone. They answer 0.
enum StatsMode : int { STATS_IN_USE = 1, STATS_REPORT = 2, STATS_SHOW = 3 };
double stats(Cell* block, int mode);
// A byte count as an integer!, or a float! when it exceeds 2147483647.
Cell* make_size(Cell* out, double bytes);

// Internals shared with the collector.
struct NodeFrame {
  uint32_t next, prev;   // frame indexes, NONE at the ends
  uint32_t capacity;
  Node free_head;        // first free node, 0 when full
  uint32_t used;
  uint32_t prev_used;
  uint32_t history;      // one bit per collection: used count unchanged
  bool release;          // evacuated: skipped, dropped at the next update
  bool live;
};
constexpr uint32_t NONE = 0xFFFFFFFFu;

struct SeriesFrame {
  SeriesFrame* next;
  SeriesFrame* prev;
  size_t total;   // including this header
  uint8_t* top;   // next free byte
  uint8_t* end;
  uint8_t* first() { return reinterpret_cast<uint8_t*>(this) + HEADER; }
  static constexpr size_t HEADER = 48;
};

struct BigFrame {
  BigFrame* next;
  size_t total;   // buffer header + data
  size_t mapped;  // bytes mapped from the OS
  uint64_t bias;  // bytes dropped from the buffer's head (drop_head): its header lies that far on
  SeriesBuffer* buffer() { return reinterpret_cast<SeriesBuffer*>(reinterpret_cast<uint8_t*>(this + 1) + bias); }
};
static_assert(sizeof(BigFrame) == 32);

struct Record {
  size_t os_bytes;
  uint32_t node_head, node_tail, node_current;
  SeriesFrame* series_head;
  SeriesFrame* series_current;
  SeriesFrame* series_tail;
  size_t first_frame_size;
  size_t next_frame_size;
  size_t big_threshold;
  BigFrame* big_head;
  size_t carved;  // frame bytes handed out since the last collection (the collector zeroes it)
};
extern Record record;
extern NodeFrame* node_frames;  // indexed by frame number
extern uint32_t node_frame_count;  // highest frame index in use + 1

inline uint32_t frame_of(Node n) { return (n - 1) / NODES_PER_FRAME; }
inline Node first_node_of(uint32_t frame) { return frame * NODES_PER_FRAME + 1; }
inline bool node_is_free_slot(uintptr_t v) { return v & 1; }

uint32_t new_node_frame(uint32_t count = NODES_PER_FRAME);
Node take_node();
void return_node(Node n);
// Nodes taken from the frames and not yet returned.
uint64_t nodes_in_use();
void update_node_frames(uint64_t peak);
void release_node_frame(uint32_t frame);
void release_series_frame(SeriesFrame* f);
void sweep_big_frames();
void clear_fixed_marks();

// Most series are small and are made while the current series frame has
// room and the current node frame a free node: that case carves the buffer
// and pops the node inline, with no collection to consider. Everything else
// (big buffers, a full frame, stress runs, an odd unit) takes the general
// path. Inline so that makers with a constant unit and size pay for no test
// they cannot fail.
inline Node make_series(uint32_t count, uint32_t unit) {
  constexpr uint64_t SMALL = 4096;
  // width_bits by unit, 0 for a unit no buffer may have
  static constexpr uint8_t WIDTH[17] = {0, 1, 2 | 1 << SB_SHIFT_POS, 0, 4 | 2 << SB_SHIFT_POS, 0, 0, 0,
                                        8 | 3 << SB_SHIFT_POS, 0, 0, 0, 0, 0, 0, 0, 16 | 4 << SB_SHIFT_POS};
  uint64_t bytes = static_cast<uint64_t>(count) * unit;
  SeriesFrame* f = record.series_current;
  uint32_t k = record.node_current;
  if (bytes <= SMALL && unit <= 16 && WIDTH[unit] && f && k != NONE && !collector::stress) {
    uint32_t data = static_cast<uint32_t>((bytes + 15) & ~uint64_t(15));
    NodeFrame& nf = node_frames[k];
    Node n = nf.free_head;
    if (f->top + sizeof(SeriesBuffer) + data < f->end && n != 0 && !nf.release) [[likely]] {
      auto* b = reinterpret_cast<SeriesBuffer*>(f->top);
      f->top += sizeof(SeriesBuffer) + data;
      record.carved += sizeof(SeriesBuffer) + data;
      // A free node's slot holds the next free node, shifted left once.
      auto* s = reinterpret_cast<uintptr_t*>(node_table);
      nf.free_head = static_cast<Node>(s[n] >> 1);
      nf.used++;
      b->flags = WIDTH[unit] | SB_IN_USE;
      b->node = n;
      b->size = data;
      b->used = 0;
      node_table[n] = b;
      return n;
    }
  }
  return make_series_general(count, unit);
}

}  // namespace memory
}  // namespace vyn
