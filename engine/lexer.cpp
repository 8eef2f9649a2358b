// The lexer's driver: the scan entry, the token loop, the shared value
// stack, nesting, paths, syntax errors, trace events and the number readers
// that conversions use.
#include "engine/lexer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "datatypes/block.h"
#include "datatypes/map.h"
#include "runtime/errors.h"
#include "datatypes/money.h"
#include "datatypes/string.h"
#include "runtime/symbol.h"
#include "datatypes/word.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/float_text.h"
#include "runtime/heap.h"
#include "runtime/memory.h"
#include "runtime/unicode.h"

namespace vyn::lexer {

// Turns text into cells. scan_value copies a string or binary into a byte buffer and calls scan,
// which links a State into the chain of running scans; run then cuts the bytes into tokens with
// the transition tables and passes them to scanners and loaders. Values collect on one cell stack
// shared by nested scans: open_series pushes a marker, close_series folds the cells after it into
// one series cell. init has to come before the first scan, and nested scans end in reverse order.
// The readers at the end convert single numbers without the token loop.
Cell* (*map_make_at)(Cell* block) = nullptr;

namespace detail {

// Cells of the running scans, one range after another. grow_stack may move the array, so keep an
// index, not a Cell*, across anything that can push a cell.
Cell* stack = nullptr;
uint32_t stack_capacity = 0;

namespace {

constexpr uint32_t FIRST_STACK_CELLS = 1000;
constexpr uint32_t MAX_STACK_CELLS = 1u << 26;  // 1 GB of cells
constexpr uint32_t SCRATCH_SIZE = 100000;

State* g_first = nullptr;  // the chain of running scans
State* g_last = nullptr;
uint8_t* g_scratch = nullptr;
// First free byte of the scratch buffer. Nested scan_value calls take space above it and put it
// back when they end.
uint32_t g_scratch_top = 0;

// Every scan's cells, the sources they read.
void mark_buffers() {
  // A nested scan starts at its parent's tail, so the ranges adjoin without overlapping. Cells
  // past the last tail are not marked: copy what is still needed before lowering tail.
  for (State* s = g_first; s; s = s->next) {
    collector::mark_cells(stack + s->head, stack + s->tail);
    collector::mark_cell(&s->source);
  }
}

// Expects s to be the last of the chain. That holds because the State is a local of scan, and a
// nested call returns or unwinds before the outer one.
void unlink(State* s) {
  g_last = s->parent;
  if (s->parent) s->parent->next = nullptr;
  else g_first = nullptr;
}

// Line feeds among the blanks skipped before a token.
inline int32_t count_lines(const uint8_t* p, const uint8_t* e) {
  int32_t n = 0;
  for (; p < e; p++) n += (*p == '\n');
  return n;
}

// UTF-8 continuation bytes have the bits 10xxxxxx: in é (C3 A9), A9 gives 80 and continues the
// character, C3 gives C0 and starts it.
inline bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Characters from p to e (a character is a byte that does not continue a
// UTF-8 sequence); the texts scanned as strings are valid UTF-8.
int32_t count_chars(const uint8_t* p, const uint8_t* e) {
  int32_t n = 0;
  for (; p < e; p++) n += !is_continuation(*p);
  return n;
}

const uint8_t* skip_chars(const uint8_t* p, const uint8_t* e, int32_t n) {
  while (n > 0 && p < e) {
    p++;
    while (p < e && is_continuation(*p)) p++;
    n--;
  }
  return p;
}

// Copies the cells [first, first + count) into a new series of `type` made
// in `target` (its header flags kept), or appends them to `into`.
void cells_to_block(Cell* target, uint32_t first, uint32_t count, uint8_t type, Cell* into) {
  // Appending leaves target unused, so it may be null on this path.
  if (into) {
    if (!count) return;
    uint8_t* dst = memory::alloc_tail_bytes(into->node(), count * sizeof(Cell));
    std::memcpy(dst, stack + first, count * sizeof(Cell));
    return;
  }
  // Room for one cell is asked for even when count is 0; `used` still gives the empty series a
  // length of 0.
  Node n = memory::make_cells(std::max(count, 1u));
  SeriesBuffer* b = memory::buffer(n);
  std::memcpy(b->cells(), stack + first, count * sizeof(Cell));
  b->used = count * sizeof(Cell);
  // The old header is read, so target must already be a valid cell. In close_series it is the
  // marker itself, whose fields are gone after this.
  uint32_t flags = target->header & ~HDR_TYPE_MASK;
  *target = Cell{flags | type, 0, n, 0};
}

// Drops every open series after an error (the scan's cells are dropped
// when the error passes through the scan entry).
void close_all(State& s) {
  s.level = s.head;
  s.tail = s.head;
  s.entry = S_START;
}

// "(line N)".
void location_text(State& s, Cell* out) {
  std::string t = "(line " + std::to_string(s.line) + ")";
  string::load(t.data(), static_cast<int32_t>(t.size()), out);
}

// Whole characters from start up to a line feed, the end of the text or
// 30 bytes. Bytes that are not valid UTF-8 are taken as Latin-1 characters.
void near_text(State& s, const uint8_t* start, Cell* out) {
  std::string t;
  const uint8_t* p = start;
  const uint8_t* e = s.input_end;
  while (p < e && *p != '\n') {
    int32_t cp;
    const uint8_t* q = *p < 0x80 ? p + 1 : unicode::fast_decode_utf8_char(p, e, &cp);
    if (*p < 0x80) cp = *p;
    else if (cp < 0) cp = *p, q = p + 1;
    // Measured in source bytes at the end of the character, so none is cut in half: a two-byte
    // character at offset 29 would end at 31 and is left out.
    if (q - start > 30) break;
    uint8_t seq[4];
    int32_t n = unicode::encode_utf8_char(cp, seq);
    t.append(reinterpret_cast<const char*>(seq), static_cast<size_t>(n));
    p = q;
  }
  string::load(t.data(), static_cast<int32_t>(t.size()), out);
}

// The delimiter a missing-delimiter error names.
int32_t missing_delimiter(State& s, int32_t type) {
  uint8_t b;
  // -4 means that the text ended inside a series. '_' matches no closer, so the switch names the
  // closing delimiter: `[1 2` gives `]`.
  if (type == -4) b = '_';
  else if (s.position < s.input_end) b = *s.position;
  else b = s.input_end > s.input ? s.input_end[-1] : 0;
  switch (s.open_kind) {
    case T_BLOCK: case T_MAP: return b == ']' ? '[' : ']';
    case T_PAREN: case T_POINT2D: return b == ')' ? '(' : ')';
    default: return 0;
  }
}

struct Delimited {
  const uint8_t* stop;  // the byte that ended the token (not part of it), or the end
  uint32_t flags;       // class entries ORed over the bytes read
  int32_t state;        // the final state
  int32_t previous;     // the state before it
};

// The automaton over one token: a transition and a class lookup per byte
// (the class only for its flags). Kept apart from the token loop so its few
// variables stay in registers.
__attribute__((noinline)) Delimited delimit(const uint8_t* p, const uint8_t* const end, uint32_t current) {
  const uint8_t* const table = byte_transitions[0].data();
  const uint32_t* const classes = class_table.data();
  uint32_t flags = 0;
  for (; p < end; ++p) {
    // One row of 256 entries per state: state 2 with byte 'A' (65) reads entry 2 * 256 + 65 = 577.
    uint32_t next = table[current * 256 + *p];
    flags |= classes[*p];
    if (next >= FIRST_FINAL) return Delimited{p, flags, static_cast<int32_t>(next), static_cast<int32_t>(current)};
    current = next;
  }
  // At the end of the text the CLASS_END column takes the place of a next byte, so the last token
  // gets its final state without a read past the end.
  return Delimited{p, flags, transitions[current][CLASS_END], static_cast<int32_t>(current)};
}

// The token loop.
void run(State& s, bool one, bool prescan) {
  // A token can pass three callbacks: prescan before it is examined, scan after its check, load
  // after its value was pushed. Declining one of the first two keeps the token from being checked
  // or loaded; declining the last drops the value. A prescan without a callback goes no further
  // than the structural scanners.
  const uint8_t* const end = s.input_end;
  while (s.position < end) {
    // The automaton delimits one token. Blanks before it leave
    // the automaton in its start state, which no other state returns to:
    // they are skipped first, so the token loop counts nothing per byte.
    int32_t state = s.entry;
    const uint8_t* const start = s.position;
    const uint8_t* p = start;
    int32_t breaks = 0;
    if (state == S_START) {
      while (p < end) {
        uint32_t c = class_of(*p);
        if (c > 1 && c != 35) break;
        breaks += c == 1;
        ++p;
      }
    }
    const uint8_t* tstart = p;
    Delimited d = delimit(p, end, static_cast<uint32_t>(state));
    p = d.stop;
    uint32_t flags = d.flags;
    int32_t previous = d.previous;
    state = d.state;
    flags &= ~0xFFu;
    s.line_breaks = breaks;
    // F_LINE just tells that counting is worthwhile, since delimit also ORs in the byte that ended
    // the token. count_lines looks at the token's own bytes, so a line feed that ends the token is
    // left for the blanks before the next one.
    s.line += breaks + ((flags & F_LINE) ? count_lines(tstart, p) : 0);
    s.position = s.token_end = p;
    s.exit = previous;
    s.error_type = -1;
    s.type = state_type[state];
    // Turns the final state into a kind; kind 1 uses the first entry of the scanner and loader
    // tables.
    int32_t kind = state - 65;
    s.moved = false;
    // A point literal is one token: its value starts where its paren did.
    if (kind == K_POINT) {
      s.entry = s.point_entry;
      s.line_breaks = s.point_breaks;
    }

    // Prescanning runs the structural scanners at once.
    bool scanned = false;
    if (prescan && kind <= K_STRING) {
      try {
        scanners[kind - 1](s, tstart, p, flags, false);
      } catch (const QuietAbort&) {
        // syntax_error has set s.type to T_ERROR, which scan then returns.
        return;
      }
      scanned = true;
    }

    // Unicode blanks are not part of a word.
    if (kind == K_WORD && (flags & F_MULTIBYTE)) {
      tstart = scan_unicode(s, tstart, p, T_WORD);
      // Nothing but blanks: position is already past them, so the loop takes the next token, or
      // treats this one as the end of the text.
      if (tstart == p) {
        if (p < end) continue;
        kind = K_EOF;
        s.type = 0;
      }
    }

    // Go on with the token? (a callback decides when there is one)
    bool go;
    if (!s.trace) go = !prescan;
    else if (s.entry == S_BRACED) go = true;
    else go = fire_event(s, EV_PRESCAN, s.type ? s.type : -kind, -1, tstart, s.position);

    // The scanner checks, the loader builds.
    if (go) {
      bool load = !one || s.load;
      if (kind <= K_COMMA) {
        if (!scanned) {
          try {
            scanners[kind - 1](s, tstart, p, flags, s.load);
          } catch (const QuietAbort&) {
            // With `one` and no loading the scan is over. Otherwise it goes on: when loading, an
            // abort means that a callback declined the error.
            if (!load) return;
          }
        }
      } else {
        bool aborted = false;
        Routine scanner = scanners[kind - 1];
        Routine loader = loaders[kind - 1];
        bool scan_event = s.trace && (s.event_mask & EV_SCAN);
        // The string loader makes the same checks as the string scanner.
        bool check = !s.load || scan_event || (scanner && !(kind == K_STRING && !s.trace));
        if (check) {
          if (!(scanned && kind == K_STRING)) {
            // A kind without a scanner is checked by its own loader, called with false where the
            // loading call passes true.
            try {
              (scanner ? scanner : loader)(s, tstart, p, flags, false);
            } catch (const QuietAbort&) {
              aborted = true;
            }
          }
          if (s.trace) {
            // While tracing, the callback's answer replaces the choice made above; an event
            // outside the mask counts as accepted.
            load = aborted ? false : fire_event(s, EV_SCAN, s.type ? s.type : -kind, -1, tstart, s.position);
          } else if (aborted) {
            load = false;
          }
        }
        if (load && loader && !aborted) {
          uint32_t before_tail = s.tail;
          bool made = false;
          try {
            loader(s, tstart, p, flags, true);
            made = true;
          } catch (const QuietAbort&) {
          }
          // The value is held by index, as the callback may scan other text and move the stack.
          // Declining it lowers tail again, which takes the value off.
          if (made && s.trace && s.tail > before_tail) {
            uint32_t i = s.tail - 1;
            if (!fire_event(s, EV_LOAD, at(i)->type(), static_cast<int32_t>(i), tstart, s.position))
              s.tail = i;
          }
        }
      }
    }

    // Inside a path, look past the segment.
    if (s.entry == S_PATH && state != 75 && state != 67) {
      try {
        path_next(s);
      } catch (const QuietAbort&) {
        if (!s.load) return;
      }
    }

    // A token abandoned where it started (an invalid first byte whose
    // error a callback declined) must not be read again forever.
    if (s.position <= tstart && tstart < end && !s.moved) {
      // Steps over one whole character. A position that a callback chose (s.moved) is left alone,
      // even when it lies before the token.
      s.position = tstart + 1;
      while (s.position < end && is_continuation(*s.position)) s.position++;
    }

    // One value, or prescan: stop once a value is complete.
    if ((one || prescan) && s.type > 0 && s.entry != S_PATH && s.entry != S_BRACED && state != 75) {
      // One finished value, or none, ends the run; a marker means that the series is still open.
      // Loading `[1 2] 3`, the lone cell is a marker after `[` and a block after `]`, where the
      // loop stops with ` 3` unread.
      uint32_t n = s.tail - s.head;
      if (n == 0 || (n == 1 && !is_marker(at(s.head)))) {
        s.last_type = s.type;
        break;
      }
    }
    s.last_type = s.type;
  }
  // The text ended inside a braced string. An error already recorded is not raised again.
  if (s.entry == S_BRACED && s.type != T_ERROR) syntax_error(s, s.brace_start, end, T_STRING);
}

}  // namespace

// Doubles the capacity, so init must have given the stack its first cells. Treat any Cell* into
// the stack as stale afterwards.
void grow_stack() {
  if (stack_capacity >= MAX_STACK_CELLS) fire(err::internal_no_memory);
  uint32_t n = stack_capacity * 2;
  stack = static_cast<Cell*>(heap::resize(stack, static_cast<size_t>(n) * sizeof(Cell)));
  stack_capacity = n;
}

// The marker records the way back: w1 is its distance from the old level, w2 the kind, w3 where
// the series began in the text. For `[1 [` from index 0 the markers lie at 0 and 2; the second
// stores 2 - 1 = 1 and level becomes 3. When the callback declines, no marker is pushed and later
// values fall into the enclosing series.
void open_series(State& s, int32_t type, const uint8_t* start, const uint8_t* end) {
  if (!start) start = s.position;
  if (!end) end = start;
  Cell* m = innermost_marker(s);
  if (m && marker_kind(m) == T_POINT2D) syntax_error(s, start, end, T_POINT2D);
  if (s.trace && !fire_event(s, EV_OPEN, type, -1, start, end)) return;
  uint32_t index = s.tail;
  Cell* c = alloc_cell(s);
  c->header = (c->header & ~HDR_TYPE_MASK) | T_TRIPLE;
  c->w1 = index - s.level;
  c->w2 = static_cast<uint32_t>(type);
  c->w3 = static_cast<uint32_t>(start - s.input);
  s.level = s.tail;
  s.entry = S_START;
}

// Returns the kind that was open, or 0 when the callback declined and the series stays open. A
// type of -1 closes whatever is innermost; T_SET_PATH turns an open path! into a set-path!. A map
// closed with T_BLOCK becomes a block! cell, and just the returned T_MAP tells that it was opened
// as a map.
int32_t close_series(State& s, const uint8_t* start, const uint8_t* end, int32_t type, bool quiet) {
  Cell* m = innermost_marker(s);
  int32_t open = m ? marker_kind(m) : 0;
  if (!quiet && s.trace) {
    int32_t t = (type <= 0 || (open == T_MAP && type != T_MAP)) ? open : type;
    const uint8_t* from = m ? s.input + m->w3 : start;
    if (!fire_event(s, EV_CLOSE, t, -1, from, end)) {
      s.entry = S_START;
      return 0;
    }
    m = innermost_marker(s);  // the stack may have moved during the callback
  }
  if (!m) {
    s.open_kind = type;
    syntax_error(s, start, end, -3);
  }
  int32_t closer = type;
  if (type == -1) {
    closer = open;
  } else if (type == T_SET_PATH) {
    if (open != T_PATH) {
      s.open_kind = open;
      syntax_error(s, start, end, -3);
    }
  } else if (type != open && !(type == T_BLOCK && open == T_MAP)) {
    s.open_kind = open;
    syntax_error(s, start, end, -3);
  }
  uint32_t marker = s.level - 1;
  // w3 and w1 are read before cells_to_block overwrites the marker. With the marker at 2 and w1 =
  // 1, level goes back to 1, just after the outer marker.
  s.closed_offset = m->w3;
  s.level = marker - m->w1;
  cells_to_block(at(marker), marker + 1, s.tail - marker - 1, static_cast<uint8_t>(closer), nullptr);
  // Lowered after the copy: making the series may run a collection, and cells past tail would not
  // be marked.
  s.tail = marker + 1;
  s.type = closer;
  Cell* inner = innermost_marker(s);
  int32_t k = inner ? marker_kind(inner) : 0;
  // A series closed inside a path, such as the paren in `a/(b)/c`, goes back to the path state, so
  // that run looks for the next slash.
  s.entry = (inner && k != T_BLOCK && k != T_PAREN && k != T_MAP) ? S_PATH : S_START;
  return open;
}

// Does not return: it throws QuietAbort when not loading or when the callback declines the error,
// and raises the error otherwise. A positive type is the datatype that is malformed, -1 a bad
// character, -2 a malformed construct, -3 and -4 a missing delimiter.
void syntax_error(State& s, const uint8_t* start, const uint8_t* end, int32_t type) {
  if (!s.load) {
    s.type = T_ERROR;
    throw QuietAbort{};
  }
  if (!start) {
    Cell* m = innermost_marker(s);
    start = m ? s.input + m->w3 : s.input;
  }
  if (s.trace) {
    int32_t t = type;
    if (t <= 0) t = s.open_kind > 0 ? s.open_kind : s.type > 0 ? s.type : s.error_type > 0 ? s.error_type : T_ERROR;
    Cell* m = innermost_marker(s);
    // An unfinished path is folded into one cell first, quietly, so that no close event is sent
    // ahead of the error event.
    if (s.entry == S_PATH && m && is_any_path(static_cast<uint8_t>(marker_kind(m))))
      close_series(s, start, end, -1, true);
    if (!fire_event(s, EV_ERROR, t, -1, start, end)) {
      s.type = T_ERROR;
      s.open_kind = 0;
      throw QuietAbort{};
    }
  }
  // A path has no closing delimiter to name, so the error becomes a bad character.
  if (s.open_kind >= T_PATH && s.open_kind <= T_GET_PATH) type = -1;
  // Worked out before open_kind is cleared, as missing_delimiter chooses by it.
  int32_t delimiter = (type == -3 || type == -4) ? missing_delimiter(s, type) : 0;
  s.open_kind = 0;
  close_all(s);
  // Roots keep the first text alive while the next one is allocated.
  Root location, near, arg;
  location_text(s, location);
  near_text(s, start, near);
  if (type > 0) {
    make_datatype(arg, static_cast<uint8_t>(type));
    fire(err::syntax_invalid, location, arg, near);
  }
  if (type == -1) fire(err::syntax_bad_char, location, near);
  if (type == -2) fire(err::syntax_malconstruct, location, near);
  make_char(arg, delimiter);
  fire(err::syntax_missing, location, arg, near);
}

// Counts from the last position asked for, forwards or backwards, instead of from the start of the
// text: with index 10 cached, a position three characters earlier gives 10 - 3 = 7.
int32_t char_index(State& s, const uint8_t* position) {
  if (!s.cache_position) {
    s.cache_position = s.input;
    s.cache_index = 0;
  }
  int32_t i = position >= s.cache_position
                  ? s.cache_index + count_chars(s.cache_position, position)
                  : s.cache_index - count_chars(position, s.cache_position);
  s.cache_position = position;
  s.cache_index = i;
  return i;
}

// Answers true when nobody listens, so callers need no test of their own. False means that the
// callback declined. A callback moves the scan by changing info.head.
bool fire_event(State& s, uint32_t event, int32_t type, int32_t value_index, const uint8_t* start,
                const uint8_t* end) {
  if (!s.trace || !(s.event_mask & event)) return true;
  // The mask has been tested as EV_SCAN by now, so a callback that asked for scan events alone
  // still gets this error.
  if (event == EV_SCAN && type == -K_ERROR) {
    event = EV_ERROR;
    type = T_ERROR;
  }
  if (event == EV_SCAN && (type == T_POINT2D || type == T_POINT3D) && start > s.input) start--;
  if (event == EV_PRESCAN) {
    // The paren may begin a point literal, so no event is sent for it and the token goes on.
    if (type == -K_PAREN_OPEN && paren_comma_q(s.token_end + 1, s.input_end)) return true;
    if (type == T_ERROR && s.brace_depth > 0 && s.brace_start) start = s.brace_start;
    if (type == T_POINT2D) {
      if (start > s.input) start--;
      if (end < s.input_end) end++;
    }
  }
  bool chars = s.source.type() != T_NONE && s.source.type() != T_BINARY;
  auto offset = [&](const uint8_t* p) {
    return chars ? char_index(s, p) : static_cast<int32_t>(p - s.input);
  };
  TraceInfo info{};
  info.event = event;
  info.type = type;
  info.line = s.line;
  info.value = value_index >= 0 ? at(static_cast<uint32_t>(value_index)) : nullptr;
  info.start = offset(start);
  info.end = offset(end);
  // Head starts out at the token's start for open events and for prescan events of a token without
  // a type, and at its end for the others.
  bool at_start = (event == EV_PRESCAN && type < 0) || event == EV_OPEN;
  info.head = at_start ? info.start : info.end;
  info.source = s.source.type() != T_NONE ? &s.source : nullptr;
  int32_t head = info.head;
  bool answer = s.trace(s.trace_context, info);
  if (info.head != head) {
    s.moved = true;
    // The new position is kept within the text: a negative head means its start, one past the end
    // its end. For the string é1 a head of 1 is byte 2.
    int32_t h = std::max(info.head, 0);
    s.position = chars ? skip_chars(s.input, s.input_end, h)
                       : s.input + std::min<int64_t>(h, s.input_end - s.input);
  }
  return answer;
}

// Looks ahead for a point literal: true when a comma comes before any byte outside this set. `1,
// 2)` answers true at the comma; `a b)` passes a and the blank, then answers false at b. Text that
// runs out first also answers true, unless fewer than 3 bytes were given.
bool paren_comma_q(const uint8_t* p, const uint8_t* end) {
  if (end - p < 3) return false;
  for (; p < end; p++) {
    switch (*p) {
      case '\t': case ' ': case '#': case '+': case '-': case '.':
      case 'A': case 'E': case 'F': case 'I': case 'N': case 'a': case 'e': case 'f': case 'i': case 'n':
        continue;
      default:
        if (*p >= '0' && *p <= '9') continue;
        return *p == ',';
    }
  }
  return true;
}

void path_next(State& s) {
  const uint8_t* p = s.position;
  const uint8_t* end = s.input_end;
  uint32_t c = p < end ? class_of(*p) : CLASS_END;
  bool ends = c <= 1 || (c >= 4 && c <= 8) || c == 10 || c == 13 || c == 23 || c == 28 || c >= 37;
  if (ends) {
    // A colon makes a set-path: `a/b:` is closed past the colon, while `a/b:/c` is an error.
    if (p < end && *p == ':') {
      if (p + 1 < end && p[1] == '/') syntax_error(s, p, p + 1, T_PATH);
      // Set before the close, so that a position chosen by the close event's callback stands.
      s.position = p + 1;
      close_series(s, p, p + 1, T_SET_PATH, false);
    } else {
      close_series(s, p, p, -1, false);
    }
    return;
  }
  // Only a slash continues a path; any other byte here would be lost.
  if (p + 1 >= end || *p != '/') syntax_error(s, p, p + 1, T_PATH);
  // The slash is consumed here and entry stays S_PATH, so the next token is read as a segment.
  s.position = p + 1;
}

namespace {

bool unicode_blank(int32_t cp) {
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x180E: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000: case 0x200B: case 0x200C:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

// Skips the Unicode blanks in front of a token. Blanks further on are left for word_end. The
// result equals end when the token is nothing but blanks, which run tests for.
const uint8_t* scan_unicode(State& s, const uint8_t* start, const uint8_t* end, int32_t type) {
  const uint8_t* p = start;
  while (p < end) {
    if (*p < 0x80) return p;
    int32_t cp;
    const uint8_t* q = unicode::fast_decode_utf8_char(p, end, &cp);
    if (cp < 0) syntax_error(s, start, end, type);
    if (!unicode_blank(cp)) return p;
    p = q;
  }
  return p;
}

// Ends a word at its first Unicode blank. Position and token_end are pulled back there, so the
// rest is scanned on its own: from `a`, a no-break space and `b`, the first word is `a`.
const uint8_t* word_end(State& s, const uint8_t* start, const uint8_t* end, int32_t type) {
  const uint8_t* p = start;
  while (p < end) {
    if (*p < 0x80) {
      p++;
      continue;
    }
    int32_t cp;
    const uint8_t* q = unicode::fast_decode_utf8_char(p, end, &cp);
    if (cp < 0) syntax_error(s, start, end, type);
    if (unicode_blank(cp)) break;
    p = q;
  }
  s.position = s.token_end = p;
  return p;
}

}  // namespace detail

using namespace detail;

namespace {

uint8_t lexical_class(const Cell* w) {
  std::string text(symbol::text(w->w2));
  Options o;
  o.one = true;
  o.scan = true;
  return static_cast<uint8_t>(scan(nullptr, reinterpret_cast<const uint8_t*>(text.data()), text.size(), o));
}

// `to block!` of a string: the block of its values, pushed.
Cell* load_text(Cell* text) {
  // Made none first, as cells_to_block reads the header of its target. Without `one` the result is
  // a block even for a single value, and an empty block for empty text.
  Cell* out = make_none(stack::push_cell());
  scan_value(out, text, -1, Options{});
  return out;
}

}  // namespace

void init() {
  if (!stack) {
    stack_capacity = FIRST_STACK_CELLS;
    stack = static_cast<Cell*>(heap::allocate(stack_capacity * sizeof(Cell)));
    g_scratch = static_cast<uint8_t*>(heap::allocate(SCRATCH_SIZE));
    collector::register_marker(mark_buffers);
  }
  // Reset on every call, while the buffers are made once; init must therefore not run during a
  // scan.
  g_first = g_last = nullptr;
  g_scratch_top = 0;
  word::lexical_class_fn = lexical_class;
  block::load_text_hook = load_text;
  money::scan_fn = scan_money;
  map_make_at = map::load_block;
}

int32_t scan(Cell* result, const uint8_t* text, size_t length, const Options& o) {
  if (length > 0x7FFFFFFFu) fire(err::script_too_long);
  State s{};
  s.parent = g_last;
  if (g_last) g_last->next = &s;
  else g_first = &s;
  g_last = &s;
  // Unlinks on return and also when an error unwinds; a State left in the chain would be a
  // dangling pointer for mark_buffers.
  struct Unlinker {
    State* s;
    ~Unlinker() { unlink(s); }
  } unlinker{&s};

  // Starts where the parent's cells end. The parent pushes nothing until this scan is over, so the
  // two ranges cannot collide.
  s.head = s.level = s.tail = s.parent ? s.parent->tail : 0;
  s.input = text;
  s.input_end = text + length;
  s.position = text;
  s.line = 1;
  s.entry = S_START;
  s.error_type = -1;
  s.load = !o.prescan && !o.scan;
  s.prescan = o.prescan;
  s.trace = o.trace;
  s.trace_context = o.trace_context;
  s.event_mask = o.event_mask;
  if (o.source) s.source = *o.source;
  else make_none(&s.source);

  // Everything a load builds stays alive until it ends, so a collection
  // during the scan could only reclaim what was garbage before it, while
  // marking the growing result again at each new series frame. Without a
  // callback nothing else runs meanwhile: collections wait for the end.
  // (Under stress testing they stay on, so the value stack's marking is
  // exercised.)
  struct Pause {
    // A scan nested in a paused one finds the collector inactive and leaves `on` false, so it does
    // not wake the collector before the outer scan ends.
    bool on;
    bool saved;
    ~Pause() {
      if (on) collector::active = saved;
    }
  } pause{s.load && !s.trace && !collector::stress && collector::active, collector::active};
  if (pause.on) collector::active = false;

  try {
    run(s, o.one || o.scan, o.prescan);
  } catch (const QuietAbort&) {
  }

  // An open series left at the end is a missing closing delimiter.
  uint32_t count = s.tail - s.head;
  if (count > 0) {
    // level - 1 is the innermost open marker. At the outermost level the first cell is tested
    // instead.
    Cell* m = s.level > s.head ? at(s.level - 1) : at(s.head);
    if (o.prescan && s.entry == S_PATH && s.type != T_ERROR) {
      if (is_marker(m)) s.type = marker_kind(m);
    } else if (is_marker(m)) {
      s.open_kind = marker_kind(m);
      // An untraced load leaves here by the raised error. The quiet way out is for scans that do
      // not load and for a callback that declined.
      try {
        syntax_error(s, s.input + m->w3, s.input_end, -4);
      } catch (const QuietAbort&) {
        if (result) make_none(result);
        if (o.consumed) *o.consumed = 0;
        return T_ERROR;
      }
    }
  }

  if (!o.scan && (result || o.into)) {
    count = s.tail - s.head;
    // `one` without `wrap` gives the value itself. When there was no value the other branch runs
    // and a new result is an empty block.
    if (o.one && !o.wrap && count >= 1) {
      if (o.into) cells_to_block(nullptr, s.head, 1, T_BLOCK, o.into);
      else *result = *at(s.head);
    } else {
      cells_to_block(result, s.head, count, T_BLOCK, o.into);
    }
  }
  if (o.consumed) {
    bool chars = s.source.type() != T_NONE && s.source.type() != T_BINARY;
    *o.consumed = chars ? char_index(s, s.position) : static_cast<int32_t>(s.position - s.input);
  }
  return s.type;
}

int32_t scan_value(Cell* result, Cell* source, int32_t length, const Options& options) {
  uint8_t t = source->type();
  bool binary = t == T_BINARY;
  if (!binary && !is_any_string(t)) fire(err::script_invalid_arg, source);
  SeriesBuffer* b = memory::buffer(source->node());
  uint32_t unit = binary ? 1 : b->unit();
  int32_t head = std::max(source->head(), 0);
  int32_t avail = std::max(static_cast<int32_t>(b->used / unit) - head, 0);
  // A negative length means up to the tail: with 10 characters and the head at 4, 6 are left, so
  // -1 and 20 both give 6, and 3 gives 3.
  int32_t n = (length < 0 || length > avail) ? avail : length;
  // The most UTF-8 can need: 2 bytes for a character stored in 1, 3 for one stored in 2, 4 for one
  // stored in 4. 100 characters of unit 2 reserve 300 bytes.
  size_t reserve = binary ? static_cast<size_t>(n) : static_cast<size_t>(n) * (unit == 4 ? 4 : unit + 1);

  uint32_t saved_top = g_scratch_top;
  uint8_t* own = nullptr;
  uint8_t* dst;
  if (reserve <= SCRATCH_SIZE - g_scratch_top) {
    dst = g_scratch + g_scratch_top;
    g_scratch_top += static_cast<uint32_t>(reserve);
  } else {
    dst = own = static_cast<uint8_t*>(heap::allocate(reserve ? reserve : 1));
  }
  // The State points into these bytes, so they are given back only after scan is done, also when
  // an error unwinds.
  struct Restore {
    uint32_t top;
    uint8_t* own;
    ~Restore() {
      g_scratch_top = top;
      if (own) heap::free(own);
    }
  } restore{saved_top, own};

  size_t bytes;
  if (binary) {
    std::memcpy(dst, b->data() + head, static_cast<size_t>(n));
    bytes = static_cast<size_t>(n);
  } else {
    bytes = static_cast<size_t>(unicode::string_to_utf8_at(source, dst, n, false));
  }
  Options o = options;
  o.source = source;
  return scan(result, dst, bytes, o);
}

// A body that begins with a block lists the wanted events there: `[scan load]` gives EV_SCAN |
// EV_LOAD. Without such a list all events are wanted; a list that names none of them gives 0.
uint32_t event_mask_of(const Cell* body) {
  if (!body || body->type() != T_BLOCK) return EV_ALL;
  SeriesBuffer* b = memory::buffer(body->node());
  int32_t head = std::max(body->head(), 0);
  if (static_cast<uint32_t>(head) >= b->used / sizeof(Cell)) return EV_ALL;
  const Cell* first = b->cells() + head;
  if (first->type() != T_BLOCK) return EV_ALL;
  SeriesBuffer* events = memory::buffer(first->node());
  const Cell* c = events->cells() + std::max(first->head(), 0);
  const Cell* e = events->cell_tail();
  const std::pair<const Cell*, uint32_t> names[] = {
      {&words::prescan, EV_PRESCAN}, {&words::scan, EV_SCAN},   {&words::load, EV_LOAD},
      {&words::open, EV_OPEN},       {&words::close, EV_CLOSE}, {&words::error, EV_ERROR}};
  uint32_t mask = 0;
  for (; c < e; c++) {
    if (!is_any_word(c->type())) continue;
    uint32_t sym = symbol::resolve(c->w2);
    for (const auto& [w, bit] : names)
      if (symbol::resolve(w->w2) == sym) mask |= bit;
  }
  return mask;
}

// ---------------------------------------------------------------------------
// Number readers.

namespace {

// The characters as ASCII bytes; false when one is not ASCII.
bool ascii_copy(const uint8_t* first, int32_t count, uint32_t unit, std::string& out) {
  out.clear();
  out.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int32_t i = 0; i < count; i++) {
    int32_t c = string::get_char(first + static_cast<size_t>(i) * unit, unit);
    if (c < 0 || c > 0x7F) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace

// Writes *error on failure alone, so the caller sets it beforehand. -1 is a bad character, with
// the number read so far still returned (`12x` gives 12); -2 is a value outside 32 bits, with 0
// returned.
int32_t scan_integer(const uint8_t* first, int32_t count, uint32_t unit, int32_t* error) {
  int32_t i = 0;
  bool negative = false;
  if (count > 0) {
    int32_t c = string::get_char(first, unit);
    if (c == '+' || c == '-') {
      negative = c == '-';
      i = 1;
    }
  }
  int64_t v = 0;
  for (; i < count; i++) {
    int32_t c = string::get_char(first + static_cast<size_t>(i) * unit, unit);
    if (c == '\'') continue;
    if (c < '0' || c > '9') {
      *error = -1;
      break;
    }
    v = v * 10 + (c - '0');
    // 2147483648 is let through for the sake of -2147483648; the test after the sign catches it
    // when positive. Stopping here also keeps v from overflowing on long input.
    if (v > 2147483648LL) {
      *error = -2;
      return 0;
    }
  }
  if (negative) v = -v;
  if (v > 2147483647LL) {
    *error = -2;
    return 0;
  }
  return static_cast<int32_t>(v);
}

double scan_float(const uint8_t* first, int32_t count, uint32_t unit, int32_t* error) {
  const double nan = __builtin_nan("");
  std::string t;
  if (count > 312 || !ascii_copy(first, count, unit, t)) {
    *error = -1;
    return nan;
  }
  for (char& c : t)
    if (c == ',') c = '.';
  const uint8_t* p = reinterpret_cast<const uint8_t*>(t.data());
  if (!float_syntax_q(p, p + t.size())) {
    *error = -1;
    return nan;
  }
  // Apostrophes go after the syntax test, which so still sees where they stood: `1'000,5` is
  // tested as `1'000.5` and parsed as `1000.5`.
  t.erase(std::remove(t.begin(), t.end(), '\''), t.end());
  bool bad = false;
  double d = float_text::parse(t.data(), t.size(), &bad, 0);
  if (bad) {
    *error = -1;
    return nan;
  }
  return d;
}

void scan_money(const uint8_t* first, int32_t count, uint32_t unit, int32_t* error, Cell* target) {
  std::string t;
  if (count <= 0 || !ascii_copy(first, count, unit, t)) {
    *error = -1;
    return;
  }
  size_t i = 0, n = t.size();
  bool negative = false;
  if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
  const char* code = nullptr;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // At least five characters: three letters, `$` and something after it, as in `USD$5`. `code`
  // points into t, which must not change before make_at_digits has run.
  if (n - i >= 5 && letter(t[i]) && letter(t[i + 1]) && letter(t[i + 2]) && t[i + 3] == '$') {
    code = t.data() + i;
    i += 4;
  } else if (i < n && t[i] == '$') {
    i++;
  }
  if (i >= n) {
    *error = -1;
    return;
  }
  size_t digits_start = i;
  size_t point = std::string::npos;
  int32_t int_digits = 0, fraction_digits = 0;
  // Zeros before the first other digit do not count against the limit: `$007.50` has one integer
  // digit and two fraction digits. Zeros after the point do count.
  bool leading = true;
  for (size_t k = i; k < n; k++) {
    char c = t[k];
    if (c >= '0' && c <= '9') {
      if (point != std::string::npos) fraction_digits++;
      else if (!(leading && c == '0')) leading = false, int_digits++;
      continue;
    }
    if (c == '\'') {
      // Between digits of the integer part only.
      if (k == digits_start || k + 1 >= n || t[k - 1] == '\'' || point != std::string::npos ||
          t[k - 1] == '.') {
        *error = -1;
        return;
      }
      continue;
    }
    // One point, neither first nor last: `$.5` and `$5.` are errors.
    if (c == '.' && point == std::string::npos && k != digits_start && k + 1 < n && t[k - 1] != '\'') {
      point = k;
      continue;
    }
    *error = -1;
    return;
  }
  if (int_digits > money::INT_DIGITS || fraction_digits > money::DECIMALS) {
    *error = -1;
    return;
  }
  const char* base = t.data();
  const char* pt = point != std::string::npos ? base + point : nullptr;
  // The digits are passed as written, leading zeros and apostrophes included, with a null point
  // when there is none.
  if (!money::make_at_digits(target, negative, code, base + digits_start, pt, base + n)) *error = -1;
}

}  // namespace vyn::lexer
