/*
 * Keeps two callback lists, one for formed text and one for raw text, and passes each piece of
 * output to their entries in order. Both lists are made together, with default_print as the first
 * print callback, by init or by the first add, remove or emit; emit_raw does not make them and
 * returns while they are missing. default_print sends a string's bytes to the console writer
 * between the two tty hooks, which are skipped while null.
 */
#include "runtime/print_hooks.h"

#include <cstdio>

#include "runtime/console_output.h"
#include "runtime/heap.h"
#include "runtime/memory.h"

namespace vyn::tty {
void (*before_print)() = nullptr;
void (*after_print)() = nullptr;
}  // namespace vyn::tty

namespace vyn::print_hooks {

List<PrintFn> print_list{nullptr, 0, 0};
List<RawFn> raw_list{nullptr, 0, 0};

namespace {

template <typename Fn>
void make(List<Fn>& l) {
  l.entries = static_cast<Fn*>(heap::allocate(GROWTH * sizeof(Fn)));
  l.count = 0;
  l.capacity = GROWTH;
}

template <typename Fn>
void append(List<Fn>& l, Fn fn) {
  // A full list moves to a larger array before the new entry is stored: with 5 of 5 in use, the
  // sixth append copies five entries and raises the capacity to 10.
  if (l.count == l.capacity) {
    Fn* grown = static_cast<Fn*>(heap::allocate((l.capacity + GROWTH) * sizeof(Fn)));
    for (uint32_t i = 0; i < l.count; i++) grown[i] = l.entries[i];
    heap::free(l.entries);
    l.entries = grown;
    l.capacity += GROWTH;
  }
  l.entries[l.count++] = fn;
}

template <typename Fn>
void drop(List<Fn>& l, Fn fn) {
  for (uint32_t i = 0; i < l.count; i++) {
    if (l.entries[i] != fn) continue;
    // Closing the gap keeps the call order: dropping b from a, b, c leaves a, c.
    for (uint32_t j = i + 1; j < l.count; j++) l.entries[j - 1] = l.entries[j];
    l.count--;
    return;
  }
}

inline void ensure_lists() {
  // init makes both lists, so testing one is enough.
  if (!print_list.entries) init();
}

}  // namespace

void init() {
  make(print_list);
  make(raw_list);
  append(print_list, static_cast<PrintFn>(default_print));
}

void add(PrintFn print, RawFn raw) {
  ensure_lists();
  if (print) append(print_list, print);
  if (raw) append(raw_list, raw);
}

void remove(PrintFn print, RawFn raw) {
  ensure_lists();
  if (print) drop(print_list, print);
  if (raw) drop(raw_list, raw);
}

void emit(Cell* text, bool newline) {
  ensure_lists();
  // Indexed, not by pointer: a callback may add another and grow the list.
  for (uint32_t i = 0; i < print_list.count; i++) print_list.entries[i](text, newline);
}

void emit_raw(const char* text, int32_t length, int32_t reserved) {
  if (!raw_list.entries) return;
  for (uint32_t i = 0; i < raw_list.count; i++) raw_list.entries[i](text, length, reserved);
}

void default_print(Cell* text, bool newline) {
  if (tty::before_print) tty::before_print();
  SeriesBuffer* b = memory::buffer(text->node());
  uint32_t unit = b->unit();
  if (unit == 1 || unit == 2 || unit == 4) {
    // A head past the tail prints nothing; a negative one counts from the start.
    int64_t head = text->head() < 0 ? 0 : static_cast<int64_t>(text->head()) * unit;
    // With unit 2 and 10 bytes used, head 3 gives offset 6 and 4 bytes; head 7 gives offset 14, so
    // 0 bytes.
    uint32_t bytes = head < b->used ? b->used - static_cast<uint32_t>(head) : 0;
    // The writer allocates nothing: the buffer stays where it is meanwhile.
    console_out::write(b->data() + (bytes ? head : 0), bytes, unit, newline);
  } else {
    char line[64];
    int n = std::snprintf(line, sizeof line, "Error: unknown string encoding: %u", unit);
    console_out::write(reinterpret_cast<const uint8_t*>(line), static_cast<uint32_t>(n), 1, true);
  }
  std::fflush(nullptr);
  if (tty::after_print) tty::after_print();
}

}  // namespace vyn::print_hooks
