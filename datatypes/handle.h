// handle!: an opaque 32-bit value from the platform layer, tagged with a
// class that says what it names. Word 1 holds the class index, word 2 the
// value, word 3 the external slot that owns the OS resource (-1: none).
// A handle that owns a slot keeps its resource alive while the collector
// can reach it; once no handle! refers to the slot any more, the next
// collection releases the resource (runtime/externals.h). The language can
// store, compare and print handles; it cannot make or compute with them.
#pragma once
#include <cstdint>

#include "runtime/cell.h"

namespace vyn::handle {

enum Class : uint32_t {
  CLASS_NULL = 0, CLASS_FD, CLASS_MONITOR, CLASS_WINDOW, CLASS_FONT, CLASS_RICH_TEXT,
  CLASS_COUNT
};

// The external resource type of file descriptors, registered by init():
// releasing one closes it.
extern uint32_t fd_type;

inline uint32_t class_of(const Cell* c) { return c->w1; }
inline int32_t value_of(const Cell* c) { return static_cast<int32_t>(c->w2); }
inline int32_t slot_of(const Cell* c) { return static_cast<int32_t>(c->w3); }

// Writes the whole header (no flag survives), the class, the value and the slot.
Cell* make_at(Cell* c, uint32_t value, uint32_t cls, int32_t slot = -1);
Cell* push(uint32_t value, uint32_t cls);
Cell* push_null();                        // value 0, class null
Cell* box(uint32_t value, uint32_t cls);  // into the current frame's result slot
Cell* make_in(Cell* block, uint32_t value, uint32_t cls);
// A handle that owns an open file descriptor: the descriptor goes into an
// external slot and is closed by the first collection that finds no handle!
// referring to that slot.
Cell* make_fd(Cell* c, int fd);

int32_t form(Cell* value, Cell* buffer, Cell* arg, int32_t part);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* arg, int32_t part,
             int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);

void init();

}  // namespace vyn::handle
