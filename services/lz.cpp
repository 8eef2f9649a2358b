// The LZ codec (see lz.h). The inflater is the one the program depends on:
// it checks every length, distance and read against the packet and the
// block. The compressor writes the same format with a hash-chain search.
#include "services/lz.h"

#include <algorithm>
#include <cstring>

namespace vyn::lz {

namespace {

// Match search tuning: the 3-byte table answers the nearest candidate at
// once, the 4-byte chains give up to MAX_CHAIN farther ones.
constexpr uint32_t WINDOW = 262144;       // farthest distance a match may reach back
constexpr uint32_t MAX_MATCH = 566;       // L + 3 with the largest length code
constexpr uint32_t MIN_MATCH = 3;
constexpr uint32_t FAR_SHORT = 65536;     // a 3-byte match farther than this costs more than literals
constexpr int MAX_CHAIN = 256;
constexpr uint32_t SHORT_BITS = 19;
constexpr uint32_t LONG_BITS = 20;

uint32_t read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void write32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The inflater's bit reader over [pos, end).
struct BitReader {
  const uint8_t* pos;
  const uint8_t* end;
  uint64_t bits = 0;
  uint32_t count = 0;
  bool failed = false;

  uint32_t get(uint32_t n) {
    while (count < n) {
      if (pos >= end) {
        failed = true;
        return 0;
      }
      bits |= static_cast<uint64_t>(*pos++) << count;
      count += 8;
    }
    uint32_t v = static_cast<uint32_t>(bits & ((1ull << n) - 1));
    bits >>= n;
    count -= n;
    return v;
  }
};

// The extra length L of a match (the copy is L + 3 bytes); -1 on a short stream.
int32_t read_length(BitReader& in) {
  static constexpr uint32_t kExtra[6] = {2, 2, 2, 3, 5, 9};
  static constexpr int32_t kBase[6] = {0, 4, 8, 12, 20, 52};
  int code = 0;
  while (code < 5 && in.get(1) == 0) code++;
  uint32_t extra = in.get(kExtra[code]);
  return in.failed ? -1 : kBase[code] + static_cast<int32_t>(extra);
}

// The distance d of a match (the copy starts d + 1 bytes back).
int32_t read_distance(BitReader& in) {
  uint32_t k = in.get(4) + 2;
  if (k == 2) return static_cast<int32_t>(in.get(3));
  return static_cast<int32_t>((1u << k) + in.get(k));
}

struct BitWriter {
  std::vector<uint8_t>& out;
  size_t limit;
  uint64_t bits = 0;
  uint32_t count = 0;
  bool full = false;

  void put(uint32_t n, uint32_t value) {
    bits |= static_cast<uint64_t>(value) << count;
    count += n;
    while (count >= 8) {
      byte(static_cast<uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  }
  void byte(uint8_t b) {
    if (out.size() >= limit) full = true;
    else out.push_back(b);
  }
  void flush() {
    if (count) byte(static_cast<uint8_t>(bits));
    bits = 0;
    count = 0;
  }
};

void put_length(BitWriter& w, uint32_t L) {
  if (L < 4) { w.put(1, 1); w.put(2, L); }
  else if (L < 8) { w.put(2, 2); w.put(2, L - 4); }
  else if (L < 12) { w.put(3, 4); w.put(2, L - 8); }
  else if (L < 20) { w.put(4, 8); w.put(3, L - 12); }
  else if (L < 52) { w.put(5, 16); w.put(5, L - 20); }
  else { w.put(5, 0); w.put(9, L - 52); }
}

void put_distance(BitWriter& w, uint32_t d) {
  if (d < 8) {
    w.put(4, 0);
    w.put(3, d);
    return;
  }
  uint32_t k = 31 - static_cast<uint32_t>(__builtin_clz(d));  // d < 2^(k+1)
  w.put(4, k - 2);
  w.put(k, d - (1u << k));
}

// How far a farther candidate must beat the best length to be taken.
int32_t count_shifts(int32_t a, int32_t b) {
  int32_t n = 0;
  while (a > b) {
    a >>= 3;
    n++;
  }
  return n;
}

}  // namespace

bool decompress(const uint8_t* packet, size_t size, std::vector<uint8_t>& out) {
  out.clear();
  if (size < HEADER_SIZE) return false;
  uint32_t compressed = read32(packet);
  uint32_t expected = read32(packet + 4);
  if (compressed > size - HEADER_SIZE) return false;
  // The output may not exceed O + 8 bytes; reserve no more than the input
  // could plausibly produce so a forged O cannot claim gigabytes up front.
  uint64_t capacity = static_cast<uint64_t>(expected) + 8;
  out.reserve(static_cast<size_t>(std::min<uint64_t>(capacity, static_cast<uint64_t>(compressed) * 64 + 64)));
  const uint8_t* pos = packet + HEADER_SIZE;
  const uint8_t* end = pos + compressed;
  while (pos < end) {
    if (end - pos < 4) return false;
    uint32_t n = read32(pos);
    pos += 4;
    if (n < 1 || n > MAX_BLOCK) return false;
    if (out.size() + n > capacity) return false;
    size_t start = out.size();
    size_t stop = start + n;
    out.resize(stop);
    uint8_t* o = out.data();
    size_t at = start;
    BitReader in{pos, end};
    while (at < stop) {
      if (in.get(1) == 0) {
        uint32_t b = in.get(8);
        if (in.failed) return false;
        o[at++] = static_cast<uint8_t>(b);
        continue;
      }
      int32_t L = read_length(in);
      if (L < 0) return false;
      int32_t d = read_distance(in);
      if (in.failed) return false;
      size_t len = static_cast<size_t>(L) + MIN_MATCH;
      if (static_cast<size_t>(d) + 1 > at - start || at + len > stop) return false;
      const uint8_t* from = o + at - d - 1;
      // Byte by byte: an overlapping match repeats what it has just written.
      for (size_t i = 0; i < len; i++) o[at + i] = from[i];
      at += len;
    }
    pos = in.pos;
  }
  return true;
}

int64_t compress(const uint8_t* src, size_t n, std::vector<uint8_t>& packet) {
  packet.clear();
  if (n <= 127 || n > 0x7FFFFFFFu) return -1;
  packet.resize(HEADER_SIZE);
  std::vector<int32_t> short_head(1u << SHORT_BITS);
  std::vector<int32_t> long_head(1u << LONG_BITS);
  std::vector<int32_t> chain(WINDOW);
  BitWriter w{packet, n};
  for (size_t block = 0; block < n && !w.full; block += MAX_BLOCK) {
    uint32_t len = static_cast<uint32_t>(std::min<size_t>(MAX_BLOCK, n - block));
    if (packet.size() + 4 > n) return -1;
    packet.resize(packet.size() + 4);
    write32(packet.data() + packet.size() - 4, len);
    std::fill(short_head.begin(), short_head.end(), -1);
    std::fill(long_head.begin(), long_head.end(), -1);
    const uint8_t* b = src + block;
    auto hash3 = [&](uint32_t i) {
      return ((static_cast<uint32_t>(b[i]) << 14) ^ (static_cast<uint32_t>(b[i + 1]) << 7) ^ b[i + 2]) &
             ((1u << SHORT_BITS) - 1);
    };
    auto hash4 = [&](uint32_t i) {
      return ((static_cast<uint32_t>(b[i]) << 15) ^ (static_cast<uint32_t>(b[i + 1]) << 10) ^
              (static_cast<uint32_t>(b[i + 2]) << 5) ^ b[i + 3]) &
             ((1u << LONG_BITS) - 1);
    };
    auto insert = [&](uint32_t i) {
      if (i + 3 <= len) short_head[hash3(i)] = static_cast<int32_t>(i);
      if (i + 4 <= len) {
        uint32_t h = hash4(i);
        chain[i % WINDOW] = long_head[h];
        long_head[h] = static_cast<int32_t>(i);
      }
    };
    auto match_len = [&](uint32_t cand, uint32_t at, uint32_t cap) {
      uint32_t m = 0;
      while (m < cap && b[cand + m] == b[at + m]) m++;
      return m;
    };
    uint32_t at = 0;
    while (at < len && !w.full) {
      uint32_t cap = std::min(MAX_MATCH, len - at);
      uint32_t best = 0, best_dist = 0;
      if (cap >= MIN_MATCH) {
        int32_t c = short_head[hash3(at)];
        if (c >= 0 && at - static_cast<uint32_t>(c) <= WINDOW) {
          best = match_len(static_cast<uint32_t>(c), at, cap);
          best_dist = at - static_cast<uint32_t>(c);
        }
        if (best < cap && cap >= 4) {
          int32_t cand = long_head[hash4(at)];
          for (int tries = 0; cand >= 0 && tries < MAX_CHAIN; tries++) {
            uint32_t dist = at - static_cast<uint32_t>(cand);
            if (dist > WINDOW || dist == 0) break;
            uint32_t m = match_len(static_cast<uint32_t>(cand), at, cap);
            if (static_cast<int32_t>(m) >
                static_cast<int32_t>(best) + count_shifts(static_cast<int32_t>(dist >> 4),
                                                          static_cast<int32_t>(best_dist))) {
              best = m;
              best_dist = dist;
              if (best == cap) break;
            }
            int32_t next = chain[static_cast<uint32_t>(cand) % WINDOW];
            if (next >= cand) break;  // the link was overwritten by a newer position
            cand = next;
          }
        }
      }
      if (best == MIN_MATCH && best_dist > FAR_SHORT) best = 0;
      if (best < MIN_MATCH) {
        w.put(1, 0);
        w.put(8, b[at]);
        insert(at);
        at++;
        continue;
      }
      w.put(1, 1);
      put_length(w, best - MIN_MATCH);
      put_distance(w, best_dist - 1);
      for (uint32_t i = 0; i < best; i++) insert(at + i);
      at += best;
    }
    w.flush();
  }
  if (w.full || packet.size() >= n) return -1;
  write32(packet.data(), static_cast<uint32_t>(packet.size() - HEADER_SIZE));
  write32(packet.data() + 4, static_cast<uint32_t>(n));
  return static_cast<int64_t>(packet.size());
}

}  // namespace vyn::lz
