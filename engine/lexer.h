// The lexer: Vyn source text (UTF-8) to values.
//
// A table-driven automaton delimits each token and names its kind; a
// per-kind scanner checks the token and a per-kind loader builds its value.
// Nested blocks, parens, maps, paths and point literals are built on one
// value stack shared by every scan in progress (a heap array marked by the
// collector), so nesting depth costs heap cells, never C++ stack.
//
// Every entry takes the text as bytes that must not move while the scan
// runs: never an address inside a series buffer (use scan_value for string!
// and binary! sources, which copies them first).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::lexer {

// Trace events (bits of an event mask).
enum Event : uint32_t {
  EV_PRESCAN = 1, EV_SCAN = 2, EV_LOAD = 4, EV_OPEN = 8, EV_CLOSE = 16, EV_ERROR = 32,
  EV_ALL = 63
};

// What a trace callback is told. Positions are 0-based offsets into the
// text: characters when the source is a string!, bytes otherwise.
struct TraceInfo {
  uint32_t event;      // one Event bit
  int32_t type;        // a datatype id; 0 for none; -kind for tokens without a datatype
  int32_t line;        // current line, from 1
  // The value just loaded (load events), else null. It lies on the value
  // stack: copy it before anything that may scan again.
  const Cell* value;
  int32_t start;       // the token
  int32_t end;
  // In: where the source's head is put for this event (the token end, or its
  // start for open events and prescan events of negative types). Out: a
  // changed value moves the scan to that position.
  int32_t head;
  const Cell* source;  // the string!/binary! scanned, or null
};
// Answers whether the lexer is to go on with the token (false skips it; for
// an error event, false abandons the token quietly and scanning goes on).
using TraceFn = bool (*)(void* context, TraceInfo& info);

struct Options {
  bool one = false;      // stop after one top-level value
  bool prescan = false;  // only delimit tokens and guess the datatype
  bool scan = false;     // check tokens, name the datatype, build nothing (implies one)
  bool wrap = false;     // with one: still return the value inside a block
  TraceFn trace = nullptr;
  void* trace_context = nullptr;
  uint32_t event_mask = EV_ALL;
  const Cell* source = nullptr;  // the series the text was taken from (positions, marking)
  Cell* into = nullptr;          // append to this block instead of making one (stable cell)
  int32_t* consumed = nullptr;   // receives the length consumed (characters for a string! source)
};

// Token kinds (final automaton states minus 65).
enum Kind : int32_t {
  K_EOF = 1, K_ERROR, K_BLOCK_OPEN, K_BLOCK_CLOSE, K_PAREN_OPEN, K_PAREN_CLOSE, K_BRACE_OPEN,
  K_BRACE_CLOSE, K_MAP_OPEN, K_PATH, K_CONSTRUCT, K_COMMENT, K_COMMA, K_STRING, K_WORD,
  K_ISSUE, K_INTEGER, K_REFINEMENT, K_CHAR, K_FILE, K_BINARY, K_PERCENT, K_FLOAT,
  K_FLOAT_SPECIAL, K_TUPLE, K_DATE, K_PAIR, K_POINT, K_TIME, K_MONEY, K_TAG, K_URL, K_EMAIL,
  K_HEX, K_RAW_STRING, K_REF,
  KIND_COUNT = 36
};

// Tables, stack, scratch buffer, collector marker and the hooks the lexer
// serves (word lexical class, `to block!` of a string). Called once at start-up.
void init();

// The scan entry. `result` (a stable cell, or null for none) receives the
// value (one, not wrap, at least one value) or a block of all values; with
// `into` they are appended to that block. Answers the datatype id of the
// last token handled (for one: of the first complete value), 34 (error!)
// after a quiet syntax error, 0 when the last token has no datatype.
// Syntax errors are raised as language errors (category syntax) in load
// mode; in prescan and scan modes they only answer error!.
int32_t scan(Cell* result, const uint8_t* text, size_t length, const Options& options);

// Load mode over UTF-8 text into `out_block` (a stable cell).
inline int32_t transcode(const uint8_t* utf8, size_t len, Cell* out_block, const Options& options = {}) {
  return scan(out_block, utf8, len, options);
}

// Scans a string! (its characters from the head; `length` characters, -1
// to the tail) or a binary! (its bytes from the head, as they are: a byte
// order mark is the caller's to skip); the text is copied first. Positions
// and the consumed length count characters for a string!.
int32_t scan_value(Cell* result, Cell* source, int32_t length, const Options& options);

// The events a callback asks for, from the first value of its body: a block
// of the words prescan scan load open close error (any case); anything else
// (or an empty body) asks for all of them.
uint32_t event_mask_of(const Cell* body_block);

// Number readers for conversions of string characters (unit 1, 2 or 4).
// `*error` is set to a negative value on failure.
// An optional sign, digits with apostrophes skipped. Another character: -1,
// the digits read so far are the value. Out of 32 bits: -2 and 0
// (-2147483648 is accepted).
int32_t scan_integer(const uint8_t* first, int32_t count, uint32_t unit, int32_t* error);
// Commas read as full stops, apostrophes dropped; invalid text: -1 and NaN.
double scan_float(const uint8_t* first, int32_t count, uint32_t unit, int32_t* error);
// [sign][CUR$ or $]digits[.digits] into `target` (a stable cell); invalid: -1.
void scan_money(const uint8_t* first, int32_t count, uint32_t unit, int32_t* error, Cell* target);

// The float syntax of tokens and conversions: [signs]digits['digits][.digits][e[sign]digits].
bool float_syntax_q(const uint8_t* start, const uint8_t* end);

// Turns a block of keys and values (a stable cell) into a map! in place:
// map::load_block, set by lexer::init. While null, a map literal raises
// internal not-done.
extern Cell* (*map_make_at)(Cell* block);

// ---------------------------------------------------------------------------
// Internals shared by the lexer's source files.

namespace detail {

// Class-table flag bits, ORed over the bytes of a token.
constexpr uint32_t F_CONTINUATION = 1u << 8;  // a byte 80h-BFh
constexpr uint32_t F_LINE = 1u << 9;          // a line feed
constexpr uint32_t F_BRACE_LINE = 1u << 17;
constexpr uint32_t F_PERCENT = 1u << 18;
constexpr uint32_t F_GREATER = 1u << 19;
constexpr uint32_t F_LESSER = 1u << 20;
constexpr uint32_t F_SIGN = 1u << 21;
constexpr uint32_t F_NUL = 1u << 22;
constexpr uint32_t F_SHARP = 1u << 23;
constexpr uint32_t F_EXPONENT = 1u << 24;
constexpr uint32_t F_APOSTROPHE = 1u << 25;
constexpr uint32_t F_COLON = 1u << 26;
constexpr uint32_t F_COMMA = 1u << 27;
constexpr uint32_t F_DOT = 1u << 28;
constexpr uint32_t F_CARET = 1u << 29;
constexpr uint32_t F_UTF8_2_3 = 1u << 30;
constexpr uint32_t F_UTF8_4 = 1u << 31;
constexpr uint32_t F_MULTIBYTE = F_UTF8_2_3 | F_UTF8_4 | F_CONTINUATION;

constexpr int32_t STATES = 65;
constexpr int32_t CLASSES = 40;
constexpr int32_t CLASS_END = 39;
constexpr int32_t FIRST_FINAL = 66;

extern const std::array<uint32_t, 256> class_table;
// Rows padded to 64 columns, so a row is reached by a shift.
constexpr int32_t ROW = 64;
extern const std::array<std::array<uint8_t, ROW>, STATES> transitions;
// The same transitions by byte (state x 256): the token loop's next state
// then does not wait for the byte's class.
extern const std::array<std::array<uint8_t, 256>, STATES> byte_transitions;
extern const std::array<uint8_t, 102> state_type;

inline uint32_t class_of(uint8_t b) { return class_table[b] & 0xFFu; }

// Entry states.
constexpr int32_t S_START = 0;
constexpr int32_t S_BRACED = 4;
constexpr int32_t S_POINT = 35;
constexpr int32_t S_PATH = 59;

// One running scan. Stack positions are indexes into the value stack,
// which may be reallocated whenever it grows.
struct State {
  State* next;
  State* parent;
  uint32_t head;   // first cell of this scan
  uint32_t level;  // first cell of the innermost open series
  uint32_t tail;   // next free cell
  const uint8_t* input;
  const uint8_t* input_end;
  const uint8_t* position;
  const uint8_t* token_end;
  int32_t line;
  int32_t line_breaks;   // line feeds between the previous token and this one
  int32_t error_type;
  int32_t type;
  int32_t entry;
  int32_t exit;
  int32_t open_kind;
  int32_t last_type;
  const uint8_t* brace_start;
  int32_t brace_depth;
  uint32_t brace_flags;
  int32_t brace_breaks;
  int32_t point_breaks;
  int32_t point_entry;     // the entry state to go back to after a point literal
  uint32_t closed_offset;  // opening offset of the series closed last
  bool moved;              // a callback moved the position during this token
  TraceFn trace;
  void* trace_context;
  uint32_t event_mask;
  Cell source;           // none, or the series scanned (marked)
  bool load;             // values are built (neither prescan nor scan)
  bool prescan;
  const uint8_t* cache_position;
  int32_t cache_index;
};

// A quiet abort: the token is abandoned without raising (prescan and scan
// modes, or a callback that declined an error).
struct QuietAbort {};

// The value stack.
extern Cell* stack;
extern uint32_t stack_capacity;
void grow_stack();
// A new cell at the tail (unset!, with the new-line flag when the token
// follows a line break); valid until the next alloc_cell.
inline Cell* alloc_cell(State& s) {
  if (s.tail >= stack_capacity) grow_stack();
  Cell* c = stack + s.tail++;
  c->header = T_UNSET | (s.line_breaks > 0 ? HDR_NEW_LINE : 0u);
  return c;
}
inline Cell* at(uint32_t i) { return stack + i; }

// Open markers: triple! cells in front of the contents of an open series.
inline bool is_marker(const Cell* c) { return c->type() == T_TRIPLE; }
inline int32_t marker_kind(const Cell* c) { return static_cast<int32_t>(c->w2 & 0xFFFFu); }
inline Cell* innermost_marker(State& s) { return s.level > s.head ? at(s.level - 1) : nullptr; }

void open_series(State& s, int32_t type, const uint8_t* start, const uint8_t* end);
int32_t close_series(State& s, const uint8_t* start, const uint8_t* end, int32_t type, bool quiet);
[[noreturn]] void syntax_error(State& s, const uint8_t* start, const uint8_t* end, int32_t type);
bool fire_event(State& s, uint32_t event, int32_t type, int32_t value_index, const uint8_t* start,
                const uint8_t* end);
int32_t char_index(State& s, const uint8_t* position);
// Unicode blanks: skip them / find the first one (the word then ends there).
const uint8_t* scan_unicode(State& s, const uint8_t* start, const uint8_t* end, int32_t type);
const uint8_t* word_end(State& s, const uint8_t* start, const uint8_t* end, int32_t type);
bool paren_comma_q(const uint8_t* p, const uint8_t* end);
void path_next(State& s);

// Scanners and loaders, indexed by kind - 1.
using Routine = void (*)(State& s, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load);
extern const Routine scanners[KIND_COUNT];
extern const Routine loaders[KIND_COUNT];

// The string loader's core: decodes [p, e) (caret escapes when `escapes`)
// into a new value of `type` at the stack's tail; false when invalid
// (nothing is left on the stack then).
bool make_text(State& s, const uint8_t* p, const uint8_t* e, uint32_t flags, uint8_t type,
               bool escapes, bool load);
// One caret escape starting after the caret; *cp is -1 when invalid.
const uint8_t* decode_escape(const uint8_t* p, const uint8_t* end, int32_t* cp);

}  // namespace detail
}  // namespace vyn::lexer
