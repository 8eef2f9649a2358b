// MurmurHash3 x86_32 over bytes, over code points and over lowered text, and
// the hash of a value by its datatype.
#include <cstring>

#include "runtime/symbol.h"
#include "runtime/case_folding.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"

namespace vyn::hashing {

namespace {

constexpr uint32_t C1 = 0xCC9E2D51u;
constexpr uint32_t C2 = 0x1B873593u;

inline uint32_t rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

inline uint32_t mix_block(uint32_t h, uint32_t k) {
  k *= C1;
  k = rotl(k, 15);
  k *= C2;
  h ^= k;
  h = rotl(h, 13);
  return h * 5 + 0xE6546B64u;
}

inline uint32_t fmix(uint32_t h) { return int_(h); }

inline uint8_t lower_ascii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

// One MurmurHash3 pass; `Lower` folds A-Z so case variants of a symbol share
// a hash without a lowered copy of the text.
template <bool Lower>
uint32_t murmur(const uint8_t* p, uint32_t len, uint32_t seed) {
  auto byte = [](uint8_t c) -> uint32_t { return Lower ? lower_ascii(c) : c; };
  uint32_t h = seed;
  uint32_t blocks = len / 4;
  for (uint32_t i = 0; i < blocks; i++, p += 4)
    h = mix_block(h, byte(p[0]) | (byte(p[1]) << 8) | (byte(p[2]) << 16) | (byte(p[3]) << 24));
  uint32_t k = 0;
  switch (len & 3) {
    case 3: k ^= byte(p[2]) << 16; [[fallthrough]];
    case 2: k ^= byte(p[1]) << 8; [[fallthrough]];
    case 1:
      k ^= byte(p[0]);
      k *= C1;
      k = rotl(k, 15);
      k *= C2;
      h ^= k;
  }
  return fmix(h ^ len);
}

inline int32_t fold_upper(int32_t cp) {
  if (cp < 128) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;  // the table's ASCII rows
  return case_folding::map_char(cp, true);
}

uint32_t words_hash(const Cell* v, int first, uint32_t count) {
  uint8_t buf[12];
  const uint32_t w[3] = {v->w1, v->w2, v->w3};
  std::memcpy(buf, &w[first - 1], count * 4);
  return bytes(buf, count * 4);
}

}  // namespace

uint32_t murmur3_32(const void* data, uint32_t len, uint32_t seed) {
  return murmur<false>(static_cast<const uint8_t*>(data), len, seed);
}

uint32_t bytes(const void* data, uint32_t len) { return murmur3_32(data, len, SEED); }

uint32_t lowered_text(const char* text, uint32_t len) {
  return murmur<true>(reinterpret_cast<const uint8_t*>(text), len, SEED);
}

uint32_t string(const Cell* s, bool case_sensitive) {
  SeriesBuffer* b = memory::buffer(s->node());
  uint32_t unit = b->unit();
  uint32_t total = b->used / unit;
  uint32_t head = s->w1 < total ? s->w1 : total;
  const uint8_t* p = b->data() + static_cast<size_t>(head) * unit;
  uint32_t count = total - head;
  uint32_t h = SEED;
  if (unit == 1) {
    // Bytes are code points below 100h: ASCII folds inline, by one test of
    // the lower-case range, in a loop of its own for each case flag.
    if (case_sensitive) {
      for (uint32_t i = 0; i < count; i++) h = mix_block(h, p[i]);
    } else {
      for (uint32_t i = 0; i < count; i++) {
        uint32_t cp = p[i];
        if (cp - 'a' < 26u) cp -= 32;
        else if (cp >= 128) cp = static_cast<uint32_t>(fold_upper(static_cast<int32_t>(cp)));
        h = mix_block(h, cp);
      }
    }
    return fmix(h ^ (count * 4u));
  }
  for (uint32_t i = 0; i < count; i++, p += unit) {
    int32_t cp = unit == 1   ? *p
                 : unit == 2 ? (p[0] | (p[1] << 8))
                             : static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                                    (static_cast<uint32_t>(p[3]) << 24));
    if (!case_sensitive) cp = fold_upper(cp);
    h = mix_block(h, static_cast<uint32_t>(cp));
  }
  return fmix(h ^ (count * 4u));
}

uint32_t symbol(const Cell* sym) {
  SeriesBuffer* b = memory::buffer(sym->w3);
  return lowered_text(reinterpret_cast<const char*>(b->data()), b->used);
}

uint32_t other_value(const Cell* v, bool case_sensitive) {
  switch (v->type()) {
    case T_UNSET: return static_cast<uint32_t>(-2);
    case T_NONE: return static_cast<uint32_t>(-1);
    case T_DATATYPE: case T_LOGIC: case T_OBJECT: case T_ERROR: case T_PORT:
      return int_(v->w1);
    case T_INTEGER: case T_CHAR: case T_MAP: case T_HANDLE: case T_EVENT:
      return int_(v->w2);
    case T_NATIVE: case T_ACTION:
      return int_(v->w3);
    case T_WORD: case T_SET_WORD: case T_LIT_WORD: case T_GET_WORD: case T_REFINEMENT: case T_ISSUE:
      return int_(vyn::symbol::resolve(v->w2));
    case T_SYMBOL:
      return symbol(v);
    case T_STRING: case T_FILE: case T_URL: case T_TAG: case T_EMAIL: case T_REF:
      return string(v, case_sensitive);
    case T_FLOAT: case T_PAIR: case T_PERCENT: case T_TIME:
      return words_hash(v, 2, 2);
    case T_POINT2D:
      return words_hash(v, 1, 2);
    case T_POINT3D: case T_OP: case T_FUNCTION: case T_TRIPLE: case T_TYPESET:
      return words_hash(v, 1, 3);
    case T_DATE: {
      // Dates compare by local day and UTC time, whatever their zone and
      // time flag (1-Jan-2020 equals 1-Jan-2020/0:00): those bits (0-6 and
      // 16) stay out of the hash.
      Cell c = *v;
      c.w1 &= ~0x1007Fu;
      return words_hash(&c, 1, 3);
    }
    case T_TUPLE: {
      uint32_t n = (v->header >> 19) & 0xF;
      uint8_t buf[12];
      const uint32_t w[3] = {v->w1, v->w2, v->w3};
      std::memcpy(buf, w, 12);
      return bytes(buf, n > 12 ? 12 : n);
    }
    case T_BINARY: {
      SeriesBuffer* b = memory::buffer(v->node());
      uint32_t head = v->w1 < b->used ? v->w1 : b->used;
      return bytes(b->data() + head, b->used - head);
    }
    case T_MONEY: {
      // Only the sign among the header flags belongs to the amount, and
      // not even that for a zero: -$0 equals $0, so they must hash alike.
      Cell c = *v;
      uint32_t amount = (c.w1 >> 8) | c.w2 | c.w3;
      c.header = T_MONEY | (amount ? (v->header & (1u << 14)) : 0u);
      uint8_t buf[16];
      std::memcpy(buf, &c, 16);
      return bytes(buf, 16);
    }
    case T_BLOCK: case T_PAREN: case T_HASH: case T_PATH: case T_LIT_PATH: case T_SET_PATH:
    case T_GET_PATH: case T_IMAGE:
      return words_hash(v, 1, 2);
    default:
      return 0;
  }
}

bool text_equal(const char* a, const char* b, uint32_t len, bool exact) {
  if (exact) return std::memcmp(a, b, len) == 0;
  for (uint32_t i = 0; i < len; i++)
    if (lower_ascii(static_cast<uint8_t>(a[i])) != lower_ascii(static_cast<uint8_t>(b[i]))) return false;
  return true;
}

void lowercase_copy(const char* text, uint32_t len, char* out) {
  for (uint32_t i = 0; i < len; i++) out[i] = static_cast<char>(lower_ascii(static_cast<uint8_t>(text[i])));
}

bool reference_type(const Cell* v) {
  switch (v->type()) {
    case T_BLOCK: case T_PAREN: case T_NATIVE: case T_ACTION: case T_OP: case T_FUNCTION:
    case T_PATH: case T_LIT_PATH: case T_SET_PATH: case T_GET_PATH: case T_OBJECT: case T_ERROR:
    case T_HASH: case T_MAP: case T_PORT: case T_IMAGE: case T_EVENT:
      return true;
    default:
      return false;
  }
}

}  // namespace vyn::hashing
