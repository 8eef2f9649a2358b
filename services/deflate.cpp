/*
 * Compresses bytes into raw, zlib or gzip deflate streams and expands them again. On the way in,
 * Compressor::run writes the frame around tokenize, which finds matches through hash chains,
 * collects tokens with their symbol counts, and hands each batch to encode_block to send in the
 * cheapest of three block forms. On the way out, decompress checks the frame while Inflater::run
 * decodes block by block into a growing buffer, throwing Failure for decompress to turn into a
 * Result. Both directions share the base and extra-bit tables, reverse_bits and the fixed code
 * lengths in kFixed.
 */
#include "services/deflate.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "services/checksum.h"

namespace vyn::deflate {

namespace {

// ---------------------------------------------------------------------------
// Tuning of the compressor, close to zlib's default level so that sizes and
// speeds compare with it.

constexpr uint32_t WINDOW = 32768;
constexpr uint32_t WMASK = WINDOW - 1;
// Position p takes over the link slot of p - 32768 before its search begins, so 32767 is the
// furthest candidate whose link is still intact.
constexpr uint32_t MAX_DISTANCE = 32767;  // one less than the format allows
constexpr uint32_t MIN_MATCH = 3;
constexpr uint32_t MAX_MATCH = 258;
constexpr uint32_t MAX_TOKENS = 16384;    // tokens per block
constexpr uint32_t MAX_CHAIN = 128;       // hash-chain steps per search
constexpr uint32_t GOOD_LENGTH = 8;       // once held, search a quarter as far
constexpr uint32_t NICE_LENGTH = 128;     // a match this long ends the search
constexpr uint32_t LAZY_LIMIT = 16;       // a pending match this long is taken without a look ahead
constexpr uint32_t FAR_THREE = 4096;      // a 3-byte match further back costs more than literals
constexpr uint32_t MAX_STORED = 65535;

constexpr int LITLEN_SYMBOLS = 286;
constexpr int DIST_SYMBOLS = 30;
constexpr int CODELEN_SYMBOLS = 19;
constexpr int END_OF_BLOCK = 256;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                    33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[CODELEN_SYMBOLS] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

inline int high_bit(uint32_t v) { return 31 - __builtin_clz(v); }

// Length code index 0-28 of (length - 3).
inline uint32_t length_code(uint32_t v) {
  if (v < 8) return v;
  // Above 7, each power of two splits into four codes. Length 13 gives v = 10 and k = 1, so 5 + 4
  // = code 9, whose base is 13. The formula would put 255 (length 258) in code 27, so it is
  // singled out for code 28, which needs no extra bits.
  if (v == 255) return 28;
  int k = high_bit(v) - 2;
  return (v >> k) + 4 * k;
}

// Distance code 0-29 of (distance - 1).
inline uint32_t distance_code(uint32_t v) {
  if (v < 4) return v;
  // Here each power of two splits into two codes: distance 100 gives v = 99 and k = 5, so 3 + 10 =
  // code 13, with base 97 and 3 left for its five extra bits.
  int k = high_bit(v) - 1;
  return (v >> k) + 2 * k;
}

inline uint32_t reverse_bits(uint32_t code, int len) {
  uint32_t r = 0;
  for (int i = 0; i < len; i++) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// Canonical codes (RFC 1951 3.2.2), each reversed within its length so that
// the LSB-first bit writer sends it most significant bit first.
void build_codes(const uint8_t* lens, int n, uint16_t* codes) {
  uint16_t count[16] = {}, next[16] = {};
  for (int i = 0; i < n; i++) count[lens[i]]++;
  // Unused symbols must not shift the first code. Lengths {2, 1, 3, 3} then give the codes 10, 0,
  // 110 and 111, stored reversed as 1, 0, 3 and 7.
  count[0] = 0;
  uint16_t code = 0;
  for (int len = 1; len < 16; len++) {
    code = static_cast<uint16_t>((code + count[len - 1]) << 1);
    next[len] = code;
  }
  for (int i = 0; i < n; i++)
    codes[i] = lens[i] ? static_cast<uint16_t>(reverse_bits(next[lens[i]]++, lens[i])) : 0;
}

// Huffman code lengths of at most `limit` bits for the counts. A code with
// one symbol gets a second one, so that every code sent is complete (some
// decoders refuse an incomplete one).
void build_lengths(const uint32_t* freq, int n, int limit, uint8_t* lens) {
  std::memset(lens, 0, n);
  struct Leaf {
    uint32_t freq;
    uint16_t sym;
  };
  Leaf leaves[LITLEN_SYMBOLS + 2];
  int m = 0;
  for (int i = 0; i < n; i++)
    if (freq[i]) leaves[m++] = {freq[i], static_cast<uint16_t>(i)};
  if (m == 0) return;
  if (m == 1) {
    lens[leaves[0].sym] = 1;
    lens[leaves[0].sym == 0 ? 1 : 0] = 1;
    return;
  }
  std::stable_sort(leaves, leaves + m, [](const Leaf& a, const Leaf& b) { return a.freq < b.freq; });

  // Two queues: the sorted leaves and the internal nodes, which are made in
  // increasing weight, so the two smallest are always at the fronts.
  uint64_t weight[2 * (LITLEN_SYMBOLS + 2)];
  int parent[2 * (LITLEN_SYMBOLS + 2)];
  for (int i = 0; i < m; i++) weight[i] = leaves[i].freq;
  int leaf = 0, node = m;
  auto take = [&](int made) {
    // node >= made means no finished internal node is waiting. A leaf wins a tie against a node,
    // which keeps the tree shallow.
    if (leaf < m && (node >= made || weight[leaf] <= weight[node])) return leaf++;
    return node++;
  };
  for (int k = m; k < 2 * m - 1; k++) {
    int a = take(k), b = take(k);
    weight[k] = weight[a] + weight[b];
    parent[a] = parent[b] = k;
  }
  int depth[2 * (LITLEN_SYMBOLS + 2)];
  depth[2 * m - 2] = 0;
  int count[64] = {};
  // A parent has a higher index than its children, so walking down from the root finds its depth
  // ready.
  for (int k = 2 * m - 3; k >= 0; k--) {
    depth[k] = depth[parent[k]] + 1;
    if (k < m) count[std::min(depth[k], 63)]++;
  }
  // Too deep: move the overflow to the limit, then pay back the excess
  // Kraft sum by splitting shorter codes.
  for (int len = limit + 1; len < 64; len++) {
    count[limit] += count[len];
    count[len] = 0;
  }
  uint64_t total = 0;
  for (int len = 1; len <= limit; len++) total += uint64_t{static_cast<uint32_t>(count[len])} << (limit - len);
  // Each turn drops one code at the limit and splits a shorter one into two codes one bit longer,
  // so the number of codes stays the same and the sum falls by 1. With limit 3 and depths 1, 2, 3,
  // 4, 4, the sum starts at 4 + 2 + 3 = 9; one turn leaves lengths 1, 3, 3, 3, 3 and the sum at 8.
  while (total > (uint64_t{1} << limit)) {
    count[limit]--;
    for (int len = limit - 1; len > 0; len--) {
      if (count[len]) {
        count[len]--;
        count[len + 1] += 2;
        break;
      }
    }
    total--;
  }
  // The rarest symbols take the longest codes.
  int i = 0;
  for (int len = limit; len > 0; len--)
    for (int c = count[len]; c > 0; c--) lens[leaves[i++].sym] = static_cast<uint8_t>(len);
}

// ---------------------------------------------------------------------------
// Bit writer: LSB first, 32 bits flushed at a time. The caller makes room in
// the output before each block, so the writer never checks.

struct BitWriter {
  uint8_t* out;
  uint64_t buf = 0;
  int count = 0;

  // Fewer than 32 bits are pending between calls, so n may be as much as 32 without overflowing
  // buf. The word is copied in memory order, which is the stream's order on a little-endian
  // machine.
  void put(uint32_t bits, int n) {
    buf |= uint64_t{bits} << count;
    count += n;
    if (count >= 32) {
      uint32_t w = static_cast<uint32_t>(buf);
      std::memcpy(out, &w, 4);
      out += 4;
      buf >>= 32;
      count -= 32;
    }
  }
  // Pads with zero bits to the byte boundary and writes what is pending.
  void align() {
    while (count > 0) {
      *out++ = static_cast<uint8_t>(buf);
      buf >>= 8;
      count = count > 8 ? count - 8 : 0;
    }
    buf = 0;
  }
};

// Run coding of a sequence of code lengths, as symbol | extra value << 5.
void run_code_lengths(const uint8_t* lens, int n, std::vector<uint16_t>& out) {
  int prev = -1, next = lens[0], count = 0;
  // A new nonzero run may reach 7, one plain length and then up to 6 repeats; a run of zeros needs
  // no plain length first.
  int max_count = next == 0 ? 138 : 7, min_count = next == 0 ? 3 : 4;
  for (int i = 0; i < n; i++) {
    int cur = next;
    next = i + 1 < n ? lens[i + 1] : -1;
    // Five 8s after a different length become 8, then 16 with extra value 1 (repeat 4 times),
    // stored as 48. Twelve zeros become 18 with extra value 1, stored as 50.
    if (++count < max_count && cur == next) continue;
    if (count < min_count) {
      while (count--) out.push_back(static_cast<uint16_t>(cur));
    } else if (cur != 0) {
      if (cur != prev) {
        out.push_back(static_cast<uint16_t>(cur));
        count--;
      }
      out.push_back(static_cast<uint16_t>(16 | (count - 3) << 5));
    } else if (count <= 10) {
      out.push_back(static_cast<uint16_t>(17 | (count - 3) << 5));
    } else {
      out.push_back(static_cast<uint16_t>(18 | (count - 11) << 5));
    }
    count = 0;
    prev = cur;
    // If a nonzero run was cut at its maximum and the same length goes on, symbol 16 can continue
    // it at once, so the next part is 3 to 6 repeats with no plain length.
    if (next == 0) max_count = 138, min_count = 3;
    else if (cur == next) max_count = 6, min_count = 3;
    else max_count = 7, min_count = 4;
  }
}

constexpr uint8_t kRunExtra[3] = {2, 3, 7};

struct FixedCodes {
  uint8_t lit_len[288];
  uint16_t lit_code[288];
  uint8_t dist_len[32];
  uint16_t dist_code[32];
  FixedCodes() {
    // Symbols 286 and 287 get lengths although no token uses them: leaving them out would shift
    // the start of the 9-bit codes.
    for (int i = 0; i < 288; i++) lit_len[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    for (int i = 0; i < 32; i++) dist_len[i] = 5;
    build_codes(lit_len, 288, lit_code);
    build_codes(dist_len, 32, dist_code);
  }
};
const FixedCodes kFixed;

// ---------------------------------------------------------------------------
// Compressor

struct Compressor {
  const uint8_t* in;
  size_t n;
  Bytes& out;
  // Positions are stored plus one; 0 is "no candidate". Small inputs take
  // small tables: the hash has fewer bits, and no link slot wraps.
  uint32_t hash_bits = 8;
  std::unique_ptr<uint32_t[]> head;
  std::unique_ptr<uint32_t[]> link;
  std::unique_ptr<uint32_t[]> tokens{new uint32_t[MAX_TOKENS]};
  uint32_t ntokens = 0;
  uint32_t lit_count[288] = {};
  uint32_t dist_count[32] = {};
  BitWriter bw{nullptr};
  bool failed = false;

  Compressor(const uint8_t* i, size_t len, Bytes& o) : in(i), n(len), out(o) {
    while (hash_bits < 15 && (size_t{1} << hash_bits) < n) hash_bits++;
    head.reset(new uint32_t[size_t{1} << hash_bits]());
    link.reset(new uint32_t[std::min<size_t>(std::max<size_t>(n, 1), WINDOW)]());
  }

  // longest_match has already compared the first two bytes. The lowest set bit of the xor lies in
  // the first differing byte on a little-endian machine, so bit 18 means two more bytes matched.
  // max ends within the input, and so does each 8-byte read.
  uint32_t match_length(const uint8_t* s, const uint8_t* m, uint32_t max) const {
    uint32_t i = 2;
    while (i + 8 <= max) {
      uint64_t a, b;
      std::memcpy(&a, s + i, 8);
      std::memcpy(&b, m + i, 8);
      if (uint64_t x = a ^ b) return i + (__builtin_ctzll(x) >> 3);
      i += 8;
    }
    while (i < max && s[i] == m[i]) i++;
    return i;
  }

  // Walks the chain from c towards older positions and returns a length above best with dist set,
  // or best itself with dist untouched. best must be at least 2: the bytes at best - 1 and best
  // are tested first, since a candidate that differs there cannot be longer. A hash collision
  // fails these tests and costs one step.
  uint32_t longest_match(size_t p, size_t c, uint32_t best, uint32_t max, uint32_t& dist) const {
    if (best >= max) return best;
    uint32_t chain = best >= GOOD_LENGTH ? MAX_CHAIN / 4 : MAX_CHAIN;
    uint32_t nice = std::min(NICE_LENGTH, max);
    size_t limit = p > MAX_DISTANCE ? p - MAX_DISTANCE : 0;
    const uint8_t* s = in + p;
    for (;;) {
      const uint8_t* m = in + c;
      if (m[best] == s[best] && m[best - 1] == s[best - 1] && m[0] == s[0] && m[1] == s[1]) {
        uint32_t len = match_length(s, m, max);
        if (len > best) {
          best = len;
          dist = static_cast<uint32_t>(p - c);
          if (len >= nice) break;
        }
      }
      if (--chain == 0) break;
      uint32_t next = link[c & WMASK];
      // The walk ends at an empty link, at a position out of reach, or at one not older than c, so
      // it moves strictly backwards.
      if (next == 0 || next - 1 < limit || next - 1 >= c) break;
      c = next - 1;
    }
    return best;
  }

  void literal(uint8_t b) {
    tokens[ntokens++] = b;
    lit_count[b]++;
  }
  // A token packs the distance above the low 8 bits, so distance 5 and length 10 make 5 * 256 + 7
  // = 1287. A distance is at least 1, which puts a match at 256 or more and leaves lower values to
  // literals.
  void match(uint32_t dist, uint32_t len) {
    tokens[ntokens++] = dist << 8 | (len - MIN_MATCH);
    lit_count[257 + length_code(len - MIN_MATCH)]++;
    dist_count[distance_code(dist - 1)]++;
  }

  bool run(Method m) {
    size_t frame = m == Method::gzip ? 18 : m == Method::zlib ? 6 : 0;
    // Stored blocks bound the output: a block covers at least MAX_TOKENS
    // bytes unless it is the last, and costs a few bytes per 65535.
    size_t blocks = n / MAX_TOKENS + n / MAX_STORED + 2;
    // Reserving the worst case here is what lets BitWriter go unchecked. For 100000 bytes, blocks
    // is 6 + 1 + 2 = 9, so 72 bytes are added for block overhead, besides the frame and 64 spare.
    if (!out.reserve(n + blocks * 8 + frame + 64)) return false;
    out.size = 0;
    uint8_t* o = out.data;
    // The zlib header bytes meet the test decompress makes: 0x7801 is 30721, or 31 * 991.
    if (m == Method::zlib) {
      *o++ = 0x78;
      *o++ = 0x01;
    } else if (m == Method::gzip) {
      static const uint8_t header[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 4, 4};
      std::memcpy(o, header, 10);
      o += 10;
    }
    bw.out = o;
    tokenize();
    bw.align();
    o = bw.out;
    if (m == Method::zlib) {
      uint32_t a = checksum::adler32(in, n);
      // The Adler-32 goes high byte first, while both fields of the gzip trailer go low byte
      // first.
      for (int s = 24; s >= 0; s -= 8) *o++ = static_cast<uint8_t>(a >> s);
    } else if (m == Method::gzip) {
      uint32_t c = checksum::crc32(in, n);
      uint32_t size = static_cast<uint32_t>(n);
      for (int s = 0; s < 32; s += 8) *o++ = static_cast<uint8_t>(c >> s);
      for (int s = 0; s < 32; s += 8) *o++ = static_cast<uint8_t>(size >> s);
    }
    out.size = static_cast<size_t>(o - out.data);
    return true;
  }

  // Decides one position late: pending holds what was found at p - 1 until the search at p shows
  // whether a longer match starts there. block_start and covered bound the input that the
  // collected tokens stand for, so the pending position is outside them.
  void tokenize() {
    size_t block_start = 0, covered = 0;
    uint32_t mask = (1u << hash_bits) - 1;
    uint32_t h = n >= 3 ? (uint32_t{in[0]} << 5 ^ in[1]) & mask : 0;

    bool pending = false;
    uint32_t prev_len = 0, prev_dist = 0, skip = 0;
    for (size_t p = 0; p < n; p++) {
      uint32_t c = 0;
      if (p + 2 < n) {
        // The hash now covers bytes p to p + 2. A byte three steps old has been shifted by 15 and
        // has left the mask, which is why hash_bits may not exceed 15.
        h = ((h << 5) ^ in[p + 2]) & mask;
        c = head[h];
        head[h] = static_cast<uint32_t>(p + 1);
        link[p & WMASK] = c;
      }
      // Positions inside a taken match have joined the chains above, so later text can match them,
      // but no search starts there.
      if (skip) {
        skip--;
        continue;
      }
      uint32_t len = 2, dist = 0;
      if (c && p - (c - 1) <= MAX_DISTANCE && prev_len < LAZY_LIMIT) {
        uint32_t max = static_cast<uint32_t>(std::min<size_t>(MAX_MATCH, n - p));
        len = longest_match(p, c - 1, pending ? std::max(prev_len, 2u) : 2, max, dist);
        // Length 2 is below MIN_MATCH, so the position is treated as a literal.
        if (len == MIN_MATCH && dist > FAR_THREE) len = 2;
      }
      if (pending && prev_len >= MIN_MATCH && len <= prev_len) {
        match(prev_dist, prev_len);
        covered = p - 1 + prev_len;
        // p - 1 and p are already behind the loop. A match of 5 at position 10, taken at p = 11,
        // covers up to 15 and skips 12, 13 and 14.
        skip = prev_len - 2;
        pending = false;
        prev_len = 0;
      } else {
        if (pending) {
          literal(in[p - 1]);
          covered = p;
        }
        pending = true;
        prev_len = len;
        prev_dist = dist;
      }
      // A position adds at most one token, so testing here keeps the tokens within their array.
      if (ntokens == MAX_TOKENS) {
        encode_block(block_start, covered, false);
        block_start = covered;
      }
    }
    if (pending) {
      literal(in[n - 1]);
      covered = n;
    }
    // Empty input comes here too, and gives a final block holding just the end symbol.
    encode_block(block_start, covered, true);
  }

  void put_tokens(const uint16_t* lcode, const uint8_t* llen, const uint16_t* dcode, const uint8_t* dlen) {
    for (uint32_t i = 0; i < ntokens; i++) {
      uint32_t t = tokens[i];
      if (t < 256) {
        bw.put(lcode[t], llen[t]);
        continue;
      }
      // Length 14 at distance 100 sends length code 9 with extra value 1 in 1 bit, then distance
      // code 13 with extra value 3 in 5 bits.
      uint32_t lv = t & 0xFF, dist = t >> 8;
      uint32_t lc = length_code(lv);
      bw.put(lcode[257 + lc], llen[257 + lc]);
      if (kLengthExtra[lc]) bw.put(lv + MIN_MATCH - kLengthBase[lc], kLengthExtra[lc]);
      uint32_t dc = distance_code(dist - 1);
      bw.put(dcode[dc], dlen[dc]);
      if (kDistExtra[dc]) bw.put(dist - kDistBase[dc], kDistExtra[dc]);
    }
    bw.put(lcode[END_OF_BLOCK], llen[END_OF_BLOCK]);
  }

  void encode_block(size_t start, size_t end, bool final) {
    // Counting the end symbol gives it a code in each block and brings its bits into the cost.
    lit_count[END_OF_BLOCK]++;
    uint8_t llen[288] = {}, dlen[32] = {}, clen[CODELEN_SYMBOLS];
    build_lengths(lit_count, LITLEN_SYMBOLS, 15, llen);
    build_lengths(dist_count, DIST_SYMBOLS, 15, dlen);
    // A block without matches still sends a complete distance code: some
    // decoders refuse an empty one.
    if (std::all_of(dlen, dlen + DIST_SYMBOLS, [](uint8_t l) { return l == 0; })) dlen[0] = dlen[1] = 1;
    // Trailing unused lengths are not sent, but the literal count stops at 257 so that the end
    // symbol stays in.
    int hlit = LITLEN_SYMBOLS, hdist = DIST_SYMBOLS;
    while (hlit > 257 && llen[hlit - 1] == 0) hlit--;
    while (hdist > 1 && dlen[hdist - 1] == 0) hdist--;
    std::vector<uint16_t> runs;
    runs.reserve(hlit + hdist);
    run_code_lengths(llen, hlit, runs);
    run_code_lengths(dlen, hdist, runs);
    uint32_t ccount[CODELEN_SYMBOLS] = {};
    for (uint16_t r : runs) ccount[r & 31]++;
    build_lengths(ccount, CODELEN_SYMBOLS, 7, clen);
    int hclen = CODELEN_SYMBOLS;
    while (hclen > 4 && clen[kCodeLengthOrder[hclen - 1]] == 0) hclen--;

    // Costs are in bits. The dynamic header is 3 for the block type and 5 + 5 + 4 for the counts,
    // then 3 for each code-length length sent.
    uint64_t dynamic = 17 + 3 * hclen, fixed = 3;
    for (int s = 0; s < LITLEN_SYMBOLS; s++) {
      uint32_t extra = s >= 257 ? kLengthExtra[s - 257] : 0;
      dynamic += uint64_t{lit_count[s]} * (llen[s] + extra);
      fixed += uint64_t{lit_count[s]} * (kFixed.lit_len[s] + extra);
    }
    for (int s = 0; s < DIST_SYMBOLS; s++) {
      dynamic += uint64_t{dist_count[s]} * (dlen[s] + kDistExtra[s]);
      fixed += uint64_t{dist_count[s]} * (5 + kDistExtra[s]);
    }
    for (int s = 0; s < CODELEN_SYMBOLS; s++) dynamic += uint64_t{ccount[s]} * clen[s];
    for (int s = 16; s < 19; s++) dynamic += uint64_t{ccount[s]} * kRunExtra[s - 16];
    size_t bytes = end - start;
    size_t pieces = std::max<size_t>(1, (bytes + MAX_STORED - 1) / MAX_STORED);
    // The sum is padding, 3 header bits, 32 for the two length fields and the bytes; each further
    // piece adds 40, as its header is padded to a whole byte. With 6 bits pending, 9 % 8 = 1 gives
    // 7 bits of padding. pieces is at least 1, so pieces - 1 cannot wrap.
    uint64_t stored = (8 - (bw.count + 3) % 8) % 8 + 3 + 32 + 40 * (pieces - 1) + 8 * uint64_t{bytes};

    if (stored <= dynamic && stored <= fixed) {
      for (size_t i = 0; i < pieces; i++) {
        size_t len = std::min<size_t>(MAX_STORED, bytes - i * MAX_STORED);
        // The final bit goes on the last piece of the last block alone. align empties the bit
        // buffer, so the lengths and bytes can be written straight to the output.
        bw.put(final && i + 1 == pieces ? 1 : 0, 3);
        bw.align();
        uint8_t* o = bw.out;
        o[0] = static_cast<uint8_t>(len);
        o[1] = static_cast<uint8_t>(len >> 8);
        o[2] = static_cast<uint8_t>(~len);
        o[3] = static_cast<uint8_t>(~len >> 8);
        std::memcpy(o + 4, in + start + i * MAX_STORED, len);
        bw.out = o + 4 + len;
      }
    } else if (dynamic < fixed) {
      uint16_t lcode[288], dcode[32], ccode[CODELEN_SYMBOLS];
      build_codes(llen, 288, lcode);
      build_codes(dlen, 32, dcode);
      build_codes(clen, CODELEN_SYMBOLS, ccode);
      // The low bit is the final flag and the two above it are the block type, 2 here and 1 for
      // the fixed codes.
      bw.put(final ? 5 : 4, 3);
      bw.put(hlit - 257, 5);
      bw.put(hdist - 1, 5);
      bw.put(hclen - 4, 4);
      for (int i = 0; i < hclen; i++) bw.put(clen[kCodeLengthOrder[i]], 3);
      for (uint16_t r : runs) {
        uint32_t s = r & 31;
        bw.put(ccode[s], clen[s]);
        if (s >= 16) bw.put(r >> 5, kRunExtra[s - 16]);
      }
      put_tokens(lcode, llen, dcode, dlen);
    } else {
      bw.put(final ? 3 : 2, 3);
      put_tokens(kFixed.lit_code, kFixed.lit_len, kFixed.dist_code, kFixed.dist_len);
    }
    ntokens = 0;
    std::memset(lit_count, 0, sizeof lit_count);
    std::memset(dist_count, 0, sizeof dist_count);
  }
};

// ---------------------------------------------------------------------------
// Inflater

// Codes up to this many bits decode with one table lookup; longer ones
// (rare) walk the canonical code bit by bit.
constexpr int FAST_BITS = 10;
// Zero bytes the bit reader may invent past the end of the input while it
// looks ahead; needing more means the stream is cut short.
constexpr uint32_t MAX_PAD = 16;

struct Failure {
  Result code;
};

// Decoding tables for one code: fast is indexed by the next ten input bits, while count and
// symbols describe the code in canonical order for decode_slow. An incomplete code is accepted,
// and an unassigned pattern fails only when the input uses it.
struct Huffman {
  uint16_t fast[1 << FAST_BITS];  // symbol << 4 | length; 0: not in the table
  uint16_t count[16];
  uint16_t symbols[288];

  void build(const uint8_t* lens, int n) {
    std::memset(count, 0, sizeof count);
    for (int i = 0; i < n; i++) count[lens[i]]++;
    count[0] = 0;
    int left = 1;
    for (int len = 1; len < 16; len++) {
      // left is how many codes are still free at this length; three 1-bit codes give 2 - 3 = -1.
      left = (left << 1) - count[len];
      if (left < 0) throw Failure{BAD_CODE};  // over-subscribed
    }
    uint16_t offset[16];
    offset[1] = 0;
    for (int len = 1; len < 15; len++) offset[len + 1] = offset[len] + count[len];
    for (int i = 0; i < n; i++)
      if (lens[i]) symbols[offset[lens[i]]++] = static_cast<uint16_t>(i);
    std::memset(fast, 0, sizeof fast);
    uint32_t next[16];
    uint32_t code = 0;
    for (int len = 1; len < 16; len++) {
      code = (code + (len > 1 ? count[len - 1] : 0)) << 1;
      next[len] = code;
    }
    for (int i = 0; i < n; i++) {
      int len = lens[i];
      if (len == 0 || len > FAST_BITS) {
        if (len) next[len]++;
        continue;
      }
      uint32_t r = reverse_bits(next[len]++, len);
      uint16_t e = static_cast<uint16_t>(i << 4 | len);
      // The bits above a short code can be anything, so its entry is repeated for each value they
      // take: a 3-bit code fills 128 slots, 8 apart.
      for (uint32_t k = r; k < (1u << FAST_BITS); k += 1u << len) fast[k] = e;
    }
  }
};

struct Inflater {
  const uint8_t* p;
  const uint8_t* end;
  uint64_t buf = 0;
  uint32_t cnt = 0;
  uint32_t pad = 0;
  Bytes& out;
  size_t limit;
  uint8_t* o = nullptr;     // output cursor
  uint8_t* oend = nullptr;  // end of usable room (the buffer keeps a slack past it)
  Huffman lit, dist;

  // Bytes past oend that an 8-byte match copy may touch.
  static constexpr size_t SLACK = 16;

  Inflater(const uint8_t* in, size_t n, Bytes& b, size_t lim) : p(in), end(in + n), out(b), limit(lim) {}

  // Leaves at least 56 bits counted. The quick path loads eight bytes but counts the whole ones
  // that fit: with cnt = 10, p moves by 6 and cnt becomes 58. Bits above cnt belong to the byte at
  // p and are merged again later with the same value.
  void refill() {
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      buf |= w << cnt;
      p += (63 - cnt) >> 3;
      cnt |= 56;
      return;
    }
    while (cnt <= 56) {
      if (p < end) buf |= uint64_t{*p++} << cnt;
      else if (++pad > MAX_PAD) throw Failure{TRUNCATED};
      cnt += 8;
    }
  }
  // At most 32 bits, after a refill that covers them.
  uint32_t take(uint32_t n) {
    uint32_t v = static_cast<uint32_t>(buf & ((uint64_t{1} << n) - 1));
    buf >>= n;
    cnt -= n;
    return v;
  }
  uint32_t bits(uint32_t n) {
    if (cnt < n) refill();
    return take(n);
  }
  // Whole real bytes still held go back to the input, at a byte boundary.
  void rewind() {
    // Invented bytes are the last in the buffer, so holding fewer than pad means the stream used
    // some of them. With cnt = 43 and pad = 2, three bits are dropped, 5 bytes are held and p
    // steps back by 3.
    take(cnt & 7);
    uint32_t held = cnt >> 3;
    if (held < pad) throw Failure{TRUNCATED};
    p -= held - pad;
    buf = 0;
    cnt = 0;
    pad = 0;
  }

  // The caller must have refilled, since a code can take 15 bits. A table hit is nonzero because
  // its length is at least 1; on a miss nothing has been consumed, so decode_slow starts from the
  // code's first bit.
  uint32_t decode(const Huffman& h) {
    uint16_t e = h.fast[buf & ((1u << FAST_BITS) - 1)];
    if (e) {
      take(e & 15);
      return e >> 4;
    }
    return decode_slow(h);
  }
  uint32_t decode_slow(const Huffman& h) {
    uint32_t code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; len++) {
      code |= take(1);
      uint32_t c = h.count[len];
      // first is the lowest code of this length, and index is where its symbols begin. A shorter
      // length that failed leaves code at or above first, so the unsigned subtraction does not
      // wrap.
      if (code - first < c) return h.symbols[index + code - first];
      index += c;
      first = (first + c) << 1;
      code <<= 1;
    }
    throw Failure{BAD_CODE};
  }

  void grow(size_t need) {
    size_t used = static_cast<size_t>(o - out.data);
    // Testing the limit first means that capping the capacity at limit + SLACK still leaves room
    // for need bytes. The data may move when it grows, so o and oend are set again, and codes
    // refreshes its start for the same reason.
    if (limit - used < need) throw Failure{TOO_LARGE};
    size_t cap = std::max<size_t>(out.capacity * 2, 65536);
    cap = std::min(std::max(cap, used + need + SLACK), limit + SLACK);
    if (!out.reserve(cap)) throw Failure{NO_MEMORY};
    o = out.data + used;
    oend = out.data + out.capacity - SLACK;
  }
  void room(size_t need) {
    if (static_cast<size_t>(oend - o) < need) grow(need);
  }

  void stored() {
    // The length fields begin at a byte boundary and may already sit in the bit buffer, so the
    // input is put back first.
    rewind();
    if (end - p < 4) throw Failure{TRUNCATED};
    uint32_t len = p[0] | p[1] << 8, nlen = p[2] | p[3] << 8;
    if ((len ^ 0xFFFF) != nlen) throw Failure{STORED_LENGTH};
    p += 4;
    if (static_cast<size_t>(end - p) < len) throw Failure{STORED_LENGTH};
    room(len);
    std::memcpy(o, p, len);
    o += len;
    p += len;
  }

  void dynamic_tables() {
    refill();
    uint32_t hlit = take(5) + 257, hdist = take(5) + 1, hclen = take(4) + 4;
    if (hlit > LITLEN_SYMBOLS || hdist > DIST_SYMBOLS) throw Failure{BAD_CODE};
    uint8_t clen[CODELEN_SYMBOLS] = {};
    for (uint32_t i = 0; i < hclen; i++) clen[kCodeLengthOrder[i]] = static_cast<uint8_t>(bits(3));
    Huffman& cl = lit;  // the code-length code is done with before lit is built
    cl.build(clen, CODELEN_SYMBOLS);
    uint8_t lens[LITLEN_SYMBOLS + DIST_SYMBOLS];
    uint32_t total = hlit + hdist;
    for (uint32_t i = 0; i < total;) {
      refill();
      uint32_t sym = decode(cl);
      if (sym < 16) {
        lens[i++] = static_cast<uint8_t>(sym);
        continue;
      }
      uint8_t value = 0;
      uint32_t repeat;
      if (sym == 16) {
        if (i == 0) throw Failure{BAD_CODE};
        value = lens[i - 1];
        repeat = 3 + take(2);
      } else if (sym == 17) {
        repeat = 3 + take(3);
      } else {
        repeat = 11 + take(7);
      }
      // Literal and distance lengths form one sequence, so a repeat may cross from one into the
      // other; only the total bounds it.
      if (i + repeat > total) throw Failure{BAD_CODE};
      std::memset(lens + i, value, repeat);
      i += repeat;
    }
    // Without a code for the end symbol the block could not finish.
    if (lens[END_OF_BLOCK] == 0) throw Failure{BAD_CODE};
    lit.build(lens, hlit);
    dist.build(lens + hlit, hdist);
  }

  // These codes include symbols without a meaning, literals 286 and 287 and distances 30 and 31,
  // which codes rejects.
  void fixed_tables() {
    uint8_t lens[288 + 32];
    std::memcpy(lens, kFixed.lit_len, 288);
    std::memset(lens + 288, 5, 32);
    lit.build(lens, 288);
    dist.build(lens + 288, 32);
  }

  void codes() {
    uint8_t* start = out.data;
    for (;;) {
      // One refill serves a whole match: at most 15 + 5 bits for the length and 15 + 13 for the
      // distance, 48 of the 56 available.
      refill();
      uint32_t sym = decode(lit);
      if (sym < 256) {
        if (o == oend) grow(1), start = out.data;
        *o++ = static_cast<uint8_t>(sym);
        continue;
      }
      if (sym == END_OF_BLOCK) return;
      sym -= 257;
      if (sym >= 29) throw Failure{BAD_CODE};
      uint32_t len = kLengthBase[sym] + take(kLengthExtra[sym]);
      uint32_t dsym = decode(dist);
      if (dsym >= 30) throw Failure{BAD_CODE};
      uint32_t d = kDistBase[dsym] + take(kDistExtra[dsym]);
      if (d > static_cast<size_t>(o - start)) throw Failure{BAD_DISTANCE};
      if (static_cast<size_t>(oend - o) < len) grow(len), start = out.data;
      const uint8_t* src = o - d;
      // At a distance of 8 or more, each step reads bytes already written. The last step may write
      // up to 7 bytes past e, which SLACK absorbs, and o is then set back.
      if (d >= 8) {
        uint8_t* e = o + len;
        do {
          std::memcpy(o, src, 8);
          o += 8;
          src += 8;
        } while (o < e);
        o = e;
      } else if (d == 1) {
        std::memset(o, o[-1], len);
        o += len;
      } else {
        // Going byte by byte lets the source run into bytes just written: distance 3 and length 7
        // after "abc" append "abcabca".
        for (uint32_t i = 0; i < len; i++) o[i] = src[i];
        o += len;
      }
    }
  }

  // Decodes one raw stream to its final block; the input is left at the
  // byte after it.
  void run() {
    for (;;) {
      uint32_t header = bits(3);
      switch (header >> 1) {
        case 0: stored(); break;
        case 1: fixed_tables(); codes(); break;
        case 2: dynamic_tables(); codes(); break;
        default: throw Failure{BAD_BLOCK_TYPE};
      }
      if (header & 1) break;
    }
    // Bytes read ahead are returned, so the caller finds p at the frame's trailer.
    rewind();
  }

  size_t produced() const { return static_cast<size_t>(o - out.data); }
};

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// Skips a gzip member header; false when it is not one.
bool gzip_header(const uint8_t*& p, const uint8_t* end) {
  const uint8_t* h = p;
  // A member takes at least 18 bytes, a 10-byte header and an 8-byte trailer. The optional fields
  // follow in a set order: extra data, name, comment, header CRC.
  if (end - p < 18 || p[0] != 0x1F || p[1] != 0x8B || p[2] != 8 || (p[3] & 0xE0)) return false;
  uint8_t flags = p[3];
  p += 10;
  if (flags & 4) {
    if (end - p < 2) return false;
    size_t xlen = p[0] | p[1] << 8;
    p += 2;
    if (static_cast<size_t>(end - p) < xlen) return false;
    p += xlen;
  }
  for (uint8_t f : {uint8_t{8}, uint8_t{16}}) {
    if (!(flags & f)) continue;
    const uint8_t* z = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    if (!z) return false;
    p = z + 1;
  }
  if (flags & 2) {
    if (end - p < 2) return false;
    uint32_t crc = checksum::crc32(h, static_cast<size_t>(p - h)) & 0xFFFF;
    if (crc != static_cast<uint32_t>(p[0] | p[1] << 8)) return false;
    p += 2;
  }
  return true;
}

}  // namespace

bool Bytes::reserve(size_t n) {
  if (n <= capacity) return true;
  // When realloc fails it leaves the old block alone, so data and capacity remain valid.
  void* d = std::realloc(data, n);
  if (!d) return false;
  data = static_cast<uint8_t*>(d);
  capacity = n;
  return true;
}

bool compress(Method m, const uint8_t* in, size_t n, Bytes& out) {
  std::unique_ptr<Compressor> c;
  try {
    c.reset(new Compressor(in, n, out));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return c->run(m);
}

Result decompress(Method m, const uint8_t* in, size_t n, size_t size_hint, Bytes& out, size_t limit) {
  const uint8_t* end = in + n;
  const uint8_t* p = in;
  if (m == Method::zlib) {
    if (n < 6) return BAD_FRAME;
    uint32_t cmf = in[0], flg = in[1];
    // Read as one big-endian number, the header must divide by 31; it must also name method 8 with
    // a window of at most 32 KB and ask for no preset dictionary.
    if ((cmf * 256 + flg) % 31 || (cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 0x20)) return BAD_FRAME;
    p += 2;
  }
  // The first allocation trusts no size in the data: the caller's hint or
  // a few times the input, and never more than the densest stream could give.
  size_t densest = n * 1032 + 64;
  size_t first = size_hint ? size_hint : n * 4;
  // 100 bytes without a hint ask for 400, raised to 1024. The densest stream gives 1032 bytes per
  // input byte, as a 258-byte match can take just 2 bits.
  first = std::min({std::max<size_t>(first, 1024), densest, limit});
  std::unique_ptr<Inflater> f(new Inflater(p, static_cast<size_t>(end - p), out, limit));
  // The size stays 0 until the whole stream has passed its checks, so a failure from here on
  // reports no output.
  out.size = 0;
  try {
    if (!out.reserve(first + Inflater::SLACK)) return NO_MEMORY;
    f->o = out.data;
    f->oend = out.data + out.capacity - Inflater::SLACK;
    if (m == Method::raw) {
      f->run();
    } else if (m == Method::zlib) {
      f->run();
      // Nothing may follow the checksum here, whereas bytes after a raw stream's final block are
      // ignored.
      if (end - f->p != 4) return BAD_FRAME;
      uint32_t want = uint32_t{f->p[0]} << 24 | f->p[1] << 16 | f->p[2] << 8 | f->p[3];
      if (checksum::adler32(out.data, f->produced()) != want) return BAD_FRAME;
    } else {
      // Members follow one another, as the gzip tool writes them with
      // concatenated inputs.
      do {
        if (!gzip_header(f->p, end)) return BAD_FRAME;
        // The CRC and size in a trailer cover one member, so the place where its output begins is
        // kept.
        size_t member = f->produced();
        f->run();
        if (end - f->p < 8) return BAD_FRAME;
        size_t size = f->produced() - member;
        if (checksum::crc32(out.data + member, size) != le32(f->p)) return BAD_FRAME;
        if (static_cast<uint32_t>(size) != le32(f->p + 4)) return BAD_FRAME;
        f->p += 8;
      } while (f->p < end);
    }
  } catch (const Failure& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
  out.size = f->produced();
  return OK;
}

}  // namespace vyn::deflate
