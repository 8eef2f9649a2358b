/*
 * Maps 32-bit keys to 32-bit values by open addressing over a power-of-two bucket count. Bucket
 * state lives in a separate flag array, so no key value is reserved. A lookup steps past deleted
 * buckets and stops at an empty one; insertion therefore counts deleted buckets as occupied until
 * a rehash drops them. Inserting may rehash and move the pairs, which voids pointers got earlier
 * from a lookup or the iteration.
 */
#include "runtime/node_relocation_map.h"

#include <cstring>

#include "runtime/hash_table.h"
#include "runtime/heap.h"

namespace vyn::node_relocation_map {

namespace {

inline uint32_t hash_int(uint32_t v) { return hashing::int_(v); }

// Two bits per bucket, sixteen buckets to a word: 0 is used, 1 deleted, 2 empty. Bucket 18 sits in
// word 1 at bit 4.
inline uint32_t flag(const uint32_t* f, uint32_t i) { return (f[i >> 4] >> ((i & 15) << 1)) & 3; }
inline void set_used(uint32_t* f, uint32_t i) { f[i >> 4] &= ~(3u << ((i & 15) << 1)); }
inline void set_deleted(uint32_t* f, uint32_t i) {
  f[i >> 4] = (f[i >> 4] & ~(3u << ((i & 15) << 1))) | (1u << ((i & 15) << 1));
}
inline bool is_empty(const uint32_t* f, uint32_t i) { return flag(f, i) & 2; }
inline bool is_either(const uint32_t* f, uint32_t i) { return flag(f, i) != 0; }

uint32_t round_pow2(uint32_t n) {
  if (n == 0) return 0;
  uint32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

uint32_t* new_flags(uint32_t buckets) {
  size_t bytes = (buckets < 16 ? 1 : buckets >> 4) * sizeof(uint32_t);
  auto* f = static_cast<uint32_t*>(heap::allocate(bytes));
  // 0xAA is binary 10 four times over, which marks each bucket empty.
  std::memset(f, 0xAA, bytes);
  return f;
}

// In-place rehash in the manner of khash.
void resize(Map* m, uint32_t request) {
  uint32_t n = round_pow2(request);
  if (n < 4) n = 4;
  uint32_t upper = static_cast<uint32_t>(n * 0.77 + 0.5);
  // Too small a request leaves the map as it was.
  if (m->live >= upper) return;
  uint32_t* nf = new_flags(n);
  // Growth comes before the loop, which writes to buckets up to n; shrinking waits until the old
  // pairs have been read.
  if (m->buckets < n) m->pairs = static_cast<uint32_t*>(heap::resize(m->pairs, size_t(n) * 8));
  uint32_t mask = n - 1;
  for (uint32_t j = 0; j < m->buckets; j++) {
    if (is_either(m->flags, j)) continue;
    uint32_t key = m->pairs[2 * j], val = m->pairs[2 * j + 1];
    set_deleted(m->flags, j);  // processed
    for (;;) {
      uint32_t i = hash_int(key) & mask, step = 0;
      while (!is_empty(nf, i)) i = (i + ++step) & mask;
      // claim bucket i
      nf[i >> 4] &= ~(2u << ((i & 15) << 1));
      // Bucket i still holds a pair not yet moved: swap it out and place it next, so no second
      // pair array is needed.
      if (i < m->buckets && !is_either(m->flags, i)) {
        uint32_t k2 = m->pairs[2 * i], v2 = m->pairs[2 * i + 1];
        m->pairs[2 * i] = key;
        m->pairs[2 * i + 1] = val;
        key = k2;
        val = v2;
        set_deleted(m->flags, i);
      } else {
        m->pairs[2 * i] = key;
        m->pairs[2 * i + 1] = val;
        break;
      }
    }
  }
  if (m->buckets > n) m->pairs = static_cast<uint32_t*>(heap::resize(m->pairs, size_t(n) * 8));
  heap::free(m->flags);
  m->flags = nf;
  m->buckets = n;
  m->occupied = m->live;
  m->upper = upper;
}

}  // namespace

Map* create(uint32_t expected) {
  auto* m = static_cast<Map*>(heap::allocate_zeroed(sizeof(Map)));
  if (expected < 4) expected = 4;
  // 100 expected gives 129, hence 256 buckets and a limit of 197.
  uint32_t b = round_pow2(static_cast<uint32_t>(expected / 0.77));
  if (b < 4) b = 4;
  m->buckets = b;
  m->upper = static_cast<uint32_t>(b * 0.77);
  m->flags = new_flags(b);
  m->pairs = static_cast<uint32_t*>(heap::allocate(size_t(b) * 8));
  return m;
}

int64_t probe(Map* m, uint32_t key) {
  uint32_t mask = m->buckets - 1;
  uint32_t i = hash_int(key) & mask, first = i, step = 0;
  for (;;) {
    if (is_empty(m->flags, i)) return -1;
    if (!is_either(m->flags, i) && m->pairs[2 * i] == key) return i;
    i = (i + ++step) & mask;
    if (i == first) return -1;
  }
}

bool put(Map* m, uint32_t key, uint32_t value) {
  // With 16 buckets and 12 occupied, 7 live asks for 15 and rehashes at 16, shedding deleted
  // buckets; 8 live asks for 17 and gets 32.
  if (m->occupied >= m->upper) resize(m, m->live * 2 < m->buckets ? m->buckets - 1 : m->buckets + 1);
  uint32_t mask = m->buckets - 1;
  uint32_t i = hash_int(key) & mask, first = i, step = 0;
  int64_t del = -1;
  uint32_t slot;
  for (;;) {
    if (is_empty(m->flags, i)) {
      slot = (del >= 0) ? static_cast<uint32_t>(del) : i;
      break;
    }
    if (!is_either(m->flags, i) && m->pairs[2 * i] == key) {
      m->pairs[2 * i + 1] = value;
      return false;
    }
    // The first deleted bucket is remembered, but the search goes on, as the key may lie further
    // along.
    if (flag(m->flags, i) == 1 && del < 0) del = i;
    i = (i + ++step) & mask;
    if (i == first) {
      slot = static_cast<uint32_t>(del);
      break;
    }
  }
  // Reusing a deleted bucket adds nothing, since it was already counted.
  if (is_empty(m->flags, slot)) m->occupied++;
  m->live++;
  set_used(m->flags, slot);
  m->pairs[2 * slot] = key;
  m->pairs[2 * slot + 1] = value;
  return true;
}

uint32_t* find(Map* m, uint32_t key) {
  int64_t i = probe(m, key);
  return i < 0 ? nullptr : &m->pairs[2 * i + 1];
}

void remove(Map* m, uint32_t key) {
  int64_t i = probe(m, key);
  if (i < 0) return;
  set_deleted(m->flags, static_cast<uint32_t>(i));
  // `occupied` stays, because the deleted bucket still lengthens probes.
  m->live--;
}

uint32_t size(Map* m) { return m->live; }

// Pass null to start, then the pair last returned; null marks the end. Removing that pair in
// between is fine, as only its address is used.
uint32_t* next(Map* m, uint32_t* pair) {
  uint32_t i = pair ? static_cast<uint32_t>((pair - m->pairs) / 2 + 1) : 0;
  for (; i < m->buckets; i++)
    if (!is_either(m->flags, i)) return &m->pairs[2 * i];
  return nullptr;
}

void clear(Map* m) {
  // The bucket count is kept, and old pairs stay unread behind empty flags.
  std::memset(m->flags, 0xAA, (m->buckets < 16 ? 1 : m->buckets >> 4) * sizeof(uint32_t));
  m->live = m->occupied = 0;
}

void free(Map* m) {
  heap::free(m->flags);
  heap::free(m->pairs);
  heap::free(m);
}

}  // namespace vyn::node_relocation_map
