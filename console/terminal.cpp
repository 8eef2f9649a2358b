/*
 * Supplies the console with one line at a time, edited on a terminal or decoded from redirected
 * bytes. A script first hands over the answer string and the history block, then asks for the
 * line. That second call fills the string and drops both cells, so the pair is set anew for each
 * edit. During an edit, key handling changes the shared text and cursor, and the drawing helpers
 * turn them into column offsets from the start of the prompt's row. A completion with several
 * candidates ends the edit and leaves text for the next one.
 */
#include "console/terminal.h"

#include <algorithm>
#include <string>

#include "datatypes/binary.h"
#include "datatypes/block.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/string.h"
#include "engine/interpreter.h"
#include "engine/natives.h"
#include "platform/terminal.h"
#include "runtime/collector.h"
#include "runtime/console_output.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/symbol.h"
#include "runtime/system.h"
#include "runtime/unicode.h"

namespace vyn::console::terminal {

namespace pt = platform::terminal;

namespace {

// Columns and rows when the system cannot tell the window's size.
constexpr int32_t kDefaultColumns = 80;
constexpr int32_t kDefaultRows = 50;
// A TAB is drawn as this many spaces.
constexpr int32_t kTabWidth = 4;

bool g_console = false;   // standard input is a terminal
bool g_ended = false;     // redirected input has ended
// The drawing code divides by g_columns, so it must stay above zero. When a size query fails, the
// last known values remain in use.
int32_t g_columns = kDefaultColumns, g_rows = kDefaultRows;

// The edit's string and history block, kept between the two routines.
Cell g_line{T_NONE, 0, 0, 0};
Cell g_history{T_NONE, 0, 0, 0};

// The line and the prompt while an edit runs.
std::u32string g_text, g_prompt;
// Counts code points into g_text, from 0 to its size, not screen columns. A TAB or a wide
// character is one step here but several columns when drawn.
size_t g_cursor = 0;
bool g_hidden = false;
bool g_accepted = false;  // the edit ended with Enter: the line goes into the history
// Text and cursor the next edit starts with (left by a completion that
// listed several candidates).
std::u32string g_saved;
size_t g_saved_cursor = 0;

// Drawing state: the column where the prompt began, and the row (counted
// from the prompt's row) the terminal's cursor is on.
int32_t g_start_column = 0;
int32_t g_cursor_row = 0;

// ------------------------------------------------------------ text helpers

std::u32string to_u32(Cell* s, bool from_head) {
  // Anything that is not a string gives an empty text, so callers need no type check of their own.
  // The Root is a copy of the cell: moving its head back to 0 to read the whole buffer leaves the
  // caller's position alone.
  std::u32string out;
  if (!s->is(T_STRING) && !is_any_string(s->type())) return out;
  Root r(*s);
  if (!from_head) r->set_head(0);
  int32_t n = string::rs_length(r);
  const uint8_t* p = string::rs_head(r);
  uint32_t unit = string::unit_of(memory::buffer(r->node()));
  out.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; i++) out.push_back(static_cast<char32_t>(string::get_char(p + i * unit, unit)));
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  uint8_t buf[4];
  int32_t n = unicode::encode_utf8_char(static_cast<int32_t>(cp), buf);
  out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
}

std::string to_utf8(const std::u32string& s, size_t from = 0, size_t to = std::u32string::npos) {
  std::string out;
  if (to > s.size()) to = s.size();
  for (size_t i = from; i < to; i++) append_utf8(out, s[i]);
  return out;
}

// Fills the string cell (from its buffer start) with the text.
void set_string(Cell* s, const std::u32string& text) {
  // The series is rooted because appending can allocate. Truncating the node rather than making a
  // new string keeps the same buffer, so other cells that refer to it see the new text too.
  Root r(*s);
  string::rs_truncate(r->node(), 0);
  for (char32_t c : text) string::append_char(r, static_cast<int32_t>(c));
  r->set_head(0);
  *s = r.cell;
}

void new_string(Cell* out, const std::u32string& text) {
  std::string u = to_utf8(text);
  make_series_cell(out, T_STRING, unicode::load_utf8(reinterpret_cast<const uint8_t*>(u.data()),
                                                       static_cast<uint32_t>(u.size())));
}

// ------------------------------------------------------------ the console object

Cell* console_object() {
  // Answers null until `system/console` exists as an object, so a size update that runs earlier
  // changes only the C++ values.
  Cell* sys = context::global_slot(symbol::make("system"));
  if (!sys || !sys->is(T_OBJECT)) return nullptr;
  Cell w{T_WORD, 0, symbol::make("console"), 0xFFFFFFFFu};
  Cell* c = object::get_field(sys, &w);
  return c && c->is(T_OBJECT) ? c : nullptr;
}

void update_size() {
  int32_t c, r;
  // A failed query leaves the previous columns and rows, which are still written to the script's
  // `size` field below.
  if (pt::window_size(c, r)) {
    g_columns = c;
    g_rows = r;
  }
  Cell* con = console_object();
  if (!con) return;
  Cell obj = *con;
  Cell w{T_WORD, 0, symbol::make("size"), 0xFFFFFFFFu};
  Cell* slot = object::get_field(&obj, &w);
  if (slot) pair::make_at(slot, g_columns, g_rows);
}

// ------------------------------------------------------------ drawing

int32_t char_columns(char32_t c) {
  // This range counts as two columns whatever the width table says. Negative widths from the table
  // count as zero, so an offset never runs backwards.
  if (c >= 0x1F300 && c <= 0x1F5FF) return 2;
  int32_t w = unicode::char_width(static_cast<int32_t>(c));
  return w < 0 ? 0 : w;
}

// Appends one character as drawn, advancing `pos` (columns from the start
// of the prompt's row). A wide character that finds one column left on the
// row goes to the next row, as the terminal puts it.
void emit_char(std::string& out, int32_t& pos, char32_t c, bool hidden) {
  if (c == U'\t') {
    for (int32_t i = 0; i < kTabWidth; i++) out += hidden ? '*' : ' ';
    pos += kTabWidth;
    return;
  }
  int32_t w = char_columns(c);
  // With 80 columns and `pos` at 79, a wide character skips to 80 and ends at 82, which is row 1,
  // column 2.
  if (w == 2 && pos % g_columns == g_columns - 1) pos++;
  if (hidden) out += '*';
  else append_utf8(out, c);
  pos += w;
}

// The prompt's escape sequences take no columns.
void emit_prompt(std::string& out, int32_t& pos) {
  for (size_t i = 0; i < g_prompt.size(); i++) {
    char32_t c = g_prompt[i];
    if (c == 27) {
      out += '\x1b';
      // Copies the parameters (digits and semicolons) and the first other character, which ends
      // the sequence. In ESC [ 1 ; 3 2 m the loop stops after the "m", and none of it advances
      // `pos`. After an ESC with no bracket only the ESC itself is free of width.
      if (i + 1 < g_prompt.size() && (g_prompt[i + 1] == U'[' || g_prompt[i + 1] == U'(')) {
        out += static_cast<char>(g_prompt[++i]);
        while (i + 1 < g_prompt.size()) {
          char32_t d = g_prompt[++i];
          append_utf8(out, d);
          if (!((d >= U'0' && d <= U'9') || d == U';')) break;
        }
      }
      continue;
    }
    emit_char(out, pos, c, false);
  }
}

void move_rows(std::string& out, int32_t delta) {
  if (delta < 0) out += "\x1b[" + std::to_string(-delta) + "A";
  else if (delta > 0) out += "\x1b[" + std::to_string(delta) + "B";
}

// From the terminal's cursor (on row g_cursor_row) to column-offset `pos`.
void place(std::string& out, int32_t pos) {
  // With 80 columns, offset 165 is row 2, column 5. From row 0 this writes two rows down, a
  // carriage return and five columns right. Cursor-down does not scroll, so the target row must
  // already exist on the screen.
  int32_t row = pos / g_columns, column = pos % g_columns;
  move_rows(out, row - g_cursor_row);
  out += '\r';
  if (column > 0) out += "\x1b[" + std::to_string(column) + "C";
  g_cursor_row = row;
}

// A column offset that ends exactly at the right edge leaves the terminal
// waiting to wrap; a line feed makes the wrap real, so rows count right.
void settle_wrap(std::string& out, int32_t end) {
  if (end > 0 && end % g_columns == 0) out += "\r\n";
}

int32_t cursor_offset() {
  // Runs the same emit functions as the real drawing and throws the text away, so the measured
  // offset cannot drift from what is drawn. A new drawing rule belongs in those functions, not
  // here.
  std::string scratch;
  int32_t pos = g_start_column;
  emit_prompt(scratch, pos);
  for (size_t i = 0; i < g_cursor; i++) emit_char(scratch, pos, g_text[i], g_hidden);
  // A wide character at the cursor that does not fit the row starts the next.
  if (g_cursor < g_text.size() && char_columns(g_text[g_cursor]) == 2 && pos % g_columns == g_columns - 1) pos++;
  return pos;
}

// Goes back to the prompt's first row, clears from there to the end of the screen and draws prompt
// and text again. g_cursor_row must hold the real row on entry, or the wrong rows are erased.
// Everything is gathered into one string and written at once.
void redraw() {
  std::string out;
  move_rows(out, -g_cursor_row);
  out += '\r';
  if (g_start_column > 0) out += "\x1b[" + std::to_string(g_start_column) + "C";
  out += "\x1b[J";
  int32_t pos = g_start_column;
  emit_prompt(out, pos);
  for (char32_t c : g_text) emit_char(out, pos, c, g_hidden);
  // The row after the last character has to be real before place() moves from it. A text that ends
  // at offset 80 in an 80-column window leaves the cursor on row 1, column 0.
  settle_wrap(out, pos);
  g_cursor_row = pos / g_columns;
  place(out, cursor_offset());
  pt::write_all(out);
}

// Enough when only the cursor moved, since the characters on the screen are still right. A change
// of the text needs redraw().
void place_cursor() {
  std::string out;
  place(out, cursor_offset());
  pt::write_all(out);
}

// ------------------------------------------------------------ history and completion

int32_t history_count() { return g_history.is(T_BLOCK) ? block::rs_length(&g_history) : 0; }

// The index counts from the block's head and is not checked here, so callers keep it below
// history_count(). Entry 0 is the one a new line is compared with.
std::u32string history_entry(int32_t i) {
  Cell* e = memory::cells(g_history.node()) + g_history.head() + i;
  return to_u32(e, true);
}

void add_history() {
  // The head goes back to the start even when the line is not stored. Hidden input and empty lines
  // never enter the history, and a line equal to entry 0 is not stored twice in a row.
  g_line.set_head(0);
  if (g_hidden || g_text.empty() || !g_history.is(T_BLOCK)) return;
  if (history_count() > 0 && history_entry(0) == g_text) return;
  Root h(g_history), l(g_line);
  block::insert_cell(h, l, false, false);
}

// Calls `vyn-complete-input` with a copy of the line positioned at the
// cursor; answers the number of values of its result (0 on any failure).
int32_t complete_line() {
  Cell* fn_slot = context::global_slot(symbol::make("vyn-complete-input"));
  if (!fn_slot || !fn_slot->is(T_FUNCTION)) return 0;
  Root fn(*fn_slot), result;
  Root args[2];
  new_string(args[0], g_text);
  args[0]->set_head(static_cast<int32_t>(g_cursor));
  make_logic(args[1], true);
  Cell argv[2] = {args[0].cell, args[1].cell};
  // The two arguments live in a rooted block, and the call is given that block's cells.
  Root arg_block;
  block::make_at(arg_block, 2);
  block::append_cell(arg_block, &argv[0]);
  block::append_cell(arg_block, &argv[1]);

  // These positions are put back after the call, so values and frames left behind by a function
  // that stopped half way do not stay on the stack. The barrier frame and the catch keep its exits
  // from unwinding through the running edit.
  const uint32_t base_index = stack::index_of(stack::arguments);
  const uint32_t top_index = stack::index_of(stack::top);
  stack::Frame* const frames_top = stack::ftop;
  make_none(result);
  stack::open_barrier_frame(&words::body_frame);
  uint32_t code = stack::catch_exits(exits::CATCH_ALL, [&] {
    interpreter::apply_values(fn, memory::cells(arg_block->node()), 2, result);
  });
  if (code) system.thrown = 0;
  stack::set_frame_top(frames_top);
  stack::arguments = stack::at(base_index);
  stack::top = stack::at(top_index);
  // An error, a pending exit or a result that is no block counts as no completion, and the TAB key
  // then inserts a TAB.
  if (code || exit_pending() || !result->is(T_BLOCK)) {
    system.thrown = 0;
    return 0;
  }
  int32_t n = block::rs_length(result);
  if (n <= 0) return 0;
  Cell* values = memory::cells(result->node()) + result->head();
  g_saved = g_text;
  g_saved_cursor = g_cursor;
  // A single value is the completed line, and its head is the new cursor. A string "print"
  // positioned at index 5 puts the cursor after the "t". The clamp keeps the cursor inside the
  // text.
  if (n == 1) {
    Root first(values[0]);
    g_text = to_u32(first, false);
    g_cursor = static_cast<size_t>(std::clamp<int32_t>(first->head(), 0, static_cast<int32_t>(g_text.size())));
  } else {
    // With several values the first is the text and cursor for the next edit, and the others are
    // candidates. From "pr", "print" and "probe" the screen shows "print probe " after the prompt,
    // while "pr" is kept in g_saved.
    Root first(values[0]);
    g_saved = to_u32(first, false);
    g_saved_cursor =
        static_cast<size_t>(std::clamp<int32_t>(first->head(), 0, static_cast<int32_t>(g_saved.size())));
    g_text.clear();
    for (int32_t i = 1; i < n; i++) {
      Root v(memory::cells(result->node())[result->head() + i]);
      g_text += to_u32(v, true);
      g_text += U' ';
    }
    g_cursor = g_text.size();
  }
  redraw();
  return n;
}

// ------------------------------------------------------------ the edit loop

void insert_char(char32_t c) {
  if (g_cursor == g_text.size()) {
    // At the end only the new character is written.
    g_text.push_back(c);
    g_cursor++;
    std::string out;
    int32_t before = cursor_offset();
    (void)before;
    // Measures the offset before the new character by walking the prompt and all the text but its
    // last element. Typing at the end then writes one character instead of repainting the whole
    // line.
    int32_t pos = g_start_column;
    std::string scratch;
    emit_prompt(scratch, pos);
    for (size_t i = 0; i + 1 < g_text.size(); i++) emit_char(scratch, pos, g_text[i], g_hidden);
    place(out, pos);
    emit_char(out, pos, c, g_hidden);
    settle_wrap(out, pos);
    g_cursor_row = pos / g_columns;
    pt::write_all(out);
    return;
  }
  g_text.insert(g_cursor, 1, c);
  g_cursor++;
  redraw();
}

// Answers when the edit ends.
void edit_line() {
  int32_t history_index = -1;
  const int32_t count = history_count();
  update_size();
  g_text = g_saved;
  g_cursor = g_saved_cursor <= g_saved.size() ? g_saved_cursor : g_saved.size();
  int32_t row, column;
  // Buffered output must reach the terminal before its cursor is asked for, or the reported column
  // would not be the one where the prompt starts.
  console_out::flush();
  g_start_column = pt::cursor_position(row, column) ? column : 0;
  if (g_start_column >= g_columns) g_start_column = 0;
  g_cursor_row = 0;
  redraw();
  for (;;) {
    int32_t key = pt::read_key();
    // A resize is noticed only after a key read returns. The line is drawn again at the new width
    // first, and the key is handled afterwards.
    if (pt::take_resized()) {
      update_size();
      redraw();
    }
    switch (key) {
      case -1:
        // The terminal is gone: end as Ctrl-D would.
        g_text = U"q";
        return;
      case 9: {
        int32_t n = complete_line();
        // The candidates stay on the screen. Clearing the text makes this edit answer an empty
        // line, and g_saved fills the next one.
        if (n > 1) {
          g_text.clear();
          g_cursor = 0;
          return;
        }
        if (n == 1) {
          g_saved.clear();
          break;
        }
        insert_char(U'\t');
        break;
      }
      // Moves the cursor behind the last character, so the line feed that read_input writes starts
      // below the whole line even if the cursor stood in an earlier row.
      case 13: {
        std::string out;
        int32_t end = g_start_column;
        std::string scratch;
        emit_prompt(scratch, end);
        for (char32_t c : g_text) emit_char(scratch, end, c, g_hidden);
        place(out, end);
        pt::write_all(out);
        g_saved.clear();
        g_saved_cursor = 0;
        g_accepted = true;
        return;
      }
      case 8: case 127:
        if (g_cursor > 0) {
          g_text.erase(--g_cursor, 1);
          redraw();
        }
        break;
      case pt::KEY_LEFT: case 2:
        if (g_cursor > 0) {
          g_cursor--;
          place_cursor();
        }
        break;
      case pt::KEY_RIGHT: case 6:
        if (g_cursor < g_text.size()) {
          g_cursor++;
          place_cursor();
        }
        break;
      case pt::KEY_DOWN: case 14:
        if (history_index < 0) {
          g_text.clear();
        } else {
          g_text = history_entry(history_index);
          history_index--;
        }
        g_cursor = g_text.size();
        redraw();
        break;
      case pt::KEY_UP: case 16:
        if (history_index >= count - 1) {
          g_text.clear();
        } else {
          history_index++;
          g_text = history_entry(history_index);
        }
        g_cursor = g_text.size();
        redraw();
        break;
      case pt::KEY_HOME: case 1:
        g_cursor = 0;
        redraw();
        break;
      case pt::KEY_END: case 5:
        g_cursor = g_text.size();
        redraw();
        break;
      case pt::KEY_DELETE:
        if (g_cursor < g_text.size()) {
          g_text.erase(g_cursor, 1);
          redraw();
        }
        break;
      case 11:
        if (g_cursor < g_text.size()) {
          g_text.erase(g_cursor);
          redraw();
        }
        break;
      case 4:
        if (g_cursor < g_text.size()) {
          g_text.erase(g_cursor, 1);
          redraw();
        } else if (g_text.empty()) {
          // Ctrl-D on an empty line ends the edit with the text "q". At the end of a non-empty
          // line it does nothing.
          g_text = U"q";
          return;
        }
        break;
      case 3:
        g_text = U"q";
        return;
      case 27:
        // The edit ends at once with an ESC character added to the text, so the caller can tell
        // this line from an accepted one. It does not enter the history.
        g_saved.clear();
        g_saved_cursor = 0;
        g_text.push_back(U'\x1b');
        return;
      default:
        if (key > 31) insert_char(static_cast<char32_t>(key));
        break;
    }
  }
}

// One line of redirected input: UTF-8 up to a line feed (not kept); a
// carriage return stays. A malformed sequence reads as U+FFFD.
std::u32string stdin_readline() {
  std::u32string out;
  if (g_ended) return out;
  for (;;) {
    int32_t b = pt::read_byte();
    // A last line without a line feed is still returned. The end is recorded with it, so ended()
    // is already true then.
    if (b < 0) {
      g_ended = true;
      return out;
    }
    if (b == '\n') return out;
    if (b < 0x80) {
      out.push_back(static_cast<char32_t>(b));
      continue;
    }
    int32_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0) {
      out.push_back(0xFFFD);
      continue;
    }
    // The mask keeps the lead byte's payload: 5, 4 or 3 bits for lengths 2, 3 and 4. The bytes E2
    // 82 AC give 2, then 82h, then U+20AC.
    int32_t cp = b & (0x3F >> (len - 1));
    bool ok = true;
    for (int32_t i = 1; i < len && ok; i++) {
      int32_t c = pt::read_byte();
      if (c < 0) {
        g_ended = true;
        out.push_back(0xFFFD);
        return out;
      }
      // The broken sequence becomes one U+FFFD. A line feed found in place of a continuation byte
      // still ends the line, and another ASCII byte is kept as a character of its own.
      if ((c & 0xC0) != 0x80) {
        ok = false;
        out.push_back(0xFFFD);
        if (c == '\n') return out;
        if (c < 0x80) out.push_back(static_cast<char32_t>(c));
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) continue;
    // The smallest code point each length may encode. C0 80 decodes to 0, below 80h, so it is
    // replaced, as are surrogates and values above 10FFFFh.
    static const int32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    out.push_back(static_cast<char32_t>(cp));
  }
}

// ------------------------------------------------------------ routines

Cell set_buffer_history(Cell* args) {
  if (!args[0].is(T_STRING)) fire(err::script_invalid_arg, &args[0]);
  if (!args[1].is(T_BLOCK)) fire(err::script_invalid_arg, &args[1]);
  g_line = args[0];
  g_history = args[1];
  return Cell{T_UNSET, 0, 0, 0};
}

Cell read_input(Cell* args) {
  // Without a string set beforehand there is nowhere to put a line, so no input is consumed.
  if (!g_line.is(T_STRING)) return Cell{T_UNSET, 0, 0, 0};
  g_prompt = to_u32(&args[0], true);
  // When raw mode cannot be entered, the line is read the way redirected input is, without prompt
  // or history.
  if (g_console && pt::enter_raw()) {
    g_hidden = is_truthy(&args[1]);
    g_accepted = false;
    edit_line();
    // Raw mode ends before the string is filled, because that step can allocate and fail.
    pt::restore();
    // The accepted line's text goes into the caller's string before the
    // history takes it.
    set_string(&g_line, g_text);
    if (g_accepted) add_history();
    g_hidden = false;
    pt::write_all("\n", 1);
  } else {
    g_hidden = false;
    set_string(&g_line, stdin_readline());
  }
  // Releases both series for the collector and makes a second read without new cells do nothing.
  make_none(&g_line);
  make_none(&g_history);
  return Cell{T_UNSET, 0, 0, 0};
}

Cell terminate_console(Cell*) { return Cell{T_UNSET, 0, 0, 0}; }

Cell input_stdin(Cell*) {
  Root s;
  string::rs_make_at(s, 256);
  set_string(s, stdin_readline());
  return s.cell;
}

Cell read_stdin(Cell* args) {
  if (!args[0].is(T_BINARY) || !args[1].is(T_INTEGER)) fire(err::script_invalid_arg, &args[0]);
  int32_t room = args[1].i2();
  if (room <= 0) return args[0];
  Root b(args[0]);
  // The bytes are read into C++ memory first, so the series grows only by what arrived. At the end
  // of input or on a failed read the buffer comes back unchanged.
  std::string scratch(static_cast<size_t>(room), '\0');
  long n = pt::read_bytes(reinterpret_cast<uint8_t*>(scratch.data()), static_cast<size_t>(room));
  if (n > 0) {
    Root bytes;
    binary::load_raw(reinterpret_cast<const uint8_t*>(scratch.data()), static_cast<int32_t>(n), nullptr);
    // load_raw leaves its cell on the stack when no block is given. It is moved into a root and
    // dropped from the stack before the append.
    bytes.cell = *(stack::top - 1);
    stack::top--;
    binary::append(b, bytes, -1, false, 1, true);
  }
  return b.cell;
}

}  // namespace

bool ended() { return g_ended; }

Cell console_init(Cell* args) {
  // A terminal's title is set with OSC 2; only a terminal gets it.
  if (console_out::is_console && args[0].is(T_STRING)) {
    std::string t = "\x1b]2;" + to_utf8(to_u32(&args[0], true)) + "\x07";
    console_out::flush();
    pt::write_all(t);
  }
  g_console = pt::stdin_is_terminal();
  pt::install_handlers();
  update_size();
  return Cell{T_UNSET, 0, 0, 0};
}

void init() {
  // Both cells outlive the routine that sets them, so the collector has to know them or their
  // series could be freed before the read.
  collector::register_global_cell(&g_line);
  collector::register_global_cell(&g_history);
  natives::bind_routine("_set-buffer-history",
                        "\"Internal Use Only\" line [string!] hist [block!]", set_buffer_history);
  natives::bind_routine("_read-input", "\"Internal Use Only\" prompt [string!] hidden? [logic!]",
                        read_input);
  natives::bind_routine("_terminate-console", "", terminate_console);
  natives::bind_routine("input-stdin", "\"Temporary function, internal use only\"", input_stdin);
  natives::bind_routine("read-stdin",
                        "\"Temporary function, internal use only\" buffer [binary!] buflen [integer!]",
                        read_stdin);
}

}  // namespace vyn::console::terminal
