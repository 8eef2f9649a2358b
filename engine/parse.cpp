#include "engine/parse.h"

#include <cstring>
#include <vector>

#include "datatypes/binary.h"
#include "datatypes/bitset.h"
#include "datatypes/block.h"
#include "datatypes/string.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "engine/actions.h"
#include "engine/interpreter.h"
#include "engine/lexer.h"
#include "engine/natives.h"
#include "engine/natives_control.h"
#include "runtime/case_folding.h"
#include "runtime/collector.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/system.h"

namespace vyn::parse {

bool bitset_has(const Cell* bitset, int32_t code_point) { return bitset::has(bitset, code_point); }

namespace {

// Nesting is measured in cells: a rule block or a command waiting for its
// argument takes three, an into level one. Past the limit the parse raises parse-stack, so runaway
// recursive rules end in an error long before the machine stack runs out.
constexpr int32_t STACK_LIMIT_CELLS = 10000;
constexpr int32_t CELLS_PER_ENTRY = 3;

enum Keyword : uint8_t {
  KW_NO = 0, KW_BAR, KW_SKIP, KW_ANY, KW_SOME, KW_OPT, KW_WHILE, KW_TO, KW_THRU, KW_COPY, KW_SET,
  KW_NOT, KW_INTO, KW_REMOVE, KW_COLLECT, KW_KEEP, KW_AHEAD, KW_CHANGE, KW_CASE, KW_INSERT,
  KW_QUOTE, KW_IF, KW_END, KW_NONE, KW_FAIL, KW_BREAK, KW_REJECT
};

// Canonical symbol id -> keyword; symbols past the table are no keywords.
std::vector<uint8_t> g_keyword;
uint32_t g_only = 0, g_pick = 0, g_after = 0, g_set = 0, g_into = 0, g_end = 0;
uint32_t g_ev_push, g_ev_pop, g_ev_fetch, g_ev_match, g_ev_iterate, g_ev_paren, g_ev_end;

inline uint32_t canonical(const Cell* w) { return symbol::resolve(w->w2); }

// Symbol id as spelled -> keyword + 1, filled as spellings are met (0
// until then), so a rule word costs one read of a fixed table instead of
// resolving its canonical symbol every time it is run. Spellings past the
// table (a program with that many symbols) resolve each time.
constexpr uint32_t SPELLING_TABLE = 1u << 16;
uint8_t g_spelling[SPELLING_TABLE];

// Symbol id as spelled -> its canonical symbol, valid where g_spelling is
// filled, so modifiers such as `pick` after keep compare without resolving.
std::vector<uint32_t> g_canonical;

uint8_t keyword_slow(uint32_t id) {
  uint32_t s = symbol::resolve(id);
  uint8_t kw = s < g_keyword.size() ? g_keyword[s] : static_cast<uint8_t>(KW_NO);
  if (id < SPELLING_TABLE) {
    if (id >= g_canonical.size()) g_canonical.resize(id + 1024, 0);
    g_canonical[id] = s;
    g_spelling[id] = static_cast<uint8_t>(kw + 1);
  }
  return kw;
}

inline uint8_t keyword_of(const Cell* c) {
  if (c->type() != T_WORD) return KW_NO;
  uint32_t id = c->w2;
  if (id < SPELLING_TABLE && g_spelling[id]) return static_cast<uint8_t>(g_spelling[id] - 1);
  return keyword_slow(id);
}

inline bool is_modifier(const Cell* c, uint32_t sym) {
  if (c->type() != T_WORD) return false;
  uint32_t id = c->w2;
  if (id >= SPELLING_TABLE) return canonical(c) == sym;
  if (!g_spelling[id]) keyword_slow(id);
  return g_canonical[id] == sym;
}

[[noreturn]] void fire_with(uint16_t code, const Cell* a) {
  Root r(*a);
  fire(code, r);
}

void resolve_slot_slow(Cell* c) {
  int32_t at = context::find_word(c->w1, c->w2, false);
  if (at < 0) return;
  c->w3 = context::word_cell_at(c->w1, at)->w3;
}

// Gives a word of a rule block its slot index once, as evaluation would,
// so later runs of the rule read its value directly.
inline void resolve_slot(const Cell* blk, int32_t i) {
  Cell* c = memory::cells(blk->node()) + i;
  if (c->type() == T_WORD && c->w1 && static_cast<int32_t>(c->w3) == -1) [[unlikely]]
    resolve_slot_slow(c);
}

// The value cell of a bound word with a slot, read straight from its
// context; null when the context lookup must decide.
inline const Cell* word_slot(const Cell* w) { return context::value_slot(w); }

bool word_value_slow(const Cell* w, Cell* out) {
  Cell word = *w;
  if (!word.w1) return false;
  if (static_cast<int32_t>(word.w3) == -1) {
    int32_t at = context::find_word(word.w1, word.w2, false);
    if (at < 0) return false;
    word.w3 = context::word_cell_at(word.w1, at)->w3;
  }
  Root rw(word);
  *out = *context::get(rw);
  return out->type() != T_UNSET;
}

// The value of a word into `out`; false when it is unbound or unset.
inline bool word_value(const Cell* w, Cell* out) {
  if (const Cell* v = word_slot(w)) [[likely]] {
    *out = *v;
    return out->type() != T_UNSET;
  }
  return word_value_slow(w, out);
}

enum InputKind : uint8_t { IN_BLOCK, IN_STRING, IN_BINARY };

inline InputKind kind_of(uint8_t t) {
  if (is_any_string(t)) return IN_STRING;
  if (t == T_BINARY) return IN_BINARY;
  return IN_BLOCK;
}

inline bool parsable_series(uint8_t t) { return is_any_block(t) || is_any_string(t) || t == T_BINARY; }

enum CollectKind : uint8_t { CK_PLAIN, CK_SET, CK_INTO, CK_AFTER };

struct CollectFrame {
  CollectKind kind;
  Cell* target;  // plain, set: the block; into, after: the word
  Cell* word;    // set: the word
  CollectFrame* outer;
};

struct Parser {
  Cell* in = nullptr;  // the current input (rooted); its head is the parse position
  InputKind kind = IN_BLOCK;
  int32_t level = 0;     // into depth
  int32_t limit = 0;     // /part: absolute index in the top-level input, 0 for none
  int32_t comparison = C_EQUAL;
  Cell* callback = nullptr;  // function! (rooted), or null
  Cell* trace_stack = nullptr;
  int32_t entries = 0;
  int32_t collect_depth = 0;
  CollectFrame* collect = nullptr;
  bool break_flag = false;
  bool pop_flag = false;
  bool stopped = false;  // the trace callback answered false
  bool stop_result = false;
  Cell* result_block = nullptr;  // rooted; none until a top-level collect completes

  int32_t pos() const { return in->head(); }
  void set_pos(int32_t p) { in->set_head(p); }
  // Units are powers of two: a shift instead of a division on this hot path.
  int32_t tail() const {
    SeriesBuffer* b = memory::buffer(in->node());
    return static_cast<int32_t>(b->used >> __builtin_ctz(b->unit()));
  }
  int32_t end_index() const {
    int32_t t = tail();
    return (level == 0 && limit > 0 && limit < t) ? limit : t;
  }
  bool at_end() const { return pos() >= end_index(); }
  bool halted() const { return stopped || exit_pending(); }
  // Actions may shorten the input under the position.
  void clamp() {
    int32_t t = tail();
    if (pos() > t) set_pos(t);
    if (pos() < 0) set_pos(0);
  }
  int32_t code_at(int32_t i) const {
    SeriesBuffer* b = memory::buffer(in->node());
    if (kind == IN_BINARY) return b->data()[i];
    uint32_t u = b->unit();
    return string::get_char(b->data() + static_cast<size_t>(i) * u, u);
  }
  // The element at index i as a value: a char! of a string, an integer! of
  // a binary, the cell of a block.
  void element_at(int32_t i, Cell* out) const {
    if (kind == IN_BLOCK) *out = memory::cells(in->node())[i];
    else if (kind == IN_STRING) make_char(out, code_at(i));
    else make_integer(out, code_at(i));
  }
};

// Counts one rules-stack entry while it lives.
struct Entry {
  Parser& p;
  explicit Entry(Parser& parser) : p(parser) {
    if (++p.entries * CELLS_PER_ENTRY + p.level + 1 > STACK_LIMIT_CELLS) fire(err::script_parse_stack);
    interpreter::check_stack_room();
  }
  ~Entry() { p.entries--; }
};

inline int32_t rule_tail(const Cell* blk) {
  return static_cast<int32_t>(memory::buffer(blk->node())->used / sizeof(Cell));
}
inline Cell rule_at(const Cell* blk, int32_t i) { return memory::cells(blk->node())[i]; }

bool run_block(Parser& p, Cell* blk, bool* ran_to_end);
bool run_rule(Parser& p, Cell* blk, int32_t& i);
bool run_argument(Parser& p, Cell* blk, int32_t& i);
inline bool run_keyword(Parser& p, uint8_t kw, Cell* blk, int32_t& i);

// ---------------------------------------------------------------------------
// Trace events

void fire_event_call(Parser& p, uint32_t event, bool match, const Cell* blk, int32_t index) {
  Cell* fn = p.callback;
  Root rule(*blk);
  rule->set_head(index);
  Root input(*p.in);
  stack::open_function_frame(&words::parse_callback, fn->w1);
  Cell ev{T_WORD, 0, event, 0xFFFFFFFFu};
  stack::push(&ev);
  make_logic(stack::push_cell(), match);
  stack::push(rule);
  stack::push(input);
  stack::push(p.trace_stack);
  interpreter::complete_frame(fn, 5);
  interpreter::call_function(fn, context::global, &words::parse_callback, eval_hooks::CB_PARSE);
  if (exit_pending()) return;
  stack::unwind_function();
  Cell* answer = --stack::top;
  if (!is_truthy(answer)) {
    p.stopped = true;
    p.stop_result = match;
  }
}

inline void event(Parser& p, uint32_t ev, bool match, const Cell* blk, int32_t index) {
  if (p.callback && !p.halted()) fire_event_call(p, ev, match, blk, index);
}

// ---------------------------------------------------------------------------
// Actions and values

// Evaluates a paren (rooted) and leaves its value in `out` (rooted, may be
// null). Answers false when the parse must stop (an exit is pending).
bool eval_action(Parser& p, Cell* paren, Cell* out, const Cell* blk, int32_t index) {
  Cell* saved = stack::top;
  interpreter::eval_block(paren, false);
  if (exit_pending()) return false;
  if (out) *out = *(stack::top - 1);
  stack::top = saved;
  p.clamp();
  event(p, g_ev_paren, true, blk, index);
  return !p.halted();
}

// A position-word: a word or get-word (not a keyword) whose value is the
// current input series; its head goes to *at.
bool position_word(Parser& p, const Cell* c, int32_t* at) {
  uint8_t t = c->type();
  if (t != T_WORD && t != T_GET_WORD) return false;
  if (t == T_WORD && keyword_of(c) != KW_NO) return false;
  Cell v;
  if (!word_value(c, &v)) return false;
  if (v.type() != p.in->type() || v.node() != p.in->node()) return false;
  int32_t h = v.head(), tl = p.tail();
  *at = h < 0 ? 0 : (h > tl ? tl : h);
  return true;
}

// The value an insert or change puts in: a paren's value, a word's value or
// the value itself.
bool obtain_value(Parser& p, Cell* blk, int32_t index, Cell* out) {
  Cell v = rule_at(blk, index);
  switch (v.type()) {
    case T_PAREN: {
      Root paren(v);
      return eval_action(p, paren, out, blk, index);
    }
    case T_WORD:
      if (!word_value(&v, out)) fire_with(err::script_no_value, &v);
      return true;
    case T_PATH:
      fire_with(err::script_parse_rule, &v);
    default:
      *out = v;
      return true;
  }
}

// The input from `from` to `to` as a new series of the input's datatype.
void copy_part(Parser& p, int32_t from, int32_t to, Cell* out) {
  if (p.kind != IN_BLOCK && 0 <= from && from <= to && to <= p.tail()) {
    // Strings and binaries copy their units as they are, like copy/part
    // does: the new series straight from the buffer, no dispatch.
    uint32_t u = memory::buffer(p.in->node())->unit();
    uint32_t count = static_cast<uint32_t>(to - from);
    Node n = memory::make_series(count > 0 ? count : 1, u);
    SeriesBuffer* db = memory::buffer(n);
    size_t bytes = static_cast<size_t>(count) * u;
    std::memcpy(db->data(), memory::buffer(p.in->node())->data() + static_cast<size_t>(from) * u, bytes);
    db->used = static_cast<uint32_t>(bytes);
    uint8_t t = p.in->type();
    *out = Cell{(p.in->header & HDR_NEW_LINE) | t, 0, n, 0};
    return;
  }
  Cell* saved = stack::top;
  Root s(*p.in);
  s->set_head(from);
  Root part;
  make_integer(part, to - from);
  *out = *actions::copy(s, part, false, nullptr);
  stack::top = saved;
}

void remove_part(Parser& p, int32_t from, int32_t count) {
  Cell* saved = stack::top;
  Root s(*p.in);
  s->set_head(from);
  Root part;
  make_integer(part, count);
  actions::remove(s, part, nullptr);
  stack::top = saved;
}

// ---------------------------------------------------------------------------
// Literal matching

// Compares a string-like literal's characters, as UTF-8, with the bytes of
// binary input from index `at`; answers the byte count matched or -1.
int32_t match_text_bytes(Parser& p, int32_t at, Cell* text, int32_t end) {
  SeriesBuffer* tb = memory::buffer(text->node());
  uint32_t u = tb->unit();
  int32_t h = text->head() < 0 ? 0 : text->head();
  int32_t n = static_cast<int32_t>(tb->length());
  const uint8_t* in = memory::buffer(p.in->node())->data();
  int32_t q = at;
  for (int32_t k = h; k < n; k++) {
    uint32_t cp = static_cast<uint32_t>(string::get_char(tb->data() + static_cast<size_t>(k) * u, u));
    uint8_t enc[4];
    int32_t len;
    if (cp < 0x80) { enc[0] = static_cast<uint8_t>(cp); len = 1; }
    else if (cp < 0x800) { enc[0] = 0xC0 | (cp >> 6); enc[1] = 0x80 | (cp & 0x3F); len = 2; }
    else if (cp < 0x10000) {
      enc[0] = 0xE0 | (cp >> 12); enc[1] = 0x80 | ((cp >> 6) & 0x3F); enc[2] = 0x80 | (cp & 0x3F); len = 3;
    } else {
      enc[0] = 0xF0 | (cp >> 18); enc[1] = 0x80 | ((cp >> 12) & 0x3F);
      enc[2] = 0x80 | ((cp >> 6) & 0x3F); enc[3] = 0x80 | (cp & 0x3F); len = 4;
    }
    if (q + len > end) return -1;
    for (int32_t j = 0; j < len; j++)
      if (in[q + j] != enc[j]) return -1;
    q += len;
  }
  return q - at;
}

int32_t match_binary_bytes(Parser& p, int32_t at, Cell* bin, int32_t end) {
  SeriesBuffer* bb = memory::buffer(bin->node());
  int32_t h = bin->head() < 0 ? 0 : bin->head();
  int32_t n = static_cast<int32_t>(bb->length()) - h;
  if (n < 0) n = 0;
  if (at + n > end) return -1;
  const uint8_t* in = memory::buffer(p.in->node())->data() + at;
  return std::memcmp(in, bb->data() + h, static_cast<size_t>(n)) == 0 ? n : -1;
}

inline bool chars_equal(int32_t a, int32_t b, bool strict) {
  return a == b || (!strict && case_folding::upper(a) == case_folding::upper(b));
}

bool compare_values(Parser& p, Cell* element, Cell* rule) {
  uint8_t rt = rule->type();
  bool strict = p.comparison == C_STRICT_EQUAL;
  if (rt == T_LIT_WORD && is_any_word(element->type()))
    return strict ? element->w2 == rule->w2 : canonical(element) == canonical(rule);
  if (rt == T_LIT_WORD || rt == T_LIT_PATH) return actions::compare(element, rule, strict ? C_WORD_CASE : C_WORD);
  return actions::compare(element, rule, p.comparison);
}

// The length matched by a string-like literal (rooted) in text input at
// index `at`, the whole text compared, or -1; nothing moves.
int32_t text_length_at(Parser& p, Cell* value, int32_t at, int32_t end) {
  int32_t len = string::rs_length(value) + (value->type() == T_TAG ? 2 : 0);
  if (at + len > end) return -1;
  int32_t h = p.pos();
  p.set_pos(at);
  bool ok = string::match_at_head(p.in, value, p.comparison);
  p.set_pos(h);
  return ok ? len : -1;
}

// The length matched by a literal (rooted) at index `at`, or -1; nothing moves.
int32_t literal_length_at(Parser& p, Cell* value, int32_t at, int32_t end) {
  uint8_t vt = value->type();
  switch (p.kind) {
    case IN_BLOCK: {
      Root el(memory::cells(p.in->node())[at]);
      return compare_values(p, el, value) ? 1 : -1;
    }
    case IN_STRING:
      switch (vt) {
        case T_CHAR:
          return chars_equal(p.code_at(at), value->i2(), p.comparison == C_STRICT_EQUAL) ? 1 : -1;
        case T_BITSET:
          return bitset_has(value, p.code_at(at)) ? 1 : -1;
        case T_STRING: case T_FILE: case T_URL: case T_EMAIL: case T_REF: case T_TAG: {
          if (vt != T_TAG) {
            // Most places differ at the first character: no full compare there.
            SeriesBuffer* tb = memory::buffer(value->node());
            int32_t n = static_cast<int32_t>(tb->length()), first = value->head() < 0 ? 0 : value->head();
            if (first < n) {
              int32_t c = string::get_char(tb->data() + static_cast<size_t>(first) * tb->unit(), tb->unit());
              if (!chars_equal(p.code_at(at), c, p.comparison == C_STRICT_EQUAL)) return -1;
            }
          }
          return text_length_at(p, value, at, end);
        }
        default:
          return -1;
      }
    case IN_BINARY:
      switch (vt) {
        case T_CHAR: {
          int32_t c = p.code_at(at);
          return chars_equal(c, value->i2(), p.comparison == C_STRICT_EQUAL || c >= 0x80) ? 1 : -1;
        }
        case T_INTEGER:
          return p.code_at(at) == value->i2() ? 1 : -1;
        case T_BITSET:
          return bitset_has(value, p.code_at(at)) ? 1 : -1;
        case T_BINARY:
          return match_binary_bytes(p, at, value, end);
        case T_STRING: case T_FILE: case T_URL: case T_EMAIL: case T_REF:
          return match_text_bytes(p, at, value, end);
        default:
          return -1;
      }
  }
  return -1;
}

// A literal (rooted) at the position; a match moves past it.
bool match_literal(Parser& p, Cell* value, const Cell* blk, int32_t index) {
  int32_t at = p.pos(), end = p.end_index();
  bool ok;
  if (at >= end) {
    uint8_t vt = value->type();
    ok = p.kind == IN_STRING && (vt == T_STRING || vt == T_FILE || vt == T_URL) && string::rs_length(value) == 0;
  } else {
    int32_t len = literal_length_at(p, value, at, end);
    ok = len >= 0;
    if (ok) p.set_pos(at + len);
  }
  event(p, g_ev_match, ok, blk, index);
  return ok;
}

// Whether no Latin-1 character above 7Fh upper-cases to an ASCII one, so
// that an ASCII character other than a letter matches itself alone however
// case is compared. Decided once, from the case tables.
bool latin1_upper_stays_high() {
  static const bool answer = [] {
    for (int32_t c = 0x80; c < 0x100; c++)
      if (case_folding::upper(c) < 0x80) return false;
    return true;
  }();
  return answer;
}

// The first index in [from, stop) whose character equals `want` as the
// parse compares characters, or -1.
int32_t find_char(const Parser& p, int32_t want, int32_t from, int32_t stop) {
  if (from >= stop) return -1;
  bool strict = p.comparison == C_STRICT_EQUAL;
  int32_t folded = strict ? want : case_folding::upper(want);
  SeriesBuffer* b = memory::buffer(p.in->node());
  uint32_t u = b->unit();
  const uint8_t* d = b->data();
  if (u == 1) {
    bool alone = strict ? want < 0x100
                        : want < 0x80 && case_folding::ascii_lower(want) == want && folded == want &&
                              latin1_upper_stays_high();
    if (alone) {
      const void* at = std::memchr(d + from, want, static_cast<size_t>(stop - from));
      return at ? static_cast<int32_t>(static_cast<const uint8_t*>(at) - d) : -1;
    }
    for (int32_t q = from; q < stop; q++) {
      int32_t c = d[q];
      if (c == want || (!strict && case_folding::upper(c) == folded)) return q;
    }
    return -1;
  }
  for (int32_t q = from; q < stop; q++) {
    int32_t c = string::get_char(d + static_cast<size_t>(q) * u, u);
    if (c == want || (!strict && case_folding::upper(c) == folded)) return q;
  }
  return -1;
}

// to and thru of a literal: a search from the position.
bool search_literal(Parser& p, Cell* value, bool thru) {
  int32_t from = p.pos(), end = p.end_index();
  uint8_t vt = value->type();
  if (p.kind != IN_BLOCK) {
    bool searchable = vt == T_CHAR || vt == T_BITSET || vt == T_BINARY || is_any_string(vt) ||
                      (p.kind == IN_BINARY && vt == T_INTEGER);
    if (!searchable) fire_with(err::script_parse_rule, value);
  }
  if (p.kind == IN_STRING && vt == T_CHAR) {
    // The common case, kept tight.
    int32_t q = find_char(p, value->i2(), from, end);
    if (q < 0) return false;
    p.set_pos(thru ? q + 1 : q);
    return true;
  }
  if (p.kind == IN_STRING && (vt == T_STRING || vt == T_FILE || vt == T_URL || vt == T_EMAIL || vt == T_REF)) {
    // Only where the first character matches can the text match: those
    // places are found by a scan, and the text is compared there alone.
    SeriesBuffer* tb = memory::buffer(value->node());
    int32_t n = static_cast<int32_t>(tb->length()), h = value->head();
    if (h >= 0 && h < n) {
      int32_t first = string::get_char(tb->data() + static_cast<size_t>(h) * tb->unit(), tb->unit());
      int32_t stop = end - (n - h) + 1;
      for (int32_t q = from;; q++) {
        q = find_char(p, first, q, stop);
        if (q < 0) return false;
        int32_t len = text_length_at(p, value, q, end);
        if (len >= 0) {
          p.set_pos(thru ? q + len : q);
          return true;
        }
      }
    }
  }
  for (int32_t q = from; q < end; q++) {
    int32_t len = literal_length_at(p, value, q, end);
    if (len >= 0) {
      p.set_pos(thru ? q + len : q);
      return true;
    }
  }
  return false;
}

// datatype! and typeset! rules on block input, the common case: one cell's
// type read, nothing allocated, so the rule needs no root.
bool match_type_in_block(Parser& p, const Cell* rule, const Cell* blk, int32_t index) {
  bool ok = false;
  if (!p.at_end()) {
    uint8_t got = memory::cells(p.in->node())[p.pos()].type();
    ok = rule->type() == T_DATATYPE ? got == rule->w1 : typeset::has(rule, got);
    if (ok) p.set_pos(p.pos() + 1);
  }
  event(p, g_ev_match, ok, blk, index);
  return ok;
}

// datatype! and typeset! rules.
bool match_type(Parser& p, Cell* rule, const Cell* blk, int32_t index) {
  if (p.kind == IN_STRING) fire(err::script_parse_unsupported);
  bool ok = false;
  if (!p.at_end()) {
    uint8_t got;
    int32_t len = 1;
    if (p.kind == IN_BINARY) {
      int32_t consumed = 0;
      lexer::Options o;
      o.scan = true;
      o.one = true;
      o.consumed = &consumed;
      Root s(*p.in);
      got = static_cast<uint8_t>(lexer::scan_value(nullptr, s, p.end_index() - p.pos(), o));
      len = consumed;
    } else {
      got = memory::cells(p.in->node())[p.pos()].type();
    }
    ok = len > 0 && (rule->type() == T_DATATYPE ? got == rule->w1 : typeset::has(rule, got));
    if (ok) p.set_pos(p.pos() + len);
  }
  event(p, g_ev_match, ok, blk, index);
  return ok;
}

// ---------------------------------------------------------------------------
// Rules

// The index after the rule at i (a value with the arguments its keyword or
// count takes), without running it.
int32_t skip_rule(Parser& p, Cell* blk, int32_t i) {
  int32_t t = rule_tail(blk);
  if (i >= t) return t;
  Cell v = rule_at(blk, i);
  if (v.type() == T_INTEGER) {
    i++;
    if (i < t) {
      Cell n = rule_at(blk, i), val;
      if (n.type() == T_INTEGER || (n.type() == T_WORD && keyword_of(&n) == KW_NO && word_value(&n, &val) &&
                                    val.type() == T_INTEGER))
        i++;
    }
    return skip_rule(p, blk, i);
  }
  switch (keyword_of(&v)) {
    case KW_ANY: case KW_SOME: case KW_OPT: case KW_WHILE: case KW_NOT: case KW_AHEAD: case KW_INTO:
    case KW_REMOVE:
      return skip_rule(p, blk, i + 1);
    case KW_TO: case KW_THRU:
      return skip_rule(p, blk, i + 1);
    case KW_COPY: case KW_SET: case KW_CASE:
      return skip_rule(p, blk, i + 2);
    case KW_QUOTE: case KW_IF:
      return i + 2 > t ? t : i + 2;
    case KW_COLLECT: {
      i++;
      if (i < t) {
        Cell m = rule_at(blk, i);
        if (is_modifier(&m, g_set) || is_modifier(&m, g_into) || is_modifier(&m, g_after)) i += 2;
      }
      return skip_rule(p, blk, i);
    }
    case KW_KEEP: {
      i++;
      if (i < t) {
        Cell m = rule_at(blk, i);
        if (is_modifier(&m, g_pick)) i++;
      }
      return skip_rule(p, blk, i);
    }
    case KW_CHANGE: case KW_INSERT: {
      bool change = keyword_of(&v) == KW_CHANGE;
      i++;
      if (i < t) {
        Cell m = rule_at(blk, i);
        if (is_modifier(&m, g_only)) i++;
      }
      if (i < t) {
        Cell m = rule_at(blk, i);
        int32_t at;
        if (position_word(p, &m, &at)) return i + 2 > t ? t : i + 2;
      }
      if (change) i = skip_rule(p, blk, i);
      return i + 1 > t ? t : i + 1;
    }
    default:
      return i + 1;
  }
}

// The value a command's argument at i stands for when it is matched as a
// literal (directly or through a word), into `out`; false for rules that run.
bool literal_argument(const Cell* blk, int32_t i, Cell* out) {
  resolve_slot(blk, i);
  Cell v = rule_at(blk, i);
  if (v.type() == T_WORD) {
    if (keyword_of(&v) != KW_NO || !word_value(&v, out)) return false;
    if (out->type() == T_WORD) return true;
    v = *out;
  }
  switch (v.type()) {
    case T_BLOCK: case T_SET_WORD: case T_GET_WORD: case T_INTEGER: case T_PAREN: case T_DATATYPE:
    case T_TYPESET: case T_PATH: case T_WORD:
      return false;
    default:
      *out = v;
      return true;
  }
}

// The first index from q (below stop) whose character is not in the
// bitset, or stop. The bitset's bits are read once, not per character.
int32_t scan_bitset(const Cell* bits, const uint8_t* d, uint32_t u, int32_t q, int32_t stop) {
  SeriesBuffer* bb = memory::buffer(bits->node());
  const uint8_t* set = bb->data();
  int64_t nbits = static_cast<int64_t>(bb->used) * 8;
  bool beyond = bitset::complemented_q(bb);
  if (u == 1) {
    // Every character of a one-byte string is below 256: only a bitset
    // shorter than that needs the complement flag.
    if (nbits >= 256) {
      while (q < stop && (set[d[q] >> 3] & (0x80u >> (d[q] & 7)))) q++;
    } else {
      while (q < stop && bitset::member_q(set, nbits, beyond, d[q])) q++;
    }
    return q;
  }
  while (q < stop && bitset::member_q(set, nbits, beyond, string::get_char(d + static_cast<size_t>(q) * u, u))) q++;
  return q;
}

// The first index from `at` (below stop) whose character is not matched by
// `lit`, a bitset! or char! (text input), or stop.
inline int32_t scan_class(const Parser& p, const Cell* lit, int32_t at, int32_t stop) {
  SeriesBuffer* b = memory::buffer(p.in->node());
  uint32_t u = b->unit();
  const uint8_t* d = b->data();
  if (lit->type() == T_BITSET) return scan_bitset(lit, d, u, at, stop);
  bool strict = p.comparison == C_STRICT_EQUAL;
  int32_t want = lit->i2(), q = at;
  while (q < stop && chars_equal(string::get_char(d + static_cast<size_t>(q) * u, u), want, strict)) q++;
  return q;
}

// Repetition of a literal: nothing runs between the attempts, so the value
// is taken once and matched in a tight loop.
bool repeat_literal(Parser& p, int32_t min, int32_t max, Cell* lit) {
  int32_t count = 0, at = p.pos(), end = p.end_index();
  if (p.kind == IN_STRING && (lit->type() == T_BITSET || lit->type() == T_CHAR)) {
    // Character classes and single characters, the bulk of tokenising:
    // one unit per attempt, read straight from the buffer (nothing allocates here).
    int32_t stop = max >= 0 && static_cast<int64_t>(at) + max < end ? at + max : end;
    int32_t q = scan_class(p, lit, at, stop);
    p.set_pos(q);
    return q - at >= min;
  }
  for (;;) {
    int32_t len;
    if (at < end) {
      len = literal_length_at(p, lit, at, end);
    } else {
      uint8_t vt = lit->type();
      len = (p.kind == IN_STRING && (vt == T_STRING || vt == T_FILE || vt == T_URL) && string::rs_length(lit) == 0)
                ? 0 : -1;
    }
    if (len < 0) break;
    count++;
    at += len;
    if (len == 0 || (max >= 0 && count >= max)) break;
  }
  p.set_pos(at);
  return count >= min;
}

// any, some, opt or while over a charset or a char on text input with no
// trace callback, the bulk of tokenising: the argument is read and scanned
// at once, without the frame of a general repetition. Answers 1 or 0 for
// the match, -1 when the argument is anything else (nothing is moved then).
[[gnu::noinline]] int32_t repeat_class(Parser& p, uint8_t kw, Cell* blk, int32_t& i) {
  if (i >= rule_tail(blk)) return -1;
  resolve_slot(blk, i);
  const Cell* arg = memory::cells(blk->node()) + i;
  if (arg->type() == T_WORD) {
    if (keyword_of(arg) != KW_NO) return -1;
    arg = word_slot(arg);
    if (!arg) return -1;
  }
  uint8_t t = arg->type();
  if (t != T_BITSET && t != T_CHAR) return -1;
  i++;
  if (p.halted()) return 0;
  int32_t at = p.pos(), end = p.end_index();
  int32_t stop = kw == KW_OPT && at < end ? at + 1 : end;
  int32_t q = scan_class(p, arg, at, stop);
  p.set_pos(q);
  return kw != KW_SOME || q > at;
}

// any, some, opt, while and counts: the argument rule at i, repeated.
bool run_repeat(Parser& p, int32_t min, int32_t max, Cell* blk, int32_t& i, bool is_while) {
  int32_t command = i - 1;
  {
    Root lit;
    if (literal_argument(blk, i, lit)) {
      // A literal ends its loop by failing or matching nothing, while included.
      i++;
      event(p, g_ev_push, true, blk, command);
      if (p.halted()) return false;
      bool ok = repeat_literal(p, min, max, lit);
      event(p, g_ev_match, ok, blk, i - 1);
      event(p, g_ev_pop, ok, blk, command);
      return ok;
    }
  }
  Entry entry(p);
  event(p, g_ev_push, true, blk, command);
  int32_t count = 0, after = i;
  for (;;) {
    int32_t start = p.pos(), length = p.tail();
    int32_t j = i;
    bool ok = run_argument(p, blk, j);
    if (p.halted()) return false;
    after = j;
    if (ok) {
      count++;
    } else {
      p.set_pos(start);
      p.clamp();
    }
    bool go = ok && (max < 0 || count < max);
    // An attempt that neither moved nor shortened the input would repeat forever.
    if (go && !is_while && p.pos() == start && p.tail() >= length) go = false;
    if (p.break_flag) {
      p.break_flag = false;
      p.pop_flag = false;
      go = false;
    }
    if (!go) break;
    event(p, g_ev_iterate, true, blk, command);
    if (p.halted()) return false;
  }
  i = after;
  bool result = count >= min;
  event(p, g_ev_pop, result, blk, command);
  return result;
}

// A count n, or a range n m, before a rule.
bool run_count(Parser& p, Cell* count, Cell* blk, int32_t& i) {
  int32_t n = count->i2(), max = n;
  if (n < 0) fire_with(err::script_out_of_range, count);
  int32_t t = rule_tail(blk);
  if (i < t) {
    Cell next = rule_at(blk, i), val;
    bool range = next.type() == T_INTEGER;
    if (!range && next.type() == T_WORD && keyword_of(&next) == KW_NO && word_value(&next, &val) &&
        val.type() == T_INTEGER) {
      next = val;
      range = true;
    }
    if (range) {
      i++;
      max = next.i2();
      if (max < 0) fire_with(err::script_out_of_range, &next);
      if (max < n) fire_with(err::script_parse_rule, count);
    }
  }
  if (i >= rule_tail(blk)) fire_with(err::script_parse_rule, count);
  if (max == 0) {
    i = skip_rule(p, blk, i);
    return true;
  }
  return run_repeat(p, n, max, blk, i, false);
}

// A rule value (already taken from its word). `as_rule`: met in a block,
// not as a command's argument.
bool run_value(Parser& p, Cell v, Cell* blk, int32_t& i, bool as_rule) {
  int32_t index = i - 1;
  switch (v.type()) {
    case T_BLOCK: {
      Root sub(v);
      bool ran_to_end;
      bool ok = run_block(p, sub, &ran_to_end);
      // A break leaves its block; only a repetition takes it further.
      if (as_rule) p.break_flag = false;
      return ok;
    }
    case T_SET_WORD: {
      Root w(v), at(*p.in);
      context::set(w, at);
      return true;
    }
    case T_GET_WORD: {
      Cell val;
      if (!word_value(&v, &val) || val.type() != p.in->type() || val.node() != p.in->node())
        fire_with(err::script_parse_invalid_ref, &v);
      p.set_pos(val.head());
      p.clamp();
      return true;
    }
    case T_INTEGER: {
      Root count(v);
      return run_count(p, count, blk, i);
    }
    case T_PAREN: {
      Root paren(v);
      eval_action(p, paren, nullptr, blk, index);
      return true;
    }
    case T_DATATYPE: case T_TYPESET: {
      if (p.kind == IN_BLOCK) return match_type_in_block(p, &v, blk, index);
      Root rule(v);
      return match_type(p, rule, blk, index);
    }
    case T_PATH:
      fire_with(err::script_parse_rule, &v);
    default: {
      Root lit(v);
      return match_literal(p, lit, blk, index);
    }
  }
}

bool run_fetched_rule(Parser& p, Cell v, uint8_t kw, Cell* blk, int32_t& i);

// The rule at i, moved past it and its arguments.
bool run_rule(Parser& p, Cell* blk, int32_t& i) {
  // The event may run code: the rule is read after it.
  event(p, g_ev_fetch, true, blk, i);
  if (p.halted() || i >= rule_tail(blk)) return false;
  resolve_slot(blk, i);
  Cell v = rule_at(blk, i);
  i++;
  return run_fetched_rule(p, v, keyword_of(&v), blk, i);
}

// A rule already read from i - 1 (kw: its keyword, if a word).
bool run_fetched_rule(Parser& p, Cell v, uint8_t kw, Cell* blk, int32_t& i) {
  if (v.type() == T_WORD) {
    if (kw) return run_keyword(p, kw, blk, i);
    Cell val;
    if (!word_value(&v, &val)) fire_with(err::script_parse_rule, &v);
    if (val.type() == T_WORD) fire_with(err::script_parse_rule, &val);
    v = val;
  }
  return run_value(p, v, blk, i, true);
}

// A command's argument rule at i (which exists).
bool run_argument(Parser& p, Cell* blk, int32_t& i) {
  event(p, g_ev_fetch, true, blk, i);
  if (p.halted() || i >= rule_tail(blk)) return false;
  resolve_slot(blk, i);
  Cell v = rule_at(blk, i);
  i++;
  if (v.type() == T_WORD) {
    uint8_t kw = keyword_of(&v);
    if (kw) return run_keyword(p, kw, blk, i);
    Cell val;
    if (!word_value(&v, &val)) fire_with(err::script_parse_rule, &v);
    if (val.type() == T_WORD) {
      Root lit(val);
      return match_literal(p, lit, blk, i - 1);
    }
    v = val;
  }
  return run_value(p, v, blk, i, false);
}

// The argument of a command must exist.
inline void need_argument(Cell* blk, int32_t i, const Cell* command) {
  if (i >= rule_tail(blk)) fire_with(err::script_parse_end, command);
}

bool is_literal_argument(uint8_t t) {
  return !(t == T_BLOCK || t == T_WORD || t == T_INTEGER || t == T_PAREN || t == T_TYPESET || t == T_DATATYPE);
}

bool run_to(Parser& p, Cell* blk, int32_t& i, bool thru) {
  Cell arg = rule_at(blk, i), val;
  if (arg.type() == T_WORD && keyword_of(&arg) == KW_END) {
    p.set_pos(p.end_index());
    i++;
    event(p, g_ev_match, true, blk, i - 1);
    return true;
  }
  if (arg.type() == T_WORD && keyword_of(&arg) == KW_NO && word_value(&arg, &val) && val.type() != T_WORD &&
      is_literal_argument(val.type()))
    arg = val;
  if (is_literal_argument(arg.type())) {
    Root lit(arg);
    i++;
    bool ok = search_literal(p, lit, thru);
    event(p, g_ev_match, ok, blk, i - 1);
    return ok;
  }
  Entry entry(p);
  int32_t start = p.pos(), after = i;
  for (;;) {
    int32_t at = p.pos();
    int32_t j = i;
    bool ok = run_argument(p, blk, j);
    if (p.halted()) return false;
    after = j;
    if (ok) {
      if (!thru) p.set_pos(at);
      i = after;
      return true;
    }
    if (at >= p.tail() || (p.level == 0 && p.limit > 0 && at + 1 > p.limit)) break;
    p.set_pos(at + 1);
    event(p, g_ev_iterate, true, blk, i - 1);
  }
  p.set_pos(start);
  p.clamp();
  i = after;
  return false;
}

bool run_into(Parser& p, Cell* command, Cell* blk, int32_t& i) {
  if (!is_any_block(p.in->type())) fire_with(err::script_parse_block, p.in);
  need_argument(blk, i, command);
  Cell rules = rule_at(blk, i), val;
  if (rules.type() == T_WORD && keyword_of(&rules) == KW_NO && word_value(&rules, &val)) rules = val;
  if (rules.type() != T_BLOCK) fire_with(err::script_parse_end, command);
  i++;
  if (p.at_end()) {
    event(p, g_ev_match, false, blk, i - 1);
    return false;
  }
  Cell element = memory::cells(p.in->node())[p.pos()];
  if (!parsable_series(element.type())) {
    event(p, g_ev_match, false, blk, i - 1);
    return false;
  }
  Root sub_rules(rules), sub_input(element);
  Cell* outer = p.in;
  InputKind outer_kind = p.kind;
  p.in = sub_input;
  p.kind = kind_of(element.type());
  p.level++;
  bool ran_to_end = false, ok;
  {
    struct Back {
      Parser& p; Cell* in; InputKind k;
      ~Back() { p.in = in; p.kind = k; p.level--; }
    } back{p, outer, outer_kind};
    ok = run_block(p, sub_rules, &ran_to_end);
    if (p.halted()) return false;
    ok = ok && ran_to_end && p.at_end();
  }
  p.break_flag = false;
  if (ok) p.set_pos(p.pos() + 1);
  return ok;
}

// Adds one kept value to the innermost collect target.
void collect_value(Parser& p, CollectFrame* f, Cell* value, bool only) {
  if (f->kind == CK_PLAIN || f->kind == CK_SET) {
    if (only) block::append_cell(f->target, value);
    else {
      Cell* saved = stack::top;
      Root tail(*f->target);
      tail->set_head(rule_tail(f->target));
      actions::insert(tail, value, nullptr, false, nullptr);
      stack::top = saved;
    }
    return;
  }
  Cell* saved = stack::top;
  Root series;
  if (!word_value(f->target, series)) fire_with(err::script_no_value, f->target);
  bool into = f->kind == CK_INTO;
  if (!into) series->set_head(static_cast<int32_t>(memory::buffer(series->node())->length()));
  Root result(*actions::insert(series, value, nullptr, only, nullptr));
  if (into) {
    // The target's head moves past what was put in, so values stay in order.
    Root w(*f->target);
    Root moved(*series);
    moved->set_head(result->head());
    context::set(w, moved);
  }
  stack::top = saved;
}

bool run_collect(Parser& p, Cell* command, Cell* blk, int32_t& i) {
  struct Depth {
    Parser& p;
    explicit Depth(Parser& parser) : p(parser) { p.collect_depth++; }
    ~Depth() { p.collect_depth--; }
  } depth(p);
  Root target, word;
  CollectKind kind = CK_PLAIN;
  int32_t saved_head = 0;
  int32_t t = rule_tail(blk);
  if (i < t) {
    Cell m = rule_at(blk, i);
    if (is_modifier(&m, g_set)) kind = CK_SET;
    else if (is_modifier(&m, g_into)) kind = CK_INTO;
    else if (is_modifier(&m, g_after)) kind = CK_AFTER;
    if (kind != CK_PLAIN) {
      if (i + 1 >= t || rule_at(blk, i + 1).type() != T_WORD) fire_with(err::script_parse_end, command);
      word.cell = rule_at(blk, i + 1);
      i += 2;
    }
  }
  if (kind == CK_INTO || kind == CK_AFTER) {
    Cell v;
    if (!word_value(word, &v)) fire_with(err::script_no_value, word);
    uint8_t vt = v.type(), it = p.in->type();
    bool compatible = parsable_series(vt) &&
                      (vt == it || vt == T_BINARY || (is_any_string(vt) && is_any_block(it)));
    if (!compatible) fire(err::script_parse_into_type);
    if (v.node() == p.in->node()) fire(err::script_parse_into_bad);
    saved_head = v.head();
    target.cell = word.cell;
  } else {
    block::make_at(target, 8);
  }
  need_argument(blk, i, command);
  Entry entry(p);
  CollectFrame frame{kind, target, word, p.collect};
  p.collect = &frame;
  bool ok;
  {
    struct Pop {
      Parser& p; CollectFrame* outer;
      ~Pop() { p.collect = outer; }
    } pop{p, frame.outer};
    ok = run_argument(p, blk, i);
  }
  if (p.halted()) return false;
  switch (kind) {
    case CK_SET:
      context::set(word, target);
      break;
    case CK_PLAIN:
      if (!frame.outer) {
        if (p.result_block->type() == T_BLOCK) block::append_cell(p.result_block, target);
        else *p.result_block = target.cell;
      } else {
        collect_value(p, frame.outer, target, true);
      }
      break;
    case CK_INTO: case CK_AFTER: {
      Root v;
      if (word_value(word, v)) {
        v->set_head(saved_head);
        context::set(word, v);
      }
      break;
    }
  }
  return ok;
}

bool run_keep(Parser& p, Cell* command, Cell* blk, int32_t& i) {
  if (p.collect_depth <= 0 || !p.collect) fire_with(err::script_parse_keep, command);
  bool pick = false;
  int32_t t = rule_tail(blk);
  if (i < t) {
    Cell m = rule_at(blk, i);
    if (is_modifier(&m, g_pick)) {
      pick = true;
      i++;
    }
  }
  need_argument(blk, i, command);
  CollectFrame* f = p.collect;
  Cell arg = rule_at(blk, i);
  if (arg.type() == T_PAREN) {
    Root paren(arg), value;
    i++;
    if (!eval_action(p, paren, value, blk, i - 1)) return false;
    collect_value(p, f, value, !pick);
    return true;
  }
  uint8_t arg_kw = keyword_of(&arg);
  bool copy_arg = arg_kw == KW_COPY;
  Root copy_word;
  if (copy_arg && i + 1 < t) copy_word.cell = rule_at(blk, i + 1);
  Entry entry(p);
  int32_t start = p.pos();
  // keep some charset, the tokeniser's step: the run is scanned at once.
  int32_t scanned = -1;
  if (!p.callback && p.kind == IN_STRING && static_cast<uint8_t>(arg_kw - KW_ANY) <= KW_WHILE - KW_ANY) {
    int32_t j = i + 1;
    scanned = repeat_class(p, arg_kw, blk, j);
    if (scanned >= 0) i = j;
  }
  bool ok = scanned >= 0 ? scanned != 0 : run_argument(p, blk, i);
  if (p.halted() || !ok) return false;
  if (f->kind == CK_INTO || f->kind == CK_AFTER) {
    Cell v;
    if (word_value(f->target, &v) && v.type() != p.in->type() && !parsable_series(v.type()))
      fire(err::script_parse_into_type);
  }
  int32_t end = p.pos();
  Root value;
  if (pick) {
    for (int32_t k = start; k < end; k++) {
      p.element_at(k, value);
      collect_value(p, f, value, true);
    }
    return true;
  }
  if (copy_arg && copy_word->type() == T_WORD) {
    if (!word_value(copy_word, value)) make_none(value);
  } else if (end - start > 1) {
    copy_part(p, start, end, value);
  } else if (end - start == 1) {
    p.element_at(start, value);
  } else {
    return true;
  }
  collect_value(p, f, value, true);
  return true;
}

// An `only` right after change or insert: taken, and answered.
bool take_only(Cell* blk, int32_t& i) {
  if (i >= rule_tail(blk)) return false;
  Cell m = rule_at(blk, i);
  if (!is_modifier(&m, g_only)) return false;
  i++;
  return true;
}

// change [only] rule value, change [only] position-word value.
bool run_change(Parser& p, Cell* command, Cell* blk, int32_t& i) {
  bool only = take_only(blk, i);
  need_argument(blk, i, command);
  Cell first = rule_at(blk, i);
  int32_t from, count;
  int32_t word_at;
  if (position_word(p, &first, &word_at)) {
    i++;
    if (i >= rule_tail(blk)) fire_with(err::script_parse_rule, command);
    int32_t here = p.pos();
    from = word_at < here ? word_at : here;
    count = word_at < here ? here - word_at : word_at - here;
  } else {
    Entry entry(p);
    int32_t start = p.pos();
    bool ok = run_argument(p, blk, i);
    if (p.halted()) return false;
    need_argument(blk, i, command);
    if (!ok) {
      i++;
      return false;
    }
    from = start;
    count = p.pos() - start;
  }
  Root value;
  if (!obtain_value(p, blk, i, value)) return false;
  i++;
  Cell* saved = stack::top;
  Root s(*p.in), part, only_flag;
  s->set_head(from);
  make_integer(part, count);
  Cell* after = actions::change(s, value, part, only, nullptr);
  int32_t next = after->head();
  stack::top = saved;
  p.set_pos(next);
  p.clamp();
  return true;
}

bool run_insert(Parser& p, Cell* command, Cell* blk, int32_t& i) {
  bool only = take_only(blk, i);
  need_argument(blk, i, command);
  Cell first = rule_at(blk, i);
  int32_t here = p.pos(), point = here, word_at;
  if (position_word(p, &first, &word_at)) {
    i++;
    if (i >= rule_tail(blk)) fire_with(err::script_parse_rule, command);
    point = word_at;
  }
  Root value;
  if (!obtain_value(p, blk, i, value)) return false;
  i++;
  int32_t before = p.tail();
  Cell* saved = stack::top;
  Root s(*p.in);
  s->set_head(point);
  actions::insert(s, value, nullptr, only, nullptr);
  stack::top = saved;
  int32_t inserted = p.tail() - before;
  if (here >= point) p.set_pos(here + inserted);
  else p.set_pos(here);
  p.clamp();
  return true;
}

bool run_keyword_body(Parser& p, uint8_t kw, Cell* blk, int32_t& i);

// Commands that take an argument rule report their push and pop to the
// trace callback (repetitions and blocks report their own). A run of a
// charset or char over text goes straight to its scan.
bool run_keyword_traced(Parser& p, uint8_t kw, Cell* blk, int32_t& i);
inline bool run_keyword(Parser& p, uint8_t kw, Cell* blk, int32_t& i) {
  if (p.callback) return run_keyword_traced(p, kw, blk, i);
  static_assert(KW_SOME == KW_ANY + 1 && KW_OPT == KW_ANY + 2 && KW_WHILE == KW_ANY + 3);
  if (static_cast<uint8_t>(kw - KW_ANY) <= KW_WHILE - KW_ANY && p.kind == IN_STRING) {
    int32_t answer = repeat_class(p, kw, blk, i);
    if (answer >= 0) return answer;
  }
  return run_keyword_body(p, kw, blk, i);
}

bool run_keyword_traced(Parser& p, uint8_t kw, Cell* blk, int32_t& i) {
  bool traced = (kw == KW_TO || kw == KW_THRU || kw == KW_COPY || kw == KW_SET || kw == KW_NOT ||
                               kw == KW_INTO || kw == KW_REMOVE || kw == KW_COLLECT || kw == KW_KEEP ||
                               kw == KW_AHEAD || kw == KW_CHANGE || kw == KW_CASE);
  if (!traced) return run_keyword_body(p, kw, blk, i);
  int32_t index = i - 1;
  event(p, g_ev_push, true, blk, index);
  if (p.halted()) return false;
  bool ok = run_keyword_body(p, kw, blk, i);
  event(p, g_ev_pop, ok, blk, index);
  return ok;
}

bool run_keyword_body(Parser& p, uint8_t kw, Cell* blk, int32_t& i) {
  int32_t index = i - 1;
  // Errors name the keyword: an unbound word of its spelling holds no node,
  // so it needs no root.
  Cell keyword{T_WORD, 0, rule_at(blk, index).w2, 0xFFFFFFFFu};
  Cell* command = &keyword;
  switch (kw) {
    case KW_BAR:
      // Only as a command's argument: nothing to match.
      return true;
    case KW_SKIP: {
      bool ok = !p.at_end();
      if (ok) p.set_pos(p.pos() + 1);
      event(p, g_ev_match, ok, blk, index);
      return ok;
    }
    case KW_ANY: need_argument(blk, i, command); return run_repeat(p, 0, -1, blk, i, false);
    case KW_SOME: need_argument(blk, i, command); return run_repeat(p, 1, -1, blk, i, false);
    case KW_OPT: need_argument(blk, i, command); return run_repeat(p, 0, 1, blk, i, false);
    case KW_WHILE: need_argument(blk, i, command); return run_repeat(p, 0, -1, blk, i, true);
    case KW_TO: case KW_THRU:
      need_argument(blk, i, command);
      return run_to(p, blk, i, kw == KW_THRU);
    case KW_COPY: case KW_SET: {
      if (i + 1 >= rule_tail(blk) || rule_at(blk, i).type() != T_WORD) fire_with(err::script_parse_end, command);
      Root word(rule_at(blk, i));
      i++;
      Entry entry(p);
      int32_t start = p.pos();
      bool ok = run_argument(p, blk, i);
      if (p.halted() || !ok) return false;
      Root value;
      if (kw == KW_COPY) copy_part(p, start, p.pos(), value);
      else if (p.pos() > start) p.element_at(start, value);
      else make_none(value);
      context::set(word, value);
      return true;
    }
    case KW_NOT: case KW_AHEAD: {
      need_argument(blk, i, command);
      Entry entry(p);
      int32_t start = p.pos();
      bool ok = run_argument(p, blk, i);
      if (p.halted()) return false;
      p.set_pos(start);
      p.clamp();
      return kw == KW_NOT ? !ok : ok;
    }
    case KW_INTO: return run_into(p, command, blk, i);
    case KW_REMOVE: {
      need_argument(blk, i, command);
      Cell next = rule_at(blk, i);
      if (next.type() == T_PATH) fire_with(err::script_parse_rule, command);
      int32_t word_at;
      if (position_word(p, &next, &word_at)) {
        i++;
        int32_t here = p.pos();
        int32_t from = word_at < here ? word_at : here;
        remove_part(p, from, word_at < here ? here - word_at : word_at - here);
        p.set_pos(from);
        p.clamp();
        return true;
      }
      Entry entry(p);
      int32_t start = p.pos();
      bool ok = run_argument(p, blk, i);
      if (p.halted() || !ok) return false;
      remove_part(p, start, p.pos() - start);
      p.set_pos(start);
      p.clamp();
      return true;
    }
    case KW_COLLECT: return run_collect(p, command, blk, i);
    case KW_KEEP: return run_keep(p, command, blk, i);
    case KW_CHANGE: return run_change(p, command, blk, i);
    case KW_INSERT: return run_insert(p, command, blk, i);
    case KW_QUOTE: {
      need_argument(blk, i, command);
      Root lit(rule_at(blk, i));
      i++;
      return match_literal(p, lit, blk, i - 1);
    }
    case KW_IF: {
      if (i >= rule_tail(blk) || rule_at(blk, i).type() != T_PAREN) fire_with(err::script_parse_end, command);
      Root paren(rule_at(blk, i)), value;
      i++;
      if (!eval_action(p, paren, value, blk, i - 1)) return false;
      bool ok = is_truthy(value);
      event(p, g_ev_match, ok, blk, index);
      return ok;
    }
    case KW_CASE: {
      if (i >= rule_tail(blk) || rule_at(blk, i).type() != T_WORD) fire_with(err::script_parse_end, command);
      Cell flag;
      Cell w = rule_at(blk, i);
      bool strict = word_value(&w, &flag) && is_truthy(&flag);
      i++;
      // Without a rule after its word there is nothing to match.
      if (i >= rule_tail(blk)) return true;
      Entry entry(p);
      struct Restore {
        Parser& p; int32_t c;
        ~Restore() { p.comparison = c; }
      } restore{p, p.comparison};
      p.comparison = strict ? C_STRICT_EQUAL : C_EQUAL;
      return run_argument(p, blk, i);
    }
    case KW_END: {
      bool ok = p.at_end();
      event(p, g_ev_match, ok, blk, index);
      return ok;
    }
    case KW_NONE:
      event(p, g_ev_match, true, blk, index);
      return true;
    case KW_FAIL:
      event(p, g_ev_match, false, blk, index);
      return false;
    case KW_BREAK: case KW_REJECT:
      p.break_flag = true;
      p.pop_flag = true;
      event(p, g_ev_match, kw == KW_BREAK, blk, index);
      return kw == KW_BREAK;
  }
  return false;
}

// Runs a rule block (rooted) from its head; on failure the input returns to
// where the block was entered. *ran_to_end: left by its tail or by `|`.
bool run_block(Parser& p, Cell* blk, bool* ran_to_end) {
  Entry entry(p);
  *ran_to_end = false;
  int32_t start = p.pos();
  int32_t i = blk->head() < 0 ? 0 : blk->head();
  if (p.callback) block::append_cell(p.trace_stack, blk);
  struct Unstack {
    Parser& p;
    ~Unstack() {
      if (p.callback) block::rs_remove_last(p.trace_stack);
    }
  } unstack{p};
  event(p, g_ev_push, true, blk, i);
  if (p.halted()) return false;
  for (;;) {
    int32_t t = rule_tail(blk);
    if (i >= t) break;
    bool ok;
    if (!p.callback) {
      // No fetch event can run code between the look for `|` and the
      // rule: the cell is read once.
      resolve_slot(blk, i);
      Cell c = rule_at(blk, i);
      uint8_t kw = keyword_of(&c);
      if (kw == KW_BAR) break;
      i++;
      ok = run_fetched_rule(p, c, kw, blk, i);
    } else {
      Cell c = rule_at(blk, i);
      if (keyword_of(&c) == KW_BAR) break;
      ok = run_rule(p, blk, i);
    }
    if (p.halted()) return false;
    if (p.pop_flag) {
      p.pop_flag = false;
      *ran_to_end = i >= rule_tail(blk);
      event(p, g_ev_pop, ok, blk, i);
      return ok;
    }
    if (!ok) {
      p.set_pos(start);
      p.clamp();
      int32_t tl = rule_tail(blk), k = i;
      while (k < tl) {
        Cell a = rule_at(blk, k);
        if (keyword_of(&a) == KW_BAR) break;
        k++;
      }
      if (k >= tl) {
        event(p, g_ev_pop, false, blk, i);
        return false;
      }
      i = k + 1;
    }
  }
  *ran_to_end = true;
  event(p, g_ev_pop, true, blk, i);
  return true;
}

// ---------------------------------------------------------------------------
// The native

inline Cell* arg(int32_t n) { return stack::arguments + n; }

void parse_(bool check, const int32_t* refs) {
  if (check) natives::check_arguments(natives::N_PARSE, refs);
  Root input(*arg(0)), rules(*arg(1)), callback, trace_stack, result;
  make_none(result);
  Parser p;
  p.in = input;
  p.kind = kind_of(input->type());
  p.comparison = refs[0] >= 0 ? C_STRICT_EQUAL : C_EQUAL;
  p.result_block = result;
  {
    int32_t t = p.tail();
    if (input->head() < 0) input->set_head(0);
    if (input->head() > t) input->set_head(t);
  }
  if (refs[1] >= 0) {
    Cell* part = arg(refs[1]);
    int32_t limit;
    if (part->type() == T_INTEGER) limit = input->head() + part->i2();
    else if (part->type() == T_FLOAT || part->type() == T_PERCENT) limit = input->head() + static_cast<int32_t>(part->f());
    else if (part->type() != input->type() || part->node() != input->node()) {
      Root word(refs::part), value(*part);
      word->set_type(T_WORD);
      fire(err::script_invalid_refine_arg, word, value);
    } else {
      limit = part->head();
    }
    if (limit <= 0) {
      make_logic(stack::arguments, p.at_end());
      stack::top = stack::arguments + 1;
      return;
    }
    p.limit = limit;
  }
  if (refs[2] >= 0) {
    callback.cell = *arg(refs[2]);
    p.callback = callback;
    block::make_at(trace_stack, 8);
    p.trace_stack = trace_stack;
  }
  bool ran_to_end = false;
  bool ok = run_block(p, rules, &ran_to_end);
  if (exit_pending()) return;
  if (p.stopped) {
    ok = p.stop_result;
  } else {
    ok = ok && ran_to_end && p.at_end();
    event(p, g_ev_end, ok, rules, rule_tail(rules));
    if (exit_pending()) return;
  }
  if (result->type() == T_BLOCK) *stack::arguments = result.cell;
  else make_logic(stack::arguments, ok);
  stack::top = stack::arguments + 1;
}

void make_keywords() {
  struct { const char* text; uint8_t kw; } table[] = {
    {"|", KW_BAR}, {"skip", KW_SKIP}, {"any", KW_ANY}, {"some", KW_SOME}, {"opt", KW_OPT},
    {"while", KW_WHILE}, {"to", KW_TO}, {"thru", KW_THRU}, {"copy", KW_COPY}, {"set", KW_SET},
    {"not", KW_NOT}, {"into", KW_INTO}, {"remove", KW_REMOVE}, {"collect", KW_COLLECT},
    {"keep", KW_KEEP}, {"ahead", KW_AHEAD}, {"change", KW_CHANGE}, {"case", KW_CASE},
    {"insert", KW_INSERT}, {"quote", KW_QUOTE}, {"if", KW_IF}, {"end", KW_END}, {"none", KW_NONE},
    {"fail", KW_FAIL}, {"break", KW_BREAK}, {"reject", KW_REJECT},
  };
  for (auto& e : table) {
    uint32_t s = symbol::resolve(symbol::make(e.text));
    if (s >= g_keyword.size()) g_keyword.resize(s + 1, KW_NO);
    g_keyword[s] = e.kw;
  }
  auto canon = [](const char* t) { return symbol::resolve(symbol::make(t)); };
  g_only = canon("only");
  g_pick = canon("pick");
  g_after = canon("after");
  g_set = canon("set");
  g_into = canon("into");
  g_end = canon("end");
  g_ev_push = canon("push");
  g_ev_pop = canon("pop");
  g_ev_fetch = canon("fetch");
  g_ev_match = canon("match");
  g_ev_iterate = canon("iterate");
  g_ev_paren = canon("paren");
  g_ev_end = g_end;
}

}  // namespace

void register_native() {
  make_keywords();
  natives::define({natives::N_PARSE, "parse",
                   R"~(["Parses a series according to grammar rules"
                        input [binary! any-block! any-string!] "Input series to parse"
                        rules [block!] "Rules to parse by"
                        /case "Uses case-sensitive comparison"
                        /part "Limits to a given length or position"
                        length [number! series!]
                        /trace "Calls a function for each parse event"
                        callback [function!] "Takes event, match?, rule, input and stack; returns logic!"
                        return: [logic! block!]])~",
                   parse_});
}

}  // namespace vyn::parse
