// The Vynbin writers, compact and classic (see vynbin.h).
//
// Both walk the value tree with one reference tracking: every series and
// every object, function or bound context is entered by its node before its
// contents are written, with its path (the positions of the records that
// enclose it, ending with its own), so a later meeting, a cycle included,
// becomes a reference. Nothing here allocates collector memory until the
// image is complete, so the nodes and buffers read stay where they are.
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "datatypes/bitset.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/image.h"
#include "datatypes/map.h"
#include "datatypes/money.h"
#include "datatypes/native.h"
#include "datatypes/tuple.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/symbol.h"
#include "services/vynbin.h"

namespace vyn::vynbin {

bool codec_q = false;

namespace {


// Low six bits of a tag byte hold the type and this bit is a per-type flag, such as a head other
// than 0 or a negative sign.
constexpr uint8_t TAG_V = 0x40;
// Values from 0xC0 up stay clear of tag bytes, which end at 0x7F, and of small integers, which
// take 0x80 to 0xBF. The P_ bytes go before a record's tag; the B_ bytes are a whole logic record
// each.
constexpr uint8_t P_NEW_LINE = 0xC0, P_SHARED = 0xC1, B_TRUE = 0xC2, B_FALSE = 0xC3;

using Bytes = std::vector<uint8_t>;

// Seven bits a byte, lowest first, with the high bit set on all but the last byte: 300 becomes AC
// 02, and 0 is a single zero byte.
void put_varint(Bytes& b, uint32_t v) {
  while (v >= 0x80) {
    b.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  b.push_back(static_cast<uint8_t>(v));
}
// Folds the sign into bit 0 so that small negative numbers stay short: 0, -1, 1, -2 become 0, 1,
// 2, 3. The left shift is done unsigned because n may use all 32 bits.
void put_zigzag(Bytes& b, int32_t n) {
  put_varint(b, (static_cast<uint32_t>(n) << 1) ^ static_cast<uint32_t>(n >> 31));
}
// Shifts fix the byte order as lowest byte first, whatever the order in memory.
void put_int32(Bytes& b, uint32_t v) {
  uint8_t w[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  b.insert(b.end(), w, w + 4);
}
void put_bytes(Bytes& b, const void* p, size_t n) {
  const uint8_t* s = static_cast<const uint8_t*>(p);
  b.insert(b.end(), s, s + n);
}
// Appends zeros up to the next multiple of the given size, counted from the start of this buffer
// and not from the start of the image.
void pad(Bytes& b, size_t to) {
  while (b.size() % to) b.push_back(0);
}
// The value 63 in the low bits announces that the real type follows as a varint, so type 63 itself
// must take that route too. Type 70 with the flag set gives 7F 46.
void put_tag(Bytes& b, uint8_t type, bool v) {
  if (type > 62) {
    b.push_back(static_cast<uint8_t>(63 | (v ? TAG_V : 0)));
    put_varint(b, type);
  } else {
    b.push_back(static_cast<uint8_t>(type | (v ? TAG_V : 0)));
  }
}

bool is_block_like(uint8_t t) { return is_any_block(t); }

[[noreturn]] void no_codec(const Cell* v) { fire(err::access_no_codec, v); }

// Collects one image in separate buffers, since the header needs counts and sizes that are known
// only after the whole tree is walked. The reference and symbol tables last as long as the Writer,
// so one Writer serves one value: write first, then finish.
class Writer {
 public:
  explicit Writer(bool compact) : compact_(compact) {}

  void write(const Cell* value) {
    current_ = 0;
    record(value);
  }

  // Joins the parts in the order header, symbol offsets, symbol texts, records. The symbol count
  // and text size are left out when no symbol was used, which the F_SYMBOLS flag tells.
  void finish(Bytes& out) {
    out.clear();
    // The 32 spare bytes cover the header, which takes at most 24 in either form, so the appends
    // below need no further allocation.
    out.reserve(records_.size() + strings_.size() + 4 * symbol_ids_.size() + 32);
    out.insert(out.end(), {'V', 'Y', 'N', 'B', 'I', 'N', 2});
    bool syms = !symbol_ids_.empty();
    if (compact_) {
      out.push_back(static_cast<uint8_t>(F_COMPACT | (syms ? F_SYMBOLS : 0)));
      put_varint(out, 1);
      put_varint(out, static_cast<uint32_t>(records_.size()));
      if (syms) {
        put_varint(out, static_cast<uint32_t>(symbol_ids_.size()));
        put_varint(out, static_cast<uint32_t>(strings_.size()));
      }
    } else {
      out.push_back(syms ? F_SYMBOLS : 0);
      put_int32(out, 1);
      put_int32(out, static_cast<uint32_t>(records_.size()));
      if (syms) {
        put_int32(out, static_cast<uint32_t>(symbol_ids_.size()));
        put_int32(out, static_cast<uint32_t>(strings_.size()));
      }
    }
    // Offsets are four bytes each in the compact form as well, unlike the counts in its header.
    for (uint32_t off : offsets_) put_int32(out, off);
    put_bytes(out, strings_.data(), strings_.size());
    put_bytes(out, records_.data(), records_.size());
  }

 private:
  bool compact_;
  Bytes records_;
  Bytes strings_;
  std::vector<uint32_t> symbol_ids_;
  std::vector<uint32_t> offsets_;
  // Symbol id to its place in symbol_ids_ and offsets_, which grow together.
  std::unordered_map<uint32_t, uint32_t> symbol_index_;
  // Position of the next record within the record that encloses it; push_path and pop_path save
  // and restore it around nested contents.
  int32_t current_ = 0;
  int32_t depth_ = 0;
  std::vector<int32_t> path_;              // positions of the tracked records being written
  std::vector<int32_t> store_;             // each tracked item's path: count, positions
  std::unordered_map<Node, uint32_t> refs_;  // node -> its path's place in store_

  // ---- symbols

  uint32_t symbol(uint32_t sym) {
    // Indexes are given out in order of first use, so a symbol's text is stored once however many
    // words name it.
    auto it = symbol_index_.find(sym);
    if (it != symbol_index_.end()) return it->second;
    uint32_t index = static_cast<uint32_t>(symbol_ids_.size());
    symbol_ids_.push_back(sym);
    symbol_index_.emplace(sym, index);
    // Taken before the text is appended, so it is where the text starts within strings_.
    offsets_.push_back(static_cast<uint32_t>(strings_.size()));
    std::string_view text = symbol::text(sym);
    put_bytes(strings_, text.data(), text.size());
    strings_.push_back(0);
    // The classic form starts each text on a multiple of 8: with its closing zero, a three-byte
    // text takes 8 bytes and an eight-byte text takes 16.
    if (!compact_) pad(strings_, 8);
    return index;
  }

  // ---- reference tracking

  void push_path() {
    // Makes the current record the innermost one on the path and starts counting its contents from
    // 0.
    path_.push_back(current_);
    current_ = 0;
  }
  void pop_path() {
    current_ = path_.back();
    path_.pop_back();
  }
  // Must follow push_path, so that the stored path ends with the item's own position. The third
  // item of the root block is stored as 2, 0, 2: a count of two, then positions 0 and 2. The map
  // keeps an index and not a pointer because store_ moves as it grows.
  void record_ref(Node key) {
    refs_[key] = static_cast<uint32_t>(store_.size());
    store_.push_back(static_cast<int32_t>(path_.size()));
    store_.insert(store_.end(), path_.begin(), path_.end());
  }
  // Null when the node has not been entered. The pointer is good only until the next record_ref.
  const int32_t* find_ref(Node key) const {
    auto it = refs_.find(key);
    return it == refs_.end() ? nullptr : store_.data() + it->second;
  }
  // Writes a stored path as its count and then its positions, which lead from the root down to the
  // record first written for the node.
  void put_reference(const int32_t* p) {
    if (compact_) {
      put_varint(records_, static_cast<uint32_t>(p[0]));
      for (int32_t i = 1; i <= p[0]; i++) put_varint(records_, static_cast<uint32_t>(p[i]));
    } else {
      put_int32(records_, 255);
      put_int32(records_, static_cast<uint32_t>(p[0]));
      for (int32_t i = 1; i <= p[0]; i++) put_int32(records_, static_cast<uint32_t>(p[i]));
    }
  }

  // ---- records

  struct DepthGuard {
    int32_t& d;
    explicit DepthGuard(int32_t& depth) : d(depth) {
      if (++d > MAX_DEPTH) {
        // Zeroed before the error is raised: if the stack unwinds, the guards of the outer records
        // find 0 and do not count below it.
        d = 0;
        fire(err::internal_too_deep);
      }
    }
    ~DepthGuard() { if (d) d--; }
  };

  // A word's context, or the global context when the word's context has no
  // object or function owning it.
  static Node word_context(const Cell* w) {
    Node c = w->w1;
    if (!c) return context::global;
    uint8_t owner = context::cell_of(c)[1].type();
    // An owner of some other type passes this test and is refused later, in word.
    if (owner == T_NONE || owner == T_UNSET || owner == T_BLOCK || owner == T_EMPTY) return context::global;
    return c;
  }

  // Writes one value and moves current_ on by exactly one, on each path that returns; the
  // positions in stored paths depend on this. Plain scalars are tried first, then the composites
  // with their own handling, then the types that go through the reference table.
  void record(const Cell* v) {
    DepthGuard guard(depth_);
    uint8_t t = v->type();
    bool nl = (v->header & HDR_NEW_LINE) != 0;
    // The scalar writers return false before they have written a byte, so the cases below start
    // from a clean record.
    if (compact_ ? scalar_compact(v, t, nl) : scalar_classic(v, t, nl)) {
      current_++;
      return;
    }
    switch (t) {
      case T_ERROR: error(v, nl); current_++; return;
      case T_NATIVE: case T_ACTION: native(v, t, nl); current_++; return;
      case T_OP: op(v, nl); current_++; return;
      default: break;
    }
    // An issue counts as a word type but has already been written as a scalar.
    bool words = is_any_word(t) && t != T_ISSUE;
    if (!(is_series_type(t) || t == T_MAP || t == T_BITSET || words || t == T_OBJECT || t == T_FUNCTION))
      no_codec(v);
    // Words, objects and functions are keyed by their context, other types by their own node. So
    // an object and a word bound to it share one entry, and whichever comes second refers to the
    // first. Words of the global context are left untracked and carry just their symbol.
    Node key = (words || t == T_OBJECT || t == T_FUNCTION) ? (words ? word_context(v) : v->w1) : v->node();
    // An image without pixels has no record to share: each such image is
    // written whole.
    bool tracked = key != context::global && key != 0;
    const int32_t* found = tracked ? find_ref(key) : nullptr;
    if (!found && tracked) {
      push_path();
      record_ref(key);
    }
    if (compact_) {
      // The order of the prefixes is fixed: new-line mark, shared mark, then the tag.
      if (nl) records_.push_back(P_NEW_LINE);
      if (found) records_.push_back(P_SHARED);
      tracked_compact(v, t, found != nullptr);
    } else {
      tracked_classic(v, t, found != nullptr, nl);
    }
    if (found) {
      // The path may move when the store grows; copy it first.
      std::vector<int32_t> p(found, found + found[0] + 1);
      // The path comes after the fields that belong to this value alone. A block met again at head
      // 2 writes its own head 2 and then the path, so two values can share a series at different
      // heads.
      put_reference(p.data());
    } else if (tracked) {
      pop_path();
    }
    current_++;
  }

  // Scalars of the compact form; false for the types that are not scalars.
  bool scalar_compact(const Cell* v, uint8_t t, bool nl) {
    Bytes& b = records_;
    // This first switch only sorts out the other types, because the new-line prefix below must not
    // be written for a value that is then declined.
    switch (t) {
      case T_UNSET: case T_NONE: case T_DATATYPE: case T_LOGIC: case T_INTEGER: case T_CHAR:
      case T_PAIR: case T_POINT2D: case T_POINT3D: case T_FLOAT: case T_PERCENT: case T_TIME:
      case T_DATE: case T_TYPESET: case T_TUPLE: case T_MONEY: case T_ISSUE:
        break;
      default:
        return false;
    }
    if (nl) b.push_back(P_NEW_LINE);
    switch (t) {
      case T_UNSET: case T_NONE: put_tag(b, t, false); break;
      case T_DATATYPE: put_tag(b, t, false); put_varint(b, v->w1); break;
      case T_LOGIC: b.push_back(v->w1 ? B_TRUE : B_FALSE); break;
      case T_INTEGER: {
        int32_t n = v->i2();
        // Integers from 0 to 63 fit in one byte: 5 is 85. Others take the tag and a zigzag varint:
        // 64 becomes 128, written as 80 01.
        if (n >= 0 && n <= 63) b.push_back(static_cast<uint8_t>(0x80 + n));
        else { put_tag(b, t, false); put_zigzag(b, n); }
        break;
      }
      case T_CHAR: put_tag(b, t, false); put_varint(b, v->w2); break;
      case T_PAIR: put_tag(b, t, false); put_zigzag(b, static_cast<int32_t>(v->w2)); put_zigzag(b, static_cast<int32_t>(v->w3)); break;
      case T_POINT2D: put_tag(b, t, false); put_int32(b, v->w1); put_int32(b, v->w2); break;
      case T_POINT3D: put_tag(b, t, false); put_int32(b, v->w1); put_int32(b, v->w2); put_int32(b, v->w3); break;
      case T_FLOAT: case T_PERCENT: case T_TIME: number(v, t); break;
      case T_DATE: {
        // Bit 16 of w1 decides whether w2 and w3 follow; the tag's flag repeats it.
        bool timed = (v->w1 & (1u << 16)) != 0;
        put_tag(b, t, timed);
        put_int32(b, v->w1);
        if (timed) { put_int32(b, v->w2); put_int32(b, v->w3); }
        break;
      }
      case T_TYPESET: {
        // Treats the three words as 12 bytes and drops the zeros at the end. A typeset with bits
        // only in its first byte writes a count of 1 and that byte; an empty one writes a count of
        // 0.
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&v->w1);
        int n = 12;
        while (n > 0 && p[n - 1] == 0) n--;
        put_tag(b, t, false);
        b.push_back(static_cast<uint8_t>(n));
        put_bytes(b, p, static_cast<size_t>(n));
        break;
      }
      case T_TUPLE: {
        int32_t n = tuple::length(v);
        // Three parts is the plain case and needs no length byte; any other length sets the flag
        // and is written out.
        put_tag(b, t, n != 3);
        if (n != 3) b.push_back(static_cast<uint8_t>(n));
        put_bytes(b, &v->w1, static_cast<size_t>(n));
        break;
      }
      case T_MONEY:
        put_tag(b, t, money::get_sign(v) != 0);
        put_bytes(b, &v->w1, 12);
        break;
      case T_ISSUE: put_tag(b, t, false); put_varint(b, symbol(v->w2)); break;
    }
    return true;
  }

  // Uses a short zigzag integer when it gives back exactly the same number, and the full 64 bits
  // otherwise. Percents are tried in hundredths: 0.25 gives n = 25, while 0.125 rounds to 13, and
  // 0.13 is not equal, so it is written in full.
  void number(const Cell* v, uint8_t t) {
    double d = v->f();
    bool is_short = false;
    int32_t n = 0;
    if (t == T_PERCENT) {
      // The limits here and below keep the conversion to int32_t in range. NaN fails both
      // comparisons and so takes the long form.
      if (d >= -21474836.0 && d <= 21474836.0) {
        double x = d * 100.0;
        n = static_cast<int32_t>(x < 0 ? x - 0.5 : x + 0.5);
        is_short = n / 100.0 == d;
      }
    } else if (d >= -2147483000.0 && d <= 2147483000.0) {
      n = static_cast<int32_t>(d);
      is_short = n == d;
    }
    // Negative zero equals 0 in the tests above but would lose its sign as an integer.
    if (is_short && n == 0 && std::signbit(d)) is_short = false;
    put_tag(records_, t, is_short);
    if (is_short) {
      put_zigzag(records_, n);
    } else {
      // The classic form writes these two words the other way round, w3 first.
      put_int32(records_, v->w2);
      put_int32(records_, v->w3);
    }
  }

  bool scalar_classic(const Cell* v, uint8_t t, bool nl) {
    Bytes& b = records_;
    uint32_t h = t | (nl ? C_NEW_LINE : 0);
    switch (t) {
      case T_UNSET: case T_NONE: put_int32(b, h); break;
      case T_DATATYPE: put_int32(b, h); put_int32(b, v->w1); break;
      case T_LOGIC: put_int32(b, h); put_int32(b, v->w1 ? 1 : 0); break;
      case T_CHAR: case T_INTEGER: put_int32(b, h); put_int32(b, v->w2); break;
      case T_FLOAT: case T_PERCENT: case T_TIME:
        // Padding goes before the header word, so the record begins on a multiple of 8 within
        // records_.
        pad(b, 8);
        put_int32(b, h); put_int32(b, v->w3); put_int32(b, v->w2);
        break;
      case T_PAIR: put_int32(b, h); put_int32(b, v->w2); put_int32(b, v->w3); break;
      case T_POINT2D: put_int32(b, h); put_int32(b, v->w1); put_int32(b, v->w2); break;
      case T_POINT3D: case T_TYPESET:
        put_int32(b, h); put_int32(b, v->w1); put_int32(b, v->w2); put_int32(b, v->w3);
        break;
      case T_TUPLE:
        // The length sits above the type, from bit 8 up, and all three words are written whatever
        // the length: a tuple of three parts adds 0x300.
        put_int32(b, h | static_cast<uint32_t>(tuple::length(v)) << 8);
        put_int32(b, v->w1); put_int32(b, v->w2); put_int32(b, v->w3);
        break;
      case T_MONEY:
        put_int32(b, h | (money::get_sign(v) ? C_NEGATIVE : 0));
        put_bytes(b, &v->w1, 12);
        break;
      // Here w3 goes before w2 and both are written even for a date without a time, unlike the
      // compact form.
      case T_DATE: put_int32(b, h); put_int32(b, v->w1); put_int32(b, v->w3); put_int32(b, v->w2); break;
      case T_ISSUE: put_int32(b, h); put_int32(b, symbol(v->w2)); break;
      default: return false;
    }
    return true;
  }

  // ---- tracked records, compact

  void tracked_compact(const Cell* v, uint8_t t, bool shared) {
    Bytes& b = records_;
    if (is_block_like(t)) {
      // The flag says that a head follows; a head of 0 is left out.
      put_tag(b, t, v->head() != 0);
      if (v->head() != 0) put_varint(b, static_cast<uint32_t>(v->head()));
      if (shared) return;
      SeriesBuffer* s = memory::buffer(v->node());
      uint32_t n = s->length();
      // Counts and writes the whole series from its start, not from this value's head, since
      // another value may refer to it at an earlier head.
      put_varint(b, n);
      for (uint32_t i = 0; i < n; i++) record(memory::cells(v->node()) + i);
      return;
    }
    switch (t) {
      case T_MAP: {
        put_tag(b, t, false);
        if (shared) return;
        // The count is in records, two for each live pair, and must agree with the pairs the loop
        // keeps. Three pairs with one removed give 4, and the kept records take positions 0 to 3
        // with no gap.
        put_varint(b, 2 * map::live_count(v));
        uint32_t n = memory::buffer(v->node())->length();
        for (uint32_t i = 0; i + 1 < n; i += 2) {
          const Cell* pair = memory::cells(v->node()) + i;
          if (pair[1].type() == T_EMPTY) continue;
          record(pair);
          record(memory::cells(v->node()) + i + 1);
        }
        return;
      }
      case T_BITSET: {
        SeriesBuffer* s = memory::buffer(v->node());
        // The complement flag is in the tag, so it is written for a shared bitset too.
        put_tag(b, t, bitset::complemented_q(s));
        if (shared) return;
        put_varint(b, s->used);
        put_bytes(b, s->data(), s->used);
        return;
      }
      case T_OBJECT: object(v, shared); return;
      case T_FUNCTION: function(v, shared); return;
      default: break;
    }
    if (is_any_word(t)) {
      word(v, t, shared);
      return;
    }
    if (t == T_IMAGE) {
      put_tag(b, t, v->head() != 0);
      if (v->head() != 0) put_varint(b, static_cast<uint32_t>(v->head()));
      if (shared) return;
      put_varint(b, image::width_of(v));
      put_varint(b, image::height_of(v));
      put_pixels(v);
      return;
    }
    // string-like, binary!, vector!
    SeriesBuffer* s = memory::buffer(v->node());
    put_tag(b, t, v->head() != 0);
    if (v->head() != 0) put_varint(b, static_cast<uint32_t>(v->head()));
    if (shared) return;
    uint32_t n = s->length();
    uint32_t u = s->shift();
    if (t == T_BINARY) {
      put_varint(b, n);
    } else if (t == T_VECTOR) {
      // The two low bits hold the shift that turns a length into a byte count; w3 goes above them.
      b.push_back(static_cast<uint8_t>(v->w3 << 2 | u));
      put_varint(b, n);
    } else {
      // Length and unit share one varint: five characters of two bytes have shift 1 and give 5 * 4
      // + 1 = 21, followed by 10 bytes of data.
      put_varint(b, n << 2 | u);
    }
    put_bytes(b, s->data(), static_cast<size_t>(n) << u);
  }

  // The pixel words in memory order, which on this little-endian target is
  // the record's B, G, R, A per pixel.
  void put_pixels(const Cell* img) {
    static_assert(std::endian::native == std::endian::little);
    // Without pixels the record ends after its size fields.
    if (const uint32_t* px = image::pixels(img))
      put_bytes(records_, px, static_cast<size_t>(image::pixel_count(img)) * 4);
  }

  // A global word is complete with its symbol. A bound word adds w3 and then either its owner, on
  // the first meeting of the context, or the path that record appends.
  void word(const Cell* v, uint8_t t, bool shared) {
    Node c = word_context(v);
    uint32_t sym = symbol(v->w2);
    if (c == context::global) {
      if (compact_) { put_tag(records_, t, false); put_varint(records_, sym); }
      else { put_int32(records_, t | C_GLOBAL | (v->header & HDR_NEW_LINE ? C_NEW_LINE : 0)); put_int32(records_, sym); put_int32(records_, v->w3); }
      return;
    }
    if (compact_) {
      put_tag(records_, t, true);
      put_varint(records_, sym);
      put_zigzag(records_, static_cast<int32_t>(v->w3));
    } else {
      put_int32(records_, t | (v->header & HDR_NEW_LINE ? C_NEW_LINE : 0) | (shared ? C_SHARED : 0));
      put_int32(records_, sym);
      put_int32(records_, v->w3);
    }
    if (shared) return;
    // The owner goes inline, without a position of its own: the word's path
    // names the context.
    const Cell owner = context::cell_of(c)[1];
    if (owner.is(T_OBJECT)) {
      // Passed as not shared because record has just entered this context under the word's path.
      // The owner's contents therefore count their positions from 0 inside the word.
      if (compact_) object(&owner, false);
      else object_classic(&owner, false, false);
    } else if (owner.is(T_FUNCTION)) {
      if (compact_) function(&owner, false);
      else function_classic(&owner, false, false);
    } else {
      no_codec(v);
    }
  }

  // The flag tells that two event fields come before the context. A shared object writes the tag
  // alone, without it.
  void object(const Cell* v, bool shared) {
    bool events = !shared && v->w3 != 0;
    put_tag(records_, T_OBJECT, events);
    if (shared) return;
    put_zigzag(records_, static_cast<int32_t>(v->w2));
    if (events) {
      const Cell* e = memory::cells(v->w3);
      put_zigzag(records_, static_cast<int32_t>(e[0].w2));
      put_zigzag(records_, static_cast<int32_t>(e[1].w2));
    }
    context_record(v->w1);
  }

  // Both lengths go ahead of the context, and the blocks themselves come last, through body_parts.
  void function(const Cell* v, bool shared) {
    put_tag(records_, T_FUNCTION, false);
    if (shared) return;
    const Cell body = memory::cells(v->w3)[0];
    put_varint(records_, memory::buffer(v->w2)->length());
    int32_t body_len = body.is(T_BLOCK) ? block_len_from_head(&body) : 0;
    put_varint(records_, static_cast<uint32_t>(body_len));
    context_record(v->w1);
    body_parts(v, body);
  }

  static int32_t block_len_from_head(const Cell* b) {
    int32_t n = static_cast<int32_t>(memory::buffer(b->node())->length()) - b->head();
    // A head can lie past the end of a series that has since been shortened; that counts as 0.
    // With 5 items and head 2 the result is 3.
    return n < 0 ? 0 : n;
  }

  // Gives the arguments position 0 and the body position 1, however many context values were
  // recorded before them. The caller's position is put back at the end.
  void body_parts(const Cell* v, const Cell& body) {
    int32_t saved = current_;
    current_ = 0;
    Cell args{T_BLOCK, 0, function::arguments_of(v), 0};
    record(&args);
    current_ = 1;
    Cell b = body;
    // The copy drops the new-line mark, so the body's record starts without one.
    b.header &= ~HDR_NEW_LINE;
    if (!b.is(T_BLOCK)) {
      // A function without a body keeps an empty one in the image.
      Cell empty_body{T_BLOCK, 0, 0, 0};
      // Written by hand because this cell has no node for record to read a series from.
      write_empty_block(&empty_body);
    } else {
      record(&b);
    }
    current_ = saved;
  }

  // Must keep the layout of an ordinary block record: tag and length in the compact form, header,
  // head and length in the classic one.
  void write_empty_block(const Cell*) {
    if (compact_) { put_tag(records_, T_BLOCK, false); put_varint(records_, 0); }
    else { put_int32(records_, T_BLOCK); put_int32(records_, 0); put_int32(records_, 0); }
  }

  // Packs the kind in the low bits, 4 for a context on the stack and 8 for CTX_SELF: kind 1 with
  // CTX_SELF gives 9. The values result is true only if some slot holds something other than
  // unset; a context on the stack reports none, and its slots are not read.
  static uint32_t context_flags(Node ctx, bool& values) {
    const Cell* c = context::cell_of(ctx);
    uint32_t flags = (c->header & CTX_KIND_MASK) >> CTX_KIND_SHIFT;
    bool stack = (c->header & CTX_ON_STACK) != 0;
    if (stack) flags |= 4;
    if (c->header & CTX_SELF) flags |= 8;
    values = false;
    if (!stack && c->w2) {
      SeriesBuffer* s = memory::buffer(c->w2);
      for (uint32_t i = 0, n = s->length(); i < n && !values; i++) values = !s->cells()[i].is(T_UNSET);
    }
    return flags;
  }

  void context_record(Node ctx) {
    bool values;
    uint32_t flags = context_flags(ctx, values);
    uint32_t n = context::word_count(ctx);
    if (compact_) {
      records_.push_back(T_CONTEXT);
      // Bit 4 tells that values follow the symbols, so flags of 9 become 0x19.
      records_.push_back(static_cast<uint8_t>(flags | (values ? 0x10 : 0)));
      put_varint(records_, n);
    } else {
      // The same flags spread over the classic header word, with the kind in bits 26 and 27.
      uint32_t h = T_CONTEXT | (flags & 3) << 26 | (flags & 4 ? C_CTX_STACK : 0) | (flags & 8 ? C_CTX_SELF : 0) |
                   (values ? C_CTX_VALUES : 0);
      put_int32(records_, h);
      put_int32(records_, n);
    }
    // The symbols of all words come first, then the values in the same order, so the position of a
    // value is its word's index.
    for (uint32_t i = 0; i < n; i++) {
      uint32_t s = symbol(context::word_cell_at(ctx, static_cast<int32_t>(i))->w2);
      if (compact_) put_varint(records_, s);
      else put_int32(records_, s);
    }
    if (!values) return;
    Node vals = context::cell_of(ctx)->w2;
    uint32_t count = memory::buffer(vals)->length();
    for (uint32_t i = 0; i < n; i++) {
      // The value series may be shorter than the word list. The rest is filled with unset so that
      // n records follow: four words with two values get two unset records.
      if (i < count) {
        record(memory::cells(vals) + i);
      } else {
        Cell u{T_UNSET, 0, 0, 0};
        record(&u);
      }
    }
  }

  // ---- tracked records, classic

  void tracked_classic(const Cell* v, uint8_t t, bool shared, bool nl) {
    Bytes& b = records_;
    // Sharing is a header bit here, where the compact form uses a prefix byte.
    uint32_t h = t | (nl ? C_NEW_LINE : 0) | (shared ? C_SHARED : 0);
    if (is_block_like(t)) {
      put_int32(b, h);
      // The head is written even when it is 0, so the classic record keeps a fixed layout.
      put_int32(b, static_cast<uint32_t>(v->head()));
      if (shared) return;
      uint32_t n = memory::buffer(v->node())->length();
      put_int32(b, n);
      for (uint32_t i = 0; i < n; i++) record(memory::cells(v->node()) + i);
      return;
    }
    switch (t) {
      case T_MAP: {
        put_int32(b, h);
        if (shared) return;
        put_int32(b, 2 * map::live_count(v));
        uint32_t n = memory::buffer(v->node())->length();
        for (uint32_t i = 0; i + 1 < n; i += 2) {
          if (memory::cells(v->node())[i + 1].type() == T_EMPTY) continue;
          record(memory::cells(v->node()) + i);
          record(memory::cells(v->node()) + i + 1);
        }
        return;
      }
      case T_BITSET: {
        SeriesBuffer* s = memory::buffer(v->node());
        put_int32(b, h | (bitset::complemented_q(s) ? C_COMPLEMENT : 0));
        if (shared) return;
        put_int32(b, s->used);
        put_bytes(b, s->data(), s->used);
        // The count above is the true size; the padding after it is not counted. Five bytes of
        // bits are followed by three zeros.
        pad(b, 4);
        return;
      }
      case T_OBJECT: object_classic(v, shared, nl); return;
      case T_FUNCTION: function_classic(v, shared, nl); return;
      default: break;
    }
    if (is_any_word(t)) {
      // word takes the new-line mark from the cell itself, so nl is not passed on.
      word(v, t, shared);
      return;
    }
    if (t == T_IMAGE) {
      put_int32(b, h);
      put_int32(b, static_cast<uint32_t>(v->head()));
      if (shared) return;
      put_int32(b, v->w3);
      put_pixels(v);
      return;
    }
    SeriesBuffer* s = memory::buffer(v->node());
    // Bytes per unit go from bit 8 up, and a vector adds w3 after the length.
    put_int32(b, h | s->unit() << 8);
    put_int32(b, static_cast<uint32_t>(v->head()));
    if (shared) return;
    uint32_t n = s->length();
    put_int32(b, n);
    if (t == T_VECTOR) put_int32(b, v->w3);
    put_bytes(b, s->data(), static_cast<size_t>(n) << s->shift());
    pad(b, 4);
  }

  void object_classic(const Cell* v, bool shared, bool nl) {
    bool events = !shared && v->w3 != 0;
    // A shared object does not set the events bit, since its record ends with this word and the
    // path.
    put_int32(records_, T_OBJECT | (nl ? C_NEW_LINE : 0) | (shared ? C_SHARED : 0) | (events ? C_EVENTS : 0));
    if (shared) return;
    put_int32(records_, v->w2);
    if (events) {
      const Cell* e = memory::cells(v->w3);
      put_int32(records_, e[0].w2);
      put_int32(records_, e[1].w2);
    }
    context_record(v->w1);
  }

  void function_classic(const Cell* v, bool shared, bool nl) {
    put_int32(records_, T_FUNCTION | (nl ? C_NEW_LINE : 0) | (shared ? C_SHARED : 0));
    if (shared) return;
    const Cell body = memory::cells(v->w3)[0];
    put_int32(records_, memory::buffer(v->w2)->length());
    put_int32(records_, static_cast<uint32_t>(body.is(T_BLOCK) ? block_len_from_head(&body) : 0));
    context_record(v->w1);
    body_parts(v, body);
  }

  // ---- untracked composite records

  void error(const Cell* v, bool nl) {
    // Errors are entered without a lookup, so each one is written whole, and a repeated one
    // replaces its earlier entry in refs_.
    push_path();
    record_ref(v->w1);
    Node vals = context::cell_of(v->w1)->w2;
    const Cell code = memory::cells(vals)[error::F_CODE];
    if (compact_) {
      if (nl) records_.push_back(P_NEW_LINE);
      put_tag(records_, T_ERROR, false);
      put_varint(records_, code.w2);
    } else {
      put_int32(records_, T_ERROR | (nl ? C_NEW_LINE : 0));
      put_int32(records_, code.w2);
    }
    // The code was written as a plain number and not as a record, so the field F_ARG1 has position
    // 0.
    for (uint32_t f = error::F_ARG1; f <= error::F_STACK; f++) record(memory::cells(vals) + f);
    pop_path();
  }

  void native(const Cell* v, uint8_t t, bool nl) {
    if (compact_) {
      if (nl) records_.push_back(P_NEW_LINE);
      put_tag(records_, t, false);
      put_varint(records_, v->w1);
    } else {
      put_int32(records_, t | (nl ? C_NEW_LINE : 0));
      put_int32(records_, v->w1);
    }
    // The spec is written through record as an ordinary block, so a spec already met becomes a
    // reference.
    Cell spec{T_BLOCK, 0, v->w2, 0};
    record(&spec);
    current_--;  // the native and its spec count as one position
  }

  void op(const Cell* v, bool nl) {
    uint8_t source = op::source_type(v);
    // Checked before anything is written for the op.
    if (source != T_FUNCTION && source != T_NATIVE && source != T_ACTION) no_codec(v);
    if (compact_) {
      if (nl) records_.push_back(P_NEW_LINE);
      put_tag(records_, T_OP, false);
    } else {
      put_int32(records_, T_OP | static_cast<uint32_t>(source) << 16 | (nl ? C_NEW_LINE : 0));
    }
    Cell wrapped = *v;
    // The copy takes the source's type and loses all header flags, so record writes it as that
    // function or native and the new-line mark does not appear twice.
    wrapped.header = source;
    record(&wrapped);
    // Takes back the step made by the inner record, because the caller counts the op and what it
    // wraps as one position.
    current_--;
  }
};

}  // namespace

// Each call starts with empty tables, so references do not reach across images. The output is
// touched only in finish: if a value is refused on the way, it keeps its former contents.
void encode(const Cell* value, bool compact, std::vector<uint8_t>& out) {
  codec_q = true;
  Writer w(compact);
  w.write(value);
  w.finish(out);
}

}  // namespace vyn::vynbin
