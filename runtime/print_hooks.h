// Print hooks: `print` and `prin` hand their formed text to a list of
// callbacks instead of writing it, so output can be redirected or observed.
// A second list receives the raw text of the runtime's own low-level writes
// (C strings and formatted numbers).
//
// At start-up the print list holds one callback, the default printer, which
// writes through the console output writer and lets the text UI put its
// screen aside around the write.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::print_hooks {

// (string! cell, newline flag). The cell is stable for the call.
using PrintFn = void (*)(Cell* text, bool newline);
// (text, length in bytes, reserved: always 0).
using RawFn = void (*)(const char* text, int32_t length, int32_t reserved);

// A callback list on the tracked heap: room for 5, grown by 5.
template <typename Fn>
struct List {
  Fn* entries;
  uint32_t count;
  uint32_t capacity;
};
constexpr uint32_t GROWTH = 5;

extern List<PrintFn> print_list;
extern List<RawFn> raw_list;

// Makes both lists, the print list holding the default printer. Runs first
// in runtime initialisation (the lists are made on first use otherwise).
void init();

// Appends each non-null callback to its list.
void add(PrintFn print, RawFn raw);
// Removes the first occurrence of each non-null callback from its list; a
// callback that is not there changes nothing.
void remove(PrintFn print, RawFn raw);

// Calls every print callback, in the order they were added.
void emit(Cell* text, bool newline);
// Calls every raw callback, in the order they were added.
void emit_raw(const char* text, int32_t length, int32_t reserved = 0);

// The default printer: the string's characters from its head to its tail
// (a line feed after them with `newline`) through the console writer,
// between the text UI's before-print and after-print hooks.
void default_print(Cell* text, bool newline);

}  // namespace vyn::print_hooks

// The text UI's side of console output. While the text UI is on screen,
// before_print takes it off (and restores the terminal's output mode) and
// after_print lets it redraw; otherwise both are null and nothing happens.
namespace vyn::tty {
extern void (*before_print)();
extern void (*after_print)();
}  // namespace vyn::tty
