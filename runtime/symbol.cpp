#include "runtime/symbol.h"

#include <cstring>
#include <string>

#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/registry.h"
#include "runtime/word_cell.h"
#include "runtime/case_folding.h"
#include "runtime/collector.h"
#include "runtime/hash_table.h"
#include "runtime/memory.h"
#include "runtime/root_block.h"
#include "runtime/unicode.h"

namespace vyn {

namespace sym {
#define VYN_X(name, text) uint32_t name = 0;
VYN_RUNTIME_SYMBOLS(VYN_X)
#undef VYN_X
uint32_t local = 0, extern_ = 0, body_frame = 0, anon_frame = 0, not_found = 0, on_change = 0,
         on_deep_change = 0, changed = 0;
}  // namespace sym

namespace words {
#define VYN_X(name) Cell name{};
VYN_SYMBOL_WORDS(VYN_X)
#undef VYN_X
#define VYN_X(name, text) Cell name{};
VYN_RUNTIME_WORDS(VYN_X)
#undef VYN_X
}  // namespace words

namespace refs {
#define VYN_X(name, text) Cell name{};
VYN_RUNTIME_REFINEMENTS(VYN_X)
#undef VYN_X
}  // namespace refs

namespace issues {
Cell ooo{};
}  // namespace issues

namespace symbol {

Node table = 0;

namespace {

constexpr uint32_t EXPECTED_SYMBOLS = 4000;

// Valid until the next allocation.
inline Cell* cell_at(uint32_t id) { return memory::cells(hash_table::block_of(table)) + (id - 1); }

// The table's record, flags and keys are not cells, so a plain global
// registration would mark the record alone; the table's own hook marks all.
void mark_table() {
  if (table) hash_table::mark(&table);
}

// Code points of a UTF-8 text (symbol texts are valid UTF-8).
void decode(std::string_view t, std::u32string& out) {
  out.clear();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(t.data());
  const uint8_t* e = p + t.size();
  while (p < e) {
    int32_t cp;
    p = unicode::fast_decode_utf8_char(p, &cp);
    out.push_back(static_cast<char32_t>(cp));
  }
}

// The string comparison: texts compare character by character, folded to
// upper case unless the op is strict equality or case-sensitive ordering,
// then by length; equality ops answer 1 at once for different lengths.
int32_t compare_utf8(std::string_view a, std::string_view b, int32_t op) {
  std::u32string ta, tb;
  decode(a, ta);
  decode(b, tb);
  size_t la = ta.size(), lb = tb.size(), n = la;
  if (la != lb) {
    if (op == C_EQUAL || op == C_NOT_EQUAL || op == C_STRICT_EQUAL || op == C_FIND) return 1;
    if (lb == 0) return 1;
    n = la < lb ? la : lb;
  } else if (la == 0) {
    return 0;
  }
  if (la == 0) return -1;
  bool fold = op != C_STRICT_EQUAL && op != C_CASE_SORT;
  for (size_t i = 0; i < n; i++) {
    int32_t ca = static_cast<int32_t>(ta[i]), cb = static_cast<int32_t>(tb[i]);
    if (fold) {
      ca = case_folding::upper(ca);
      cb = case_folding::upper(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

}  // namespace

// The table records the canonical id as the alias of every new variant, also
// once a rebuild has put another variant first on the probe sequence.
uint32_t intern(const char* text, uint32_t len) { return hash_table::intern_text(table, text, len, false); }

uint32_t make(const char* text) { return intern(text, static_cast<uint32_t>(std::strlen(text))); }

uint32_t make_from_string(const Cell* s) {
  Cell copy = *s;
  std::string utf8;
  unicode::to_utf8(&copy, utf8);
  return intern(utf8.data(), static_cast<uint32_t>(utf8.size()));
}

uint32_t make_caseless(const char* text) {
  uint32_t len = static_cast<uint32_t>(std::strlen(text));
  uint32_t id = hash_table::intern_text(table, text, len, true);
  std::string_view t = symbol::text(id);
  if (t.size() == len && std::memcmp(t.data(), text, len) == 0) return id;
  return resolve(id);
}

Cell* get(uint32_t id) {
  make_string(id);
  return cell_at(id);
}

Node make_string(uint32_t id) {
  if (Node s = cell_at(id)->w2) return s;
  // Decoding allocates, which may move the text's buffer: work on a copy.
  std::string utf8(text(id));
  Node s = unicode::load_utf8(reinterpret_cast<const uint8_t*>(utf8.data()),
                              static_cast<uint32_t>(utf8.size()));
  cell_at(id)->w2 = s;
  return s;
}

uint32_t resolve(uint32_t id) {
  if (id == 0) return 0;
  int32_t a = static_cast<int32_t>(cell_at(id)->w1);
  return a >= 1 ? static_cast<uint32_t>(a) : id;
}

int32_t alias_of(uint32_t id) { return static_cast<int32_t>(cell_at(id)->w1); }

std::string_view text(uint32_t id) {
  SeriesBuffer* b = memory::buffer(cell_at(id)->w3);
  return std::string_view(reinterpret_cast<const char*>(b->data()), b->used);
}

uint32_t count() { return table ? memory::buffer(hash_table::block_of(table))->length() : 0; }

int32_t compare_texts(uint32_t a, uint32_t b, int32_t op) { return compare_utf8(text(a), text(b), op); }

// A symbol! cell carries no id of its own; its text node identifies it.
int32_t compare(Cell* a, Cell* b, int32_t op) {
  if (b->type() != T_SYMBOL) return -2;
  if (op == C_SAME) return a->w3 == b->w3 ? 0 : 1;
  SeriesBuffer* ba = memory::buffer(a->w3);
  SeriesBuffer* bb = memory::buffer(b->w3);
  return compare_utf8(std::string_view(reinterpret_cast<const char*>(ba->data()), ba->used),
                      std::string_view(reinterpret_cast<const char*>(bb->data()), bb->used), op);
}

void register_type() {
  ActionSlots s;
  s.set(A_COMPARE, compare);
  datatype::register_type(T_SYMBOL, 0, "symbol!", s);
}

void init() {
  collector::register_marker(mark_table);
  table = hash_table::init(EXPECTED_SYMBOLS, nullptr, hash_table::SYMBOLS, 0);
  // The root block holds the table's block, so it lives for the whole run.
  root_block::append_series(T_BLOCK, hash_table::block_of(table));
}

void init_runtime_words() {
#define VYN_X(name, text) sym::name = make(text);
  VYN_RUNTIME_SYMBOLS(VYN_X)
#undef VYN_X

#define VYN_X(name)                               \
  collector::register_global_cell(&words::name); \
  context::add_global_word(sym::name, &words::name);
  VYN_SYMBOL_WORDS(VYN_X)
#undef VYN_X

#define VYN_X(name, text)                         \
  collector::register_global_cell(&words::name); \
  word::load(text, &words::name);
  VYN_RUNTIME_WORDS(VYN_X)
#undef VYN_X

  sym::changed = words::changed.w2;
  sym::body_frame = words::body_frame.w2;
  sym::anon_frame = words::anon_frame.w2;
  sym::not_found = words::not_found.w2;
  sym::on_change = words::on_change.w2;
  sym::on_deep_change = words::on_deep_change.w2;

#define VYN_X(name, text) word::refinement_load_unbound(text, &refs::name);
  VYN_RUNTIME_REFINEMENTS(VYN_X)
#undef VYN_X
  sym::local = refs::local.w2;
  sym::extern_ = refs::extern_.w2;
  collector::register_global_cell(&issues::ooo);
  word::issue_load("ooo", &issues::ooo);
}

}  // namespace symbol
}  // namespace vyn
