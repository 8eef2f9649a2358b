// The Vynbin reader, compact and classic (see vynbin.h).
//
// The reader trusts nothing in the image: each primitive checks the bytes it
// reads against the end of the records, each count against the bytes left,
// each symbol index and offset against the table, each reference step
// against the cells it selects from, and records nest at most MAX_DEPTH
// deep. A failed check raises script vb-invalid-record with the position
// (counted from 1 at the magic; inside an inflated image, from 1 at the
// first byte after the flags of the inflated records plus 8).
//
// The input is copied before anything is built, and the collector is held
// off for the decode, so node numbers and the copy stay put while values
// are made; cell pointers into a block are re-read after that block grows.
#include <bit>
#include <cmath>
#include <cstring>

#include "datatypes/bitset.h"
#include "datatypes/block.h"
#include "datatypes/function.h"
#include "datatypes/error.h"
#include "datatypes/hash.h"
#include "datatypes/image.h"
#include "datatypes/map.h"
#include "datatypes/money.h"
#include "datatypes/native.h"
#include "datatypes/tuple.h"
#include "runtime/collector.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/word_cell.h"
#include "services/lz.h"
#include "services/vynbin.h"

namespace vyn::vynbin {

namespace {

constexpr int32_t MAX_REFERENCE = 65536;
constexpr uint32_t MAX_CODEPOINT = 0x10FFFF;

// Adds a copy of c at the end of target. The pointer returned holds only until target grows again,
// so callers that need the cell later keep its index instead.
Cell* append(Node target, const Cell& c) {
  Cell* slot = memory::alloc_tail_cell(target);
  *slot = c;
  return slot;
}

// The types whose cell shared_series may copy for a shared record. Objects are absent because
// object_record goes through owner_context to find them.
bool referenceable(uint8_t t) {
  return is_any_block(t) || is_any_string(t) || t == T_VECTOR || t == T_BINARY || t == T_IMAGE ||
         t == T_NATIVE || t == T_ACTION || t == T_OP || t == T_FUNCTION || t == T_ROUTINE || t == T_BITSET ||
         t == T_MAP;
}

bool no_codec_type(uint32_t t) {
  return t == T_TRIPLE || t == T_EVENT || t == T_HANDLE || t == T_ROUTINE || t == T_PORT;
}

// Walks the records with one cursor, pos, that the primitives move forward and check against end_.
// The caller sets pos, loads the symbol table, narrows the end and then calls records, in that
// order. Containers are appended to their target before their contents are read, so a path inside
// them can already reach them; plain data such as strings and binaries is appended once complete.
class Reader {
 public:
  Reader(const uint8_t* base, const uint8_t* end, Node dest, long position_shift)
      : base_(base), end_(end), dest_(dest), shift_(position_shift) {}

  const uint8_t* pos = nullptr;

  void symbols(const uint8_t* offsets, uint32_t count, const uint8_t* strings, uint32_t size) {
    // The table is only pointed at, so its bytes must outlive the reader. An id of 0 and a T_EMPTY
    // cell mark entries not yet looked up.
    offsets_ = offsets;
    symbol_count_ = count;
    symbol_ids_.assign(count, 0);
    global_words_.assign(count, Cell{T_EMPTY, 0, 0, 0});
    strings_ = strings;
    strings_size_ = size;
  }
  void set_end(const uint8_t* end) { end_ = end; }

  // ---- primitives

  [[noreturn]] void corrupt(const uint8_t* at) const {
    Cell p;
    // In a plain image the first byte after the flags is base_ + 8 with shift 0, so it reports 9.
    // In an inflated one that byte is base_ itself with shift 8, which reports 9 too.
    make_integer(&p, static_cast<int32_t>(at - base_ + shift_ + 1));
    fire(err::script_vb_invalid_record, &p);
  }
  [[noreturn]] void corrupt() const { corrupt(pos); }

  size_t left() const { return static_cast<size_t>(end_ - pos); }
  void need(size_t n) const {
    if (left() < n) corrupt();
  }
  uint8_t byte() {
    need(1);
    return *pos++;
  }
  uint32_t varint() {
    // Seven bits a byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300. The fifth byte has
    // room for only the top four bits, so a value of 0x10 or more there, which includes any
    // continuation bit, is refused instead of overflowing.
    uint32_t v = 0;
    for (int shift = 0;; shift += 7) {
      need(1);
      uint8_t b = *pos++;
      if (shift == 28 && b >= 0x10) corrupt(pos - 1);
      v |= static_cast<uint32_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
  }
  // A count or size: not negative, and no more than the bytes left when
  // each element takes at least `unit` bytes.
  uint32_t count(size_t unit = 1) {
    // The product is taken in 64 bits so that a large n cannot wrap past the test. Callers
    // allocate by this count, so the bound keeps an allocation in proportion to the bytes really
    // present. A failure reports where the count starts, not where it ends.
    const uint8_t* at = pos;
    int32_t n = static_cast<int32_t>(compact_ ? varint() : int32());
    if (n < 0 || static_cast<uint64_t>(n) * unit > left()) corrupt(at);
    return static_cast<uint32_t>(n);
  }
  int32_t zigzag() {
    // Even numbers stand for zero and up, odd ones for negatives: 0, 1, 2, 3 become 0, -1, 1, -2.
    // For 3, v >> 1 is 1, and xor with all ones gives -2.
    uint32_t v = varint();
    return static_cast<int32_t>((v >> 1) ^ (0u - (v & 1)));
  }
  uint32_t int32() {
    // Assembled byte by byte because pos may have any alignment.
    need(4);
    uint32_t v = static_cast<uint32_t>(pos[0]) | static_cast<uint32_t>(pos[1]) << 8 |
                 static_cast<uint32_t>(pos[2]) << 16 | static_cast<uint32_t>(pos[3]) << 24;
    pos += 4;
    return v;
  }
  const uint8_t* take(size_t n) {
    need(n);
    const uint8_t* p = pos;
    pos += n;
    return p;
  }
  void align(size_t to) {
    // Padding is measured from the start of the records, not from the memory address, so the
    // result does not depend on where the copy lies. With to = 4, an offset of 5 moves to 8 and an
    // offset of 8 stays.
    size_t off = static_cast<size_t>(pos - records_start_);
    size_t padded = (off + to - 1) / to * to;
    if (padded - off > left()) corrupt();
    pos = records_start_ + padded;
  }

  uint32_t symbol() {
    const uint8_t* at = pos;
    uint32_t i = compact_ ? varint() : int32();
    if (i >= symbol_count_) corrupt(at);
    // Set before the early return below, because word_record uses it to index global_words_ even
    // when the id was interned earlier.
    last_symbol_ = i;
    if (symbol_ids_[i]) return symbol_ids_[i];
    const uint8_t* o = offsets_ + 4 * static_cast<size_t>(i);
    uint32_t off = static_cast<uint32_t>(o[0]) | static_cast<uint32_t>(o[1]) << 8 |
                   static_cast<uint32_t>(o[2]) << 16 | static_cast<uint32_t>(o[3]) << 24;
    // Failures here report the index in the record, not the place in the table. With no table
    // loaded symbol_count_ is 0, so the test above already refuses every index.
    if (off >= strings_size_) corrupt(at);
    const char* text = reinterpret_cast<const char*>(strings_ + off);
    // The table ends in a NUL, so the text does too; an empty one names no word.
    size_t len = std::strlen(text);
    if (len == 0) corrupt(at);
    return symbol_ids_[i] = symbol::intern(text, static_cast<uint32_t>(len));
  }

  // ---- records

  void records(bool compact) {
    // Both fields must be set before the first record: count and symbol choose their integer form
    // by compact_, and align measures from records_start_. The loop stops when the bytes run out,
    // not at a number of values.
    compact_ = compact;
    records_start_ = pos;
    while (pos < end_) record(dest_);
  }

 private:
  const uint8_t* base_;
  const uint8_t* end_;
  const uint8_t* records_start_ = nullptr;
  // Receives the top-level values and is also where each reference path starts: step 0 is the
  // first cell of this block, so cells already in it would shift what the paths mean.
  Node dest_;
  long shift_;
  bool compact_ = true;
  int32_t depth_ = 0;
  const uint8_t* offsets_ = nullptr;
  uint32_t symbol_count_ = 0;
  const uint8_t* strings_ = nullptr;
  uint32_t strings_size_ = 0;
  std::vector<uint32_t> symbol_ids_;  // interned on first use; 0 until then
  std::vector<Cell> global_words_;    // the global word of each entry, once made
  uint32_t last_symbol_ = 0;          // table index of the last symbol read

  // Counts the nesting of record calls and gives the level back when the scope ends. Level 2000 is
  // still accepted, level 2001 raises the error.
  struct Depth {
    Reader& r;
    explicit Depth(Reader& reader) : r(reader) {
      if (++r.depth_ > MAX_DEPTH) fire(err::internal_too_deep);
    }
    ~Depth() { r.depth_--; }
  };

  // ---- references

  // A path; in the classic form a shared record's path is a whole
  // reference record, its 255 header word included.
  std::vector<int32_t> reference(bool header_read = false) {
    // A path is a step count and then the steps. In the compact form 02 00 03 means the first
    // top-level value, then its cell 3. Each step takes at least a byte, so a count above the
    // bytes left is refused before the vector is sized.
    const uint8_t* at = pos;
    if (!compact_ && !header_read && int32() != 255) corrupt(at);
    int32_t c = static_cast<int32_t>(compact_ ? varint() : int32());
    if (c < 1 || c > MAX_REFERENCE || static_cast<size_t>(c) > left()) corrupt(at);
    std::vector<int32_t> path(static_cast<size_t>(c));
    for (int32_t& i : path) i = static_cast<int32_t>(compact_ ? varint() : int32());
    return path;
  }

  // Copies cell i, counted from 0 at the start of the buffer whatever the head of the series is. A
  // zero node or an index outside the length answers false; the copy stays good when the series
  // later grows.
  static bool pick_cell(Node series, int32_t i, Cell& out) {
    if (!series) return false;
    SeriesBuffer* b = memory::buffer(series);
    if (i < 0 || static_cast<uint32_t>(i) >= b->length()) return false;
    out = b->cells()[i];
    return true;
  }

  // The cell a path designates, walked from the destination block.
  Cell resolve(const std::vector<int32_t>& path, const uint8_t* at) {
    Cell v;
    // The first step always selects from the destination block. After it, the type of the value
    // reached decides what the next step means, and a type that cannot be entered fails.
    if (!pick_cell(dest_, path[0], v)) corrupt(at);
    for (size_t k = 1; k < path.size(); k++) {
      int32_t i = path[k];
      uint8_t t = v.type();
      Node ctx = 0;
      if (is_any_block(t) || t == T_MAP) {
        if (!pick_cell(v.node(), i, v)) corrupt(at);
        continue;
      }
      if (t == T_OBJECT) {
        // A step into an object selects from the values node of its context, which fills up while
        // the object is being read; a value not yet read is out of range and fails.
        if (!pick_cell(context::cell_of(v.w1)->w2, i, v)) corrupt(at);
        continue;
      }
      if (t == T_ERROR) {
        // Steps 0 to 5 of an error land on its value cells 3 to 8, the six that an error record
        // carries.
        if (i < 0 || i > 5 || !pick_cell(context::cell_of(v.w1)->w2, 3 + i, v)) corrupt(at);
        continue;
      }
      if (t == T_NATIVE || t == T_ACTION) {
        if (!pick_cell(v.w2, i, v)) corrupt(at);
        continue;
      }
      if (is_any_word(t) && t != T_ISSUE) {
        ctx = v.w1;
        // A word is a way into the context it is bound to. Its context is still 0 between the
        // word's append and bind_pending, and a path through it then fails.
        if (!ctx) corrupt(at);
        const Cell* cc = context::cell_of(ctx);
        if (!(cc->header & CTX_ON_STACK)) {
          if (!pick_cell(cc->w2, i, v)) corrupt(at);
          continue;
        }
        // An on-stack context keeps no values, so the function stored in cell 1 of the context
        // takes the word's place. The same step i is then read by the function case below and is
        // not used up here.
        v = cc[1];
        t = v.type();
      }
      if (t == T_FUNCTION || t == T_OP) {
        // On a function, step 1 is the body and step 0 the spec; an op! allows only step 0.
        if (i == 1 && t == T_FUNCTION) {
          v = memory::cells(v.w3)[0];
          if (!v.is(T_BLOCK)) corrupt(at);
          continue;
        }
        if (i != 0) corrupt(at);
        Node spec = v.w2;
        // A path ending on step 0 designates the spec as a block. Otherwise the next step selects
        // a cell in that spec, which is why k moves on twice in this pass.
        if (k + 1 == path.size()) {
          v = Cell{T_BLOCK, 0, spec, 0};
          break;
        }
        if (!pick_cell(spec, path[++k], v)) corrupt(at);
        continue;
      }
      corrupt(at);
    }
    return v;
  }

  // ---- the record dispatcher

  void record(Node target) {
    Depth guard(*this);
    if (compact_) record_compact(target);
    else record_classic(target);
  }

  void record_compact(Node target) {
    need(1);
    // The prefixes C0 and C1 may come in either order and may repeat. The first byte that is not a
    // prefix is put back, so at points to the tag and errors name the tag, not its prefixes.
    bool nl = false, shared = false;
    const uint8_t* start = pos;
    for (;;) {
      uint8_t b = byte();
      if (b == 0xC0) nl = true;
      else if (b == 0xC1) shared = true;
      else if (b == 0xC4) corrupt(pos - 1);  // set records belong to the boot image only
      else { pos--; break; }
    }
    const uint8_t* at = pos;
    uint8_t tag = byte();
    // Tags with the top bit set are whole values or references: 80 to BF are the integers 0 to 63,
    // so 85 is 5; C2 is true, C3 false, and FF starts a path. They have no content to share, so a
    // C1 before them is refused.
    if (tag >= 0x80) {
      if (shared) corrupt(at);
      Cell c;
      if (tag <= 0xBF) make_integer(&c, tag - 0x80);
      else if (tag == 0xC2 || tag == 0xC3) make_logic(&c, tag == 0xC2);
      else if (tag == 0xFF) c = resolve(reference(), at);
      else corrupt(at);
      if (nl) c.header |= HDR_NEW_LINE;
      append(target, c);
      return;
    }
    (void)start;
    // In the other tags bit 6 is a variant flag that each type reads its own way, and the low six
    // bits are the type. The value 63 means the type follows as a varint.
    bool v = (tag & 0x40) != 0;
    uint32_t type = tag & 0x3F;
    if (type == 63) type = varint();
    // Logic values have their own tags in this form, so a record of type logic is an error.
    if (type == 0 || type == T_LOGIC) corrupt(at);
    if (no_codec_type(type)) {
      Cell dt;
      make_datatype(&dt, static_cast<uint8_t>(type));
      fire(err::access_no_codec, &dt);
    }
    Cell c{type, 0, 0, 0};
    switch (type) {
      case T_INTEGER: make_integer(&c, zigzag()); break;
      case T_CHAR: {
        uint32_t cp = varint();
        if (cp > MAX_CODEPOINT) corrupt(at);
        make_char(&c, static_cast<int32_t>(cp));
        break;
      }
      case T_DATATYPE: {
        uint32_t id = varint();
        if (id < 1 || id >= T_MAX || id == T_SYMBOL || id == T_CONTEXT) corrupt(at);
        make_datatype(&c, static_cast<uint8_t>(id));
        break;
      }
      case T_UNSET: case T_NONE: break;
      case T_PAIR: c.w2 = static_cast<uint32_t>(zigzag()); c.w3 = static_cast<uint32_t>(zigzag()); break;
      case T_POINT2D: c.w1 = int32(); c.w2 = int32(); break;
      case T_POINT3D: c.w1 = int32(); c.w2 = int32(); c.w3 = int32(); break;
      case T_FLOAT: case T_PERCENT: case T_TIME:
        // The variant holds a whole number in zigzag form; for a percent it counts hundredths, so
        // 50 becomes 0.5. The full form stores w2 before w3, the reverse of the classic record.
        if (v) {
          double d = zigzag();
          c.set_f(type == T_PERCENT ? d / 100.0 : d);
        } else {
          c.w2 = int32();
          c.w3 = int32();
        }
        break;
      case T_DATE: {
        c.w1 = int32();
        check_date(c.w1, at);
        // Bit 16 of the date word says that a time follows. The tag's variant bit says the same,
        // and the two must agree before the two time words are read.
        bool timed = (c.w1 & (1u << 16)) != 0;
        if (timed != v) corrupt(at);
        if (timed) { c.w2 = int32(); c.w3 = int32(); }
        break;
      }
      case T_TYPESET: {
        uint8_t n = byte();
        if (n > 12) corrupt(at);
        // The bytes run on from w1 into w2 and w3. Those not supplied stay zero because the cell
        // was cleared above.
        std::memcpy(&c.w1, take(n), n);
        break;
      }
      case T_TUPLE: {
        // Without the variant bit the length is 3 and no length byte is stored. The length ends up
        // in the header from bit 19, so the header is rebuilt here and the newline flag is added
        // afterwards.
        uint32_t n = v ? byte() : 3;
        if (n < 1 || n > 12) corrupt(at);
        std::memcpy(&c.w1, take(n), n);
        c.header = n << 19 | T_TUPLE;
        break;
      }
      case T_MONEY: {
        const uint8_t* p = take(12);
        check_money(p, at);
        std::memcpy(&c.w1, p, 12);
        if (v) c.header |= money::SIGN_BIT;
        break;
      }
      case T_ISSUE: c.w2 = symbol(); c.w1 = context::global; c.w3 = static_cast<uint32_t>(-1); break;
      default:
        // Composite records append their own cell and set its newline flag, so this case returns
        // instead of reaching the append below.
        composite(target, type, v, shared, nl, at);
        return;
    }
    if (nl) c.header |= HDR_NEW_LINE;
    append(target, c);
  }

  void check_date(uint32_t d, const uint8_t* at) {
    // The month sits in bits 12 to 15 and the day in bits 7 to 11. The day's five bits already cap
    // it at 31, and it is not compared with the length of the month.
    uint32_t month = (d >> 12) & 0xF, day = (d >> 7) & 0x1F;
    if (month < 1 || month > 12 || day < 1) corrupt(at);
    if ((d & 0x3C) >> 2 > 15) corrupt(at);
  }

  void check_money(const uint8_t* p, const uint8_t* at) {
    // Bytes 1 to 11 hold two decimal digits each, one per half byte, so a half above 9 is refused.
    // Byte 0 is not tested.
    for (int i = 1; i < 12; i++)
      if ((p[i] >> 4) > 9 || (p[i] & 0xF) > 9) corrupt(at);
  }

  // Series, contexts, words, callables: the types the two forms read alike
  // but for their integers, which `count`, `varint`/`int32` and `symbol` hide.
  void composite(Node target, uint32_t type, bool v, bool shared, bool nl, const uint8_t* at) {
    uint8_t t = static_cast<uint8_t>(type);
    if (is_any_block(t) || is_any_string(t) || t == T_BINARY || t == T_VECTOR) {
      series(target, t, v, shared, nl, at);
      return;
    }
    switch (t) {
      case T_MAP: map_record(target, shared, nl, at); return;
      case T_BITSET: bitset_record(target, v, shared, nl, at); return;
      case T_IMAGE: image_record(target, v, shared, nl, at); return;
      case T_WORD: case T_SET_WORD: case T_LIT_WORD: case T_GET_WORD: case T_REFINEMENT:
        word_record(target, t, v, shared, nl, at);
        return;
      case T_CONTEXT: context_record(target, nl, at); return;
      case T_OBJECT: object_record(target, v, shared, nl, at); return;
      case T_FUNCTION: function_record(target, shared, nl, at); return;
      case T_NATIVE: case T_ACTION: native_record(target, t, nl, at); return;
      case T_OP: op_record(target, 0, nl, at); return;
      case T_ERROR: error_record(target, nl, at); return;
      default: corrupt(at);  // symbol!, series!, image! and ids past the last datatype
    }
  }

  // A copy of a referenced series cell for a shared record.
  Cell shared_series(uint8_t t, bool retype, int32_t head, const uint8_t* at) {
    Cell c = resolve(reference(), at);
    if (!referenceable(c.type())) corrupt(at);
    if (retype) {
      // Only a series of the same family can take the record's type.
      uint8_t st = c.type();
      bool ok = is_any_block(t) ? (is_any_block(st) || st == T_NATIVE || st == T_ACTION || st == T_FUNCTION)
                : is_any_string(t) ? is_any_string(st) : st == t;
      if (!ok) corrupt(at);
      // A native or action already has its spec in w2 and can be retyped as it is. For a function
      // the cell is rebuilt to drop its context; w3 is cleared below in both cases.
      if (st == T_FUNCTION) c = Cell{T_BLOCK, 0, c.w2, 0};  // the reference named the spec
      c.header = t;
      c.w3 = 0;
      c.set_head(head);
    } else if (c.type() != t) {
      corrupt(at);
    }
    // The newline flag belongs to the place where a value stands, so the caller sets it from the
    // record being read.
    c.header &= ~HDR_NEW_LINE;
    return c;
  }

  // A series record's head: a varint in the compact form (present when `v`
  // is set), a 32-bit field in the classic one.
  int32_t series_head(bool v, const uint8_t* at) {
    int32_t head = 0;
    if (compact_) {
      if (v) head = static_cast<int32_t>(varint());
    } else {
      head = static_cast<int32_t>(int32());
    }
    if (head < 0) corrupt(at);
    return head;
  }

  void series(Node target, uint8_t t, bool v, bool shared, bool nl, const uint8_t* at) {
    int32_t head = series_head(v, at);
    uint32_t nlbit = nl ? HDR_NEW_LINE : 0;
    if (shared) {
      // Blocks, strings and binaries can be seen through another type of their family. A hash and
      // a vector keep information in w3, the index or the element type, which retyping would
      // clear, so they must match exactly.
      bool retype = is_any_block(t) ? t != T_HASH : t != T_VECTOR;
      Cell c = shared_series(t, retype, head, at);
      if (!retype) c.set_head(head);
      c.header |= nlbit;
      append(target, c);
      return;
    }
    if (is_any_block(t)) {
      uint32_t n = count();
      // A head equal to n is allowed and stands at the tail.
      if (static_cast<uint32_t>(head) > n) corrupt(at);
      Node blk = memory::make_cells(n ? n : 1);
      Cell c{static_cast<uint32_t>(t == T_HASH ? static_cast<uint8_t>(T_BLOCK) : t) | nlbit, static_cast<uint32_t>(head), blk, 0};
      if (t == T_HASH) {
        Cell h = c;
        hash::index_block(&h);
        c = h;
      }
      // Appended while still empty, so that a record inside the block can refer to the block
      // itself.
      Cell* slot = append(target, c);
      // Kept as an index because a cell pointer can go stale while the contents are read.
      uint32_t index = static_cast<uint32_t>(slot - memory::cells(target));
      for (uint32_t i = 0; i < n; i++) record(blk);
      if (t == T_HASH) {
        // The index was made empty so that references to the hash while its
        // cells were read see a hash!; now it takes the cells.
        Cell h = memory::cells(target)[index];
        h.set_type(T_BLOCK);
        // Indexing replaces fields of the cell, so the finished cell is written back over the one
        // in target and the newline flag is set on it again.
        hash::index_block(&h);
        memory::cells(target)[index] = h;
        memory::cells(target)[index].header |= nlbit;
      }
      return;
    }
    Node s;
    Cell c{static_cast<uint32_t>(t) | nlbit, static_cast<uint32_t>(head), 0, 0};
    if (t == T_BINARY) {
      uint32_t n = count();
      const uint8_t* p = take(n);
      s = memory::make_bytes(n ? n : 1);
      std::memcpy(memory::buffer(s)->data(), p, n);
      memory::buffer(s)->used = n;
      if (static_cast<uint32_t>(head) > n) corrupt(at);
    } else if (t == T_VECTOR) {
      uint32_t f, u, n;
      if (compact_) {
        // One byte packs the element type above a two-bit shift: low bits 2 mean elements of 4
        // bytes. The classic record takes the size from its header instead and stores the count
        // before the type.
        f = byte();
        u = f & 3;
        f >>= 2;
        n = count(1u << u);
      } else {
        u = unit_shift(at);
        n = count(1u << u);
        f = int32();
      }
      // Type and size are checked as a pair before the data is taken, since they decide how the
      // buffer will be read later.
      check_vector(f, u, at);
      const uint8_t* p = take(static_cast<size_t>(n) << u);
      s = memory::make_series(n ? n : 1, 1u << u);
      std::memcpy(memory::buffer(s)->data(), p, static_cast<size_t>(n) << u);
      memory::buffer(s)->set_length(n);
      c.w3 = f;
      if (static_cast<uint32_t>(head) > n) corrupt(at);
    } else {
      uint32_t u, n;
      if (compact_) {
        // Length and unit share one varint: 21 is 5 << 2 | 1, five characters of 2 bytes, 10 bytes
        // in all. Because the raw value is not a plain count, the bound against the bytes left is
        // tested here and not by count.
        uint32_t e = varint();
        if (static_cast<int32_t>(e) < 0 || (e & 3) == 3) corrupt(at);
        u = e & 3;
        n = e >> 2;
        if (static_cast<uint64_t>(n) << u > left()) corrupt(at);
      } else {
        u = unit_shift(at);
        if (u > 2) corrupt(at);
        n = count(1u << u);
      }
      const uint8_t* p = take(static_cast<size_t>(n) << u);
      // Only 4-byte units can hold a number above the last code point. Each is copied out because
      // the data may be unaligned.
      if (u == 2) {
        for (uint32_t i = 0; i < n; i++) {
          uint32_t cp;
          std::memcpy(&cp, p + 4 * i, 4);
          if (cp > MAX_CODEPOINT) corrupt(at);
        }
      }
      s = memory::make_codepoints(n ? n : 1, 1u << u);
      std::memcpy(memory::buffer(s)->data(), p, static_cast<size_t>(n) << u);
      memory::buffer(s)->set_length(n);
      if (static_cast<uint32_t>(head) > n) corrupt(at);
    }
    // Classic records are made of 32-bit words, so data that ends between words is followed by
    // padding that must be stepped over before the next header.
    if (!compact_) align(4);
    c.w2 = s;
    append(target, c);
  }

  void image_record(Node target, bool v, bool shared, bool nl, const uint8_t* at) {
    int32_t head = series_head(v, at);
    Cell c;
    if (shared) {
      c = shared_series(T_IMAGE, false, head, at);
    } else {
      uint32_t w, h;
      if (compact_) {
        w = varint();
        h = varint();
      } else {
        uint32_t size = int32();
        // Width is the low half and height the high half: 0x00020003 is 3 wide and 2 high, so 24
        // bytes of pixels.
        w = size & 0xFFFF;
        h = size >> 16;
      }
      // Limits both sides before they are multiplied; the largest product passes 32 bits, hence
      // the size_t arithmetic. The size is then compared with the bytes left before the pixel
      // vector is allocated.
      if (w > 0xFFFF || h > 0xFFFF) corrupt(at);
      size_t bytes = static_cast<size_t>(w) * h * 4;
      if (bytes > left()) corrupt(at);
      // Copied out to the pixels' own alignment; the record's bytes are the
      // pixel words in little-endian order, this target's own.
      static_assert(std::endian::native == std::endian::little);
      std::vector<uint32_t> px(bytes / 4);
      if (bytes) std::memcpy(px.data(), take(bytes), bytes);
      image::make_from_pixels(&c, w, h, px.data());
    }
    // Applies to shared images too, since the head comes from this record while the pixels come
    // from the other. A head equal to the pixel count is allowed.
    if (static_cast<uint32_t>(head) > static_cast<uint32_t>(image::pixel_count(&c))) corrupt(at);
    c.set_head(head);
    if (nl) c.header |= HDR_NEW_LINE;
    append(target, c);
  }

  // The classic element size in header bits 8-15, as a shift.
  uint32_t unit_shift(const uint8_t* at) {
    // unit_ comes from the header last seen by the classic dispatcher, so it must be read before a
    // nested record replaces it.
    switch (unit_) {
      case 1: return 0;
      case 2: return 1;
      case 4: return 2;
      case 8: return 3;
      default: corrupt(at);
    }
  }

  void check_vector(uint32_t type, uint32_t u, const uint8_t* at) {
    // Characters and integers may take 1, 2 or 4 bytes, floats and percents 4 or 8.
    bool ok = ((type == T_CHAR || type == T_INTEGER) && u <= 2) ||
              ((type == T_FLOAT || type == T_PERCENT) && (u == 2 || u == 3));
    if (!ok) corrupt(at);
  }

  void map_record(Node target, bool shared, bool nl, const uint8_t* at) {
    uint32_t nlbit = nl ? HDR_NEW_LINE : 0;
    if (shared) {
      Cell c = shared_series(T_MAP, false, 0, at);
      c.header |= nlbit;
      append(target, c);
      return;
    }
    uint32_t n = count();
    // The count is in cells, keys and values together, so three entries give 6 and an odd count is
    // an error.
    if (n % 2) corrupt(at);
    Cell m;
    map::make_at(&m, nullptr, static_cast<int32_t>(n));
    m.header |= nlbit;
    append(target, m);
    for (uint32_t i = 0; i < n; i++) record(m.node());
    // The types of the keys are checked once all cells are in and before the table is built from
    // them, because the table must hold only types that can be keys.
    for (uint32_t i = 0; i < n; i += 2)
      if (!map::key_type_q(memory::cells(m.node())[i].type())) corrupt(at);
    hash_table::index_block(m.w3, 0, 2);
  }

  void bitset_record(Node target, bool complemented, bool shared, bool nl, const uint8_t* at) {
    uint32_t nlbit = nl ? HDR_NEW_LINE : 0;
    if (shared) {
      Cell c = shared_series(T_BITSET, false, 0, at);
      c.header |= nlbit;
      append(target, c);
      return;
    }
    uint32_t n = count();
    const uint8_t* p = take(n);
    Node s = memory::make_bytes(n ? n : 1);
    std::memcpy(memory::buffer(s)->data(), p, n);
    memory::buffer(s)->used = n;
    // The complement flag is kept on the buffer and not in the cell, so a shared record gets it
    // through the node and does not look at its own.
    if (complemented) memory::buffer(s)->flags |= bitset::SB_COMPLEMENT;
    if (!compact_) align(4);
    append(target, Cell{T_BITSET | nlbit, 0, s, 0});
  }

  // ---- contexts, objects, functions

  struct ContextHead {
    // Bits 0 and 1 are the kind, 4 means the values live on the stack, 8 asks for self, and 16
    // says that values follow the words.
    uint32_t flags;
    uint32_t n;
  };

  ContextHead context_head(const uint8_t* at) {
    ContextHead h;
    if (compact_) {
      h.flags = byte();
      if (h.flags & 0xE0) corrupt(at);
    } else {
      // header_ must hold this context's own header here. Its bits are moved into the layout of
      // the compact flags byte, so the code after this handles one form.
      uint32_t w = header_;
      h.flags = (w >> 26 & 3) | (w & C_CTX_STACK ? 4 : 0) | (w & C_CTX_SELF ? 8 : 0) | (w & C_CTX_VALUES ? 0x10 : 0);
    }
    uint32_t kind = h.flags & 3;
    if (kind != CTX_FUNCTION && kind != CTX_OBJECT) corrupt(at);
    h.n = count();
    return h;
  }

  Node make_context(const ContextHead& h) {
    return context::create(h.n, (h.flags & 4) != 0, (h.flags & 8) != 0, nullptr,
                           static_cast<ContextKind>(h.flags & 3));
  }

  // The words and, when present, the values of a context record.
  void context_body(Node ctx, const ContextHead& h, const uint8_t* at) {
    for (uint32_t i = 0; i < h.n; i++) {
      const uint8_t* sat = pos;
      uint32_t sym = symbol();
      // Words keep the order of the record, which matters because bound words and reference paths
      // name them by index.
      int32_t index = -1;
      if (context::add(ctx, sym, false, &index) >= 0) corrupt(sat);  // a word listed twice
    }
    // Values on the stack belong to a call, so an image has none to read for such a context.
    if (h.flags & 4) return;
    Node values = context::cell_of(ctx)->w2;
    // Emptied so that the values appended next start at index 0, in step with the words.
    memory::buffer(values)->set_length(0);
    if (h.flags & 0x10) {
      for (uint32_t i = 0; i < h.n; i++) record(values);
      if (memory::buffer(values)->length() != h.n) corrupt(at);
    } else {
      // With no values in the record, each word still gets a cell, so every word index has a
      // matching value index.
      for (uint32_t i = 0; i < h.n; i++) memory::alloc_tail_cell(values);
    }
  }

  // A nested context record inside an object or function record.
  ContextHead nested_context_head(const uint8_t* at) {
    if (compact_) {
      if ((byte() & 0x3F) != T_CONTEXT) corrupt(at);
    } else {
      // Replaces the header of the enclosing record, so callers must have taken their own flags
      // from header_ before this call.
      header_ = int32();
      if ((header_ & 0xFF) != T_CONTEXT) corrupt(at);
    }
    return context_head(at);
  }

  void context_record(Node target, bool nl, const uint8_t* at) {
    ContextHead h = context_head(at);
    // It reads back as an object!, which needs values of its own.
    if ((h.flags & 3) != CTX_OBJECT || (h.flags & 4)) corrupt(at);
    Node ctx = make_context(h);
    Cell obj{T_OBJECT, ctx, static_cast<uint32_t>(-1), 0};
    // Cell 1 of a context holds its owner. Shared records and paths through bound words get the
    // object from there, so it is set before the newline flag is added and before the contents are
    // read.
    context::cell_of(ctx)[1] = obj;
    obj.header |= nl ? HDR_NEW_LINE : 0;
    append(target, obj);
    context_body(ctx, h, at);
  }

  // Builds an object or a function from its record's content; the owner is
  // appended to `target` (when given) before its words and values are read,
  // so references inside it can reach it.
  Cell owner(uint8_t t, bool v, Node target, bool nl, const uint8_t* at) {
    if (t == T_OBJECT) {
      (void)(compact_ ? zigzag() : static_cast<int32_t>(int32()));  // codec images: class id -1
      int32_t ev[2] = {0, 0};
      if (v) {
        // The two event numbers come before the context in the record, so their field indexes can
        // only be checked later, when the number of words is known.
        for (int32_t& e : ev) e = compact_ ? zigzag() : static_cast<int32_t>(int32());
      }
      ContextHead h = nested_context_head(at);
      if ((h.flags & 3) != CTX_OBJECT || (h.flags & 4)) corrupt(at);
      Node ctx = make_context(h);
      Cell obj{T_OBJECT, ctx, static_cast<uint32_t>(-1), 0};
      if (v) {
        for (int32_t e : ev) {
          // The high half is a field index or -1 for none: 0x00020001 names field 2, which needs
          // at least three words, and 0xFFFF0000 gives -1.
          int32_t field = e >> 16;
          if (field != -1 && (field < 0 || static_cast<uint32_t>(field) >= h.n)) corrupt(at);
        }
        Node rec = memory::make_cells(2);
        Cell* p = memory::cells(rec);
        p[0] = Cell{T_PAIR, 0, static_cast<uint32_t>(ev[0]), 0};
        p[1] = Cell{T_PAIR, 0, static_cast<uint32_t>(ev[1]), 0};
        memory::buffer(rec)->set_length(2);
        obj.w3 = rec;
      }
      // The order matters: the context learns its owner, a waiting word gets its context, the
      // object joins target, and only then are words and values read, so paths inside them work
      // through any of the three.
      context::cell_of(ctx)[1] = obj;
      bind_pending(ctx);
      if (target) append(target, Cell{obj.header | (nl ? HDR_NEW_LINE : 0), obj.w1, obj.w2, obj.w3});
      context_body(ctx, h, at);
      return obj;
    }
    // These two only size the spec and body blocks. The number of records comes from the count
    // that body_part reads for each.
    uint32_t spec_cap = count();
    uint32_t body_cap = count();
    ContextHead h = nested_context_head(at);
    // A function's values live in its call frame.
    if ((h.flags & 3) != CTX_FUNCTION || !(h.flags & 4)) corrupt(at);
    Node ctx = make_context(h);
    Node spec = memory::make_cells(spec_cap ? spec_cap : 1);
    Node body = memory::make_cells(body_cap ? body_cap : 1);
    Node extra = memory::make_unset_cells(function::EXTRA_CELLS);
    memory::buffer(extra)->set_length(function::EXTRA_CELLS);
    memory::cells(extra)[function::X_BODY] = Cell{T_BLOCK, 0, body, 0};
    Cell fn{T_FUNCTION, ctx, spec, extra};
    context::cell_of(ctx)[1] = fn;
    bind_pending(ctx);
    int32_t slot = -1;
    if (target) {
      Cell* c = append(target, Cell{fn.header | (nl ? HDR_NEW_LINE : 0), fn.w1, fn.w2, fn.w3});
      // Kept so that the cell in target can be updated after body_part, which may exchange the
      // spec node.
      slot = static_cast<int32_t>(c - memory::cells(target));
    }
    context_body(ctx, h, at);
    // The image stores the arguments before the body, so the spec is filled by the time the body
    // is read and paths in the body can go through it.
    body_part(fn, true, at);
    body_part(fn, false, at);
    // A shared spec replaced the spec node after the cell was appended.
    if (slot >= 0) memory::cells(target)[slot].w2 = fn.w2;
    return fn;
  }

  // The argument block (or the body) of a function record.
  void body_part(Cell& fn, bool params, const uint8_t* at) {
    bool shared = false;
    if (compact_) {
      for (;;) {
        uint8_t b = byte();
        if (b == 0xC0) continue;
        if (b == 0xC1) { shared = true; continue; }
        if ((b & 0x3F) != T_BLOCK) corrupt(pos - 1);
        // A head is read only to step over it; spec and body are always used from their first
        // cell.
        if (b & 0x40) varint();
        break;
      }
    } else {
      uint32_t w = int32();
      if ((w & 0xFF) != T_BLOCK) corrupt(at);
      shared = (w & C_SHARED) != 0;
      int32();
    }
    Node into = params ? fn.w2 : memory::cells(fn.w3)[function::X_BODY].node();
    if (shared) {
      Cell b = resolve(reference(), at);
      if (!b.is(T_BLOCK)) corrupt(at);
      if (params) {
        // The spec node is held in every copy of the function cell, so the context's owner cell is
        // updated here and the appended one by owner. The body needs a single write below, since
        // all copies reach it through the same w3.
        fn.w2 = b.node();
        context::cell_of(fn.w1)[1].w2 = b.node();
      } else {
        memory::cells(fn.w3)[function::X_BODY] = Cell{T_BLOCK, 0, b.node(), 0};
      }
      return;
    }
    uint32_t n = count();
    for (uint32_t i = 0; i < n; i++) record(into);
  }

  void object_record(Node target, bool v, bool shared, bool nl, const uint8_t* at) {
    if (shared) {
      Cell c = resolve(reference(), at);
      // The path may end on the object or on a word bound to it. Either way the object is taken
      // from its context, so the result is the same; a context owned by a function is refused.
      Node ctx = owner_context(c, at);
      Cell o = context::cell_of(ctx)[1];
      if (!o.is(T_OBJECT)) corrupt(at);
      o.header = (o.header & ~HDR_NEW_LINE) | (nl ? HDR_NEW_LINE : 0);
      append(target, o);
      return;
    }
    owner(T_OBJECT, v, target, nl, at);
  }

  void function_record(Node target, bool shared, bool nl, const uint8_t* at) {
    if (shared) {
      Cell c = resolve(reference(), at);
      Cell f;
      if (c.is(T_OP) && op::source_type(&c) == T_FUNCTION) {
        // An op! made from a function has the same three words as the function, so changing the
        // header gives the function back.
        f = c;
        f.header = T_FUNCTION;
      } else {
        f = context::cell_of(owner_context(c, at))[1];
        if (!f.is(T_FUNCTION)) corrupt(at);
      }
      f.header = (f.header & ~HDR_NEW_LINE) | (nl ? HDR_NEW_LINE : 0);
      append(target, f);
      return;
    }
    owner(T_FUNCTION, false, target, nl, at);
  }

  // The context a referenced object, function, op! or bound word stands for.
  Node owner_context(const Cell& c, const uint8_t* at) {
    uint8_t t = c.type();
    if (t == T_OBJECT || t == T_FUNCTION) return c.w1;
    if (t == T_OP && op::source_type(&c) == T_FUNCTION) return c.w1;
    // The global context has no owning object or function in the image, so a word bound to it
    // cannot stand for one.
    if (is_any_word(t) && t != T_ISSUE && c.w1 && c.w1 != context::global) return c.w1;
    corrupt(at);
  }

  void word_record(Node target, uint8_t t, bool v, bool shared, bool nl, const uint8_t* at) {
    uint32_t nlbit = nl ? HDR_NEW_LINE : 0;
    // The compact variant bit marks a word that is not global; the classic header has a flag for
    // the opposite. The classic index is present for global words as well and must be read past,
    // while the compact one is stored only for the others.
    bool global = compact_ ? !v : (header_ & C_GLOBAL) != 0;
    uint32_t sym = symbol();
    int32_t index = -1;
    if (!compact_) index = static_cast<int32_t>(int32());
    if (global) {
      // Binding a global word looks it up (and may add it); the answer holds
      // for the rest of the decode.
      Cell& cached = global_words_[last_symbol_];
      if (cached.is(T_EMPTY)) word::make_at(sym, &cached);
      Cell w = cached;
      // One cached binding serves every word type: the header is replaced with the type of this
      // record, and symbol, context and index are kept.
      w.header = t | nlbit;
      append(target, w);
      return;
    }
    if (compact_) index = zigzag();
    Node ctx;
    if (shared) {
      // The path names the owner, and only its context is taken. The word is then checked and
      // appended complete, with no need for bind_pending.
      ctx = owner_context(resolve(reference(), at), at);
    } else {
      // The inline owner: a bare object or function record, not appended.
      uint8_t ot;
      bool ov = false;
      if (compact_) {
        uint8_t b = byte();
        ot = b & 0x3F;
        ov = (b & 0x40) != 0;
      } else {
        header_ = int32();
        ot = static_cast<uint8_t>(header_ & 0xFF);
        ov = (header_ & C_EVENTS) != 0;
        if (header_ & C_SHARED) corrupt(at);
      }
      if (ot != T_OBJECT && ot != T_FUNCTION) corrupt(at);
      // The word is appended first so a path through it (its index, then the
      // owner's values) can be walked while the owner is read.
      Cell w{static_cast<uint32_t>(t) | nlbit, 0, sym, static_cast<uint32_t>(index)};
      Cell* slot = append(target, w);
      uint32_t pos_in_target = static_cast<uint32_t>(slot - memory::cells(target));
      Node built = build_owner_context_first(ot, ov, target, pos_in_target, at);
      (void)built;
      // The check waits until the owner has been read, because it looks the index up among the
      // context's words. The cell is fetched again by index, and by now it has its context.
      check_word_index(memory::cells(target)[pos_in_target], at);
      return;
    }
    Cell w{static_cast<uint32_t>(t) | nlbit, ctx, sym, static_cast<uint32_t>(index)};
    check_word_index(w, at);
    append(target, w);
  }

  // Reads an inline owner whose context the word at `slot` of `target` is
  // bound to; the word gets the context as soon as it exists.
  Node build_owner_context_first(uint8_t ot, bool ov, Node target, uint32_t slot, const uint8_t* at) {
    pending_word_target_ = target;
    pending_word_slot_ = slot;
    pending_word_ = true;
    // The target of 0 keeps the owner out of the block: it is reachable only through the word.
    Cell o = owner(ot, ov, 0, false, at);
    if (pending_word_) corrupt(at);
    return o.w1;
  }

  // An index must lie inside the context and name the same word. Both symbols go through
  // symbol::resolve, so spellings that resolve to one symbol match. An index of -1 is accepted
  // without a lookup.
  void check_word_index(const Cell& w, const uint8_t* at) {
    int32_t i = static_cast<int32_t>(w.w3);
    if (i == -1) return;
    if (i < 0 || static_cast<uint32_t>(i) >= context::word_count(w.w1)) corrupt(at);
    const Cell* key = context::word_cell_at(w.w1, i);
    if (symbol::resolve(key->w2) != symbol::resolve(w.w2)) corrupt(at);
  }

  // ---- callables and errors

  void native_record(Node target, uint8_t t, bool nl, const uint8_t* at) {
    int32_t index = static_cast<int32_t>(compact_ ? varint() : int32());
    // The index selects an entry that already exists in the program, so one with no entry is
    // refused before the spec is read.
    if (index < 1 || !native::entry_present(t, index)) corrupt(at);
    Root spec_block;
    block::make_at(spec_block, 1);
    // The spec is read into a block of its own, so that it does not become a value in target. It
    // must turn out to be exactly one block.
    Node tmp = spec_block->node();
    NodeRoot keep(tmp);
    record(tmp);
    Cell spec = memory::cells(tmp)[0];
    if (!spec.is(T_BLOCK) || memory::buffer(tmp)->length() != 1) corrupt(at);
    spec.header = T_BLOCK;
    spec.set_head(0);
    Cell* saved = stack::top;
    Cell made = *native::push(t, &spec, index, false);
    // native::push leaves its result on the stack. It has been copied, so the top is put back as
    // it was.
    stack::top = saved;
    made.header |= nl ? HDR_NEW_LINE : 0;
    append(target, made);
  }

  void op_record(Node target, uint32_t source, bool nl, const uint8_t* at) {
    // The underlying function or native is read as an ordinary record into target and then turned
    // into an op! where it stands.
    uint32_t before = memory::buffer(target)->length();
    record(target);
    SeriesBuffer* b = memory::buffer(target);
    if (b->length() != before + 1) corrupt(at);
    Cell* c = b->cells() + before;
    uint8_t st = c->type();
    if (st != T_FUNCTION && st != T_NATIVE && st != T_ACTION) corrupt(at);
    if (source && source != st) corrupt(at);
    // Only the header changes: the source type goes into bits 16 to 23, where op::source_type can
    // find it, and the other three words are kept. The compact caller passes 0 as source, so only
    // classic records have the type compared.
    c->header = (c->header & HDR_NEW_LINE) | static_cast<uint32_t>(st) << 16 | T_OP;
    if (nl) c->header |= HDR_NEW_LINE;
  }

  void error_record(Node target, bool nl, const uint8_t* at) {
    int32_t code = static_cast<int32_t>(compact_ ? varint() : int32());
    if (code < 0 || code > 0xFFFF) corrupt(at);
    Cell* saved = stack::top;
    Cell e = *error::create(static_cast<uint16_t>(code), nullptr, nullptr, nullptr);
    stack::top = saved;
    Node values = context::cell_of(e.w1)->w2;
    if (memory::buffer(values)->length() != error::FIELD_COUNT) corrupt(at);
    // Saved first, because the values are cut back to F_ARG1 and refilled. The six records must
    // end exactly at F_FILES, so that this cell can be appended at its old index.
    Cell files = memory::cells(values)[error::F_FILES];
    memory::buffer(values)->set_length(error::F_ARG1);
    append(target, Cell{e.header | (nl ? HDR_NEW_LINE : 0), e.w1, e.w2, e.w3});
    for (int i = 0; i < 6; i++) record(values);
    if (memory::buffer(values)->length() != error::F_FILES) corrupt(at);
    append(values, files);
  }

  // ---- classic records

  uint32_t header_ = 0;
  uint32_t unit_ = 0;
  // At most one word waits at a time: the owner binds it before reading any nested record that
  // could set a new one.
  bool pending_word_ = false;
  Node pending_word_target_ = 0;
  uint32_t pending_word_slot_ = 0;

  // Binds the word waiting for its inline owner's context, as soon as the
  // context exists and before its values are read.
  void bind_pending(Node ctx) {
    if (!pending_word_) return;
    // Cleared first, so that contexts made while this owner's values are read leave the word
    // alone. Its cell is found by index, not by a kept pointer.
    pending_word_ = false;
    memory::cells(pending_word_target_)[pending_word_slot_].w1 = ctx;
  }

  void record_classic(Node target) {
    const uint8_t* at = pos;
    uint32_t h = int32();
    uint32_t type = h & 0xFF;
    bool nl = (h & C_NEW_LINE) != 0;
    if (type == 0) {  // padding
      if (pos >= end_) corrupt(at);
      record_classic(target);
      return;
    }
    // Kept for composite records, whose context and word readers take flags from it; a nested
    // header overwrites it.
    header_ = h;
    if (type == 255) {
      // The 255 header has been consumed already, so reference is told not to expect another.
      Cell c = resolve(reference(true), at);
      if (nl) c.header |= HDR_NEW_LINE;
      append(target, c);
      return;
    }
    if (no_codec_type(type)) {
      Cell dt;
      make_datatype(&dt, static_cast<uint8_t>(type));
      fire(err::access_no_codec, &dt);
    }
    Cell c{type, 0, 0, 0};
    switch (type) {
      case T_UNSET: case T_NONE: break;
      case T_DATATYPE: {
        uint32_t id = int32();
        if (id < 1 || id >= T_MAX || id == T_SYMBOL || id == T_CONTEXT) corrupt(at);
        make_datatype(&c, static_cast<uint8_t>(id));
        break;
      }
      case T_LOGIC: make_logic(&c, int32() != 0); break;
      case T_CHAR: {
        uint32_t cp = int32();
        if (cp > MAX_CODEPOINT) corrupt(at);
        make_char(&c, static_cast<int32_t>(cp));
        break;
      }
      case T_INTEGER: make_integer(&c, static_cast<int32_t>(int32())); break;
      // The first word goes to w3 and the second to w2.
      case T_FLOAT: case T_PERCENT: case T_TIME: c.w3 = int32(); c.w2 = int32(); break;
      case T_PAIR: case T_POINT2D: {
        uint32_t x = int32(), y = int32();
        if (type == T_PAIR) { c.w2 = x; c.w3 = y; } else { c.w1 = x; c.w2 = y; }
        break;
      }
      case T_POINT3D: case T_TYPESET: c.w1 = int32(); c.w2 = int32(); c.w3 = int32(); break;
      case T_TUPLE: {
        // The length comes from header bits 8 to 11, and all 12 bytes are present whatever it is.
        // With n = 3, bytes 3 to 11 are cleared.
        uint32_t n = (h >> 8) & 0xF;
        if (n < 1 || n > 12) corrupt(at);
        c.w1 = int32(); c.w2 = int32(); c.w3 = int32();
        // Bytes past the length read as zero.
        uint8_t* b = reinterpret_cast<uint8_t*>(&c.w1);
        std::memset(b + n, 0, 12 - n);
        c.header = n << 19 | T_TUPLE;
        break;
      }
      case T_MONEY: {
        const uint8_t* p = take(12);
        check_money(p, at);
        std::memcpy(&c.w1, p, 12);
        if (h & C_NEGATIVE) c.header |= money::SIGN_BIT;
        break;
      }
      case T_DATE: {
        c.w1 = int32();
        check_date(c.w1, at);
        // The time words are present even for a date without a time, so they are read first and
        // cleared after if bit 16 is not set.
        c.w3 = int32();
        c.w2 = int32();
        if (!(c.w1 & (1u << 16))) c.w2 = c.w3 = 0;
        break;
      }
      case T_ISSUE: c.w2 = symbol(); c.w1 = context::global; c.w3 = static_cast<uint32_t>(-1); break;
      case T_OBJECT:
        object_record(target, (h & C_EVENTS) != 0, (h & C_SHARED) != 0, nl, at);
        return;
      case T_OP: op_record(target, (h >> 16) & 0xFF, nl, at); return;
      case T_BITSET:
        bitset_record(target, (h & C_COMPLEMENT) != 0, (h & C_SHARED) != 0, nl, at);
        return;
      default: {
        unit_ = (h >> 8) & 0xFF;
        uint8_t t = static_cast<uint8_t>(type);
        // Relies on the word types having consecutive ids from T_WORD to T_REFINEMENT.
        bool words = t >= T_WORD && t <= T_REFINEMENT;
        bool shared = (h & C_SHARED) != 0;
        if (words && (h & C_GLOBAL)) shared = false;
        if (type >= T_MAX) corrupt(at);
        // v is false because classic series and image records always store their head; types whose
        // flag matters here were handled above.
        composite(target, type, false, shared, nl, at);
        return;
      }
    }
    if (nl) c.header |= HDR_NEW_LINE;
    append(target, c);
  }
};

}  // namespace

void decode(const uint8_t* data, size_t size, Cell* dest, const Cell* arg) {
  // Eight bytes cover the magic, the version and the flags, so copy[7] below exists.
  if (size < 8 || std::memcmp(data, "VYNBIN", 6) != 0) fire(err::script_invalid_data, arg);
  // The reader works on its own copy: the binary given may move or change
  // while values are built.
  std::vector<uint8_t> copy(data, data + size);
  uint8_t flags = copy[7];
  // Only the three known flags are accepted, since an unknown one could change how the rest must
  // be read.
  if (flags & 0xF8) fire(err::script_invalid_data, arg);
  lz::Output inflated;
  const uint8_t* body = copy.data() + 8;
  const uint8_t* end = copy.data() + size;
  const uint8_t* base = copy.data();
  long shift = 0;
  if (flags & F_COMPRESSED) {
    if (!lz::decompress(body, static_cast<size_t>(end - body), inflated)) fire(err::script_invalid_data, arg);
    body = inflated.bytes.get();
    end = body + inflated.size;
    // Positions are now counted in the inflated bytes, and the shift stands for the 8 header bytes
    // they do not include.
    base = body;
    shift = 8;
  }
  // Nodes under construction are held in plain C++ variables that the collector does not know, so
  // the pause must last until the records are done.
  CollectorPause pause;
  Node dest_node = dest->node();
  Reader r(base, end, dest_node, shift);
  r.pos = body;
  bool compact = (flags & F_COMPACT) != 0;
  uint32_t records_size;
  if (compact) {
    // The root count is stepped over; the records size decides where reading stops.
    r.varint();
    records_size = r.varint();
  } else {
    r.int32();
    records_size = r.int32();
  }
  if (flags & F_SYMBOLS) {
    const uint8_t* at = r.pos;
    uint32_t n = compact ? r.varint() : r.int32();
    uint32_t s = compact ? r.varint() : r.int32();
    if (static_cast<int32_t>(n) < 0 || static_cast<int32_t>(s) < 0) r.corrupt(at);
    // The first test must pass before the second, or the subtraction could wrap. Words "a" and
    // "bc" give n = 2 and s = 5: 8 bytes of offsets, holding 0 and 2, and 5 bytes of text.
    if (static_cast<uint64_t>(n) * 4 > r.left() || s > r.left() - static_cast<size_t>(n) * 4) r.corrupt(at);
    const uint8_t* offsets = r.take(static_cast<size_t>(n) * 4);
    const uint8_t* strings = r.take(s);
    // The final NUL is what stops the strlen in symbol, whichever offset it starts from.
    if (s > 0 && strings[s - 1] != 0) r.corrupt(at);
    r.symbols(offsets, n, strings, s);
  }
  if (static_cast<int32_t>(records_size) < 0 || records_size > r.left()) r.corrupt();
  // From here the end of the records is the limit, not the end of the image, so a record cannot
  // read into bytes that follow them.
  r.set_end(r.pos + records_size);
  // Values join dest as they are read, so an error part way leaves the earlier ones in the block.
  r.records(compact);
}

}  // namespace vyn::vynbin
