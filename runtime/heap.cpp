/*
 * Hands out malloc memory behind a header that ties it into a doubly linked list, and prints the
 * fatal errors that end the process. Allocation goes through link, release through unlink and
 * resizing through both, so the list and its two running totals change together. A failed
 * allocation ends in runtime_error, which frees the list and exits, so callers get no null back.
 * The list and totals are plain globals without a lock, so calls must not overlap between threads.
 */
#include "runtime/heap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vyn {

namespace {
// The header keeps the payload 16-aligned; the size is kept for the memory
// statistics.
struct alignas(16) BlockHeader {
  BlockHeader* next;
  BlockHeader* prev;
  size_t size;
};
// The payload starts at b + 1, so a header of another size would shift it off the alignment malloc
// gives.
static_assert(sizeof(BlockHeader) % 16 == 0);

BlockHeader* g_list = nullptr;
size_t g_count = 0;
size_t g_bytes = 0;  // payloads and headers of the live blocks

// Takes the size as an argument because after a realloc the header still carries the old one. With
// the 32-byte header of a 64-bit build, a 100-byte payload adds 132 to g_bytes.
void link(BlockHeader* b, size_t size) {
  b->size = size;
  g_bytes += size + sizeof(BlockHeader);
  b->prev = nullptr;
  b->next = g_list;
  if (g_list) g_list->prev = b;
  g_list = b;
  g_count++;
}

// Subtracts the size stored in the header, so it must run before that field or the block's address
// changes.
void unlink(BlockHeader* b) {
  if (b->prev) b->prev->next = b->next; else g_list = b->next;
  if (b->next) b->next->prev = b->prev;
  g_bytes -= b->size + sizeof(BlockHeader);
  g_count--;
}
}  // namespace

const char* runtime_error_message(int code) {
  // Codes 1-34 are the hardware faults (boot/faults.cpp maps signals to them).
  static const char* const faults[] = {
      nullptr,
      "access violation",
      "invalid alignment",
      "breakpoint",
      "single step",
      "bounds exceeded",
      "float denormal operan",
      "float divide by zero",
      "float inexact result",
      "float invalid operation",
      "float overflow",
      "float stack check",
      "float underflow",
      "integer divide by zero",
      "integer overflow",
      "privileged instruction",
      "invalid virtual address",
      "illegal instruction",
      "non-continuable exception",
      "stack error or overflow",
      "invalid disposition",
      "guard page",
      "invalid handle",
      "illegal operand",
      "illegal addressing mode",
      "illegal trap",
      "coprocessor error",
      "non-existent physical address",
      "object specific hardware error",
      "hardware memory error consumed AR",
      "hardware memory error consumed AO",
      "privileged register",
      "segmentation fault",
      "FPU error",
      "Bus error",
  };
  // The code itself is the index, with a null filling slot 0: 13 gives "integer divide by zero".
  if (code >= 1 && code <= 34) return faults[code];
  switch (code) {
    case rterr::out_of_memory: return "out of memory";
    case rterr::no_catch: return "no CATCH for THROW";
    case rterr::assertion: return "assertion failed";
    case 99: return "unknown error";
    case rterr::no_case: return "no value matched in CASE";
    case rterr::no_switch: return "no value matched in SWITCH";
    default: return "unknown error code!";
  }
}

[[noreturn]] void runtime_error(int code, const char* message) {
  std::fflush(stdout);
  std::fprintf(stdout, "\n*** Runtime Error %d: %s\n*** at: %08Xh\n", code,
               message ? message : runtime_error_message(code),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(__builtin_return_address(0))));
  std::fflush(stdout);
  // Comes after the printing, since the message may point into a tracked block.
  heap::free_all();
  // Skips atexit handlers and static destructors, which could still reach the blocks just freed;
  // stdout is not flushed either, hence the explicit flush above.
  std::_Exit(code);
}

namespace heap {

void* allocate(size_t size) {
  auto* b = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (!b) runtime_error(rterr::out_of_memory);
  link(b, size);
  return b + 1;
}

void* allocate_zeroed(size_t size) {
  void* p = allocate(size);
  std::memset(p, 0, size);
  return p;
}

void* resize(void* block, size_t size) {
  if (!block) return allocate(size);
  auto* b = static_cast<BlockHeader*>(block) - 1;
  // Off the list before realloc, which may move the block and leave its neighbours pointing at the
  // old address.
  unlink(b);
  auto* nb = static_cast<BlockHeader*>(std::realloc(b, sizeof(BlockHeader) + size));
  if (!nb) {
    // A failed realloc leaves the old block valid and its size unchanged, so it goes back on the
    // list for free_all to release.
    link(b, b->size);
    runtime_error(rterr::out_of_memory);
  }
  link(nb, size);
  return nb + 1;
}

void free(void* block) {
  if (!block) return;
  auto* b = static_cast<BlockHeader*>(block) - 1;
  unlink(b);
  std::free(b);
}

void free_all() {
  // Each unlink moves g_list on to the next block, so the loop ends with an empty list and both
  // totals at zero.
  while (g_list) {
    BlockHeader* b = g_list;
    unlink(b);
    std::free(b);
  }
}

size_t blocks() { return g_count; }
size_t bytes() { return g_bytes; }

}  // namespace heap
}  // namespace vyn
