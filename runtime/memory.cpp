#include "runtime/memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/errors.h"
#include "runtime/collector.h"
#include "runtime/heap.h"

namespace vyn {

void bad_unit(uint32_t) { runtime_error(rterr::no_switch); }

namespace memory {

SeriesBuffer** node_table = nullptr;
Node hot_node = 0;
SeriesBuffer* hot_buffer = nullptr;
Record record{};
NodeFrame* node_frames = nullptr;
uint32_t node_frame_count = 0;

namespace {

constexpr uint32_t MAX_NODE_FRAMES = 16384;
constexpr size_t PAGE = 4096;
// A buffer abandoned by growth gives its whole pages back to the system at
// once from this size on: it is dead, but the frame would keep it resident
// until later buffers are compacted over it. Smaller ones are not worth the
// system call.
constexpr size_t RELEASE_ABANDONED = 65536;
constexpr size_t HUGE_PAGE = size_t(2) << 20;  // x86-64's transparent huge page
std::vector<Node> g_fixed;  // fixed buffers live outside the frames: their marks are cleared apart

uintptr_t* slots() { return reinterpret_cast<uintptr_t*>(node_table); }

// A mapping of `size` bytes (at least a huge page) that the kernel may back
// with huge pages. Big series are walked at random (a hash table and the
// block it indexes), and a frame's pages are all written as it fills: huge
// pages spare a page-table walk on almost every access and a fault every
// 4 KB. The kernel backs only the huge-page-aligned part of a mapping with
// them, so the mapping starts on such a boundary.
void* map_huge(size_t size) {
  const size_t span = size + HUGE_PAGE;
  void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) fire(err::internal_no_memory);
  const uintptr_t start = reinterpret_cast<uintptr_t>(m);
  const uintptr_t aligned = round_up(start, HUGE_PAGE);
  if (aligned > start) munmap(m, aligned - start);
  if (start + span > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), start + span - aligned - size);
  void* p = reinterpret_cast<void*>(aligned);
  madvise(p, size, MADV_HUGEPAGE);
  return p;
}

void* os_allocate(size_t size) {
  void* p = size >= HUGE_PAGE ? map_huge(size)
                              : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) fire(err::internal_no_memory);
  record.os_bytes += size;
  return p;
}

void os_release(void* p, size_t size) {
  if (munmap(p, size) != 0) fire(err::internal_wrong_mem);
  record.os_bytes -= size;
}

SeriesFrame* new_series_frame() {
  size_t size = record.next_frame_size;
  if (size < record.big_threshold) record.next_frame_size = size * 2;
  // Frames grow with the heap (half its size, up to 64 MB): with fixed 2 MB
  // frames every new frame would cost a collection over all live data, which
  // makes building large data quadratic.
  size_t heap_bytes = 0;
  for (SeriesFrame* f = record.series_head; f; f = f->next) heap_bytes += f->total;
  size_t grown = heap_bytes / 2;
  if (grown > size) size = grown < (size_t(64) << 20) ? grown : (size_t(64) << 20);
  // A frame of huge pages is a whole number of them (its header inside),
  // never more than was asked for.
  size_t total = size >= HUGE_PAGE ? size & ~(HUGE_PAGE - 1) : round_up(size + SeriesFrame::HEADER, PAGE);
  auto* f = static_cast<SeriesFrame*>(os_allocate(total));
  f->total = total;
  f->top = f->first();
  f->end = reinterpret_cast<uint8_t*>(f) + total;
  // Keep the list sorted by address.
  SeriesFrame* h = record.series_head;
  if (!h) {
    f->next = f->prev = nullptr;
    record.series_head = record.series_tail = record.series_current = f;
  } else if (f < h) {
    f->prev = nullptr;
    f->next = h;
    h->prev = f;
    record.series_head = f;
  } else {
    SeriesFrame* p = h;
    while (p->next && p->next < f) p = p->next;
    f->prev = p;
    f->next = p->next;
    if (p->next) p->next->prev = f; else record.series_tail = f;
    p->next = f;
  }
  return f;
}

inline bool has_room(SeriesFrame* f, size_t n) { return f->top + n < f->end; }

SeriesFrame* find_series_frame(size_t n) {
  for (SeriesFrame* f = record.series_head; f; f = f->next)
    if (has_room(f, n)) return f;
  return nullptr;
}

BigFrame* new_big_frame(size_t total) {
  size_t mapped = round_up(total + sizeof(BigFrame), PAGE);
  auto* bf = static_cast<BigFrame*>(os_allocate(mapped));
  bf->total = total;
  bf->mapped = mapped;
  bf->bias = 0;
  bf->next = nullptr;
  if (!record.big_head) {
    record.big_head = bf;
  } else {
    BigFrame* p = record.big_head;
    while (p->next) p = p->next;
    p->next = bf;
  }
  return bf;
}

SeriesBuffer* allocate_buffer(uint32_t count, uint32_t unit) {
  uint32_t width = width_bits(unit);
  size_t data = round_up(static_cast<size_t>(count) * unit, 16);
  if (data > 0x7FFFFFF0u) fire(err::internal_no_memory);
  size_t total = sizeof(SeriesBuffer) + data;
  if (collector::stress) collector::collect_if_enabled();
  SeriesBuffer* b;
  uint32_t extra = 0;
  if (total >= record.big_threshold) {
    if (!collector::stress) collector::collect_if_enabled();
    b = new_big_frame(total)->buffer();
    extra = SB_BIG;
  } else {
    SeriesFrame* f = record.series_current;
    if (!f || !has_room(f, total)) {
      f = find_series_frame(total);
      if (!f) {
        if (!collector::stress) collector::collect_if_enabled();
        f = find_series_frame(total);
        // Live data that nearly fills the frames would otherwise cost a full
        // collection every few kilobytes: the heap grows while less than a
        // quarter of it is free.
        size_t heap_bytes = 0, free_bytes = 0;
        for (SeriesFrame* g = record.series_head; g; g = g->next) {
          heap_bytes += g->total;
          free_bytes += static_cast<size_t>(g->end - g->top);
        }
        if (!f || static_cast<size_t>(f->end - f->top) < PREVIOUS_ROOM - 1 || free_bytes < heap_bytes / 4) {
          if (total >= record.next_frame_size) record.next_frame_size = record.big_threshold;
          f = new_series_frame();
        }
      }
      record.series_current = f;
    }
    b = reinterpret_cast<SeriesBuffer*>(f->top);
    f->top += total;
    record.carved += total;
  }
  b->flags = width | SB_IN_USE | extra;
  b->node = 0;
  b->size = static_cast<uint32_t>(data);
  b->used = 0;
  return b;
}

void unlink_node_frame(uint32_t k) {
  NodeFrame& f = node_frames[k];
  if (f.prev != NONE) node_frames[f.prev].next = f.next; else record.node_head = f.next;
  if (f.next != NONE) node_frames[f.next].prev = f.prev; else record.node_tail = f.prev;
  if (record.node_current == k) record.node_current = record.node_tail;
}

}  // namespace

size_t round_up(size_t n, size_t p) { return (n + p - 1) & ~(p - 1); }

ZeroedWords::ZeroedWords(size_t n) {
  const size_t bytes = (n ? n : 1) * sizeof(uint64_t);
  if (bytes >= HUGE_PAGE) {
    mapped_ = round_up(bytes, PAGE);
    p_ = static_cast<uint64_t*>(map_huge(mapped_));
  } else {
    p_ = static_cast<uint64_t*>(std::calloc(n ? n : 1, sizeof(uint64_t)));
    if (!p_) fire(err::internal_no_memory);
  }
  n_ = n;
}

void ZeroedWords::release() {
  if (mapped_) munmap(p_, mapped_);
  else std::free(p_);
  p_ = nullptr;
  n_ = mapped_ = 0;
}

void init() {
  record = Record{};
  record.node_head = record.node_tail = record.node_current = NONE;
  record.first_frame_size = FIRST_SERIES_FRAME;
  record.next_frame_size = FIRST_SERIES_FRAME;
  record.big_threshold = BIG_THRESHOLD;
  if (!node_table) {
    size_t bytes = (static_cast<size_t>(MAX_NODE_FRAMES) * NODES_PER_FRAME + 1) * sizeof(void*);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) runtime_error(rterr::out_of_memory);
    node_table = static_cast<SeriesBuffer**>(p);
    node_frames = static_cast<NodeFrame*>(std::calloc(MAX_NODE_FRAMES, sizeof(NodeFrame)));
    if (!node_frames) runtime_error(rterr::out_of_memory);
  }
  node_frame_count = 0;
  g_fixed.clear();
}

uint32_t new_node_frame(uint32_t count) {
  (void)count;  // every frame holds NODES_PER_FRAME nodes
  uint32_t k = 0;
  while (k < node_frame_count && node_frames[k].live) k++;
  if (k == MAX_NODE_FRAMES) fire(err::internal_no_memory);
  if (k == node_frame_count) node_frame_count++;
  NodeFrame& f = node_frames[k];
  f = NodeFrame{};
  f.live = true;
  f.capacity = NODES_PER_FRAME;
  Node first = first_node_of(k);
  uintptr_t* s = slots();
  // Every slot is written just below: its pages are had in one call rather
  // than a fault each (refused by older kernels, which then fault as before).
  {
    const uintptr_t from = reinterpret_cast<uintptr_t>(s + first) & ~(uintptr_t{PAGE} - 1);
    const uintptr_t to = round_up(reinterpret_cast<uintptr_t>(s + first + NODES_PER_FRAME), PAGE);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  }
  for (uint32_t i = 0; i < NODES_PER_FRAME; i++) {
    Node next = (i + 1 < NODES_PER_FRAME) ? first + i + 1 : 0;
    s[first + i] = (static_cast<uintptr_t>(next) << 1) | 1;
  }
  f.free_head = first;
  record.os_bytes += NODES_PER_FRAME * sizeof(void*);
  f.next = NONE;
  f.prev = record.node_tail;
  if (record.node_tail != NONE) node_frames[record.node_tail].next = k;
  record.node_tail = k;
  if (record.node_head == NONE) {
    record.node_head = k;
    record.node_current = k;
  }
  return k;
}

Node take_node() {
  uint32_t k = record.node_current;
  if (k == NONE || node_frames[k].free_head == 0 || node_frames[k].release) {
    k = NONE;
    for (uint32_t i = record.node_head; i != NONE; i = node_frames[i].next) {
      if (node_frames[i].free_head != 0 && !node_frames[i].release) {
        k = i;
        break;
      }
    }
    if (k == NONE) k = new_node_frame();
    record.node_current = k;
  }
  NodeFrame& f = node_frames[k];
  Node n = f.free_head;
  uintptr_t* s = slots();
  f.free_head = static_cast<Node>(s[n] >> 1);
  s[n] = 0;
  f.used++;
  return n;
}

void return_node(Node n) {
  NodeFrame& f = node_frames[frame_of(n)];
  slots()[n] = (static_cast<uintptr_t>(f.free_head) << 1) | 1;
  f.free_head = n;
  f.used--;
}

uint64_t nodes_in_use() {
  uint64_t n = 0;
  for (uint32_t k = record.node_head; k != NONE; k = node_frames[k].next) n += node_frames[k].used;
  return n;
}

void release_node_frame(uint32_t k) {
  unlink_node_frame(k);
  NodeFrame& f = node_frames[k];
  f.live = false;
  record.os_bytes -= NODES_PER_FRAME * sizeof(void*);
  // Give the pages back while keeping the reservation.
  uintptr_t start = reinterpret_cast<uintptr_t>(&slots()[first_node_of(k)]);
  uintptr_t end = start + NODES_PER_FRAME * sizeof(void*);
  uintptr_t ps = round_up(start, PAGE), pe = end & ~(PAGE - 1);
  if (pe > ps) madvise(reinterpret_cast<void*>(ps), pe - ps, MADV_DONTNEED);
  while (node_frame_count > 0 && !node_frames[node_frame_count - 1].live) node_frame_count--;
}

void update_node_frames(uint64_t peak) {
  // Empty frames are kept while the free nodes stay below the number this
  // collection gave back: a program that makes and drops values at a steady
  // rate needs that many again before the next one, and would otherwise give
  // frames back at every collection and take fresh ones (zeroed pages, a new
  // free list) right after.
  uint64_t spare = 0, in_use = 0;
  for (uint32_t k = record.node_head; k != NONE; k = node_frames[k].next) {
    const NodeFrame& f = node_frames[k];
    if (f.release || f.used == 0) continue;
    spare += f.capacity - f.used;
    in_use += f.used;
  }
  const uint64_t dropped = peak > in_use ? peak - in_use : 0;
  const uint64_t keep = dropped > NODES_PER_FRAME ? dropped : NODES_PER_FRAME;
  bool current_set = false;
  uint32_t k = record.node_head;
  while (k != NONE) {
    NodeFrame& f = node_frames[k];
    uint32_t next = f.next;
    const bool surplus = f.used == 0 && spare >= keep;
    if (f.used == 0 && !surplus && !f.release) spare += f.capacity;
    if (surplus || f.release) {
      release_node_frame(k);
    } else {
      if (!current_set && f.used < f.capacity) {
        record.node_current = k;
        current_set = true;
      }
      f.history = (f.history << 1) | (f.used == f.prev_used ? 1u : 0u);
      f.prev_used = f.used;
    }
    k = next;
  }
}

void release_series_frame(SeriesFrame* f) {
  if (f->prev) f->prev->next = f->next; else record.series_head = f->next;
  if (f->next) f->next->prev = f->prev; else record.series_tail = f->prev;
  if (record.series_current == f) record.series_current = record.series_tail;
  os_release(f, f->total);
}

// The big frame drop_head found last, so that a queue taken from its head
// does not look for its frame at every take; null once frames are released
// or remapped.
BigFrame* g_last_big = nullptr;

// The link to the big frame holding `b`.
BigFrame** big_link(SeriesBuffer* b) {
  BigFrame** link = &record.big_head;
  while (*link && (*link)->buffer() != b) link = &(*link)->next;
  return link;
}

void sweep_big_frames() {
  g_last_big = nullptr;
  BigFrame** link = &record.big_head;
  while (*link) {
    BigFrame* bf = *link;
    SeriesBuffer* b = bf->buffer();
    if (!(b->flags & SB_MARK)) {
      *link = bf->next;
      if ((b->flags & SB_IN_USE) && b->node) return_node(b->node);
      os_release(bf, bf->mapped);
    } else {
      b->flags &= ~SB_MARK;
      link = &bf->next;
    }
  }
}

void free_all_frames() {
  for (uint32_t k = record.node_head; k != NONE;) {
    uint32_t next = node_frames[k].next;
    node_frames[k].live = false;
    k = next;
  }
  node_frame_count = 0;
  for (SeriesFrame* f = record.series_head; f;) {
    SeriesFrame* next = f->next;
    munmap(f, f->total);
    f = next;
  }
  for (BigFrame* bf = record.big_head; bf;) {
    BigFrame* next = bf->next;
    munmap(bf, bf->mapped);
    bf = next;
  }
  g_last_big = nullptr;
  record = Record{};
  record.node_head = record.node_tail = record.node_current = NONE;
  record.first_frame_size = record.next_frame_size = FIRST_SERIES_FRAME;
  record.big_threshold = BIG_THRESHOLD;
}

Node make_series_general(uint32_t count, uint32_t unit) {
  SeriesBuffer* b = allocate_buffer(count, unit);
  Node n = take_node();
  node_table[n] = b;
  b->node = n;
  return n;
}

// Blocks are most of what is made: with the unit a constant, the inline
// case folds to the carving alone.
Node make_cells(uint32_t count) { return make_series(count, 16); }

Node make_unset_cells(uint32_t count) {
  Node n = make_cells(count);
  SeriesBuffer* b = buffer(n);
  Cell* c = b->cells();
  for (uint32_t i = 0; i < b->size / 16; i++) c[i] = Cell{T_UNSET, 0, 0, 0};
  return n;
}

Node make_bytes(uint32_t count) { return make_series(count ? count : 16, 1); }

Node make_codepoints(uint32_t count, uint32_t unit) {
  if (count == 0) count = 16 / unit;
  return make_series(count, unit);
}

Node make_filled_bytes(uint32_t count, uint8_t byte) {
  Node n = make_bytes(count);
  SeriesBuffer* b = buffer(n);
  std::memset(b->data(), byte, b->size);
  return n;
}

void clear_fixed_marks() {
  for (Node n : g_fixed) node_table[n]->flags &= ~SB_MARK;
}

Node make_fixed_series(uint32_t count, uint32_t unit) {
  uint32_t width = width_bits(unit);
  size_t data = round_up(static_cast<size_t>(count) * unit, 16);
  auto* b = static_cast<SeriesBuffer*>(heap::allocate(sizeof(SeriesBuffer) + data));
  b->flags = width | SB_IN_USE | SB_FIXED;
  b->size = static_cast<uint32_t>(data);
  b->used = 0;
  Node n = take_node();
  node_table[n] = b;
  b->node = n;
  g_fixed.push_back(n);
  return n;
}

void set_flags(Node n, uint32_t bits) { buffer(n)->flags |= bits; }

namespace {

// Data bytes of a buffer of `unit`-byte elements grown to `size` bytes (0
// doubles it).
size_t grown_data(const SeriesBuffer* old, size_t size) {
  if (size == 0) size = static_cast<size_t>(old->size) * 2;
  if (size == 0 || size > 0x7FFFFFF0u) fire(err::internal_no_memory);
  if (old->flags & SB_FIXED) fire(err::internal_no_memory);  // fixed buffers never move
  uint32_t unit = old->unit();
  return round_up((size + unit - 1) / unit * unit, 16);
}

SeriesBuffer* grow_impl(Node n, size_t size, SeriesBuffer** old_out) {
  SeriesBuffer* old = buffer(n);
  uint32_t unit = old->unit();
  size_t data = grown_data(old, size);
  NodeRoot held(n);  // the allocation may move the buffer and renumber the node
  SeriesBuffer* nb = allocate_buffer(static_cast<uint32_t>(data / unit), unit);
  n = held.node;
  old = buffer(n);
  nb->flags = (old->flags & ~(SB_BIG | SB_MARK)) | (nb->flags & SB_BIG);
  nb->node = n;
  nb->used = old->used;
  set_buffer(n, nb);
  old->node = 0;
  old->flags &= ~SB_IN_USE;
  *old_out = old;
  return nb;
}

// A big buffer grows where it lies: the kernel moves its pages into a
// larger mapping. Nothing is copied, and no abandoned copy holds memory
// until the next collection (a large block grown by appends would otherwise
// peak at its own size plus every smaller copy still waiting).
SeriesBuffer* remap_big(Node n, size_t size) {
  size_t data = grown_data(buffer(n), size);
  if (data <= buffer(n)->size) return buffer(n);  // never shrinks under the used part
  // Remapping leaves no garbage behind, so a collection first pays only when
  // the frames handed out at least as much since the last one as the
  // mapping grows by: that garbage, reused, keeps the peak down. A block
  // doubling while nothing else is made (a block of numbers) would
  // otherwise mark every live value at each step for nothing.
  if (collector::stress || record.carved >= data - buffer(n)->size) {
    NodeRoot held(n);
    collector::collect_if_enabled();
    n = held.node;
  }
  g_last_big = nullptr;
  BigFrame** link = big_link(buffer(n));
  BigFrame* bf = *link;
  if (bf->bias) {
    // The buffer starts at the frame's head again before the mapping grows.
    SeriesBuffer* b = bf->buffer();
    std::memmove(static_cast<void*>(bf + 1), b, sizeof(SeriesBuffer) + b->used);
    bf->bias = 0;
    set_buffer(n, bf->buffer());
  }
  size_t total = sizeof(SeriesBuffer) + data;
  size_t mapped = round_up(total + sizeof(BigFrame), PAGE);
  size_t old_mapped = bf->mapped;
  void* p = mremap(bf, old_mapped, mapped, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) fire(err::internal_no_memory);
  record.os_bytes = record.os_bytes - old_mapped + mapped;
  auto* nf = static_cast<BigFrame*>(p);
  *link = nf;
  nf->total = total;
  nf->mapped = mapped;
  SeriesBuffer* b = nf->buffer();
  b->size = static_cast<uint32_t>(data);
  set_buffer(n, b);
  return b;
}

// The newest buffer of the current series frame grows where it lies when
// the frame has the room (and it stays below the big threshold): a series
// appended to right after it was made needs no copy and leaves none behind.
SeriesBuffer* extend_in_frame(Node n, size_t size) {
  size_t data = grown_data(buffer(n), size);
  if (collector::stress) {
    NodeRoot held(n);  // a collection at every allocation, this one included
    collector::collect_if_enabled();
    n = held.node;
  }
  SeriesBuffer* b = buffer(n);
  SeriesFrame* f = record.series_current;
  if (data <= b->size || sizeof(SeriesBuffer) + data >= record.big_threshold || !f ||
      b->end() != f->top || !has_room(f, data - b->size))
    return nullptr;
  f->top += data - b->size;
  record.carved += data - b->size;
  b->size = static_cast<uint32_t>(data);
  return b;
}

}  // namespace

SeriesBuffer* grow_series(Node n, size_t size) {
  SeriesBuffer* old;
  return grow_impl(n, size, &old);
}

// Growth in three ways, cheapest first: a big buffer is remapped (its old
// address is gone at once); the newest buffer of the current frame extends
// in place; anything else is copied to a new buffer and the old one is
// abandoned, its large pages released at once. So callers never read
// through a buffer address taken before the call.
SeriesBuffer* expand_series(Node n, size_t size) {
  uint32_t kind = buffer(n)->flags & (SB_BIG | SB_FIXED);
  if (kind == SB_BIG) return remap_big(n, size);
  if (kind == 0) {
    NodeRoot held(n);
    if (SeriesBuffer* b = extend_in_frame(held, size)) return b;
    n = held.node;
  }
  SeriesBuffer* old;
  SeriesBuffer* nb = grow_impl(n, size, &old);
  std::memcpy(nb->data(), old->data(), old->size < nb->size ? old->size : nb->size);
  if (old->size >= RELEASE_ABANDONED) {
    uintptr_t start = round_up(reinterpret_cast<uintptr_t>(old->data()), PAGE);
    uintptr_t end = reinterpret_cast<uintptr_t>(old->end()) & ~(PAGE - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
  }
  return nb;
}

SeriesBuffer* expand_series_filled(Node n, size_t size, uint8_t byte) {
  uint32_t old_size = buffer(n)->size;
  SeriesBuffer* nb = expand_series(n, size);
  std::memset(nb->data() + old_size, byte, nb->size - old_size);
  return nb;
}

bool drop_head(Node n, uint32_t bytes) {
  SeriesBuffer* b = buffer(n);
  if ((b->flags & SB_FIXED) || bytes == 0 || bytes % 16 != 0 || bytes >= b->used) return false;
  BigFrame* bf = nullptr;
  if (b->flags & SB_BIG) {
    bf = g_last_big && g_last_big->buffer() == b ? g_last_big : *big_link(b);
    if (!bf) return false;
  }
  const SeriesBuffer kept = *b;
  // The new header takes the last of the dropped bytes. In a series frame
  // the old one becomes the dead buffer's, spanning the rest of them; a big
  // frame, which holds one buffer, only counts them.
  auto* moved = reinterpret_cast<SeriesBuffer*>(reinterpret_cast<uint8_t*>(b) + bytes);
  *moved = SeriesBuffer{kept.flags, kept.node, kept.size - bytes, kept.used - bytes};
  if (bf) {
    bf->bias += bytes;
    bf->total -= bytes;
    g_last_big = bf;
  } else {
    *b = SeriesBuffer{kept.flags & SB_WIDTH_MASK, 0, bytes - static_cast<uint32_t>(sizeof(SeriesBuffer)), 0};
  }
  set_buffer(n, moved);
  return true;
}

Node copy_series(Node src_node) {
  NodeRoot src(src_node);
  SeriesBuffer* s = buffer(src);
  uint32_t unit = s->unit();
  uint32_t size = s->size ? s->size : 16;
  Node n = make_series((size + unit - 1) / unit, unit);
  s = buffer(src);
  SeriesBuffer* d = buffer(n);
  d->flags = (s->flags & ~(SB_BIG | SB_MARK | SB_FIXED)) | (d->flags & SB_BIG) | SB_IN_USE;
  std::memcpy(d->data(), s->data(), s->used);
  d->used = s->used;
  return n;
}

Cell* alloc_tail_cell(Node n) {
  SeriesBuffer* b = buffer(n);
  if (b->used + sizeof(Cell) > b->size) b = expand_series(n, b->size ? 0 : sizeof(Cell));
  Cell* c = reinterpret_cast<Cell*>(b->tail());
  c->header = T_UNSET;
  b->used += sizeof(Cell);
  return c;
}

uint8_t* alloc_tail_bytes(Node n, uint32_t bytes) {
  SeriesBuffer* b = buffer(n);
  if (static_cast<size_t>(b->used) + bytes > b->size) {
    size_t want = bytes > b->size ? 2 * static_cast<size_t>(bytes) : 2 * static_cast<size_t>(b->size);
    if (want == 0) want = 16;
    b = expand_series(n, want);
  }
  uint8_t* p = b->tail();
  b->used += bytes;
  return p;
}

Stats stats() {
  Stats s{};
  s.os_bytes = record.os_bytes;
  for (uint32_t k = record.node_head; k != NONE; k = node_frames[k].next) {
    s.node_frames++;
    s.nodes_used += node_frames[k].used;
  }
  for (SeriesFrame* f = record.series_head; f; f = f->next) s.series_frames++;
  for (BigFrame* b = record.big_head; b; b = b->next) s.big_frames++;
  return s;
}

}  // namespace memory
}  // namespace vyn
